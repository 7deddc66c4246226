#pragma once

// The sim's side of the line protocol: reading request lines, writing
// response and event lines. Every line written ends with one line feed.

#include <cstdint>
#include <string>
#include <string_view>

#include "policy.hpp"
#include "quillarn/util/result.hpp"

namespace quillarnd_sim {

struct Request {
  std::uint64_t request_id = 0;
  std::string method;
  Json params;
};

// A line that is not a request. It is still answered, with the line's
// "request_id" when that much could be read and 0 otherwise.
struct BadRequest {
  std::uint64_t request_id = 0;
  std::string message;
};

quillarn::util::Result<Request, BadRequest> parse_request(std::string_view line);

std::string ok_line(std::uint64_t request_id, const Json& value);
std::string err_line(std::uint64_t request_id, std::string_view code, std::string_view message);
// The event envelope around a payload, stamped with the current time.
std::string event_line(const Json& payload);

// Compact JSON that never throws: text that is not UTF-8 (which can only
// have come from a peer) is written with replacement characters.
std::string dump(const Json& value);

}  // namespace quillarnd_sim
