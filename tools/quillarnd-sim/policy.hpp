#pragma once

// The sim's policy file: what entries it offers, how long sessions last,
// when it warns, and the volume and brightness it starts with and keeps
// within. The format is the sim's own; example-policy.json shows all of it.
//
//   {
//     "session_secs": 1800,              default 1800; length of a session
//     "expiring_notice_secs": 30,        default 30; "session_expiring" this long before the end
//     "warnings": [                      default: 300 s "warn", 60 s "critical"
//       {"seconds": 300, "severity": "warn", "message": "5 minutes left"}
//     ],
//     "volume": {"percent": 40, "muted": false, "min_volume": 10, "max_volume": 80,
//                "allow_mute": true, "allow_change": true, "available": true, "backend": "sim"},
//     "brightness": {"percent": 70, "min_brightness": 20, "max_brightness": 100,
//                    "allow_change": true, "available": true, "backend": "sim", "device": "sim0"},
//     "entries": [                       required
//       {"entry_id": "paint", "label": "Paint", "icon_ref": "applications-graphics",
//        "kind_tag": "flatpak", "enabled": true, "reasons": [], "group": "creative",
//        "session_secs": 900,
//        "command": ["quillarn-demo-activity", "Paint"]}   optional; see below
//     ]
//   }
//
// An entry with a "command" runs that program for its sessions: argv as
// written, no shell, the first word looked up in the sim's PATH; the session
// lasts until the program and everything it started have gone (see
// programs.hpp). Without one, a session only runs on the sim's clock.
//
// Keys not listed are refused, so that a misspelt key is reported instead
// of silently falling back to a default. Reasons are handed to clients as
// written, so any reason the protocol knows can be shown to a launcher,
// except that a time may be written relative to when the policy is loaded
// (at start and at each reload): {"in_secs": 900} for a timestamp a quarter
// of an hour on, {"in_days": 3} for the local date three days on.
// Entries that can start now carry their session length as
// "max_run_if_started_now".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillarn/util/result.hpp"

namespace quillarnd_sim {

using Json = nlohmann::ordered_json;

struct WarningPolicy {
  std::uint64_t seconds = 0;  // before the deadline
  std::string severity;       // "info", "warn" or "critical"
  std::optional<std::string> message;
};

struct VolumePolicy {
  std::uint8_t percent = 50;
  bool muted = false;
  std::optional<std::uint8_t> min_volume;
  std::optional<std::uint8_t> max_volume;
  bool allow_mute = true;
  bool allow_change = true;
  bool available = true;
  std::optional<std::string> backend = "sim";
};

struct BrightnessPolicy {
  std::uint8_t percent = 70;
  std::optional<std::uint8_t> min_brightness;
  std::optional<std::uint8_t> max_brightness;
  bool allow_change = true;
  bool available = true;
  std::optional<std::string> backend = "sim";
  std::optional<std::string> device;
};

struct EntryPolicy {
  std::string entry_id;
  std::string label;
  std::optional<std::string> icon_ref;
  std::string kind_tag;
  bool enabled = true;
  Json reasons = Json::array();
  std::optional<std::string> group;
  std::optional<std::uint64_t> session_secs;
  std::optional<std::vector<std::string>> command;
};

struct Policy {
  std::uint64_t session_secs = 1800;
  std::uint64_t expiring_notice_secs = 30;
  std::vector<WarningPolicy> warnings;
  VolumePolicy volume;
  BrightnessPolicy brightness;
  std::vector<EntryPolicy> entries;
};

// The policy in a JSON text; the error names the first offending key by its
// path, as in `entries[3].kind_tag: unknown value "robot"`.
quillarn::util::Result<Policy, std::string> parse_policy(std::string_view text);

// Reads and parses the file; the error starts with the file's path.
quillarn::util::Result<Policy, std::string> load_policy(const std::filesystem::path& path);

}  // namespace quillarnd_sim
