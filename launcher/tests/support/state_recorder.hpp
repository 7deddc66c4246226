#pragma once

// Follows a launcher-state cell the way the window's renderer does (wait for
// a change, then copy the newest value) and keeps every value it read, in
// order. Values replaced before it looked are never seen, as in the window.
//
//   SharedState shared;
//   StateRecorder recorder(shared.reader());
//   ... run something that publishes ...
//   ASSERT_NE(recorder.wait_for(is<state::Idle>), StateRecorder::npos) << recorder.names();

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "state/shared_state.hpp"

namespace quillarn::launcher::test_support {

class StateRecorder {
public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  explicit StateRecorder(StateReader reader, std::chrono::milliseconds patience = std::chrono::seconds(20));
  ~StateRecorder();
  StateRecorder(const StateRecorder&) = delete;
  StateRecorder& operator=(const StateRecorder&) = delete;

  // The index of the first recorded state at or after `from` that satisfies
  // `pred`, waiting for it as long as the patience lasts; npos if none came.
  std::size_t wait_for(const std::function<bool(const LauncherState&)>& pred, std::size_t from = 0);

  [[nodiscard]] std::vector<LauncherState> states() const;
  // The last state read; Disconnected, the cell's first value, before any.
  [[nodiscard]] LauncherState latest() const;
  // The recorded states' variant names, for failure messages.
  [[nodiscard]] std::string names() const;

private:
  void follow(StateReader reader);

  std::chrono::milliseconds patience_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable recorded_;
  std::vector<LauncherState> states_;
  std::thread thread_;
};

template <class S>
bool is(const LauncherState& s) {
  return std::holds_alternative<S>(s);
}

}  // namespace quillarn::launcher::test_support
