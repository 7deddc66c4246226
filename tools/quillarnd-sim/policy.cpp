/*
 * Decodes a policy document from JSON text into a Policy, refusing unknown keys, wrong types,
 * values out of range and duplicate entry ids, and reports only the first problem with a path such
 * as entries[2].kind_tag. Each decode function wraps its object in a Fields, and all of them share
 * one error string with parse_policy. Once that string is set, every later read returns a default,
 * so decoding runs to the end without checks and parse_policy tests the string once. load_policy
 * reads a file and puts its path in front of any error.
 */
#include "policy.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string_view>

namespace quillarnd_sim {
namespace {

using quillarn::util::Result;
using quillarn::util::Unexpected;

// Longest session or notice the sim accepts: a year keeps every deadline
// far inside what the clocks and timers can represent.
constexpr std::uint64_t kMaxSeconds = 366ull * 24 * 3600;

// The only kind_tag values an entry may carry; the match is exact and case-sensitive.
constexpr std::array<std::string_view, 7> kKindTags = {"process", "snap", "steam", "flatpak", "vm", "media", "custom"};
constexpr std::array<std::string_view, 3> kSeverities = {"info", "warn", "critical"};

// Reads the keys of one JSON object. The first failure is kept in `error`
// (shared by every reader of one document) and later reads return
// defaults, so a decode function reads all its fields and checks once.
class Fields {
public:
  Fields(const Json& value, std::string path, std::string& error)
      : value_(value), path_(std::move(path)), error_(error) {
    // A non-object is reported at its own path, unless an earlier error is already kept.
    if (error_.empty() && !value_.is_object()) fail_here("expected an object");
  }

  [[nodiscard]] bool ok() const { return error_.empty(); }
  [[nodiscard]] std::string path_of(std::string_view key) const {
    // Builds dotted paths: at the top level, session_secs stays session_secs, and seconds under
    // warnings[1] becomes warnings[1].seconds.
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }

  // Refuses keys outside `known`.
  void only(std::initializer_list<std::string_view> known) {
    if (!ok()) return;
    for (const auto& item : value_.items()) {
      // Stops at the first unknown key, in the object's iteration order.
      if (std::find(known.begin(), known.end(), item.key()) == known.end()) {
        fail(item.key(), "unknown key");
        return;
      }
    }
  }

  // The value of a key that must be there; nullptr (after failing) if not.
  const Json* required(std::string_view key) {
    const Json* v = find(key);
    // Reports "missing" only if nothing has failed before, so the first error is the one kept.
    if (v == nullptr && ok()) fail(key, "missing");
    return v;
  }

  // The value of a key that may be missing or null.
  const Json* optional(std::string_view key) {
    const Json* v = find(key);
    // A null value counts as absent, so "icon_ref": null is the same as leaving the key out.
    return (v == nullptr || v->is_null()) ? nullptr : v;
  }

  std::string string(std::string_view key) {
    const Json* v = required(key);
    // A missing or non-string value gives an empty string, with the error recorded.
    return v == nullptr ? std::string() : as_string(key, *v);
  }

  std::optional<std::string> optional_string(std::string_view key) {
    const Json* v = optional(key);
    if (v == nullptr) return std::nullopt;
    return as_string(key, *v);
  }

  bool boolean(std::string_view key, bool fallback) {
    const Json* v = optional(key);
    if (v == nullptr) return fallback;
    if (!v->is_boolean()) {
      fail(key, "expected true or false");
      return fallback;
    }
    return v->get<bool>();
  }

  std::optional<std::uint64_t> optional_uint(std::string_view key, std::uint64_t min, std::uint64_t max) {
    const Json* v = optional(key);
    // Once an error is kept, this returns nothing without looking at the value.
    if (v == nullptr || !ok()) return std::nullopt;
    // Fractions, negatives and numbers out of range all fail; with min 1, a session_secs of 0 is
    // refused.
    if (!v->is_number_unsigned() || v->get<std::uint64_t>() < min || v->get<std::uint64_t>() > max) {
      fail(key, "expected a whole number from " + std::to_string(min) + " to " + std::to_string(max));
      return std::nullopt;
    }
    return v->get<std::uint64_t>();
  }

  std::uint64_t uint(std::string_view key, std::uint64_t min, std::uint64_t max, std::uint64_t fallback) {
    // The fallback covers both absence and failure, but a failure also records the error, so the
    // policy is refused anyway.
    return optional_uint(key, min, max).value_or(fallback);
  }

  std::optional<std::uint8_t> optional_percent(std::string_view key) {
    auto v = optional_uint(key, 0, 100);
    if (!v) return std::nullopt;
    return static_cast<std::uint8_t>(*v);
  }

