/*
 * Serves each fake connection by its first line: a "launch" goes to `on_launch`, anything else is
 * answered with the snapshot of that moment. A second line on the same connection gets a null
 * answer, and the connection is then held on `hold_` until the destructor opens it or five minutes
 * pass. `launches` and `state_requests` count by searching the fake's received lines.
 */
#include "scripted_service.hpp"

#include <chrono>
#include <utility>

#include "quillarn/testsupport/wire_text.hpp"

namespace quillarn::launcher::test_support {
namespace {

namespace wire = testsupport::wire;

// A substring test on the raw line, not a JSON parse; the closing quote keeps "launch" from also
// matching a longer method name.
bool is_request(const std::string& line, std::string_view method) {
  return line.find(R"("method":")" + std::string(method) + '"') != std::string::npos;
}

}  // namespace

// The fixed text is captured once and copied out on each state request.
ScriptedService::ScriptedService(std::string snapshot, LaunchHandler on_launch)
    : ScriptedService([snapshot = std::move(snapshot)] { return snapshot; }, std::move(on_launch)) {}

ScriptedService::ScriptedService(std::function<std::string()> snapshot, LaunchHandler on_launch)
    : fake_([this, snapshot = std::move(snapshot), on_launch = std::move(on_launch)](testsupport::FakeConnection& conn) {
        auto first = conn.read_line();
        if (!first) return;
        if (is_request(*first, "launch")) {
          on_launch(conn);
          return;
        }
        conn.write(wire::ok_line(snapshot(), 1));
        auto second = conn.read_line();
        if (!second) return;  // a single state request
        conn.write(wire::ok_line("null", 2));
        // Holds the subscribed connection open on this thread; without the gate, returning would
        // end the connection.
        hold_.wait(std::chrono::minutes(5));
      }) {}

// The body runs before any member is destroyed, so held handlers wake and return before `fake_`
// (declared after `hold_`, so destroyed first) tears down.
ScriptedService::~ScriptedService() { hold_.open(); }

std::vector<std::string> ScriptedService::launches() const {
  std::vector<std::string> out;
  for (const auto& r : fake_.received()) {
    if (is_request(r.line, "launch")) out.push_back(r.line);
  }
  return out;
}

std::size_t ScriptedService::state_requests() const {
  std::size_t n = 0;
  for (const auto& r : fake_.received()) n += is_request(r.line, "service_state");
  return n;
}

void approve_launch(testsupport::FakeConnection& conn) {
  conn.write(wire::ok_line(R"({"session_id":"0b7e0d4e-7c1f-4a55-9d7e-2f3a4b5c6d7e"})"));
}

}  // namespace quillarn::launcher::test_support
