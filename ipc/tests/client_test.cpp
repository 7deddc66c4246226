/*
 * Tests IpcClient, EventStream, LineReader and IpcError against a FakeService listening on a Unix
 * socket in a temporary directory. The tests check the exact request lines the client writes, how
 * each kind of answer or broken stream maps to an IpcError kind and text, the line-size cap,
 * request-id numbering and the hand-over from client to event stream. Each test runs its coroutine
 * to completion through run and checks the result afterwards. Most tests are tables of cases with
 * a fresh service per case, and SCOPED_TRACE names the failing case.
 */
#include "quillarn/ipc/client.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/write.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quillarn/testsupport/fake_service.hpp"
#include "quillarn/testsupport/gate.hpp"
#include "quillarn/testsupport/run_task.hpp"
#include "quillarn/testsupport/temp_dir.hpp"
#include "quillarn/testsupport/wire_text.hpp"

namespace quillarn::ipc {
namespace {

using testsupport::FakeConnection;
using testsupport::FakeService;
using testsupport::TempDir;
using testsupport::wire::err_response;
using testsupport::wire::ok_response;
namespace wire = testsupport::wire;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Kind = IpcError::Kind;

// A volume result with percent 40; the answer tests check that value to confirm the result was
// decoded.
const std::string kVolume =
    R"({"percent":40,"muted":false,"available":true,"restrictions":{"allow_mute":true,"allow_change":true}})";
const std::string kBrightness = R"({"percent":60,"available":true,"restrictions":{"allow_change":true}})";
// The result used for service_state calls, including the first call of the subscription test.
const std::string kSnapshot = R"({"api_version":1,"policy_loaded":true,"entry_count":0})";
// Event lines built by the wire helper; the subscription test expects resumed first and shutdown
// second.
const std::string kResumedEvent = wire::event(R"({"type":"system_resumed"})", "2026-01-05T10:00:00Z");
const std::string kShutdownEvent = wire::event(R"({"type":"shutdown"})", "2026-01-05T10:00:01Z");

// Runs one coroutine to completion and returns its value, so each test body reads as plain
// sequential code.
template <class T>
T run(std::function<asio::awaitable<T>()> make_task) {
  return testsupport::run_task<T>(std::move(make_task));
}

// Connects to the socket and makes one call with the client.
template <class T>
IpcResult<T> call_once(const std::filesystem::path& socket,
                       std::function<asio::awaitable<IpcResult<T>>(IpcClient&)> call) {
  // The lambda captures socket and call by reference, which is sound because run returns only
  // after the coroutine has finished.
  return run<IpcResult<T>>([&]() -> asio::awaitable<IpcResult<T>> {
    auto client = co_await IpcClient::connect(socket);
    // A failed connect is returned as the call's result, so callers see connection and call errors
    // alike.
    if (!client) co_return util::Unexpected{client.error()};
    co_return co_await call(*client);
  });
}

// ------------------------------------------------------------ error texts

TEST(IpcErrorTest, DisplayTextDebugFormAndCauses) {
  // Each case pins the display text, the debug form and the cause chain produced by to_error().
  struct Case {
    IpcError error;
    std::string what;
    std::string debug;
    std::vector<std::string> chain;
  };
  // Only the I/O and JSON kinds chain a second entry; the Io debug case also pins the platform's
  // numeric value for connection_refused.
  const Case cases[] = {
      {IpcError::io(std::make_error_code(std::errc::connection_refused)), "IO error: Connection refused",
       R"(Io(Os { code: 111, message: "Connection refused" }))",
       {"IO error: Connection refused", "Connection refused"}},
      {IpcError::io(std::string("stream did not contain valid UTF-8")), "IO error: stream did not contain valid UTF-8",
       R"(Io(Custom { message: "stream did not contain valid UTF-8" }))",
       {"IO error: stream did not contain valid UTF-8", "stream did not contain valid UTF-8"}},
      {IpcError::json(util::Error("missing field `percent`")), "JSON error: missing field `percent`",
       R"(Json(Error("missing field `percent`")))", {"JSON error: missing field `percent`", "missing field `percent`"}},
      {IpcError::connection_closed(), "Connection closed", "ConnectionClosed", {"Connection closed"}},
      {IpcError::invalid_message("odd"), "Invalid message: odd", R"(InvalidMessage("odd"))", {"Invalid message: odd"}},
      {IpcError::server_error(R"(No "x" here)"), R"(Server error: No "x" here)", R"(ServerError("No \"x\" here"))",
       {R"(Server error: No "x" here)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.error.what(), c.what);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(c.error.to_error().chain(), c.chain);
  }
}

// ------------------------------------------------------------- connecting

TEST(IpcClientTest, ConnectFailuresAreIoErrors) {
  // The temporary directory holds socket files that each case connects to or expects to be
  // missing.
  TempDir dir;
  // A socket file that nobody listens on: bound, never listening.
  auto refused = dir / "refused.sock";
  {
    // Binding creates the socket file, and closing without listen() leaves it behind, so a connect
    // finds the file but is refused.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, refused.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  struct Case {
    std::filesystem::path path;
    std::errc code;
  };
  // The three cases cover a missing file, a refused connection and a path too long for a socket
  // address, which connect reports through the endpoint constructor's exception.
  const Case cases[] = {
      {dir / "missing.sock", std::errc::no_such_file_or_directory},
      {refused, std::errc::connection_refused},
      {dir / std::string(200, 'x'), std::errc::filename_too_long},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto client = run<IpcResult<IpcClient>>([&] { return IpcClient::connect(c.path); });
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().kind(), Kind::Io);
    auto code = std::make_error_code(c.code);
    // The display text must carry the standard message for the std::errc value, whichever category
    // the error came from.
    EXPECT_EQ(client.error().what(), "IO error: " + code.message());
    // Comparing with std::errc works only because IpcError::io moves Asio's system-category codes
    // into std::system_category.
    EXPECT_EQ(client.error().to_error().code(), c.code);
  }
}

TEST(IpcClientTest, ConnectSendsNothing) {
  // The service reads one line, so it sees either a request or the end of input when the client
  // goes away.
  FakeService service([](FakeConnection& conn) { conn.read_line(); });
  auto connected = run<bool>([&]() -> asio::awaitable<bool> {
    auto client = co_await IpcClient::connect(service.socket_path());
    // Waiting inside the coroutine keeps the client alive until the service has counted the
    // connection; the client is destroyed when this coroutine returns.
    co_return client.has_value() && testsupport::wait_until([&] { return service.connection_count() == 1; });
  });
  ASSERT_TRUE(connected);
  // The client is gone: the service reads the end of input, no line.
  ASSERT_TRUE(testsupport::wait_until([&] { return service.open_connections() == 0; }));
  // No line was received: connect itself writes nothing.
  EXPECT_TRUE(service.received().empty());
}

// ---------------------------------------------------------- the wire form

TEST(IpcClientTest, RequestsOnTheWire) {
  using Call = std::function<asio::awaitable<IpcResult<bool>>(IpcClient&)>;
  // Adapts any call to one result type so that every case fits one table, whatever the call
  // returns.
  auto succeeded = [](auto call) -> Call {
    return [call](IpcClient& c) -> asio::awaitable<IpcResult<bool>> {
      auto r = co_await call(c);
      if (!r) co_return util::Unexpected{r.error()};
      co_return true;
    };
  };
  struct Case {
    std::string name;
    Call call;
    std::string reply_value;
    std::string expected_line;
  };
  // Each case uses a fresh connection, so every request id is 1. The params field is null for
  // calls without arguments, and step values reach the wire unchanged up to 255.
  const Case cases[] = {
      {"service_state", succeeded([](IpcClient& c) { return c.service_state(); }), kSnapshot,
       R"({"request_id":1,"api_version":1,"method":"service_state","params":null})"},
      {"toggle_mute", succeeded([](IpcClient& c) { return c.toggle_mute(); }), kVolume,
       R"({"request_id":1,"api_version":1,"method":"toggle_mute","params":null})"},
      {"volume_up", succeeded([](IpcClient& c) { return c.volume_up(20); }), kVolume,
       R"({"request_id":1,"api_version":1,"method":"volume_up","params":{"step":20}})"},
      {"volume_down", succeeded([](IpcClient& c) { return c.volume_down(255); }), kVolume,
       R"({"request_id":1,"api_version":1,"method":"volume_down","params":{"step":255}})"},
      {"brightness_up", succeeded([](IpcClient& c) { return c.brightness_up(1); }), kBrightness,
       R"({"request_id":1,"api_version":1,"method":"brightness_up","params":{"step":1}})"},
      {"brightness_down", succeeded([](IpcClient& c) { return c.brightness_down(20); }), kBrightness,
       R"({"request_id":1,"api_version":1,"method":"brightness_down","params":{"step":20}})"},
      {"stop_current graceful", succeeded([](IpcClient& c) { return c.stop_current(protocol::StopMode::Graceful); }),
       "null", R"({"request_id":1,"api_version":1,"method":"stop_current","params":{"mode":"graceful"}})"},
      {"stop_current force", succeeded([](IpcClient& c) { return c.stop_current(protocol::StopMode::Force); }),
       R"({"stopped":true})", R"({"request_id":1,"api_version":1,"method":"stop_current","params":{"mode":"force"}})"},
      {"launch", succeeded([](IpcClient& c) { return c.launch(util::EntryId("tux \"racer\" \\ é")); }),
       R"({"reasons":[]})",
       R"({"request_id":1,"api_version":1,"method":"launch","params":{"id":"tux \"racer\" \\ é"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The service writes one success answer after reading the request, then closes.
    FakeService service(FakeService::reply(ok_response(c.reply_value) + "\n"));
    auto result = call_once<bool>(service.socket_path(), c.call);
    EXPECT_TRUE(result.has_value()) << result.error().what();
    // Exactly one line must arrive, so the client sends no extra lines around the call.
    ASSERT_EQ(service.received().size(), 1u);
    EXPECT_EQ(service.received()[0].line, c.expected_line);
  }
}

TEST(IpcClientTest, RequestIdsCountPerConnectionFromOne) {
  // The service answers every line it reads, echoing that line's request id, until the client
  // closes.
  FakeService service([](FakeConnection& conn) {
    while (auto line = conn.read_line()) {
      auto id = nlohmann::json::parse(*line).at("request_id").get<int>();
      conn.write(ok_response("null", id) + "\n");
    }
  });
  auto calls = [&](int n) {
    return run<IpcResult<bool>>([&]() -> asio::awaitable<IpcResult<bool>> {
      auto client = co_await IpcClient::connect(service.socket_path());
      if (!client) co_return util::Unexpected{client.error()};
      for (int i = 0; i < n; ++i) {
        auto r = co_await client->call_raw("service_state", nullptr);
        if (!r) co_return util::Unexpected{r.error()};
      }
      co_return true;
    });
  };
  // Three calls on one connection, then one call on a second connection.
  ASSERT_TRUE(calls(3).has_value());
  ASSERT_TRUE(calls(1).has_value());

  std::vector<std::pair<std::size_t, int>> ids;
  for (const auto& r : service.received()) {
    ids.emplace_back(r.connection, nlohmann::json::parse(r.line).at("request_id").get<int>());
  }
  // The pair holds the service's connection index and the request id, so ids run 1, 2, 3 on the
  // first connection and restart at 1 on the second.
  EXPECT_EQ(ids, (std::vector<std::pair<std::size_t, int>>{{0, 1}, {0, 2}, {0, 3}, {1, 1}}));
}

// ------------------------------------------------------- what comes back

TEST(IpcClientTest, AnswersFromTheService) {
  struct Case {
    std::string name;
    std::string reply;                 // bytes written after reading the request; then the service closes
    std::optional<Kind> error;         // nullopt: the call succeeds
    std::string what;                  // the error's display text, or its start when it ends in "..."
  };
  // Every case answers toggle_mute. A missing final line feed still succeeds because read_line
  // returns the partial line at the end of the stream, and a foreign request id succeeds because
  // ids are not matched. An empty reply is a closed connection, but a blank line reaches the
  // decoder and is a JSON error. Non-UTF-8 bytes are refused before decoding, as an I/O error.
  const Case cases[] = {
      {"line feed", ok_response(kVolume) + "\n", std::nullopt, ""},
      {"carriage return and line feed", ok_response(kVolume) + "\r\n", std::nullopt, ""},
      {"no line feed before the end of stream", ok_response(kVolume), std::nullopt, ""},
      {"unicode white space around", " \t" + ok_response(kVolume) + "\u00a0\u2003\n", std::nullopt, ""},
      {"another request id", ok_response(kVolume, 99) + "\n", std::nullopt, ""},
      {"closed before answering", "", Kind::ConnectionClosed, "Connection closed"},
      {"half a line, then closed", R"({"request_id":1,"api_vers)", Kind::Json, "JSON error: ..."},
      {"blank line", "\n", Kind::Json, "JSON error: ..."},
      {"two values on the line", ok_response(kVolume) + " {}\n", Kind::Json, "JSON error: ..."},
      {"duplicated envelope key",
       R"({"request_id":1,"request_id":1,"api_version":1,"result":{"ok":)" + kVolume + "}}\n", Kind::Json,
       "JSON error: ..."},
      {"missing envelope key", R"({"request_id":1,"result":{"ok":)" + kVolume + "}}\n", Kind::Json,
       "JSON error: ..."},
      {"unknown error code", err_response("teapot", "short and stout") + "\n", Kind::Json, "JSON error: ..."},
      {"bare ok instead of an object", R"({"request_id":1,"api_version":1,"result":"ok"})"
                                       "\n",
       Kind::Json, "JSON error: ..."},
      {"event where the answer belongs", kResumedEvent + "\n", Kind::Json, "JSON error: ..."},
      {"bytes that are not UTF-8", "{\"request_id\":1,\xff\xfe}\n", Kind::Io,
       "IO error: stream did not contain valid UTF-8"},
      {"error answer", err_response("not_found", "No such entry") + "\n", Kind::ServerError,
       "Server error: No such entry"},
      {"result lacks a required field", ok_response(R"({"percent":40,"muted":false,"available":true})") + "\n",
       Kind::Json, "JSON error: ..."},
      {"result out of range", ok_response(R"({"percent":256,"muted":false,"available":true,)"
                                          R"("restrictions":{"allow_mute":true,"allow_change":true}})") +
                                  "\n",
       Kind::Json, "JSON error: ..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service(FakeService::reply(c.reply));
    auto result =
        call_once<protocol::VolumeInfo>(service.socket_path(), [](IpcClient& client) { return client.toggle_mute(); });
    if (!c.error) {
      ASSERT_TRUE(result.has_value()) << result.error().what();
      // Percent 40 shows that the result body was decoded, not only that the call returned without
      // error.
      EXPECT_EQ(result->percent, 40);
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), *c.error) << result.error().debug();
    // A "..." suffix means a prefix match, and the error must also add text beyond the prefix.
    if (c.what.ends_with("...")) {
      EXPECT_THAT(result.error().what(), StartsWith(c.what.substr(0, c.what.size() - 3)));
      EXPECT_GT(result.error().what().size(), c.what.size() - 3) << "the JSON error says what is wrong";
    } else {
      EXPECT_EQ(result.error().what(), c.what);
    }
  }
}

TEST(IpcClientTest, LongLineKeepsItsBytes) {
  // The padding spans more than three reader buffers, so the line is appended across several
  // reads.
  const std::string backend(3 * LineReader::kBufferSize + 17, 'b');
  FakeService service(FakeService::reply(
      ok_response(R"({"percent":40,"muted":false,"available":true,"backend":")" + backend +
                  R"(","restrictions":{"allow_mute":true,"allow_change":true}})") +
      "\n"));
  auto result =
      call_once<protocol::VolumeInfo>(service.socket_path(), [](IpcClient& client) { return client.toggle_mute(); });
  ASSERT_TRUE(result.has_value()) << result.error().what();
  // The backend text must come back byte for byte after crossing those buffer boundaries.
  EXPECT_EQ(result->backend, backend);
}

