/*
 * A thread started by the constructor waits on the reader and appends each value it reads under
 * `mutex_`, notifying `recorded_`. `wait_for` rescans under the same lock on each notification.
 * The destructor sets `stop_` and joins, which takes up to one 20 ms wait.
 */
#include "state_recorder.hpp"

#include <utility>

namespace quillarn::launcher::test_support {

// `thread_` is the last member, so the fields the thread touches exist before it starts.
StateRecorder::StateRecorder(StateReader reader, std::chrono::milliseconds patience)
    : patience_(patience), thread_([this, reader]() mutable { follow(std::move(reader)); }) {}

StateRecorder::~StateRecorder() {
  stop_ = true;
  thread_.join();
}

// `pred` runs with the lock held, and returns npos once `patience_` passes with no match from
// `from` on.
std::size_t StateRecorder::wait_for(const std::function<bool(const LauncherState&)>& pred, std::size_t from) {
  std::unique_lock lock(mutex_);
  std::size_t found = npos;
  recorded_.wait_for(lock, patience_, [&] {
    for (std::size_t i = from; i < states_.size(); ++i) {
      if (pred(states_[i])) {
        found = i;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<LauncherState> StateRecorder::states() const {
  std::lock_guard lock(mutex_);
  return states_;
}

LauncherState StateRecorder::latest() const {
  std::lock_guard lock(mutex_);
  return states_.empty() ? LauncherState(state::Disconnected{}) : states_.back();
}

std::string StateRecorder::names() const {
  std::string out;
  for (const auto& s : states()) out += std::string(state_name(s)) + " ";
  return out;
}

void StateRecorder::follow(StateReader reader) {
  // Wakes now and then to notice the destructor.
  using namespace std::chrono_literals;
  while (!stop_) {
    // A timeout rechecks `stop_` without recording anything.
    if (!reader.wait_changed_for(20ms)) continue;
    LauncherState s = reader.read();
    std::lock_guard lock(mutex_);
    states_.push_back(std::move(s));
    recorded_.notify_all();
  }
}

}  // namespace quillarn::launcher::test_support
