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

// An enumerator as a peer and a log reader see it.
template <class E>
struct Spelling {
  E value;
  std::string json;
  std::string debug;
};

// `rows` lists every enumerator in declaration order. Each one encodes to
// its JSON name and shows its debug form, its name decodes back to it, and
// an unknown name is refused with every known one listed in that order.
// `decode_as` reads a message in which the enumeration stands at `where`,
// given the JSON text of the value to put there.
template <class E, class DecodeAs>
void expect_spellings(const std::vector<Spelling<E>>& rows, const std::string& where, DecodeAs decode_as) {
  std::string known;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(to_json_name(row.value), row.json);
    EXPECT_EQ(debug_name(row.value), row.debug);
    Result<E> decoded = decode_as(nlohmann::json(row.json).dump());
    if (!decoded.has_value()) {
      ADD_FAILURE() << "did not decode: " << decoded.error().what();
    } else {
      EXPECT_EQ(*decoded, row.value);
    }
    known += (known.empty() ? "\"" : ", \"") + row.json + '"';
  }
  Result<E> unknown = decode_as(R"("no_such_name")");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().what(), where + R"(: unknown value "no_such_name", expected one of )" + known);
}

// The part `pick` takes out of a decoded value, or the decoding error.
template <class T, class Pick>
auto picked(const Result<T>& result, Pick pick) -> Result<std::decay_t<decltype(pick(*result))>> {
  if (!result.has_value()) return util::Unexpected{result.error()};
  return pick(*result);
}

// Decodes text through a generic JSON value, as the "ok" value of a response is.
template <class T>
Result<T> decode_text(const std::string& text) {
  return decode<T>(nlohmann::json::parse(text));
}

}  // namespace quillarn::protocol::testing
