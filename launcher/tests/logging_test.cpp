/*
 * Checks the launcher's logging in two ways. Pure functions are called directly: parsing a filter
 * text into directives, choosing between the environment and the option, and escaping control
 * characters and invalid UTF-8. The built executable is also run as a child, to see whether its
 * start-up line obeys the filter and whether colour escapes appear on a terminal but never on the
 * journal's stream. The last test checks the helper that picks GLib and GTK warnings out of a
 * child's output. The child runs point the launcher at a socket path that does not exist, so each
 * one ends right after the idle query.
 */
#include "log/logging.hpp"

#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quillarn/testsupport/glib_warnings.hpp"
#include "quillarn/testsupport/process.hpp"
#include "quillarn/testsupport/temp_dir.hpp"

// Declared for the loop that copies the test's own environment into the child's, leaving out the
// variables each case sets itself.
extern char** environ;

namespace quillarn::launcher {
namespace {

using spdlog::level::level_enum;
using testsupport::EnvChanges;
using ::testing::HasSubstr;
using ::testing::Not;

// A bare level gives a directive with no target, and target=level gives one bound to that target.
// A malformed part rejects the whole text rather than being skipped: a trailing comma, an empty
// target or level, or an unknown level name.
TEST(LoggingTest, ParseDirectives) {
  struct Case {
    std::string text;
    // nullopt means the parse must fail as a whole.
    std::optional<std::vector<LogDirective>> expected;
  };
  const Case cases[] = {
      {"info", std::vector<LogDirective>{{std::nullopt, level_enum::info}}},
      {"trace", std::vector<LogDirective>{{std::nullopt, level_enum::trace}}},
      {"error", std::vector<LogDirective>{{std::nullopt, level_enum::err}}},
      {"off", std::vector<LogDirective>{{std::nullopt, level_enum::off}}},
      {"quillarn_launcher::client=debug,warn",
       std::vector<LogDirective>{{"quillarn_launcher::client", level_enum::debug}, {std::nullopt, level_enum::warn}}},
      {"quillarn_launcher=trace", std::vector<LogDirective>{{"quillarn_launcher", level_enum::trace}}},
      {"", std::nullopt},
      {"loud", std::nullopt},
      {"info,", std::nullopt},
      {"quillarn_launcher=", std::nullopt},
      {"=debug", std::nullopt},
      {"quillarn_launcher=chatty", std::nullopt},
  };
  for (const auto& c : cases) {
    // Every case shares one EXPECT, so the trace names the failing case's text in the gtest
    // message.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_log_directives(c.text), c.expected);
  }
}

// The first argument is the environment value, nullptr when unset. Per the cases, the environment
// wins only when it parses, so an unset, empty or unparsable value such as "nonsense" falls back
// to the option.
TEST(LoggingTest, EnvironmentOverridesTheOptionWhenValid) {
  struct Case {
    const char* env;
    std::string option;
    std::vector<LogDirective> expected;
  };
  const Case cases[] = {
      {nullptr, "info", {{std::nullopt, level_enum::info}}},
      {nullptr, "warn", {{std::nullopt, level_enum::warn}}},
      {"debug", "warn", {{std::nullopt, level_enum::debug}}},
      {"quillarn_launcher=trace", "warn", {{"quillarn_launcher", level_enum::trace}}},
      {"nonsense", "warn", {{std::nullopt, level_enum::warn}}},
      {"", "error", {{std::nullopt, level_enum::err}}},
  };
  for (const auto& c : cases) {
    // Building a std::string from a null pointer is undefined, so an unset variable is shown as
    // "(unset)" instead.
    SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " / " + c.option);
    EXPECT_EQ(choose_log_directives(c.env, c.option), c.expected);
  }
}

TEST(LoggingTest, EscapeControlCharacters) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"Volume is at its limit", "Volume is at its limit"},
      {"a\nb\rc\td", R"(a\nb\rc\td)"},
      {std::string("nul\0here", 8), R"(nul\x00here)"},
      {"\x1b[2J\x07\x08\x1f", R"(\x1b[2J\x07\x08\x1f)"},
      {"del\x7f", R"(del\x7f)"},
      {"back\\slash \"quoted\" ~", "back\\slash \"quoted\" ~"},
      // UTF-8 stays as it is, C1 controls (U+0080..U+009F) do not.
      {"d\u00e9j\u00e0 \u00a0\u00ff \u2600 \u4e2d \U0001F600", "d\u00e9j\u00e0 \u00a0\u00ff \u2600 \u4e2d \U0001F600"},
      {"\u0080\u0085\u009b[2J\u009f", R"(\u{80}\u{85}\u{9b}[2J\u{9f})"},
      // Bytes that are not UTF-8 are shown as bytes, and never swallow what
      // follows them.
      {"\xff\xfe", R"(\xff\xfe)"},
      {"\x9b" "2J", R"(\x9b2J)"},
      {"\xc3", R"(\xc3)"},
      {"\xc3\n", R"(\xc3\n)"},
      {"\xe2\x98", R"(\xe2\x98)"},
      {"\xc0\xaf", R"(\xc0\xaf)"},          // overlong "/"
      {"\xed\xa0\x80", R"(\xed\xa0\x80)"},  // a UTF-16 surrogate
      {"\xf4\x90\x80\x80", R"(\xf4\x90\x80\x80)"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    // The expected text is traced rather than the input, because it is printable and many inputs
    // are not.
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(escape_control_characters(c.text), c.expected);
  }
}

