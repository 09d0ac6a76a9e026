#include "hosts/cells/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/cp437.h"

namespace cells {
namespace {

// The stand-ins for 00h-FFh, sixteen codes a row.
constexpr char kAscii[257] =
    " oo****ooOOoodd*"   // 00-0F: empty, smileys, suits, bullets, male and female, notes, sun
    "><|!PS=|^v><L-^v"   // 10-1F: triangles, arrows, pilcrow, section, bar, right angle
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~^"
    "CueaaaaceeeiiiAA"   // 80-8F
    "EaAooouuyOUcLYPf"   // 90-9F
    "aiounNao?--%%!<>"   // A0-AF
    ".:#|++++++|+++++"   // B0-BF: shades, then line drawing
    "++++-++++++++-++"   // C0-CF
    "+++++++++++#####"   // D0-DF: line drawing, then the blocks
    "aBGpEoutOOOd8oen"   // E0-EF: Greek and mathematics
    "=+><||/~o..vn2# ";  // F0-FF

std::array<std::pair<char32_t, std::uint8_t>, 256> sorted_table() {
  std::array<std::pair<char32_t, std::uint8_t>, 256> table{};
  for (int code = 0; code < 256; ++code) {
    table[static_cast<std::size_t>(code)] = {pc::cp437_to_unicode(static_cast<std::uint8_t>(code)),
                                             static_cast<std::uint8_t>(code)};
  }
  std::sort(table.begin(), table.end());
  return table;
}

}  // namespace

char32_t cp437_glyph(std::uint8_t code) {
  // The adapter draws 00h and FFh empty; a terminal shows that as a space.
  if (code == 0x00 || code == 0xFF) return U' ';
  return pc::cp437_to_unicode(code);
}

char ascii_stand_in(std::uint8_t code) { return kAscii[code]; }

char32_t cp437_sendable(std::uint8_t code) {
  if (code < 0x20 || code == 0x7F || code == 0xFF) return static_cast<char32_t>(kAscii[code]);
  return pc::cp437_to_unicode(code);
}

std::uint8_t cp437_byte(char32_t glyph) {
  if (glyph < 0x80) return static_cast<std::uint8_t>(glyph);
  static const auto table = sorted_table();
  const auto it = std::lower_bound(table.begin(), table.end(), std::pair<char32_t, std::uint8_t>{glyph, 0});
  return it != table.end() && it->first == glyph ? it->second : static_cast<std::uint8_t>('?');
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

}  // namespace cells
