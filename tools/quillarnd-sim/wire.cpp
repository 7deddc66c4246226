#include "wire.hpp"

#include "quillarn/util/time.hpp"

namespace quillarnd_sim {
namespace {

using quillarn::util::Result;
using quillarn::util::Unexpected;

// No request nests anywhere near this deep. Deeper JSON is refused before
// it is parsed, because writing such a value out again (for the log)
// recurses once per level and would overflow the stack.
constexpr int kMaxDepth = 64;

Result<Request, BadRequest> bad(std::uint64_t id, std::string what) {
  return Unexpected{BadRequest{id, "Invalid request: " + std::move(what)}};
}

bool nested_too_deeply(std::string_view line) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : line) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

Result<Request, BadRequest> parse_request(std::string_view line) {
  if (nested_too_deeply(line)) return bad(0, "nested more than " + std::to_string(kMaxDepth) + " levels deep");
  Json doc;
  try {
    doc = Json::parse(line);
  } catch (const Json::parse_error& e) {
    return bad(0, "not valid JSON (at byte " + std::to_string(e.byte) + ")");
  } catch (const Json::exception& e) {
    // A number too large for a double, such as 1e400.
    return bad(0, std::string("not valid JSON (") + e.what() + ")");
  }
  if (!doc.is_object()) return bad(0, "expected a JSON object");

  std::uint64_t id = 0;
  auto request_id = doc.find("request_id");
  if (request_id == doc.end()) return bad(0, "missing \"request_id\"");
  if (!request_id->is_number_unsigned()) return bad(0, "\"request_id\" must be an unsigned integer");
  id = request_id->get<std::uint64_t>();

  auto api_version = doc.find("api_version");
  if (api_version == doc.end()) return bad(id, "missing \"api_version\"");
  if (!api_version->is_number_unsigned() || api_version->get<std::uint64_t>() > UINT32_MAX) {
    return bad(id, "\"api_version\" must be an unsigned 32-bit integer");
  }
  auto method = doc.find("method");
  if (method == doc.end()) return bad(id, "missing \"method\"");
  if (!method->is_string()) return bad(id, "\"method\" must be a string");
  // The client writes "params" even when it is null; a request without it
  // is a client bug worth reporting rather than guessing around.
  auto params = doc.find("params");
  if (params == doc.end()) return bad(id, "missing \"params\"");

  return Request{id, method->get<std::string>(), std::move(*params)};
}

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string ok_line(std::uint64_t request_id, const Json& value) {
  Json response{{"request_id", request_id}, {"api_version", 1}, {"result", Json{{"ok", value}}}};
  return dump(response) + "\n";
}

std::string err_line(std::uint64_t request_id, std::string_view code, std::string_view message) {
  Json response{{"request_id", request_id},
                {"api_version", 1},
                {"result", Json{{"err", Json{{"code", code}, {"message", message}}}}}};
  return dump(response) + "\n";
}

std::string event_line(const Json& payload) {
  Json event{{"api_version", 1}, {"timestamp", quillarn::util::now().to_local_string()}, {"payload", payload}};
  return dump(event) + "\n";
}

}  // namespace quillarnd_sim
