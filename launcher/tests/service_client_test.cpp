#include "client/service_client.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "state_recorder.hpp"
#include "quillarn/ipc/client.hpp"
#include "quillarn/testsupport/fake_service.hpp"
#include "quillarn/testsupport/gate.hpp"
#include "quillarn/testsupport/process.hpp"
#include "quillarn/testsupport/run_task.hpp"
#include "quillarn/testsupport/temp_dir.hpp"
#include "quillarn/testsupport/wire_text.hpp"

namespace quillarn::launcher {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;
using test_support::is;
using test_support::StateRecorder;
using testsupport::FakeConnection;
using testsupport::FakeService;
using testsupport::Gate;
using testsupport::OpenOnExit;
using testsupport::wire::event_line;
using testsupport::wire::err_line;
using testsupport::wire::ok_line;
using testsupport::wire::snapshot;
using testsupport::wire::serve_until_subscribed;

constexpr auto kPatience = 20s;
// Short enough to keep the suite quick, long enough that a Disconnected
// between attempts is plainly visible in the logs' timestamps.
constexpr auto kTestDelay = 300ms;

// ------------------------------------------------------------ fixtures

// Runs the loop on an io_context and thread of its own; stopping the
// io_context is the only way out of the loop, and it closes the connection.
class LoopRunner {
public:
  LoopRunner(std::filesystem::path path, SharedState state, std::chrono::milliseconds delay) {
    asio::co_spawn(io_, ServiceClient::run(ServiceClient(std::move(path), std::move(state), delay)),
                   [](std::exception_ptr escaped) {
                     if (escaped) ADD_FAILURE() << "the connection loop ended with an exception";
                   });
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LoopRunner() {
    io_.stop();
    thread_.join();
  }

private:
  asio::io_context io_;
  std::thread thread_;
};

std::function<bool(const LauncherState&)> idle_with(std::vector<std::string> ids) {
  return [ids](const LauncherState& s) {
    auto* idle = std::get_if<state::Idle>(&s);
    if (idle == nullptr || idle->entries.size() != ids.size()) return false;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (idle->entries[i].entry_id.str() != ids[i]) return false;
    }
    return true;
  };
}

std::function<bool(const LauncherState&)> session_labelled(std::string label) {
  return [label](const LauncherState& s) {
    auto* active = std::get_if<state::SessionActive>(&s);
    return active != nullptr && active->label == label;
  };
}

class ServiceClientTest : public ::testing::Test {
protected:
  void start(const std::filesystem::path& path, std::chrono::milliseconds delay = kTestDelay) {
    loop_.emplace(path, shared_, delay);
  }
  void TearDown() override { loop_.reset(); }

  // The client target's messages, in order.
  std::vector<std::string> client_messages() const {
    std::vector<std::string> out;
    for (auto& l : logs_.lines()) {
      if (l.target == kClientTarget) out.push_back(l.message);
    }
    return out;
  }
  std::vector<test_logs::LogLine> client_lines_starting(std::string_view prefix) const {
    std::vector<test_logs::LogLine> out;
    for (auto& l : logs_.lines()) {
      if (l.target == kClientTarget && l.message.starts_with(prefix)) out.push_back(l);
    }
    return out;
  }
  bool wait_for_log(std::string_view prefix, std::size_t count = 1) const {
    return testsupport::wait_until([&] { return client_lines_starting(prefix).size() >= count; }, kPatience);
  }

