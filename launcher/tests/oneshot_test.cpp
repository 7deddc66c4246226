// The executable end to end: one-shot commands against a fake service and
// against quillarnd-sim, and the hand-over to the GUI module.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/command_client.hpp"
#include "quillarn/testsupport/fake_service.hpp"
#include "quillarn/testsupport/glib_warnings.hpp"
#include "quillarn/testsupport/process.hpp"
#include "quillarn/testsupport/run_task.hpp"
#include "quillarn/testsupport/temp_dir.hpp"
#include "quillarn/testsupport/wire_text.hpp"

namespace quillarn::launcher {
namespace {

using testsupport::ChildProcess;
using testsupport::EnvChanges;
using testsupport::FakeService;
using testsupport::ProcessResult;
using testsupport::TempDir;
using testsupport::wire::ok_line;
using ::testing::HasSubstr;
using ::testing::Not;

// kVolume and kBrightness are answer bodies the fake service wraps in ok_line. They carry every
// field a media answer needs; the "volume answer lacks a field" case drops restrictions to force a
// decoding error.
const std::string kVolume =
    R"({"percent":40,"muted":false,"available":true,"restrictions":{"allow_mute":true,"allow_change":true}})";
const std::string kBrightness = R"({"percent":60,"available":true,"restrictions":{"allow_change":true}})";
// A state snapshot without a current session: --is-idle-allowed exits 0 on it. kBusySnapshot holds
// a current session and makes it exit 1.
const std::string kIdleSnapshot = R"({"api_version":1,"policy_loaded":true,"entry_count":0})";
const std::string kBusySnapshot =
    R"({"api_version":1,"policy_loaded":true,"entry_count":1,"current_session":{)"
    R"("session_id":"6f1c2b9e-3a4d-4e5f-8a7b-1c2d3e4f5a6b","entry_id":"drawing-pad","label":"Drawing Pad",)"
    R"("state":"warned","started_at":"2026-01-05T10:00:00Z","warnings_issued":[600]}})";

// Every refusal in these tests uses the same error code, so only the message varies.
std::string err_line(const std::string& message) { return testsupport::wire::err_line("forbidden", message); }

// The log lines of a run without their timestamps: "LEVEL target: message".
std::vector<std::string> log_lines(const std::string& out) {
  // Anchored at the start of the line, so only the leading timestamp and its padding are removed.
  // A timestamp-like text later in a message, as in the line-feed case, stays.
  static const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z +)");
  std::vector<std::string> lines;
  std::istringstream in(out);
  // getline drops each newline, so every entry is "LEVEL target: message". An empty output gives
  // an empty vector.
  for (std::string line; std::getline(in, line);) lines.push_back(std::regex_replace(line, stamp, ""));
  return lines;
}

// Adds NO_COLOR=1 and unset entries for SPDLOG_LEVEL and QUILLARN_SOCKET after the caller's own
// entries. The runner's environment then cannot change the level, the colour or the socket.
ProcessResult launcher(const std::vector<std::string>& args, EnvChanges env = {}) {
  env.emplace("NO_COLOR", "1");
  env.emplace("SPDLOG_LEVEL", std::nullopt);
  env.emplace("QUILLARN_SOCKET", std::nullopt);
  return testsupport::run_process(QUILLARN_LAUNCHER_EXE, args, env);
}

// Every run logs this first, so each expected log is this line followed by the case's own lines.
const std::string kStartLine = "INFO quillarn_launcher: Starting Quillarn Launcher UI";

// Each case starts a fake service that reads one request, answers with the case's bytes and
// closes. The test then checks the exit status, standard error, the log after the start line and
// the exact request line.
TEST(OneShotTest, AgainstAFakeService) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string reply;  // the service's bytes after reading the request; then it closes
    std::string request;  // the line the service must have read
    int exit_status;
    std::string err;
    std::vector<std::string> log;  // after the start line
    // Set only where a case needs another level, such as debug to see the "No active session"
    // line.
    std::optional<std::string> spdlog_level = std::nullopt;
  };
  // Per these cases, stop_current counts an error containing "no active session", in any letter
  // case, as success and logs it only at debug. Other failures exit 1 with escaped text on
  // standard error. The idle query exits 1 only for a snapshot with a current session, and 0 for
  // an error answer or garbage. A media refusal is logged at info and exits 0. A step of 0 is sent
  // as 5. Stop wins over media, and media over the idle query.
  const Case cases[] = {
      {"stop", {"--stop-current"}, ok_line("null"),
       R"({"request_id":1,"api_version":1,"method":"stop_current","params":{"mode":"graceful"}})", 0, "",
       {"INFO quillarn_launcher: stop_current succeeded"}},
      {"stop with nothing running", {"--stop-current"}, err_line("No active session"),
       R"({"request_id":1,"api_version":1,"method":"stop_current","params":{"mode":"graceful"}})", 0, "",
       {"DEBUG quillarn_launcher: No active session to stop"}, "debug"},
      {"stop with nothing running, other wording", {"--stop-current"}, err_line("Sorry: NO Active Session here"),
       R"({"request_id":1,"api_version":1,"method":"stop_current","params":{"mode":"graceful"}})", 0, "", {}},
      {"stop refused", {"--stop-current"}, err_line("Session is locked"),
       R"({"request_id":1,"api_version":1,"method":"stop_current","params":{"mode":"graceful"}})", 1,
       "Error: stop_current failed: Server error: Session is locked\n", {}},
      {"stop, service closes", {"--stop-current"}, "",
       R"({"request_id":1,"api_version":1,"method":"stop_current","params":{"mode":"graceful"}})", 1,
       "Error: stop_current failed: Connection closed\n", {}},
      {"idle, no session", {"--is-idle-allowed"}, ok_line(kIdleSnapshot),
       R"({"request_id":1,"api_version":1,"method":"service_state","params":null})", 0, "", {}},
      {"idle, session running", {"--is-idle-allowed"}, ok_line(kBusySnapshot),
       R"({"request_id":1,"api_version":1,"method":"service_state","params":null})", 1, "", {}},
      {"idle, error answer", {"--is-idle-allowed"}, err_line("busy"),
       R"({"request_id":1,"api_version":1,"method":"service_state","params":null})", 0, "", {}},
      {"idle, garbage", {"--is-idle-allowed"}, "\xff\xfe garbage\n",
       R"({"request_id":1,"api_version":1,"method":"service_state","params":null})", 0, "", {}},
      {"volume up, default step", {"--volume-up"}, ok_line(kVolume),
       R"({"request_id":1,"api_version":1,"method":"volume_up","params":{"step":5}})", 0, "", {}},
      {"volume up 0 sends 5", {"--volume-up", "0"}, ok_line(kVolume),
       R"({"request_id":1,"api_version":1,"method":"volume_up","params":{"step":5}})", 0, "", {}},
      {"volume down 255", {"--volume-down=255"}, ok_line(kVolume),
       R"({"request_id":1,"api_version":1,"method":"volume_down","params":{"step":255}})", 0, "", {}},
      {"mute", {"--toggle-mute"}, ok_line(kVolume),
       R"({"request_id":1,"api_version":1,"method":"toggle_mute","params":null})", 0, "", {}},
      {"brightness up", {"--brightness-up", "12"}, ok_line(kBrightness),
       R"({"request_id":1,"api_version":1,"method":"brightness_up","params":{"step":12}})", 0, "", {}},
      {"brightness down 20", {"--brightness-down", "20"}, ok_line(kBrightness),
       R"({"request_id":1,"api_version":1,"method":"brightness_down","params":{"step":20}})", 0, "", {}},
      {"volume refused", {"--volume-up"}, err_line("Volume is at its limit"),
       R"({"request_id":1,"api_version":1,"method":"volume_up","params":{"step":5}})", 0, "",
       {"INFO quillarn_launcher: Volume change denied: Volume is at its limit"}},
      {"brightness refused", {"--brightness-down", "20"}, err_line("Too dark"),
       R"({"request_id":1,"api_version":1,"method":"brightness_down","params":{"step":20}})", 0, "",
       {"INFO quillarn_launcher: Brightness change denied: Too dark"}},
      // Text from the service can't forge log lines or reach the terminal
      // as control sequences; printable text, UTF-8 included, stays as it is.
      {"volume refused, the text holds a line feed", {"--volume-up"},
       err_line(R"(Limit\n2026-01-05T10:00:00.000000Z  INFO quillarn_launcher: stop_current succeeded)"),
       R"({"request_id":1,"api_version":1,"method":"volume_up","params":{"step":5}})", 0, "",
       {R"(INFO quillarn_launcher: Volume change denied: Limit\n2026-01-05T10:00:00.000000Z  INFO quillarn_launcher: )"
        R"(stop_current succeeded)"}},
      {"brightness refused, the text holds escapes", {"--brightness-up"},
       err_line(R"(Trop \u001b[31msombre\u001b[0m, d\u00e9j\u00e0 \u2600\u009b2J\u007f)"),
       R"({"request_id":1,"api_version":1,"method":"brightness_up","params":{"step":5}})", 0, "",
       {"INFO quillarn_launcher: Brightness change denied: Trop \\x1b[31msombre\\x1b[0m, d\u00e9j\u00e0 \u2600"
        "\\u{9b}2J\\x7f"}},
      {"stop refused, the text holds escapes", {"--stop-current"},
       err_line(R"(Locked\r\n\u001b]0;owned\u0007 caf\u00e9\tnow)"),
       R"({"request_id":1,"api_version":1,"method":"stop_current","params":{"mode":"graceful"}})", 1,
       "Error: stop_current failed: Server error: Locked\\r\\n\\x1b]0;owned\\x07 caf\u00e9\\tnow\n", {}},
      {"volume answer lacks a field", {"--volume-up"}, ok_line(R"({"percent":40,"muted":false,"available":true})"),
       R"({"request_id":1,"api_version":1,"method":"volume_up","params":{"step":5}})", 1,
       "Error: Volume request failed: JSON error: ...", {}},
      {"brightness, half a line", {"--brightness-up"}, R"({"request_id":1,"api_)",
       R"({"request_id":1,"api_version":1,"method":"brightness_up","params":{"step":5}})", 1,
       "Error: Brightness request failed: JSON error: ...", {}},
      {"mute, service closes", {"--toggle-mute"}, "",
       R"({"request_id":1,"api_version":1,"method":"toggle_mute","params":null})", 1,
       "Error: Volume request failed: Connection closed\n", {}},
      {"mute, not UTF-8", {"--toggle-mute"}, "{\"a\":\"\xc0\xaf\"}\n",
       R"({"request_id":1,"api_version":1,"method":"toggle_mute","params":null})", 1,
       "Error: Volume request failed: IO error: stream did not contain valid UTF-8\n\nCaused by:\n"
       "    stream did not contain valid UTF-8\n",
       {}},
      {"stop wins over volume", {"--volume-up", "--stop-current"}, ok_line("null"),
       R"({"request_id":1,"api_version":1,"method":"stop_current","params":{"mode":"graceful"}})", 0, "",
       {"INFO quillarn_launcher: stop_current succeeded"}},
      {"media wins over idle query", {"--is-idle-allowed", "--brightness-down", "7"}, ok_line(kBrightness),
       R"({"request_id":1,"api_version":1,"method":"brightness_down","params":{"step":7}})", 0, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh service per case gives each case its own socket and an empty list of received lines.
    FakeService service(FakeService::reply(c.reply));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--socket", service.socket_path().string()});
    auto r = launcher(args, {{"SPDLOG_LEVEL", c.spdlog_level}});

    EXPECT_EQ(r.exit_status, c.exit_status);
    // A trailing "..." marks an error whose decoder detail is not fixed. Only the prefix before it
    // is compared, and the chained "Caused by" section must be present.
    if (c.err.ends_with("...")) {
      EXPECT_THAT(r.err, ::testing::StartsWith(c.err.substr(0, c.err.size() - 3)));
      EXPECT_THAT(r.err, HasSubstr("\n\nCaused by:\n    "));  // the decoding error itself
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    std::vector<std::string> log{kStartLine};
    log.insert(log.end(), c.log.begin(), c.log.end());
    EXPECT_EQ(log_lines(r.out), log);
    // Exactly one request line per run, whatever the answer, so no case may send a second request.
    ASSERT_EQ(service.received().size(), 1u);
    EXPECT_EQ(service.received()[0].line, c.request);
  }
}