// A line is taken up to LineReader::kMaxLineSize bytes before its line
// feed; one byte more is a read error as soon as it arrives, so that a
// service that never ends its line can't make the launcher hold more.
TEST(IpcClientTest, LinesUpToTheCapAreTakenAndLongerOnesRefused) {
  constexpr std::size_t kCap = LineReader::kMaxLineSize;
  const std::string head = R"({"request_id":1,"api_version":1,"result":{"ok":{"percent":40,"muted":false,)"
                           R"("available":true,"restrictions":{"allow_mute":true,"allow_change":true},"backend":")";
  const std::string tail = R"("}}})";
  // An answer of exactly `size` bytes before its line feed.
  const auto answer_of_size = [&](std::size_t size) {
    return head + std::string(size - head.size() - tail.size(), 'b') + tail;
  };
  struct Case {
    std::string name;
    std::size_t size;
    std::string ending;        // after the line's bytes
    std::size_t chunk;         // the service writes this many bytes at a time
    bool refused;
  };
  // A chunk larger than the whole message arrives in one write; 3 * kBufferSize / 2 + 1 splits it
  // at points that fall inside the reader's buffer. With no ending, the line ends at the end of
  // the stream, and kCap bytes are still accepted because the check refuses only more than the
  // cap.
  const Case cases[] = {
      {"one byte under the cap", kCap - 1, "\n", kCap + 1, false},
      {"at the cap", kCap, "\n", kCap + 1, false},
      {"at the cap, in pieces that straddle the reader's buffer", kCap, "\n", 3 * LineReader::kBufferSize / 2 + 1,
       false},
      {"at the cap, ended by the end of the stream", kCap, "", kCap, false},
      {"one byte over the cap", kCap + 1, "\n", kCap + 2, true},
      {"one byte over the cap, in pieces", kCap + 1, "\n", 4093, true},
      {"over the cap, the line never ending and the connection held open", kCap + 1, "", 65536, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::Gate client_done;
    FakeService service([&](FakeConnection& conn) {
      conn.read_line();
      const std::string bytes = answer_of_size(c.size) + c.ending;
      // Writes the message in pieces of c.chunk bytes, the last one possibly shorter.
      for (std::size_t at = 0; at < bytes.size(); at += c.chunk) {
        conn.write(std::string_view(bytes).substr(at, c.chunk));
      }
      // Keeps the connection open, so that a refusal must come from the
      // cap, not from the end of the stream.
      if (c.ending.empty() && c.refused) client_done.wait(std::chrono::seconds(5));
    });
    testsupport::OpenOnExit release{client_done};
    auto result =
        call_once<protocol::VolumeInfo>(service.socket_path(), [](IpcClient& client) { return client.toggle_mute(); });
    // Opening the gate after the call returns lets a waiting service finish and close the
    // connection.
    client_done.open();
    if (!c.refused) {
      ASSERT_TRUE(result.has_value()) << result.error().what();
      // The decoded backend must be exactly the padding, for example kCap - 1 minus both fixed
      // parts in the first case.
      EXPECT_EQ(result->backend.value_or("").size(), c.size - head.size() - tail.size());
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), Kind::Io) << result.error().debug();
    // The refusal carries message_size straight from read_line, not a decoding error.
    EXPECT_EQ(result.error().inner().code(), std::errc::message_size) << result.error().debug();
  }
}

