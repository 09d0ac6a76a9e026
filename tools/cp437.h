// Code page 437 and Unicode: the art sources are UTF-8 text in which every character stands for
// the CP437 byte that shows the same picture, so that a glyph reads in an editor as it shows on
// the screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace art {

// The Unicode code point that shows CP437 byte `byte`.
char32_t cp437_to_unicode(std::uint8_t byte);

// The CP437 byte for code point `c`, if the code page has it. Besides the table, a few look-alikes
// that editors tend to produce are accepted (U+2219 and U+00B7 are kept apart: they are 0xF9 and
// 0xFA).
std::optional<std::uint8_t> unicode_to_cp437(char32_t c);

// UTF-8 encoding of one code point, appended to `out`.
void append_utf8(std::string& out, char32_t c);

// Decodes UTF-8 `text` into code points. False, with `error` set, on a malformed sequence.
bool decode_utf8(std::string_view text, std::u32string& out, std::string* error);

}  // namespace art
