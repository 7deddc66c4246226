/*
 * Declares the readers of each protocol record and enumeration, all under the one name `read` with
 * the scalar readers' contract: fill `out` and return true, or report at `p` and return false.
 * Every overload takes a Path from the detail namespace, so the vector and ObjectReader templates
 * find them at instantiation by argument-dependent lookup, and a record holding a list of another
 * record needs no extra code.
 */
#pragma once

// Readers of the protocol's records, shared by the decoders of responses
// and events.

#include "json_reader.hpp"
#include "quillarn/protocol/commands.hpp"
#include "quillarn/protocol/events.hpp"
#include "quillarn/protocol/types.hpp"

namespace quillarn::protocol::detail {

bool read(const Json& j, EntryKindTag& out, Path p);
bool read(const Json& j, InputDeviceType& out, Path p);
bool read(const Json& j, SessionState& out, Path p);
bool read(const Json& j, DisplayMode& out, Path p);
bool read(const Json& j, WarningSeverity& out, Path p);
bool read(const Json& j, ErrorCode& out, Path p);

bool read(const Json& j, TokenStatus& out, Path p);
bool read(const Json& j, ReasonCode& out, Path p);
bool read(const Json& j, EntryView& out, Path p);
bool read(const Json& j, SessionInfo& out, Path p);
bool read(const Json& j, InternetStatusView& out, Path p);
// The snapshot's keys; `o` may be a payload object that also holds "type".
bool read_snapshot(const ObjectReader& o, ServiceStateSnapshot& out);
// Checks that `j` is an object, then hands it to read_snapshot.
bool read(const Json& j, ServiceStateSnapshot& out, Path p);
bool read(const Json& j, VolumeRestrictions& out, Path p);
bool read(const Json& j, VolumeInfo& out, Path p);
bool read(const Json& j, BrightnessRestrictions& out, Path p);
bool read(const Json& j, BrightnessInfo& out, Path p);
bool read(const Json& j, DisplayState& out, Path p);
bool read(const Json& j, ErrorInfo& out, Path p);
bool read(const Json& j, LaunchOutcome& out, Path p);
bool read(const Json& j, SessionEndReason& out, Path p);
bool read(const Json& j, EventPayload& out, Path p);
bool read(const Json& j, Event& out, Path p);

}  // namespace quillarn::protocol::detail