// The whole stream is written and the writing side closed before the first
// read, so that the reader meets the end of the stream while it holds a
// line without a line feed.
TEST(LineReaderTest, LinesThenTheEndOfTheStreamOnEveryLaterRead) {
  struct Case {
    std::string name;
    std::string stream;
    std::vector<std::string> lines;
  };
  // Lines keep their line feed, so an empty line reads as "\n" and only the end of the stream
  // reads as an empty string.
  const Case cases[] = {
      {"nothing", "", {}},
      {"one line", "a\n", {"a\n"}},
      {"last line without a line feed", "a\nbc", {"a\n", "bc"}},
      {"only a line without a line feed", "abc", {"abc"}},
      {"empty lines", "\n\n", {"\n", "\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = run<std::vector<std::string>>([&]() -> asio::awaitable<std::vector<std::string>> {
      auto executor = co_await asio::this_coro::executor;
      LineReader::Socket reading(executor);
      LineReader::Socket writing(executor);
      // A connected socket pair stands in for a service, with no socket file needed.
      asio::local::connect_pair(reading, writing);
      asio::write(writing, asio::buffer(c.stream));
      writing.close();
      LineReader reader(std::move(reading));
      std::vector<std::string> out;
      // Three reads more than there are lines: each gives the end again.
      for (std::size_t i = 0; i < c.lines.size() + 3; ++i) {
        auto line = co_await reader.read_line();
        // An error becomes text in the list, so a failed read shows up in the comparison instead
        // of ending the test.
        out.push_back(line ? *line : "error: " + line.error().message());
      }
      co_return out;
    });
    std::vector<std::string> expected = c.lines;
    // Every read after the last line gives an empty string, three times over.
    expected.insert(expected.end(), 3, "");
    EXPECT_EQ(lines, expected);
  }
}