// With nothing at the path, stop and media commands exit 1 with the system error. The idle query
// treats an unreachable service as idle and exits 0 silently. Every case still logs the start line
// and nothing more.
TEST(OneShotTest, WithoutAService) {
  TempDir dir;
  const std::string missing = (dir / "absent.sock").string();
  struct Case {
    std::vector<std::string> args;
    int exit_status;
    std::string err;
  };
  const Case cases[] = {
      {{"--stop-current"}, 1,
       "Error: stop_current failed: IO error: No such file or directory\n\nCaused by:\n    No such file or directory\n"},
      // The media commands report the connection's own error, without a label.
      {{"--volume-up"}, 1, "Error: IO error: No such file or directory\n\nCaused by:\n    No such file or directory\n"},
      {{"--brightness-down", "20"}, 1,
       "Error: IO error: No such file or directory\n\nCaused by:\n    No such file or directory\n"},
      {{"--is-idle-allowed"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--socket", missing});
    auto r = launcher(args);
    EXPECT_EQ(r.exit_status, c.exit_status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(log_lines(r.out), std::vector<std::string>{kStartLine});
  }
}

// --socket wins over QUILLARN_SOCKET, and the runtime directory is used only when neither is
// given. The third run exits 1 because the dead option path wins over the live variable. The count
// of 2 confirms the service saw just the first two runs.
TEST(OneShotTest, SocketFromTheEnvironmentUnlessTheOptionIsGiven) {
  // Reads the request and answers success, so stop_current exits 0 only when it reached this
  // service.
  FakeService service([](testsupport::FakeConnection& conn) {
    conn.read_line();
    conn.write(ok_line("null"));
  });
  TempDir dir;
  const std::string live = service.socket_path().string();
  const std::string dead = (dir / "absent.sock").string();

  EXPECT_EQ(launcher({"--stop-current"}, {{"QUILLARN_SOCKET", live}}).exit_status, 0);
  EXPECT_EQ(launcher({"--stop-current", "--socket", live}, {{"QUILLARN_SOCKET", dead}}).exit_status, 0);
  EXPECT_EQ(launcher({"--stop-current", "--socket", dead}, {{"QUILLARN_SOCKET", live}}).exit_status, 1);
  EXPECT_EQ(service.connection_count(), 2u);

  // Without either, the default rule of the runtime directory applies.
  std::filesystem::create_directory(dir / "quillarnd");
  FakeService at_default([](testsupport::FakeConnection& conn) {
    conn.read_line();
    conn.write(ok_line("null"));
  });
  // The default path lies under XDG_RUNTIME_DIR. A symlink there to the second service's socket
  // serves it without choosing where the service puts its socket.
  std::filesystem::create_symlink(at_default.socket_path(), dir / "quillarnd" / "quillarnd.sock");
  // launcher() unsets QUILLARN_SOCKET and no --socket is given, so XDG_RUNTIME_DIR alone decides
  // the path.
  EXPECT_EQ(launcher({"--stop-current"}, {{"XDG_RUNTIME_DIR", dir.path().string()}}).exit_status, 0);
  EXPECT_EQ(at_default.connection_count(), 1u);
}

// Exit 2 for each usage error: a step above 255, an unknown option, --socket without a value, or
// an empty QUILLARN_SOCKET. --help exits 0.
TEST(OneShotTest, UsageErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    EnvChanges env;
    int exit_status;
  };
  const Case cases[] = {
      {{"--volume-up", "256"}, {}, 2},
      {{"--bogus"}, {}, 2},
      {{"--socket"}, {}, 2},
      {{"--stop-current"}, {{"QUILLARN_SOCKET", ""}}, 2},
      {{"--help"}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto r = launcher(c.args, c.env);
    EXPECT_EQ(r.exit_status, c.exit_status);
    // Nothing runs after the parser has spoken: no log line, no connection.
    if (c.exit_status == 0) {
      // Help goes to standard output, while usage after an error goes to standard error.
      EXPECT_THAT(r.out, HasSubstr("Usage: quillarn-launcher"));
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, HasSubstr("Usage: quillarn-launcher"));
    }
  }
}

// Runs the launcher with its standard output a pipe whose reader is gone,
// as when the program that started it has stopped reading, and with the
// default action for SIGPIPE whatever the test runner's is. The exit status,
// or 128 plus the signal that ended it.
int launcher_with_closed_stdout(const std::vector<std::string>& args) {
  // The read end is closed at once, leaving a pipe with no reader, so the child's first write to
  // standard output meets SIGPIPE or EPIPE.
  int fds[2];
  if (::pipe(fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  ::close(fds[0]);

  // Mirrors launcher() for a child started through spawn_child: SPDLOG_LEVEL and QUILLARN_SOCKET
  // are dropped, and NO_COLOR is set to 1.
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view var = *e;
    if (var.starts_with("SPDLOG_LEVEL=") || var.starts_with("QUILLARN_SOCKET=") || var.starts_with("NO_COLOR=")) {
      continue;
    }
    env_text.emplace_back(var);
  }
  env_text.emplace_back("NO_COLOR=1");
  // spawn_child takes the whole argv, so the executable path comes first.
  std::vector<std::string> argv_text{QUILLARN_LAUNCHER_EXE};
  argv_text.insert(argv_text.end(), args.begin(), args.end());

  pid_t pid = -1;
  try {
    // Standard error goes to /dev/null, so only standard output lacks a reader. The last argument
    // gives the child SIGPIPE's default action, which would kill it on the first write to the
    // pipe.
    pid = testsupport::spawn_child(argv_text, env_text,
                                   {{0, -1, "/dev/null", O_RDONLY}, {1, fds[1]}, {2, -1, "/dev/null", O_WRONLY}},
                                   /*default_sigpipe=*/true);
  } catch (...) {
    ::close(fds[1]);
    // The write end was closed just above, so a failed spawn leaks no descriptor.
    throw;
  }
  ::close(fds[1]);

  // The parent's write end is already closed, so the child holds the pipe's only writer.
  int status = 0;
  // waitpid is retried when a signal interrupts it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A death by signal maps to 128 plus its number, as shells report it. A launcher killed by
  // SIGPIPE (13) returns 141, which no case expects.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A key binding or an idle manager may start the launcher with nobody
// reading its output: the request still goes out and the answer still
// decides the exit status.
TEST(OneShotTest, ClosedStandardOutput) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string reply;
    int exit_status;
  };
  // These statuses match the ones AgainstAFakeService expects with a readable output, so losing
  // the log lines must change no outcome.
  const Case cases[] = {
      {"stop", {"--stop-current"}, ok_line("null"), 0},
      {"stop refused", {"--stop-current"}, err_line("Session is locked"), 1},
      {"volume refused", {"--volume-up"}, err_line("Volume is at its limit"), 0},
      {"idle, session running", {"--is-idle-allowed"}, ok_line(kBusySnapshot), 1},
      {"idle, no session", {"--is-idle-allowed"}, ok_line(kIdleSnapshot), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service(FakeService::reply(c.reply));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--socket", service.socket_path().string()});
    EXPECT_EQ(launcher_with_closed_stdout(args), c.exit_status);
    // The request must reach the service even though writing the log lines fails.
    EXPECT_EQ(service.received().size(), 1u);
  }
}

// ------------------------------------------------------------ graphical mode

TEST(GraphicalModeTest, HandsProgramNameSocketAndReadAloudToTheModule) {
  TempDir dir;
  auto exe = dir / "quillarn-launcher";
  std::filesystem::copy_file(QUILLARN_LAUNCHER_EXE, exe);
  // The copy sits beside a copy of the fake module under the name quillarn-launcher-gui.so, which
  // the launcher looks for beside itself.
  std::filesystem::copy_file(QUILLARN_FAKE_GUI_MODULE, dir / "quillarn-launcher-gui.so");

  struct Case {
    std::vector<std::string> args;
    EnvChanges env;
    // socket is the path the module must be handed. read_aloud is the flag, 0 or 1, it must
    // report.
    std::string socket;
    int read_aloud = 0;
  };
  // The socket follows the one-shot order, XDG_RUNTIME_DIR included. Read-aloud comes from
  // --read-aloud or QUILLARN_READ_ALOUD=1, and --log-level does not disturb either.
  const Case cases[] = {
      {{}, {{"QUILLARN_SOCKET", "/from/env.sock"}}, "/from/env.sock"},
      {{"--socket", "/from/option.sock", "--log-level", "debug"}, {{"QUILLARN_SOCKET", "/from/env.sock"}},
       "/from/option.sock"},
      {{}, {{"XDG_RUNTIME_DIR", "/run/user/4242"}}, "/run/user/4242/quillarnd/quillarnd.sock"},
      {{"--read-aloud", "--socket", "/s"}, {}, "/s", 1},
      {{"--socket", "/s"}, {{"QUILLARN_READ_ALOUD", "1"}}, "/s", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.socket);
    EnvChanges env = c.env;
    env.emplace("NO_COLOR", "1");
    env.emplace("SPDLOG_LEVEL", std::nullopt);
    env.emplace("QUILLARN_SOCKET", std::nullopt);
    // Cleared so a read-aloud setting in the runner's environment cannot flip the cases that
    // expect 0.
    env.emplace("QUILLARN_READ_ALOUD", std::nullopt);
    auto r = testsupport::run_process(exe, c.args, env);
    // Status 7 differs from the launcher's own 0, 1 and 2 in these tests, so it can only come from
    // the module's run.
    EXPECT_EQ(r.exit_status, 7);
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, HasSubstr(kStartLine));
    // program_name must be the copy's path, not the build tree's, so it follows the executable
    // actually started.
    EXPECT_THAT(r.out, HasSubstr("fake gui: program_name=" + exe.string() + " socket_path=" + c.socket +
                                 " read_aloud=" + std::to_string(c.read_aloud) + "\n"));
  }
}

// The module logs in GTK's log domain through GLib; its records meet the
// executable's filter, --log-level or SPDLOG_LEVEL, and come out of the
// executable's one sink.
TEST(GraphicalModeTest, ModuleRecordsFollowTheExecutablesFilterAndSink) {
  TempDir dir;
  auto exe = dir / "quillarn-launcher";
  std::filesystem::copy_file(QUILLARN_LAUNCHER_EXE, exe);
  std::filesystem::copy_file(QUILLARN_FAKE_GUI_MODULE, dir / "quillarn-launcher-gui.so");
  // Every run gets colour off, a fixed socket and no inherited SPDLOG_LEVEL, unless the case
  // passes its own.
  auto run = [&](const std::vector<std::string>& args, EnvChanges env) {
    env.emplace("NO_COLOR", "1");
    env.emplace("SPDLOG_LEVEL", std::nullopt);
    env.emplace("QUILLARN_SOCKET", "/from/env.sock");
    return testsupport::run_process(exe, args, env);
  };

  const std::string debug = "DEBUG Gtk: a debug record";
  const std::string warn = "WARN Gtk: a warning record";
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> spdlog_level;
    std::vector<std::string> gtk_lines;
  };
  // The default level passes the warning but not the debug record. A Gtk= directive governs the
  // module's records apart from the launcher's, while quillarn_launcher=debug does not reach them.
  // SPDLOG_LEVEL overrides --log-level both ways, and Gtk=off silences even the warning.
  const Case cases[] = {
      {{}, std::nullopt, {warn}},
      {{"--log-level", "debug"}, std::nullopt, {debug, warn}},
      {{"--log-level", "error"}, std::nullopt, {}},
      {{"--log-level", "Gtk=debug,quillarn_launcher=info"}, std::nullopt, {debug, warn}},
      {{"--log-level", "quillarn_launcher=debug,warn"}, std::nullopt, {warn}},
      {{"--log-level", "error"}, "debug", {debug, warn}},
      {{"--log-level", "debug"}, "Gtk=off,info", {}},
  };
  // Every line except the module's own "fake gui:" output must be a timestamped log line at DEBUG,
  // INFO or WARN. No record may come out in GLib's own form.
  const std::regex log_line(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z +(DEBUG|INFO|WARN) \S+: .*$)");
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace + "SPDLOG_LEVEL=" + c.spdlog_level.value_or("(unset)"));
    auto r = run(c.args, {{"SPDLOG_LEVEL", c.spdlog_level}});
    EXPECT_EQ(r.exit_status, 7);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> gtk_lines;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);) {
      if (line.starts_with("fake gui: ")) continue;
      EXPECT_TRUE(std::regex_match(line, log_line)) << line;
      // log_lines strips the timestamp and padding, leaving "LEVEL Gtk: message" to compare.
      if (line.find(" Gtk: ") != std::string::npos) gtk_lines.push_back(log_lines(line).at(0));
    }
    EXPECT_EQ(gtk_lines, c.gtk_lines);
    // The warning is found where the tests of the real window look for one.
    const bool warned = std::find(c.gtk_lines.begin(), c.gtk_lines.end(), warn) != c.gtk_lines.end();
    // glib_warnings must find exactly the WARN record whenever the filter passes it. The checks on
    // a real window's output then catch a routed GTK warning.
    EXPECT_EQ(testsupport::glib_warnings(r.out).size(), warned ? 1u : 0u) << r.out;
  }

  // Coloured like every other line when colour is on.
  auto coloured = run({}, {{"NO_COLOR", std::nullopt}});
  // The reset escape must follow the level right away, with the target and message plain.
  EXPECT_THAT(coloured.out, HasSubstr(" WARN\x1b[m Gtk: a warning record\n"));
}

