/*
 * Converts 80x25 text screens and 8x16 fonts to and from ANSI art, binary text, XBin and PSF
 * bytes, all in memory. Each picture writer builds its bytes, turns the Credits into a Sauce,
 * fills in the fields its format needs and lets with_sauce append the trailer. Each picture reader
 * goes the other way: find_sauce cuts the trailer off first, and only the content that is left
 * gets parsed. The PSF pair carries no SAUCE record. Readers return false with a message on bad
 * input, and the ANSI and XBin ones may have changed their output by then.
 */
#include "tools/scene.h"

#include <algorithm>
#include <cstring>

namespace art {
namespace {

// Returns false in every case, so a reader can report and leave in one statement; with a null
// `error` the message is dropped.
bool fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

// The sum of the record's fields: 7 + 35 + 20 + 20 + 8 + 4 + 1 + 1 + 4 * 2 + 1 + 1 + 22 = 128. A
// changed width in with_sauce breaks this and the offsets in find_sauce.
constexpr std::size_t kSauceBytes = 128;
constexpr std::size_t kCommentBytes = 64;
constexpr char kEndOfFile = '\x1a';

// Low byte first whatever the host's byte order, so 0x1234 becomes 34 12; bits above the sixteenth
// are lost.
void put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
// Unchecked: the caller must know that in[at + 1] exists. The casts to unsigned char keep bytes
// from 80h up from being sign-extended into the higher bits.
unsigned get16(std::string_view in, std::size_t at) {
  return static_cast<unsigned char>(in[at]) | static_cast<unsigned char>(in[at + 1]) << 8;
}
std::uint32_t get32(std::string_view in, std::size_t at) {
  return get16(in, at) | static_cast<std::uint32_t>(get16(in, at + 2)) << 16;
}

// A text field of `size` bytes: cut to fit, padded with `pad`.
void put_field(std::string& out, std::string_view text, std::size_t size, char pad) {
  // Exactly `size` bytes are appended whatever the length of the text, which keeps the fields
  // after it at their fixed offsets.
  text = text.substr(0, std::min(text.size(), size));
  out += text;
  out.append(size - text.size(), pad);
}
// A text field read back: SAUCE pads with spaces, some writers with zeros; either is dropped.
std::string get_field(std::string_view in, std::size_t at, std::size_t size) {
  std::string_view field = in.substr(at, size);
  // The cut at the first zero comes before the trimming of spaces, so "AB", a space and zeros
  // still gives "AB". Spaces that ended the original text are lost too.
  if (std::size_t zero = field.find('\0'); zero != std::string_view::npos) field = field.substr(0, zero);
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  return std::string(field);
}

// Copies the texts only. The types, sizes and flags stay 0 for the exporter to set, and
// `file_size` needs no value because with_sauce writes the content's own size.
Sauce sauce_for(const Credits& credits) {
  Sauce s;
  s.title = credits.title;
  s.author = credits.author;
  s.group = credits.group;
  s.date = credits.date;
  s.comments = credits.comments;
  return s;
}

// The PC's colour numbers against the ANSI ones: blue and red change places.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The codes every ANSI viewer takes as controls rather than characters.
bool ansi_control(std::uint8_t c) { return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x1A || c == 0x1B; }

// What a viewer leaves in a cell that nothing is written to.
constexpr std::uint8_t kBlank = 0x20, kBlankAttribute = 0x07;

// Cells lie row by row, two bytes each: row 1, column 2 has its character at (80 + 2) * 2 = 164
// and its attribute at 165. The position is not checked.
std::uint8_t cell_code(const Screen& s, int row, int col) { return s[(row * kColumns + col) * 2]; }
std::uint8_t cell_attribute(const Screen& s, int row, int col) { return s[(row * kColumns + col) * 2 + 1]; }

}  // namespace

// ---- SAUCE ----

std::string with_sauce(std::string_view content, const Sauce& sauce) {
  std::string out(content);
  out += kEndOfFile;
  // The record holds the count in one byte, so lines past the 255th are dropped; a larger count
  // would wrap and the block could not be found again.
  const std::size_t comments = std::min<std::size_t>(sauce.comments.size(), 255);
  if (comments > 0) {
    out += "COMNT";
    for (std::size_t i = 0; i < comments; ++i) put_field(out, sauce.comments[i], kCommentBytes, ' ');
  }
  out += "SAUCE00";
  put_field(out, sauce.title, 35, ' ');
  put_field(out, sauce.author, 20, ' ');
  put_field(out, sauce.group, 20, ' ');
  put_field(out, sauce.date, 8, ' ');
  // Counts the content alone, without the end-of-file byte and the comment block; find_sauce uses
  // it to find where the picture ends.
  put32(out, static_cast<std::uint32_t>(content.size()));
  out += static_cast<char>(sauce.data_type);
  out += static_cast<char>(sauce.file_type);
  for (std::uint16_t v : sauce.tinfo) put16(out, v);
  // Must equal the number of lines written above, since find_sauce steps back from the record by
  // this count.
  out += static_cast<char>(comments);
  out += static_cast<char>(sauce.flags);
  put_field(out, sauce.font, 22, '\0');
  return out;
}

// Works backwards from the end of the file: record, then comment block, then end-of-file byte.
// Without a record `sauce` is left as it was. `content` is a view into `file`, so it lives no
// longer than those bytes do.
bool find_sauce(std::string_view file, std::string_view& content, Sauce& sauce) {
  content = file;
  if (file.size() < kSauceBytes) return false;
  const std::size_t at = file.size() - kSauceBytes;
  const std::string_view record = file.substr(at);
  if (record.substr(0, 7) != "SAUCE00") return false;
  // Clears a reused struct; otherwise the comment lines would be added to the old ones.
  sauce = Sauce{};
  // Each offset is the sum of the widths before it in with_sauce: 7, then 7 + 35 = 42, 42 + 20 =
  // 62, 62 + 20 = 82 and 82 + 8 = 90.
  sauce.title = get_field(record, 7, 35);
  sauce.author = get_field(record, 42, 20);
  sauce.group = get_field(record, 62, 20);
  sauce.date = get_field(record, 82, 8);
  sauce.file_size = get32(record, 90);
  sauce.data_type = static_cast<std::uint8_t>(record[94]);
  sauce.file_type = static_cast<std::uint8_t>(record[95]);
  for (int i = 0; i < 4; ++i) sauce.tinfo[i] = static_cast<std::uint16_t>(get16(record, 96 + 2 * i));
  const std::size_t comments = static_cast<unsigned char>(record[104]);
  sauce.flags = static_cast<std::uint8_t>(record[105]);
  sauce.font = get_field(record, 106, 22);

  std::size_t end = at;
  // Two comment lines make a block of 5 + 2 * 64 = 133 bytes. The test of `at` against it comes
  // before the subtraction, which would wrap below zero in a short file.
  const std::size_t block = 5 + comments * kCommentBytes;
  if (comments > 0 && at >= block && file.substr(at - block, 5) == "COMNT") {
    end = at - block;
    for (std::size_t i = 0; i < comments; ++i) {
      sauce.comments.push_back(get_field(file, end + 5 + i * kCommentBytes, kCommentBytes));
    }
  }
  // The picture ends where the record says, when that is before the end-of-file byte; else at
  // that byte, which some writers leave out.
  if (sauce.file_size > 0 && sauce.file_size <= end &&
      (sauce.file_size == end || file[sauce.file_size] == kEndOfFile)) {
    // For a 4000-byte picture without comments `end` is 4001 here and byte 4000 is 1Ah, so the
    // content becomes the first 4000 bytes.
    end = sauce.file_size;
  } else if (end > 0 && file[end - 1] == kEndOfFile) {
    // Reached when the recorded size is 0, too large or does not lead to an end-of-file byte. Just
    // one such byte is dropped.
    --end;
  }
  content = file.substr(0, end);
  return true;
}

// ---- ANSI ----

std::string screen_to_ansi(const Screen& screen, const Credits& credits, int* unwritable) {
  int lost = 0;
  // Puts the viewer in the state that `attribute` starts from, light grey on black; without it the
  // first cells in 07h would take whatever colours were set before.
  std::string out = "\x1b[0m";
  int attribute = kBlankAttribute;
  for (int row = 0; row < kRows; ++row) {
    // A row ends after its last cell that is not what a viewer leaves in a cell never written.
    int length = kColumns;
    // Only spaces in 07h are trimmed; a space on a coloured ground shows and is kept. A row of
    // nothing but blanks gets length 0.
    while (length > 0 && cell_code(screen, row, length - 1) == kBlank &&
           cell_attribute(screen, row, length - 1) == kBlankAttribute) {
      --length;
    }
    for (int col = 0; col < length; ++col) {
      const std::uint8_t ch = cell_code(screen, row, col);
      const std::uint8_t a = cell_attribute(screen, row, col);
      if (a != attribute) {
        // Starting from 0 clears bold and blink left by the last cell, so each sequence states the
        // whole attribute. 1Eh gives ESC[0;1;33;44m: bit 3 is the 1, colour 6 maps to 3 and
        // background 1 maps to 4.
        out += "\x1b[0;";
        if (a & 0x08) out += "1;";
        if (a & 0x80) out += "5;";
        out += std::to_string(30 + kAnsiColour[a & 7]) + ";" + std::to_string(40 + kAnsiColour[(a >> 4) & 7]) + "m";
        attribute = a;
      }
      if (ansi_control(ch)) {
        ++lost;
        // The blank keeps the later cells of the row in their columns, and it still has the cell's
        // colours.
        out += ' ';
      } else {
        out += static_cast<char>(ch);
      }
    }
    // The 80th cell takes the cursor to the next row by itself, as on the PC; a shorter row
    // ends with CR LF.
    if (length < kColumns && row + 1 < kRows) out += "\r\n";
  }
  out += "\x1b[0m";
  if (unwritable) *unwritable = lost;

  Sauce sauce = sauce_for(credits);
  sauce.data_type = kSauceCharacter;
  sauce.file_type = kSauceAnsi;
  sauce.tinfo = {kColumns, kRows, 0, 0};
  sauce.flags = kSauceNineDots;
  sauce.font = kSauceVgaFont;
  return with_sauce(out, sauce);
}

// A small terminal: the bytes move a cursor and change colours over a blank screen. `sauce` is
// filled before parsing, so it is set even when the art is refused; without a record it is reset.
bool ansi_to_screen(std::string_view ansi, Screen& out, std::string* error, Sauce* sauce) {
  Sauce record;
  std::string_view content;
  const bool has_record = find_sauce(ansi, content, record);
  if (sauce) *sauce = has_record ? record : Sauce{};
  ansi = content;
  // Stops at the first 1Ah even if find_sauce found no record or left further bytes behind it.
  if (std::size_t end = ansi.find(kEndOfFile); end != std::string_view::npos) ansi = ansi.substr(0, end);

  // Cells that the art skips by cursor moves or short rows must look as screen_to_ansi assumes
  // when it trims them.
  for (int i = 0; i < kRows * kColumns; ++i) {
    out[i * 2] = kBlank;
    out[i * 2 + 1] = kBlankAttribute;
  }
  int row = 0, col = 0, saved_row = 0, saved_col = 0;
  // Both hold PC colour numbers; the SGR codes are translated as they are read.
  int fg = 7, bg = 0;
  bool bold = false, blink = false, reverse = false;
  // The cell after the 80th of a row is the first of the next.
  auto advance = [&](int n) {
    // The wrap happens at once, not at the next character. A full row followed by CR LF would
    // therefore leave an empty row, which is why screen_to_ansi writes no CR LF after 80 cells.
    col += n;
    if (col >= kColumns) {
      col = 0;
      ++row;
    }
  };
  auto put = [&](std::uint8_t ch) {
    // Every move keeps `col` within 0 to 79, so only the row needs a test. Below the last row
    // nothing is stored but the cursor still moves, and a later move up can bring it back.
    if (row < kRows) {
      int f = (fg & 7) | (bold ? 8 : 0), b = bg & 7;
      // Only three bits are left for the background because bit 7 is blink. Bold grey on colour 1,
      // reversed, swaps 15 and 1 and is stored as 71h.
      if (reverse) std::swap(f, b), b &= 7;
      out[(row * kColumns + col) * 2] = ch;
      out[(row * kColumns + col) * 2 + 1] = static_cast<std::uint8_t>((blink ? 0x80 : 0) | b << 4 | f);
    }
    advance(1);
  };
  for (std::size_t i = 0; i < ansi.size(); ++i) {
    auto c = static_cast<unsigned char>(ansi[i]);
    if (c == 0x1b) {
      if (i + 1 >= ansi.size() || ansi[i + 1] != '[') {
        return fail(error, "byte " + std::to_string(i) + ": ESC without '['");
      }
      std::size_t j = i + 2;
      std::vector<int> params;
      int value = -1;
      while (j < ansi.size() && ((ansi[j] >= '0' && ansi[j] <= '9') || ansi[j] == ';' || ansi[j] == '?')) {
        if (ansi[j] == ';') {
          // An empty parameter counts as 0, so ESC[;5H gives 0 and 5, and the move below takes the
          // 0 as row 1.
          params.push_back(value < 0 ? 0 : value);
          value = -1;
        } else if (ansi[j] != '?') {
          value = (value < 0 ? 0 : value) * 10 + (ansi[j] - '0');
          // Keeps a long string of digits from overflowing the int.
          if (value > 9999) value = 9999;
        }
        ++j;
      }
      if (j >= ansi.size()) return fail(error, "byte " + std::to_string(i) + ": unfinished escape sequence");
      if (value >= 0) params.push_back(value);
      char final = ansi[j];
      // The distance for A to D: a missing or zero parameter means one step.
      int n = params.empty() || params[0] == 0 ? 1 : params[0];
      switch (final) {
        case 'm':
          // ESC[m without parameters is a reset, the same as ESC[0m.
          if (params.empty()) params.push_back(0);
          // Applied from left to right, so in 0;1;33 the reset comes first and does not undo the
          // bold. Codes not listed are ignored.
          for (int p : params) {
            if (p == 0) fg = 7, bg = 0, bold = false, blink = false, reverse = false;
            else if (p == 1) bold = true;
            else if (p == 22) bold = false;
            else if (p == 5) blink = true;
            else if (p == 25) blink = false;
            else if (p == 7) reverse = true;
            else if (p >= 30 && p <= 37) fg = kAnsiColour[p - 30];
            else if (p == 39) fg = 7;
            else if (p >= 40 && p <= 47) bg = kAnsiColour[p - 40];
            else if (p == 49) bg = 0;
          }
          break;
        case 'A': row = std::max(0, row - n); break;
        // No limit at the bottom: `put` drops what lands past the last row.
        case 'B': row += n; break;
        case 'C': col = std::min(kColumns - 1, col + n); break;
        case 'D': col = std::max(0, col - n); break;
        case 'H':
        case 'f':
          row = (params.size() > 0 && params[0] > 0 ? params[0] : 1) - 1;
          // Parameters count from 1, and a column past 80 becomes the 80th.
          col = std::min(kColumns, (params.size() > 1 && params[1] > 0 ? params[1] : 1)) - 1;
          break;
        case 's': saved_row = row, saved_col = col; break;
        case 'u': row = saved_row, col = saved_col; break;
        default: break;  // other controls (erase, modes) draw nothing
      }
      // Leaves `i` on the final letter; the loop's own step then goes past it.
      i = j;
    } else if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      ++row;
      // LF returns to the first column as well, so art with bare LF line ends reads the same as
      // with CR LF.
      col = 0;
    } else if (c == '\t') {
      advance(8);
    } else {
      put(c);
    }
  }
  return true;
}

