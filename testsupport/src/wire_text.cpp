/*
 * Builds JSON lines for tests that play a service. They are responses with request_id, api_version
 * 1 and an ok or err result, events, entries and state snapshots. serve_until_subscribed plays a
 * connection's first two request/response exchanges.
 */
#include "quillarn/testsupport/wire_text.hpp"

#include "quillarn/testsupport/fake_service.hpp"

namespace quillarn::testsupport::wire {

// The texts are spliced as they are, not escaped: tests pick texts that need
// no escaping, and a broken one is sometimes the point.

std::string ok_response(std::string_view value, std::uint64_t request_id) {
  // ok_response("true", 3) gives {"request_id":3,"api_version":1,"result":{"ok":true}}.
  return R"({"request_id":)" + std::to_string(request_id) + R"(,"api_version":1,"result":{"ok":)" +
         std::string(value) + "}}";
}

std::string err_response(std::string_view code, std::string_view message, std::uint64_t request_id) {
  return R"({"request_id":)" + std::to_string(request_id) + R"(,"api_version":1,"result":{"err":{"code":")" +
         std::string(code) + R"(","message":")" + std::string(message) + R"("}}})";
}

std::string event(std::string_view payload, std::string_view timestamp) {
  return R"({"api_version":1,"timestamp":")" + std::string(timestamp) + R"(","payload":)" + std::string(payload) +
         "}";
}

// The label repeats the id; the entry is always enabled with no reasons.
std::string entry(std::string_view id) {
  std::string text(id);
  return R"({"entry_id":")" + text + R"(","label":")" + text +
         R"(","kind_tag":"process","enabled":true,"reasons":[]})";
}

std::string snapshot(const std::vector<std::string>& entry_ids, const std::optional<std::string>& session_label) {
  std::string entries;
  // Commas go only between entries: ids {"a","b"} give entry(a),entry(b).
  for (const auto& id : entry_ids) entries += (entries.empty() ? "" : ",") + entry(id);
  std::string session;
  if (session_label) {
    session = R"(,"current_session":{"session_id":"0b7e0d4e-7c1f-4a55-9d7e-2f3a4b5c6d7e","entry_id":"paint",)"
              R"("label":")" + *session_label + R"(","state":"running","started_at":"2026-01-01T10:00:00Z",)"
              R"("warnings_issued":[]})";
  }
  // entry_count is the size of the list; current_session is appended only when a label is given.
  return R"({"api_version":1,"policy_loaded":true,"entry_count":)" + std::to_string(entry_ids.size()) +
         R"(,"entries":[)" + entries + "]" + session + "}";
}

// Returns false if either read fails. The second answer and after_subscribe are written together
// in one write.
bool serve_until_subscribed(FakeConnection& conn, const std::string& snapshot, const std::string& after_subscribe) {
  if (!conn.read_line()) return false;
  conn.write(ok_line(snapshot, 1));
  if (!conn.read_line()) return false;
  conn.write(ok_line("null", 2) + after_subscribe);
  return true;
}

}  // namespace quillarn::testsupport::wire
