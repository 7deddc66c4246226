/*
 * Tests the request encoder and the response and launch-outcome decoders against exact text. The
 * encoding test compares whole lines, while the decoding tests go through DecodeCase tables handed
 * to run_cases, each pairing an input line with an expected error or, where that is empty, a check
 * of the decoded value. Together they pin down the envelope rules: keys in any order, unknown keys
 * ignored, duplicate keys refused outside the ok value, and parse errors that quote only a bounded
 * start of the bad token.
 */
#include "quillarn/protocol/commands.hpp"

#include "decode_table.hpp"

namespace quillarn::protocol {
namespace {

using nlohmann::json;
using testing::DecodeCase;
using testing::decode_text;
using testing::expect_spellings;
using testing::picked;
using testing::run_cases;

// Envelope keys come out as request_id, api_version, method, params with no spaces, while keys
// inside params come out sorted bytewise, so "Beta" precedes "alpha" because uppercase letters
// sort first.
TEST(RequestEncoding, CompactWithKeysInEnvelopeOrder) {
  struct Case {
    std::uint64_t id;
    std::string method;
    json params;
    std::string line;
  };
  const Case cases[] = {
      {1, "service_state", nullptr, R"({"request_id":1,"api_version":1,"method":"service_state","params":null})"},
      {3, "brightness_down", json{{"step", 20}},
       R"({"request_id":3,"api_version":1,"method":"brightness_down","params":{"step":20}})"},
      {18446744073709551615u, "launch", json{{"id", "tux \"paint\"\\é\x01"}},
       R"({"request_id":18446744073709551615,"api_version":1,"method":"launch","params":{"id":"tux \"paint\"\\é\u0001"}})"},
      {2, "m", json{{"zeta", 1}, {"alpha", json{{"b", 2}, {"a", 1}}}, {"Beta", 3}},
       R"({"request_id":2,"api_version":1,"method":"m","params":{"Beta":3,"alpha":{"a":1,"b":2},"zeta":1}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto line = encode_request(Request{c.id, kApiVersion, c.method, c.params});
    ASSERT_TRUE(line.has_value()) << line.error().what();
    EXPECT_EQ(*line, c.line);
  }
}

TEST(RequestEncoding, InvalidUtf8IsAnErrorNotALine) {
  // The byte 0xff can't start a UTF-8 sequence, so encoding must fail with an error that names
  // UTF-8.
  auto line = encode_request(Request{1, kApiVersion, "launch", json{{"id", "bad\xff"}}});
  ASSERT_FALSE(line.has_value());
  EXPECT_THAT(line.error().what(), ::testing::HasSubstr("UTF-8"));
}

// Gives run_cases a function that takes the line as a std::string.
Result<Response> decode_line(const std::string& text) { return decode_response_line(text); }

TEST(ResponseDecoding, EnvelopeRules) {
  // Each case is a name, the line, the text the error must show (empty where decoding must
  // succeed) and a check of the decoded Response.
  std::vector<DecodeCase<Response>> cases = {
      {"ok value kept as it came", R"({"request_id":7,"api_version":1,"result":{"ok":{"a":[1,2]}}})", "",
       [](const Response& r) {
         EXPECT_EQ(r.request_id, 7u);
         EXPECT_EQ(std::get<ResponseOk>(r.result).value, json::parse(R"({"a":[1,2]})"));
       }},
      {"keys in any order, unknown ones ignored", R"({"result":{"ok":null},"extra":[],"api_version":2,"request_id":1})", "",
       [](const Response& r) { EXPECT_TRUE(std::get<ResponseOk>(r.result).value.is_null()); }},
      {"error", R"({"request_id":1,"api_version":1,"result":{"err":{"code":"not_found","message":"No such entry","hint":1}}})",
       "",
       [](const Response& r) {
         // "hint" is not among the keys an ErrorInfo holds, so it is ignored like any unknown key.
         const auto& e = std::get<ErrorInfo>(r.result);
         EXPECT_EQ(e.code, ErrorCode::NotFound);
         EXPECT_EQ(e.message, "No such entry");
       }},
      {"every error code", R"({"request_id":1,"api_version":1,"result":{"err":{"code":"rate_limited","message":"m"}}})", "",
       [](const Response& r) { EXPECT_EQ(std::get<ErrorInfo>(r.result).code, ErrorCode::RateLimited); }},
      {"unknown error code", R"({"request_id":1,"api_version":1,"result":{"err":{"code":"teapot","message":"m"}}})",
       R"(result.err.code: unknown value "teapot")"},
      {"error without message", R"({"request_id":1,"api_version":1,"result":{"err":{"code":"internal"}}})",
       "result.err.message: missing required key"},
      {"bare ok string", R"({"request_id":1,"api_version":1,"result":"ok"})",
       R"(result: expected an object with exactly one key, "ok" or "err", got string "ok")"},
      {"both ok and err", R"({"request_id":1,"api_version":1,"result":{"ok":1,"err":{"code":"internal","message":"m"}}})",
       "result: expected an object with exactly one key"},
      {"empty result", R"({"request_id":1,"api_version":1,"result":{}})", "result: expected an object with exactly one key"},
      {"missing result", R"({"request_id":1,"api_version":1})", "result: missing required key"},
      {"missing request_id", R"({"api_version":1,"result":{"ok":1}})", "request_id: missing required key"},
      {"duplicate envelope key", R"({"request_id":1,"request_id":2,"api_version":1,"result":{"ok":1}})",
       "request_id: duplicate key"},
      {"duplicate result key", R"({"request_id":1,"api_version":1,"result":{"ok":1,"ok":2}})", "result.ok: duplicate key"},
      {"duplicate in the error", R"({"request_id":1,"api_version":1,"result":{"err":{"code":"internal","message":"a","message":"b"}}})",
       "result.err.message: duplicate key"},
      {"inside the ok value the last occurrence counts",
       R"({"request_id":1,"api_version":1,"result":{"ok":{"percent":10,"percent":20,"list":[{"k":1,"k":2}]}}})", "",
       [](const Response& r) {
         // Duplicates are refused in the envelope, in the result and in the error, each named by
         // the path of its second occurrence, but inside the ok value the last occurrence wins,
         // here 20 and 2.
         const auto& v = std::get<ResponseOk>(r.result).value;
         EXPECT_EQ(v.at("percent"), 20);
         EXPECT_EQ(v.at("list")[0].at("k"), 2);
       }},
      {"an event is not a response", R"({"api_version":1,"timestamp":"2026-12-13T09:00:00Z","payload":{"type":"shutdown"}})",
       "request_id: missing required key"},
      {"half a line", R"({"request_id":1,"api_vers)", "parse error"},
  };
  // request_id is checked before result, so an event line reports request_id as missing, and a
  // truncated line fails with a message that starts "parse error".
  run_cases(cases, decode_line);
}

// A broken line can be megabytes long; the error quotes only the start of
// where the parser stopped, since it goes into a log line.
TEST(ResponseDecoding, ParseErrorsQuoteOnlyTheStartOfTheBadToken) {
  // head is 47 bytes, so a token that starts right after it begins at column 48; columns count
  // bytes from 1.
  const std::string head = R"({"request_id":1,"api_version":1,"result":{"ok":)";
  struct Case {
    std::string name;
    std::string line;
    std::string error;  // the whole error text
  };
  const Case cases[] = {
      {"a string that never ends", head + "\"" + std::string(1'000'000, 'x'),
       "parse error at line 1, column 1000049: syntax error while parsing value - invalid string: missing closing "
       "quote; last read: '\"" + std::string(39, 'x') + "...'"},
      {"a number that goes wrong at its end", head + std::string(1'000'000, '1') + "e}}",
       "parse error at line 1, column 1000049: syntax error while parsing value - invalid number; expected '+', '-', "
       "or digit after exponent; last read: '" + std::string(40, '1') + "...'"},
      {"a long string cut before a character of several bytes",
       head + "\"" + std::string(38, 'x') + "\xc3\xa9" + std::string(1000, 'x'),
       "parse error at line 1, column 1089: syntax error while parsing value - invalid string: missing closing "
       "quote; last read: '\"" + std::string(38, 'x') + "...'"},
      {"a short token is quoted whole", head + "nul}}",
       "parse error at line 1, column 51: syntax error while parsing value - invalid literal; last read: '\"ok\":nul}'"},
      {"what follows the quote stays", R"({"request_id":1} )" + std::string(1000, 'x'),
       "parse error at line 1, column 18: syntax error while parsing value - invalid literal; last read: '1} x'; "
       "expected end of input"},
      {"also after a long quote", R"({"request_id":1 )" + std::string(1000, ' ') + "x",
       "parse error at line 1, column 1017: syntax error while parsing object - invalid literal; last read: '1" +
           std::string(39, ' ') + "...'; expected '}'"},
  };
  // At most 40 bytes of the bad token are quoted, followed by "...": the first case shows the
  // opening quote and 39 x, and its column 1000049 is one past the 1000048 bytes of input. In the
  // third case 40 bytes would end inside the two bytes of é, so the cut falls back to 39; its
  // column 1089 is 47 + 1 + 38 + 2 + 1000 + 1. A token that fits is quoted whole, and text after
  // the quote, such as "; expected '}'", survives the cut.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = decode_response_line(c.line);
    ASSERT_FALSE(result.has_value());
    // The whole text must match: "parse error at line L, column C: " followed by the parser's
    // message with its shortened quote.
    EXPECT_EQ(result.error().what(), c.error);
  }
}