// ---- Binary text ----

std::string screen_to_binary(const Screen& screen, const Credits& credits) {
  Sauce sauce = sauce_for(credits);
  // No comment block: ansilove 4.1 counts one in binary text among the cells and draws it.
  sauce.comments.clear();
  sauce.data_type = kSauceBinaryText;
  // 40 for 80 columns: the record gives the width of binary text in units of two, and
  // binary_to_screen checks it the same way.
  sauce.file_type = kColumns / 2;
  sauce.flags = kSauceNineDots;
  sauce.font = kSauceVgaFont;
  return with_sauce(std::string_view(reinterpret_cast<const char*>(screen.data()), screen.size()), sauce);
}

bool binary_to_screen(std::string_view bytes, Screen& out, std::string* error, Sauce* sauce) {
  Sauce record;
  std::string_view content;
  const bool has_record = find_sauce(bytes, content, record);
  if (sauce) *sauce = has_record ? record : Sauce{};
  // Only a record for binary text says anything about width here; with another type or no record
  // the size alone decides.
  if (has_record && record.data_type == kSauceBinaryText && record.file_type != kColumns / 2) {
    return fail(error, "the picture is " + std::to_string(record.file_type * 2) + " columns wide, a screen 80");
  }
  // The exact size must hold before the copy below, which takes a fixed number of bytes. A failure
  // here leaves `out` unchanged.
  if (content.size() != kScreenBytes) {
    return fail(error, "a binary screen is 4000 bytes (80x25 cells of character and attribute), this one has " +
                           std::to_string(content.size()));
  }
  std::memcpy(out.data(), content.data(), kScreenBytes);
  return true;
}