TEST(GraphicalModeTest, MissingModuleIsAFatalStop) {
  // Only the executable is copied, with no module beside it.
  TempDir dir;
  auto exe = dir / "quillarn-launcher";
  std::filesystem::copy_file(QUILLARN_LAUNCHER_EXE, exe);
  auto r = testsupport::run_process(exe, {}, {{"NO_COLOR", "1"}});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, ::testing::StartsWith("Error: "));
  // The error must name the module file it failed to find.
  EXPECT_THAT(r.err, HasSubstr("quillarn-launcher-gui.so"));
}

// The GUI libraries must come in only through the module, so one-shot runs never load them.
TEST(GraphicalModeTest, ExecutableLinksNoGuiLibrary) {
  auto r = testsupport::run_process("/usr/bin/ldd", {QUILLARN_LAUNCHER_EXE});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("libc.so"));  // ldd did list the libraries
  for (const char* lib : {"gtk", "gdk", "glib", "gobject", "gio", "SDL"}) {
    EXPECT_THAT(r.out, Not(HasSubstr(lib)));
  }
}

// --------------------------------------------------------- quillarnd-sim

class SimTest : public ::testing::Test {
protected:
  // Starts the simulator on a socket in the fixture's temp directory and waits until it prints
  // "listening". No test can then connect before the socket exists. Its standard error goes into
  // the failure message.
  void SetUp() override {
    sim_.emplace(QUILLARN_SIM_EXE, std::vector<std::string>{"--socket", socket_.string(), "--policy",
                                                            QUILLARN_SIM_POLICY, "--pretend-sessions"});
    ASSERT_TRUE(sim_->wait_for_stdout("listening")) << sim_->stderr_text();
  }
  // Asks for an orderly shutdown on standard input and waits up to 20 seconds. It is skipped when
  // a test has already reset sim_.
  void TearDown() override {
    if (!sim_) return;
    sim_->write_stdin("shutdown\n");
    sim_->wait(std::chrono::seconds(20));
  }