  test_logs::LogCapture logs_{std::vector<std::string>{kClientTarget, kStateTarget}};
  SharedState shared_;
  StateRecorder recorder_{shared_.reader()};
  std::optional<LoopRunner> loop_;
};

// ------------------------------------------------------------ wire texts

const std::string kSessionStarted =
    R"({"type":"session_started","session_id":"0b7e0d4e-7c1f-4a55-9d7e-2f3a4b5c6d7e","entry_id":"paint",)"
    R"("label":"Paint"})";

// ------------------------------------------------------------ tests

TEST_F(ServiceClientTest, ServiceDownRetriesAtTheDelayThenFollowsTheServiceOnceUp) {
  testsupport::TempDir dir;
  auto path = dir / "quillarnd.sock";
  start(path);

  ASSERT_TRUE(wait_for_log("Connection error", 3));
  // Each attempt: Connecting, then the failure with only the outer text.
  auto messages = client_messages();
  for (std::size_t i = 0; i + 1 < 6; i += 2) {
    EXPECT_EQ(messages.at(i), "Connecting to quillarnd path=" + path.string());
    EXPECT_EQ(messages.at(i + 1), "Connection error error=Failed to connect to quillarnd");
  }
  // One attempt per delay: each attempt begins at least the delay after the
  // previous one failed.
  auto attempts = client_lines_starting("Connecting to quillarnd");
  auto failures = client_lines_starting("Connection error");
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_GE(attempts.at(i).time - failures.at(i - 1).time, kTestDelay) << "attempt " << i;
  }
  for (const auto& s : recorder_.states()) {
    EXPECT_TRUE(is<state::Connecting>(s) || is<state::Disconnected>(s)) << state_name(s);
  }
  ASSERT_NE(recorder_.wait_for(is<state::Disconnected>), StateRecorder::npos) << recorder_.names();

  // The service comes up at the path the loop keeps trying, and is slow to
  // answer: the window stays on Connecting meanwhile.
  Gate answer;
  Gate hold;
  FakeService service([&](FakeConnection& conn) {
    if (!answer.wait()) return;
    if (serve_until_subscribed(conn, snapshot({"paint", "music"}))) hold.wait();
  });
  OpenOnExit release{hold};
  OpenOnExit release_answer{answer};
  std::filesystem::create_symlink(service.socket_path(), path);
  ASSERT_TRUE(testsupport::wait_until([&] { return service.connection_count() == 1; }, kPatience));
  ASSERT_TRUE(testsupport::wait_until([&] { return is<state::Connecting>(recorder_.latest()); }, kPatience))
      << recorder_.names();
  answer.open();

  ASSERT_NE(recorder_.wait_for(idle_with({"paint", "music"})), StateRecorder::npos) << recorder_.names();
  ASSERT_TRUE(wait_for_log("Subscribed to events, entering event loop"));
  auto last = client_messages();
  auto connecting = std::find(last.rbegin(), last.rend(), "Connecting to quillarnd path=" + path.string());
  ASSERT_NE(connecting, last.rend());
  EXPECT_THAT(std::vector<std::string>(connecting.base() - 1, last.end()),
              testing::ElementsAre("Connecting to quillarnd path=" + path.string(), "Connected to quillarnd",
                                   "Fetching initial service_state", "Subscribing to events",
                                   "Subscribed to events, entering event loop"));
  // Both requests went over one connection, state first.
  auto received = service.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_THAT(received[0].line, HasSubstr(R"("method":"service_state")"));
  EXPECT_THAT(received[1].line, HasSubstr(R"("method":"subscribe_events")"));
  EXPECT_EQ(received[0].connection, received[1].connection);
}

TEST_F(ServiceClientTest, ProgramDelayIsTwoSeconds) {
  testsupport::TempDir dir;
  loop_.emplace(dir / "absent.sock", shared_, ServiceClient::kRetryDelay);
  ASSERT_TRUE(wait_for_log("Connecting to quillarnd", 2));
  auto attempts = client_lines_starting("Connecting to quillarnd");
  auto failures = client_lines_starting("Connection error");
  EXPECT_GE(attempts.at(1).time - failures.at(0).time, 2s);
}