// ---- XBin ----

const Palette kStandardPalette = {{
    {0, 0, 0}, {0, 0, 42}, {0, 42, 0}, {0, 42, 42}, {42, 0, 0}, {42, 0, 42}, {42, 21, 0}, {42, 42, 42},
    {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63}, {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63},
}};

namespace {
// "XBIN" and 1Ah are 5 bytes, width and height 2 each, the glyph height and the flags 1 each: 11.
constexpr std::size_t kXBinHeader = 11;
constexpr std::uint8_t kXBinPalette = 0x01, kXBinFont = 0x02, kXBinCompressed = 0x04, kXBinNonBlink = 0x08,
                       kXBin512 = 0x10;
}  // namespace

std::string screen_to_xbin(const Screen& screen, const Font& font, const Palette& palette, const Credits& credits) {
  std::string out = "XBIN\x1a";
  put16(out, kColumns);
  put16(out, kRows);
  out += static_cast<char>(kGlyphLines);
  // The bits left clear matter too: the cells follow uncompressed, the font has 256 glyphs and
  // attribute bit 7 means blinking.
  out += static_cast<char>(kXBinPalette | kXBinFont);
  for (const auto& colour : palette) {
    for (std::uint8_t v : colour) out += static_cast<char>(v & 63);
  }
  // Font before cells, both after the palette: nothing in the header gives offsets, so
  // xbin_to_screen relies on this order.
  out.append(reinterpret_cast<const char*>(font.data()), font.size());
  out.append(reinterpret_cast<const char*>(screen.data()), screen.size());

  Sauce sauce = sauce_for(credits);
  sauce.data_type = kSauceXBin;
  sauce.tinfo = {kColumns, kRows, 0, 0};
  return with_sauce(out, sauce);
}

