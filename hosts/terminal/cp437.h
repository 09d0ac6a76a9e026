// Code page 437 as a terminal shows it and as a keyboard types it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace term {

// The Unicode character drawn for CP437 code `code`. Every code has a visible glyph: the
// control codes 0x01-0x1F show their pictures (smileys, card suits, arrows...), 0x7F is the
// house, and 0x00 and 0xFF, which the adapter draws empty, are spaces.
char32_t cp437_glyph(std::uint8_t code);

// The CP437 code typed by Unicode character `c`, or nothing when the code page lacks it.
// Printable characters only: a picture of a control code that would act as a key of its own
// (3 breaks, 8 erases, 13 ends a field) is not typed as that code.
std::optional<std::uint8_t> cp437_from_unicode(char32_t c);

// Appends `c` in UTF-8.
void append_utf8(std::string& out, char32_t c);

}  // namespace term
