#include "quillarn/protocol/types.hpp"

#include "quillarn/protocol/decode.hpp"
#include "records.hpp"

namespace quillarn::protocol {
namespace detail {
namespace {

constexpr std::pair<std::string_view, EntryKindTag> kEntryKinds[] = {
    {"process", EntryKindTag::Process}, {"snap", EntryKindTag::Snap},   {"steam", EntryKindTag::Steam},
    {"flatpak", EntryKindTag::Flatpak}, {"vm", EntryKindTag::Vm},       {"media", EntryKindTag::Media},
    {"custom", EntryKindTag::Custom},
};
constexpr std::pair<std::string_view, InputDeviceType> kInputDevices[] = {
    {"mouse", InputDeviceType::Mouse},
    {"touch", InputDeviceType::Touch},
    {"keyboard", InputDeviceType::Keyboard},
    {"gamepad", InputDeviceType::Gamepad},
};
constexpr std::pair<std::string_view, SessionState> kSessionStates[] = {
    {"launching", SessionState::Launching}, {"running", SessionState::Running},
    {"warned", SessionState::Warned},       {"expiring", SessionState::Expiring},
    {"ended", SessionState::Ended},
};
constexpr std::pair<std::string_view, DisplayMode> kDisplayModes[] = {
    {"single_internal", DisplayMode::SingleInternal},
    {"mirror", DisplayMode::Mirror},
    {"external_only", DisplayMode::ExternalOnly},
};

// The reason variants by their "code" tag, in declaration order.
constexpr std::string_view kReasonCodes[] = {
    "outside_time_window", "quota_exhausted",   "cooldown_active",        "session_active",
    "unsupported_kind",    "not_ready",         "disabled",               "internet_unavailable",
    "manually_disabled",   "required_input_unavailable", "tokens_insufficient", "group_restricted",
};

template <class E, std::size_t N>
std::string_view name_of(E v, const std::pair<std::string_view, E> (&table)[N]) {
  for (const auto& [name, value] : table) {
    if (value == v) return name;
  }
  return "?";
}

bool read_reason_variant(const ObjectReader& o, std::size_t variant, ReasonCode& out) {
  using namespace reason;
  switch (variant) {
    case 0: {
      OutsideTimeWindow r;
      if (!o.optional("next_window_start", r.next_window_start)) return false;
      out.value = std::move(r);
      return true;
    }
    case 1: {
      QuotaExhausted r;
      if (!o.required("used", r.used) || !o.required("quota", r.quota)) return false;
      out.value = std::move(r);
      return true;
    }
    case 2: {
      CooldownActive r;
      if (!o.required("available_at", r.available_at)) return false;
      out.value = std::move(r);
      return true;
    }
    case 3: {
      SessionActive r;
      if (!o.required("entry_id", r.entry_id) || !o.optional("remaining", r.remaining)) return false;
      out.value = std::move(r);
      return true;
    }
    case 4: {
      UnsupportedKind r;
      if (!o.required("kind", r.kind)) return false;
      out.value = std::move(r);
      return true;
    }
    case 5: {
      NotReady r;
      if (!o.required("kind", r.kind)) return false;
      out.value = std::move(r);
      return true;
    }
    case 6: {
      Disabled r;
      if (!o.optional("reason", r.reason)) return false;
      out.value = std::move(r);
      return true;
    }
    case 7: {
      InternetUnavailable r;
      if (!o.optional("check", r.check)) return false;
      out.value = std::move(r);
      return true;
    }
    case 8: {
      ManuallyDisabled r;
      if (!o.required("until", r.until)) return false;
      out.value = std::move(r);
      return true;
    }
    case 9: {
      RequiredInputUnavailable r;
      if (!o.required("devices", r.devices)) return false;
      out.value = std::move(r);
      return true;
    }
    case 10: {
      TokensInsufficient r;
      if (!o.required("balance", r.balance) || !o.required("required", r.required)) return false;
      out.value = std::move(r);
      return true;
    }
    default: {
      GroupId group;
      std::string label;
      ReasonCode inner;
      if (!o.required("group", group) || !o.required("label", label) || !o.required("reason", inner)) return false;
      out.value = GroupRestricted{std::move(group), std::move(label), std::move(inner)};
      return true;
    }
  }
}

}  // namespace

bool read(const Json& j, EntryKindTag& out, Path p) { return read_enum(j, out, p, kEntryKinds); }
bool read(const Json& j, InputDeviceType& out, Path p) { return read_enum(j, out, p, kInputDevices); }
bool read(const Json& j, SessionState& out, Path p) { return read_enum(j, out, p, kSessionStates); }
bool read(const Json& j, DisplayMode& out, Path p) { return read_enum(j, out, p, kDisplayModes); }

bool read(const Json& j, TokenStatus& out, Path p) {
  ObjectReader o(j, p);
  return o && o.required("balance", out.balance) && o.required("minimum", out.minimum) &&
         o.required("unlocked", out.unlocked) && o.optional("max_balance", out.max_balance) &&
         o.required("carry_over", out.carry_over);
}

bool read(const Json& j, ReasonCode& out, Path p) {
  ObjectReader o(j, p);
  if (!o) return false;
  const Json* code = o.find("code");
  if (code == nullptr) return p.field("code").report("missing required key");
  const auto* name = code->get_ptr<const Json::string_t*>();
  if (name == nullptr) return p.field("code").report("expected a string, got " + describe(*code));
  for (std::size_t i = 0; i < std::size(kReasonCodes); ++i) {
    if (*name == kReasonCodes[i]) return read_reason_variant(o, i, out);
  }
  return p.field("code").report("unknown value " + util::quoted(*name));
}

bool read(const Json& j, EntryView& out, Path p) {
  ObjectReader o(j, p);
  return o && o.required("entry_id", out.entry_id) && o.required("label", out.label) &&
         o.optional("icon_ref", out.icon_ref) && o.required("kind_tag", out.kind_tag) &&
         o.required("enabled", out.enabled) && o.optional("group", out.group) && o.required("reasons", out.reasons) &&
         o.optional("tokens", out.tokens) && o.optional("max_run_if_started_now", out.max_run_if_started_now);
}

bool read(const Json& j, SessionInfo& out, Path p) {
  ObjectReader o(j, p);
  return o && o.required("session_id", out.session_id) && o.required("entry_id", out.entry_id) &&
         o.required("label", out.label) && o.required("state", out.state) && o.required("started_at", out.started_at) &&
         o.optional("deadline", out.deadline) && o.optional("time_remaining", out.time_remaining) &&
         o.required("warnings_issued", out.warnings_issued) && o.defaulted("confirm_on_close", out.confirm_on_close);
}

bool read(const Json& j, InternetStatusView& out, Path p) {
  ObjectReader o(j, p);
  return o && o.required("target", out.target) && o.required("available", out.available);
}

bool read_snapshot(const ObjectReader& o, ServiceStateSnapshot& out) {
  return o.required("api_version", out.api_version) && o.required("policy_loaded", out.policy_loaded) &&
         o.optional("current_session", out.current_session) && o.required("entry_count", out.entry_count) &&
         o.defaulted("entries", out.entries) && o.defaulted("internet_status", out.internet_status);
}

bool read(const Json& j, ServiceStateSnapshot& out, Path p) {
  ObjectReader o(j, p);
  return o && read_snapshot(o, out);
}

bool read(const Json& j, VolumeRestrictions& out, Path p) {
  ObjectReader o(j, p);
  return o && o.optional("max_volume", out.max_volume) && o.optional("min_volume", out.min_volume) &&
         o.required("allow_mute", out.allow_mute) && o.required("allow_change", out.allow_change);
}

bool read(const Json& j, VolumeInfo& out, Path p) {
  ObjectReader o(j, p);
  return o && o.required("percent", out.percent) && o.required("muted", out.muted) &&
         o.required("available", out.available) && o.optional("backend", out.backend) &&
         o.required("restrictions", out.restrictions);
}

bool read(const Json& j, BrightnessRestrictions& out, Path p) {
  ObjectReader o(j, p);
  return o && o.optional("max_brightness", out.max_brightness) && o.optional("min_brightness", out.min_brightness) &&
         o.required("allow_change", out.allow_change);
}

bool read(const Json& j, BrightnessInfo& out, Path p) {
  ObjectReader o(j, p);
  return o && o.required("percent", out.percent) && o.required("available", out.available) &&
         o.optional("backend", out.backend) && o.optional("device", out.device) &&
         o.required("restrictions", out.restrictions) && o.defaulted("auto_available", out.auto_available) &&
         o.defaulted("auto_enabled", out.auto_enabled);
}

bool read(const Json& j, DisplayState& out, Path p) {
  ObjectReader o(j, p);
  return o && o.required("mode", out.mode) && o.optional("primary", out.primary) &&
         o.optional("secondary", out.secondary);
}

}  // namespace detail

std::string_view to_json_name(EntryKindTag v) { return detail::name_of(v, detail::kEntryKinds); }
std::string_view to_json_name(InputDeviceType v) { return detail::name_of(v, detail::kInputDevices); }
std::string_view to_json_name(SessionState v) { return detail::name_of(v, detail::kSessionStates); }
std::string_view to_json_name(DisplayMode v) { return detail::name_of(v, detail::kDisplayModes); }

std::string_view debug_name(EntryKindTag v) {
  constexpr std::string_view names[] = {"Process", "Snap", "Steam", "Flatpak", "Vm", "Media", "Custom"};
  return names[static_cast<int>(v)];
}
std::string_view debug_name(InputDeviceType v) {
  constexpr std::string_view names[] = {"Mouse", "Touch", "Keyboard", "Gamepad"};
  return names[static_cast<int>(v)];
}
std::string_view debug_name(SessionState v) {
  constexpr std::string_view names[] = {"Launching", "Running", "Warned", "Expiring", "Ended"};
  return names[static_cast<int>(v)];
}
std::string_view debug_name(DisplayMode v) {
  constexpr std::string_view names[] = {"SingleInternal", "Mirror", "ExternalOnly"};
  return names[static_cast<int>(v)];
}

namespace {
template <class T>
Result<T> decode_value(const nlohmann::json& value) {
  detail::Path::Root root;
  T out{};
  if (!detail::read(value, out, root.path())) return util::Unexpected{root.error()};
  return out;
}
}  // namespace

template <>
Result<ServiceStateSnapshot> decode(const nlohmann::json& v) { return decode_value<ServiceStateSnapshot>(v); }
template <>
Result<EntryView> decode(const nlohmann::json& v) { return decode_value<EntryView>(v); }
template <>
Result<ReasonCode> decode(const nlohmann::json& v) { return decode_value<ReasonCode>(v); }
template <>
Result<SessionInfo> decode(const nlohmann::json& v) { return decode_value<SessionInfo>(v); }
template <>
Result<VolumeInfo> decode(const nlohmann::json& v) { return decode_value<VolumeInfo>(v); }
template <>
Result<BrightnessInfo> decode(const nlohmann::json& v) { return decode_value<BrightnessInfo>(v); }
template <>
Result<DisplayState> decode(const nlohmann::json& v) { return decode_value<DisplayState>(v); }
template <>
Result<ErrorInfo> decode(const nlohmann::json& v) { return decode_value<ErrorInfo>(v); }
template <>
Result<LaunchOutcome> decode(const nlohmann::json& v) { return decode_value<LaunchOutcome>(v); }

}  // namespace quillarn::protocol
