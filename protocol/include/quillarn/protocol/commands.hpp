#pragma once

// The request and response envelopes of the socket protocol, and the
// records of the calls that need their own: the launch answer and the stop
// mode.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillarn/protocol/types.hpp"

namespace quillarn::protocol {

// Every request this program writes carries this protocol version.
inline constexpr std::uint32_t kApiVersion = 1;

struct Request {
  std::uint64_t request_id = 0;
  std::uint32_t api_version = kApiVersion;
  std::string method;
  nlohmann::json params;  // written even when null
  friend bool operator==(const Request&, const Request&) = default;
};

enum class ErrorCode {
  InvalidRequest,
  MethodNotFound,
  InvalidParams,
  NotFound,
  BadRequest,
  Forbidden,
  Conflict,
  Unprocessable,
  Internal,
  PermissionDenied,
  RateLimited,
};
std::string_view to_json_name(ErrorCode v);
std::string_view debug_name(ErrorCode v);

struct ErrorInfo {
  ErrorCode code = ErrorCode::Internal;
  std::string message;
  friend bool operator==(const ErrorInfo&, const ErrorInfo&) = default;
};

// {"ok": value} or {"err": ErrorInfo}.
struct ResponseOk {
  nlohmann::json value;
  friend bool operator==(const ResponseOk&, const ResponseOk&) = default;
};
using ResponseResult = std::variant<ResponseOk, ErrorInfo>;

struct Response {
  std::uint64_t request_id = 0;
  std::uint32_t api_version = 0;
  ResponseResult result;
  friend bool operator==(const Response&, const Response&) = default;
};

// The answer to "launch": untagged, tried as an approval first, then as a
// denial.
namespace launch {
struct Approved {
  std::string session_id;  // a UUID in text form, normally; not checked here
  std::optional<Timestamp> deadline;
  friend bool operator==(const Approved&, const Approved&) = default;
};
struct Denied {
  std::vector<ReasonCode> reasons;
  friend bool operator==(const Denied&, const Denied&) = default;
};
}  // namespace launch
using LaunchOutcome = std::variant<launch::Approved, launch::Denied>;

enum class StopMode { Graceful, Force };
std::string_view to_json_name(StopMode v);

std::string debug(const Request& v);
std::string debug(const ErrorInfo& v);
std::string debug(const Response& v);
std::string debug(const LaunchOutcome& v);

}  // namespace quillarn::protocol
