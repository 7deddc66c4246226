#pragma once

// Strict decoding of the service's messages, and encoding of requests.
//
// Errors name the place and what was expected, e.g.
//   entries[2].reasons[0].code: unknown value "x"
// so that a log line tells what the service got wrong.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillarn/protocol/commands.hpp"
#include "quillarn/protocol/events.hpp"
#include "quillarn/protocol/types.hpp"
#include "quillarn/util/result.hpp"

namespace quillarn::protocol {

using util::Error;
using util::Result;

// Decodes a record from a parsed JSON value (the "ok" value of a response).
// Defined for ServiceStateSnapshot, EntryView, ReasonCode, SessionInfo,
// VolumeInfo, BrightnessInfo, LaunchOutcome, ErrorInfo and DisplayState.
template <class T>
Result<T> decode(const nlohmann::json& value);

// One event line (without its line feed; surrounding white space is the
// caller's to strip). A key given twice is an error anywhere in an event,
// except inside the free-form "details" of an "audit_entry".
Result<Event> decode_event_line(std::string_view line);

// One response line. A key given twice is an error in the envelope; inside
// the "ok" value the last occurrence counts.
Result<Response> decode_response_line(std::string_view line);

// The request as one compact line without its line feed: keys in envelope
// order, parameter object keys in ascending order, non-ASCII text as UTF-8.
// Fails when a string isn't valid UTF-8.
Result<std::string> encode_request(const Request& request);

}  // namespace quillarn::protocol
