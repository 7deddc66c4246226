// quillarnd-sim as a client and a test script see it: the real binary on a
// temporary socket, spoken to with plain lines.

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quillarn/testsupport/temp_dir.hpp"
#include "quillarn/util/ids.hpp"
#include "quillarn/util/time.hpp"
#include "sim_harness.hpp"

namespace quillarnd_sim::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sessions of 30 s for the tests that only need one running, and a 3 s
// "quick" entry for the one that lets a session run out.
constexpr const char* kPolicy = R"({
  "session_secs": 30,
  "expiring_notice_secs": 1,
  "warnings": [{"seconds": 2, "severity": "warn", "message": "2 seconds left"}],
  "volume": {"percent": 50, "min_volume": 10, "max_volume": 60},
  "brightness": {"percent": 50, "min_brightness": 20, "max_brightness": 90, "device": "panel"},
  "entries": [
    {"entry_id": "paint", "label": "Paint", "icon_ref": "applications-graphics", "kind_tag": "flatpak",
     "enabled": true, "group": "creative", "reasons": []},
    {"entry_id": "quick", "label": "Quick", "kind_tag": "process", "enabled": true, "reasons": [],
     "session_secs": 3},
    {"entry_id": "racer", "label": "Racer", "kind_tag": "steam", "enabled": true,
     "reasons": [{"code": "group_restricted", "group": "games", "label": "Games",
                  "reason": {"code": "required_input_unavailable", "devices": ["gamepad"]}}]},
    {"entry_id": "off", "label": "Off", "kind_tag": "vm", "enabled": false, "reasons": []}
  ]
})";

Json ok_of(const Json& response) {
  const Json* ok = response.contains("result") && response["result"].is_object() && response["result"].contains("ok")
                       ? &response["result"]["ok"]
                       : nullptr;
  if (ok == nullptr) {
    ADD_FAILURE() << "expected an ok result: " << response;
    return nullptr;
  }
  return *ok;
}

Json err_of(const Json& response) {
  if (!response.contains("result") || !response["result"].is_object() || !response["result"].contains("err")) {
    ADD_FAILURE() << "expected an err result: " << response;
    return Json::object();
  }
  return response["result"]["err"];
}

// The payload of the next event line, after checking its envelope.
Json next_event(Client& client) {
  Json event = client.next_json();
  EXPECT_EQ(event.value("api_version", 0), 1) << event;
  EXPECT_TRUE(event.contains("timestamp") && event["timestamp"].is_string() &&
              quillarn::util::Timestamp::parse_rfc3339(event["timestamp"].get<std::string>()))
      << event;
  return event.value("payload", Json::object());
}

std::vector<std::string> next_event_types(Client& client, std::size_t count, std::vector<Json>* payloads = nullptr) {
  std::vector<std::string> types;
  for (std::size_t i = 0; i < count; ++i) {
    Json payload = next_event(client);
    types.push_back(payload.value("type", "?"));
    if (payloads != nullptr) payloads->push_back(payload);
  }
  return types;
}

class SimTest : public ::testing::Test {
protected:
  void SetUp() override {
    policy_ = dir_.write("policy.json", kPolicy);
    sim_.emplace(SimProcess::Options{socket_, policy_});
  }

  TempDir dir_;
  fs::path socket_ = dir_.path() / "run" / "quillarnd.sock";
  fs::path policy_;
  std::optional<SimProcess> sim_;
};

TEST_F(SimTest, ServiceStateAnswersWithTheSnapshotAndTheSessionWhileOneRuns) {
  Client client(socket_);
  Json response = client.call("service_state", nullptr);
  EXPECT_EQ(response["request_id"], 1);
  EXPECT_EQ(response["api_version"], 1);
  Json state = ok_of(response);
  EXPECT_EQ(state["api_version"], 1);
  EXPECT_EQ(state["policy_loaded"], true);
  EXPECT_EQ(state["entry_count"], 4);
  EXPECT_FALSE(state.contains("current_session")) << state;
  EXPECT_EQ(state["internet_status"], Json::array());
  ASSERT_EQ(state["entries"].size(), 4u);
  EXPECT_EQ(state["entries"][0], Json::parse(R"({"entry_id": "paint", "label": "Paint",
      "icon_ref": "applications-graphics", "kind_tag": "flatpak", "enabled": true, "group": "creative",
      "reasons": [], "max_run_if_started_now": {"secs": 30, "nanos": 0}})"));
  // Reasons reach the client exactly as the policy wrote them.
  EXPECT_EQ(state["entries"][2]["reasons"], Json::parse(kPolicy)["entries"][2]["reasons"]);
  EXPECT_EQ(state["entries"][3]["enabled"], false);

  Json approved = ok_of(client.call("launch", {{"id", "paint"}}));
  Json session = ok_of(client.call("service_state", nullptr))["current_session"];
  ASSERT_TRUE(session.is_object()) << session;
  EXPECT_EQ(session["session_id"], approved["session_id"]);
  EXPECT_EQ(session["entry_id"], "paint");
  EXPECT_EQ(session["label"], "Paint");
  EXPECT_EQ(session["state"], "running");
  EXPECT_EQ(session["deadline"], approved["deadline"]);
  EXPECT_EQ(session["warnings_issued"], Json::array());
  EXPECT_TRUE(quillarn::util::Timestamp::parse_rfc3339(session.value("started_at", "")));
  EXPECT_LE(session["time_remaining"]["secs"].get<std::uint64_t>(), 30u);
}

