/*
 * Checks the identifier types: SessionId parsing of several UUID text forms, version-4 random
 * generation, and the display and debug forms of text ids such as EntryId and GroupId. Debug
 * output wraps the value in the type's name, and text ids escape it there.
 */
#include "quillarn/util/ids.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillarn::util {
namespace {

TEST(Uuid, ParsesTheUsualTextFormsAndDisplaysLowerCase) {
  const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  struct Case {
    const char* text;
    bool parses;
  };
  // Each accepted form, whatever its letter case, braces or urn prefix, must print back as the
  // single lower-case hyphenated string above.
  const Case cases[] = {
      {"67e55044-10b1-426f-9247-bb680e5fe0c8", true},
      {"67E55044-10B1-426F-9247-BB680E5FE0C8", true},
      {"67e5504410b1426f9247bb680e5fe0c8", true},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8}", true},
      {"{67e5504410b1426f9247bb680e5fe0c8}", true},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", true},
      {"URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8", true},
      {"67e5504410b1426f9247bb680e5fe0c", false},  // 31 digits
      {"67e55044-10b1-426f-9247-bb680e5fe0c", false},  // 35 characters
      {"67e55044-10b1-426f-9247-bb680e5fe0c8a", false},
      {"67e55044-10b1-426f-9247_bb680e5fe0c8", false},
      {"g7e55044-10b1-426f-9247-bb680e5fe0c8", false},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto id = SessionId::parse(c.text);
    ASSERT_EQ(id.has_value(), c.parses);
    if (id) {
      EXPECT_EQ(id->to_string(), canonical);
      EXPECT_EQ(id->debug(), "SessionId(" + canonical + ")");
    }
  }
}

TEST(Uuid, RandomIdsAreVersionFourAndDistinct) {
  auto a = SessionId::new_random();
  auto b = SessionId::new_random();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.uuid().bytes()[6] >> 4, 4);            // version
  EXPECT_EQ(a.uuid().bytes()[8] & 0xC0, 0x80);       // RFC 4122 variant
  // Printing a random id and parsing the text again must give back an equal id.
  EXPECT_EQ(SessionId::parse(a.to_string()), a);
  EXPECT_THAT(ClientId::new_random().debug(), testing::StartsWith("ClientId("));
}

TEST(TextId, DisplaysTheBareTextAndDebugsItEscaped) {
  EntryId id(R"(say "hi"\now)");
  EXPECT_EQ(id.to_string(), R"(say "hi"\now)");
  // Debug output quotes the text and escapes both the double quotes and the backslash, while
  // to_string keeps them bare.
  EXPECT_EQ(id.debug(), R"(EntryId("say \"hi\"\\now"))");
  EXPECT_EQ(GroupId("").debug(), R"(GroupId(""))");
  EXPECT_EQ(quoted("a\tb\x01"), R"("a\tb\u{1}")");
}

}  // namespace
}  // namespace quillarn::util