// Walks through the content with `at`, taking the palette, the font and the cells in file order
// and skipping those the flags leave out. Bytes after the cells are ignored.
bool xbin_to_screen(std::string_view bytes, XBin& out, std::string* error, Sauce* sauce) {
  Sauce record;
  std::string_view content;
  const bool has_record = find_sauce(bytes, content, record);
  if (sauce) *sauce = has_record ? record : Sauce{};
  if (content.size() < kXBinHeader || content.substr(0, 5) != "XBIN\x1a") return fail(error, "not an XBin file");
  const unsigned width = get16(content, 5), height = get16(content, 7);
  const unsigned lines = static_cast<unsigned char>(content[9]);
  const std::uint8_t flags = static_cast<std::uint8_t>(content[10]);
  if (width != kColumns || height != kRows) {
    return fail(error, "the picture is " + std::to_string(width) + "x" + std::to_string(height) +
                           " cells, a screen 80x25");
  }
  std::size_t at = kXBinHeader;
  // `at` moves only over bytes already checked, so it stays within the content and the subtraction
  // cannot wrap. Any new read needs this check first.
  auto need = [&](std::size_t n, const char* what) {
    if (content.size() - at >= n) return true;
    return fail(error, std::string("the file ends within its ") + what);
  };
  // Drops the font and palette of an earlier file. Failures above leave `out` as it was; those
  // below leave it partly filled.
  out = XBin{};
  out.ice_colours = (flags & kXBinNonBlink) != 0;
  if (flags & kXBinPalette) {
    if (!need(48, "palette")) return false;
    Palette palette;
    // Three bytes a colour: byte 47 is channel 2 of colour 15. The mask keeps the six bits of a
    // DAC value.
    for (int i = 0; i < 48; ++i) palette[i / 3][i % 3] = static_cast<std::uint8_t>(content[at + i] & 63);
    out.palette = palette;
    at += 48;
  }
  if (flags & kXBinFont) {
    // The glyph height matters only when there is a font, so a file without one may state any
    // height.
    if (lines != kGlyphLines) return fail(error, "the font has glyphs of " + std::to_string(lines) + " lines, not 16");
    if (flags & kXBin512) return fail(error, "the font has 512 glyphs, a screen shows 256");
    if (!need(256 * kGlyphLines, "font")) return false;
    Font font;
    std::memcpy(font.data(), content.data() + at, font.size());
    out.font = font;
    at += font.size();
  }
  if (!(flags & kXBinCompressed)) {
    if (!need(kScreenBytes, "cells")) return false;
    std::memcpy(out.screen.data(), content.data() + at, kScreenBytes);
    return true;
  }
  // Compressed cells: runs of up to 64 cells, each led by a byte whose top two bits say what the
  // run repeats (nothing, the character, the attribute, or both) and whose low six bits are its
  // length less one.
  std::size_t cell = 0;
  while (cell < kRows * kColumns) {
    if (!need(1, "cells")) return false;
    const auto lead = static_cast<unsigned char>(content[at++]);
    const unsigned kind = lead >> 6;
    // For a lead byte of C4h the kind is 3 and the count 4 + 1 = 5: one character and one
    // attribute fill five cells.
    const std::size_t count = (lead & 63u) + 1;
    // Tested before anything is written, since the loop below stores the run without further
    // checks.
    if (cell + count > kRows * kColumns) return fail(error, "a run of cells goes past the end of the screen");
    // How many bytes of the run are stored once; the other half of the cell comes anew for each.
    // Ten cells of kind 0 take 20 bytes, of kind 1 or 2 take 1 + 10 = 11, and of kind 3 take 2.
    const std::size_t repeated = kind == 0 ? 0 : kind == 3 ? 2 : 1;
    if (!need(repeated + count * (2 - repeated), "cells")) return false;
    std::uint8_t ch = 0, attribute = 0;
    if (kind == 1 || kind == 3) ch = static_cast<std::uint8_t>(content[at++]);
    if (kind == 2 || kind == 3) attribute = static_cast<std::uint8_t>(content[at++]);
    for (std::size_t i = 0; i < count; ++i, ++cell) {
      // A half that is not repeated is read here, character before attribute, so the order of
      // these two statements is the file's order.
      out.screen[cell * 2] = (kind == 1 || kind == 3) ? ch : static_cast<std::uint8_t>(content[at++]);
      out.screen[cell * 2 + 1] = (kind == 2 || kind == 3) ? attribute : static_cast<std::uint8_t>(content[at++]);
    }
  }
  return true;
}