TEST_F(SimTest, LaunchApprovesOrDeniesByPolicy) {
  Client client(socket_);

  Json approved = ok_of(client.call("launch", {{"id", "paint"}}));
  auto session_id = quillarn::util::Uuid::parse(approved.value("session_id", ""));
  ASSERT_TRUE(session_id) << approved;
  EXPECT_EQ(session_id->to_string(), approved["session_id"]);
  auto deadline = quillarn::util::Timestamp::parse_rfc3339(approved.value("deadline", ""));
  ASSERT_TRUE(deadline) << approved;
  auto left = deadline->since(quillarn::util::now()).secs();
  EXPECT_TRUE(left >= 20 && left <= 30) << "deadline " << left << " s away";

  struct Case {
    const char* name;
    Json params;
    const char* err_code;  // nullptr: a denial led by the running session
  };
  const Case cases[] = {
      {"session running", {{"id", "quick"}}, nullptr},
      {"own reasons, after the running session", {{"id", "racer"}}, nullptr},
      {"unknown entry", {{"id", "nope"}}, "not_found"},
      {"no id", Json::object(), "invalid_params"},
      {"id not a string", {{"id", 7}}, "invalid_params"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json response = client.call("launch", c.params);
    if (c.err_code != nullptr) {
      EXPECT_EQ(err_of(response)["code"], c.err_code) << response;
      continue;
    }
    Json reasons = ok_of(response)["reasons"];
    ASSERT_TRUE(reasons.is_array() && !reasons.empty()) << response;
    EXPECT_EQ(reasons[0]["code"], "session_active");
    EXPECT_EQ(reasons[0]["entry_id"], "paint");
    EXPECT_FALSE(ok_of(response).contains("session_id"));
    if (c.params["id"] == "racer") {
      ASSERT_EQ(reasons.size(), 2u);
      EXPECT_EQ(reasons[1], Json::parse(kPolicy)["entries"][2]["reasons"][0]);
    }
  }

  // With no session running, the denials come from the entries alone.
  ok_of(client.call("stop_current", {{"mode", "force"}}));
  EXPECT_EQ(ok_of(client.call("launch", {{"id", "racer"}})),
            Json({{"reasons", Json::parse(kPolicy)["entries"][2]["reasons"]}}));
  EXPECT_EQ(ok_of(client.call("launch", {{"id", "off"}})), Json::parse(R"({"reasons": [{"code": "disabled"}]})"));
}

TEST_F(SimTest, StopCurrentEndsTheSessionOrSaysThereIsNone) {
  Client client(socket_);
  Client events(socket_);
  events.subscribe();

  Json none = err_of(client.call("stop_current", {{"mode", "graceful"}}));
  EXPECT_EQ(none["message"], "No active session");

  Json approved = ok_of(client.call("launch", {{"id", "paint"}}));
  EXPECT_EQ(ok_of(client.call("stop_current", {{"mode", "graceful"}})), nullptr);

  std::vector<Json> payloads;
  EXPECT_EQ(next_event_types(events, 4, &payloads),
            (std::vector<std::string>{"session_started", "state_changed", "session_ended", "state_changed"}));
  EXPECT_EQ(payloads[0]["session_id"], approved["session_id"]);
  EXPECT_EQ(payloads[0]["deadline"], approved["deadline"]);
  EXPECT_EQ(payloads[1]["current_session"]["session_id"], approved["session_id"]);
  EXPECT_EQ(payloads[2]["session_id"], approved["session_id"]);
  EXPECT_EQ(payloads[2]["entry_id"], "paint");
  EXPECT_EQ(payloads[2]["reason"], Json({{"type", "user_stop"}}));
  EXPECT_TRUE(payloads[2]["duration"].contains("secs") && payloads[2]["duration"].contains("nanos"));
  EXPECT_FALSE(payloads[3].contains("current_session")) << payloads[3];
  EXPECT_EQ(payloads[3]["entry_count"], 4);

  EXPECT_EQ(err_of(client.call("stop_current", {{"mode", "graceful"}}))["message"], "No active session");
  EXPECT_EQ(err_of(client.call("stop_current", {{"mode", "gently"}}))["code"], "invalid_params");
}

TEST_F(SimTest, VolumeAndBrightnessStayWithinThePolicyLimits) {
  Client client(socket_);
  struct Case {
    const char* method;
    Json params;
    int percent;  // expected level, or -1 for an invalid_params error
    bool muted;
  };
  const Case cases[] = {
      {"volume_up", {{"step", 5}}, 55, false},
      {"volume_up", {{"step", 20}}, 60, false},  // max_volume
      {"volume_down", {{"step", 255}}, 10, false},  // min_volume
      {"toggle_mute", nullptr, 10, true},
      {"volume_up", {{"step", 5}}, 15, true},
      {"toggle_mute", nullptr, 15, false},
      {"brightness_up", {{"step", 100}}, 90, false},
      {"brightness_down", {{"step", 30}}, 60, false},
      {"brightness_down", {{"step", 100}}, 20, false},
      {"volume_up", {{"step", 256}}, -1, false},
      {"volume_up", {{"step", -1}}, -1, false},
      {"brightness_up", Json::object(), -1, false},
      {"toggle_mute", Json::object(), -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params.dump());
    Json response = client.call(c.method, c.params);
    if (c.percent < 0) {
      EXPECT_EQ(err_of(response)["code"], "invalid_params") << response;
      continue;
    }
    Json info = ok_of(response);
    EXPECT_EQ(info["percent"], c.percent) << info;
    EXPECT_EQ(info["available"], true);
    if (std::string(c.method).find("volume") != std::string::npos || std::string(c.method) == "toggle_mute") {
      EXPECT_EQ(info["muted"], c.muted);
      EXPECT_EQ(info["restrictions"],
                Json::parse(R"({"max_volume": 60, "min_volume": 10, "allow_mute": true, "allow_change": true})"));
    } else {
      EXPECT_EQ(info["device"], "panel");
      EXPECT_EQ(info["restrictions"],
                Json::parse(R"({"max_brightness": 90, "min_brightness": 20, "allow_change": true})"));
    }
  }
}

// Times in a policy may be relative to when the sim loads it, so that a
// demo shows a break ending soon whenever it runs; an entry that can't
// start now says no run length.
TEST(SimPolicyTimes, RelativeTimesBecomeTimesFromTheLoadAndOnlyStartableEntriesHaveARunLength) {
  TempDir dir;
  fs::path policy = dir.write("relative.json", R"({
    "session_secs": 600,
    "entries": [
      {"entry_id": "dino", "label": "Dino", "kind_tag": "flatpak", "enabled": true,
       "reasons": [{"code": "cooldown_active", "available_at": {"in_secs": 900}}]},
      {"entry_id": "farm", "label": "Farm", "kind_tag": "process", "enabled": true,
       "reasons": [{"code": "group_restricted", "group": "g", "label": "G",
                    "reason": {"code": "manually_disabled", "until": {"in_days": 3}}}]},
      {"entry_id": "paint", "label": "Paint", "kind_tag": "process", "enabled": true, "reasons": []}
    ]
  })");
  const auto before = quillarn::util::now();
  SimProcess sim({dir.path() / "s.sock", policy});
  const auto after = quillarn::util::now();
  Json entries = ok_of(Client(dir.path() / "s.sock").call("service_state", nullptr))["entries"];
  ASSERT_EQ(entries.size(), 3u) << entries;

  const auto available_at =
      quillarn::util::Timestamp::parse_rfc3339(entries[0]["reasons"][0]["available_at"].get<std::string>());
  ASSERT_TRUE(available_at.has_value()) << entries[0];
  EXPECT_GE(available_at->secs(), before.secs() + std::chrono::seconds(900));
  EXPECT_LE(available_at->secs(), after.secs() + std::chrono::seconds(900));

  // Three local days on from the day the sim started.
  const auto local_day = [](const quillarn::util::Timestamp& t) {
    return std::chrono::floor<date::days>(t.secs() + t.local_offset());
  };
  const auto until = quillarn::util::parse_calendar_date(entries[1]["reasons"][0]["reason"]["until"].get<std::string>());
  ASSERT_TRUE(until.has_value()) << entries[1];
  EXPECT_TRUE(date::sys_days(*until) == local_day(before) + date::days(3) ||
              date::sys_days(*until) == local_day(after) + date::days(3))
      << entries[1];

  EXPECT_FALSE(entries[0].contains("max_run_if_started_now")) << entries[0];
  EXPECT_FALSE(entries[1].contains("max_run_if_started_now")) << entries[1];
  EXPECT_EQ(entries[2]["max_run_if_started_now"], Json::parse(R"({"secs": 600, "nanos": 0})"));
}

