// The response line decoder, fed any bytes. A line that decodes is written
// out again as an envelope and must decode to the same response; its "ok"
// value goes through every record decoder the client may apply to it.

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "quillarn/protocol/decode.hpp"

namespace {

using namespace quillarn::protocol;

template <class T>
void decode_as(const nlohmann::json& value) {
  auto record = decode<T>(value);
  if (record) {
    (void)debug(*record);
  } else {
    FUZZ_REQUIRE(!record.error().what().empty());
  }
}

nlohmann::json encode(const Response& response) {
  nlohmann::json result;
  if (const auto* ok = std::get_if<ResponseOk>(&response.result)) {
    result = {{"ok", ok->value}};
  } else {
    const auto& err = std::get<ErrorInfo>(response.result);
    result = {{"err", {{"code", to_json_name(err.code)}, {"message", err.message}}}};
  }
  return {{"request_id", response.request_id}, {"api_version", response.api_version}, {"result", result}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto response = decode_response_line(quillarn::fuzz::as_text(data, size));
  if (!response) {
    FUZZ_REQUIRE(!response.error().what().empty());
    return 0;
  }
  (void)debug(*response);

  if (const auto* ok = std::get_if<ResponseOk>(&response->result)) {
    decode_as<ServiceStateSnapshot>(ok->value);
    decode_as<EntryView>(ok->value);
    decode_as<ReasonCode>(ok->value);
    decode_as<SessionInfo>(ok->value);
    decode_as<VolumeInfo>(ok->value);
    decode_as<BrightnessInfo>(ok->value);
    decode_as<LaunchOutcome>(ok->value);
    decode_as<ErrorInfo>(ok->value);
    decode_as<DisplayState>(ok->value);
  }

  auto again = decode_response_line(encode(*response).dump());
  FUZZ_REQUIRE(again.has_value());
  FUZZ_REQUIRE(*again == *response);
  return 0;
}
