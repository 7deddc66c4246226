/*
 * Holds the records the service uses to report its state, with ServiceStateSnapshot at the top: it
 * carries the optional running SessionInfo, the entries and the internet checks. Each EntryView
 * lists ReasonCode values, and ReasonCode is a variant of twelve reasons. One of them,
 * GroupRestricted, holds another ReasonCode, so the variant nests through Indirect, which keeps
 * the inner value on the heap but copies and compares it as a value. The enums have to_json_name
 * and debug_name overloads, and the debug overloads at the end render every record for logs. All
 * records use defaulted equality, which reaches through Indirect to the values it holds.
 */
#pragma once

// The records in which the service describes its state: the snapshot with
// its entries, the running session, the reasons an entry can't start, and
// the volume and brightness readings.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quillarn/util/ids.hpp"
#include "quillarn/util/time.hpp"

namespace quillarn::protocol {

using util::CalendarDate;
using util::Duration;
using util::EntryId;
using util::GroupId;
using util::SessionId;
using util::Timestamp;

// A value held through a pointer but copied and compared as a value, for
// recursive records.
template <class T>
class Indirect {
public:
  // Left implicit so that a ReasonCode can be passed straight where an Indirect<ReasonCode> is
  // expected, for example when building a GroupRestricted.
  Indirect(T value) : ptr_(std::make_unique<T>(std::move(value))) {}  // NOLINT
  // Makes a new heap copy of the pointee, so the original and the copy never share storage.
  Indirect(const Indirect& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
  // After a move the source holds a null pointer, so it may only be destroyed or assigned to;
  // dereferencing or comparing it needs a value.
  Indirect(Indirect&&) noexcept = default;
  // The new copy is made before ptr_ is replaced, so assigning an Indirect to itself copies the
  // value first and then frees the old one.
  Indirect& operator=(const Indirect& other) { ptr_ = std::make_unique<T>(*other.ptr_); return *this; }
  Indirect& operator=(Indirect&&) noexcept = default;

  const T& operator*() const { return *ptr_; }
  const T* operator->() const { return ptr_.get(); }
  // Compares the values held, not the addresses, so two separately allocated copies compare equal.
  friend bool operator==(const Indirect& a, const Indirect& b) { return *a.ptr_ == *b.ptr_; }

private:
  // Set by every constructor and assignment, and null only in a moved-from object.
  std::unique_ptr<T> ptr_;
};

enum class EntryKindTag { Process, Snap, Steam, Flatpak, Vm, Media, Custom };
enum class InputDeviceType { Mouse, Touch, Keyboard, Gamepad };
enum class SessionState { Launching, Running, Warned, Expiring, Ended };
enum class DisplayMode { SingleInternal, Mirror, ExternalOnly };

// JSON spelling ("process"), which is also the display text of InputDeviceType.
std::string_view to_json_name(EntryKindTag v);
std::string_view to_json_name(InputDeviceType v);
std::string_view to_json_name(SessionState v);
std::string_view to_json_name(DisplayMode v);
// Variant name ("Process"), the debug form.
std::string_view debug_name(EntryKindTag v);
std::string_view debug_name(InputDeviceType v);
std::string_view debug_name(SessionState v);
std::string_view debug_name(DisplayMode v);
inline std::string_view to_string(InputDeviceType v) { return to_json_name(v); }

struct TokenStatus {
  Duration balance;
  Duration minimum;
  bool unlocked = false;
  std::optional<Duration> max_balance;
  bool carry_over = false;
  friend bool operator==(const TokenStatus&, const TokenStatus&) = default;
};

// Declared ahead because GroupRestricted holds a ReasonCode before ReasonCode is complete; a
// direct member would need a complete type, and the variant could never be complete if it held
// itself by value.
struct ReasonCode;

namespace reason {
struct OutsideTimeWindow {
  std::optional<Timestamp> next_window_start;
  friend bool operator==(const OutsideTimeWindow&, const OutsideTimeWindow&) = default;
};
struct QuotaExhausted {
  Duration used;
  Duration quota;
  friend bool operator==(const QuotaExhausted&, const QuotaExhausted&) = default;
};
struct CooldownActive {
  Timestamp available_at;
  friend bool operator==(const CooldownActive&, const CooldownActive&) = default;
};
struct SessionActive {
  EntryId entry_id;
  std::optional<Duration> remaining;
  friend bool operator==(const SessionActive&, const SessionActive&) = default;
};
struct UnsupportedKind {
  EntryKindTag kind = EntryKindTag::Process;
  friend bool operator==(const UnsupportedKind&, const UnsupportedKind&) = default;
};
struct NotReady {
  EntryKindTag kind = EntryKindTag::Process;
  friend bool operator==(const NotReady&, const NotReady&) = default;
};
struct Disabled {
  std::optional<std::string> reason;
  friend bool operator==(const Disabled&, const Disabled&) = default;
};
struct InternetUnavailable {
  std::optional<std::string> check;
  friend bool operator==(const InternetUnavailable&, const InternetUnavailable&) = default;
};
struct ManuallyDisabled {
  // A calendar date rather than a Timestamp, so it carries no time of day.
  CalendarDate until;
  friend bool operator==(const ManuallyDisabled&, const ManuallyDisabled&) = default;
};
struct RequiredInputUnavailable {
  std::vector<InputDeviceType> devices;
  friend bool operator==(const RequiredInputUnavailable&, const RequiredInputUnavailable&) = default;
};
struct TokensInsufficient {
  Duration balance;
  Duration required;
  friend bool operator==(const TokensInsufficient&, const TokensInsufficient&) = default;
};
struct GroupRestricted {
  GroupId group;
  std::string label;
  // Can nest to any depth, and each level is a separate heap allocation; copying a GroupRestricted
  // copies the whole chain, and comparing it compares every level.
  Indirect<ReasonCode> reason;
  friend bool operator==(const GroupRestricted&, const GroupRestricted&) = default;
};
}  // namespace reason

// Why an entry can't start now. JSON: an object tagged by "code".
struct ReasonCode {
  using Variant = std::variant<reason::OutsideTimeWindow, reason::QuotaExhausted, reason::CooldownActive,
                               reason::SessionActive, reason::UnsupportedKind, reason::NotReady,
                               reason::Disabled, reason::InternetUnavailable, reason::ManuallyDisabled,
                               reason::RequiredInputUnavailable, reason::TokensInsufficient,
                               reason::GroupRestricted>;
  // Holds exactly one reason; the tag named "code" in the JSON picks the alternative.
  Variant value;