  // Appends the simulator's socket, so callers pass only the command and its arguments.
  ProcessResult run(const std::vector<std::string>& args, EnvChanges env = {}) {
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--socket", socket_.string()});
    return launcher(all, env);
  }

  // Sends a launch request through CommandClient directly, since no one-shot option launches.
  // run_task drives the task to its Result on the test thread.
  util::Result<LaunchOutcomeOwned> launch(const std::string& entry) {
    CommandClient client(socket_);
    return testsupport::run_task<util::Result<LaunchOutcomeOwned>>(
        [&] { return client.launch(util::EntryId(entry)); });
  }

  // Order matters: socket_ is initialised from dir_, and sim_, destroyed first, stops before the
  // directory holding its socket goes.
  TempDir dir_;
  std::filesystem::path socket_ = dir_ / "sim.sock";
  std::optional<ChildProcess> sim_;
};

// Walks one session through the simulator. It starts idle, a stop with nothing running logs at
// debug and exits 0, and a launch is approved with a parsable session id. Then it is busy, a stop
// succeeds, and it is idle again.
TEST_F(SimTest, SessionLifecycleThroughOneShotCommands) {
  EXPECT_EQ(run({"--is-idle-allowed"}).exit_status, 0);

  auto nothing_to_stop = run({"--stop-current"}, {{"SPDLOG_LEVEL", "debug"}});
  EXPECT_EQ(nothing_to_stop.exit_status, 0);
  EXPECT_EQ(nothing_to_stop.err, "");
  EXPECT_THAT(log_lines(nothing_to_stop.out), ::testing::Contains("DEBUG quillarn_launcher: No active session to stop"));

  auto launched = launch("drawing-pad");
  ASSERT_TRUE(launched.has_value()) << launched.error().what();
  ASSERT_TRUE(std::holds_alternative<launch_owned::Approved>(*launched));
  EXPECT_TRUE(util::SessionId::parse(std::get<launch_owned::Approved>(*launched).session_id).has_value());

  EXPECT_EQ(run({"--is-idle-allowed"}).exit_status, 1);

  auto stopped = run({"--stop-current"});
  EXPECT_EQ(stopped.exit_status, 0);
  EXPECT_EQ(stopped.err, "");
  EXPECT_THAT(log_lines(stopped.out), ::testing::Contains("INFO quillarn_launcher: stop_current succeeded"));

  // The session may end only some time after stop_current answers, so idle is polled until it
  // holds.
  EXPECT_TRUE(testsupport::wait_until([&] { return run({"--is-idle-allowed"}).exit_status == 0; }));
}

