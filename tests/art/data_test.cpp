// The built-in data block: the rules the rest of the program builds on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "data/data.h"
#include "platform/rom.h"

namespace {

std::uint8_t ch(const ScreenImage& s, int col, int row) { return s.cells[((row - 1) * 80 + col - 1) * 2]; }
std::uint8_t attr(const ScreenImage& s, int col, int row) {
  return s.cells[((row - 1) * 80 + col - 1) * 2 + 1];
}
std::string text_at(const ScreenImage& s, int col, int row, std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) out += static_cast<char>(ch(s, col + static_cast<int>(i), row));
  return out;
}

const std::vector<std::pair<const char*, const ScreenImage*>> kScreens = {
    {"form_screen", &form_screen}, {"farewell_screen", &farewell_screen}, {"intro_screen", &intro_screen}};

TEST(Screens, HaveTwoThousandCellsAndNothingBlinks) {
  for (const auto& [name, screen] : kScreens) {
    SCOPED_TRACE(name);
    EXPECT_EQ(sizeof(screen->cells), 4000u);
    int blinking = 0;
    for (int i = 1; i < 4000; i += 2) blinking += (screen->cells[i] & 0x80) != 0;
    EXPECT_EQ(blinking, 0);
  }
}

TEST(IntroScreen, TopRowsAndBannerRowAreBlankWhiteOnBlack) {
  for (int row : {1, 2, 3, 4, 5, 18, 19, 20, 21, 22, 23, 24, 25}) {
    for (int col = 1; col <= 80; ++col) {
      ASSERT_EQ(ch(intro_screen, col, row), 0x20) << "col " << col << " row " << row;
      ASSERT_EQ(attr(intro_screen, col, row), 0x0F) << "col " << col << " row " << row;
    }
  }
}

TEST(IntroScreen, LetteringAndBandUseBlockGlyphs) {
  const std::set<int> blocks = {0x20, 0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF};
  for (int row = 6; row <= 17; ++row) {
    for (int col = 1; col <= 80; ++col) {
      EXPECT_TRUE(blocks.count(ch(intro_screen, col, row))) << "col " << col << " row " << row;
    }
  }
  // The band's green shows at both ends.
  for (int row = 9; row <= 16; ++row) {
    EXPECT_EQ(attr(intro_screen, 1, row) >> 4, 2) << "row " << row;
    EXPECT_EQ(attr(intro_screen, 80, row) >> 4, 2) << "row " << row;
  }
}

struct DotRun {
  int row, col, cells;
};
const DotRun kDotRuns[] = {{4, 4, 25},   {6, 14, 3},   {8, 2, 30},   {11, 7, 20},  {12, 7, 20},
                        {13, 7, 20},  {15, 7, 20},  {16, 7, 20},  {17, 7, 20},  {20, 16, 1},
                        {22, 3, 27},  {24, 4, 25},  {21, 34, 45}, {22, 34, 45}, {23, 34, 45},
                        {24, 34, 45}, {25, 34, 45}};

TEST(FormScreen, PlaceholderDotsAreExactlyTheFieldRunsInWhiteOnBlack) {
  std::set<std::pair<int, int>> expected;
  for (const DotRun& run : kDotRuns) {
    for (int i = 0; i < run.cells; ++i) expected.insert({run.row, run.col + i});
  }
  ASSERT_EQ(expected.size(), 456u);
  std::set<std::pair<int, int>> found;
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      if (ch(form_screen, col, row) != 0xFA) continue;
      found.insert({row, col});
      EXPECT_EQ(attr(form_screen, col, row), 0x0F) << "col " << col << " row " << row;
    }
  }
  EXPECT_EQ(found, expected);
}