  // Only checks which alternative is held; it never throws.
  template <class T>
  [[nodiscard]] bool is() const { return std::holds_alternative<T>(value); }
  // Returns nullptr when another alternative is held, and otherwise a pointer into value that
  // stays valid while this ReasonCode lives unchanged.
  template <class T>
  [[nodiscard]] const T* get_if() const { return std::get_if<T>(&value); }

  friend bool operator==(const ReasonCode&, const ReasonCode&) = default;
};

struct EntryView {
  EntryId entry_id;
  std::string label;
  std::optional<std::string> icon_ref;
  EntryKindTag kind_tag = EntryKindTag::Process;
  // Stored separately from reasons, and nothing here ties the two together: an entry can have
  // enabled set and still list reasons.
  bool enabled = false;
  std::optional<GroupId> group;
  std::vector<ReasonCode> reasons;
  std::optional<TokenStatus> tokens;
  // Absent when the service reports no limit; this header gives the value no other meaning.
  std::optional<Duration> max_run_if_started_now;
  friend bool operator==(const EntryView&, const EntryView&) = default;
};

struct SessionInfo {
  SessionId session_id;
  EntryId entry_id;
  std::string label;
  SessionState state = SessionState::Launching;
  Timestamp started_at;
  std::optional<Timestamp> deadline;
  std::optional<Duration> time_remaining;
  std::vector<std::uint64_t> warnings_issued;
  bool confirm_on_close = true;
  friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

struct InternetStatusView {
  std::string target;
  bool available = false;
  friend bool operator==(const InternetStatusView&, const InternetStatusView&) = default;
};

struct ServiceStateSnapshot {
  std::uint32_t api_version = 0;
  bool policy_loaded = false;
  std::optional<SessionInfo> current_session;
  // A separate count from entries.size(), and nothing here checks that the two agree.
  std::uint64_t entry_count = 0;
  std::vector<EntryView> entries;
  std::vector<InternetStatusView> internet_status;
  friend bool operator==(const ServiceStateSnapshot&, const ServiceStateSnapshot&) = default;
};

struct VolumeRestrictions {
  // Optional bounds with no check that min_volume is at most max_volume.
  std::optional<std::uint8_t> max_volume;
  std::optional<std::uint8_t> min_volume;
  bool allow_mute = false;
  bool allow_change = false;
  friend bool operator==(const VolumeRestrictions&, const VolumeRestrictions&) = default;
};

struct VolumeInfo {
  std::uint8_t percent = 0;
  bool muted = false;
  bool available = false;
  std::optional<std::string> backend;
  VolumeRestrictions restrictions;
  friend bool operator==(const VolumeInfo&, const VolumeInfo&) = default;
};

struct BrightnessRestrictions {
  std::optional<std::uint8_t> max_brightness;
  std::optional<std::uint8_t> min_brightness;
  bool allow_change = false;
  friend bool operator==(const BrightnessRestrictions&, const BrightnessRestrictions&) = default;
};

struct BrightnessInfo {
  std::uint8_t percent = 0;
  bool available = false;
  std::optional<std::string> backend;
  std::optional<std::string> device;
  BrightnessRestrictions restrictions;
  bool auto_available = false;
  bool auto_enabled = false;
  friend bool operator==(const BrightnessInfo&, const BrightnessInfo&) = default;
};

struct DisplayState {
  DisplayMode mode = DisplayMode::SingleInternal;
  // Both output names are optional and nothing here ties them to the mode; ExternalOnly may arrive
  // without a secondary.
  std::optional<std::string> primary;
  std::optional<std::string> secondary;
  friend bool operator==(const DisplayState&, const DisplayState&) = default;
};

// Debug forms, for log fields: the type or variant name, then its fields as
// name: value in declaration order. ReasonCode renders as its variant alone,
// e.g. `QuotaExhausted { used: 5400s, quota: 5400s }`.
std::string debug(const TokenStatus& v);
// Prints only the alternative and its fields, without a ReasonCode wrapper; for GroupRestricted
// the nested reason is rendered inside it in the same form.
std::string debug(const ReasonCode& v);
std::string debug(const EntryView& v);
std::string debug(const SessionInfo& v);
std::string debug(const InternetStatusView& v);
std::string debug(const ServiceStateSnapshot& v);
std::string debug(const VolumeRestrictions& v);
std::string debug(const VolumeInfo& v);
std::string debug(const BrightnessRestrictions& v);
std::string debug(const BrightnessInfo& v);
std::string debug(const DisplayState& v);

}  // namespace quillarn::protocol