TEST(IpcClientTest, LaunchAnswers) {
  struct Case {
    std::string name;
    std::string value;
    std::optional<protocol::LaunchOutcome> expected;  // nullopt: a JSON error
  };
  const std::string sid = "0b0e3f4c-1d2a-4b5c-9d8e-7f6a5b4c3d2e";
  // A session_id makes an approval even when reasons are present; reasons alone make a denial; an
  // object with neither, or a value that is not an object, is a JSON error.
  const Case cases[] = {
      {"approval", R"({"session_id":")" + sid + R"("})", protocol::launch::Approved{sid, std::nullopt}},
      {"approval with deadline",
       R"({"session_id":")" + sid + R"(","deadline":"2026-01-05T10:30:00Z"})",
       protocol::launch::Approved{sid, util::Timestamp::parse_rfc3339("2026-01-05T10:30:00Z")}},
      {"session id and reasons is an approval",
       R"({"session_id":")" + sid + R"(","reasons":[{"code":"disabled"}]})",
       protocol::launch::Approved{sid, std::nullopt}},
      {"denial without reasons", R"({"reasons":[]})", protocol::launch::Denied{}},
      {"denial", R"({"reasons":[{"code":"disabled"},{"code":"not_ready","kind":"steam"}]})",
       protocol::launch::Denied{{protocol::ReasonCode{protocol::reason::Disabled{}},
                                 protocol::ReasonCode{protocol::reason::NotReady{protocol::EntryKindTag::Steam}}}}},
      {"neither", "{}", std::nullopt},
      {"not an object", R"("approved")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service(FakeService::reply(ok_response(c.value) + "\n"));
    auto result = call_once<protocol::LaunchOutcome>(
        service.socket_path(), [](IpcClient& client) { return client.launch(util::EntryId("tux")); });
    if (c.expected) {
      ASSERT_TRUE(result.has_value()) << result.error().what();
      // protocol::debug prints the decoded outcome when the comparison fails.
      EXPECT_EQ(*result, *c.expected) << protocol::debug(*result);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind(), Kind::Json);
      // The whole message is pinned, since both failing cases must report the same mismatch.
      EXPECT_EQ(result.error().what(), "JSON error: data did not match any variant of untagged enum LaunchOutcome");
    }
  }
}