TEST(FormScreen, CreditBarIsBlackOnGreen) {
  for (int col = 1; col <= 80; ++col) EXPECT_EQ(attr(form_screen, col, 1), 0x20) << "col " << col;
  EXPECT_EQ(ch(form_screen, 1, 1), 0xB0);
  EXPECT_EQ(ch(form_screen, 80, 1), 0xB0);
  EXPECT_EQ(text_at(form_screen, 3, 1, 33), "coding by drell vantor[plisk/vom]");
  for (int col : {2, 36, 50, 79}) EXPECT_EQ(ch(form_screen, col, 1), 0x20) << "col " << col;
}

TEST(FormScreen, LabelsCarryTheirColourRamps) {
  struct Label {
    int row, col;
    const char* text;
    std::vector<int> colours;  // foreground cell by cell
  };
  auto ramp = [](std::initializer_list<std::pair<int, int>> parts) {
    std::vector<int> out;
    for (auto [colour, count] : parts) out.insert(out.end(), count, colour);
    return out;
  };
  const Label labels[] = {
      {3, 13, "Handle:", ramp({{14, 1}, {10, 1}, {2, 1}, {8, 1}, {2, 1}, {10, 1}, {14, 1}})},
      {5, 3, "2 or 3 Letter Abbreviation:", ramp({{14, 2}, {10, 1}, {2, 2}, {8, 19}, {2, 1}, {10, 1}, {14, 1}})},
      {7, 10, "Email Address:", ramp({{14, 1}, {10, 1}, {2, 1}, {8, 8}, {2, 1}, {10, 1}, {14, 1}})},
      {10, 6, "List 3 Affils (If Any):", ramp({{14, 1}, {10, 1}, {2, 1}, {8, 17}, {2, 1}, {10, 1}, {14, 1}})},
      {14, 6, "3 References (If Any):", ramp({{14, 2}, {10, 1}, {2, 1}, {8, 15}, {2, 1}, {10, 1}, {14, 1}})},
      {19, 9, "Do You Run A BBS?", ramp({{14, 1}, {10, 2}, {2, 1}, {8, 10}, {2, 1}, {10, 1}, {14, 1}})},
      {20, 39, "Why Do You Want To Apply To Talven:",
       ramp({{14, 1}, {10, 1}, {2, 2}, {8, 28}, {2, 1}, {10, 1}, {14, 1}})},
      {21, 12, "BBS Name:", ramp({{14, 1}, {2, 1}, {8, 4}, {2, 1}, {10, 1}, {14, 1}})},
      {23, 11, "BBS Number:", ramp({{14, 1}, {10, 1}, {2, 2}, {8, 4}, {2, 1}, {10, 1}, {14, 1}})},
  };
  for (const Label& label : labels) {
    SCOPED_TRACE(label.text);
    std::size_t length = std::strlen(label.text);
    ASSERT_EQ(label.colours.size(), length);
    EXPECT_EQ(text_at(form_screen, label.col, label.row, length), label.text);
    for (std::size_t i = 0; i < length; ++i) {
      EXPECT_EQ(attr(form_screen, label.col + static_cast<int>(i), label.row), label.colours[i]) << "cell " << i;
    }
    // Blank on both sides: a label is not run together with the art.
    EXPECT_EQ(ch(form_screen, label.col - 1, label.row), 0x20);
    EXPECT_EQ(ch(form_screen, label.col + static_cast<int>(length), label.row), 0x20);
  }
}

