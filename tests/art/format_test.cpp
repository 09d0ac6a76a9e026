// The art sources' formats: screens, fonts and lines as text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/art.h"

namespace {

// Fills 2000 cells of two bytes each, character then attribute. The characters run through all 256
// codes, and since 7 is odd the attributes run through all 128 values below 80h: cell 300 gets
// character 44 and attribute 2100 % 128 = 34h. Bit 7 must stay clear, because parse_screen refuses
// blinking cells.
art::Screen varied_screen() {
  art::Screen s{};
  for (int i = 0; i < 2000; ++i) {
    s[i * 2] = static_cast<std::uint8_t>(i % 256);
    s[i * 2 + 1] = static_cast<std::uint8_t>((i * 7) % 128);
  }
  return s;
}

TEST(ScreenText, WritesAndReadsBackEveryCharacterAndColour) {
  const art::Screen s = varied_screen();
  // The default colour may change the text that is written but not the screen read back. The
  // two-line comment checks that its second line isn't taken for source.
  for (int default_fg : {7, 15}) {
    art::Screen back{};
    std::string error;
    ASSERT_TRUE(art::parse_screen(art::write_screen(s, default_fg, "a comment\nover two lines"), back, &error))
        << error;
    EXPECT_EQ(back, s);
  }
}

TEST(ScreenText, ShortLinesAreBlankDefaultColourOnBlack) {
  // Each layer needs 25 lines, so one line with content is followed by 24 empty ones.
  std::string source = "default-fg 11\n[text]\nab\n";
  for (int i = 1; i < 25; ++i) source += "\n";
  source += "[fg]\n4\n";
  for (int i = 1; i < 25; ++i) source += "\n";
  source += "[bg]\n.3\n";
  for (int i = 1; i < 25; ++i) source += "\n";
  art::Screen s{};
  std::string error;
  ASSERT_TRUE(art::parse_screen(source, s, &error)) << error;
  EXPECT_EQ(s[0], 'a');
  EXPECT_EQ(s[1], 0x04);
  EXPECT_EQ(s[2], 'b');
  // The 'b' has no digit in [fg], so it takes default 11 (0Bh), and the 3 in [bg] goes into the
  // high four bits: 3Bh.
  EXPECT_EQ(s[3], 0x3B);
  EXPECT_EQ(s[4], ' ');
  EXPECT_EQ(s[5], 0x0B);
  // Attribute of the last cell, row 24 column 79: (24 * 80 + 79) * 2 + 1.
  EXPECT_EQ(s[3999], 0x0B);
}

TEST(ScreenText, BadSourcesSayWhatAndWhere) {
  auto layer = [](const char* name, const std::string& first_line) {
    std::string out = std::string(name) + "\n" + first_line + "\n";
    for (int i = 1; i < 25; ++i) out += "\n";
    return out;
  };
  const std::string text = layer("[text]", "x"), fg = layer("[fg]", ""), bg = layer("[bg]", "");
  struct Case {
    std::string source;
    std::string message;
  };
  // Each source breaks one rule and is otherwise complete. E4 B8 80 is well-formed UTF-8 for a
  // character the code page lacks, while FF can't occur in UTF-8 at all.
  const Case cases[] = {
      {text + fg, "no [bg] layer"},
      {text + fg + layer("[bg]", "8"), "blinking cells are not allowed"},
      {text + layer("[fg]", "g") + bg, "'g' is not a colour 0-f"},
      {layer("[text]", std::string(81, 'x')) + fg + bg, "more than 80 cells"},
      {layer("[text]", "\xE4\xB8\x80") + fg + bg, "U+4E00 is not in code page 437"},
      {layer("[text]", "\xFF") + fg + bg, "malformed UTF-8"},
      {"default-fg 16\n" + text + fg + bg, "default-fg needs a colour 0-15"},
      {text + fg + "[bg]\n\n\n", "[bg] needs 25 lines"},
      {"hello\n" + text + fg + bg, "line 1: expected"},
  };
  for (const Case& c : cases) {
    art::Screen s{};
    std::string error;
    EXPECT_FALSE(art::parse_screen(c.source, s, &error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << "got: " << error;
  }
}

TEST(FontText, WritesAndReadsBackAndNamesWhatIsWrong) {
  art::Font font{};
  for (std::size_t i = 0; i < font.size(); ++i) font[i] = static_cast<std::uint8_t>(i * 37);
  const std::string source = art::write_font(font, "test");
  art::Font back{};
  std::string error;
  ASSERT_TRUE(art::parse_font(source, back, &error)) << error;
  EXPECT_EQ(back, font);

  const std::string glyph_41 = "\nglyph 41 A\n";
  const std::size_t at = source.find(glyph_41);
  ASSERT_NE(at, std::string::npos);
  struct Case {
    std::string source;
    std::string message;
  };
  // Cuts the header and its 16 rows, each 8 pixels and a newline.
  const std::string without_41 = source.substr(0, at) + source.substr(at + glyph_41.size() + 16 * 9);
  std::string bad_pixel = source;
  bad_pixel[at + glyph_41.size()] = 'x';
  // The repeated glyph's dots are one run of 144 without newlines, so the header alone has to
  // raise the error.
  const Case cases[] = {
      {without_41, "glyph 41 is missing"},
      {source + "\nglyph 41\n" + std::string(16 * 9, '.'), "glyph 41 given twice"},
      {bad_pixel, "8 pixels of '.' or '#'"},
      {"glyph 4\n", "two-digit hex code"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(art::parse_font(c.source, back, &error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << "got: " << error;
  }
}

TEST(LinesText, KeepsSpacesAndCodePageBytes) {
  std::vector<std::string> lines;
  std::string error;
  // U+00B2 becomes byte FDh and U+2591 becomes B0h; the spaces at both ends stay, and the final
  // newline adds no empty third line.
  ASSERT_TRUE(art::parse_lines("# head\n[lines]\n  a\xC2\xB2 \n\xE2\x96\x91%$\n", lines, &error)) << error;
  EXPECT_EQ(lines, (std::vector<std::string>{"  a\xFD ", "\xB0%$"}));
  EXPECT_FALSE(art::parse_lines("no marker\n", lines, &error));
}

}  // namespace
