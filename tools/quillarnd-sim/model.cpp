/*
 * Keeps the sim's state (the resolved policy, at most one session, the volume and the brightness)
 * and turns each request or timer tick into a CallOutcome or a list of event payloads, without
 * doing I/O. Requests enter through call, which checks params and dispatches to launch,
 * stop_current and the volume, mute and brightness handlers, while next_due and advance let the
 * clock drive a session through its warnings, expiring notice and deadline. A session with a
 * program ends in two steps: end_session records the reason and queues the pid for
 * take_programs_to_end, and program_exited later calls finish_session. Each change that alters the
 * snapshot also returns a state_changed payload built from snapshot.
 */
#include "model.hpp"

#include <algorithm>
#include <utility>

#include "quillarn/util/ids.hpp"

namespace quillarnd_sim {
namespace {

using quillarn::util::Timestamp;

// Builds an outcome with only the error set; result stays a null Json and events stays empty.
CallOutcome fail(std::string code, std::string message) {
  CallOutcome out;
  out.error = CallError{std::move(code), std::move(message)};
  return out;
}

// Used by every handler whose params fail their shape check; `expected` is the accepted form as
// text, such as null or {"step": 0 to 255}.
CallOutcome invalid_params(std::string_view expected) {
  return fail("invalid_params", "Invalid params: expected " + std::string(expected));
}

// The step of a volume or brightness call: {"step": 0..255}.
std::optional<unsigned> step_of(const Json& params) {
  // Refuses a non-object, a missing step, negative or fractional numbers and anything above 255,
  // so a step of 256 fails with invalid_params instead of being cut down.
  if (!params.is_object()) return std::nullopt;
  auto it = params.find("step");
  if (it == params.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > 255) return std::nullopt;
  return static_cast<unsigned>(it->get<std::uint64_t>());
}

// Missing limits default to 0 and 100. The sum is taken in int so a step can overshoot before
// clamping: at 90 with step 20 up and no max, 110 becomes 100; at 5 with step 20 down and min 10,
// -15 becomes 10. std::clamp needs lo <= hi, which check_range in parse_policy enforces for
// decoded policies.
std::uint8_t clamp_percent(int value, std::optional<std::uint8_t> min, std::optional<std::uint8_t> max) {
  int lo = min.value_or(0);
  int hi = max.value_or(100);
  return static_cast<std::uint8_t>(std::clamp(value, lo, hi));
}

// A payload that holds only its type; callers add the other keys.
Json with_type(std::string_view type) { return Json{{"type", type}}; }

// A reason's time written relative to when the policy took effect, so that
// the example policy shows a break ending in a quarter of an hour whenever
// it is run: {"in_secs": N} becomes the timestamp N seconds on, and
// {"in_days": N} the local date N days on. Nested reasons too.
void resolve_relative_times(Json& reason, const Timestamp& now) {
  if (!reason.is_object()) return;
  for (auto& item : reason.items()) {
    Json& value = item.value();
    if (!value.is_object()) continue;
    // Only an object with exactly that one unsigned key is replaced. {"in_secs": 900, "x": 1} is
    // recursed into instead, and so is {"in_secs": "900"}.
    if (value.size() == 1 && value.contains("in_secs") && value["in_secs"].is_number_unsigned()) {
      const auto secs = std::chrono::seconds(value["in_secs"].get<std::uint64_t>());
      // The sub-second part is dropped: the new timestamp has 0 nanos.
      value = Timestamp(now.secs() + secs, 0).to_local_string();
    } else if (value.size() == 1 && value.contains("in_days") && value["in_days"].is_number_unsigned()) {
      const auto offset = now.local_offset();
      // Shifts into local time before flooring to whole days, so "today" is the local date rather
      // than the UTC one.
      const auto today = std::chrono::floor<date::days>(now.secs() + offset);
      const auto day = today + date::days(static_cast<int>(value["in_days"].get<std::uint64_t>()));
      value = quillarn::util::to_string(date::year_month_day{day});
    } else {
      // Any other object is searched for nested relative times; the recursion stops at
      // non-objects.
      resolve_relative_times(value, now);
    }
  }
}

Policy with_times_resolved(Policy policy) {
  // One moment is read for all entries, so every reason resolves against the same now.
  const Timestamp now = quillarn::util::now();
  for (auto& entry : policy.entries) {
    for (auto& reason : entry.reasons) resolve_relative_times(reason, now);
  }
  return policy;
}

}  // namespace

Json duration_json(Clock::duration length) {
  // A negative length, such as the time remaining after a deadline has passed, becomes zero. For
  // 1.5 s, ns is 1500000000, which gives secs 1 and nanos 500000000.
  auto ns = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(length).count());
  return Json{{"secs", static_cast<std::uint64_t>(ns / 1'000'000'000)},
              {"nanos", static_cast<std::uint32_t>(ns % 1'000'000'000)}};
}

// The levels are copied from policy_ after its times are resolved; this relies on policy_ being
// declared before them in the class.
Model::Model(Policy policy)
    : policy_(with_times_resolved(std::move(policy))),
      volume_percent_(policy_.volume.percent),
      muted_(policy_.volume.muted),
      brightness_percent_(policy_.brightness.percent) {}

// A linear scan that returns the first match; parse_policy refuses duplicate ids.
const EntryPolicy* Model::find_entry(std::string_view id) const {
  for (const auto& e : policy_.entries) {
    if (e.entry_id == id) return &e;
  }
  return nullptr;
}

std::uint64_t Model::session_secs(const EntryPolicy& entry) const {
  // An entry's own length wins; otherwise the policy-wide one applies.
  return entry.session_secs.value_or(policy_.session_secs);
}

// Rebuilt from scratch on each call. current_session is present only while a session exists. Its
// time_remaining comes from the steady-clock end, not from the wall-clock deadline.
Json Model::snapshot() const {
  Json s;
  s["api_version"] = 1;
  s["policy_loaded"] = true;
  if (session_) {
    Clock::time_point now = Clock::now();
    Json warned = Json::array();
    for (auto t : session_->warnings_issued) warned.push_back(t);
    s["current_session"] = Json{
        {"session_id", session_->session_id},
        {"entry_id", session_->entry_id},
        {"label", session_->label},
        {"state", session_->state},
        {"started_at", session_->started_at.to_local_string()},
        {"deadline", session_->deadline.to_local_string()},
        {"time_remaining", duration_json(session_->ends - now)},
        {"warnings_issued", warned},
        {"confirm_on_close", true},
    };
  }
  s["entry_count"] = policy_.entries.size();
  Json entries = Json::array();
  for (const auto& e : policy_.entries) {
    Json v;
    v["entry_id"] = e.entry_id;
    v["label"] = e.label;
    if (e.icon_ref) v["icon_ref"] = *e.icon_ref;
    v["kind_tag"] = e.kind_tag;
    v["enabled"] = e.enabled;
    if (e.group) v["group"] = *e.group;
    v["reasons"] = e.reasons;
    // An entry that can't start now has no session that could run.
    if (e.enabled && e.reasons.empty()) {
      // The length is in whole seconds, so nanos is 0.
      v["max_run_if_started_now"] = Json{{"secs", session_secs(e)}, {"nanos", 0}};
    }
    entries.push_back(std::move(v));
  }
  s["entries"] = std::move(entries);
  // Always an empty list here.
  s["internet_status"] = Json::array();
  return s;
}

Json Model::state_changed() const {
  Json payload = with_type("state_changed");
  Json state = snapshot();
  // Moves each snapshot key in beside type; snapshot has no key named type, so nothing here
  // overwrites it.
  for (auto& item : state.items()) payload[item.key()] = std::move(item.value());
  return payload;
}

// Each limit appears only when the policy sets it. percent and muted are the model's live values,
// not the policy's starting ones.
Json Model::volume_info() const {
  const VolumePolicy& p = policy_.volume;
  Json restrictions;
  if (p.max_volume) restrictions["max_volume"] = *p.max_volume;
  if (p.min_volume) restrictions["min_volume"] = *p.min_volume;
  restrictions["allow_mute"] = p.allow_mute;
  restrictions["allow_change"] = p.allow_change;
  Json info{{"percent", volume_percent_}, {"muted", muted_}, {"available", p.available}};
  if (p.backend) info["backend"] = *p.backend;
  info["restrictions"] = std::move(restrictions);
  return info;
}

Json Model::brightness_info() const {
  const BrightnessPolicy& p = policy_.brightness;
  Json restrictions;
  if (p.max_brightness) restrictions["max_brightness"] = *p.max_brightness;
  if (p.min_brightness) restrictions["min_brightness"] = *p.min_brightness;
  restrictions["allow_change"] = p.allow_change;
  Json info{{"percent", brightness_percent_}, {"available", p.available}};
  if (p.backend) info["backend"] = *p.backend;
  if (p.device) info["device"] = *p.device;
  info["restrictions"] = std::move(restrictions);
  info["auto_available"] = false;
  info["auto_enabled"] = false;
  return info;
}

// Names are matched exactly; any other name fails with method_not_found.
CallOutcome Model::call(std::string_view method, const Json& params) {
  if (method == "service_state") {
    if (!params.is_null()) return invalid_params("null");
    return CallOutcome{snapshot(), std::nullopt, {}};
  }
  if (method == "launch") return launch(params);
  if (method == "stop_current") return stop_current(params);
  if (method == "volume_up") return change_volume(params, +1);
  if (method == "volume_down") return change_volume(params, -1);
  if (method == "toggle_mute") return toggle_mute(params);
  if (method == "brightness_up") return change_brightness(params, +1);
  if (method == "brightness_down") return change_brightness(params, -1);
  return fail("method_not_found", "Unknown method: " + std::string(method));
}

CallOutcome Model::launch(const Json& params) {
  // find is called only on an object, and end() serves as the "missing" marker otherwise.
  auto id = params.is_object() ? params.find("id") : params.end();
  if (!params.is_object() || id == params.end() || !id->is_string()) return invalid_params("{\"id\": entry id}");
  const EntryPolicy* entry = find_entry(id->get_ref<const std::string&>());
  if (entry == nullptr) return fail("not_found", "Unknown entry: " + id->get<std::string>());

  // Refusals are collected rather than returned at the first one: a running session comes first,
  // then the entry's own reasons, and disabled only when nothing else applies. Any reason makes
  // the call succeed with {"reasons": [...]} and start nothing.
  Json reasons = Json::array();
  if (session_) {
    reasons.push_back(Json{{"code", "session_active"},
                           {"entry_id", session_->entry_id},
                           {"remaining", duration_json(session_->ends - Clock::now())}});
  }
  for (const auto& r : entry->reasons) reasons.push_back(r);
  if (!entry->enabled && reasons.empty()) reasons.push_back(Json{{"code", "disabled"}});
  if (!reasons.empty()) return CallOutcome{Json{{"reasons", std::move(reasons)}}, std::nullopt, {}};

  // Started before anything is promised: a program that can't start is
  // a failed launch, not a session.
  std::optional<pid_t> process;
  // Skipped when the entry has no command or after run_no_programs; the session then runs on the
  // clock only and process stays empty.
  if (entry->command && programs_) {
    if (!start_program_) return fail("internal", "Cannot start " + entry->command->front() + ": programs are off");
    auto started = start_program_(*entry->command);
    // The starter's message becomes an internal error and no session is created.
    if (!started) return fail("internal", started.error());
    process = *started;
  }

  std::uint64_t secs = session_secs(*entry);
  Session s;
  s.process = process;
  s.session_id = quillarn::util::Uuid::random_v4().to_string();
  s.entry_id = entry->entry_id;
  s.label = entry->label;
  s.state = "running";
  s.started_at = quillarn::util::now();
  // The wall-clock deadline keeps the start's sub-second part; ends is its steady-clock
  // counterpart, which next_due and advance use.
  s.deadline = Timestamp(s.started_at.secs() + std::chrono::seconds(secs), s.started_at.subsec_nanos());
  s.started = Clock::now();
  s.ends = s.started + std::chrono::seconds(secs);
  // A threshold as long as the session itself would be announced at its
  // very start, which tells nobody anything.
  for (const auto& w : policy_.warnings) {
    // parse_policy sorts warnings by descending threshold, so front() is the soonest to fall due.
    if (w.seconds < secs) s.warnings.push_back(w);
  }
  // With a 600 s session and a 120 s notice, expiring_at is 480 s after the start. A notice of 0,
  // or one at least as long as the session, is skipped.
  if (policy_.expiring_notice_secs > 0 && policy_.expiring_notice_secs < secs) {
    s.expiring_at = s.ends - std::chrono::seconds(policy_.expiring_notice_secs);
  }
  // Any existing session would have produced session_active above, so session_ is empty at this
  // point.
  session_ = std::move(s);

  Json started = with_type("session_started");
  started["session_id"] = session_->session_id;
  started["entry_id"] = session_->entry_id;
  started["label"] = session_->label;
  started["deadline"] = session_->deadline.to_local_string();
  started["confirm_on_close"] = true;

  CallOutcome out;
  out.result = Json{{"session_id", session_->session_id}, {"deadline", session_->deadline.to_local_string()}};
  out.events.push_back(std::move(started));
  // Built after session_ is set, so this snapshot already shows the new session.
  out.events.push_back(state_changed());
  return out;
}

CallOutcome Model::stop_current(const Json& params) {
  auto mode = params.is_object() ? params.find("mode") : params.end();
  // Both modes are accepted and both end the session the same way, as user_stop.
  if (!params.is_object() || mode == params.end() || !(*mode == "graceful" || *mode == "force")) {
    return invalid_params("{\"mode\": \"graceful\" or \"force\"}");
  }
  auto events = end_session(Json{{"type", "user_stop"}});
  // end_session returns nullopt only when no session exists.
  if (!events) return fail("not_found", "No active session");
  // For a program session the list is empty here; the ending events come later from
  // program_exited.
  return CallOutcome{nullptr, std::nullopt, std::move(*events)};
}

CallOutcome Model::change_volume(const Json& params, int direction) {
  auto step = step_of(params);
  if (!step) return invalid_params("{\"step\": 0 to 255}");
  const VolumePolicy& p = policy_.volume;
  if (!p.available) return fail("unprocessable", "No volume control is available");
  if (!p.allow_change) return fail("forbidden", "Changing the volume is not allowed");
  auto before = volume_percent_;
  // direction is +1 or -1. At 50 with step 10 going down, the sum is 40, which is then held inside
  // the policy limits.
  volume_percent_ = clamp_percent(volume_percent_ + direction * static_cast<int>(*step), p.min_volume, p.max_volume);
  CallOutcome out{volume_info(), std::nullopt, {}};
  // No event when the level is unchanged, as with volume_up at the maximum or a step of 0.
  if (volume_percent_ != before) {
    out.events.push_back(Json{{"type", "volume_changed"}, {"percent", volume_percent_}, {"muted", muted_}});
  }
  return out;
}

CallOutcome Model::toggle_mute(const Json& params) {
  if (!params.is_null()) return invalid_params("null");
  const VolumePolicy& p = policy_.volume;
  if (!p.available) return fail("unprocessable", "No volume control is available");
  if (!p.allow_mute) return fail("forbidden", "Muting is not allowed");
  // Toggling ignores the volume limits and always raises an event, since the flag always flips.
  muted_ = !muted_;
  CallOutcome out{volume_info(), std::nullopt, {}};
  out.events.push_back(Json{{"type", "volume_changed"}, {"percent", volume_percent_}, {"muted", muted_}});
  return out;
}

CallOutcome Model::change_brightness(const Json& params, int direction) {
  auto step = step_of(params);
  if (!step) return invalid_params("{\"step\": 0 to 255}");
  const BrightnessPolicy& p = policy_.brightness;
  if (!p.available) return fail("unprocessable", "No brightness control is available");
  if (!p.allow_change) return fail("forbidden", "Changing the brightness is not allowed");
  auto before = brightness_percent_;
  brightness_percent_ =
      clamp_percent(brightness_percent_ + direction * static_cast<int>(*step), p.min_brightness, p.max_brightness);
  CallOutcome out{brightness_info(), std::nullopt, {}};
  if (brightness_percent_ != before) {
    // auto_enabled is reported as false, as in brightness_info.
    out.events.push_back(
        Json{{"type", "brightness_changed"}, {"percent", brightness_percent_}, {"auto_enabled", false}});
  }
  return out;
}

std::optional<std::vector<Json>> Model::end_session(const Json& reason) {
  if (!session_) return std::nullopt;
  if (session_->process) {
    // Asked once; a second request while the program ends changes nothing.
    if (!session_->ending) {
      session_->ending = reason;
      // Queued for the caller to collect with take_programs_to_end; the model itself ends no
      // process.
      programs_to_end_.push_back(*session_->process);
    }
    // An empty list rather than nullopt tells the caller that a session did exist.
    return std::vector<Json>{};
  }
  return finish_session(reason);
}

std::vector<Json> Model::program_exited(pid_t pid, std::optional<int> exit_code) {
  // Ignores exits that don't belong to the current session, such as a pid from a session already
  // finished.
  if (!session_ || session_->process != pid) return {};
  Json reason{{"type", "process_exited"}};
  if (exit_code) reason["exit_code"] = *exit_code;
  // The reason the end was asked for replaces process_exited, so a user stop or an expiry is
  // reported as such. The exit code is then dropped.
  if (session_->ending) reason = *session_->ending;
  return finish_session(reason);
}

// The caller must ensure a session exists. session_ended is filled before the reset and
// state_changed is built after it, so the snapshot shows no session.
std::vector<Json> Model::finish_session(const Json& reason) {
  Json ended = with_type("session_ended");
  ended["session_id"] = session_->session_id;
  ended["entry_id"] = session_->entry_id;
  ended["reason"] = reason;
  // Measured on the steady clock from the session's start to now.
  ended["duration"] = duration_json(Clock::now() - session_->started);
  session_.reset();
  return std::vector<Json>{std::move(ended), state_changed()};
}

std::optional<pid_t> Model::session_process() const {
  if (!session_) return std::nullopt;
  return session_->process;
}

// Hands over the queue and leaves it empty, so each pid is returned once.
std::vector<pid_t> Model::take_programs_to_end() { return std::exchange(programs_to_end_, {}); }

// Changes only the flag; a running session of that entry keeps running.
std::optional<std::vector<Json>> Model::set_enabled(std::string_view entry_id, bool enabled) {
  auto it = std::find_if(policy_.entries.begin(), policy_.entries.end(),
                         [&](const EntryPolicy& e) { return e.entry_id == entry_id; });
  if (it == policy_.entries.end()) return std::nullopt;
  it->enabled = enabled;
  return std::vector<Json>{
      Json{{"type", "entry_availability_changed"}, {"entry_id", it->entry_id}, {"enabled", enabled}},
      state_changed()};
}

std::vector<Json> Model::replace_policy(Policy policy) {
  // Times are resolved against the reload's moment. The running session's ends, warnings and
  // expiring_at live in Session, so they are unaffected.
  policy_ = with_times_resolved(std::move(policy));
  // The level is kept but pulled inside the new limits. Mute is untouched, and no volume_changed
  // event is raised for the move.
  volume_percent_ = clamp_percent(volume_percent_, policy_.volume.min_volume, policy_.volume.max_volume);
  brightness_percent_ =
      clamp_percent(brightness_percent_, policy_.brightness.min_brightness, policy_.brightness.max_brightness);
  return {Json{{"type", "policy_reloaded"}, {"entry_count", policy_.entries.size()}}, state_changed()};
}

std::optional<Clock::time_point> Model::next_due() const {
  // A session being ended waits for its program, not for the clock.
  if (!session_ || session_->ending) return std::nullopt;
  Clock::time_point due = session_->ends;
  // front() holds the largest threshold, so it is the earliest warning: with end T and thresholds
  // 300 and 60, due is T-300 s.
  if (!session_->warnings.empty()) due = std::min(due, session_->ends - std::chrono::seconds(session_->warnings.front().seconds));
  if (session_->expiring_at) due = std::min(due, *session_->expiring_at);
  return due;
}

std::vector<Json> Model::advance(Clock::time_point now) {
  std::vector<Json> events;
  // A session being ended is left to program_exited, as in next_due.
  if (!session_ || session_->ending) return events;
  Session& s = *session_;
  // Raised in the order they fall due, even when a late wake-up finds
  // several due at once.
  for (;;) {
    std::optional<Clock::time_point> warning_at;
    if (!s.warnings.empty()) warning_at = s.ends - std::chrono::seconds(s.warnings.front().seconds);
    bool warning_due = warning_at && *warning_at <= now;
    bool expiring_due = s.expiring_at && *s.expiring_at <= now;
    // The notice goes first only when it is strictly earlier than the pending warning. On a tie
    // the warning goes first, and the notice follows on the next pass.
    if (expiring_due && (!warning_due || *s.expiring_at < *warning_at)) {
      s.expiring_at.reset();
      s.state = "expiring";
      events.push_back(Json{{"type", "session_expiring"}, {"session_id", s.session_id}});
    } else if (warning_due) {
      const WarningPolicy& w = s.warnings.front();
      Json issued = with_type("warning_issued");
      issued["session_id"] = s.session_id;
      issued["threshold_seconds"] = w.seconds;
      // Measured from now, so a late wake-up reports less than the threshold.
      issued["time_remaining"] = duration_json(s.ends - now);
      issued["severity"] = w.severity;
      if (w.message) issued["message"] = *w.message;
      events.push_back(std::move(issued));
      s.warnings_issued.push_back(w.seconds);
      // An expiring session is never moved back to warned.
      if (s.state == "running") s.state = "warned";
      // Removed once raised, so each warning fires at most once and the loop looks at the next.
      s.warnings.erase(s.warnings.begin());
    } else {
      break;
    }
  }
  if (s.ends <= now) {
    // For a session with a program, the events come when it is gone.
    auto ended = end_session(Json{{"type", "expired"}});
    // end_session can't return nullopt here, because a session was checked at the top. For a
    // clock-only session this appends session_ended and state_changed.
    events.insert(events.end(), ended->begin(), ended->end());
  }
  return events;
}

}  // namespace quillarnd_sim