TEST(FormScreen, InvitationParagraphInLightGreenWithContactInGreen) {
  const std::pair<int, const char*> lines[] = {{14, "Talven Lit rocks.  If you"},
                                               {15, "want in, fill in this app, zip"},
                                               {16, "it with some work, and send it to me at"}};
  for (auto [row, text] : lines) {
    std::size_t n = std::strlen(text);
    EXPECT_EQ(text_at(form_screen, 33, row, n), text) << "row " << row;
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(attr(form_screen, 33 + static_cast<int>(i), row), 0x0A);
    EXPECT_EQ(ch(form_screen, 33 + static_cast<int>(n), row), 0x20) << "row " << row;
  }
  // Row 17: an e-mail address in green, one blank, the rest in light green.
  int col = 33;
  std::string address;
  while (ch(form_screen, col, 17) != 0x20) {
    EXPECT_EQ(attr(form_screen, col, 17), 0x02);
    address += static_cast<char>(ch(form_screen, col++, 17));
  }
  EXPECT_NE(address.find('@'), std::string::npos) << address;
  EXPECT_EQ(text_at(form_screen, col + 1, 17, 18), "or catch me on iRC");
  EXPECT_EQ(attr(form_screen, col + 1, 17), 0x0A);
  EXPECT_EQ(text_at(form_screen, 33, 18, 3), "as ");
  EXPECT_EQ(attr(form_screen, 33, 18), 0x0A);
  EXPECT_NE(ch(form_screen, 36, 18), 0x20);
  for (col = 36; ch(form_screen, col, 18) != 0x20; ++col) EXPECT_EQ(attr(form_screen, col, 18), 0x02);
}

TEST(FormScreen, EmblemIsBlocksAndShadesRightOfTheLabels) {
  const std::set<int> blocks = {0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF};
  int drawn = 0;
  for (int row = 2; row <= 15; ++row) {
    for (int col = 41; col <= 80; ++col) {
      std::uint8_t c = ch(form_screen, col, row);
      if (row >= 14 && col <= 62) continue;  // the paragraph
      if (c == 0x20) continue;
      EXPECT_TRUE(blocks.count(c)) << "col " << col << " row " << row;
      ++drawn;
    }
  }
  EXPECT_GT(drawn, 200);
  // Nothing of it strays left of column 41 above the paragraph.
  for (int row = 2; row <= 13; ++row) {
    for (int col = 32; col <= 40; ++col) EXPECT_EQ(ch(form_screen, col, row), 0x20) << col << "," << row;
  }
}

// The emblem widens its colour areas with backgrounds from a short list only; a half block of a
// light colour over blue cannot be drawn on a blue background.
TEST(FormScreen, EmblemBackgroundsAreBlackOrTheWideningColours) {
  const std::set<int> allowed = {0, 2, 3, 4, 5, 6, 7};  // black, green, cyan, red, magenta, brown, light grey
  for (int row = 2; row <= 15; ++row) {
    for (int col = 41; col <= 80; ++col) {
      EXPECT_TRUE(allowed.count(attr(form_screen, col, row) >> 4 & 7)) << "col " << col << " row " << row;
    }
  }
}

// The emblem draws in the colours of its parts and only in those: green and light green over the
// top, red, light red and brown in the band, blue and light blue below and on the right, the two
// greys and light cyan as accents; every part shows, in a cell's ink or its background.
TEST(FormScreen, EmblemDrawsInTheColoursOfItsParts) {
  const std::set<int> parts = {2, 10, 4, 12, 6, 1, 9, 8, 7, 11};
  std::set<int> shown;
  for (int row = 2; row <= 15; ++row) {
    for (int col = 41; col <= 80; ++col) {
      if (row >= 14 && col <= 62) continue;
      const std::uint8_t c = ch(form_screen, col, row);
      const int fg = attr(form_screen, col, row) & 0x0F, bg = attr(form_screen, col, row) >> 4 & 7;
      if (c != 0x20) {
        EXPECT_TRUE(parts.count(fg)) << "col " << col << " row " << row << " colour " << fg;
        shown.insert(fg);
      }
      if (c != 0xDB) shown.insert(bg);
    }
  }
  for (int part : parts) EXPECT_TRUE(shown.count(part)) << "colour " << part;
}

// Right of the picture the cells are blank in white on black; the picture itself reaches a few
// columns into that strip.
TEST(FarewellScreen, BlanksRightOfThePictureAreWhiteOnBlack) {
  for (int row = 1; row <= 25; ++row) {
    for (int col = 64; col <= 80; ++col) {
      if (ch(farewell_screen, col, row) != 0x20) continue;
      EXPECT_EQ(attr(farewell_screen, col, row), 0x0F) << "col " << col << " row " << row;
    }
  }
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(ch(farewell_screen, 80, row), 0x20) << "row " << row;
}

