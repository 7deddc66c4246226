#pragma once

// The command line, and the one mode it selects.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "main/oneshot.hpp"

namespace quillarn::launcher {

struct Args {
  std::optional<std::filesystem::path> socket;  // --socket, else QUILLARN_SOCKET
  std::string log_level = "info";
  bool stop_current = false;
  bool is_idle_allowed = false;
  std::optional<std::uint8_t> volume_up;
  std::optional<std::uint8_t> volume_down;
  bool toggle_mute = false;
  std::optional<std::uint8_t> brightness_up;
  std::optional<std::uint8_t> brightness_down;
  bool read_aloud = false;  // --read-aloud, or QUILLARN_READ_ALOUD=1
  friend bool operator==(const Args&, const Args&) = default;
};

// Parsing ended the run: help was asked for (status 0, text for standard
// output) or the command line is wrong (status 2, text for standard error).
struct ArgsExit {
  int status = 0;
  std::string out;
  std::string err;
};

// Parses the process's arguments. QUILLARN_SOCKET is read from the
// environment when --socket is absent; QUILLARN_READ_ALOUD=1 turns read
// aloud on as --read-aloud does.
std::variant<Args, ArgsExit> parse_args(int argc, const char* const* argv);

namespace mode {
struct StopCurrent {
  friend bool operator==(const StopCurrent&, const StopCurrent&) = default;
};
struct Media {
  std::string label;  // "Volume" or "Brightness", for messages
  MediaAction action = MediaAction::VolumeUp;
  std::uint8_t step = 0;  // 1 to 255; not sent for ToggleMute
  friend bool operator==(const Media&, const Media&) = default;
};
struct IdleQuery {
  friend bool operator==(const IdleQuery&, const IdleQuery&) = default;
};
struct Graphical {
  friend bool operator==(const Graphical&, const Graphical&) = default;
};
}  // namespace mode
using Mode = std::variant<mode::StopCurrent, mode::Media, mode::IdleQuery, mode::Graphical>;

// The first command option by a fixed order wins and the others are
// ignored: stop, volume up, volume down, mute, brightness up, brightness
// down, idle query; with none, the window. A step of 0 becomes 5.
Mode select_mode(const Args& args);

// The path given on the command line or in QUILLARN_SOCKET, else the
// default one.
std::filesystem::path resolve_socket_path(const Args& args);

}  // namespace quillarn::launcher
