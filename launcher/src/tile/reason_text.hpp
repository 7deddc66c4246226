#pragma once

// The sentences a child reads about an entry: why it can't start now and
// when it can, or how long it could run if started now. Times are written
// in the clock's time zone as the locale writes a short time (12-hour with
// AM/PM where it uses that), durations in whole minutes, or hours and
// minutes above an hour, in the language's own plural forms.

#include <optional>
#include <string>

#include "quillarn/protocol/types.hpp"
#include "quillarn/util/time.hpp"

namespace quillarn::launcher {

// The moment the sentences are written for, and the time zone they speak
// of: the system's in the window, fixed ones in tests.
struct TextClock {
  util::Timestamp now;
  // An identifier such as "Europe/Berlin"; empty for the local time zone.
  std::string time_zone;

  // Now, in the local time zone.
  static TextClock system();
};

// The sentence for one reason that is neither a missing input device nor a
// group restriction (those have their own texts in the tile). A time that
// is past, or more than a week away, leaves the reason's plain sentence.
std::string reason_sentence(const protocol::ReasonCode& reason, const TextClock& clock);

// The next moment after the clock's `now` at which the sentence for
// `reason` may read differently by the clock alone: the local midnight
// ("tomorrow" becomes "today", a weekday comes within the week, a date is
// gone by), or the moment the reason names, once past, whichever comes
// first. Nothing when its sentence names no time still to come; the
// service's next state is what changes it then.
std::optional<util::Timestamp> reason_changes_at(const protocol::ReasonCode& reason, const TextClock& clock);

// "You can play for 25 minutes".
std::string max_run_text(const util::Duration& max_run);

}  // namespace quillarn::launcher
