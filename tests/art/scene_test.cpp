// The scene's file formats: the SAUCE record, ANSI art, binary text, XBin and PSF fonts, each
// written byte for byte as the format says and read back exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "data/data.h"
#include "platform/rom.h"
#include "tools/scene.h"

namespace {

// The copy runs for the image's length, not the screen's, so an image must not hold more bytes
// than a Screen.
art::Screen screen_of(const ScreenImage& image) {
  art::Screen s;
  std::copy(image.cells.begin(), image.cells.end(), s.begin());
  return s;
}

// A bare pointer carries no length: a full font's worth of bytes is read from it, so the caller
// must pass a table at least that long.
art::Font font_of(const std::uint8_t* glyphs) {
  art::Font f;
  std::copy(glyphs, glyphs + f.size(), f.begin());
  return f;
}

// Every character code and every attribute, blinking ones included.
art::Screen varied_screen() {
  art::Screen s{};
  for (int i = 0; i < 2000; ++i) {
    s[i * 2] = static_cast<std::uint8_t>(i % 256);
    // Cells 256 apart share a code, and 256 * 7 is 0 modulo 256, so without i / 256 they would
    // share an attribute too. With it, cells 0, 256 and 512 hold code 0 in attributes 0, 1 and 2.
    s[i * 2 + 1] = static_cast<std::uint8_t>((i * 7 + i / 256) % 256);
  }
  return s;
}

art::Credits credits() {
  art::Credits c;
  c.title = "application form";
  c.author = "drell vantor";
  c.group = "TALVEN";
  c.date = "19960412";
  // The second comment is exactly one 64-byte comment line, so it has no padding and a reader that
  // drops its last byte is caught.
  c.comments = {"the form the applicant fills in", std::string(64, 'x')};
  return c;
}

// resize also cuts, so a text longer than the field would lose its end here without a word.
std::string padded(std::string text, std::size_t size, char pad = ' ') {
  text.resize(size, pad);
  return text;
}

// Plain char may be signed: without the casts a low byte of 0x80 or more would extend its sign
// over the high byte. Bytes 34h 12h give 0x1234.
unsigned le16(std::string_view s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}

// The record is the last 128 bytes. On a shorter file the subtraction wraps round and substr
// throws.
std::string record_of(const std::string& file) { return file.substr(file.size() - 128); }

// ---- SAUCE ----

TEST(Sauce, TheRecordFollowsTheEndOfFileByteAndTheCommentBlock) {
  art::Sauce s;
  s.title = "application form";
  s.author = "drell vantor";
  s.group = "TALVEN";
  s.date = "19960412";
  s.data_type = 1;
  s.file_type = 1;
  s.tinfo = {80, 25, 0, 0x1234};
  s.flags = 0x04;
  s.font = "IBM VGA";
  s.comments = {"first line", std::string(64, 'x')};
  const std::string file = art::with_sauce("picture", s);

  // 7 bytes of picture, the end-of-file byte, the 5-byte block mark, two 64-byte lines and the
  // record make 269. The fixed offsets below rest on this, hence the assertion that stops the
  // test.
  ASSERT_EQ(file.size(), 7 + 1 + 5 + 2 * 64 + 128u);
  EXPECT_EQ(file.substr(0, 8), "picture\x1a");
  EXPECT_EQ(file.substr(8, 5), "COMNT");
  EXPECT_EQ(file.substr(13, 64), padded("first line", 64));
  EXPECT_EQ(file.substr(77, 64), std::string(64, 'x'));
  const std::string r = record_of(file);
  EXPECT_EQ(r.substr(0, 7), "SAUCE00");
  EXPECT_EQ(r.substr(7, 35), padded("application form", 35));
  EXPECT_EQ(r.substr(42, 20), padded("drell vantor", 20));
  EXPECT_EQ(r.substr(62, 20), padded("TALVEN", 20));
  EXPECT_EQ(r.substr(82, 8), "19960412");
  // The size was not set in s: the writer counts the content itself. The explicit length keeps the
  // zeros, at which a plain literal would end.
  EXPECT_EQ(r.substr(90, 4), std::string("\x07\0\0\0", 4));  // the picture's bytes, little-endian
  EXPECT_EQ(r[94], 1);
  EXPECT_EQ(r[95], 1);
  EXPECT_EQ(le16(r, 96), 80u);
  EXPECT_EQ(le16(r, 98), 25u);
  EXPECT_EQ(le16(r, 102), 0x1234u);
  EXPECT_EQ(r[104], 2);  // comment lines
  EXPECT_EQ(r[105], 0x04);
  // The font name is filled up with zeros, while the title, author and group above are filled up
  // with spaces.
  EXPECT_EQ(r.substr(106, 22), padded("IBM VGA", 22, '\0'));

  std::string_view content;
  art::Sauce back;
  ASSERT_TRUE(art::find_sauce(file, content, back));
  EXPECT_EQ(content, "picture");
  // The reader returns the size that the writer filled in, so the expected record needs it before
  // the two are compared whole.
  s.file_size = 7;
  EXPECT_EQ(back, s);
}

TEST(Sauce, LongTextsAreCutAndNoCommentsMeansNoBlock) {
  art::Sauce s;
  // Each text is longer than its field: 40 over 35, 25 over 20 and 30 over 22. The cut font name
  // fills its field with no zero after it, so the reader has to stop at the field's end.
  s.title = std::string(40, 't');
  s.group = std::string(25, 'g');
  s.font = std::string(30, 'f');
  const std::string file = art::with_sauce("", s);
  ASSERT_EQ(file.size(), 1 + 128u);
  EXPECT_EQ(file[0], '\x1a');
  std::string_view content;
  art::Sauce back;
  ASSERT_TRUE(art::find_sauce(file, content, back));
  EXPECT_EQ(content, "");
  EXPECT_EQ(back.title, std::string(35, 't'));
  EXPECT_EQ(back.group, std::string(20, 'g'));
  EXPECT_EQ(back.font, std::string(22, 'f'));
  EXPECT_TRUE(back.comments.empty());
}

TEST(Sauce, OtherWritersFilesAreReadForWhatTheyHold) {
  art::Sauce s;
  s.title = "t";
  // The picture itself ends in 1Ah, so the file starts 'a', 'b', 1Ah, 1Ah. A reader that strips
  // every trailing 1Ah, or stops at the first, would lose a byte of the picture.
  std::string with_record = art::with_sauce("ab\x1a", s);
  // A writer that left out the end-of-file byte: the picture ends where the record says.
  std::string no_eof = with_record;
  // Index 3 is the writer's own end-of-file byte. The 1Ah left at index 2 belongs to the picture,
  // which the recorded size of 3 shows.
  no_eof.erase(3, 1);
  // A comment count without its block.
  std::string no_block = with_record;
  // Byte 104 of the record is the comment count. There is no block in front of the record to match
  // it, and the expected result is the whole picture with no comments, not a failure.
  no_block[no_block.size() - 128 + 104] = 3;
  // Fields padded with zeros instead of spaces.
  std::string zeros = with_record;
  // The title field is bytes 7 to 41 of the record. Byte 7 keeps its 't', and the 34 bytes from 8
  // on become zeros.
  std::fill_n(zeros.end() - 128 + 8, 34, '\0');
  struct Case {
    const char* what;
    std::string file;
    bool found;
    std::string content;
    std::string title;
  };
  const Case cases[] = {
      {"no record", "plain text\x1a", false, "plain text\x1a", ""},
      {"short file", "SAUCE00", false, "SAUCE00", ""},
      {"whole record", with_record, true, "ab\x1a", "t"},
      {"no end-of-file byte", no_eof, true, "ab\x1a", "t"},
      {"comment count without block", no_block, true, "ab\x1a", "t"},
      {"zero padding", zeros, true, "ab\x1a", "t"},
  };
  for (const Case& c : cases) {
    std::string_view content;
    art::Sauce back;
    EXPECT_EQ(art::find_sauce(c.file, content, back), c.found) << c.what;
    // The content is checked for failures too: with no record found it must be the whole input, a
    // trailing 1Ah included.
    EXPECT_EQ(content, c.content) << c.what;
    if (c.found) {
      EXPECT_EQ(back.title, c.title) << c.what;
      EXPECT_TRUE(back.comments.empty()) << c.what;
    }
  }
}

// ---- ANSI ----

TEST(Ansi, ScreensReadBackExactlyWithTheirRecord) {
  art::Screen varied = varied_screen();
  for (int i = 0; i < 2000; ++i) {
    const std::uint8_t c = varied[i * 2];
    // These five codes steer an ANSI stream, and the writer replaces them with blanks and counts
    // them as lost. Taking them out first lets the screen come back exactly with a loss of 0.
    if (c == 0x09 || c == 0x0A || c == 0x0D || c == 0x1A || c == 0x1B) varied[i * 2] = '+';
  }
  for (const art::Screen& s : {screen_of(form_screen), screen_of(farewell_screen), screen_of(intro_screen), varied}) {
    // Starting at -1 shows that the writer sets the count even when nothing is lost.
    int lost = -1;
    const std::string file = art::screen_to_ansi(s, credits(), &lost);
    EXPECT_EQ(lost, 0);
    art::Screen back{};
    art::Sauce sauce;
    std::string error;
    ASSERT_TRUE(art::ansi_to_screen(file, back, &error, &sauce)) << error;
    EXPECT_EQ(back, s);

    EXPECT_EQ(sauce.data_type, art::kSauceCharacter);
    EXPECT_EQ(sauce.file_type, art::kSauceAnsi);
    EXPECT_EQ(sauce.tinfo, (std::array<std::uint16_t, 4>{80, 25, 0, 0}));
    EXPECT_EQ(sauce.flags, 0x04);  // nine-dot letter spacing; no iCE colours; aspect ratio legacy
    EXPECT_EQ(sauce.font, "IBM VGA");
    EXPECT_EQ(sauce.title, "application form");
    EXPECT_EQ(sauce.author, "drell vantor");
    EXPECT_EQ(sauce.group, "TALVEN");
    EXPECT_EQ(sauce.date, "19960412");
    EXPECT_EQ(sauce.comments, credits().comments);
    // The size is that of the art alone, which ends at the end-of-file byte.
    ASSERT_LT(sauce.file_size, file.size());
    // The recorded size doubles as the offset of the end-of-file byte. The search that follows
    // shows that no earlier 1Ah would end the art too soon.
    EXPECT_EQ(file[sauce.file_size], '\x1a');
    EXPECT_EQ(file.find('\x1a'), sauce.file_size);
  }
}

TEST(Ansi, FullRowsWrapByThemselvesAndShortRowsEndAfterTheirLastCell) {
  art::Screen s{};
  for (int i = 0; i < 2000; ++i) s[i * 2] = ' ', s[i * 2 + 1] = 0x07;
  for (int col = 0; col < 80; ++col) s[col * 2] = 'a';         // row 1 full
  s[160] = 'b';                                                 // row 2: one cell
  // The cell is a blank like its neighbours, and its attribute alone differs, at byte (3 * 80 +
  // 79) * 2 + 1 = 639. A writer that trimmed trailing blanks by their code would lose it.
  s[(3 * 80 + 79) * 2 + 1] = 0x0F;                              // row 4: a white blank at the end
  for (int col = 0; col < 80; ++col) s[(24 * 80 + col) * 2] = 'z';  // row 25 full
  const std::string file = art::screen_to_ansi(s, {});
  const std::string art = file.substr(0, file.find('\x1a'));
  // The 'b' follows the 80th 'a' directly, since the cursor has already wrapped. The first CR LF
  // ends row 2 and the second is the whole of the empty row 3.
  EXPECT_NE(art.find(std::string(80, 'a') + "b\r\n\r\n"), std::string::npos) << "no line break after a full row";
  // Row 4 is written to its 80th cell, so it wraps without a line break into row 5, which is empty.
  EXPECT_NE(art.find(" \r\n"), std::string::npos);
  std::size_t breaks = 0;
  for (std::size_t at = art.find("\r\n"); at != std::string::npos; at = art.find("\r\n", at + 2)) ++breaks;
  EXPECT_EQ(breaks, 22u);  // rows 2, 3 and 5 to 24
  EXPECT_NE(art.find(std::string(80, 'z') + "\x1b[0m"), std::string::npos) << "no line break after the last row";
  art::Screen back{};
  std::string error;
  ASSERT_TRUE(art::ansi_to_screen(file, back, &error)) << error;
  EXPECT_EQ(back, s);
}

TEST(Ansi, CodesThatAreControlsAreWrittenAsBlanks) {
  art::Screen s{};
  for (int i = 0; i < 2000; ++i) s[i * 2] = ' ', s[i * 2 + 1] = 0x1E;
  // The order matters: the first five are written as blanks, and the checks below tell them from
  // the rest by index. The other five look like controls but must come through unchanged.
  const std::uint8_t codes[] = {0x09, 0x0A, 0x0D, 0x1A, 0x1B, 0x00, 0x01, 0x1F, 0x7F, 0xFF};
  for (std::size_t i = 0; i < sizeof codes; ++i) s[i * 2] = codes[i];
  int lost = 0;
  const std::string file = art::screen_to_ansi(s, {}, &lost);
  EXPECT_EQ(lost, 5);
  art::Screen back{};
  std::string error;
  ASSERT_TRUE(art::ansi_to_screen(file, back, &error)) << error;
  for (std::size_t i = 0; i < sizeof codes; ++i) {
    // Only the code is given up: a replaced cell still keeps its attribute, 1Eh.
    EXPECT_EQ(back[i * 2], i < 5 ? ' ' : codes[i]) << "code " << int(codes[i]);
    EXPECT_EQ(back[i * 2 + 1], 0x1E);
  }
}

TEST(Ansi, ReadsColoursCursorMovesAndWrapsAsViewersDo) {
  // Bold red 'A', cursor right 3, blue background 'B'; a row of 80 that wraps into the next by
  // itself, so that the CR LF after it leaves that row empty; a blinking 'y'; a tab; then the
  // end-of-file byte, after which nothing draws.
  const std::string ansi = "\x1b[1;31mA\x1b[3C\x1b[0;44mB\r\n" + std::string(80, 'x') + "\r\n\x1b[5my\x1b[25m\tt" +
                           "\x1a" + "SAUCE00 title";
  art::Screen s{};
  std::string error;
  ASSERT_TRUE(art::ansi_to_screen(ansi, s, &error)) << error;
  EXPECT_EQ(s[0], 'A');
  // Bold adds 8 to the PC's 4, which gives 0Ch. The 0 in the next colour sequence clears both the
  // bold and the red, so 'B' is back to light grey.
  EXPECT_EQ(s[1], 0x0C);  // light red on black: ANSI red is the PC's colour 4
  EXPECT_EQ(s[2], ' ');
  // 'A' leaves the cursor in column 1, and three to the right is column 4, so 'B' is at byte 8.
  EXPECT_EQ(s[8], 'B');
  EXPECT_EQ(s[9], 0x17);  // light grey on blue
  EXPECT_EQ(s[160], 'x');
  // This is the attribute of row 2's last cell: the colours set before 'B' hold across the line
  // break.
  EXPECT_EQ(s[319], 0x17);
  EXPECT_EQ(s[320], ' ');  // row 3: left empty
  EXPECT_EQ(s[480], 'y');
  // Blinking is the attribute's top bit, so 17h becomes 97h. The sequence after 'y' clears it
  // again, and the 't' is back at 17h.
  EXPECT_EQ(s[481], 0x97);  // blinking
  // After 'y' the cursor is in column 1, so 't' lands in column 9. A tab to the next multiple of
  // eight would put it in column 8, at byte 496.
  EXPECT_EQ(s[482 + 16], 't');  // the tab moves eight cells on
  EXPECT_EQ(s[482 + 17], 0x17);
  // The sequence ends before the letter that would say what to do, and is refused instead of being
  // dropped.
  EXPECT_FALSE(art::ansi_to_screen("\x1b[12", s, &error));
  EXPECT_NE(error.find("unfinished"), std::string::npos);
}

// ---- Binary text ----

TEST(Binary, TheCellsThenTheRecord) {
  const art::Screen s = varied_screen();
  const std::string file = art::screen_to_binary(s, credits());
  // The credits passed in have two comments, which this format's writer leaves out. The empty list
  // read back below agrees.
  ASSERT_EQ(file.size(), 4000 + 1 + 128u);  // no comment block
  EXPECT_EQ(std::memcmp(file.data(), s.data(), 4000), 0);
  EXPECT_EQ(file[4000], '\x1a');
  art::Screen back{};
  art::Sauce sauce;
  std::string error;
  ASSERT_TRUE(art::binary_to_screen(file, back, &error, &sauce)) << error;
  EXPECT_EQ(back, s);
  EXPECT_EQ(sauce.data_type, art::kSauceBinaryText);
  EXPECT_EQ(sauce.file_type, 40);  // half the width
  EXPECT_EQ(sauce.file_size, 4000u);
  EXPECT_EQ(sauce.flags, 0x04);
  EXPECT_EQ(sauce.font, "IBM VGA");
  EXPECT_EQ(sauce.title, "application form");
  EXPECT_TRUE(sauce.comments.empty());
}

TEST(Binary, ReadsBareCellsAndRefusesOtherSizes) {
  art::Screen s{};
  std::string error;
  EXPECT_TRUE(art::binary_to_screen(std::string(4000, '\x41'), s, &error));
  EXPECT_EQ(s[3999], 0x41);
  EXPECT_FALSE(art::binary_to_screen(std::string(3999, 'x'), s, &error));
  EXPECT_NE(error.find("3999"), std::string::npos);
  // The 4000 bytes are the right number for a screen. It is the record's width, 80 * 2 = 160
  // columns, that must cause the refusal.
  art::Sauce wide;
  wide.data_type = art::kSauceBinaryText;
  wide.file_type = 80;
  EXPECT_FALSE(art::binary_to_screen(art::with_sauce(std::string(4000, 'x'), wide), s, &error));
  EXPECT_NE(error.find("160 columns"), std::string::npos) << error;
}

// ---- XBin ----

TEST(XBin, TheHeaderPaletteFontAndCellsReadBack) {
  const art::Screen s = varied_screen();
  const art::Font font = font_of(font_image);
  const std::string file = art::screen_to_xbin(s, font, art::kStandardPalette, credits());
  ASSERT_EQ(file.substr(0, 5), "XBIN\x1a");
  EXPECT_EQ(le16(file, 5), 80u);
  EXPECT_EQ(le16(file, 7), 25u);
  EXPECT_EQ(file[9], 16);    // lines a glyph
  EXPECT_EQ(file[10], 0x03);  // a palette and a font, not compressed, blinking, 256 glyphs
  // The header is 11 bytes, and the palette follows as three bytes a colour in the order red,
  // green, blue. Entry 1 ends in 2Ah, blue at 42 of 63.
  EXPECT_EQ(file.substr(11, 6), std::string("\0\0\0\0\0\x2a", 6));  // black, blue
  // Entry 15 starts 15 * 3 = 45 bytes into the palette.
  EXPECT_EQ(file.substr(11 + 45, 3), "\x3f\x3f\x3f");                // white
  // The palette takes 48 bytes, so the font starts at 11 + 48 = 59 and the cells 4096 bytes later,
  // at 4155.
  EXPECT_EQ(std::memcmp(file.data() + 59, font.data(), 4096), 0);
  EXPECT_EQ(std::memcmp(file.data() + 59 + 4096, s.data(), 4000), 0);
  EXPECT_EQ(file[59 + 4096 + 4000], '\x1a');

  art::XBin back;
  art::Sauce sauce;
  std::string error;
  ASSERT_TRUE(art::xbin_to_screen(file, back, &error, &sauce)) << error;
  EXPECT_EQ(back.screen, s);
  ASSERT_TRUE(back.font.has_value());
  EXPECT_EQ(*back.font, font);
  ASSERT_TRUE(back.palette.has_value());
  EXPECT_EQ(*back.palette, art::kStandardPalette);
  EXPECT_FALSE(back.ice_colours);
  EXPECT_EQ(sauce.data_type, art::kSauceXBin);
  EXPECT_EQ(sauce.file_type, 0);
  EXPECT_EQ(sauce.tinfo, (std::array<std::uint16_t, 4>{80, 25, 0, 0}));
  EXPECT_EQ(sauce.flags, 0);
  EXPECT_EQ(sauce.comments, credits().comments);
}

TEST(XBin, ReadsCompressedCellsAndNamesWhatIsWrong) {
  // No palette or font; runs of each of the four kinds.
  std::string file = std::string("XBIN\x1a\x50\0\x19\0\x10\x04", 11);
  // The top two bits of a run byte give its kind and the low six its length less one: FFh is kind
  // 3 with 63 + 1 = 64 cells. The literal is split because a hex escape would take the 'A' as
  // another digit.
  file += "\xFF" "A\x1F";                                 // 64 cells of 'A' in 1Fh
  file += std::string("\x02\x01\x01\x02\x02\x03\x03", 7);  // 3 cells as they are
  // 43h is kind 1 with 3 + 1 cells: one code, then an attribute for each cell. 82h below is kind
  // 2, one attribute and then the codes.
  file += "\x43" "C\x10\x11\x12\x13";                    // 'C' in four attributes
  file += "\x82\x4Exyz";                                 // "xyz" in 4Eh
  // The runs before this fill 64 + 3 + 4 + 3 = 74 cells, so these 1920 reach cell 1994 and the
  // last six make 2000. The first of them crosses the end of row 1, so a reader must not stop a
  // run at a row's end.
  for (int i = 0; i < 30; ++i) file += "\xFF \x07";      // 1920 blanks
  file += "\xC5 \x07";                                   // and the last 6
  art::XBin x;
  std::string error;
  ASSERT_TRUE(art::xbin_to_screen(file, x, &error)) << error;
  EXPECT_FALSE(x.font.has_value());
  EXPECT_FALSE(x.palette.has_value());
  EXPECT_EQ(x.screen[0], 'A');
  EXPECT_EQ(x.screen[127], 0x1F);
  EXPECT_EQ(x.screen[128], 0x01);
  EXPECT_EQ(x.screen[133], 0x03);
  EXPECT_EQ(x.screen[134], 'C');
  EXPECT_EQ(x.screen[141], 0x13);
  EXPECT_EQ(x.screen[142], 'x');
  EXPECT_EQ(x.screen[146], 'z');
  EXPECT_EQ(x.screen[147], 0x4E);
  EXPECT_EQ(x.screen[148], ' ');
  EXPECT_EQ(x.screen[3999], 0x07);

  std::string wide = file;
  // Byte 5 is the low byte of the width, so the header now says 40 columns while the cells stay as
  // they were.
  wide[5] = 40;
  std::string small_font = art::screen_to_xbin({}, {}, art::kStandardPalette, {});
  small_font[9] = 8;
  struct Case {
    std::string file;
    std::string message;
  };
  // In the last case the final run of six is replaced by one of seven, so cell 1994 + 7 = 2001
  // would be one too many. An extra run after a full screen is accepted, since reading has already
  // stopped.
  const Case cases[] = {
      {"XBIN", "not an XBin file"},
      {wide, "40x25 cells"},
      {small_font, "glyphs of 8 lines"},
      {file.substr(0, 100), "ends within its cells"},
      {file + "\xFF \x07", ""},  // what follows the last cell is not read
      {file.substr(0, file.size() - 3) + "\xC6 \x07", "past the end of the screen"},
  };
  for (const Case& c : cases) {
    art::XBin out;
    const bool ok = art::xbin_to_screen(c.file, out, &error);
    EXPECT_EQ(ok, c.message.empty()) << c.message;
    if (!ok) {
      EXPECT_NE(error.find(c.message), std::string::npos) << "got: " << error;
    }
  }
}

// ---- PSF ----

TEST(Psf, TheHeaderIsWhatSetfontReadsAndBothFontsReadBack) {
  for (const std::uint8_t* glyphs : {font_image, pc::rom_font_8x16}) {
    const art::Font font = font_of(glyphs);
    const std::string file = art::font_to_psf(font);
    ASSERT_EQ(file.size(), 32 + 4096u);
    // The length is given because the header is full of zeros. Numbers have their low byte first,
    // so 256 glyphs are 00 01 00 00.
    const std::string header("\x72\xb5\x4a\x86"   // magic
                             "\0\0\0\0"           // version 0
                             "\x20\0\0\0"         // header size 32
                             "\0\0\0\0"           // flags: no Unicode table
                             "\0\x01\0\0"         // 256 glyphs
                             "\x10\0\0\0"         // 16 bytes a glyph
                             "\x10\0\0\0"         // 16 lines high
                             "\x08\0\0\0",        // 8 dots wide
                             32);
    EXPECT_EQ(file.substr(0, 32), header);
    EXPECT_EQ(std::memcmp(file.data() + 32, font.data(), 4096), 0);
    art::Font back{};
    std::string error;
    ASSERT_TRUE(art::psf_to_font(file, back, &error)) << error;
    EXPECT_EQ(back, font);
  }
}

TEST(Psf, ReadsOtherFontsOfTheSameShapeAndRefusesTheRest) {
  art::Font font{};
  // Neighbouring bytes differ, so glyphs read from a few bytes off do not compare equal.
  for (std::size_t i = 0; i < font.size(); ++i) font[i] = static_cast<std::uint8_t>(i * 13);
  const std::string glyphs(reinterpret_cast<const char*>(font.data()), font.size());
  const std::string psf2 = art::font_to_psf(font);
  // A PSF2 font with a Unicode table after its glyphs, and a header longer than 32 bytes.
  std::string with_table = psf2.substr(0, 32) + std::string(4, '\0') + glyphs + "\x41\x00\xFF";
  // Byte 8 is the header's size and byte 12 its flags. A reader that assumed 32 bytes would take
  // the four extra zeros for the start of glyph 0.
  with_table[8] = 36;
  with_table[12] = 1;
  // Changes one byte of a good PSF2 file, so each refusal has a single cause. Byte 17 is the
  // second byte of the glyph count: 2 there means 2 * 256 = 512.
  auto with = [&](std::size_t at, char value) {
    std::string f = psf2;
    f[at] = value;
    return f;
  };
  struct Case {
    const char* what;
    std::string file;
    std::string message;  // empty: read
  };
  // The PSF2 case of 512 glyphs still holds the bytes of 256, and the message expected is about
  // the count, so the count has to be judged before the length.
  const Case cases[] = {
      {"PSF1", std::string("\x36\x04\x00\x10", 4) + glyphs, ""},
      {"PSF2 with a Unicode table", with_table, ""},
      {"PSF1 of 512 glyphs", std::string("\x36\x04\x01\x10", 4) + glyphs + glyphs, "512 glyphs"},
      {"PSF1 of 8-line glyphs", std::string("\x36\x04\x00\x08", 4) + glyphs, "8 lines high"},
      {"512 glyphs", with(17, 2), "512 glyphs"},
      {"9 dots wide", with(28, 9), "9x16 dots"},
      {"version 1", with(4, 1), "version 1"},
      {"cut short", psf2.substr(0, 1000), "ends within its glyphs"},
      {"not a font", "hello", "not a PSF font"},
  };
  for (const Case& c : cases) {
    art::Font back{};
    std::string error;
    const bool ok = art::psf_to_font(c.file, back, &error);
    EXPECT_EQ(ok, c.message.empty()) << c.what << ": " << error;
    if (ok) {
      EXPECT_EQ(back, font) << c.what;
    } else {
      EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
  }
}

}  // namespace
