#pragma once

// The service's side of the wire, as text for fake services to write: the
// answer envelopes, events, entries and snapshots. Each *_response, event,
// entry and snapshot is one compact JSON text; the *_line forms add the line
// feed that ends a message on the socket.
//
//   conn.write(wire::ok_line(wire::snapshot({"paint", "music"})));
//   conn.write(wire::err_line("forbidden", "No active session"));
//   conn.write(wire::event_line(R"({"type":"shutdown"})"));

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillarn::testsupport {
class FakeConnection;
}

namespace quillarn::testsupport::wire {

// {"request_id":..,"api_version":1,"result":{"ok":<value>}}
std::string ok_response(std::string_view value, std::uint64_t request_id = 1);
// {"request_id":..,"api_version":1,"result":{"err":{"code":..,"message":..}}}
std::string err_response(std::string_view code, std::string_view message, std::uint64_t request_id = 1);
// {"api_version":1,"timestamp":..,"payload":<payload>}
std::string event(std::string_view payload, std::string_view timestamp = "2026-01-01T10:00:00Z");

// An enabled "process" entry without reasons, labelled with its own id.
std::string entry(std::string_view id);
// A loaded policy offering entry(id) for each id, in order; with a label, a
// running session of that label (session id 0b7e0d4e-7c1f-4a55-9d7e-2f3a4b5c6d7e,
// entry "paint", no deadline).
std::string snapshot(const std::vector<std::string>& entry_ids,
                     const std::optional<std::string>& session_label = std::nullopt);

// The event connection's opening, from the service's side: answers the
// state request with `snapshot` and the subscription with "ok", followed in
// the same write by `after_subscribe`. False when the client went away first.
bool serve_until_subscribed(FakeConnection& conn, const std::string& snapshot, const std::string& after_subscribe = "");

inline std::string ok_line(std::string_view value, std::uint64_t request_id = 1) {
  return ok_response(value, request_id) + "\n";
}
inline std::string err_line(std::string_view code, std::string_view message, std::uint64_t request_id = 1) {
  return err_response(code, message, request_id) + "\n";
}
inline std::string event_line(std::string_view payload, std::string_view timestamp = "2026-01-01T10:00:00Z") {
  return event(payload, timestamp) + "\n";
}

}  // namespace quillarn::testsupport::wire