TEST(SimRefusals, RefusedMediaChangesAreErrorsWithAMessageForTheUser) {
  TempDir dir;
  fs::path policy = dir.write("locked.json", R"({
    "volume": {"percent": 30, "allow_change": false, "allow_mute": false},
    "brightness": {"percent": 40, "allow_change": false},
    "entries": []
  })");
  SimProcess sim({dir.path() / "s.sock", policy});
  Client client(dir.path() / "s.sock");
  struct Case {
    const char* method;
    Json params;
    const char* message;
  };
  const Case cases[] = {
      {"volume_up", {{"step", 5}}, "Changing the volume is not allowed"},
      {"volume_down", {{"step", 5}}, "Changing the volume is not allowed"},
      {"toggle_mute", nullptr, "Muting is not allowed"},
      {"brightness_up", {{"step", 5}}, "Changing the brightness is not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    Json err = err_of(client.call(c.method, c.params));
    EXPECT_EQ(err["code"], "forbidden");
    EXPECT_EQ(err["message"], c.message);
  }
  EXPECT_EQ(sim.control("state").substr(0, 2), "ok");
}

TEST_F(SimTest, ASessionRunsOutWithItsWarningNoticeAndEnd) {
  Client client(socket_);
  Client events(socket_);
  events.subscribe();
  Json approved = ok_of(client.call("launch", {{"id", "quick"}}));

  std::vector<Json> payloads;
  EXPECT_EQ(next_event_types(events, 6, &payloads),
            (std::vector<std::string>{"session_started", "state_changed", "warning_issued", "session_expiring",
                                      "session_ended", "state_changed"}));
  EXPECT_EQ(payloads[2]["session_id"], approved["session_id"]);
  EXPECT_EQ(payloads[2]["threshold_seconds"], 2);
  EXPECT_EQ(payloads[2]["severity"], "warn");
  EXPECT_EQ(payloads[2]["message"], "2 seconds left");
  EXPECT_LE(payloads[2]["time_remaining"]["secs"].get<std::uint64_t>(), 2u);
  EXPECT_EQ(payloads[3]["session_id"], approved["session_id"]);
  EXPECT_EQ(payloads[4]["reason"], Json({{"type", "expired"}}));
  EXPECT_GE(payloads[4]["duration"]["secs"].get<std::uint64_t>(), 2u);
  EXPECT_FALSE(payloads[5].contains("current_session"));
  EXPECT_FALSE(ok_of(client.call("service_state", nullptr)).contains("current_session"));
}

TEST_F(SimTest, ControlCommandsRaiseTheirEventsInOrder) {
  Client client(socket_);
  Client events(socket_);
  events.subscribe();

  EXPECT_EQ(sim_->control("set-enabled paint false"), "ok set-enabled paint false");
  std::vector<Json> payloads;
  EXPECT_EQ(next_event_types(events, 2, &payloads),
            (std::vector<std::string>{"entry_availability_changed", "state_changed"}));
  EXPECT_EQ(payloads[0], Json::parse(R"({"type": "entry_availability_changed", "entry_id": "paint", "enabled": false})"));
  EXPECT_EQ(payloads[1]["entries"][0]["enabled"], false);

  // A policy that does not read leaves the old one in force and raises nothing.
  dir_.write("policy.json", R"({"entries": [{"entry_id": "x", "label": "X", "kind_tag": "robot", "reasons": []}]})");
  EXPECT_THAT(sim_->control("reload"), HasSubstr("entries[0].kind_tag: unknown value \"robot\""));
  Json grown = Json::parse(kPolicy);
  grown["entries"].push_back({{"entry_id", "new"}, {"label", "New"}, {"kind_tag", "media"}, {"reasons", Json::array()}});
  dir_.write("policy.json", grown.dump());
  EXPECT_EQ(sim_->control("reload"), "ok reload entries=5");
  payloads.clear();
  EXPECT_EQ(next_event_types(events, 2, &payloads), (std::vector<std::string>{"policy_reloaded", "state_changed"}));
  EXPECT_EQ(payloads[0]["entry_count"], 5);
  EXPECT_EQ(payloads[1]["entries"][4]["entry_id"], "new");

  EXPECT_EQ(sim_->control("suspend"), "ok suspend");
  EXPECT_EQ(sim_->control("resume"), "ok resume");
  EXPECT_EQ(next_event_types(events, 3),
            (std::vector<std::string>{"system_suspending", "system_resumed", "state_changed"}));

  EXPECT_EQ(sim_->control("end-session"), "error no active session");
  ok_of(client.call("launch", {{"id", "quick"}}));
  EXPECT_EQ(sim_->control("end-session process_exited 3"), "ok end-session process_exited");
  payloads.clear();
  EXPECT_EQ(next_event_types(events, 4, &payloads),
            (std::vector<std::string>{"session_started", "state_changed", "session_ended", "state_changed"}));
  EXPECT_EQ(payloads[2]["reason"], Json::parse(R"({"type": "process_exited", "exit_code": 3})"));

  // Sent as it stands, even when it is no event at all.
  EXPECT_EQ(sim_->control("raw {\"payload\":  not json"), "ok raw subscribers=1");
  std::string line;
  ASSERT_EQ(events.read_line(line), LineReader::Status::Line);
  EXPECT_EQ(line, "{\"payload\":  not json");

  std::vector<std::string> printed;
  EXPECT_EQ(sim_->control("state", &printed), "ok state");
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(Json::parse(printed[0]), ok_of(client.call("service_state", nullptr)));
  EXPECT_THAT(sim_->control("set-enabled nope true"), StartsWith("error"));
  EXPECT_THAT(sim_->control("end-session sleepy"), StartsWith("error"));
  EXPECT_THAT(sim_->control("fly"), StartsWith("error"));

  EXPECT_EQ(sim_->control("shutdown"), "ok shutdown");
  EXPECT_EQ(next_event_types(events, 1), (std::vector<std::string>{"shutdown"}));
  EXPECT_EQ(events.read_line(line), LineReader::Status::Eof);
  EXPECT_EQ(sim_->wait_exit(), 0);
  EXPECT_FALSE(fs::exists(socket_));
}

TEST_F(SimTest, EndOfInputClosesOnlyConnectionsThatHaveNotSubscribed) {
  // The last request may lack its line feed; it is still answered before
  // the connection closes.
  Client plain(socket_);
  plain.send_raw(R"({"request_id":9,"api_version":1,"method":"service_state","params":null})");
  plain.shutdown_sending();
  Json answer = plain.next_json();
  EXPECT_EQ(answer["request_id"], 9);
  EXPECT_EQ(ok_of(answer)["entry_count"], 4);
  std::string line;
  EXPECT_EQ(plain.read_line(line), LineReader::Status::Eof);

  Client subscribed(socket_);
  subscribed.subscribe();
  subscribed.shutdown_sending();
  EXPECT_EQ(sim_->control("raw still here"), "ok raw subscribers=1");
  ASSERT_EQ(subscribed.read_line(line), LineReader::Status::Line);
  EXPECT_EQ(line, "still here");
  EXPECT_EQ(sim_->control("suspend"), "ok suspend");
  EXPECT_EQ(next_event_types(subscribed, 1), (std::vector<std::string>{"system_suspending"}));
}