TEST(ResponseDecoding, ErrorCodeSpellings) {
  // Rows pair each ErrorCode with its JSON spelling and its debug form; the lambda turns one
  // spelling into the decoded code.
  expect_spellings<ErrorCode>(
      {{ErrorCode::InvalidRequest, "invalid_request", "InvalidRequest"},
       {ErrorCode::MethodNotFound, "method_not_found", "MethodNotFound"},
       {ErrorCode::InvalidParams, "invalid_params", "InvalidParams"},
       {ErrorCode::NotFound, "not_found", "NotFound"},
       {ErrorCode::BadRequest, "bad_request", "BadRequest"},
       {ErrorCode::Forbidden, "forbidden", "Forbidden"},
       {ErrorCode::Conflict, "conflict", "Conflict"},
       {ErrorCode::Unprocessable, "unprocessable", "Unprocessable"},
       {ErrorCode::Internal, "internal", "Internal"},
       {ErrorCode::PermissionDenied, "permission_denied", "PermissionDenied"},
       {ErrorCode::RateLimited, "rate_limited", "RateLimited"}},
      "code", [](const std::string& name) {
        // `name` is spliced in without quotes, so it has to be JSON text, quotes included, for the
        // object to parse.
        return picked(decode_text<ErrorInfo>(R"({"code":)" + name + R"(,"message":"m"})"),
                      [](const ErrorInfo& e) { return e.code; });
      });
}

