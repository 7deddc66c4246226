// The window's launch, retry and stop actions against a fake service on a
// real socket: the states the window would show, the log lines, and the
// requests on the wire.

#include "app/actions.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio/post.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "quillarn/testsupport/fake_service.hpp"
#include "quillarn/testsupport/gate.hpp"
#include "quillarn/testsupport/temp_dir.hpp"
#include "quillarn/testsupport/wire_text.hpp"
#include "state_recorder.hpp"

namespace quillarn::launcher {
namespace {

using test_support::is;
using test_support::StateRecorder;
using testsupport::FakeConnection;
using testsupport::FakeService;
using testsupport::Gate;
using testsupport::OpenOnExit;
using testsupport::wire::err_line;
using testsupport::wire::ok_line;
using testsupport::wire::snapshot;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const std::string kSessionUuid = "6f1c2b9e-3a4d-4e5f-8a7b-1c2d3e4f5a6b";
const std::string kLaunchPaint = R"({"request_id":1,"api_version":1,"method":"launch","params":{"id":"paint"}})";
const std::string kStateRequest = R"({"request_id":1,"api_version":1,"method":"service_state","params":null})";
const std::string kStopRequest =
    R"({"request_id":1,"api_version":1,"method":"stop_current","params":{"mode":"graceful"}})";

// A fake service that gives each connection, in order, the next of
// `answers` after reading its request, then waits for the client to close.
FakeService::Handler answers_in_turn(std::vector<std::string> answers) {
  return [answers = std::move(answers)](FakeConnection& conn) {
    if (!conn.read_line() || conn.index() >= answers.size()) return;
    conn.write(answers[conn.index()]);
    while (conn.read_line()) {
    }
  };
}

std::string level_and_message(const test_logs::LogLine& line) {
  switch (line.level) {
    case spdlog::level::debug: return "DEBUG " + line.message;
    case spdlog::level::info: return "INFO " + line.message;
    case spdlog::level::err: return "ERROR " + line.message;
    default: return "OTHER " + line.message;
  }
}

// What the actions of one window need and what the test reads back. Every
// action runs on a run time whose only worker the window holds up until
// finish(), so that the test sees the state the action set on the caller's
// thread before its task can replace it, and knows that the task did not run
// on the caller's thread.
class TestWindow {
public:
  TestWindow() {
    auto runtime = UiRuntime::create(1);
    if (!runtime) throw std::runtime_error(runtime.error().what());
    runtime_ = *runtime;
    asio::post(runtime_->executor(), [this] { worker_free_.wait(); });
  }
  ~TestWindow() {
    worker_free_.open();
    runtime_.reset();
  }

  [[nodiscard]] WindowActions actions(const std::filesystem::path& socket) const {
    return WindowActions{shared, std::make_shared<const CommandClient>(socket), runtime_};
  }
  [[nodiscard]] std::shared_ptr<UiRuntime> runtime() const { return runtime_; }

  // Lets the worker run the task, then waits until the task has logged
  // `log_count` lines and the service has seen `connections` clients come
  // and go, and for one more turn of the worker: the task has ended by then.
  // The run time is gone afterwards, so nothing more can be published.
  void finish(std::size_t log_count, const FakeService* service = nullptr, std::size_t connections = 0) {
    worker_free_.open();
    EXPECT_TRUE(testsupport::wait_until([&] { return logs.lines().size() >= log_count; })) << joined_logs();
    if (service != nullptr) {
      EXPECT_TRUE(testsupport::wait_until(
          [&] { return service->connection_count() >= connections && service->open_connections() == 0; }));
    }
    Gate turned;
    asio::post(runtime_->executor(), [&] { turned.open(); });
    EXPECT_TRUE(turned.wait());
    runtime_.reset();
  }

  // "LEVEL message fields" for each line logged on the app target.
  [[nodiscard]] std::vector<std::string> logged() const {
    std::vector<std::string> out;
    for (const auto& l : logs.lines()) out.push_back(level_and_message(l));
    return out;
  }
  [[nodiscard]] std::string joined_logs() const {
    std::string out;
    for (const auto& l : logged()) out += l + "\n";
    return out;
  }

  // Every state the window saw, once the last one satisfies `last`.
  std::vector<LauncherState> states_ending_with(const std::function<bool(const LauncherState&)>& last) {
    EXPECT_NE(recorder.wait_for(last), StateRecorder::npos) << recorder.names();
    return recorder.states();
  }

  // The state the cell holds now, read from the cell itself; whatever is
  // published after this read makes published_since_read() true at once,
  // where the recorder, which follows the cell on a thread of its own, may
  // not have caught up yet.
  LauncherState read_cell() { return cell_.read(); }
  [[nodiscard]] bool published_since_read() const { return cell_.has_changed(); }

