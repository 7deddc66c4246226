// The stand-in service's policy decoder, fed any bytes. A policy that
// decodes keeps what the service relies on (warnings in the order they come
// due, one entry per id, start levels within their limits), and written out
// again in full it must decode to the same policy.

#include <set>

#include "check.hpp"
#include "policy.hpp"

using namespace quillarnd_sim;

namespace {

template <class T>
void put(Json& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

Json encode(const Policy& p) {
  Json warnings = Json::array();
  for (const auto& w : p.warnings) {
    Json item{{"seconds", w.seconds}, {"severity", w.severity}};
    put(item, "message", w.message);
    warnings.push_back(std::move(item));
  }
  Json volume{{"percent", p.volume.percent},         {"muted", p.volume.muted},
              {"allow_mute", p.volume.allow_mute},   {"allow_change", p.volume.allow_change},
              {"available", p.volume.available}};
  put(volume, "min_volume", p.volume.min_volume);
  put(volume, "max_volume", p.volume.max_volume);
  put(volume, "backend", p.volume.backend);
  Json brightness{{"percent", p.brightness.percent},
                  {"allow_change", p.brightness.allow_change},
                  {"available", p.brightness.available}};
  put(brightness, "min_brightness", p.brightness.min_brightness);
  put(brightness, "max_brightness", p.brightness.max_brightness);
  put(brightness, "backend", p.brightness.backend);
  put(brightness, "device", p.brightness.device);
  Json entries = Json::array();
  for (const auto& e : p.entries) {
    Json item{{"entry_id", e.entry_id}, {"label", e.label},     {"kind_tag", e.kind_tag},
              {"enabled", e.enabled},   {"reasons", e.reasons}};
    put(item, "icon_ref", e.icon_ref);
    put(item, "group", e.group);
    put(item, "session_secs", e.session_secs);
    put(item, "command", e.command);
    entries.push_back(std::move(item));
  }
  return {{"session_secs", p.session_secs}, {"expiring_notice_secs", p.expiring_notice_secs},
          {"warnings", warnings},           {"volume", volume},
          {"brightness", brightness},       {"entries", entries}};
}

bool within(std::uint8_t percent, std::optional<std::uint8_t> min, std::optional<std::uint8_t> max) {
  return percent <= 100 && (!min || *min <= percent) && (!max || percent <= *max);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto policy = parse_policy(quillarn::fuzz::as_text(data, size));
  if (!policy) {
    FUZZ_REQUIRE(!policy.error().empty());
    return 0;
  }

  for (std::size_t i = 1; i < policy->warnings.size(); ++i) {
    FUZZ_REQUIRE(policy->warnings[i - 1].seconds >= policy->warnings[i].seconds);
  }
  std::set<std::string> ids;
  for (const auto& e : policy->entries) FUZZ_REQUIRE(ids.insert(e.entry_id).second);
  // A command the sim would hand to exec: a program, and no word exec can't carry.
  for (const auto& e : policy->entries) {
    if (!e.command) continue;
    FUZZ_REQUIRE(!e.command->empty() && !e.command->front().empty());
    for (const auto& word : *e.command) FUZZ_REQUIRE(word.find('\0') == std::string::npos);
  }
  FUZZ_REQUIRE(within(policy->volume.percent, policy->volume.min_volume, policy->volume.max_volume));
  FUZZ_REQUIRE(within(policy->brightness.percent, policy->brightness.min_brightness, policy->brightness.max_brightness));

  Json written = encode(*policy);
  auto again = parse_policy(written.dump());
  FUZZ_REQUIRE(again.has_value());
  FUZZ_REQUIRE(encode(*again) == written);
  return 0;
}