TEST(LaunchOutcomeDecoding, TriedAsApprovalThenDenial) {
  using launch::Approved;
  using launch::Denied;
  // LaunchOutcome carries no tag: an object is read as Approved first and as Denied only if that
  // fails. So "reasons" beside a "session_id" is ignored, and a deadline that isn't a timestamp
  // lets the Denied reading win.
  std::vector<DecodeCase<LaunchOutcome>> cases = {
      {"approval with deadline", R"({"session_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","deadline":"2026-12-13T10:00:00Z"})",
       "",
       [](const LaunchOutcome& o) {
         const auto& a = std::get<Approved>(o);
         // session_id is kept as a string with no UUID check, as the "not-a-uuid" case shows.
         EXPECT_EQ(a.session_id, "67e55044-10b1-426f-9247-bb680e5fe0c8");
         EXPECT_EQ(a.deadline, Timestamp::parse_rfc3339("2026-12-13T10:00:00Z"));
       }},
      {"approval with null deadline", R"({"session_id":"not-a-uuid","deadline":null})", "",
       [](const LaunchOutcome& o) {
         EXPECT_EQ(std::get<Approved>(o).session_id, "not-a-uuid");
         // A null deadline reads as none, not as an error.
         EXPECT_FALSE(std::get<Approved>(o).deadline);
       }},
      {"both keys make an approval", R"({"session_id":"s","reasons":[{"code":"disabled"}]})", "",
       [](const LaunchOutcome& o) { EXPECT_TRUE(std::holds_alternative<Approved>(o)); }},
      {"denial without reasons", R"({"reasons":[]})", "",
       [](const LaunchOutcome& o) { EXPECT_TRUE(std::get<Denied>(o).reasons.empty()); }},
      {"denial", R"({"reasons":[{"code":"outside_time_window"},{"code":"quota_exhausted","used":{"secs":1,"nanos":0},"quota":{"secs":1,"nanos":0}}]})",
       "", [](const LaunchOutcome& o) { EXPECT_EQ(std::get<Denied>(o).reasons.size(), 2u); }},
      {"a bad deadline falls through to the denial", R"({"session_id":"s","deadline":"soon","reasons":[]})", "",
       [](const LaunchOutcome& o) { EXPECT_TRUE(std::holds_alternative<Denied>(o)); }},
      {"neither", "{}", "data did not match any variant of untagged enum LaunchOutcome"},
      {"bad reasons", R"({"reasons":[{"code":"nope"}]})", "data did not match any variant of untagged enum LaunchOutcome"},
      {"not an object", "null", "data did not match any variant of untagged enum LaunchOutcome"},
  };
  // When neither reading works, a non-object included, the error is the fixed text and doesn't say
  // which key failed.
  run_cases(cases, decode_text<LaunchOutcome>);
}

}  // namespace
}  // namespace quillarn::protocol