  test_logs::LogCapture logs{kAppTarget};
  SharedState shared;
  StateRecorder recorder{shared.reader()};

private:
  StateReader cell_ = shared.reader();
  Gate worker_free_;
  std::shared_ptr<UiRuntime> runtime_;
};

class ActionsTest : public ::testing::Test {
protected:
  void SetUp() override { logger(kAppTarget)->set_level(spdlog::level::debug); }
  void TearDown() override { logger(kAppTarget)->set_level(spdlog::level::info); }
};

TEST_F(ActionsTest, LaunchAnswers) {
  struct Case {
    std::string name;
    std::vector<std::string> answers;  // to the launch, then to the state request
    std::function<bool(const LauncherState&)> result;  // nullptr: stays Launching
    std::vector<std::string> logs;  // after "INFO Launch requested entry_id=paint"
  };
  auto active = [](std::optional<std::string> session_id, std::optional<util::Duration> remaining) {
    return [=](const LauncherState& s) {
      auto* a = std::get_if<state::SessionActive>(&s);
      return a != nullptr && a->label == "paint" && (!session_id || a->session_id.to_string() == *session_id) &&
             a->time_remaining == remaining;
    };
  };
  // The page names the entry the child chose, and a denial's first reason.
  auto error = [](std::string message, std::optional<protocol::ReasonCode> reason = std::nullopt) {
    return [=](const LauncherState& s) {
      auto* e = std::get_if<state::Error>(&s);
      return e != nullptr && e->message == message && e->reason == reason && e->entry_id == util::EntryId("paint");
    };
  };
  auto idle = [](const LauncherState& s) {
    auto* i = std::get_if<state::Idle>(&s);
    return i != nullptr && i->entries.size() == 2 && i->entries[0].entry_id.str() == "paint" &&
           i->entries[1].entry_id.str() == "music";
  };
  const std::string launch_error = "Server error: spawn failed";
  const Case cases[] = {
      {"approved without deadline",
       {ok_line(R"({"session_id":")" + kSessionUuid + R"("})")},
       active(kSessionUuid, std::nullopt),
       {"INFO Launch approved, setting SessionActive session_id=" + kSessionUuid}},
      {"approved with a deadline",
       {ok_line(R"({"session_id":")" + kSessionUuid + R"(","deadline":"2999-01-01T10:00:00+02:00"})")},
       [before = util::now()](const LauncherState& s) {
         // Worked out once, between the call and now.
         auto deadline = *util::Timestamp::parse_rfc3339("2999-01-01T08:00:00Z");
         auto* a = std::get_if<state::SessionActive>(&s);
         return a != nullptr && a->label == "paint" && a->session_id.to_string() == kSessionUuid &&
                a->time_remaining && *a->time_remaining <= deadline.since(before) &&
                *a->time_remaining >= deadline.since(util::now());
       },
       {"INFO Launch approved, setting SessionActive session_id=" + kSessionUuid}},
      {"approved with a deadline already past",
       {ok_line(R"({"session_id":")" + kSessionUuid + R"(","deadline":"2020-01-01T10:00:00+02:00"})")},
       active(kSessionUuid, util::Duration{}),
       {"INFO Launch approved, setting SessionActive session_id=" + kSessionUuid}},
      {"approved, id in braces and upper case",
       {ok_line(R"({"session_id":"{6F1C2B9E-3A4D-4E5F-8A7B-1C2D3E4F5A6B}"})")},
       active(kSessionUuid, std::nullopt),
       {"INFO Launch approved, setting SessionActive session_id={6F1C2B9E-3A4D-4E5F-8A7B-1C2D3E4F5A6B}"}},
      {"approved, id as a URN",
       {ok_line(R"({"session_id":"urn:uuid:)" + kSessionUuid + R"("})")},
       active(kSessionUuid, std::nullopt),
       {"INFO Launch approved, setting SessionActive session_id=urn:uuid:" + kSessionUuid}},
      {"approved, id not a UUID",
       {ok_line(R"({"session_id":"session-42"})")},
       active(std::nullopt, std::nullopt),
       {"INFO Launch approved, setting SessionActive session_id=session-42"}},
      {"denied",
       {ok_line(R"({"reasons":[{"code":"outside_time_window"},)"
                R"({"code":"quota_exhausted","used":{"secs":5,"nanos":0},"quota":{"secs":5,"nanos":0}}]})")},
       error("Outside allowed time window, Daily quota exhausted",
             protocol::ReasonCode{protocol::reason::OutsideTimeWindow{std::nullopt}}),
       {"ERROR Launch denied message=Outside allowed time window, Daily quota exhausted"}},
      {"failed, nothing running",
       {err_line("internal", "spawn failed"), ok_line(snapshot({"paint", "music"}))},
       idle,
       {"ERROR Launch failed on server error=" + launch_error}},
      {"answer neither approval nor denial, nothing running",
       {ok_line("{}"), ok_line(snapshot({"paint", "music"}))},
       idle,
       {"ERROR Launch failed on server error=JSON error: data did not match any variant of untagged enum "
        "LaunchOutcome"}},
      {"failed, a session running anyway",
       {err_line("internal", "spawn failed"), ok_line(snapshot({"paint"}, "Paint"))},
       nullptr,
       {"ERROR Launch failed on server error=" + launch_error, "DEBUG Session still active after spawn failure"}},
      {"failed, and the state too",
       {err_line("internal", "spawn failed"), err_line("internal", "busy")},
       error("Launch failed: " + launch_error),
       {"ERROR Launch failed on server error=" + launch_error,
        "ERROR Failed to get state after launch failure error=Server error: busy"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestWindow window;
    FakeService service(answers_in_turn(c.answers));
    window.actions(service.socket_path()).launch(util::EntryId("paint"));
    // The action has returned, and its task can't have run yet.
    ASSERT_EQ(window.recorder.wait_for(is<state::Launching>), 0u) << window.recorder.names();
    EXPECT_EQ(std::get<state::Launching>(window.recorder.states()[0]).entry_id, "paint");
    EXPECT_TRUE(is<state::Launching>(window.read_cell()));
    EXPECT_EQ(service.connection_count(), 0u);

    std::vector<std::string> logs = {"INFO Launch requested entry_id=paint"};
    logs.insert(logs.end(), c.logs.begin(), c.logs.end());
    window.finish(logs.size(), &service, c.answers.size());

    if (c.result) {
      EXPECT_EQ(window.states_ending_with(c.result).size(), 2u) << window.recorder.names();
      // Nothing came after the result.
      EXPECT_TRUE(c.result(window.read_cell())) << window.recorder.names();
    } else {
      EXPECT_FALSE(window.published_since_read()) << window.recorder.names();
    }
    EXPECT_THAT(window.logged(), ElementsAreArray(logs));
    std::vector<FakeService::ReceivedLine> requests = {{0, kLaunchPaint}};
    if (c.answers.size() > 1) requests.push_back({1, kStateRequest});
    EXPECT_THAT(service.received(), ElementsAreArray(requests));
  }
}

// A program that ends at once: the event connection brings its session's
// start, end and the fresh state before the launch's own answer is read.
// The answer then leaves the newer state alone.
TEST_F(ActionsTest, AnApprovalReadAfterTheServicesEventsKeepsTheirState) {
  TestWindow window;
  FakeService service(answers_in_turn({ok_line(R"({"session_id":")" + kSessionUuid + R"("})")}));
  window.actions(service.socket_path()).launch(util::EntryId("paint"));
  ASSERT_EQ(window.recorder.wait_for(is<state::Launching>), 0u) << window.recorder.names();
  // What the connection loop publishes for "state_changed" with no session.
  window.shared.set(state::Idle{{}});
  window.finish(3, &service, 1);
  EXPECT_THAT(window.logged(),
              ElementsAre("INFO Launch requested entry_id=paint",
                          "INFO Launch approved, setting SessionActive session_id=" + kSessionUuid,
                          "DEBUG Launch answered after the service's events, keeping their state"));
  EXPECT_TRUE(is<state::Idle>(window.read_cell())) << window.recorder.names();
  EXPECT_EQ(window.recorder.wait_for(is<state::Idle>), 1u) << window.recorder.names();
  EXPECT_EQ(window.recorder.states().size(), 2u) << window.recorder.names();
}

TEST_F(ActionsTest, RetryProbesTheService) {
  struct Case {
    std::string name;
    bool service_up;
    std::vector<std::string> logs;
    bool disconnected;  // the probe failed: Disconnected follows Connecting
  };
  testsupport::TempDir nowhere;
  const Case cases[] = {
      {"service down", false,
       {"INFO Retry connection requested",
        "ERROR Reconnect failed error=IO error: No such file or directory"},
       true},
      {"service up", true, {"INFO Retry connection requested"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestWindow window;
    std::optional<FakeService> service;
    if (c.service_up) service.emplace(answers_in_turn({ok_line(snapshot({"paint"}))}));
    window.actions(service ? service->socket_path() : nowhere / "quillarnd.sock").retry();
    ASSERT_EQ(window.recorder.wait_for(is<state::Connecting>), 0u) << window.recorder.names();
    EXPECT_TRUE(is<state::Connecting>(window.read_cell()));

    window.finish(c.logs.size(), service ? &*service : nullptr, 1);
    if (c.disconnected) {
      EXPECT_EQ(window.states_ending_with(is<state::Disconnected>).size(), 2u) << window.recorder.names();
      EXPECT_TRUE(is<state::Disconnected>(window.read_cell())) << window.recorder.names();
    } else {
      EXPECT_FALSE(window.published_since_read()) << window.recorder.names();
    }
    EXPECT_THAT(window.logged(), ElementsAreArray(c.logs));
    if (service) {
      EXPECT_THAT(service->received(), ElementsAreArray({FakeService::ReceivedLine{0, kStateRequest}}));
    }
  }
}

TEST_F(ActionsTest, StopCurrentAnswers) {
  struct Case {
    std::string name;
    std::optional<std::string> answer;  // nullopt: no service
    std::vector<std::string> logs;
    std::optional<std::string> error_page;  // the Error text, when the state changes
  };
  testsupport::TempDir nowhere;
  const Case cases[] = {
      {"stopped", ok_line("null"), {"INFO stop_current acknowledged"}, std::nullopt},
      {"nothing running", err_line("not_found", "No active session"), {"DEBUG stop_current: no active session"},
       std::nullopt},
      {"nothing running, other wording", err_line("not_found", "Refused: NO ACTIVE SESSION to stop"),
       {"DEBUG stop_current: no active session"}, std::nullopt},
      {"refused", err_line("forbidden", "Session is locked"),
       {"ERROR stop_current failed error=Server error: Session is locked"},
       "Failed to stop current activity: Server error: Session is locked"},
      {"no active sessions is not the same", err_line("internal", "no active-session"),
       {"ERROR stop_current failed error=Server error: no active-session"},
       "Failed to stop current activity: Server error: no active-session"},
      {"service down", std::nullopt,
       {"ERROR stop_current failed error=IO error: No such file or directory"},
       "Failed to stop current activity: IO error: No such file or directory"},
  };
  const LauncherState shown = state::SessionActive{"Paint", *util::SessionId::parse(kSessionUuid), std::nullopt};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestWindow window;
    std::optional<FakeService> service;
    if (c.answer) service.emplace(answers_in_turn({*c.answer}));
    window.shared.set(shown);
    ASSERT_EQ(window.recorder.wait_for([&](const LauncherState& s) { return s == shown; }), 0u);
    EXPECT_EQ(window.read_cell(), shown);

    auto client = std::make_shared<const CommandClient>(service ? service->socket_path() : nowhere / "q.sock");
    request_stop_current(client, window.runtime(), window.shared);
    window.finish(c.logs.size(), service ? &*service : nullptr, 1);

    if (c.error_page) {
      const LauncherState error = state::Error{*c.error_page};
      auto states = window.states_ending_with([&](const LauncherState& s) { return s == error; });
      EXPECT_EQ(states.size(), 2u) << window.recorder.names();
      EXPECT_EQ(window.read_cell(), error) << window.recorder.names();
    } else {
      EXPECT_FALSE(window.published_since_read()) << window.recorder.names();
    }
    EXPECT_THAT(window.logged(), ElementsAreArray(c.logs));
    if (service) {
      EXPECT_THAT(service->received(), ElementsAreArray({FakeService::ReceivedLine{0, kStopRequest}}));
    }
  }
}

// A service that takes the request and never answers: the action returns
// at once, the window stays on Launching, and the run time's other worker
// still serves the next action.
TEST_F(ActionsTest, UnansweredLaunchLeavesTheCallerAndTheOtherWorkersFree) {
  auto runtime = UiRuntime::create();
  ASSERT_TRUE(runtime.has_value()) << runtime.error().what();
  ASSERT_GE((*runtime)->worker_count(), 2u);
  SharedState shared;
  StateReader cell = shared.reader();
  Gate answer;
  FakeService service([&](FakeConnection& conn) {
    auto request = conn.read_line();
    if (!request) return;
    if (request->find(R"("method":"launch")") != std::string::npos) {
      answer.wait();
      return;
    }
    conn.write(ok_line(snapshot({"paint"})));
    while (conn.read_line()) {
    }
  });
  OpenOnExit release{answer};
  WindowActions actions{shared, std::make_shared<const CommandClient>(service.socket_path()), *runtime};

  actions.launch(util::EntryId("paint"));
  ASSERT_TRUE(testsupport::wait_until([&] { return service.received().size() == 1; }));
  EXPECT_EQ(service.received()[0].line, kLaunchPaint);
  const LauncherState now = cell.read();
  EXPECT_TRUE(is<state::Launching>(now)) << state_name(now);

  // The probe's connection is answered and closed while the launch waits.
  actions.retry();
  ASSERT_TRUE(testsupport::wait_until([&] { return service.connection_count() == 2 && service.open_connections() == 1; }));
  EXPECT_EQ(service.received().at(1).line, kStateRequest);
  EXPECT_EQ(service.open_connections(), 1u);  // the launch still waits for its answer
}

}  // namespace
}  // namespace quillarn::launcher
