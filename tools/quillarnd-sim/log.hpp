#pragma once

// The sim's diagnostics: one line per record on standard error, so that
// standard output stays free for the "listening" line and the answers to
// control commands, which tests and scripts read.

#include <optional>
#include <string>
#include <string_view>

namespace quillarnd_sim {

enum class LogLevel { Trace, Debug, Info, Warn, Error, Off };

// "trace", "debug", "info", "warn", "error" or "off".
std::optional<LogLevel> parse_log_level(std::string_view text);
// The text parse_log_level reads for the level.
std::string_view log_level_text(LogLevel level);

void set_log_level(LogLevel level);
bool log_enabled(LogLevel level);

// Writes "<UTC time> <LEVEL> <message>" when the level is enabled.
void log(LogLevel level, std::string_view message);

// A peer's bytes made safe for one log line: control characters, bytes
// that are not UTF-8 and the backslash are escaped, and the text is cut
// after `limit` bytes.
std::string printable(std::string_view bytes, std::size_t limit = 400);

}  // namespace quillarnd_sim
