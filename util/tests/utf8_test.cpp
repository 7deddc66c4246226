/*
 * Checks UTF-8 validation against well-formed text and against malformed byte sequences. It also
 * checks trimming that removes Unicode white space, not just ASCII, from both ends.
 */
#include "quillarn/util/utf8.hpp"

#include <gtest/gtest.h>

namespace quillarn::util {
namespace {

TEST(Utf8, AcceptsOnlyWellFormedText) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"Zoë – ★ 𝄞", true},
      {"\xc3", false},                  // truncated
      {"\xc0\xaf", false},              // overlong
      {"\xed\xa0\x80", false},          // surrogate
      {"\xf4\x90\x80\x80", false},      // above U+10FFFF
      {"\xff", false},
      {"ok\x80", false},                // stray continuation byte
      {"\xe2\x82\xac", true},           // euro sign
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_unicode_whitespace(" \t{\"a\":1}\r\n"), "{\"a\":1}");
  // The two-byte no-break space and the three-byte line separator are trimmed as whole characters.
  EXPECT_EQ(trim_unicode_whitespace("\xc2\xa0x y\xe2\x80\xa8"), "x y");  // NBSP, LINE SEPARATOR
  EXPECT_EQ(trim_unicode_whitespace("\r\n"), "");
  // The two bytes of é are not white space, so a lone non-ASCII letter is kept intact.
  EXPECT_EQ(trim_unicode_whitespace("é"), "é");
}

}  // namespace
}  // namespace quillarn::util
