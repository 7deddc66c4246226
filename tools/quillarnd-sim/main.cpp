// quillarnd-sim: a small stand-in for the supervising service quillarnd,
// for developing, demonstrating and testing the launcher. It serves one
// policy file on a Unix socket, approves and denies launches by it, runs
// sessions with warnings and deadlines (and the entry's program, when the
// policy names one), and answers the volume,
// mute and brightness calls within the policy's limits.
//
// Control commands, one per line on standard input; each is answered on
// standard output by a line starting with "ok" or "error":
//
//   end-session [REASON]     end the running session; REASON is expired,
//                            user_stop, admin_stop (the default),
//                            process_exited [CODE], policy_stop,
//                            service_shutdown or launch_failed [TEXT]
//   reload                   read the policy file again
//   set-enabled ID true|false
//                            switch an entry on or off
//   setenv NAME VALUE        set a variable of the environment the
//                            sessions' programs start with (the display of
//                            a compositor started after the sim)
//   suspend / resume         announce a machine suspend and resume
//   shutdown                 announce shutdown, close everything, exit 0
//   raw LINE                 send LINE as it stands to every subscriber
//   state                    print the current snapshot as one JSON line
//   help                     list the commands
//
// End of standard input only ends the control channel; the sim keeps
// serving until "shutdown", SIGINT or SIGTERM.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>
#include <asio.hpp>

#include "log.hpp"
#include "model.hpp"
#include "policy.hpp"
#include "programs.hpp"
#include "quillarn/util/paths.hpp"
#include "server.hpp"

namespace quillarnd_sim {
namespace {

constexpr const char* kControlHelp = R"(Control commands, one per line on standard input (answered with "ok ..." or "error ..." on standard output):
  end-session [REASON]       end the running session; REASON: expired, user_stop, admin_stop (default),
                             process_exited [CODE], policy_stop, service_shutdown, launch_failed [TEXT]
  reload                     read the policy file again
  set-enabled ID true|false  switch an entry on or off
  setenv NAME VALUE          set a variable for the programs of later sessions (such as WAYLAND_DISPLAY)
  suspend | resume           announce a machine suspend / resume
  shutdown                   announce shutdown to subscribers, close all connections, exit 0
  raw LINE                   send LINE as it stands to every subscribed connection
  state                      print the current state snapshot as one JSON line
  help                       list the commands
End of standard input does not stop the sim; SIGINT and SIGTERM do, removing the socket.)";

// With a standard descriptor closed, the first socket the sim opens would
// take its number, and the control reader would read from the socket or
// the log would write into it.
void ensure_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != -1 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

// Reads control lines on its own thread, since standard input may be a
// file or /dev/null, which cannot be watched by the io_context's reactor,
// and hands each line to the io_context's thread.
class ControlReader {
public:
  ControlReader(asio::io_context& io, Server& server) : io_(io), server_(server) {}
  ~ControlReader() { stop(); }

  bool start() {
    if (pipe2(wake_, O_CLOEXEC) != 0) return false;
    thread_ = std::thread([this] { run(); });
    return true;
  }

  void stop() {
    if (!thread_.joinable()) return;
    char byte = 0;
    (void)!write(wake_[1], &byte, 1);
    thread_.join();
    close(wake_[0]);
    close(wake_[1]);
  }

private:
  void run() {
    std::string pending;
    char buf[4096];
    for (;;) {
      pollfd fds[2] = {{0, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) return;
      ssize_t n = read(0, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        asio::post(io_, [this, line = pending.substr(0, nl)] { server_.control(line); });
        pending.erase(0, nl + 1);
      }
    }
    if (!pending.empty()) asio::post(io_, [this, line = pending] { server_.control(line); });
    asio::post(io_, [] { log(LogLevel::Info, "Standard input closed; control commands are off"); });
  }

  asio::io_context& io_;
  Server& server_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

int run(int argc, char** argv) {
  ensure_standard_descriptors();
  // A subscriber or a reader of standard output that goes away must not
  // kill the sim; the failed write is handled where it happens.
  std::signal(SIGPIPE, SIG_IGN);

  CLI::App app{"A stand-in for the quillarnd service, for development, demos and tests", "quillarnd-sim"};
  std::string socket_path = quillarn::util::default_socket_path().string();
  std::string policy_path;
  std::string log_level = "info";
  app.add_option("--socket", socket_path,
                 "Path of the Unix socket to listen on (default: $QUILLARN_SOCKET, else "
                 "$XDG_RUNTIME_DIR/quillarnd/quillarnd.sock, else /tmp/quillarnd-$USER/quillarnd.sock)")
      ->capture_default_str();
  app.add_option("--policy", policy_path, "Policy file (JSON)")->required();
  bool pretend = false;
  app.add_flag("--pretend-sessions", pretend,
               "Run no program: sessions of entries with a command run on the clock alone, as the others do");
  unsigned grace_ms = 3000;
  app.add_option("--grace-ms", grace_ms,
                 "How long, in milliseconds, a session's processes have to end after SIGTERM before they are "
                 "killed, and after which one that can't be signalled is left running")
      ->capture_default_str()
      ->check(CLI::Range(0u, 3'600'000u));
  app.add_option("--log-level", log_level, "Log level on standard error: trace, debug, info, warn, error, off")
      ->capture_default_str()
      ->check([](const std::string& text) {
        return parse_log_level(text) ? std::string() : std::string("unknown log level: ") + text;
      });
  app.footer(kControlHelp);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return e.get_exit_code() == 0 ? 0 : 2;
  }
  set_log_level(*parse_log_level(log_level));

  auto policy = load_policy(policy_path);
  if (!policy) {
    std::fprintf(stderr, "quillarnd-sim: error: %s\n", printable(policy.error(), 2000).c_str());
    return 1;
  }

  asio::io_context io;
  Model model(std::move(*policy));
  const KeeperSettings keeper{std::chrono::milliseconds(grace_ms), *parse_log_level(log_level)};
  model.set_program_starter([keeper](const std::vector<std::string>& argv) { return start_program(argv, keeper); });
  // The launcher's tests share one display, where a program's window would
  // take the focus from the window they test.
  if (pretend) model.run_no_programs();
  Server server(io, std::move(model), socket_path, policy_path);
  if (auto listening = server.listen(); !listening) {
    std::fprintf(stderr, "quillarnd-sim: error: %s\n", printable(listening.error(), 2000).c_str());
    return 1;
  }
  print_line("quillarnd-sim: listening on " + socket_path);
  server.start();

  ControlReader control(io, server);
  if (!control.start()) log(LogLevel::Warn, "Cannot start the control reader; control commands are off");
  io.run();
  control.stop();
  return 0;
}

}  // namespace
}  // namespace quillarnd_sim

int main(int argc, char** argv) {
  // The sim starts itself this way as the keeper of each session's program.
  if (argc > 1 && std::string_view(argv[1]) == quillarnd_sim::kKeeperMode) {
    return quillarnd_sim::run_session_keeper(argc, argv);
  }
  return quillarnd_sim::run(argc, argv);
}