TEST(FarewellScreen, NameOnRowTwentyFourInBlueBetweenQuotes) {
  EXPECT_EQ(text_at(farewell_screen, 33, 24, 13), "\"t a l v e n\"");
  for (int col = 34; col <= 44; ++col) EXPECT_EQ(attr(farewell_screen, col, 24) & 0x0F, 1) << "col " << col;
  // The signature mark in red and light red.
  int marks = 0;
  for (int row = 24; row <= 25; ++row) {
    for (int col = 53; col <= 57; ++col) {
      if (ch(farewell_screen, col, row) == 0x20) continue;
      ++marks;
      int fg = attr(farewell_screen, col, row) & 0x0F;
      EXPECT_TRUE(fg == 4 || fg == 12) << "col " << col << " row " << row;
    }
  }
  EXPECT_GT(marks, 2);
}

// The farewell's lettering is the file's logo (lines 1-6 on rows 3-8), a few outline characters
// apart.
TEST(FarewellScreen, LetteringIsTheLogoOfTheApplicationFile) {
  int same = 0, differ = 0, drawn = 0;
  for (int line = 0; line < 6; ++line) {
    std::string logo = application_header[line];
    logo.pop_back();
    for (char c : logo) drawn += c != ' ';
    for (int col = 1; col <= 80; ++col) {
      std::uint8_t expected = col <= static_cast<int>(logo.size()) ? static_cast<std::uint8_t>(logo[col - 1]) : 0x20;
      std::uint8_t shown = ch(farewell_screen, col, line + 3);
      if (expected == 0x20 && shown == 0x20) continue;
      if (expected == shown) {
        ++same;
      } else {
        ++differ;
        EXPECT_TRUE(expected != '$' && shown != '$') << "col " << col << " row " << line + 3;
      }
    }
  }
  EXPECT_GE(same * 100, drawn * 95) << same << " of " << drawn;
  EXPECT_LE(differ, 10);
}

TEST(FarewellScreen, UsesOrdinaryCharactersNotBlocks) {
  for (int i = 0; i < 4000; i += 2) {
    std::uint8_t c = farewell_screen.cells[i];
    EXPECT_TRUE(c < 0xDB || c > 0xDF) << "cell " << i / 2;
  }
}

// ---------------- Fonts ----------------

const std::uint8_t* glyph(const std::uint8_t* font, int code) { return font + code * 16; }

TEST(FontImage, FixedGlyphs) {
  struct Fixed {
    int code;
    std::uint8_t even, odd;  // every scan-line pair
  };
  for (int code : {0x00, 0x20, 0xFF}) {
    for (int y = 0; y < 16; ++y) EXPECT_EQ(glyph(font_image, code)[y], 0) << std::hex << code << " line " << y;
  }
  for (int y = 0; y < 16; ++y) EXPECT_EQ(glyph(font_image, 0xFA)[y], y == 9 ? 0x18 : 0) << "line " << y;
  for (int y = 0; y < 16; ++y) {
    SCOPED_TRACE(y);
    EXPECT_EQ(glyph(font_image, 0xDB)[y], 0xFF);
    EXPECT_EQ(glyph(font_image, 0xDC)[y], y >= 7 ? 0xFF : 0);
    EXPECT_EQ(glyph(font_image, 0xDF)[y], y <= 6 ? 0xFF : 0);
    EXPECT_EQ(glyph(font_image, 0xDD)[y], 0xF0);
    EXPECT_EQ(glyph(font_image, 0xDE)[y], 0x0F);
  }
  // Shades: a two-line pattern repeated; light, half and dense by pixel count.
  const std::pair<int, int> shades[] = {{0xB0, 4}, {0xB1, 8}, {0xB2, 12}};
  for (auto [code, pixels_per_pair] : shades) {
    const std::uint8_t* g = glyph(font_image, code);
    for (int y = 2; y < 16; ++y) EXPECT_EQ(g[y], g[y % 2]) << std::hex << code << " line " << y;
    EXPECT_EQ(__builtin_popcount(g[0]) + __builtin_popcount(g[1]), pixels_per_pair) << std::hex << code;
  }
}

