/*
 * Keeps one process-wide log level in an atomic, so any thread may log or change it. Each record
 * is a single line on standard error with a UTC timestamp to the millisecond. printable escapes a
 * peer's bytes and cuts them to length before they are logged.
 */
#include "log.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "quillarn/util/utf8.hpp"

namespace quillarnd_sim {
namespace {

// Info until set_log_level changes it.
std::atomic<LogLevel> g_level{LogLevel::Info};

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
    // Off, and any value outside the enum, fall through to "OFF".
    case LogLevel::Off: break;
  }
  return "OFF";
}

}  // namespace

std::optional<LogLevel> parse_log_level(std::string_view text) {
  if (text == "trace") return LogLevel::Trace;
  if (text == "debug") return LogLevel::Debug;
  if (text == "info") return LogLevel::Info;
  if (text == "warn") return LogLevel::Warn;
  if (text == "error") return LogLevel::Error;
  if (text == "off") return LogLevel::Off;
  return std::nullopt;
}

std::string_view log_level_text(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "trace";
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warn: return "warn";
    case LogLevel::Error: return "error";
    case LogLevel::Off: break;
  }
  return "off";
}

void set_log_level(LogLevel level) { g_level.store(level); }

// Relies on the enum's order. With the level at Warn, Info and below are dropped. With it at Off
// every real level is below it, so nothing is written.
bool log_enabled(LogLevel level) { return level != LogLevel::Off && level >= g_level.load(); }

void log(LogLevel level, std::string_view message) {
  if (!log_enabled(level)) return;
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::floor<std::chrono::seconds>(now);
  // secs is now rounded down, so this is 0 to 999 and fills the three digits of "%03lld".
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now - secs).count();
  std::time_t t = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  // One fprintf per record keeps lines whole even if another thread logs.
  std::fprintf(stderr, "%s.%03lldZ %-5s %.*s\n", stamp, static_cast<long long>(millis), level_name(level),
               static_cast<int>(message.size()), message.data());
}

// head is checked as UTF-8 as a whole, so a cut in the middle of a sequence escapes every high
// byte. Doubling the backslash keeps the escapes unambiguous: "a\nb" becomes "a\x0ab".
std::string printable(std::string_view bytes, std::size_t limit) {
  std::string out;
  std::size_t shown = bytes.size() < limit ? bytes.size() : limit;
  std::string_view head = bytes.substr(0, shown);
  // Escape byte by byte when the text is not UTF-8, so nothing undecodable
  // reaches the terminal.
  bool utf8 = quillarn::util::is_valid_utf8(head);
  for (unsigned char c : head) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f || (!utf8 && c >= 0x80)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  // With 500 bytes and limit 400, 400 are shown, followed by "...(500 bytes)".
  if (shown < bytes.size()) out += "...(" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

}  // namespace quillarnd_sim
