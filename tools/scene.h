// The file formats of the scene's editors and viewers, for screens and fonts:
//
//   ANSI art (.ans)     CP437 bytes with SGR colour sequences; a full 80-cell row wraps by
//                       itself, a shorter one ends with CR LF after its last cell that is not a
//                       blank in light grey on black
//   binary text (.bin)  the 4000 bytes of text memory, character and attribute per cell
//   XBin (.xb)          a header, the 16 text colours, the font and the cells
//   PSF2 (.psf)         a Linux console font, as `setfont` loads it
//
// The first three end with a SAUCE 00 record (title, author, group, date, the picture's size,
// the font name and how the cells are drawn), which the viewers read to show them right.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/art.h"

namespace art {

// ---- SAUCE 00 ----
//
// A 128-byte record at the very end of a file, after an end-of-file byte (1Ah) and, when there
// are comment lines, a block of them ("COMNT" and 64 bytes a line) just before the record.
struct Sauce {
  std::string title;   // up to 35 characters
  std::string author;  // up to 20
  std::string group;   // up to 20
  std::string date;    // CCYYMMDD
  std::uint32_t file_size = 0;  // bytes before the end-of-file byte
  std::uint8_t data_type = 0;
  std::uint8_t file_type = 0;
  std::array<std::uint16_t, 4> tinfo{};
  std::uint8_t flags = 0;
  std::string font;                   // up to 22 characters
  std::vector<std::string> comments;  // up to 255 lines of up to 64 characters
  bool operator==(const Sauce&) const = default;
};

inline constexpr std::uint8_t kSauceCharacter = 1;   // data type: character-based text
inline constexpr std::uint8_t kSauceAnsi = 1;        //   file type: ANSI art
inline constexpr std::uint8_t kSauceBinaryText = 5;  // data type; file type is half the width
inline constexpr std::uint8_t kSauceXBin = 6;        // data type; file type 0
// The flags byte of character and binary text: bit 0 iCE colours (attribute bit 7 gives a bright
// background instead of blinking), bits 1-2 letter spacing (01 eight dots, 10 nine), bits 3-4
// aspect ratio (00 no preference, the legacy value).
inline constexpr std::uint8_t kSauceIceColours = 0x01;
inline constexpr std::uint8_t kSauceNineDots = 0x04;
// The VGA's own font, as the SAUCE font names call it.
inline constexpr const char* kSauceVgaFont = "IBM VGA";

// `content`, then the end-of-file byte, the comment block and the record. Texts longer than
// their fields are cut; `file_size` is set from `content`.
std::string with_sauce(std::string_view content, const Sauce& sauce);
// Finds the record at the end of `file`. True with `content` the bytes before the end-of-file
// byte; false when the file has no record (then `content` is the whole file). A comment count
// without its "COMNT" block reads as no comments.
bool find_sauce(std::string_view file, std::string_view& content, Sauce& sauce);

// What a SAUCE record says of a picture, apart from its format: filled by the exporters below.
struct Credits {
  std::string title, author, group, date;
  std::vector<std::string> comments;
};

// ---- Screens ----
//
// The screens are shown with attribute bit 7 as blink, so no export sets the iCE colours flag; a
// blinking cell is written as blinking (SGR 5 in ANSI).

// ANSI art with its SAUCE record (80x25, nine-dot letter spacing, the VGA font). Five codes are
// controls to every viewer and cannot stand in ANSI art as characters (09h tab, 0Ah, 0Dh, 1Ah
// and 1Bh): they are written as blanks and counted in `unwritable`.
std::string screen_to_ansi(const Screen& screen, const Credits& credits, int* unwritable = nullptr);
// Reads ANSI art (SGR 0/1/5/7/22/25, 30-37, 40-47, 39, 49; cursor moves A B C D H f s u; CR, LF,
// tab, a row that wraps after its 80th cell; the end at byte 1Ah). Rows past 25 are dropped.
bool ansi_to_screen(std::string_view ansi, Screen& out, std::string* error, Sauce* sauce = nullptr);

// Binary text: the 4000 bytes with a SAUCE record (80 columns, nine dots, the VGA font), without
// comment lines, which a common viewer would draw as cells.
std::string screen_to_binary(const Screen& screen, const Credits& credits);
// Reads 4000 bytes of binary text, with or without a SAUCE record.
bool binary_to_screen(std::string_view bytes, Screen& out, std::string* error, Sauce* sauce = nullptr);

// The 16 text colours as 6-bit DAC red, green and blue.
using Palette = std::array<std::array<std::uint8_t, 3>, 16>;
// Those of the standard VGA palette, which mode 03h loads.
extern const Palette kStandardPalette;

// XBin: 80x25 cells with the 16 colours and a font of 16-line glyphs embedded, and SAUCE.
std::string screen_to_xbin(const Screen& screen, const Font& font, const Palette& palette, const Credits& credits);
struct XBin {
  Screen screen{};
  std::optional<Font> font;        // when the file has one
  std::optional<Palette> palette;  // when the file has one
  bool ice_colours = false;        // the file asks for bright backgrounds instead of blinking
};
// Reads an XBin of 80x25 cells, compressed or not, with a font of 16-line glyphs or none.
bool xbin_to_screen(std::string_view bytes, XBin& out, std::string* error, Sauce* sauce = nullptr);

// ---- Fonts ----

// A PSF2 font of 256 glyphs of 8x16 dots and no Unicode table.
std::string font_to_psf(const Font& font);
// Reads a PSF2 font (or a PSF1 one) of 256 glyphs of 8x16 dots; a Unicode table is ignored.
bool psf_to_font(std::string_view bytes, Font& out, std::string* error);

}  // namespace art
