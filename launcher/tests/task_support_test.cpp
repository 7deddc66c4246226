/*
 * Spawns a coroutine that runs each case's body with LogEscapedException as the completion
 * handler. A fresh log capture on kAppTarget checks the exact messages logged and that each has
 * error level.
 */
#include "client/task_support.hpp"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log_capture.hpp"

namespace quillarn::launcher {
namespace {

// A spawned task that throws leaves one ERROR line naming the task; one that
// ends normally leaves none.
TEST(LogEscapedExceptionTest, LogsWhatEscapesATask) {
  struct Case {
    std::string name;
    std::function<void()> body;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"ends normally", [] {}, {}},
      {"throws a standard exception", [] { throw std::runtime_error("boom"); }, {"Launch task stopped error=boom"}},
      {"throws something else", [] { throw 42; }, {"Launch task stopped error=unknown exception"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_logs::LogCapture logs(kAppTarget);
    asio::io_context io;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { c.body(); co_return; }, LogEscapedException(kAppTarget, "Launch task"));
    io.run();
    EXPECT_EQ(logs.messages(), c.logged);
    // The normal case logs nothing, so this loop then checks no levels.
    for (auto level : logs.levels()) EXPECT_EQ(level, spdlog::level::err);
  }
}

}  // namespace
}  // namespace quillarn::launcher
