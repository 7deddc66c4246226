#include "main/args.hpp"

#include <charconv>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "quillarn/util/paths.hpp"

namespace quillarn::launcher {
namespace {

constexpr std::uint8_t kDefaultStep = 5;

// A step is an unsigned 8-bit number written in decimal digits only: no
// sign, no spaces, nothing after it.
std::optional<std::uint8_t> parse_step(const std::string& text) {
  unsigned value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  auto [end, ec] = std::from_chars(first, last, value);
  if (text.empty() || ec != std::errc() || end != last || value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

std::string step_error(const std::string& text) {
  return parse_step(text) ? std::string() : "invalid value '" + text + "': expected a number from 0 to 255";
}

std::string usage_failure(const CLI::App* app, const CLI::Error& e) {
  return "error: " + std::string(e.what()) + "\n\nUsage: " + app->get_name() +
         " [OPTIONS]\n\nFor more information, try '--help'.\n";
}

// Step options take at most one value, and none when the next word is an
// option; given without a value they hold the default step.
CLI::Option* add_step_option(CLI::App& app, const std::string& name, std::string& text, const std::string& help) {
  return app.add_option(name, text, help)
      ->expected(0, 1)
      ->default_str(std::to_string(kDefaultStep))
      ->type_name("STEP")
      ->check(CLI::Validator(step_error, "", "STEP"));
}

// The parser takes the word after an option that needs a value even when
// that word is another option ("--socket --stop-current" would select the
// window with a socket named "--stop-current"), and takes an empty "=" form
// as no value at all. Both are refused here as the usage errors they are.
void check_option_values(int argc, const char* const* argv) {
  static constexpr std::string_view kNeedValue[] = {"-s", "--socket", "-l", "--log-level"};
  static constexpr std::string_view kEmptyValue[] = {"-s=",           "--socket=",        "-l=",
                                                     "--log-level=",  "--volume-up=",     "--volume-down=",
                                                     "--brightness-up=", "--brightness-down="};
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    if (word == "--") return;
    for (auto name : kEmptyValue) {
      if (word == name) {
        throw CLI::ValidationError(std::string(name.substr(0, name.size() - 1)), "the value is empty");
      }
    }
    for (auto name : kNeedValue) {
      if (word != name) continue;
      std::string_view next = i + 1 < argc ? argv[i + 1] : "";
      if (i + 1 == argc || (next.size() > 1 && next.front() == '-')) {
        throw CLI::ArgumentMismatch(std::string(name) + ": a value is required but none was supplied");
      }
      ++i;  // the value, whatever it looks like
    }
  }
}

// The parser keeps the "=" of a short option's value: "-s=/run/q.sock"
// would name the socket "=/run/q.sock". The short forms are split into the
// option and its value here, so that they mean what the long forms mean.
std::vector<std::string> split_short_values(int argc, const char* const* argv) {
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) {
    std::string_view word = argv[i];
    if (i > 0 && word == "--") {
      words.insert(words.end(), argv + i, argv + argc);
      break;
    }
    if (i > 0 && (word.starts_with("-s=") || word.starts_with("-l="))) {
      words.emplace_back(word.substr(0, 2));
      words.emplace_back(word.substr(3));
    } else {
      words.emplace_back(word);
    }
  }
  return words;
}

}  // namespace

std::variant<Args, ArgsExit> parse_args(int argc, const char* const* argv) {
  Args args;
  CLI::App app{"GTK4 launcher UI for quillarnd", "quillarn-launcher"};
  app.failure_message(usage_failure);

  std::string socket;
  std::string volume_up, volume_down, brightness_up, brightness_down;

  auto* socket_opt =
      app.add_option("-s,--socket", socket, "Socket path for quillarnd connection (or set QUILLARN_SOCKET env var)")
          ->type_name("SOCKET")
          ->envname("QUILLARN_SOCKET")
          ->check(CLI::Validator(
              [](const std::string& v) { return v.empty() ? std::string("the socket path is empty") : std::string(); },
              "", "SOCKET"));
  app.add_option("-l,--log-level", args.log_level, "Log level")->type_name("LOG_LEVEL")->capture_default_str();
  app.add_flag("--stop-current", args.stop_current,
               "Send StopCurrent to quillarnd and exit (for compositor keybindings)");
  app.add_flag("--is-idle-allowed", args.is_idle_allowed,
               "Exit 0 if no activity is running (idle/screen-off is allowed), 1 if a session is active (idle should "
               "be suppressed). Used by swayidle to gate DPMS");
  auto* volume_up_opt = add_step_option(
      app, "--volume-up", volume_up,
      "Send VolumeUp to quillarnd and exit. Intended for compositor keybindings on XF86AudioRaiseVolume so the change "
      "goes through the configured volume policy");
  auto* volume_down_opt = add_step_option(app, "--volume-down", volume_down,
                                          "Send VolumeDown to quillarnd and exit (XF86AudioLowerVolume binding)");
  app.add_flag("--toggle-mute", args.toggle_mute, "Send ToggleMute to quillarnd and exit (XF86AudioMute binding)");
  auto* brightness_up_opt = add_step_option(
      app, "--brightness-up", brightness_up,
      "Send BrightnessUp to quillarnd and exit. Intended for compositor keybindings on XF86MonBrightnessUp so the "
      "change goes through the configured brightness policy");
  auto* brightness_down_opt = add_step_option(
      app, "--brightness-down", brightness_down,
      "Send BrightnessDown to quillarnd and exit (XF86MonBrightnessDown binding)");
  bool read_aloud = false;
  app.add_flag("--read-aloud", read_aloud,
               "Read the selected tile, its note and the error page aloud through speech-dispatcher (or set "
               "QUILLARN_READ_ALOUD=1). Not together with a screen reader, which would talk over it");

  std::ostringstream out, err;
  try {
    check_option_values(argc, argv);
    std::vector<std::string> words = split_short_values(argc, argv);
    std::vector<const char*> split_argv;
    for (const auto& w : words) split_argv.push_back(w.c_str());
    app.parse(static_cast<int>(split_argv.size()), split_argv.data());
    // The parser skips an empty variable as if it were unset; an empty path
    // can only be a mistake, so it is refused like an empty --socket.
    if (socket_opt->count() == 0) {
      const char* env = std::getenv("QUILLARN_SOCKET");
      if (env != nullptr && *env == '\0') {
        throw CLI::ValidationError("QUILLARN_SOCKET", "the socket path is empty");
      }
    }
  } catch (const CLI::ParseError& e) {
    int status = app.exit(e, out, err);
    return ArgsExit{status == 0 ? 0 : 2, out.str(), err.str()};
  }

  if (!socket.empty()) args.socket = std::filesystem::path(socket);
  // Only "1" turns it on: a kiosk unit with a mistyped value starts
  // without it rather than not at all.
  const char* read_aloud_env = std::getenv("QUILLARN_READ_ALOUD");
  args.read_aloud = read_aloud || (read_aloud_env != nullptr && std::string_view(read_aloud_env) == "1");
  auto step_of = [](const CLI::Option* opt, const std::string& text) -> std::optional<std::uint8_t> {
    if (opt->count() == 0) return std::nullopt;
    return parse_step(text);
  };
  args.volume_up = step_of(volume_up_opt, volume_up);
  args.volume_down = step_of(volume_down_opt, volume_down);
  args.brightness_up = step_of(brightness_up_opt, brightness_up);
  args.brightness_down = step_of(brightness_down_opt, brightness_down);
  return args;
}

Mode select_mode(const Args& args) {
  auto step = [](std::uint8_t s) { return s == 0 ? kDefaultStep : s; };
  if (args.stop_current) return mode::StopCurrent{};
  if (args.volume_up) return mode::Media{"Volume", MediaAction::VolumeUp, step(*args.volume_up)};
  if (args.volume_down) return mode::Media{"Volume", MediaAction::VolumeDown, step(*args.volume_down)};
  if (args.toggle_mute) return mode::Media{"Volume", MediaAction::ToggleMute, 0};
  if (args.brightness_up) return mode::Media{"Brightness", MediaAction::BrightnessUp, step(*args.brightness_up)};
  if (args.brightness_down) return mode::Media{"Brightness", MediaAction::BrightnessDown, step(*args.brightness_down)};
  if (args.is_idle_allowed) return mode::IdleQuery{};
  return mode::Graphical{};
}

std::filesystem::path resolve_socket_path(const Args& args) {
  return args.socket ? *args.socket : util::default_socket_path();
}

}  // namespace quillarn::launcher
