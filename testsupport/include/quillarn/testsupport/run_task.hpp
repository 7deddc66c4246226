#pragma once

// Runs one coroutine to completion on a fresh Asio context, for tests of
// code that is asynchronous. A task still running after a generous time
// fails the test instead of hanging it. Header-only, so that the fixture
// library itself needs no Asio.

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

namespace quillarn::testsupport {

template <class T>
T run_task(std::function<asio::awaitable<T>()> make_task) {
  asio::io_context context;
  std::optional<T> out;
  asio::co_spawn(
      context, [&]() -> asio::awaitable<void> { out.emplace(co_await make_task()); },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  context.run_for(std::chrono::seconds(30));
  if (!out) throw std::runtime_error("the task did not finish");
  return std::move(*out);
}

}  // namespace quillarn::testsupport