TEST(IpcClientTest, WritingToAClosedConnectionIsAnIoError) {
  // The service answers the first request and then closes the connection.
  FakeService service(FakeService::reply(ok_response("null") + "\n"));
  auto result = run<IpcResult<bool>>([&]() -> asio::awaitable<IpcResult<bool>> {
    auto client = co_await IpcClient::connect(service.socket_path());
    if (!client) co_return util::Unexpected{client.error()};
    auto first = co_await client->call_raw("service_state", nullptr);
    if (!first) co_return util::Unexpected{first.error()};
    // The service has closed its end by now: the next request has no reader.
    if (!testsupport::wait_until([&] { return service.open_connections() == 0; })) {
      throw std::runtime_error("the service kept the connection open");
    }
    auto second = co_await client->call_raw("service_state", nullptr);
    if (!second) co_return util::Unexpected{second.error()};
    co_return true;
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), Kind::Io);
  // The second call must fail as an I/O error carrying the standard broken-pipe message.
  EXPECT_EQ(result.error().what(), "IO error: " + std::make_error_code(std::errc::broken_pipe).message());
}

// ------------------------------------------------------------- subscribing

TEST(IpcClientTest, SubscribeKeepsEventsBehindTheAnswerAndEndsTheSendingSide) {
  std::atomic<bool> saw_end_of_input{false};
  // The service answers service_state with id 1 and the subscription with id 2. It then expects
  // the end of input, because subscribe shuts down the sending side, and writes one more event
  // before closing.
  FakeService service([&](FakeConnection& conn) {
    conn.read_line();
    conn.write(ok_response(kSnapshot, 1) + "\n");
    conn.read_line();
    // The answer and the first event in one write: the client's reader
    // takes both in one read and must keep the event for the stream.
    conn.write(ok_response("null", 2) + "\n" + kResumedEvent + "\n");
    saw_end_of_input = !conn.read_line().has_value();
    conn.write(kShutdownEvent + "\n");
  });

  struct Seen {
    std::vector<std::string> events;
    std::optional<IpcError> end;
  };
  // Records the debug form of each event until the stream's first error, which ends the loop.
  auto seen = run<Seen>([&]() -> asio::awaitable<Seen> {
    Seen s;
    auto client = co_await IpcClient::connect(service.socket_path());
    if (!client) throw std::runtime_error(client.error().what());
    auto state = co_await client->service_state();
    if (!state) throw std::runtime_error(state.error().what());
    // subscribe takes the client by value, so it is moved in and cannot be used afterwards.
    auto stream = co_await IpcClient::subscribe(std::move(client).value());
    if (!stream) throw std::runtime_error(stream.error().what());
    while (true) {
      auto event = co_await stream->next();
      if (!event) {
        s.end = event.error();
        break;
      }
      s.events.push_back(protocol::debug(event->payload));
    }
    co_return s;
  });

  // Two events: the one that shared a write with the answer, kept in the moved reader, and the one
  // written after the shutdown was seen.
  ASSERT_EQ(seen.events.size(), 2u) << "ended by " << (seen.end ? seen.end->debug() : "nothing");
  EXPECT_THAT(seen.events[0], HasSubstr("SystemResumed"));
  EXPECT_THAT(seen.events[1], HasSubstr("Shutdown"));
  ASSERT_TRUE(seen.end.has_value());
  // The service closing ends the stream as ConnectionClosed, not as an I/O error.
  EXPECT_EQ(seen.end->kind(), Kind::ConnectionClosed);
  EXPECT_TRUE(saw_end_of_input);
  ASSERT_EQ(service.received().size(), 2u);
  // The subscription is the second request on the connection, hence id 2.
  EXPECT_EQ(service.received()[1].line,
            R"({"request_id":2,"api_version":1,"method":"subscribe_events","params":null})");
}