// The start-up line, as the executable writes it in a one-shot run (the
// service is absent, so the idle query answers at once).
TEST(LoggingTest, StartupLineFollowsTheFilter) {
  // args go after the base arguments. A nullopt spdlog_level leaves SPDLOG_LEVEL unset in the
  // child. written says whether the start line must be the whole output or the output must be
  // empty.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> spdlog_level;
    bool written;
  };
  // The start line is INFO on the quillarn_launcher target, so it shows only when the directive
  // covering that target allows info. quillarn_launcher=info outranks a stricter default, and
  // client=debug does not cover the parent target. An SPDLOG_LEVEL that parses overrides
  // --log-level both ways; "nonsense" falls back to warn.
  const Case cases[] = {
      {{}, std::nullopt, true},
      {{"--log-level", "warn"}, std::nullopt, false},
      {{"--log-level", "off"}, std::nullopt, false},
      {{"--log-level", "warn"}, "info", true},
      {{"--log-level", "info"}, "error", false},
      {{"--log-level", "warn"}, "nonsense", false},
      {{"--log-level", "quillarn_launcher::client=debug,warn"}, std::nullopt, false},
      {{"--log-level", "quillarn_launcher=info,error"}, std::nullopt, true},
  };
  // The temp directory is fresh, so the socket path never exists and the idle query ends the run
  // at once with status 0.
  testsupport::TempDir dir;
  // The whole of standard output must be this one line: a UTC timestamp with an optional fraction,
  // padding spaces, then level, target and message. NO_COLOR=1 below keeps escapes out of it.
  const std::regex line(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z +INFO quillarn_launcher: Starting Quillarn Launcher UI\n$)");
  for (const auto& c : cases) {
    std::vector<std::string> args{"--is-idle-allowed", "--socket", (dir / "absent.sock").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string trace;
    for (const auto& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace + "SPDLOG_LEVEL=" + c.spdlog_level.value_or("(unset)"));

    // NO_COLOR=1 keeps colour escapes out of the line the regex must match.
    auto r = testsupport::run_process(QUILLARN_LAUNCHER_EXE, args,
                                      EnvChanges{{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", c.spdlog_level}});
    EXPECT_EQ(r.exit_status, 0);
    // Log lines go to standard output, so standard error stays empty even when the start line is
    // written.
    EXPECT_EQ(r.err, "");
    if (c.written) {
      EXPECT_TRUE(std::regex_match(r.out, line)) << r.out;
    } else {
      EXPECT_EQ(r.out, "");
    }
  }
}

// Colour escapes are for a terminal. journalctl shows a line that holds
// one as "[N blob data]": under a systemd unit, where standard output is the
// journal, the lines are plain. systemd tells a service so by JOURNAL_STREAM,
// the device and inode of the stream it gave it ("DEV:INODE"), which a
// program started from such a service inherits whatever its own output is.
TEST(LoggingTest, ColourOnATerminalButNeverIntoTheJournal) {
  // Terminal gives the child a pseudo-terminal. Socket gives it one end of a Unix stream socket
  // pair.
  enum class Output { Terminal, Socket };  // journald takes a service's output on a stream socket
  // How JOURNAL_STREAM is set: absent, the device and inode of the child's own output, those of an
  // unrelated socket, or the child's own followed by a stray "x".
  enum class Stream { Unset, Output, OtherSocket, OutputWithJunk };
  struct Case {
    const char* what;
    Output output;
    Stream journal_stream;
    std::optional<std::string> no_color;
    bool coloured;
  };
  // Only a socket output whose device and inode exactly equal JOURNAL_STREAM turns colour off
  // regardless of NO_COLOR. A terminal keeps colour even when JOURNAL_STREAM names another socket.
  // A non-empty NO_COLOR turns colour off, while an empty one does not.
  const Case cases[] = {
      {"the journal", Output::Socket, Stream::Output, std::nullopt, false},
      {"the journal, NO_COLOR empty", Output::Socket, Stream::Output, "", false},
      {"a socket that is not the journal", Output::Socket, Stream::Unset, std::nullopt, true},
      {"a socket, JOURNAL_STREAM not a device and inode", Output::Socket, Stream::OutputWithJunk, std::nullopt, true},
      {"a terminal", Output::Terminal, Stream::Unset, std::nullopt, true},
      {"a terminal started from a unit whose output is the journal", Output::Terminal, Stream::OtherSocket,
       std::nullopt, true},
      {"a terminal, NO_COLOR empty", Output::Terminal, Stream::Unset, "", true},
      {"a terminal, NO_COLOR=1", Output::Terminal, Stream::Unset, "1", false},
  };
  testsupport::TempDir dir;
  // spawn_child takes the whole argv, so the executable path is argv[0] here.
  const std::vector<std::string> argv{QUILLARN_LAUNCHER_EXE, "--is-idle-allowed", "--socket",
                                      (dir / "absent.sock").string()};
  // Formats the stream's identity as JOURNAL_STREAM holds it, DEV:INODE in decimal. EXPECT is used
  // because ASSERT only works in functions returning void.
  const auto device_and_inode = [](int fd) {
    struct stat info {};
    EXPECT_EQ(fstat(fd, &info), 0);
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // ours: what the test reads; theirs: the child's standard output.
    int ours = -1;
    int theirs = -1;
    if (c.output == Output::Terminal) {
      // openpty puts the master in ours and the slave, which isatty must accept, in theirs.
      ASSERT_EQ(openpty(&ours, &theirs, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
      ASSERT_TRUE(isatty(theirs));
    } else {
      int pair[2];
      // SOCK_CLOEXEC keeps these descriptors from being inherited by the child under their own
      // numbers.
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      ours = pair[0];
      theirs = pair[1];
    }
    int other[2];
    // A socket other than the child's output, whose identity the OtherSocket case puts into
    // JOURNAL_STREAM.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, other), 0);

    std::vector<std::string> env;
    // Copies the runner's environment without the three variables that steer colour and level, so
    // the runner's own settings cannot change the outcome. The ones a case wants are added back
    // below.
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const std::string_view name = entry.substr(0, entry.find('='));
      if (name != "NO_COLOR" && name != "JOURNAL_STREAM" && name != "SPDLOG_LEVEL") env.emplace_back(entry);
    }
    if (c.no_color) env.push_back("NO_COLOR=" + *c.no_color);
    switch (c.journal_stream) {
      case Stream::Unset: break;
      case Stream::Output: env.push_back("JOURNAL_STREAM=" + device_and_inode(theirs)); break;
      case Stream::OtherSocket: env.push_back("JOURNAL_STREAM=" + device_and_inode(other[0])); break;
      case Stream::OutputWithJunk: env.push_back("JOURNAL_STREAM=" + device_and_inode(theirs) + "x"); break;
    }
    // Standard input is /dev/null opened read-only. Both standard output and standard error go to
    // theirs, so whatever the child writes to either is read from ours.
    const pid_t pid = testsupport::spawn_child(
        argv, env,
        {{STDIN_FILENO, -1, "/dev/null", O_RDONLY}, {STDOUT_FILENO, theirs}, {STDERR_FILENO, theirs}});
    // The parent's copy must be closed, or the socket never reports end of file and the read loop
    // waits for ever after the child exits.
    close(theirs);
    std::string out;
    char buf[4096];
    // A terminal reads EIO once the child, its last writer, has gone.
    for (ssize_t n; (n = read(ours, buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      // Any other error, such as the pseudo-terminal's EIO, ends reading as end of file would.
      if (n < 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    // The child is reaped only after its output is drained, so it never blocks on a full buffer
    // nobody reads.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(ours);
    close(other[0]);
    close(other[1]);
    // The output goes into the failure message, so a bad exit can be diagnosed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_THAT(out, HasSubstr("Starting Quillarn Launcher UI"));
    if (c.coloured) {
      EXPECT_THAT(out, HasSubstr("\x1b[")) << out;
    } else {
      // Uncoloured means no ESC byte at all, not merely no "\x1b[" sequence.
      EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    }
  }
}

// The tests that run the launcher as a child fail on the warnings and
// criticals of GLib and GTK in its output, in GLib's own form (written
// before the launcher routes the records, or by a process that never does)
// and routed into the launcher's lines, but not on the launcher's own.
TEST(LoggingTest, GlibWarningsInAChildsOutput) {
  struct Case {
    std::string line;
    bool found;
  };
  // Per the cases, these count as warnings: GLib's own WARNING and CRITICAL forms, with a domain
  // or with the "** (prog:pid)" prefix when there is none, and the launcher's WARN and ERROR lines
  // whose target is a GLib or GTK domain or "glib". DEBUG, Message and INFO records do not count.
  // Nor do the launcher's own targets, even when a message quotes a warning, or lines in other
  // formats.
  const Case cases[] = {
      {"(quillarn-launcher:4242): Gtk-WARNING **: 10:00:00.000: Child name 'x' not found in GtkStack", true},
      {"(quillarn-launcher:4242): GLib-GObject-CRITICAL **: 10:00:00.000: g_object_unref: assertion failed", true},
      {"** (quillarn-launcher:4242): WARNING **: 10:00:00.000: no domain", true},
      {"** (quillarn-launcher:4242): CRITICAL **: 10:00:00.000: no domain", true},
      {"(quillarn-launcher:4242): Gtk-DEBUG: 10:00:00.000: chatter", false},
      {"(quillarn-launcher:4242): Gtk-Message: 10:00:00.000: chatter", false},
      {"2026-01-01T10:00:00.000000Z  WARN Gtk: Child name 'x' not found in GtkStack", true},
      {"2026-01-01T10:00:00.000000Z ERROR GLib-GObject: g_object_unref: assertion failed", true},
      {"2026-01-01T10:00:00.000000Z ERROR glib: a record without a domain", true},
      {"2026-01-01T10:00:00.000000Z  INFO Gtk: chatter", false},
      {"2026-01-01T10:00:00.000000Z DEBUG GLib-GIO: chatter", false},
      {"2026-01-01T10:00:00.000000Z ERROR quillarn_launcher::client: Connection error error=refused", false},
      {"2026-01-01T10:00:00.000000Z  WARN quillarn_launcher: Gamepad input unavailable", false},
      {"2026-01-01T10:00:00.000000Z  INFO quillarn_launcher::client: Refused text=Gtk-WARNING ** x", false},
      {"00:00:00.123 [ERROR] [wlr] [backend/drm/drm.c:42] not a GLib record", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The surrounding lines check that just the one line is picked out, without its neighbours or
    // its newline.
    const std::string output = "before\n" + c.line + "\nafter\n";
    EXPECT_EQ(testsupport::glib_warnings(output), c.found ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    // no_glib_warnings is checked through its bool conversion, which must be the opposite of
    // found.
    EXPECT_EQ(bool(testsupport::no_glib_warnings(output)), !c.found);
  }
}

}  // namespace
}  // namespace quillarn::launcher
