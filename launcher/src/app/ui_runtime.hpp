#pragma once

// The run time of a window's actions: an io_context served by a few worker
// threads for the window's whole life, so that requests to the service never
// run on the GTK main thread.

#include <memory>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "quillarn/util/result.hpp"

namespace quillarn::launcher {

class UiRuntime {
public:
  using Executor = asio::io_context::executor_type;

  // One worker per hardware thread, and at least two, so that a request that
  // never gets an answer can't hold up the next action. Fails when the
  // context or a thread can't be made; the window treats that as fatal.
  static util::Result<std::shared_ptr<UiRuntime>> create();
  // The same with a chosen number of workers (at least one).
  static util::Result<std::shared_ptr<UiRuntime>> create(unsigned workers);

  // Stops the context, dropping whatever tasks are still waiting, and joins
  // the workers. Not to be run on one of the workers: tasks hold no share of
  // the run time that runs them.
  ~UiRuntime();
  UiRuntime(const UiRuntime&) = delete;
  UiRuntime& operator=(const UiRuntime&) = delete;

  [[nodiscard]] Executor executor() noexcept { return io_.get_executor(); }
  [[nodiscard]] std::size_t worker_count() const noexcept { return workers_.size(); }

private:
  UiRuntime();
  void stop_and_join() noexcept;

  asio::io_context io_;
  asio::executor_work_guard<Executor> work_;
  std::vector<std::thread> workers_;
};

}  // namespace quillarn::launcher
