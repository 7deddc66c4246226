#pragma once

// A fake service for tests of the whole window: it answers every state
// request with what `snapshot` gives at that moment, keeps every subscribed
// connection open until the test ends, and answers a "launch" with what
// `on_launch` writes.
//
//   ScriptedService service(wire::snapshot({"paint", "music"}), approve_launch);
//   LauncherApp::build_ui(app, service.socket_path());

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "quillarn/testsupport/fake_service.hpp"
#include "quillarn/testsupport/gate.hpp"

namespace quillarn::launcher::test_support {

class ScriptedService {
public:
  using LaunchHandler = std::function<void(testsupport::FakeConnection&)>;

  ScriptedService(std::string snapshot, LaunchHandler on_launch);
  // `snapshot` runs on the service's thread, once per state request.
  ScriptedService(std::function<std::string()> snapshot, LaunchHandler on_launch);
  // Lets the held connections go before the service is torn down.
  ~ScriptedService();
  ScriptedService(const ScriptedService&) = delete;
  ScriptedService& operator=(const ScriptedService&) = delete;

  [[nodiscard]] const std::filesystem::path& socket_path() const { return fake_.socket_path(); }

  // The "launch" requests received, as sent.
  [[nodiscard]] std::vector<std::string> launches() const;
  [[nodiscard]] std::size_t state_requests() const;

private:
  testsupport::Gate hold_;
  testsupport::FakeService fake_;
};

// A launch handler that approves every launch with a fixed session id.
void approve_launch(testsupport::FakeConnection& conn);

}  // namespace quillarn::launcher::test_support