  void fail(std::string_view key, const std::string& what) {
    // Only the first failure is kept; later calls do nothing.
    if (ok()) error_ = path_of(key) + ": " + what;
  }
  void fail_here(const std::string& what) {
    // The top-level object has an empty path and is named policy in messages.
    if (ok()) error_ = (path_.empty() ? std::string("policy") : path_) + ": " + what;
  }

private:
  const Json* find(std::string_view key) const {
    // After any failure nothing is found, which makes required, optional and the typed readers do
    // nothing.
    if (!ok()) return nullptr;
    auto it = value_.find(std::string(key));
    return it == value_.end() ? nullptr : &*it;
  }

  std::string as_string(std::string_view key, const Json& v) {
    if (!v.is_string()) {
      fail(key, "expected a string");
      return {};
    }
    return v.get<std::string>();
  }

  const Json& value_;
  std::string path_;
  std::string& error_;
};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view value) {
  return std::find(names.begin(), names.end(), value) != names.end();
}

void check_range(Fields& f, std::string_view percent_key, std::uint8_t percent, std::string_view min_key,
                 std::optional<std::uint8_t> min, std::string_view max_key, std::optional<std::uint8_t> max) {
  if (!f.ok()) return;
  // Checked in order: the limits against each other, then the starting percent. With min 20 and
  // percent 10 under volume, the message is volume.percent: below min_volume.
  if (min && max && *min > *max) f.fail(min_key, "greater than " + std::string(max_key));
  else if (min && percent < *min) f.fail(percent_key, "below " + std::string(min_key));
  else if (max && percent > *max) f.fail(percent_key, "above " + std::string(max_key));
}

WarningPolicy decode_warning(const Json& value, const std::string& path, std::string& error) {
  Fields f(value, path, error);
  f.only({"seconds", "severity", "message"});
  WarningPolicy w;
  // Calling required first reports an absent seconds as missing. The 0 fallback can remain only
  // after a failure, which refuses the whole policy.
  if (f.required("seconds") != nullptr) w.seconds = f.uint("seconds", 1, kMaxSeconds, 0);
  w.severity = f.string("severity");
  if (f.ok() && !one_of(kSeverities, w.severity)) f.fail("severity", "unknown value \"" + w.severity + "\"");
  w.message = f.optional_string("message");
  return w;
}

VolumePolicy decode_volume(const Json& value, const std::string& path, std::string& error) {
  Fields f(value, path, error);
  f.only({"percent", "muted", "min_volume", "max_volume", "allow_mute", "allow_change", "available", "backend"});
  VolumePolicy v;
  // Absent keys keep VolumePolicy's defaults; min_volume and max_volume stay unset unless given.
  v.percent = f.optional_percent("percent").value_or(v.percent);
  v.muted = f.boolean("muted", v.muted);
  v.min_volume = f.optional_percent("min_volume");
  v.max_volume = f.optional_percent("max_volume");
  v.allow_mute = f.boolean("allow_mute", v.allow_mute);
  v.allow_change = f.boolean("allow_change", v.allow_change);
  v.available = f.boolean("available", v.available);
  // backend is read only when present and non-null; otherwise VolumePolicy's own value stays.
  if (f.ok() && f.optional("backend") != nullptr) v.backend = f.optional_string("backend");
  check_range(f, "percent", v.percent, "min_volume", v.min_volume, "max_volume", v.max_volume);
  return v;
}

BrightnessPolicy decode_brightness(const Json& value, const std::string& path, std::string& error) {
  Fields f(value, path, error);
  f.only({"percent", "min_brightness", "max_brightness", "allow_change", "available", "backend", "device"});
  BrightnessPolicy b;
  b.percent = f.optional_percent("percent").value_or(b.percent);
  b.min_brightness = f.optional_percent("min_brightness");
  b.max_brightness = f.optional_percent("max_brightness");
  b.allow_change = f.boolean("allow_change", b.allow_change);
  b.available = f.boolean("available", b.available);
  if (f.ok() && f.optional("backend") != nullptr) b.backend = f.optional_string("backend");
  b.device = f.optional_string("device");
  check_range(f, "percent", b.percent, "min_brightness", b.min_brightness, "max_brightness", b.max_brightness);
  return b;
}

EntryPolicy decode_entry(const Json& value, const std::string& path, std::string& error) {
  Fields f(value, path, error);
  f.only({"entry_id", "label", "icon_ref", "kind_tag", "enabled", "reasons", "group", "session_secs", "command"});
  EntryPolicy e;
  e.entry_id = f.string("entry_id");
  e.label = f.string("label");
  e.icon_ref = f.optional_string("icon_ref");
  e.kind_tag = f.string("kind_tag");
  if (f.ok() && !one_of(kKindTags, e.kind_tag)) f.fail("kind_tag", "unknown value \"" + e.kind_tag + "\"");
  e.enabled = f.boolean("enabled", e.enabled);
  if (const Json* reasons = f.optional("reasons")) {
    if (!reasons->is_array()) {
      f.fail("reasons", "expected an array");
    } else {
      // Passed through as written; the one thing checked is that each is a
      // tagged object at all, since nothing that isn't could be a reason.
      for (std::size_t i = 0; i < reasons->size() && f.ok(); ++i) {
        const Json& r = (*reasons)[i];
        auto code = r.is_object() ? r.find("code") : r.end();
        if (!r.is_object() || code == r.end() || !code->is_string()) {
          f.fail("reasons[" + std::to_string(i) + "]", "expected an object with a \"code\" string");
        }
      }
      // Stored as written, including any in_secs or in_days times, which Model resolves when it
      // takes the policy.
      e.reasons = *reasons;
    }
  }
  e.group = f.optional_string("group");
  // Left unset when absent, so the policy-wide session_secs applies.
  e.session_secs = f.optional_uint("session_secs", 1, kMaxSeconds);
  if (const Json* command = f.optional("command")) {
    // An empty program name, or a word with a NUL byte that no argv can
    // carry, could only fail at launch; say so now.
    auto word = [](const Json& w) {
      return w.is_string() && w.get_ref<const std::string&>().find('\0') == std::string::npos;
    };
    // The checks short-circuit in order, so front() is read only after the array is known to be
    // non-empty and all strings.
    const bool words = command->is_array() && !command->empty() &&
                       std::all_of(command->begin(), command->end(), word) &&
                       !command->front().get_ref<const std::string&>().empty();
    if (!words) {
      f.fail("command", "expected an array of strings whose first is a program");
    } else {
      e.command = command->get<std::vector<std::string>>();
    }
  }
  return e;
}

}  // namespace

