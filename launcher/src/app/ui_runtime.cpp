#include "app/ui_runtime.hpp"

#include <algorithm>
#include <cassert>
#include <exception>
#include <system_error>

#include "client/task_support.hpp"
#include "quillarn/util/error.hpp"

namespace quillarn::launcher {

UiRuntime::UiRuntime() : work_(asio::make_work_guard(io_)) {}

util::Result<std::shared_ptr<UiRuntime>> UiRuntime::create() {
  return create(std::max(2u, std::thread::hardware_concurrency()));
}

util::Result<std::shared_ptr<UiRuntime>> UiRuntime::create(unsigned workers) {
  std::shared_ptr<UiRuntime> runtime;
  try {
    runtime.reset(new UiRuntime());
  } catch (const std::system_error& e) {
    return util::Unexpected{util::Error("Failed to create the asynchronous run time", e.code())};
  }
  try {
    for (unsigned i = 0; i < std::max(1u, workers); ++i) {
      runtime->workers_.emplace_back([io = &runtime->io_] {
        use_english_system_messages_on_this_thread();
        io->run();
      });
    }
  } catch (const std::system_error& e) {
    // The destructor stops and joins the workers already started.
    return util::Unexpected{util::Error("Failed to start the asynchronous run time's threads", e.code())};
  }
  return runtime;
}

UiRuntime::~UiRuntime() { stop_and_join(); }

void UiRuntime::stop_and_join() noexcept {
  work_.reset();
  io_.stop();
  for (auto& worker : workers_) {
    // A worker can't join itself, and the context it runs is going away:
    // tasks must hold no share of their run time.
    assert(worker.get_id() != std::this_thread::get_id());
    worker.join();
  }
}

}  // namespace quillarn::launcher