// The simulator's policy denies these two entries, one for an exhausted quota and one for a group
// restriction. Each denial carries its message and exactly one typed reason.
TEST_F(SimTest, DenialsCarryTheReasonTexts) {
  auto quota = launch("kart-racer");
  ASSERT_TRUE(quota.has_value()) << quota.error().what();
  ASSERT_TRUE(std::holds_alternative<launch_owned::Denied>(*quota));
  const auto& quota_denied = std::get<launch_owned::Denied>(*quota);
  EXPECT_EQ(quota_denied.message, "Daily quota exhausted");
  ASSERT_EQ(quota_denied.reasons.size(), 1u);
  EXPECT_TRUE(quota_denied.reasons[0].is<protocol::reason::QuotaExhausted>());

  auto group = launch("block-builder");
  ASSERT_TRUE(group.has_value()) << group.error().what();
  ASSERT_TRUE(std::holds_alternative<launch_owned::Denied>(*group));
  const auto& group_denied = std::get<launch_owned::Denied>(*group);
  EXPECT_EQ(group_denied.message, "Requires an input device");
  ASSERT_EQ(group_denied.reasons.size(), 1u);
  EXPECT_TRUE(group_denied.reasons[0].is<protocol::reason::GroupRestricted>());
}

TEST_F(SimTest, MediaCommands) {
  // Each media command must exit 0 with no error text. --brightness-up=255 sits at the top of the
  // accepted range.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--volume-up"},
                                                                {"--volume-down", "10"},
                                                                {"--toggle-mute"},
                                                                {"--brightness-up=255"},
                                                                {"--brightness-down", "20"}}) {
    SCOPED_TRACE(args[0]);
    auto r = run(args);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(SimTest, ServiceGoneAfterShutdown) {
  // Shuts the simulator down inside the test, so its socket is gone for the commands below.
  sim_->write_stdin("shutdown\n");
  auto ended = sim_->wait(std::chrono::seconds(20));
  EXPECT_EQ(ended.exit_status, 0);
  // Resetting makes TearDown skip the process that has already exited.
  sim_.reset();

  auto r = run({"--stop-current"});
  EXPECT_EQ(r.exit_status, 1);
  // Stop fails with the connection's IO error once the service is gone.
  EXPECT_THAT(r.err, ::testing::StartsWith("Error: stop_current failed: IO error: "));
  // The idle query still treats an unreachable service as idle.
  EXPECT_EQ(run({"--is-idle-allowed"}).exit_status, 0);
}

}  // namespace
}  // namespace quillarn::launcher