Result<Policy, std::string> parse_policy(std::string_view text) {
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::exception& e) {
    // A syntax error, or a number too large for a double, such as 1e400.
    return Unexpected{std::string("not valid JSON: ") + e.what()};
  }

  std::string error;
  // The top-level object has an empty path.
  Fields f(doc, "", error);
  f.only({"session_secs", "expiring_notice_secs", "warnings", "volume", "brightness", "entries"});
  Policy p;
  p.session_secs = f.uint("session_secs", 1, kMaxSeconds, p.session_secs);
  // 0 is allowed here, and it turns the expiring notice off.
  p.expiring_notice_secs = f.uint("expiring_notice_secs", 0, kMaxSeconds, p.expiring_notice_secs);

  if (const Json* warnings = f.optional("warnings")) {
    // f.ok() is tested first in the loop, so size() is never taken from a non-array.
    if (!warnings->is_array()) f.fail("warnings", "expected an array");
    for (std::size_t i = 0; f.ok() && i < warnings->size(); ++i) {
      p.warnings.push_back(decode_warning((*warnings)[i], "warnings[" + std::to_string(i) + "]", error));
    }
  } else {
    // Absent or null warnings get these two defaults; an empty array means no warnings at all.
    p.warnings = {{300, "warn", "5 minutes left"}, {60, "critical", "1 minute left"}};
  }
  // Announced in the order they come due, whatever order the file uses.
  std::sort(p.warnings.begin(), p.warnings.end(),
            [](const WarningPolicy& a, const WarningPolicy& b) { return a.seconds > b.seconds; });

  // The decoders write into the shared error, so a failure inside volume also stops the reads
  // below through f.
  if (const Json* volume = f.optional("volume")) p.volume = decode_volume(*volume, "volume", error);
  if (const Json* brightness = f.optional("brightness")) {
    p.brightness = decode_brightness(*brightness, "brightness", error);
  }

  if (const Json* entries = f.required("entries")) {
    if (!entries->is_array()) f.fail("entries", "expected an array");
    std::set<std::string> seen;
    // The loop stops at the first entry that fails, since each one shares the error string.
    for (std::size_t i = 0; f.ok() && i < entries->size(); ++i) {
      std::string path = "entries[" + std::to_string(i) + "]";
      EntryPolicy e = decode_entry((*entries)[i], path, error);
      // Launch requests name entries by id, so two with one id would make
      // the second unreachable.
      if (f.ok() && !seen.insert(e.entry_id).second) {
        // Reported at the entry's id, for example entries[3].entry_id.
        f.fail(path + ".entry_id", "duplicate value \"" + e.entry_id + "\"");
      }
      // Pushed even after a failure, because the whole policy is refused anyway.
      p.entries.push_back(std::move(e));
    }
  }

  // Any failure in any Fields landed in this string, so one check covers the whole document.
  if (!error.empty()) return Unexpected{error};
  return p;
}

Result<Policy, std::string> load_policy(const std::filesystem::path& path) {
  // Binary mode passes the bytes to the parser unchanged.
  std::ifstream in(path, std::ios::binary);
  if (!in) return Unexpected{path.string() + ": cannot be read"};
  std::ostringstream text;
  text << in.rdbuf();
  // Catches a read that fails partway; a file that could not be opened was caught above.
  if (in.bad()) return Unexpected{path.string() + ": cannot be read"};
  auto policy = parse_policy(text.str());
  // The parser's message gets the file's path in front of it.
  if (!policy) return Unexpected{path.string() + ": " + policy.error()};
  return policy;
}

}  // namespace quillarnd_sim