// Scan lines a glyph uses: first and last non-blank line.
std::pair<int, int> extent(const std::uint8_t* font, int code) {
  int first = -1, last = -1;
  for (int y = 0; y < 16; ++y) {
    if (glyph(font, code)[y] == 0) continue;
    if (first < 0) first = y;
    last = y;
  }
  return {first, last};
}

// The scan lines each face keeps: capitals and digits from `cap_top` to the baseline, lower case
// without ascenders from `x_top`, ascenders from the capitals' top, descenders down to
// `descender`. The standard face's Q has a tail below the baseline, as PC faces draw it.
TEST(Fonts, LettersKeepTheirScanLines) {
  struct Face {
    const char* name;
    const std::uint8_t* font;
    int cap_top, baseline, x_top, descender;
  };
  const Face faces[] = {{"font_image", font_image, 3, 12, 6, 15}, {"standard", pc::rom_font_8x16, 2, 11, 5, 14}};
  for (const Face& f : faces) {
    SCOPED_TRACE(f.name);
    const auto caps = std::make_pair(f.cap_top, f.baseline);
    for (int c = 'A'; c <= 'Z'; ++c) {
      if (c == 'Q' && f.font == pc::rom_font_8x16) {
        EXPECT_EQ(extent(f.font, c).first, f.cap_top);
        EXPECT_LE(extent(f.font, c).second, f.descender);
        continue;
      }
      EXPECT_EQ(extent(f.font, c), caps) << char(c);
    }
    for (int c = '0'; c <= '9'; ++c) EXPECT_EQ(extent(f.font, c), caps) << char(c);
    for (char c : std::string("acemnorsuvwxz")) {
      EXPECT_EQ(extent(f.font, c), std::make_pair(f.x_top, f.baseline)) << c;
    }
    for (char c : std::string("bdhkl")) EXPECT_EQ(extent(f.font, c), caps) << c;
    for (char c : std::string("gpqy")) EXPECT_EQ(extent(f.font, c), std::make_pair(f.x_top, f.descender)) << c;
  }
}

TEST(Fonts, EveryPrintableCharacterIsDrawnAndTheTwoFontsDiffer) {
  int differing = 0;
  for (int c = 0x21; c < 0x7F; ++c) {
    EXPECT_NE(extent(font_image, c).first, -1) << char(c);
    EXPECT_NE(extent(pc::rom_font_8x16, c).first, -1) << char(c);
    differing += std::memcmp(glyph(font_image, c), glyph(pc::rom_font_8x16, c), 16) != 0;
  }
  EXPECT_GT(differing, 90);
  // The standard face has every box-drawing, shade and block glyph too.
  for (int c = 0xB0; c <= 0xDF; ++c) EXPECT_NE(extent(pc::rom_font_8x16, c).first, -1) << std::hex << c;
}

// The longest run of scan lines on which a glyph has a vertical stem exactly two pixels wide (an
// isolated pair of pixels at the same place on consecutive lines).
int longest_two_pixel_stem(const std::uint8_t* font, int code) {
  int longest = 0;
  for (int x = 0; x < 7; ++x) {
    int run = 0;
    for (int y = 0; y < 16; ++y) {
      int row = glyph(font, code)[y];
      bool pair = (row >> (6 - x) & 3) == 3;
      bool left = x > 0 && (row >> (8 - x) & 1);
      bool right = x < 6 && (row >> (5 - x) & 1);
      run = pair && !left && !right ? run + 1 : 0;
      longest = std::max(longest, run);
    }
  }
  return longest;
}

