// The event line decoder, fed any bytes. A line that decodes is parsed as
// plain JSON and written out again in compact form (other white space,
// escapes and key order); that text must decode to the same event.

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "quillarn/protocol/decode.hpp"

using namespace quillarn::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line = quillarn::fuzz::as_text(data, size);
  auto event = decode_event_line(line);
  if (!event) {
    FUZZ_REQUIRE(!event.error().what().empty());
    return 0;
  }
  (void)debug(*event);

  // The decoder refuses keys given twice except inside an audit entry's
  // details, where the last one counts, as it does in a plain parse.
  nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
  FUZZ_REQUIRE(!value.is_discarded());
  auto again = decode_event_line(value.dump());
  FUZZ_REQUIRE(again.has_value());
  FUZZ_REQUIRE(*again == *event);
  return 0;
}