// ---- PSF fonts ----

namespace {
constexpr std::uint32_t kPsf2Magic = 0x864ab572;
constexpr std::size_t kPsf2Header = 32;
}  // namespace

// Eight 32-bit values make up the 32 bytes that kPsf2Header states; psf_to_font reads them by
// offset, so their order is fixed. The glyphs follow unchanged.
std::string font_to_psf(const Font& font) {
  std::string out;
  put32(out, kPsf2Magic);
  put32(out, 0);             // version
  put32(out, kPsf2Header);   // header size
  put32(out, 0);             // flags: no Unicode table
  put32(out, 256);           // glyphs
  put32(out, kGlyphLines);   // bytes a glyph
  put32(out, kGlyphLines);   // height
  put32(out, 8);             // width
  out.append(reinterpret_cast<const char*>(font.data()), font.size());
  return out;
}

// Either branch only checks its header and sets `at` to the first glyph; the copy at the end
// serves both, and `out` is written only when everything has passed.
bool psf_to_font(std::string_view bytes, Font& out, std::string* error) {
  std::size_t at = 0;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 4 && byte(0) == 0x36 && byte(1) == 0x04) {
    // PSF1: two magic bytes, a mode byte (bit 0: 512 glyphs) and the bytes a glyph, its height.
    if (bytes[2] & 1) return fail(error, "the font has 512 glyphs, a screen shows 256");
    if (byte(3) != kGlyphLines) {
      return fail(error, "the glyphs are " + std::to_string(byte(3)) + " lines high, not 16");
    }
    at = 4;
  } else if (bytes.size() >= kPsf2Header && get32(bytes, 0) == kPsf2Magic) {
    const std::uint32_t header = get32(bytes, 8), count = get32(bytes, 16), size = get32(bytes, 20);
    const std::uint32_t height = get32(bytes, 24), width = get32(bytes, 28);
    if (get32(bytes, 4) != 0) return fail(error, "PSF2 version " + std::to_string(get32(bytes, 4)) + ", not 0");
    if (width != 8 || height != kGlyphLines || size != kGlyphLines) {
      return fail(error, "the glyphs are " + std::to_string(width) + "x" + std::to_string(height) + " dots, not 8x16");
    }
    if (count != 256) return fail(error, "the font has " + std::to_string(count) + " glyphs, not 256");
    // The glyphs start where the file says, so a longer header is skipped. The upper bound also
    // keeps the subtraction below from wrapping.
    if (header < kPsf2Header || header > bytes.size()) return fail(error, "the header size is wrong");
    at = header;
  } else {
    return fail(error, "not a PSF font");
  }
  // Extra bytes are accepted, which is how a Unicode table after the glyphs gets ignored.
  if (bytes.size() - at < out.size()) return fail(error, "the file ends within its glyphs");
  std::memcpy(out.data(), bytes.data() + at, out.size());
  return true;
}

}  // namespace art