const char kLettersAndDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Light strokes: no letter or digit of the program's font has a two-pixel-wide vertical stem
// (the same isolated pair of pixels on three lines running).
TEST(FontImage, StrokesAreOnePixelWide) {
  for (char c : std::string(kLettersAndDigits)) EXPECT_LT(longest_two_pixel_stem(font_image, c), 3) << c;
}

// m and w have three strokes each; drawn one pixel wide they keep two clear pixels between them on
// some scan line, or they close up into a smudge.
TEST(FontImage, MAndWKeepTheirThreeStrokesApart) {
  for (char c : {'m', 'w'}) {
    bool apart = false;
    for (int y = 6; y <= 12; ++y) {
      std::vector<int> runs;  // the first column of each run of set pixels
      int gap = 0, narrowest_gap = 8;
      for (int x = 0; x < 8; ++x) {
        bool set = glyph(font_image, c)[y] >> (7 - x) & 1;
        if (set && (x == 0 || !(glyph(font_image, c)[y] >> (8 - x) & 1))) {
          if (!runs.empty()) narrowest_gap = std::min(narrowest_gap, gap);
          runs.push_back(x);
        }
        gap = set ? 0 : gap + 1;
      }
      apart = apart || (runs.size() == 3 && narrowest_gap >= 2);
    }
    EXPECT_TRUE(apart) << c;
  }
}

// The standard face is the sturdy one: every letter and digit has such a stem, except the few
// drawn only with diagonals and bows.
TEST(StandardFont, StemsAreTwoPixelsWide) {
  const std::string no_stem = "2sxzX";
  for (char c : std::string(kLettersAndDigits)) {
    if (no_stem.find(c) != std::string::npos) continue;
    EXPECT_GE(longest_two_pixel_stem(pc::rom_font_8x16, c), 3) << c;
  }
}

// Box drawing joins from cell to cell in both faces: every arm of a line glyph runs to its edge of
// the cell and meets the edge exactly as the plain lines do (the top and bottom rows of a vertical
// arm are those of 0xB3 or 0xBA, the left and right columns of a horizontal arm those of 0xC4 or
// 0xCD), and an edge without an arm is blank. The ninth dot of 0xC0-0xDF repeats column 7, so a
// right arm there also reaches the next cell.
TEST(Fonts, BoxDrawingArmsReachTheEdgesAndJoin) {
  // Arms up, down, left, right: 0 none, 1 single, 2 double.
  const std::pair<int, const char*> arms[] = {
      {0xB3, "1100"}, {0xB4, "1110"}, {0xB5, "1120"}, {0xB6, "2210"}, {0xB7, "0210"}, {0xB8, "0120"},
      {0xB9, "2220"}, {0xBA, "2200"}, {0xBB, "0220"}, {0xBC, "2020"}, {0xBD, "2010"}, {0xBE, "1020"},
      {0xBF, "0110"}, {0xC0, "1001"}, {0xC1, "1011"}, {0xC2, "0111"}, {0xC3, "1101"}, {0xC4, "0011"},
      {0xC5, "1111"}, {0xC6, "1102"}, {0xC7, "2201"}, {0xC8, "2002"}, {0xC9, "0202"}, {0xCA, "2022"},
      {0xCB, "0222"}, {0xCC, "2202"}, {0xCD, "0022"}, {0xCE, "2222"}, {0xCF, "1022"}, {0xD0, "2011"},
      {0xD1, "0122"}, {0xD2, "0211"}, {0xD3, "2001"}, {0xD4, "1002"}, {0xD5, "0102"}, {0xD6, "0201"},
      {0xD7, "2211"}, {0xD8, "1122"}, {0xD9, "1010"}, {0xDA, "0101"}};
  auto column = [](const std::uint8_t* g, int x) {
    int bits = 0;
    for (int y = 0; y < 16; ++y) bits = bits << 1 | (g[y] >> (7 - x) & 1);
    return bits;
  };
  for (const auto& [name, font] : {std::make_pair("font_image", font_image),
                                   std::make_pair("standard", pc::rom_font_8x16)}) {
    SCOPED_TRACE(name);
    const std::uint8_t* single_v = glyph(font, 0xB3);
    const std::uint8_t* double_v = glyph(font, 0xBA);
    const std::uint8_t* single_h = glyph(font, 0xC4);
    const std::uint8_t* double_h = glyph(font, 0xCD);
    // The plain lines run through the whole cell.
    for (int y = 0; y < 16; ++y) {
      EXPECT_EQ(single_v[y], single_v[0]);
      EXPECT_EQ(double_v[y], double_v[0]);
    }
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(column(single_h, x), column(single_h, 0));
      EXPECT_EQ(column(double_h, x), column(double_h, 0));
    }
    EXPECT_NE(single_v[0], 0);
    EXPECT_NE(double_v[0], 0);
    EXPECT_NE(column(single_h, 0), 0);
    EXPECT_NE(column(double_h, 0), 0);
    EXPECT_NE(column(single_h, 0), column(double_h, 0));
    const int vertical[3] = {0, single_v[0], double_v[0]};
    const int horizontal[3] = {0, column(single_h, 0), column(double_h, 0)};
    for (const auto& [code, arm] : arms) {
      const std::uint8_t* g = glyph(font, code);
      SCOPED_TRACE(testing::Message() << "glyph " << std::hex << code << " arms " << arm);
      EXPECT_EQ(g[0], vertical[arm[0] - '0']) << "top edge";
      EXPECT_EQ(g[15], vertical[arm[1] - '0']) << "bottom edge";
      EXPECT_EQ(column(g, 0), horizontal[arm[2] - '0']) << "left edge";
      EXPECT_EQ(column(g, 7), horizontal[arm[3] - '0']) << "right edge";
    }
  }
}

