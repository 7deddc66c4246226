/*
 * Tests CommandClient against FakeService, a scripted peer on a socket path, and tests
 * reason_to_message on its own. Each client test gives the service a reply or a handler and points
 * a client at its socket. It then runs one client coroutine to the end through run_task. It checks
 * both the decoded result or error text and the exact request lines the service received.
 * reason_to_message is fed ReasonCode values decoded from JSON by the protocol's own decoder, so
 * the table rows read like wire text.
 */
#include "client/command_client.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quillarn/protocol/decode.hpp"
#include "quillarn/testsupport/fake_service.hpp"
#include "quillarn/testsupport/run_task.hpp"
#include "quillarn/testsupport/wire_text.hpp"

namespace quillarn::launcher {
namespace {

using testsupport::FakeService;
using testsupport::wire::ok_line;
using ::testing::ElementsAre;

template <class T>
T run(std::function<asio::awaitable<T>()> make_task) {
  // The lambda builds the awaitable and run_task drives it to completion; each call returns only
  // once the coroutine has finished.
  return testsupport::run_task<T>(std::move(make_task));
}

// Turns a case's JSON into a ReasonCode through the same decoder the client uses.
protocol::ReasonCode reason(const std::string& json) {
  auto decoded = protocol::decode<protocol::ReasonCode>(nlohmann::json::parse(json));
  // A row that fails to decode throws, so the test fails outright and no broken row can pass
  // unnoticed.
  if (!decoded) throw std::runtime_error(decoded.error().what());
  return *decoded;
}

TEST(ReasonToMessageTest, EveryReason) {
  struct Case {
    std::string reason;
    std::string text;
  };
  // Extra fields such as "reason":"not shown" never reach the text. A group_restricted reason
  // shows its innermost reason's text: three nested groups ending in not_ready still give "Still
  // starting up".
  const Case cases[] = {
      {R"({"code":"outside_time_window"})", "Outside allowed time window"},
      {R"({"code":"quota_exhausted","used":{"secs":1,"nanos":0},"quota":{"secs":1,"nanos":0}})",
       "Daily quota exhausted"},
      {R"({"code":"cooldown_active","available_at":"2026-01-05T10:00:00Z"})", "Cooldown period active"},
      {R"({"code":"session_active","entry_id":"x"})", "Another session is active"},
      {R"({"code":"unsupported_kind","kind":"vm"})", "Entry type not supported"},
      {R"({"code":"not_ready","kind":"steam"})", "Still starting up"},
      {R"({"code":"disabled","reason":"not shown"})", "Entry disabled"},
      {R"({"code":"internet_unavailable"})", "Internet connection unavailable"},
      {R"({"code":"manually_disabled","until":"2026-01-06"})", "Disabled by parent for today"},
      {R"({"code":"required_input_unavailable","devices":["gamepad"]})", "Requires an input device"},
      {R"({"code":"tokens_insufficient","balance":{"secs":1,"nanos":0},"required":{"secs":9,"nanos":0}})",
       "Not enough time earned yet"},
      {R"({"code":"group_restricted","group":"g","label":"Games","reason":{"code":"disabled"}})", "Entry disabled"},
      {R"({"code":"group_restricted","group":"g","label":"G","reason":{"code":"group_restricted","group":"h",)"
       R"("label":"H","reason":{"code":"group_restricted","group":"i","label":"I","reason":)"
       R"({"code":"not_ready","kind":"snap"}}}})",
       "Still starting up"},
  };
  // SCOPED_TRACE prints the failing row's JSON next to any mismatch.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(reason_to_message(reason(c.reason)), c.text);
  }
}

TEST(CommandClientTest, LaunchAnswers) {
  struct Case {
    std::string name;
    std::string reply;
    // When this is nullopt, `error` holds the exact what() text expected; otherwise `error` is
    // unused.
    std::optional<LaunchOutcomeOwned> expected;  // nullopt: an error
    std::string error;
  };
  const std::string sid = "6f1c2b9e-3a4d-4e5f-8a7b-1c2d3e4f5a6b";
  // The +02:00 deadline must come back as UTC: 10:30 local minus 2 h gives 08:30Z. A session id
  // need not be a UUID, and a missing deadline gives nullopt. Two reasons are joined with ", ". An
  // empty list gives an empty message, and an empty reply gives "Connection closed".
  const Case cases[] = {
      {"approval", ok_line(R"({"session_id":")" + sid + R"(","deadline":"2026-01-05T10:30:00+02:00"})"),
       launch_owned::Approved{sid, util::Timestamp::parse_rfc3339("2026-01-05T08:30:00Z")}, ""},
      {"approval without deadline", ok_line(R"({"session_id":"not-a-uuid"})"),
       launch_owned::Approved{"not-a-uuid", std::nullopt}, ""},
      {"denial with two reasons",
       ok_line(R"({"reasons":[{"code":"outside_time_window"},)"
               R"({"code":"quota_exhausted","used":{"secs":5,"nanos":0},"quota":{"secs":5,"nanos":0}}]})"),
       launch_owned::Denied{"Outside allowed time window, Daily quota exhausted",
                            {protocol::ReasonCode{protocol::reason::OutsideTimeWindow{std::nullopt}},
                             protocol::ReasonCode{protocol::reason::QuotaExhausted{util::Duration::from_secs(5),
                                                                                   util::Duration::from_secs(5)}}}},
       ""},
      {"denial by a group",
       ok_line(R"({"reasons":[{"code":"group_restricted","group":"g","label":"Games","reason":)"
               R"({"code":"tokens_insufficient","balance":{"secs":0,"nanos":0},"required":{"secs":60,"nanos":0}}}]})"),
       launch_owned::Denied{"Not enough time earned yet",
                            {protocol::ReasonCode{protocol::reason::GroupRestricted{
                                util::GroupId("g"), "Games",
                                protocol::ReasonCode{protocol::reason::TokensInsufficient{
                                    util::Duration::from_secs(0), util::Duration::from_secs(60)}}}}}},
       ""},
      {"denial without reasons", ok_line(R"({"reasons":[]})"), launch_owned::Denied{""}, ""},
      {"neither", ok_line("{}"), std::nullopt,
       "JSON error: data did not match any variant of untagged enum LaunchOutcome"},
      {"error answer", R"({"request_id":1,"api_version":1,"result":{"err":{"code":"not_found","message":"No such entry"}}})"
                       "\n",
       std::nullopt, "Server error: No such entry"},
      {"closed", "", std::nullopt, "Connection closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh service for each row, so received() holds only that row's request.
    FakeService service(FakeService::reply(c.reply));
    CommandClient client(service.socket_path());
    auto result = run<util::Result<LaunchOutcomeOwned>>([&] { return client.launch(util::EntryId("drawing-pad")); });
    // The request goes out exactly once even when the answer is an error or never comes. Its text,
    // including request_id 1 and the id under params, is compared byte for byte.
    ASSERT_EQ(service.received().size(), 1u);
    EXPECT_EQ(service.received()[0].line,
              R"({"request_id":1,"api_version":1,"method":"launch","params":{"id":"drawing-pad"}})");
    if (c.expected) {
      ASSERT_TRUE(result.has_value()) << result.error().what();
      EXPECT_EQ(*result, *c.expected);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().what(), c.error);
    }
  }
}

TEST(CommandClientTest, StateAndStopUseFreshConnections) {
  FakeService service([](testsupport::FakeConnection& conn) {
    auto line = conn.read_line();
    // No line read means the client sent nothing; the handler then writes nothing back.
    if (!line) return;
    // One handler serves both calls, choosing its answer by whether the request names
    // service_state.
    if (line->find("service_state") != std::string::npos) {
      conn.write(ok_line(R"({"api_version":1,"policy_loaded":true,"entry_count":0})"));
    } else {
      conn.write(ok_line("null"));
    }
  });
  CommandClient client(service.socket_path());
  auto state = run<util::Result<protocol::ServiceStateSnapshot>>([&] { return client.get_state(); });
  ASSERT_TRUE(state.has_value()) << state.error().what();
  EXPECT_TRUE(state->policy_loaded);
  auto stopped = run<util::Result<void>>([&] { return client.stop_current(); });
  EXPECT_TRUE(stopped.has_value());

  // Both lines carry request_id 1, so numbering does not continue across calls. Only the leading 0
  // and 1 of each ReceivedLine tell the two requests apart.
  ASSERT_EQ(service.received().size(), 2u);
  EXPECT_EQ(service.received()[0],
            (FakeService::ReceivedLine{0, R"({"request_id":1,"api_version":1,"method":"service_state","params":null})"}));
  EXPECT_EQ(service.received()[1],
            (FakeService::ReceivedLine{
                1, R"({"request_id":1,"api_version":1,"method":"stop_current","params":{"mode":"graceful"}})"}));
}

TEST(CommandClientTest, ErrorsCarryTheIpcTextAndTheOsCause) {
  testsupport::TempDir dir;
  // Nothing listens at this path, so connecting fails with ENOENT before any request is written.
  CommandClient client(dir / "absent.sock");
  auto state = run<util::Result<protocol::ServiceStateSnapshot>>([&] { return client.get_state(); });
  ASSERT_FALSE(state.has_value());
  // The chain holds the IPC-level text first and then the OS cause it wraps. code() keeps the
  // errno as a std::errc for callers that branch on it.
  EXPECT_THAT(state.error().chain(),
              ElementsAre("IO error: No such file or directory", "No such file or directory"));
  EXPECT_EQ(state.error().code(), std::errc::no_such_file_or_directory);

  auto stopped = run<util::Result<void>>([&] { return client.stop_current(); });
  ASSERT_FALSE(stopped.has_value());
  // stop_current fails with the same outer text.
  EXPECT_EQ(stopped.error().what(), "IO error: No such file or directory");
}

TEST(CommandClientTest, AwaitableOutlivesTheClient) {
  FakeService service(FakeService::reply(ok_line(R"({"api_version":1,"policy_loaded":false,"entry_count":0})")));
  auto state = run<util::Result<protocol::ServiceStateSnapshot>>([&] {
    auto client = std::make_unique<CommandClient>(service.socket_path());
    // The awaitable is created, and the client is destroyed before anything awaits it. The request
    // must still complete and decode after reset().
    auto operation = client->get_state();
    client.reset();
    return operation;
  });
  ASSERT_TRUE(state.has_value()) << state.error().what();
  EXPECT_FALSE(state->policy_loaded);
}

}  // namespace
}  // namespace quillarn::launcher
