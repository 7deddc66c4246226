#pragma once

// What the one-shot commands and the window's actions share: the one
// request per connection, the service's "nothing is running" refusal, and
// the completion handler of every task the launcher spawns.

#include <exception>
#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

#include "quillarn/ipc/client.hpp"
#include "quillarn/util/error.hpp"
#include "quillarn/util/result.hpp"

namespace quillarn::launcher {

// Whether a failed stop only says that no session was running; the service
// words it in its own letter case.
[[nodiscard]] bool is_no_active_session(const util::Error& error);

// Makes the operating system's error texts (strerror, through
// std::error_code) on the calling thread English, whatever language the
// process's locale gives the window. The launcher's background threads call
// it first: the errors they meet go into the logs, which an administrator
// searches in English, and the window shows them as they are.
void use_english_system_messages_on_this_thread() noexcept;

// The completion handler for a task started with co_spawn: an exception that
// escapes the task is logged on `target` as "<task> stopped" with the
// exception's text, instead of vanishing as with asio::detached or ending
// the process from a worker thread.
class LogEscapedException {
public:
  LogEscapedException(std::string target, std::string task) : target_(std::move(target)), task_(std::move(task)) {}
  void operator()(std::exception_ptr escaped) const noexcept;

private:
  std::string target_;
  std::string task_;
};

// Opens a connection of its own to `path`, makes one request on it with
// `call(client, args...)` and closes it. A failure, of the connection or of
// the request, is the IPC error as a general error with the same text.
//
// The arguments are copied into the coroutine, so they live as long as the
// request. Pass them here rather than capturing them in `call`: GCC 12
// mishandles the frame's copy of a capturing closure (the test suites crash
// freeing it).
template <class Call, class... Args>
auto request_once(std::filesystem::path path, Call call, Args... args) -> asio::awaitable<
    util::Result<typename std::invoke_result_t<Call&, ipc::IpcClient&, Args&...>::value_type::value_type>> {
  auto client = co_await ipc::IpcClient::connect(std::move(path));
  if (!client) co_return util::Unexpected{client.error().to_error()};
  auto answer = co_await call(*client, args...);
  if (!answer) co_return util::Unexpected{answer.error().to_error()};
  if constexpr (std::is_void_v<typename decltype(answer)::value_type>) {
    co_return util::Result<void>{};
  } else {
    co_return std::move(answer).value();
  }
}

}  // namespace quillarn::launcher
