// Code page 437 and Unicode: the character each code shows, the code each character is, and
// the UTF-8 that carries them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc {

// The Unicode character that shows CP437 code `code`: the pictures of the control codes for
// 01h-1Fh, the house for 7Fh, U+0000 for 00h and the no-break space for FFh.
char32_t cp437_to_unicode(std::uint8_t code);

// The CP437 code of character `c`, if the code page has it; a few look-alikes under other code
// points count too (Greek beta and mu, the ohm sign, element-of, the empty set, o with stroke).
std::optional<std::uint8_t> unicode_to_cp437(char32_t c);

// Appends `c` in UTF-8.
void append_utf8(std::string& out, char32_t c);

// Reads one UTF-8 sequence at the start of `text`: `length` is the bytes it takes (0 when
// `text` is empty) and `c` the character when `valid`. Overlong forms, surrogates and code points
// above U+10FFFF are malformed, and so are a byte that starts no sequence (taken alone) and a
// sequence broken off by a byte that does not continue it (taken up to that byte). A sequence cut
// off by the end of `text` is not `complete` while bytes could still follow that make a
// character of it; one that can no longer be one (E0h 80h, EDh A0h, F4h 90h, C0h, F5h) is
// malformed already. Every place that reads UTF-8 reads it with this, one sequence at a time,
// the bytes arriving one by one (a key decoder) or all at once.
struct Utf8Step {
  std::size_t length = 0;
  bool complete = true;
  bool valid = false;
  char32_t c = 0;
};
Utf8Step next_utf8(std::string_view text);

// Decodes all of `text`. False, with `error` saying where, on a malformed or cut-off sequence.
bool decode_utf8(std::string_view text, std::u32string& out, std::string* error);

}  // namespace pc