TEST_F(SimTest, MalformedRequestLinesAreAnsweredAndTheConnectionGoesOn) {
  Client client(socket_);
  struct Case {
    const char* name;
    std::string line;
    std::uint64_t request_id;
    const char* code;
  };
  const Case cases[] = {
      {"not JSON", "hello", 0, "invalid_request"},
      {"blank line", "", 0, "invalid_request"},
      {"not an object", "[1,2]", 0, "invalid_request"},
      {"bytes that are not UTF-8", "\xff\xfe{\"a", 0, "invalid_request"},
      {"invalid UTF-8 in a string", "{\"request_id\":3,\"api_version\":1,\"method\":\"\xc3\x28\",\"params\":null}", 0,
       "invalid_request"},
      {"negative request id", R"({"request_id":-1,"api_version":1,"method":"service_state","params":null})", 0,
       "invalid_request"},
      {"no method", R"({"request_id":5,"api_version":1,"params":null})", 5, "invalid_request"},
      {"no params", R"({"request_id":6,"api_version":1,"method":"service_state"})", 6, "invalid_request"},
      {"method not a string", R"({"request_id":7,"api_version":1,"method":1,"params":null})", 7, "invalid_request"},
      {"unknown method", R"({"request_id":8,"api_version":1,"method":"warp","params":null})", 8, "method_not_found"},
      {"nested without end",
       R"({"request_id":4,"api_version":1,"method":"launch","params":)" + std::string(100000, '[') +
           std::string(100000, ']') + "}",
       0, "invalid_request"},
      {"number too large for a double", R"({"request_id":11,"api_version":1,"method":"launch","params":{"id":1e400}})",
       0, "invalid_request"},
      {"params where null belongs", R"({"request_id":9,"api_version":1,"method":"service_state","params":{}})", 9,
       "invalid_params"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client.send_raw(c.line + "\n");
    Json response = client.next_json();
    EXPECT_EQ(response["request_id"], c.request_id) << response;
    EXPECT_EQ(response["api_version"], 1);
    EXPECT_EQ(err_of(response)["code"], c.code) << response;
    EXPECT_TRUE(err_of(response)["message"].is_string());
  }
  // Carriage return before the line feed is only white space.
  client.send_raw(R"({"request_id":10,"api_version":1,"method":"service_state","params":null})"
                  "\r\n");
  EXPECT_EQ(ok_of(client.next_json())["entry_count"], 4);

  // A line with no end in sight is refused and its connection dropped;
  // everyone else is still served.
  Client flood(socket_);
  // The sim may close before taking every byte; that is the point.
  (void)flood.try_send_raw(std::string(1536 * 1024, 'x'));
  Json refused = flood.next_json();
  EXPECT_EQ(err_of(refused)["code"], "invalid_request");
  std::string line;
  EXPECT_EQ(flood.read_line(line), LineReader::Status::Eof);
  EXPECT_EQ(ok_of(Client(socket_).call("service_state", nullptr))["entry_count"], 4);
}

TEST(SimProcessTest, KeepsServingWithoutStandardInputAndStopsCleanlyOnSigterm) {
  TempDir dir;
  fs::path policy = dir.write("policy.json", kPolicy);
  fs::path socket = dir.path() / "missing" / "parent" / "s.sock";
  {
    SimProcess sim({socket, policy, /*stdin_null=*/true});
    ASSERT_TRUE(fs::is_socket(socket));
    Client subscribed(socket);
    subscribed.subscribe();
    EXPECT_EQ(ok_of(Client(socket).call("service_state", nullptr))["entry_count"], 4);
    sim.signal(SIGTERM);
    EXPECT_EQ(next_event_types(subscribed, 1), (std::vector<std::string>{"shutdown"}));
    EXPECT_EQ(sim.wait_exit(), 0);
    EXPECT_FALSE(fs::exists(socket));
  }

  // A socket file left behind by a dead service is replaced.
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  close(stale);
  ASSERT_TRUE(fs::is_socket(socket));
  SimProcess sim({socket, policy, /*stdin_null=*/true});
  EXPECT_EQ(ok_of(Client(socket).call("service_state", nullptr))["entry_count"], 4);
  sim.signal(SIGINT);
  EXPECT_EQ(sim.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(socket));
}

TEST(SimProcessTest, RefusesToStartOnABadPolicyOrAnOccupiedPath) {
  TempDir dir;
  fs::path good = dir.write("good.json", kPolicy);
  fs::path regular_file = dir.write("not-a-socket", "keep me");
  fs::path busy = dir.path() / "busy.sock";
  SimProcess running({busy, good});

  struct Case {
    const char* name;
    std::string policy_text;  // empty: use the good policy
    fs::path socket;
    std::vector<std::string> extra_args;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"unknown kind", R"({"entries": [{"entry_id": "a", "label": "A", "kind_tag": "robot"}]})", {}, {}, 1,
       "entries[0].kind_tag: unknown value \"robot\""},
      {"misspelt key", R"({"entries": [], "sesion_secs": 5})", {}, {}, 1, "sesion_secs: unknown key"},
      {"reason without code", R"({"entries": [{"entry_id": "a", "label": "A", "kind_tag": "vm", "reasons": [{}]}]})",
       {}, {}, 1, "entries[0].reasons[0]: expected an object with a \"code\" string"},
      {"duplicate id",
       R"({"entries": [{"entry_id": "a", "label": "A", "kind_tag": "vm"}, {"entry_id": "a", "label": "B", "kind_tag": "vm"}]})",
       {}, {}, 1, "entries[1].entry_id: duplicate value \"a\""},
      {"start level outside limits", R"({"entries": [], "volume": {"percent": 90, "max_volume": 80}})", {}, {}, 1,
       "volume.percent: above max_volume"},
      {"not JSON", "{", {}, {}, 1, "not valid JSON"},
      {"number too large for a double", R"({"entries": [], "session_secs": 1e400})", {}, {}, 1, "not valid JSON"},
      {"path holds a file", "", regular_file, {}, 1, "exists and is not a socket"},
      {"path has a live service", "", busy, {}, 1, "another service is already listening"},
      {"unknown log level", "", {}, {"--log-level", "loud"}, 2, "loud"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path policy = c.policy_text.empty() ? good : dir.write("case.json", c.policy_text);
    fs::path socket = c.socket.empty() ? dir.path() / "case.sock" : c.socket;
    SimProcess sim({socket, policy, true, c.extra_args}, /*wait_listening=*/false);
    EXPECT_EQ(sim.wait_exit(), c.status);
    EXPECT_THAT(sim.stderr_text(), HasSubstr(c.message));
    EXPECT_EQ(sim.stdout_line(), std::nullopt);
  }
  std::ifstream kept(regular_file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
  EXPECT_EQ(ok_of(Client(busy).call("service_state", nullptr))["entry_count"], 4);
}

// ---- sessions that run a program ----

// Each program writes its shell's pid (the group's leader) and then the pid
// of a child it leaves running into DIR/<entry>.pids, so that the test can
// look for what is left of the session.
std::string program_policy(const fs::path& dir) {
  const auto pids = [&](const std::string& entry) { return (dir / (entry + ".pids")).string(); };
  auto sh = [&](const std::string& entry, const std::string& script) {
    return Json::array({"sh", "-c", "echo $$ > " + pids(entry) + "; " + script});
  };
  auto with_child = [&](const std::string& entry, const std::string& script) {
    return sh(entry, "sleep 300 & echo $! >> " + pids(entry) + "; " + script);
  };
  // A child that writes its own pid once it has done `first` (left the
  // group with setsid, set SIGTERM aside), so that it is done when the
  // test reads it, and then sleeps. An ignored signal stays ignored across
  // exec.
  auto with_own_child = [&](const std::string& entry, const std::string& first, const std::string& script) {
    return sh(entry, first + "sh -c 'echo $$ >> " + pids(entry) + "; exec sleep 300' & " + script);
  };
  const std::string setsid = "setsid ";
  const std::string ignoring = "trap \"\" TERM; ";
  Json policy = {{"session_secs", 60}, {"expiring_notice_secs", 0}, {"warnings", Json::array()}};
  auto entry = [](const std::string& id, const Json& command, std::uint64_t secs = 60) {
    return Json{{"entry_id", id}, {"label", id}, {"kind_tag", "process"}, {"reasons", Json::array()},
                {"session_secs", secs}, {"command", command}};
  };
  policy["entries"] = Json::array({
      entry("runs", with_child("runs", "echo \"$QUILLARN_SIM_TEST_MARK\" > " + (dir / "env").string() +
                                           "; readlink /proc/$$/fd/0 > " + (dir / "stdin").string() + "; wait")),
      entry("short", with_child("short", "wait"), 2),
      // Ignored SIGTERM is inherited, so the child shrugs it off as well.
      entry("stubborn", sh("stubborn", "trap '' TERM; sleep 300 & echo $! >> " + pids("stubborn") + "; wait")),
      entry("exits-3", sh("exits-3", "exit 3")),
      entry("killed", sh("killed", "kill -KILL $$")),
      entry("missing", Json::array({(dir / "no-such-program").string()})),
      entry("not-executable", Json::array({(dir / "plain-file").string()})),
      // Out of the program's process group.
      entry("setsid", with_own_child("setsid", setsid, "wait")),
      entry("short-setsid", with_own_child("short-setsid", setsid, "wait"), 2),
      // Wrappers: gone at once, their child still running.
      entry("wrapper", with_own_child("wrapper", "", "exit 7")),
      entry("wrapper-setsid", with_own_child("wrapper-setsid", setsid, "exit 7")),
      // Only the child shrugs off SIGTERM, in the group or out of it.
      entry("stubborn-child", with_own_child("stubborn-child", "", "wait")),
      entry("stubborn-setsid", with_own_child("stubborn-setsid", setsid, "wait")),
  });
  for (auto& e : policy["entries"]) {
    if (e["entry_id"] != "stubborn-child" && e["entry_id"] != "stubborn-setsid") continue;
    std::string script = e["command"][2];
    script.replace(script.find("sh -c '") + 7, 0, ignoring);
    e["command"][2] = script;
  }
  return policy.dump();
}

std::size_t count_of_text(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// The pids a program wrote, once it has written `count` of them.
std::vector<pid_t> pids_of(const fs::path& file, std::size_t count) {
  std::vector<pid_t> pids;
  quillarn::testsupport::wait_until(
      [&] {
        pids.clear();
        std::ifstream in(file);
        for (pid_t pid; in >> pid;) pids.push_back(pid);
        return pids.size() >= count;
      },
      kPatience);
  EXPECT_GE(pids.size(), count) << file;
  return pids;
}

// A zombie still belongs to its group, so this is also false until every
// process of the group has been reaped.
bool group_gone(pid_t group) { return kill(-group, 0) != 0 && errno == ESRCH; }

// Neither running nor a zombie: reaped.
bool gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

// The last line of a log that holds `text`, or "".
std::string last_line_with(const std::string& log, const std::string& text) {
  auto at = log.rfind(text);
  if (at == std::string::npos) return {};
  auto start = log.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  return log.substr(start, log.find('\n', at) - start);
}

// The pids a log line lists after `key` ("pids=1,2").
std::set<pid_t> pids_after(const std::string& line, const std::string& key) {
  std::set<pid_t> out;
  auto at = line.find(key);
  if (at == std::string::npos) return out;
  std::istringstream list(line.substr(at + key.size()));
  for (std::string pid; std::getline(list, pid, ',');) out.insert(static_cast<pid_t>(std::stol(pid)));
  return out;
}

class SimProgramTest : public ::testing::Test {
protected:
  void SetUp() override {
    policy_ = dir_.write("programs.json", program_policy(dir_.path()));
    dir_.write("plain-file", "not a program");
    sim_.emplace(SimProcess::Options{socket_, policy_, false, {}, {"QUILLARN_SIM_TEST_MARK=from the sim"}});
    events_.emplace(socket_);
    events_->subscribe();
  }

  // Launches `entry`, checks the events that announce it, and returns the
  // group's pids, leader first.
  std::vector<pid_t> launch(const std::string& entry, std::size_t pids) {
    Json approved = ok_of(Client(socket_).call("launch", {{"id", entry}}));
    EXPECT_TRUE(approved.contains("session_id")) << approved;
    EXPECT_EQ(next_event_types(*events_, 2), (std::vector<std::string>{"session_started", "state_changed"}));
    return pids_of(dir_.path() / (entry + ".pids"), pids);
  }

  // The reason of the next "session_ended", after checking that it and a
  // fresh state come next.
  Json ended_reason() {
    std::vector<Json> payloads;
    EXPECT_EQ(next_event_types(*events_, 2, &payloads), (std::vector<std::string>{"session_ended", "state_changed"}));
    EXPECT_FALSE(payloads[1].contains("current_session")) << payloads[1];
    return payloads[0].value("reason", Json());
  }

  // Launches `entry` and has it stopped as the launcher's stop key does.
  std::vector<pid_t> launch_and_stop(const std::string& entry, std::size_t pids) {
    auto started = launch(entry, pids);
    EXPECT_EQ(ok_of(Client(socket_).call("stop_current", {{"mode", "graceful"}})), nullptr);
    return started;
  }

  TempDir dir_;
  fs::path socket_ = dir_.path() / "s.sock";
  fs::path policy_;
  std::optional<SimProcess> sim_;
  std::optional<Client> events_;
};

TEST_F(SimProgramTest, AProgramRunsInAGroupOfItsOwnWithTheServicesEnvironment) {
  auto pids = launch("runs", 2);
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_EQ(getpgid(pids[0]), pids[0]);
  EXPECT_EQ(getpgid(pids[1]), pids[0]);
  EXPECT_NE(getpgid(pids[0]), getpgid(0));
  quillarn::testsupport::wait_until(
      [&] { return fs::exists(dir_.path() / "stdin") && fs::file_size(dir_.path() / "stdin") > 0; }, kPatience);
  std::ifstream env(dir_.path() / "env");
  std::string mark;
  std::getline(env, mark);
  EXPECT_EQ(mark, "from the sim");
  env.close();
  // Not the sim's control channel.
  std::ifstream in(dir_.path() / "stdin");
  std::string stdin_target;
  std::getline(in, stdin_target);
  EXPECT_EQ(stdin_target, "/dev/null");
  EXPECT_EQ(ok_of(Client(socket_).call("service_state", nullptr))["current_session"]["entry_id"], "runs");

  // The environment can change for later programs, as when the display
  // they belong on starts after the service.
  EXPECT_EQ(sim_->control("setenv QUILLARN_SIM_TEST_MARK later"), "ok setenv QUILLARN_SIM_TEST_MARK");
  EXPECT_EQ(sim_->control("end-session"), "ok end-session admin_stop");
  EXPECT_EQ(ended_reason(), Json({{"type", "admin_stop"}}));
  fs::remove(dir_.path() / "env");
  (void)launch("runs", 2);
  quillarn::testsupport::wait_until(
      [&] { return fs::exists(dir_.path() / "env") && fs::file_size(dir_.path() / "env") > 0; }, kPatience);
  std::ifstream later(dir_.path() / "env");
  std::getline(later, mark);
  EXPECT_EQ(mark, "later");
  EXPECT_THAT(sim_->control("setenv A=B C"), StartsWith("error"));
}

// However a session ends, the event says why and nothing of its program is
// left: not the program, not its child, not a zombie.
TEST_F(SimProgramTest, EverySessionEndLeavesNothingOfTheProgramBehind) {
  struct Case {
    const char* entry;
    std::size_t pids;
    std::function<void()> end;  // nothing: the program or the clock ends it
    Json reason;
  };
  const Case cases[] = {
      {"runs", 2,
       [this] { EXPECT_EQ(ok_of(Client(socket_).call("stop_current", {{"mode", "graceful"}})), nullptr); },
       {{"type", "user_stop"}}},
      {"runs", 2, [this] { EXPECT_EQ(sim_->control("end-session"), "ok end-session admin_stop"); },
       {{"type", "admin_stop"}}},
      {"short", 2, nullptr, {{"type", "expired"}}},
      {"exits-3", 1, nullptr, {{"type", "process_exited"}, {"exit_code", 3}}},
      {"killed", 1, nullptr, {{"type", "process_exited"}}},
      // A stop and a deadline reach a child that left the group too.
      {"setsid", 2,
       [this] { EXPECT_EQ(ok_of(Client(socket_).call("stop_current", {{"mode", "graceful"}})), nullptr); },
       {{"type", "user_stop"}}},
      {"short-setsid", 2, nullptr, {{"type", "expired"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " " + c.reason.dump());
    fs::remove(dir_.path() / (std::string(c.entry) + ".pids"));
    auto pids = launch(c.entry, c.pids);
    ASSERT_FALSE(pids.empty());
    if (c.end) c.end();
    EXPECT_EQ(ended_reason(), c.reason);
    // Announced once the program itself is gone (and reaped): the window it
    // had is gone too when the launcher shows its grid again.
    // Every process of it is gone (and reaped) when the session's end is
    // announced: the window it had is gone too when the launcher shows its
    // grid again.
    for (pid_t pid : pids) EXPECT_TRUE(gone(pid)) << pid << " outlived its session";
    EXPECT_TRUE(group_gone(pids[0])) << "group " << pids[0] << " is still there";
    EXPECT_FALSE(ok_of(Client(socket_).call("service_state", nullptr)).contains("current_session"));
  }
}

// A program started through a wrapper (sh -c, flatpak run, a script) is
// gone while the activity it started still runs: the session lasts until
// that one ends too, whether it stayed in the program's group or left it,
// and then ends as the wrapper did.
TEST_F(SimProgramTest, AWrapperThatExitsAtOnceLeavesItsSessionRunningUntilItsChildEnds) {
  for (const std::string entry : {"wrapper", "wrapper-setsid"}) {
    SCOPED_TRACE(entry);
    auto pids = launch(entry, 2);
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_EQ(getpgid(pids[1]) == pids[0], entry == "wrapper") << "the child's group";
    // The wrapper is gone, reaped...
    EXPECT_TRUE(quillarn::testsupport::wait_until([&] { return gone(pids[0]); }, kPatience));
    // ... and its session goes on: nothing was announced (the next event is
    // the one asked for now), the session is still the service's, and its
    // activity still runs.
    EXPECT_EQ(sim_->control("suspend"), "ok suspend");
    EXPECT_EQ(next_event_types(*events_, 1), (std::vector<std::string>{"system_suspending"}));
    EXPECT_EQ(ok_of(Client(socket_).call("service_state", nullptr))["current_session"]["entry_id"], entry);
    EXPECT_FALSE(gone(pids[1])) << "the wrapper's child was ended";

    // The child ends: so does the session, with the wrapper's exit code.
    ASSERT_EQ(kill(pids[1], SIGTERM), 0);
    EXPECT_EQ(ended_reason(), Json({{"type", "process_exited"}, {"exit_code", 7}}));
    EXPECT_TRUE(gone(pids[1]));
  }
}

// SIGTERM goes unheeded: the session lasts until the grace is over, and a
// launch meanwhile is refused; then what is left is killed, in the group
// or out of it, and named in the log.
TEST_F(SimProgramTest, WhatIgnoresSigtermIsKilledAtTheGrace) {
  const struct {
    const char* entry;
    std::vector<std::size_t> outliving;  // of the pids the program wrote
  } cases[] = {{"stubborn", {0, 1}}, {"stubborn-child", {1}}, {"stubborn-setsid", {1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    auto pids = launch_and_stop(c.entry, 2);
    ASSERT_EQ(pids.size(), 2u);
    if (std::string(c.entry) == "stubborn") {
      EXPECT_EQ(ok_of(Client(socket_).call("service_state", nullptr))["current_session"]["entry_id"], c.entry);
      EXPECT_EQ(ok_of(Client(socket_).call("launch", {{"id", "runs"}}))["reasons"][0]["code"], "session_active");
    }
    EXPECT_EQ(ended_reason(), Json({{"type", "user_stop"}}));
    std::set<pid_t> outliving;
    for (std::size_t i : c.outliving) outliving.insert(pids[i]);
    const std::string warning = last_line_with(sim_->stderr_text(), "Session processes outlived their grace");
    EXPECT_THAT(warning, HasSubstr(" WARN "));
    EXPECT_EQ(pids_after(warning, "killing pids="), outliving) << warning;
    for (pid_t pid : pids) EXPECT_TRUE(gone(pid)) << pid;
  }
}

TEST_F(SimProgramTest, AProgramThatCannotStartIsAFailedLaunchAndNoSession) {
  const struct {
    const char* entry;
    std::string message;
  } cases[] = {
      {"missing", "Cannot start " + (dir_.path() / "no-such-program").string() + ": No such file or directory"},
      {"not-executable", "Cannot start " + (dir_.path() / "plain-file").string() + ": Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    Json err = err_of(Client(socket_).call("launch", {{"id", c.entry}}));
    EXPECT_EQ(err["message"], c.message) << err;
    EXPECT_FALSE(ok_of(Client(socket_).call("service_state", nullptr)).contains("current_session"));
  }
  // Nothing was announced: the next event is the one asked for now.
  EXPECT_EQ(sim_->control("suspend"), "ok suspend");
  EXPECT_EQ(next_event_types(*events_, 1), (std::vector<std::string>{"system_suspending"}));
}

// With --pretend-sessions the commands are not run, also after a reload:
// every session runs on the clock alone.
TEST(SimProgramPretend, PretendSessionsRunNoProgram) {
  TempDir dir;
  fs::path policy = dir.write("programs.json", program_policy(dir.path()));
  SimProcess sim({dir.path() / "s.sock", policy, false, {"--pretend-sessions"}});
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "as started" : "after a reload");
    Client client(dir.path() / "s.sock");
    for (const char* entry : {"missing", "runs"}) {
      EXPECT_TRUE(ok_of(client.call("launch", {{"id", entry}})).contains("session_id")) << entry;
      // Ended at once: no program to wait for.
      EXPECT_EQ(ok_of(client.call("stop_current", {{"mode", "graceful"}})), nullptr);
      EXPECT_FALSE(ok_of(client.call("service_state", nullptr)).contains("current_session")) << entry;
    }
    EXPECT_EQ(sim.control("reload"), "ok reload entries=13");
  }
  // A program started would have written its pid by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(fs::exists(dir.path() / "runs.pids"));
}

// A process that can't be signalled, for real: the kernel refuses a signal
// (EPERM) from a process without CAP_KILL to a process of another user. The
// sim runs as root without CAP_KILL (setpriv drops it from the bounding and
// inheritable sets), and the session's program makes a process of the user
// nobody (setpriv --reuid), which root without CAP_KILL can't signal: what a
// developer's sim meets when an activity starts something as root through
// sudo or pkexec. The process is left running once the grace is over, named
// in the log, and the test ends it itself.
class SimUnsignallableTest : public ::testing::Test {
protected:
  static constexpr int kNobody = 65534;
  // CAP_KILL is capability 5.
  static constexpr unsigned long long kCapKill = 1ULL << 5;

  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "needs root: only a process of another user can't be signalled, and only root starts one";
    }
    const std::string as_nobody = "setpriv --reuid=" + std::to_string(kNobody) + " --regid=" +
                                  std::to_string(kNobody) + " --clear-groups sleep 300";
    auto pids = [&](const std::string& entry) { return (dir_.path() / (entry + ".pids")).string(); };
    auto entry = [](const std::string& id, const std::string& script) {
      return Json{{"entry_id", id}, {"label", id}, {"kind_tag", "process"}, {"reasons", Json::array()},
                  {"command", Json::array({"sh", "-c", script})}};
    };
    Json policy = {{"session_secs", 60}, {"expiring_notice_secs", 0}, {"warnings", Json::array()}};
    policy["entries"] = Json::array({
        // The whole group is another user's: the program itself, after exec.
        entry("other-user", "echo $$ > " + pids("other-user") + "; exec " + as_nobody),
        // A child of the program is, and the program ignores SIGTERM.
        entry("other-user-child", "trap '' TERM; echo $$ > " + pids("other-user-child") + "; " + as_nobody +
                                      " & echo $! >> " + pids("other-user-child") + "; wait"),
    });
    policy_ = dir_.write("policy.json", policy.dump());
    sim_.emplace(SimProcess::Options{socket_,
                                     policy_,
                                     false,
                                     {"--grace-ms", "300"},
                                     {},
                                     {"/usr/bin/setpriv", "--bounding-set=-kill", "--inh-caps=-kill", "--"}});
    ASSERT_EQ(effective_caps(sim_->pid()) & kCapKill, 0u) << "the sim still has CAP_KILL";
    events_.emplace(socket_);
    events_->subscribe();
  }

  void TearDown() override {
    // The test has CAP_KILL.
    for (pid_t pid : left_) kill(pid, SIGKILL);
  }

  static unsigned long long effective_caps(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("CapEff:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    }
    return ~0ULL;
  }

  // Launches `entry` and returns the pids it wrote, the last of them being
  // the process of the user nobody, once it is nobody's.
  std::vector<pid_t> launch(const std::string& entry, std::size_t count) {
    EXPECT_TRUE(ok_of(Client(socket_).call("launch", {{"id", entry}})).contains("session_id"));
    EXPECT_EQ(next_event_types(*events_, 2), (std::vector<std::string>{"session_started", "state_changed"}));
    auto pids = pids_of(dir_.path() / (entry + ".pids"), count);
    if (pids.size() < count) return pids;
    left_.push_back(pids.back());
    // Named as the warning names it: running sleep as nobody.
    EXPECT_TRUE(quillarn::testsupport::wait_until(
        [&] {
          const std::string dir = "/proc/" + std::to_string(pids.back());
          std::ifstream comm(dir + "/comm");
          std::string name;
          std::getline(comm, name);
          std::ifstream status(dir + "/status");
          std::string line;
          while (std::getline(status, line) && line.rfind("Uid:", 0) != 0) {
          }
          return name == "sleep" && line.rfind("Uid:\t" + std::to_string(kNobody) + "\t", 0) == 0;
        },
        kPatience))
        << "the program's process did not become nobody's sleep";
    return pids;
  }

  // The warning that names the process left running.
  std::string left_warning(pid_t pid) {
    return "WARN  Cannot signal a process of the session, leaving it running pid=" + std::to_string(pid) +
           " name=sleep uid=" + std::to_string(kNobody) + " error=Operation not permitted";
  }

  TempDir dir_;
  fs::path socket_ = dir_.path() / "s.sock";
  fs::path policy_;
  std::optional<SimProcess> sim_;
  std::optional<Client> events_;
  std::vector<pid_t> left_;
};

TEST_F(SimUnsignallableTest, AProcessThatCantBeSignalledIsLeftRunningAfterTheGraceAndTheSessionEnds) {
  for (const auto& [entry, count] : {std::pair{"other-user", 1u}, std::pair{"other-user-child", 2u}}) {
    SCOPED_TRACE(entry);
    auto pids = launch(entry, count);
    ASSERT_EQ(pids.size(), count);
    EXPECT_EQ(ok_of(Client(socket_).call("stop_current", {{"mode", "graceful"}})), nullptr);
    EXPECT_EQ(next_event_types(*events_, 1), (std::vector<std::string>{"session_ended"}));
    EXPECT_THAT(sim_->stderr_text(), HasSubstr(left_warning(pids.back())));
    // Left running; what could be ended was.
    EXPECT_EQ(kill(pids.back(), 0), 0);
    for (std::size_t i = 0; i + 1 < pids.size(); ++i) EXPECT_TRUE(gone(pids[i])) << pids[i];
    EXPECT_EQ(next_event_types(*events_, 1), (std::vector<std::string>{"state_changed"}));
    EXPECT_FALSE(ok_of(Client(socket_).call("service_state", nullptr)).contains("current_session"));
  }
}

// The service's shutdown waits no longer than the grace for what it can't
// end: it ends, and says what it left.
TEST_F(SimUnsignallableTest, ShutdownEndsAfterTheGraceWhateverIsLeft) {
  auto pids = launch("other-user", 1);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_EQ(sim_->control("shutdown"), "ok shutdown");
  std::vector<Json> payloads;
  EXPECT_EQ(next_event_types(*events_, 3, &payloads),
            (std::vector<std::string>{"session_ended", "state_changed", "shutdown"}));
  EXPECT_EQ(payloads[0]["reason"], Json({{"type", "service_shutdown"}}));
  EXPECT_EQ(sim_->wait_exit(), 0);
  EXPECT_THAT(sim_->stderr_text(), HasSubstr(left_warning(pids[0])));
  EXPECT_EQ(kill(pids[0], 0), 0);
}

// Stopping the service ends the session first, and the sim exits only once
// the program's group is gone, even one that shrugs off SIGTERM.
TEST(SimProgramShutdown, StoppingTheServiceEndsTheProgramBeforeItExits) {
  const struct {
    const char* how;
    int signal;  // 0: the "shutdown" command
  } cases[] = {{"SIGTERM", SIGTERM}, {"Ctrl+C", SIGINT}, {"shutdown command", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    TempDir dir;
    fs::path policy = dir.write("programs.json", program_policy(dir.path()));
    SimProcess sim({dir.path() / "s.sock", policy});
    Client events(dir.path() / "s.sock");
    events.subscribe();
    ASSERT_TRUE(ok_of(Client(dir.path() / "s.sock").call("launch", {{"id", "stubborn"}})).contains("session_id"));
    auto pids = pids_of(dir.path() / "stubborn.pids", 2);
    ASSERT_EQ(pids.size(), 2u);
    if (c.signal != 0) {
      sim.signal(c.signal);
    } else {
      EXPECT_EQ(sim.control("shutdown"), "ok shutdown");
    }
    std::vector<Json> payloads;
    EXPECT_EQ(next_event_types(events, 5, &payloads),
              (std::vector<std::string>{"session_started", "state_changed", "session_ended", "state_changed",
                                        "shutdown"}));
    EXPECT_EQ(payloads[2]["reason"], Json({{"type", "service_shutdown"}}));
    EXPECT_EQ(sim.wait_exit(), 0);
    EXPECT_TRUE(group_gone(pids[0])) << "the sim exited before its program's group was gone";
    for (pid_t pid : pids) EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << pid;
  }
}

TEST(SimExamplePolicy, OffersAHandfulOfEntriesWithRealIconsAndReasons) {
  TempDir dir;
  fs::path socket = dir.path() / "s.sock";
  fs::path copy = dir.path() / "example-policy.json";
  fs::copy_file(QUILLARND_SIM_EXAMPLE_POLICY, copy);
  // The demo activity needs a display; here a program of its name that
  // waits stands in for it, so that each session runs until it is stopped.
  fs::create_directory(dir.path() / "bin");
  dir.write("bin/quillarn-demo-activity", "#!/bin/sh\nexec sleep 60\n");
  fs::permissions(dir.path() / "bin" / "quillarn-demo-activity", fs::perms::owner_all);
  SimProcess sim({socket, copy, true, {}, {"PATH=" + (dir.path() / "bin").string() + ":/usr/bin:/bin"}});
  Json state = ok_of(Client(socket).call("service_state", nullptr));
  const Json& entries = state["entries"];
  ASSERT_TRUE(entries.is_array());
  // A tile for each kind of reason, and still no more than three rows.
  EXPECT_GE(entries.size(), 8u);
  EXPECT_LE(entries.size(), 20u);

  std::set<std::string> kinds;
  std::set<std::string> codes;
  bool disabled = false;
  bool gamepad_group = false;
  for (const auto& e : entries) {
    kinds.insert(e["kind_tag"].get<std::string>());
    disabled = disabled || !e["enabled"].get<bool>();
    for (const auto& r : e["reasons"]) {
      codes.insert(r["code"].get<std::string>());
      if (r["code"] == "group_restricted" && r["reason"]["code"] == "required_input_unavailable" &&
          r["reason"]["devices"] == Json::array({"gamepad"})) {
        gamepad_group = true;
      }
    }
    if (!e.contains("icon_ref")) continue;
    // The launcher looks names up in the icon theme; each must be there.
    std::string icon = e["icon_ref"];
    bool found = false;
    for (const auto& f : fs::recursive_directory_iterator("/usr/share/icons/Adwaita")) {
      if (f.path().stem() == icon) {
        found = true;
        break;
      }
    }
    EXPECT_TRUE(found) << icon << " is not in the Adwaita icon theme";
  }
  EXPECT_TRUE(disabled);
  EXPECT_TRUE(gamepad_group);
  // Every reason a launcher can meet, so that scripts/run shows each one's
  // words.
  EXPECT_EQ(codes, (std::set<std::string>{"outside_time_window", "quota_exhausted", "cooldown_active",
                                          "session_active", "unsupported_kind", "not_ready", "disabled",
                                          "internet_unavailable", "manually_disabled", "tokens_insufficient",
                                          "group_restricted"}))
      << Json(codes);
  EXPECT_GE(kinds.size(), 4u);

  // Most launchable entries run the demo activity, with their own name,
  // so that a newcomer goes round the whole loop; the rest keep a session
  // that only the clock runs.
  std::ifstream written(QUILLARND_SIM_EXAMPLE_POLICY);
  const Json file = Json::parse(written);
  std::size_t launchable = 0;
  std::size_t demos = 0;
  for (const auto& e : file["entries"]) {
    if (!e.value("enabled", true) || !e.value("reasons", Json::array()).empty()) continue;
    ++launchable;
    if (e.contains("command") && e["command"] == Json::array({"quillarn-demo-activity", e["label"]})) ++demos;
  }
  EXPECT_GT(demos * 2, launchable) << demos << " of " << launchable;
  EXPECT_LT(demos, launchable);

  // Every launchable entry can actually be started and stopped, and the
  // stop ends its program.
  Client client(socket);
  for (const auto& e : entries) {
    if (!e["enabled"].get<bool>() || !e["reasons"].empty()) continue;
    SCOPED_TRACE(e["entry_id"].get<std::string>());
    EXPECT_TRUE(ok_of(client.call("launch", {{"id", e["entry_id"]}})).contains("session_id"));
    ok_of(client.call("stop_current", {{"mode", "graceful"}}));
    // A session with a program ends once the program is gone.
    EXPECT_TRUE(quillarn::testsupport::wait_until(
        [&] { return !ok_of(client.call("service_state", nullptr)).contains("current_session"); }, kPatience));
  }
  std::size_t programs = 0;
  for (const auto& e : file["entries"]) {
    if (e.value("enabled", true) && e.value("reasons", Json::array()).empty() && e.contains("command")) ++programs;
  }
  EXPECT_TRUE(quillarn::testsupport::wait_until(
      [&] { return count_of_text(sim.stderr_text(), "Every process of the session has ended") == programs; },
      kPatience))
      << sim.stderr_text();

  // One runs the demo activity through a shell that starts it and exits, as
  // a wrapper does (flatpak run, a launcher script): its session lasts as
  // long as the activity, after the shell is gone.
  const auto wrapper = std::find_if(file["entries"].begin(), file["entries"].end(), [](const Json& e) {
    return e.contains("command") && e["command"].size() == 3 && e["command"][0] == "sh" &&
           e["command"][2] == "quillarn-demo-activity '" + e["label"].get<std::string>() + "' & exit 0";
  });
  ASSERT_NE(wrapper, file["entries"].end()) << "no entry runs the demo activity through a shell that exits";
  const std::string before = sim.stderr_text();
  EXPECT_TRUE(ok_of(client.call("launch", {{"id", (*wrapper)["entry_id"]}})).contains("session_id"));
  std::string shell;
  EXPECT_TRUE(quillarn::testsupport::wait_until(
      [&] {
        const std::string log = sim.stderr_text().substr(before.size());
        const std::string started = last_line_with(log, "Program started pid=");
        if (started.empty()) return false;
        const auto at = started.find("pid=") + 4;
        shell = started.substr(at, started.find(' ', at) - at);
        return log.find("Process ended pid=" + shell + " exit_code=0") != std::string::npos;
      },
      kPatience))
      << sim.stderr_text();
  EXPECT_EQ(ok_of(client.call("service_state", nullptr))["current_session"]["entry_id"], (*wrapper)["entry_id"]);
  ok_of(client.call("stop_current", {{"mode", "graceful"}}));
  EXPECT_TRUE(quillarn::testsupport::wait_until(
      [&] { return !ok_of(client.call("service_state", nullptr)).contains("current_session"); }, kPatience));
}

}  // namespace
}  // namespace quillarnd_sim::test
