#include "log/logging.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "quillarn/util/utf8.hpp"

namespace quillarn::launcher {

// The executable and the GUI module both build this file, so their copies
// agree on this layout and the module can work on the executable's.
struct LogRegistry {
  std::mutex mutex;
  std::vector<LogDirective> directives{LogDirective{}};
  spdlog::sink_ptr sink;
  // Our own list rather than spdlog's registry: that one is a static that
  // exit destroys while the connection thread, which runs to the end of the
  // process, may still log.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

namespace {

std::optional<spdlog::level::level_enum> level_from_name(std::string_view name) {
  using spdlog::level::level_enum;
  if (name == "trace") return level_enum::trace;
  if (name == "debug") return level_enum::debug;
  if (name == "info") return level_enum::info;
  if (name == "warn" || name == "warning") return level_enum::warn;
  if (name == "error") return level_enum::err;
  if (name == "off") return level_enum::off;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The level names of the log line, upper case and of the width of the
// longest so that messages line up.
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view text;
    switch (msg.level) {
      case spdlog::level::trace: text = "TRACE"; break;
      case spdlog::level::debug: text = "DEBUG"; break;
      case spdlog::level::info: text = " INFO"; break;
      case spdlog::level::warn: text = " WARN"; break;
      default: text = "ERROR"; break;
    }
    dest.append(text.data(), text.data() + text.size());
  }
  std::unique_ptr<spdlog::custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// Every message passes through here on its way to the terminal, so that
// service text inside it can't start a line of its own or a terminal
// sequence.
class EscapedMessageFlag final : public spdlog::custom_flag_formatter {
public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string text = escape_control_characters(std::string_view(msg.payload.data(), msg.payload.size()));
    dest.append(text.data(), text.data() + text.size());
  }
  std::unique_ptr<spdlog::custom_flag_formatter> clone() const override {
    return std::make_unique<EscapedMessageFlag>();
  }
};

// The length of the UTF-8 sequence that a lead byte starts, or 0 when the
// byte can't start one.
std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// "\x1b" for a byte, "\u{9b}" for a C1 control.
void append_escape(std::string& out, std::string_view prefix, unsigned char value, std::string_view suffix) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += prefix;
  out += kDigits[value >> 4];
  out += kDigits[value & 0xF];
  out += suffix;
}

LogRegistry* own_registry() {
  static LogRegistry* r = new LogRegistry();  // lives until exit, for loggers used at shutdown
  return r;
}

// Set in the GUI module to the executable's registry.
std::atomic<LogRegistry*> adopted_registry{nullptr};

LogRegistry& registry() {
  LogRegistry* adopted = adopted_registry.load(std::memory_order_acquire);
  return adopted != nullptr ? *adopted : *own_registry();
}

bool target_covers(std::string_view directive, std::string_view target) {
  if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) return false;
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

// The level of the most specific directive that covers the target.
spdlog::level::level_enum level_for(const std::vector<LogDirective>& directives, std::string_view target) {
  spdlog::level::level_enum level = spdlog::level::off;
  std::size_t best = 0;
  bool found = false;
  for (const auto& d : directives) {
    if (!d.target) {
      if (!found) level = d.level;
      continue;
    }
    if (target_covers(*d.target, target) && (!found || d.target->size() >= best)) {
      level = d.level;
      best = d.target->size();
      found = true;
    }
  }
  return level;
}

// Whether `journal_stream`, the value of JOURNAL_STREAM, names the file open
// on `fd`. systemd sets the variable to "DEV:INODE" (decimal) of the stream
// it connects a service's output to, when that goes to the journal; a
// program started from that service inherits the variable whatever its own
// output is, so only the device and inode of the descriptor itself tell.
bool is_journal_stream(const char* journal_stream, int fd) {
  if (journal_stream == nullptr) return false;
  const std::string_view text(journal_stream);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  const auto whole = [](std::string_view part, std::uint64_t& value) {
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    return !part.empty() && error == std::errc() && end == part.data() + part.size();
  };
  if (!whole(text.substr(0, colon), device) || !whole(text.substr(colon + 1), inode)) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  return static_cast<std::uint64_t>(info.st_dev) == device && static_cast<std::uint64_t>(info.st_ino) == inode;
}

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  formatter->add_flag<LevelFlag>('*').add_flag<EscapedMessageFlag>('~').set_pattern(
      "%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %~");
  return formatter;
}

}  // namespace

std::string escape_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7F) append_escape(out, "\\x", c, "");
          else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    std::size_t length = utf8_sequence_length(c);
    if (length == 0 || i + length > text.size() || !util::is_valid_utf8(text.substr(i, length))) {
      append_escape(out, "\\x", c, "");
      ++i;
      continue;
    }
    // U+0080..U+009F, the C1 controls, are C2 80..C2 9F.
    auto second = static_cast<unsigned char>(text[i + 1]);
    if (c == 0xC2 && second < 0xA0) {
      append_escape(out, "\\u{", second, "}");
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::optional<std::vector<LogDirective>> parse_log_directives(std::string_view text) {
  std::vector<LogDirective> out;
  while (true) {
    auto comma = text.find(',');
    std::string_view item = trim(text.substr(0, comma));
    if (item.empty()) return std::nullopt;
    LogDirective d;
    auto eq = item.find('=');
    auto level = level_from_name(trim(item.substr(eq == std::string_view::npos ? 0 : eq + 1)));
    if (!level) return std::nullopt;
    d.level = *level;
    if (eq != std::string_view::npos) {
      std::string_view target = trim(item.substr(0, eq));
      if (target.empty()) return std::nullopt;
      d.target = std::string(target);
    }
    out.push_back(std::move(d));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::vector<LogDirective> choose_log_directives(const char* env_value, std::string_view log_level_option) {
  if (env_value != nullptr) {
    if (auto from_env = parse_log_directives(env_value)) return *from_env;
  }
  if (auto from_option = parse_log_directives(log_level_option)) return *from_option;
  return {LogDirective{}};
}

LogRegistry* log_registry() { return &registry(); }

void adopt_log_registry(LogRegistry* shared) {
  assert(shared != nullptr);
  adopted_registry.store(shared, std::memory_order_release);
}

void install_logging(std::vector<LogDirective> directives) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  const char* no_color = std::getenv("NO_COLOR");
  // journalctl shows a line with escapes in it as "[N blob data]".
  const bool plain = (no_color != nullptr && *no_color != '\0') ||
                     is_journal_stream(std::getenv("JOURNAL_STREAM"), STDOUT_FILENO);
  auto mode = plain ? spdlog::color_mode::never : spdlog::color_mode::always;
  auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(mode);
  sink->set_formatter(make_formatter());
  r.sink = sink;
  r.directives = std::move(directives);
  // Loggers made before the sink existed take it now.
  for (const auto& [name, l] : r.loggers) {
    l->sinks().assign(1, r.sink);
    l->set_level(level_for(r.directives, name));
  }
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::string name(target);
  if (auto existing = r.loggers.find(name); existing != r.loggers.end()) return existing->second;
  if (!r.sink) {
    auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::never);
    sink->set_formatter(make_formatter());
    r.sink = sink;
  }
  auto l = std::make_shared<spdlog::logger>(name, r.sink);
  l->set_level(level_for(r.directives, name));
  l->flush_on(spdlog::level::trace);
  r.loggers.emplace(name, l);
  return l;
}

void flush_logging() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (const auto& [name, l] : r.loggers) l->flush();
  if (r.sink) r.sink->flush();
}

}  // namespace quillarn::launcher
