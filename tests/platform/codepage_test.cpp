// Code page 437 and UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cp437.h"

namespace {

// Walks all 256 codes there and back, which can only hold if no two codes share a character, and
// sends each character through UTF-8 as well, code 0 included.
TEST(CodePage, EveryCodeComesBackFromItsCharacter) {
  for (int code = 0; code < 256; ++code) {
    const char32_t c = pc::cp437_to_unicode(static_cast<std::uint8_t>(code));
    EXPECT_EQ(pc::unicode_to_cp437(c), code) << code;
    std::string utf8;
    pc::append_utf8(utf8, c);
    const pc::Utf8Step step = pc::next_utf8(utf8);
    EXPECT_TRUE(step.valid);
    EXPECT_EQ(step.length, utf8.size());
    EXPECT_EQ(step.c, c);
  }
  EXPECT_EQ(pc::cp437_to_unicode(0x7F), U'⌂');
  EXPECT_EQ(pc::cp437_to_unicode(0xFA), U'·');
  // The loop tries one character per code, the one the code maps to; this looks up a character
  // chosen by hand.
  EXPECT_EQ(pc::unicode_to_cp437(U'\u03B2'), 0xE1);
  // A character without a code gives no value, not a substitute.
  EXPECT_EQ(pc::unicode_to_cp437(U'€'), std::nullopt);
}

TEST(CodePage, Utf8StepsOverWhatIsMalformedWithoutEatingWhatFollows) {
  struct Case {
    std::string bytes;
    // Bytes to step over, malformed or not: after E2 96 'z' it is 2, so 'z' is read next.
    std::size_t length;
    // False only where the input ends while a valid character is still possible: E2 96 could go
    // on, but E0 80 could not, as E0 needs A0 to BF next.
    bool complete;
    bool valid;
  };
  // A hex escape takes in every hex digit after it, so the plain letter that follows one here is
  // 'z', not 'a'.
  const std::vector<Case> cases = {
      {"a", 1, true, true},
      {"\xC3\xA9", 2, true, true},
      {"\xE2\x96\x91", 3, true, true},
      {"\xF0\x9F\x98\x80", 4, true, true},
      {"\xC0\xAF", 2, true, false},      // overlong
      {"\xED\xA0\x80", 3, true, false},  // surrogate
      {"\xF4\x90\x80\x80", 4, true, false},
      {"\x80z", 1, true, false},         // stray continuation byte
      {"\xE2\x96z", 2, true, false},     // broken off: 'z' is not taken
      {"\xE2\x96", 2, false, false},     // cut off at the end
      {"\xED\x9F", 2, false, false},     // ... where a character can still follow
      {"\xE0\x80", 2, true, false},      // ... where none can: overlong already
      {"\xED\xA0", 2, true, false},      // a surrogate already
      {"\xF4\x90", 2, true, false},      // above U+10FFFF already
      {"\xC1", 1, true, false},
      {"\xF5", 1, true, false},
  };
  for (const Case& c : cases) {
    const pc::Utf8Step step = pc::next_utf8(c.bytes);
    EXPECT_EQ(step.length, c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(step.complete, c.complete) << testing::PrintToString(c.bytes);
    EXPECT_EQ(step.valid, c.valid) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
