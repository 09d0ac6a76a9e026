// The art sources: screens, fonts and text lines as readable text files (the formats of the
// scene's editors and viewers are in scene.h).
//
// A screen file (.screen) is UTF-8 text: comment lines starting with '#' and a few settings, then
// three layers of 25 lines each, one character per cell:
//
//   default-fg 7            foreground of cells whose [fg] entry is '.' or blank
//   [text]                  the characters, as the CP437 pictures (█ ▓ ▒ ░ ▀ ▄ ▌ ▐ · ² ...)
//   [fg]                    foreground colour, a hex digit 0-f
//   [bg]                    background colour, a digit 0-7 ('.' or blank is 0)
//
// Lines of a layer may be shorter than 80 cells (the rest is blank, default foreground, black).
// Attribute bit 7 (blink) cannot be written.
//
// A font file (.font) holds 256 glyphs, each a line "glyph XX" (hex code, then anything) and
// 16 lines of 8 pixels, '#' for a set pixel and '.' for a clear one.
//
// A lines file (.lines) holds text lines in the same CP437 pictures: anything before a line
// "[lines]" is comment, and every line after it is one text line, spaces included.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace art {

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;
inline constexpr int kScreenBytes = kColumns * kRows * 2;
inline constexpr int kGlyphLines = 16;

using Screen = std::array<std::uint8_t, kScreenBytes>;
using Font = std::array<std::uint8_t, 256 * kGlyphLines>;

// Parsers: false, with `error` naming the line and what is wrong, on bad input.
bool parse_screen(std::string_view source, Screen& out, std::string* error);
bool parse_font(std::string_view source, Font& out, std::string* error);
bool parse_lines(std::string_view source, std::vector<std::string>& out, std::string* error);

// Writers of the same formats; parse(write(x)) == x.
std::string write_screen(const Screen& screen, int default_fg, std::string_view comment);
std::string write_font(const Font& font, std::string_view comment);

bool read_file(const std::string& path, std::string& out, std::string* error);
bool write_file(const std::string& path, std::string_view bytes, std::string* error);

}  // namespace art
