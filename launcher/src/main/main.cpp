// quillarn-launcher: the kiosk launcher window, or with a command option a
// one-shot client of quillarnd whose answer is the exit status.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "main/args.hpp"
#include "main/gui_module.hpp"
#include "log/logging.hpp"
#include "main/oneshot.hpp"
#include "quillarn/util/process_end.hpp"

#ifdef QUILLARN_TEST_HOOKS
#include <chrono>
#include <thread>
#endif

namespace {

using namespace quillarn;
using namespace quillarn::launcher;

void print_error(const util::Error& error) {
  std::string report = error_report(error);
  std::fwrite(report.data(), 1, report.size(), stderr);
}

// Runs one command to completion on a run time of its own, on this thread.
// A single-threaded context is all one request needs, and it costs no
// thread start on a path that runs on every key press.
template <class T>
util::Result<T> run_on_fresh_context(const std::function<asio::awaitable<T>()>& command) {
  std::optional<asio::io_context> context;
  try {
    context.emplace(1);
  } catch (const std::system_error& e) {
    return util::Unexpected{util::Error(e.code().message())};
  }
  std::optional<T> result;
  std::exception_ptr failure;
  asio::co_spawn(*context, command(), [&](std::exception_ptr e, T value) {
    if (e) failure = e;
    else result.emplace(std::move(value));
  });
  context->run();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      return util::Unexpected{util::Error(e.what())};
    }
  }
  return std::move(*result);
}

int run_command(const std::function<asio::awaitable<util::Result<void>>()>& command) {
  auto outcome = run_on_fresh_context(command);
  if (!outcome) {
    print_error(outcome.error());
    return 1;
  }
  if (!*outcome) {
    print_error(outcome->error());
    return 1;
  }
  return 0;
}

int run_idle_query(const std::filesystem::path& socket) {
  auto session_active = run_on_fresh_context<bool>([&] { return idle_query(socket); });
  if (!session_active) {
    // The run time itself could not be made.
    print_error(session_active.error());
    return 1;
  }
  return *session_active ? 1 : 0;
}

#ifdef QUILLARN_TEST_HOOKS
// Sanitizer builds only, for the test of the program's end: with
// QUILLARN_TEST_EXIT_PAUSE_MS set, a process that ends through exit()
// pauses once exit() has destroyed the static objects, so that a thread
// still running then meets them destroyed every time rather than by rare
// chance. Registered first thing in main, so it runs once every static
// object made from then on (Asio's, spdlog's, the GUI module's) is gone.
void pause_after_static_destruction() {
  static long pause_ms = 0;
  const char* text = std::getenv("QUILLARN_TEST_EXIT_PAUSE_MS");
  if (text == nullptr || (pause_ms = std::strtol(text, nullptr, 10)) <= 0) return;
  std::atexit([] { std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms)); });
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef QUILLARN_TEST_HOOKS
  pause_after_static_destruction();
#endif
  // Key bindings and idle managers may start us with nobody reading our
  // output. A write to that closed pipe must not end the process before the
  // request is sent: the write fails quietly and the answer still decides
  // the exit status.
  std::signal(SIGPIPE, SIG_IGN);

  auto parsed = parse_args(argc, argv);
  if (auto* exit = std::get_if<ArgsExit>(&parsed)) {
    std::fputs(exit->out.c_str(), stdout);
    std::fputs(exit->err.c_str(), stderr);
    return exit->status;
  }
  const Args& args = std::get<Args>(parsed);

  install_logging(choose_log_directives(std::getenv("SPDLOG_LEVEL"), args.log_level));
  logger(kMainTarget)->info("Starting Quillarn Launcher UI");

  const std::filesystem::path socket = resolve_socket_path(args);
  Mode mode = select_mode(args);

  // The one-shot commands run on this thread alone and start no other, so
  // their ends below may be ordinary returns from main.
  if (std::holds_alternative<mode::StopCurrent>(mode)) {
    return run_command([&] { return stop_current_command(socket); });
  }
  if (auto* media = std::get_if<mode::Media>(&mode)) {
    return run_command([&] { return send_media_call(socket, media->label, media->action, media->step); });
  }
  if (std::holds_alternative<mode::IdleQuery>(mode)) {
    return run_idle_query(socket);
  }

  auto status = run_gui_module(argc > 0 ? argv[0] : "quillarn-launcher", socket, args.read_aloud);
  if (!status) {
    // The module never ran: no thread of ours was started.
    print_error(status.error());
    return 1;
  }
  // Every window's connection thread is detached and still running: it may
  // be handling the service closing its connection right now, and the error
  // categories it compares with (Asio's) and parts of the logging it writes
  // through (spdlog's) are static objects, which exit() would destroy under
  // it. So the process ends here, with its output written out, without
  // static destruction. The status is the application's, as it was.
  flush_logging();
  util::end_process(*status);
}
