#pragma once

// A door that handlers of a fake service wait at, opened by the test, so
// that the test decides when the service answers.
//
//   Gate answer;
//   FakeService service([&](FakeConnection& conn) { if (answer.wait()) conn.write(...); });
//   OpenOnExit release{answer};   // declared after the service: opens first
//   ... check what the client shows while it waits ...
//   answer.open();

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quillarn::testsupport {

class Gate {
public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  [[nodiscard]] bool is_open() {
    std::lock_guard lock(mutex_);
    return open_;
  }
  // True once open; false when the patience ran out first.
  bool wait(std::chrono::milliseconds patience = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return opened_.wait_for(lock, patience, [&] { return open_; });
  }

private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Opens a gate when the test's scope ends, before the fake service that
// waits at it is torn down.
struct OpenOnExit {
  Gate& gate;
  ~OpenOnExit() { gate.open(); }
};

}  // namespace quillarn::testsupport
