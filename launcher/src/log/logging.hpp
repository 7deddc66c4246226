#pragma once

// The launcher's logging: one line per event on standard output, with a UTC
// timestamp, the level, the target, a colon, the message and then the
// event's fields as name=value.
//
// Messages are fixed texts and fields follow them in the format string:
//   logger(kClientTarget)->info("Connecting to quillarnd path={}", path);

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

namespace quillarn::launcher {

inline constexpr const char* kMainTarget = "quillarn_launcher";
inline constexpr const char* kAppTarget = "quillarn_launcher::app";
inline constexpr const char* kClientTarget = "quillarn_launcher::client";
inline constexpr const char* kStateTarget = "quillarn_launcher::state";

// One filter item: a level for every target, or for a target and the
// targets below it ("quillarn_launcher=debug" covers quillarn_launcher::app).
struct LogDirective {
  std::optional<std::string> target;
  spdlog::level::level_enum level = spdlog::level::info;
  friend bool operator==(const LogDirective&, const LogDirective&) = default;
};

// Parses "info", "quillarn_launcher::client=debug,warn" and the like;
// nullopt when any item is not valid.
std::optional<std::vector<LogDirective>> parse_log_directives(std::string_view text);

// The filter in force: SPDLOG_LEVEL when it is set and valid, else the
// --log-level text, else "info".
std::vector<LogDirective> choose_log_directives(const char* env_value, std::string_view log_level_option);

// Installs the sink and the filter for the whole process. Colour escapes
// are written unless NO_COLOR is set to a non-empty value, or standard
// output is the journal (JOURNAL_STREAM names its device and inode).
void install_logging(std::vector<LogDirective> directives);

// Text from outside the program (the service's messages, error texts) as it
// may stand in one log line or terminal line: line breaks, tabs and other
// control characters, C1 controls (U+0080..U+009F), DEL and bytes that are
// not UTF-8 are written as escapes ("\n", "\x1b", "\u{9b}", "\xff");
// printable text, UTF-8 included, is kept as it is.
std::string escape_control_characters(std::string_view text);

// The process's logging state: the sink, the filter, and the lock over both.
struct LogRegistry;

// The state that this copy of the logging code uses, to be handed to the
// GUI module.
LogRegistry* log_registry();

// Makes this copy of the logging code use another copy's state. The GUI
// module links a copy of its own; adopting the executable's state before
// anything in the module logs gives every record of the process the one
// sink and the one filter.
void adopt_log_registry(LogRegistry* shared);

// The logger of a target, created on first use with the process's sink and
// the level the filter gives that target. Safe from any thread.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Writes out whatever the loggers and the sink still hold, for a process
// about to end without exit()'s clean-up.
void flush_logging();

}  // namespace quillarn::launcher
