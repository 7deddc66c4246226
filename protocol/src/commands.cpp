#include "quillarn/protocol/commands.hpp"

#include <fmt/format.h>

#include "quillarn/protocol/decode.hpp"
#include "records.hpp"
#include "tables.hpp"

namespace quillarn::protocol {
namespace detail {
namespace {

constexpr EnumName<ErrorCode> kErrorCodes[] = {
    {ErrorCode::InvalidRequest, "invalid_request", "InvalidRequest"},
    {ErrorCode::MethodNotFound, "method_not_found", "MethodNotFound"},
    {ErrorCode::InvalidParams, "invalid_params", "InvalidParams"},
    {ErrorCode::NotFound, "not_found", "NotFound"},
    {ErrorCode::BadRequest, "bad_request", "BadRequest"},
    {ErrorCode::Forbidden, "forbidden", "Forbidden"},
    {ErrorCode::Conflict, "conflict", "Conflict"},
    {ErrorCode::Unprocessable, "unprocessable", "Unprocessable"},
    {ErrorCode::Internal, "internal", "Internal"},
    {ErrorCode::PermissionDenied, "permission_denied", "PermissionDenied"},
    {ErrorCode::RateLimited, "rate_limited", "RateLimited"},
};
static_assert(one_row_per_enumerator(kErrorCodes));

// Only ever written: the launcher asks, the service never answers with one.
constexpr EnumName<StopMode> kStopModes[] = {
    {StopMode::Graceful, "graceful", "Graceful"},
    {StopMode::Force, "force", "Force"},
};
static_assert(one_row_per_enumerator(kStopModes));

}  // namespace

bool read(const Json& j, ErrorCode& out, Path p) { return read_enum(j, out, p, kErrorCodes); }

bool read(const Json& j, ErrorInfo& out, Path p) {
  ObjectReader o(j, p);
  return o && o.required("code", out.code) && o.required("message", out.message);
}

bool read(const Json& j, LaunchOutcome& out, Path p) {
  // Untagged: the first variant that reads wins. Failed attempts report
  // into roots of their own, so only the overall failure reaches `p`.
  {
    Path::Root attempt;
    ObjectReader o(j, attempt.path());
    launch::Approved approved;
    if (o && o.required("session_id", approved.session_id) && o.optional("deadline", approved.deadline)) {
      out = std::move(approved);
      return true;
    }
  }
  {
    Path::Root attempt;
    ObjectReader o(j, attempt.path());
    launch::Denied denied;
    if (o && o.required("reasons", denied.reasons)) {
      out = std::move(denied);
      return true;
    }
  }
  return p.report("data did not match any variant of untagged enum LaunchOutcome");
}

namespace {

// The "ok" value is moved out of the parsed line rather than copied: a
// service_state answer can be large.
bool read_ok(Json& value, Path, ResponseResult& out) {
  out = ResponseOk{std::move(value)};
  return true;
}

bool read_err(Json& value, Path p, ResponseResult& out) {
  ErrorInfo info;
  if (!read(value, info, p)) return false;
  out = std::move(info);
  return true;
}

// A response's result is tagged by its one key. The reader may take the
// value, which belongs to the parsed line.
struct ResultReader {
  std::string_view key;
  bool (*read)(Json& value, Path p, ResponseResult& out);
};
constexpr ResultReader kResultReaders[] = {{"ok", read_ok}, {"err", read_err}};
static_assert(std::size(kResultReaders) == std::variant_size_v<ResponseResult>);

const ResultReader* result_reader(std::string_view key) {
  for (const auto& row : kResultReaders) {
    if (key == row.key) return &row;
  }
  return nullptr;
}

}  // namespace

}  // namespace detail

std::string_view to_json_name(ErrorCode v) { return detail::row_of(v, detail::kErrorCodes).json; }
std::string_view debug_name(ErrorCode v) { return detail::row_of(v, detail::kErrorCodes).debug; }

std::string_view to_json_name(StopMode v) { return detail::row_of(v, detail::kStopModes).json; }

Result<Response> decode_response_line(std::string_view line) {
  auto parsed = detail::parse_line(line);
  if (!parsed) return util::Unexpected{std::move(parsed).error()};
  // Keys given twice are refused in the envelope; inside the "ok" value the
  // last occurrence counts, as it does for any generic JSON value.
  for (const auto& dup : parsed->duplicates) {
    if (!dup.is_inside({"result", "ok"})) return util::Unexpected{Error(dup.render())};
  }
  detail::Path::Root root;
  auto p = root.path();
  detail::ObjectReader o(parsed->value, p);
  Response response;
  if (!o || !o.required("request_id", response.request_id) || !o.required("api_version", response.api_version)) {
    return util::Unexpected{root.error()};
  }
  // The result is read by hand so that a large "ok" value is moved, not copied.
  auto& envelope = parsed->value.get_ref<nlohmann::json::object_t&>();
  auto result = envelope.find("result");
  auto rp = p.field("result");
  if (result == envelope.end()) {
    rp.report("missing required key");
    return util::Unexpected{root.error()};
  }
  auto* result_object = result->second.get_ptr<nlohmann::json::object_t*>();
  const detail::ResultReader* reader = nullptr;
  if (result_object != nullptr && result_object->size() == 1) reader = detail::result_reader(result_object->begin()->first);
  if (reader == nullptr) {
    rp.report("expected an object with exactly one key, \"ok\" or \"err\", got " + detail::describe(result->second));
    return util::Unexpected{root.error()};
  }
  auto& [key, value] = *result_object->begin();
  if (!reader->read(value, rp.field(key), response.result)) return util::Unexpected{root.error()};
  return response;
}

Result<std::string> encode_request(const Request& request) {
  // Written by hand because the envelope's keys go in a fixed order, which a
  // JSON object (sorted by key) would not keep. dump() writes compact JSON,
  // sorts the parameter object's keys and leaves non-ASCII text as UTF-8.
  try {
    return fmt::format(R"({{"request_id":{},"api_version":{},"method":{},"params":{}}})", request.request_id,
                       request.api_version, nlohmann::json(request.method).dump(), request.params.dump());
  } catch (const nlohmann::json::exception& e) {
    std::string_view what = e.what();
    if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    return util::Unexpected{Error(std::string(what))};
  }
}

}  // namespace quillarn::protocol