// Whatever goes wrong before the event loop costs one reconnection, with
// the failure's own text in the log; the next connection works normally.
TEST_F(ServiceClientTest, FailureBeforeTheEventLoopReconnects) {
  struct Case {
    const char* name;
    // Waits at the gate before failing when the snapshot was published, so
    // that the test sees the snapshot's state before it is replaced.
    std::function<void(FakeConnection&, Gate&)> first_connection;
    std::string logged_error;  // prefix of the "Connection error" field
    bool snapshot_shown;       // the first connection's snapshot was published
  };
  const std::vector<Case> cases = {
      {"state request refused",
       [](FakeConnection& c, Gate&) {
         c.read_line();
         c.write(err_line("internal", "not now", 1));
       },
       "Connection error error=Server error: not now", false},
      {"snapshot that does not decode",
       [](FakeConnection& c, Gate&) {
         c.read_line();
         c.write(ok_line(R"({"api_version":1,"policy_loaded":true,"entry_count":0,"entries":null})", 1));
       },
       "Connection error error=JSON error: ", false},
      {"closed without an answer", [](FakeConnection& c, Gate&) { c.read_line(); }, "Connection error error=Connection closed",
       false},
      {"subscription refused",
       [](FakeConnection& c, Gate& shown) {
         c.read_line();
         c.write(ok_line(snapshot({"first"}), 1));
         c.read_line();
         shown.wait();
         c.write(err_line("internal", "no events for you", 2));
       },
       "Connection error error=Server error: no events for you", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    Gate shown;
    Gate hold;
    FakeService service([&](FakeConnection& conn) {
      if (conn.index() == 0) {
        c.first_connection(conn, shown);
      } else if (serve_until_subscribed(conn, snapshot({"second"}))) {
        hold.wait();
      }
    });
    OpenOnExit release{hold};
    OpenOnExit release_shown{shown};
    std::size_t mark = recorder_.states().size();
    start(service.socket_path());
    if (c.snapshot_shown) {
      ASSERT_NE(recorder_.wait_for(idle_with({"first"}), mark), StateRecorder::npos) << recorder_.names();
      shown.open();
    }

    std::size_t second = recorder_.wait_for(idle_with({"second"}), mark);
    ASSERT_NE(second, StateRecorder::npos) << recorder_.names();
    auto errors = client_lines_starting("Connection error");
    ASSERT_GE(errors.size(), 1u);
    EXPECT_THAT(errors[0].message, StartsWith(c.logged_error));
    EXPECT_EQ(service.connection_count(), 2u);
    loop_.reset();
  }
}

TEST_F(ServiceClientTest, MalformedEventLineCostsAReconnectionAndAFreshSnapshot) {
  Gate shown;
  Gate hold;
  FakeService service([&](FakeConnection& conn) {
    if (conn.index() == 0) {
      if (!serve_until_subscribed(conn, snapshot({"before"})) || !shown.wait()) return;
      conn.write("{\"api_version\":1,\"timestamp\":\"2026-01-01T10:00:00Z\",\"payload\":{\"type\":\"teleport\"}}\n");
      // The connection stays open: only the bad line can end the session.
      hold.wait();
    } else if (serve_until_subscribed(conn, snapshot({"after"}))) {
      hold.wait();
    }
  });
  OpenOnExit release{hold};
  OpenOnExit release_shown{shown};
  start(service.socket_path());

  std::size_t before = recorder_.wait_for(idle_with({"before"}));
  ASSERT_NE(before, StateRecorder::npos) << recorder_.names();
  shown.open();
  ASSERT_NE(recorder_.wait_for(idle_with({"after"}), before + 1), StateRecorder::npos) << recorder_.names();

  auto stream_errors = client_lines_starting("Event stream error");
  ASSERT_EQ(stream_errors.size(), 1u);
  EXPECT_THAT(stream_errors[0].message, StartsWith("Event stream error error=JSON error: "));
  EXPECT_EQ(stream_errors[0].level, spdlog::level::err);
  auto errors = client_lines_starting("Connection error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message.substr(std::string("Connection error ").size()),
            stream_errors[0].message.substr(std::string("Event stream error ").size()));
  // The reconnection waited out the delay.
  auto attempts = client_lines_starting("Connecting to quillarnd");
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_GE(attempts[1].time - errors[0].time, kTestDelay);
  EXPECT_EQ(service.connection_count(), 2u);
}

TEST_F(ServiceClientTest, ShutdownEventDisconnectsAtOnceThenTheStreamEndReconnects) {
  Gate shown;
  Gate close_first;
  Gate hold;
  FakeService service([&](FakeConnection& conn) {
    if (conn.index() == 0) {
      if (!serve_until_subscribed(conn, snapshot({"a"})) || !shown.wait()) return;
      conn.write(event_line(R"({"type":"shutdown"})"));
      close_first.wait();  // returning closes the connection
    } else if (serve_until_subscribed(conn, snapshot({"b"}))) {
      hold.wait();
    }
  });
  OpenOnExit release{hold};
  OpenOnExit release_first{close_first};
  OpenOnExit release_shown{shown};
  start(service.socket_path());

  std::size_t idle = recorder_.wait_for(idle_with({"a"}));
  ASSERT_NE(idle, StateRecorder::npos) << recorder_.names();
  shown.open();
  std::size_t down = recorder_.wait_for(is<state::Disconnected>, idle + 1);
  ASSERT_NE(down, StateRecorder::npos) << recorder_.names();
  // Disconnected came from the event: the stream is still open and the loop
  // is still reading it.
  EXPECT_TRUE(client_lines_starting("Event stream error").empty());
  EXPECT_TRUE(client_lines_starting("Connection error").empty());
  EXPECT_EQ(service.connection_count(), 1u);
  ASSERT_EQ(client_lines_starting("Received event from quillarnd (client)").size(), 1u);

  close_first.open();
  ASSERT_NE(recorder_.wait_for(idle_with({"b"}), down + 1), StateRecorder::npos) << recorder_.names();
  auto errors = client_lines_starting("Connection error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "Connection error error=Connection closed");
}

TEST_F(ServiceClientTest, EventRightBehindTheSubscriptionAnswerIsApplied) {
  Gate hold;
  FakeService service([&](FakeConnection& conn) {
    // One write: the answer and the event arrive in the same read.
    if (serve_until_subscribed(conn, snapshot({"paint"}), event_line(kSessionStarted))) hold.wait();
  });
  OpenOnExit release{hold};
  start(service.socket_path());

  std::size_t idle = recorder_.wait_for(idle_with({"paint"}));
  std::size_t active = recorder_.wait_for(session_labelled("Paint"));
  ASSERT_NE(active, StateRecorder::npos) << recorder_.names();
  // The snapshot may be coalesced away by the reader; if it was seen, it came
  // first.
  if (idle != StateRecorder::npos) {
    EXPECT_LT(idle, active);
  }
  auto received = client_lines_starting("Received event from quillarnd (client)");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_THAT(received[0].message, HasSubstr("SessionStarted"));
  EXPECT_TRUE(client_lines_starting("Event stream error").empty());
}

// ------------------------------------------------------------ against the sim

// Sends one launch request on a connection of its own, as the window does.
ipc::IpcResult<protocol::LaunchOutcome> launch(const std::filesystem::path& path, const std::string& entry) {
  return testsupport::run_task<ipc::IpcResult<protocol::LaunchOutcome>>(
      [&]() -> asio::awaitable<ipc::IpcResult<protocol::LaunchOutcome>> {
        auto client = co_await ipc::IpcClient::connect(path);
        if (!client) co_return util::Unexpected{client.error()};
        co_return co_await client->launch(util::EntryId(entry));
      });
}

constexpr std::size_t kPolicyEntries = 20;  // tools/quillarnd-sim/example-policy.json

bool idle_with_policy(const LauncherState& s) {
  auto* idle = std::get_if<state::Idle>(&s);
  return idle != nullptr && idle->entries.size() == kPolicyEntries && idle->entries[0].entry_id.str() == "drawing-pad";
}

class SimTest : public ServiceClientTest {
protected:
  // Starts the loop and waits until it shows the sim's entries and has
  // subscribed: the snapshot is shown before the loop subscribes, and a
  // session started in between would only be seen with the next event.
  // Returns the index of the Idle state, or npos.
  std::size_t follow_sim() {
    start(socket_);
    std::size_t i = recorder_.wait_for(idle_with_policy);
    if (i == StateRecorder::npos || !wait_for_log("Subscribed to events, entering event loop")) {
      return StateRecorder::npos;
    }
    return i;
  }

  std::unique_ptr<testsupport::ChildProcess> start_sim() {
    auto sim = std::make_unique<testsupport::ChildProcess>(
        QUILLARN_SIM_EXE,
        std::vector<std::string>{"--socket", socket_.string(), "--policy", QUILLARN_SIM_POLICY, "--pretend-sessions"});
    EXPECT_TRUE(sim->wait_for_stdout("listening")) << sim->stderr_text();
    return sim;
  }

  testsupport::TempDir dir_;
  std::filesystem::path socket_ = dir_ / "quillarnd.sock";
};

TEST_F(SimTest, SessionEndsThenServiceRestartsWhileASessionIsShown) {
  auto sim = start_sim();
  std::size_t i = follow_sim();
  ASSERT_NE(i, StateRecorder::npos) << recorder_.names();

  // A session started elsewhere reaches the window through the events.
  auto outcome = launch(socket_, "drawing-pad");
  ASSERT_TRUE(outcome.has_value()) << outcome.error().what();
  ASSERT_TRUE(std::holds_alternative<protocol::launch::Approved>(*outcome));
  i = recorder_.wait_for(session_labelled("Drawing Pad"), i + 1);
  ASSERT_NE(i, StateRecorder::npos) << recorder_.names();

  // The session ends: Connecting until the snapshot that follows.
  sim->write_stdin("end-session\n");
  ASSERT_TRUE(sim->wait_for_stdout("ok end-session"));
  i = recorder_.wait_for(idle_with_policy, i + 1);
  ASSERT_NE(i, StateRecorder::npos) << recorder_.names();
  EXPECT_THAT(logs_.messages(), testing::Contains("Session ended event - setting Connecting session_id=" +
                                                  std::get<protocol::launch::Approved>(*outcome).session_id +
                                                  " entry_id=drawing-pad reason=AdminStop"));

  // Another session, and then the service dies under it.
  ASSERT_TRUE(launch(socket_, "story-writer").has_value());
  i = recorder_.wait_for(session_labelled("Story Writer"), i + 1);
  ASSERT_NE(i, StateRecorder::npos) << recorder_.names();
  ASSERT_EQ(::kill(sim->pid(), SIGKILL), 0);
  sim->wait();
  i = recorder_.wait_for(is<state::Disconnected>, i + 1);
  ASSERT_NE(i, StateRecorder::npos) << recorder_.names();
  ASSERT_TRUE(wait_for_log("Event stream error"));
  EXPECT_EQ(client_lines_starting("Event stream error").back().message, "Event stream error error=Connection closed");

  // It comes back without the session; the loop finds it on its own.
  auto again = start_sim();
  ASSERT_NE(recorder_.wait_for(idle_with_policy, i + 1), StateRecorder::npos) << recorder_.names();
  auto errors = client_lines_starting("Connection error");
  auto attempts = client_lines_starting("Connecting to quillarnd");
  ASSERT_GE(attempts.size(), 2u);
  EXPECT_GE(attempts.back().time - errors.back().time, kTestDelay);
}

TEST_F(SimTest, ShutdownCommandDisconnectsAndTheLoopKeepsTrying) {
  auto sim = start_sim();
  std::size_t i = follow_sim();
  ASSERT_NE(i, StateRecorder::npos) << recorder_.names();

  sim->write_stdin("shutdown\n");
  auto ended = sim->wait();
  EXPECT_EQ(ended.exit_status, 0) << ended.err;
  ASSERT_NE(recorder_.wait_for(is<state::Disconnected>, i + 1), StateRecorder::npos) << recorder_.names();
  ASSERT_TRUE(wait_for_log("Connection error error=Failed to connect to quillarnd", 2));

  auto shutdown_seen = client_lines_starting("Received event from quillarnd (client)");
  ASSERT_FALSE(shutdown_seen.empty());
  EXPECT_THAT(shutdown_seen.back().message, HasSubstr("Shutdown"));
  // The stream ended after the event: its end went down the error path.
  EXPECT_FALSE(client_lines_starting("Event stream error").empty());
}

// ------------------------------------------------------------ the real thread

// The thread is detached and runs until the process ends, so it gets a
// process of its own.
TEST(ConnectionThreadTest, RunsTheLoopUntilTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Gate hold;
        FakeService service([&](FakeConnection& conn) {
          if (serve_until_subscribed(conn, snapshot({"paint"}))) hold.wait();
        });
        SharedState shared;
        StateReader reader = shared.reader();
        if (!start_connection_thread(service.socket_path(), shared).has_value()) std::_Exit(2);
        auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
          reader.wait_changed_for(100ms);
          if (idle_with({"paint"})(reader.read())) std::_Exit(0);
        }
        std::_Exit(1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillarn::launcher
