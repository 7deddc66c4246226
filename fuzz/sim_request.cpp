// The stand-in service's request decoder, fed any bytes. A request that
// decodes is written out again as the client writes it and must decode to
// the same id, method and parameters.

#include "check.hpp"
#include "wire.hpp"

using namespace quillarnd_sim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto request = parse_request(quillarn::fuzz::as_text(data, size));
  if (!request) {
    FUZZ_REQUIRE(!request.error().message.empty());
    // The answer to a bad line is one line, whatever the line held.
    std::string answer = err_line(request.error().request_id, "invalid_request", request.error().message);
    FUZZ_REQUIRE(answer.find('\n') == answer.size() - 1);
    return 0;
  }
  Json line{{"request_id", request->request_id}, {"api_version", 1}, {"method", request->method},
            {"params", request->params}};
  auto again = parse_request(dump(line));
  FUZZ_REQUIRE(again.has_value());
  FUZZ_REQUIRE(again->request_id == request->request_id);
  FUZZ_REQUIRE(again->method == request->method);
  FUZZ_REQUIRE(again->params == request->params);
  // An answer that carries the parameters stays one line.
  std::string answer = ok_line(request->request_id, request->params);
  FUZZ_REQUIRE(answer.find('\n') == answer.size() - 1);
  return 0;
}