TEST(IpcClientTest, SubscribeRefusedIsAServerError) {
  // The service refuses the subscription with an error answer instead of a result.
  FakeService service(FakeService::reply(err_response("forbidden", "Not for you") + "\n"));
  auto result = run<IpcResult<bool>>([&]() -> asio::awaitable<IpcResult<bool>> {
    auto client = co_await IpcClient::connect(service.socket_path());
    if (!client) co_return util::Unexpected{client.error()};
    auto stream = co_await IpcClient::subscribe(std::move(client).value());
    if (!stream) co_return util::Unexpected{stream.error()};
    co_return true;
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), Kind::ServerError);
  // The refusal's message reaches the caller, and no stream is made.
  EXPECT_EQ(result.error().what(), "Server error: Not for you");
}

TEST(IpcClientTest, EventLines) {
  struct Case {
    std::string name;
    std::string line;  // written after the subscription's answer; then the service closes
    std::optional<Kind> error;
    std::string what;
  };
  // Each line follows the subscription's answer in the same write. A CRLF or a missing final line
  // feed still yields the event. A blank "\r\n" trims to nothing and is a JSON error, and the
  // malformed UTF-8 inside a string value is refused before decoding, as an I/O error.
  const Case cases[] = {
      {"carriage return and line feed", kResumedEvent + "\r\n", std::nullopt, ""},
      {"no line feed before the end of stream", kResumedEvent, std::nullopt, ""},
      {"unknown event type",
       R"({"api_version":1,"timestamp":"2026-01-05T10:00:00Z","payload":{"type":"weather_changed"}})"
       "\n",
       Kind::Json, "JSON error: ..."},
      {"a response line", ok_response("null") + "\n", Kind::Json, "JSON error: ..."},
      {"blank line", "\r\n", Kind::Json, "JSON error: ..."},
      {"half a line, then closed", R"({"api_version":1,"times)", Kind::Json, "JSON error: ..."},
      {"bytes that are not UTF-8", "{\"api_version\":1,\"x\":\"\xc3\x28\"}\n", Kind::Io,
       "IO error: stream did not contain valid UTF-8"},
      {"closed", "", Kind::ConnectionClosed, "Connection closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The service reads the subscription request, writes its answer and the case's line, then
    // closes.
    FakeService service([&](FakeConnection& conn) {
      conn.read_line();
      conn.write(ok_response("null") + "\n" + c.line);
    });
    // The event, and what the next read after it gives.
    using Reads = std::pair<IpcResult<protocol::Event>, std::optional<IpcResult<protocol::Event>>>;
    auto [result, after] = run<Reads>([&]() -> asio::awaitable<Reads> {
      auto client = co_await IpcClient::connect(service.socket_path());
      if (!client) co_return Reads{util::Unexpected{client.error()}, std::nullopt};
      auto stream = co_await IpcClient::subscribe(std::move(client).value());
      if (!stream) co_return Reads{util::Unexpected{stream.error()}, std::nullopt};
      auto first = co_await stream->next();
      // A failed first read stops here, so after stays empty and only the first error is checked.
      if (!first) co_return Reads{std::move(first), std::nullopt};
      auto second = co_await stream->next();
      co_return Reads{std::move(first), std::move(second)};
    });
    if (!c.error) {
      ASSERT_TRUE(result.has_value()) << result.error().what();
      EXPECT_TRUE(std::holds_alternative<protocol::payload::SystemResumed>(result->payload));
      // The service has closed: the stream ends rather than waits.
      ASSERT_TRUE(after.has_value());
      ASSERT_FALSE(after->has_value());
      EXPECT_EQ(after->error().kind(), Kind::ConnectionClosed) << after->error().debug();
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), *c.error) << result.error().debug();
    if (c.what.ends_with("...")) {
      EXPECT_THAT(result.error().what(), StartsWith(c.what.substr(0, c.what.size() - 3)));
    } else {
      EXPECT_EQ(result.error().what(), c.what);
    }
  }
}

}  // namespace
}  // namespace quillarn::ipc
