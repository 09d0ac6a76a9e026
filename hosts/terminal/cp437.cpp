#include "hosts/terminal/cp437.h"

#include "platform/cp437.h"

namespace term {

char32_t cp437_glyph(std::uint8_t code) {
  // The adapter draws 00h and FFh empty; a terminal shows that as a space.
  if (code == 0x00 || code == 0xFF) return U' ';
  return pc::cp437_to_unicode(code);
}

std::optional<std::uint8_t> cp437_from_unicode(char32_t c) {
  const auto code = pc::unicode_to_cp437(c);
  if (!code) return std::nullopt;
  switch (*code) {
    case 0x00:
    case 0x03:  // would break
    case 0x08:  // would erase
    case 0x0D:  // would end the field
      return std::nullopt;
    default: return code;
  }
}

void append_utf8(std::string& out, char32_t c) { pc::append_utf8(out, c); }

}  // namespace term
