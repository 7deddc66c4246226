/*
 * Tests the launcher's command line: parse() puts a program name in front of the words and hands
 * them to parse_args, which returns either Args or an ArgsExit holding an exit status and the text
 * meant for standard output and standard error. Table-driven cases set or unset QUILLARN_SOCKET
 * and QUILLARN_READ_ALOUD with ScopedEnv around each parse, so the variables are read during
 * parse_args. select_mode's precedence and resolve_socket_path's fallback are checked on Args
 * values built directly with with(), without parsing.
 */
#include "main/args.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quillarn/testsupport/scoped_env.hpp"

namespace quillarn::launcher {
namespace {

using testsupport::ScopedEnv;
using ::testing::HasSubstr;

// argv[0] is a fixed program name, as main would receive it, and argc counts it, so an empty
// `words` gives argc 1. The pointers refer to the strings in `words`, which stay alive until
// parse_args returns.
std::variant<Args, ArgsExit> parse(const std::vector<std::string>& words) {
  std::vector<const char*> argv{"quillarn-launcher"};
  for (const auto& w : words) argv.push_back(w.c_str());
  return parse_args(static_cast<int>(argv.size()), argv.data());
}

// Captureless lambdas in the tables convert to this plain function pointer. Starting from a
// default Args means an expected value differs from the default only in the fields the lambda
// sets.
Args with(void (*change)(Args&)) {
  Args a;
  change(a);
  return a;
}

TEST(ArgsTest, CommandLines) {
  struct Case {
    std::vector<std::string> words;
    std::optional<std::string> env_socket;  // QUILLARN_SOCKET; nullopt: unset
    std::optional<Args> expected;           // nullopt: a usage error
  };
  // The cases pin these rules: a bare step option takes 5; a value must be a plain number from 0
  // to 255, so 256, "1.5", "+3" and "loud" fail; after a value-taking option, a word starting with
  // "-" is read as the next option, not as its value; an empty value, given by option or by
  // variable, is a usage error; and a socket given as an option wins over QUILLARN_SOCKET.
  const Case cases[] = {
      {{}, std::nullopt, Args{}},
      // Step options: alone, with a separate value, with "=", followed by
      // another option, at the bounds.
      {{"--volume-up"}, std::nullopt, with([](Args& a) { a.volume_up = 5; })},
      {{"--volume-up", "10"}, std::nullopt, with([](Args& a) { a.volume_up = 10; })},
      {{"--volume-up=10"}, std::nullopt, with([](Args& a) { a.volume_up = 10; })},
      {{"--volume-up", "--toggle-mute"}, std::nullopt, with([](Args& a) {
         a.volume_up = 5;
         a.toggle_mute = true;
       })},
      {{"--volume-down", "0"}, std::nullopt, with([](Args& a) { a.volume_down = 0; })},
      {{"--brightness-up", "255"}, std::nullopt, with([](Args& a) { a.brightness_up = 255; })},
      {{"--brightness-down"}, std::nullopt, with([](Args& a) { a.brightness_down = 5; })},
      {{"--volume-up", "256"}, std::nullopt, std::nullopt},
      {{"--volume-up=-1"}, std::nullopt, std::nullopt},
      {{"--volume-up", "-1"}, std::nullopt, std::nullopt},  // no value, then an unknown option
      {{"--volume-up", "loud"}, std::nullopt, std::nullopt},
      {{"--volume-up", "1.5"}, std::nullopt, std::nullopt},
      {{"--brightness-down", "+3"}, std::nullopt, std::nullopt},
      {{"--volume-up", "5", "6"}, std::nullopt, std::nullopt},  // no positional arguments
      // Flags and the log level.
      {{"--stop-current", "--is-idle-allowed", "--toggle-mute"}, std::nullopt, with([](Args& a) {
         a.stop_current = true;
         a.is_idle_allowed = true;
         a.toggle_mute = true;
       })},
      {{"-l", "debug"}, std::nullopt, with([](Args& a) { a.log_level = "debug"; })},
      {{"--log-level=quillarn_launcher::client=trace"}, std::nullopt,
       with([](Args& a) { a.log_level = "quillarn_launcher::client=trace"; })},
      {{"--log-level"}, std::nullopt, std::nullopt},
      {{"-l", "--stop-current"}, std::nullopt, std::nullopt},
      {{"--volume-up="}, std::nullopt, std::nullopt},
      {{"--volume"}, std::nullopt, std::nullopt},
      {{"--version"}, std::nullopt, std::nullopt},
      // The socket: option forms, the variable, and which one wins.
      {{"--socket", "/x"}, std::nullopt, with([](Args& a) { a.socket = "/x"; })},
      {{"--socket=/x"}, std::nullopt, with([](Args& a) { a.socket = "/x"; })},
      {{"-s", "/x"}, std::nullopt, with([](Args& a) { a.socket = "/x"; })},
      // The short forms with "=" mean what the long forms mean; the "=" is
      // never part of the value.
      {{"-s=/x"}, std::nullopt, with([](Args& a) { a.socket = "/x"; })},
      {{"-s=/x", "--stop-current"}, "/y", with([](Args& a) {
         a.socket = "/x";
         a.stop_current = true;
       })},
      {{"-s="}, std::nullopt, std::nullopt},
      {{"-s=", "/x"}, std::nullopt, std::nullopt},
      {{"-l=debug"}, std::nullopt, with([](Args& a) { a.log_level = "debug"; })},
      {{"-l="}, std::nullopt, std::nullopt},
      {{"--socket", "/x"}, "/y", with([](Args& a) { a.socket = "/x"; })},
      {{}, "/y", with([](Args& a) { a.socket = "/y"; })},
      {{}, "relative dir/q.sock", with([](Args& a) { a.socket = "relative dir/q.sock"; })},
      {{"--socket"}, std::nullopt, std::nullopt},
      {{"--socket", "--stop-current"}, std::nullopt, std::nullopt},
      {{"--socket="}, std::nullopt, std::nullopt},
      {{"--socket=", "/x"}, std::nullopt, std::nullopt},
      {{"--socket=--odd name"}, std::nullopt, with([](Args& a) { a.socket = "--odd name"; })},
      {{"--socket", ""}, std::nullopt, std::nullopt},
      {{}, "", std::nullopt},
      {{"--stop-current"}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& w : c.words) trace += w + " ";
    // The trace joins the words with spaces and adds the variable when it is set, so a failing
    // case shows its whole command line.
    SCOPED_TRACE(trace + (c.env_socket ? "QUILLARN_SOCKET=" + *c.env_socket : ""));
    // ScopedEnv holds the variable for this one case only; nullopt unsets it, so a value left by
    // an earlier case can't leak in.
    ScopedEnv env("QUILLARN_SOCKET", c.env_socket);
    auto parsed = parse(c.words);
    if (c.expected) {
      // gtest builds the streamed message only when the assertion fails, so std::get<ArgsExit>
      // runs only when `parsed` holds one, and it prints the parser's complaint.
      ASSERT_TRUE(std::holds_alternative<Args>(parsed)) << std::get<ArgsExit>(parsed).err;
      EXPECT_EQ(std::get<Args>(parsed), *c.expected);
    } else {
      ASSERT_TRUE(std::holds_alternative<ArgsExit>(parsed));
      const auto& exit = std::get<ArgsExit>(parsed);
      // Each usage error in the table exits with status 2, writes nothing to standard output, and
      // puts the usage text on standard error.
      EXPECT_EQ(exit.status, 2);
      EXPECT_EQ(exit.out, "");
      EXPECT_THAT(exit.err, HasSubstr("Usage: quillarn-launcher"));
    }
  }
}

TEST(ArgsTest, ReadAloudFromTheOptionOrTheVariable) {
  struct Case {
    std::vector<std::string> words;
    std::optional<std::string> env;  // QUILLARN_READ_ALOUD; nullopt: unset
    bool expected;
  };
  // read_aloud is on when the option is present or the variable is exactly "1"; the option wins
  // even over "0", and any other value just leaves it off.
  const Case cases[] = {
      {{}, std::nullopt, false},
      {{"--read-aloud"}, std::nullopt, true},
      {{}, "1", true},
      {{"--read-aloud"}, "0", true},
      // Anything but "1" leaves it off, and is no reason to refuse to start.
      {{}, "0", false},
      {{}, "", false},
      {{}, "yes", false},
      // Beside a one-shot command it parses, and changes nothing there.
      {{"--stop-current", "--read-aloud"}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& w : c.words) trace += w + " ";
    SCOPED_TRACE(trace + (c.env ? "QUILLARN_READ_ALOUD=" + *c.env : ""));
    ScopedEnv env("QUILLARN_READ_ALOUD", c.env);
    auto parsed = parse(c.words);
    ASSERT_TRUE(std::holds_alternative<Args>(parsed)) << std::get<ArgsExit>(parsed).err;
    EXPECT_EQ(std::get<Args>(parsed).read_aloud, c.expected);
  }
}

TEST(ArgsTest, HelpGoesToStandardOutputWithStatusZero) {
  for (const char* word : {"-h", "--help"}) {
    // Help comes after a one-shot command here, yet it still ends the parse with status 0, which
    // shows that help overrides the other options.
    auto parsed = parse({"--stop-current", word});
    ASSERT_TRUE(std::holds_alternative<ArgsExit>(parsed));
    const auto& exit = std::get<ArgsExit>(parsed);
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.err, "");
    EXPECT_THAT(exit.out, HasSubstr("GTK4 launcher UI for quillarnd"));
    // Each of these texts must appear somewhere in the help, so renaming an option or a variable
    // in the help text breaks this test.
    for (const char* text : {"--socket SOCKET", "QUILLARN_SOCKET", "--log-level LOG_LEVEL", "--stop-current",
                             "--is-idle-allowed", "--volume-up STEP", "--volume-down STEP", "--toggle-mute",
                             "--brightness-up STEP", "--brightness-down STEP", "Used by swayidle to gate DPMS",
                             "(XF86MonBrightnessDown binding)", "--read-aloud", "QUILLARN_READ_ALOUD=1"}) {
      EXPECT_THAT(exit.out, HasSubstr(text));
    }
  }
}

TEST(ArgsTest, ModePrecedence) {
  using mode::Media;
  struct Case {
    std::string name;
    Args args;
    Mode expected;
  };
  // The cases pin stop over a volume step, up over down for both volume and brightness, mute over
  // a brightness step, any media action over the idle query, and Graphical when nothing is set.
  // Mute carries step 0. A step of 0 stays 0 in Args (see "--volume-down 0" above) and becomes 5
  // only here, in the mode; 255 is kept as it is.
  const Case cases[] = {
      {"nothing", Args{}, mode::Graphical{}},
      {"stop wins over volume", with([](Args& a) {
         a.stop_current = true;
         a.volume_up = 9;
       }),
       mode::StopCurrent{}},
      {"volume up wins over volume down", with([](Args& a) {
         a.volume_up = 9;
         a.volume_down = 3;
       }),
       Media{"Volume", MediaAction::VolumeUp, 9}},
      {"volume down", with([](Args& a) { a.volume_down = 3; }), Media{"Volume", MediaAction::VolumeDown, 3}},
      {"mute wins over brightness", with([](Args& a) {
         a.toggle_mute = true;
         a.brightness_up = 7;
       }),
       Media{"Volume", MediaAction::ToggleMute, 0}},
      {"brightness up wins over brightness down", with([](Args& a) {
         a.brightness_up = 7;
         a.brightness_down = 8;
       }),
       Media{"Brightness", MediaAction::BrightnessUp, 7}},
      {"media wins over idle query", with([](Args& a) {
         a.is_idle_allowed = true;
         a.brightness_down = 20;
       }),
       Media{"Brightness", MediaAction::BrightnessDown, 20}},
      {"idle query", with([](Args& a) { a.is_idle_allowed = true; }), mode::IdleQuery{}},
      {"step 0 becomes 5", with([](Args& a) { a.volume_up = 0; }), Media{"Volume", MediaAction::VolumeUp, 5}},
      {"step 255 stays", with([](Args& a) { a.brightness_down = 255; }),
       Media{"Brightness", MediaAction::BrightnessDown, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(select_mode(c.args), c.expected);
  }
}

TEST(ArgsTest, SocketPathFallsBackToTheDefaultRule) {
  // QUILLARN_SOCKET is unset so that Args{} has no socket and the path comes from XDG_RUNTIME_DIR:
  // "/run/user/1000" gives "/run/user/1000/quillarnd/quillarnd.sock". A socket set in Args is
  // returned unchanged.
  ScopedEnv socket("QUILLARN_SOCKET", std::nullopt);
  ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
  EXPECT_EQ(resolve_socket_path(Args{}), "/run/user/1000/quillarnd/quillarnd.sock");
  EXPECT_EQ(resolve_socket_path(with([](Args& a) { a.socket = "/x"; })), "/x");
}

}  // namespace
}  // namespace quillarn::launcher
