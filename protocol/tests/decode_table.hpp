#pragma once

// Decoder tests are tables: JSON text in, and either a check of the value
// or a piece of the error text out.

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quillarn/protocol/decode.hpp"

namespace quillarn::protocol::testing {

template <class T>
struct DecodeCase {
  std::string name;
  std::string json;
  std::string error;                          // empty: must decode
  std::function<void(const T&)> check = {};   // run on the decoded value
};

template <class T, class Decode>
void run_cases(const std::vector<DecodeCase<T>>& cases, Decode decode_text) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.json);
    Result<T> result = decode_text(c.json);
    if (c.error.empty()) {
      if (!result.has_value()) {
        ADD_FAILURE() << "did not decode: " << result.error().what();
        continue;
      }
      if (c.check) c.check(*result);
    } else {
      if (result.has_value()) {
        ADD_FAILURE() << "decoded, expected an error containing: " << c.error;
        continue;
      }
      EXPECT_THAT(result.error().what(), ::testing::HasSubstr(c.error));
    }
  }
}

// Decodes text through a generic JSON value, as the "ok" value of a response is.
template <class T>
Result<T> decode_text(const std::string& text) {
  return decode<T>(nlohmann::json::parse(text));
}

}  // namespace quillarn::protocol::testing
