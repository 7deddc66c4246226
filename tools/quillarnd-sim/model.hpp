#pragma once

// What the sim knows and decides: the entries of its policy, the running
// session, the volume and the brightness. No I/O here: every change returns
// the event payloads it raises, in order, and the server publishes them.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "policy.hpp"
#include "quillarn/util/result.hpp"
#include "quillarn/util/time.hpp"

namespace quillarnd_sim {

using Clock = std::chrono::steady_clock;

struct CallError {
  std::string code;  // one of the protocol's error codes
  std::string message;
};

// The answer to one request and what it set off.
struct CallOutcome {
  Json result;  // the "ok" value, when there is no error
  std::optional<CallError> error;
  std::vector<Json> events;  // payloads ("type" and its keys) to publish
};

// Starts an entry's program: the id of the process whose end is the
// session's end (the program's keeper, see programs.hpp), or the message of
// why it could not start.
using ProgramStarter = std::function<quillarn::util::Result<pid_t, std::string>(const std::vector<std::string>&)>;

class Model {
public:
  // Until a starter is set, entries with a command are refused at launch.
  explicit Model(Policy policy);

  void set_program_starter(ProgramStarter start_program) { start_program_ = std::move(start_program); }
  // From now on, also after a reload, entries with a command get sessions
  // that only the clock runs.
  void run_no_programs() { programs_ = false; }

  // The ServiceStateSnapshot record.
  [[nodiscard]] Json snapshot() const;

  // Every method but "subscribe_events", which belongs to the connection.
  CallOutcome call(std::string_view method, const Json& params);

  // Ends the running session for `reason` (a SessionEndReason object);
  // nullopt when none runs. A session that runs a program ends only once
  // every process of it is gone: this asks for them to be ended (see
  // take_programs_to_end) and returns no events; program_exited raises
  // them, with this reason.
  std::optional<std::vector<Json>> end_session(const Json& reason);

  // The session's processes have all ended, the program with its exit
  // code (none after a signal): ends the session, for the reason it was
  // being ended for, or else as "process_exited". Nothing when `pid` is not
  // the running session's.
  std::vector<Json> program_exited(pid_t pid, std::optional<int> exit_code);

  [[nodiscard]] bool session_running() const { return session_.has_value(); }

  // nullopt when no entry has that id.
  std::optional<std::vector<Json>> set_enabled(std::string_view entry_id, bool enabled);

  // A freshly read policy replaces the old one. A running session keeps the
  // length it started with; the volume and brightness keep their levels,
  // moved inside the new limits.
  std::vector<Json> replace_policy(Policy policy);

  // A "state_changed" payload: the snapshot's keys beside the type.
  [[nodiscard]] Json state_changed() const;

  // What the running session's end waits for, when it runs a program.
  [[nodiscard]] std::optional<pid_t> session_process() const;
  // The programs to end since the last call: those whose sessions are
  // being ended.
  std::vector<pid_t> take_programs_to_end();

  [[nodiscard]] std::size_t entry_count() const { return policy_.entries.size(); }

  // When the running session next needs attention (a warning, the expiring
  // notice or its deadline); nullopt when no session runs.
  [[nodiscard]] std::optional<Clock::time_point> next_due() const;
  // Raises whatever has come due by `now`.
  std::vector<Json> advance(Clock::time_point now);

private:
  struct Session {
    std::string session_id;
    std::string entry_id;
    std::string label;
    std::string state;  // "running", "warned" or "expiring"
    quillarn::util::Timestamp started_at;
    quillarn::util::Timestamp deadline;
    Clock::time_point started;
    Clock::time_point ends;
    std::vector<WarningPolicy> warnings;  // still to come, soonest first
    std::vector<std::uint64_t> warnings_issued;
    std::optional<Clock::time_point> expiring_at;  // until announced
    std::optional<pid_t> process;
    std::optional<Json> ending;  // why, while its program is being ended
  };

  std::vector<Json> finish_session(const Json& reason);

  [[nodiscard]] const EntryPolicy* find_entry(std::string_view id) const;
  [[nodiscard]] std::uint64_t session_secs(const EntryPolicy& entry) const;
  [[nodiscard]] Json volume_info() const;
  [[nodiscard]] Json brightness_info() const;

  CallOutcome launch(const Json& params);
  CallOutcome stop_current(const Json& params);
  CallOutcome change_volume(const Json& params, int direction);
  CallOutcome toggle_mute(const Json& params);
  CallOutcome change_brightness(const Json& params, int direction);

  Policy policy_;
  ProgramStarter start_program_;
  bool programs_ = true;
  std::optional<Session> session_;
  std::vector<pid_t> programs_to_end_;
  std::uint8_t volume_percent_;
  bool muted_;
  std::uint8_t brightness_percent_;
};

// {"secs": ..., "nanos": ...}
Json duration_json(Clock::duration length);

}  // namespace quillarnd_sim
