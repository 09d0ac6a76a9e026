#include "hosts/terminal/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace term {
namespace {

constexpr std::array<char32_t, 256> kGlyphs = {
    // 0x00-0x1F: blank, then the pictures of the control codes.
    U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨', U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',
    // 0x20-0x7F: ASCII, and the house for 0x7F.
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'⌂',
    // 0x80-0xFF.
    U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç', U'ê', U'ë', U'è', U'ï', U'î', U'ì', U'Ä', U'Å',
    U'É', U'æ', U'Æ', U'ô', U'ö', U'ò', U'û', U'ù', U'ÿ', U'Ö', U'Ü', U'¢', U'£', U'¥', U'₧', U'ƒ',
    U'á', U'í', U'ó', U'ú', U'ñ', U'Ñ', U'ª', U'º', U'¿', U'⌐', U'¬', U'½', U'¼', U'¡', U'«', U'»',
    U'░', U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖', U'╕', U'╣', U'║', U'╗', U'╝', U'╜', U'╛', U'┐',
    U'└', U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟', U'╚', U'╔', U'╩', U'╦', U'╠', U'═', U'╬', U'╧',
    U'╨', U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫', U'╪', U'┘', U'┌', U'█', U'▄', U'▌', U'▐', U'▀',
    U'α', U'ß', U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ', U'Φ', U'Θ', U'Ω', U'δ', U'∞', U'φ', U'ε', U'∩',
    U'≡', U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈', U'°', U'∙', U'·', U'√', U'ⁿ', U'²', U'■', U' ',
};

// Other spellings of characters the code page has.
constexpr std::pair<char32_t, std::uint8_t> kAliases[] = {
    {U'\u00A0', 0xFF},  // no-break space
    {U'\u03B2', 0xE1},  // Greek beta, for the code page's sharp s
    {U'\u03BC', 0xE6},  // Greek mu, for the micro sign
    {U'\u2126', 0xEA},  // ohm sign, for omega
    {U'\u2208', 0xEE},  // element of, for epsilon
    {U'\u00F8', 0xED},  // o with stroke, for phi
    {U'\u2205', 0xED},  // empty set, for phi
};

struct Reverse {
  std::array<std::pair<char32_t, std::uint8_t>, 256 + std::size(kAliases)> entries{};
  std::size_t size = 0;
  Reverse() {
    for (int code = 1; code < 0xFF; ++code) {
      if (code == 3 || code == 8 || code == 13 || code == 0x20) continue;
      entries[size++] = {kGlyphs[code], static_cast<std::uint8_t>(code)};
    }
    entries[size++] = {U' ', 0x20};
    for (const auto& alias : kAliases) entries[size++] = alias;
    std::sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(size));
  }
};

const Reverse& reverse() {
  static const Reverse table;
  return table;
}

}  // namespace

char32_t cp437_glyph(std::uint8_t code) { return kGlyphs[code]; }

std::optional<std::uint8_t> cp437_from_unicode(char32_t c) {
  const Reverse& r = reverse();
  const auto* begin = r.entries.data();
  const auto* end = begin + r.size;
  const auto* it = std::lower_bound(begin, end, std::pair<char32_t, std::uint8_t>{c, 0});
  if (it != end && it->first == c) return it->second;
  return std::nullopt;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace term