// Shades and blocks are exact in the standard face too: 25, 50 and 75 per cent repeated on every
// pair of scan lines, the half blocks splitting the cell at its middle.
TEST(StandardFont, ShadesAndBlocksAreExact) {
  const std::uint8_t* font = pc::rom_font_8x16;
  for (int code : {0x00, 0x20, 0xFF}) {
    EXPECT_EQ(extent(font, code).first, -1) << std::hex << code;
  }
  for (int y = 0; y < 16; ++y) {
    SCOPED_TRACE(y);
    EXPECT_EQ(glyph(font, 0xDB)[y], 0xFF);
    EXPECT_EQ(glyph(font, 0xDC)[y], y >= 8 ? 0xFF : 0);
    EXPECT_EQ(glyph(font, 0xDF)[y], y < 8 ? 0xFF : 0);
    EXPECT_EQ(glyph(font, 0xDD)[y], 0xF0);
    EXPECT_EQ(glyph(font, 0xDE)[y], 0x0F);
  }
  const std::pair<int, int> shades[] = {{0xB0, 4}, {0xB1, 8}, {0xB2, 12}};
  for (auto [code, pixels_per_pair] : shades) {
    const std::uint8_t* g = glyph(font, code);
    for (int y = 2; y < 16; ++y) EXPECT_EQ(g[y], g[y % 2]) << std::hex << code << " line " << y;
    EXPECT_EQ(__builtin_popcount(g[0]) + __builtin_popcount(g[1]), pixels_per_pair) << std::hex << code;
    // Spread evenly: no two pixels side by side, except in the dense shade, whose gaps are.
    for (int y = 0; y < 2; ++y) {
      std::uint8_t row = code == 0xB2 ? static_cast<std::uint8_t>(~g[y]) : g[y];
      EXPECT_EQ(row & (row >> 1) & 0x7F, 0) << std::hex << code << " line " << y;
    }
  }
}

// ---------------- Texts ----------------

TEST(Texts, BannerAndShortTexts) {
  EXPECT_EQ(std::strlen(banner_text), 25u);
  EXPECT_STREQ(banner_text, "-x- sLiRP tHiS tALvEN -x-");
  EXPECT_STREQ(erase_text, "\b\xFA\b");
  EXPECT_EQ(std::strlen(farewell_line_1), 54u);
}

