// Code page 437 as a terminal shows it and as a keyboard types it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cells {

// The Unicode character drawn for CP437 code `code`. Every code has a visible glyph: the
// control codes 0x01-0x1F show their pictures (smileys, card suits, arrows...), 0x7F is the
// house, and 0x00 and 0xFF, which the adapter draws empty, are spaces.
char32_t cp437_glyph(std::uint8_t code);

// The printable ASCII character that stands for CP437 code `code` in a terminal that has no
// more: letters without their accents, Greek letters as the Latin ones they look like, line
// drawing as + - |, the shades ░ ▒ ▓ as . : #, the blocks as #, arrows and triangles as
// < > ^ v, the other pictures as the nearest mark.
char ascii_stand_in(std::uint8_t code);

// The character a terminal that takes CP437 bytes is sent for `code`: the code itself, but
// for the control codes 00h-1Fh and 7Fh, which a terminal would act on, and FFh, which it may
// not draw: those are sent as their ASCII stand-ins (00h and FFh as spaces). Given as the
// Unicode character of that byte, as cp437_glyph() gives it.
char32_t cp437_sendable(std::uint8_t code);

// The CP437 byte of a character that cp437_glyph() or cp437_sendable() gave.
std::uint8_t cp437_byte(char32_t glyph);

// The CP437 code typed by Unicode character `c`, or nothing when the code page lacks it.
// Printable characters only: a picture of a control code that would act as a key of its own
// (3 breaks, 8 erases, 13 ends a field) is not typed as that code.
std::optional<std::uint8_t> cp437_from_unicode(char32_t c);

// Appends `c` in UTF-8.
void append_utf8(std::string& out, char32_t c);

}  // namespace cells