TEST(ApplicationHeader, LogoLinesHaveTheirWidthsAndShading) {
  struct Line {
    std::size_t width;
    std::size_t leading_spaces;
    bool superscript_two;
  };
  const Line lines[8] = {{68, 7, true},  {68, 7, true},  {68, 7, false}, {73, 4, false},
                         {71, 7, false}, {73, 7, true},  {70, 9, true},  {70, 7, false}};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE("line " + std::to_string(i + 1));
    std::string line = application_header[i];
    ASSERT_EQ(line.back(), '\n');
    line.pop_back();
    EXPECT_EQ(line.size(), lines[i].width);
    EXPECT_EQ(line.find_first_not_of(' '), lines[i].leading_spaces);
    EXPECT_EQ(line.find('\xFD') != std::string::npos, lines[i].superscript_two);
    EXPECT_NE(line.back(), ' ');
    std::size_t percent = line.find('%');
    if (i == 0 || i == 2) {
      ASSERT_NE(percent, std::string::npos);
      EXPECT_EQ(line[percent + 1], '$');
      EXPECT_EQ(line.find('%', percent + 1), std::string::npos);
    } else {
      EXPECT_EQ(percent, std::string::npos);
    }
    EXPECT_NE(line.find('$'), std::string::npos);
  }
  std::string middle = application_header[3];
  EXPECT_EQ(middle.substr(0, 6), "    \xB0\xB0");
  EXPECT_EQ(middle.substr(middle.size() - 3), "\xB0\xB0\n");
  for (char shade : {'\xB0', '\xB1', '\xB2'}) EXPECT_NE(middle.find(shade, 6), std::string::npos);
  for (int i = 0; i < 12; ++i) {
    if (i == 3) continue;
    std::string line = application_header[i];
    EXPECT_EQ(line.find_first_of("\xB0\xB1\xB2"), std::string::npos) << "line " << i + 1;
  }
}

TEST(ApplicationHeader, FrameLines) {
  EXPECT_STREQ(application_header[8],
               "         $$P         application generator version 1.O          `\xFD$$      .\n");
  EXPECT_STREQ(application_header[10], "         :                                                         :\n");
  EXPECT_STREQ(application_header[11],
               "         `                                                         '   .\n\n");
  std::string credit = application_header[9];
  EXPECT_EQ(credit.size(), 74u);
  EXPECT_NE(credit.find("coding by drell vantor [plisk/vom]!"), std::string::npos);
}

TEST(ApplicationFile, HeadSectionsAndTemplatesMakeTwoThousandOneHundredNinetyFiveBytes) {
  const char* titles[5] = {"-[Personal]", "-[Affiliations]", "-[References]", "-[BBS Info If Any]",
                           "-[5 Line Essay]"};
  const std::size_t widths[5] = {72, 72, 72, 73, 73};
  std::size_t bytes = 0;
  for (const char* line : application_header) {
    for (const char* p = line; *p; ++p) bytes += *p == '\n' ? 2 : 1;
  }
  for (int i = 0; i < 5; ++i) {
    std::string header = section_headers[i];
    std::string expected = titles[i];
    expected += std::string(widths[i] - expected.size(), '-') + "\n";
    EXPECT_EQ(header, expected);
    bytes += header.size() + 1;
  }
  for (int i = 0; i < 16; ++i) {
    std::string t = field_templates[i];
    EXPECT_EQ(t.size(), 25u) << t;
    EXPECT_EQ(t.substr(14, 2), ": ") << t;
    std::string conversion = t.substr(16, 8);
    EXPECT_EQ(conversion, i < 11 ? "%-40.40s" : "%-44.44s") << t;
    bytes += 16 + (i < 11 ? 40 : 44) + 2;
  }
  EXPECT_EQ(bytes, 2195u);
}

}  // namespace
