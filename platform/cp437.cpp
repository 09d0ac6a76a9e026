/*
 * One table gives the character of each code, and the way back searches that same table, then a
 * short list of look-alikes. The UTF-8 reader works one sequence at a time: next_utf8 judges the
 * bytes at the start of a text and says how many to step over, and decode_utf8 repeats it until
 * the text ends or a step is not valid. None of it keeps state between calls.
 */
#include "platform/cp437.h"

#include <array>
#include <utility>

namespace pc {
namespace {

// The index is the code, so the order of the entries is the code page itself.
constexpr std::array<char32_t, 256> kTable = {
    U'\0', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨', U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'⌂',
    U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç', U'ê', U'ë', U'è', U'ï', U'î', U'ì', U'Ä', U'Å',
    U'É', U'æ', U'Æ', U'ô', U'ö', U'ò', U'û', U'ù', U'ÿ', U'Ö', U'Ü', U'¢', U'£', U'¥', U'₧', U'ƒ',
    U'á', U'í', U'ó', U'ú', U'ñ', U'Ñ', U'ª', U'º', U'¿', U'⌐', U'¬', U'½', U'¼', U'¡', U'«', U'»',
    U'░', U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖', U'╕', U'╣', U'║', U'╗', U'╝', U'╜', U'╛', U'┐',
    U'└', U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟', U'╚', U'╔', U'╩', U'╦', U'╠', U'═', U'╬', U'╧',
    U'╨', U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫', U'╪', U'┘', U'┌', U'█', U'▄', U'▌', U'▐', U'▀',
    U'α', U'ß', U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ', U'Φ', U'Θ', U'Ω', U'δ', U'∞', U'φ', U'ε', U'∩',
    U'≡', U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈', U'°', U'∙', U'·', U'√', U'ⁿ', U'²', U'■', U'\u00A0',
};

// Used only from Unicode to the code page; the way back gives the table's own character, so U+00F8
// becomes EDh and returns as phi.
constexpr std::pair<char32_t, std::uint8_t> kAliases[] = {
    {U'\u03B2', 0xE1},  // Greek beta, drawn as the sharp s
    {U'\u03BC', 0xE6},  // Greek mu, for the micro sign
    {U'\u2126', 0xEA},  // ohm sign, for omega
    {U'\u2208', 0xEE},  // element of, for epsilon
    {U'\u2205', 0xED},  // empty set, for phi
    {U'\u00F8', 0xED},  // o with stroke, for phi
};

}  // namespace

char32_t cp437_to_unicode(std::uint8_t code) { return kTable[code]; }

std::optional<std::uint8_t> unicode_to_cp437(char32_t c) {
  // Printable ASCII has the same numbers in both. 7Fh is left out because the code page shows a
  // house there, so U+007F finds no code.
  if (c >= 0x20 && c < 0x7F) return static_cast<std::uint8_t>(c);
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (kTable[i] == c) return static_cast<std::uint8_t>(i);
  }
  // Reached only by characters the table lacks, so an alias cannot override an entry.
  for (const auto& [alias, code] : kAliases) {
    if (alias == c) return code;
  }
  return std::nullopt;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // Two bytes carry 5 and 6 bits: U+00E9 becomes C3h A9h.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

Utf8Step next_utf8(std::string_view text) {
  Utf8Step step;
  // The one case with length 0; any other step takes at least one byte, so a caller can always
  // move on.
  if (text.empty()) return step;
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  char32_t c = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    step.length = 1;
    step.valid = true;
    step.c = lead;
    return step;
  } else if ((lead & 0xE0) == 0xC0) {
    // The lead byte gives the length and the top bits. The least value is the smallest that needs
    // this length; anything below it is an overlong form.
    length = 2, c = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, least = 0x10000;
  } else {
    step.length = 1;  // a stray continuation byte or an impossible lead
    return step;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (k >= text.size()) {
      // Cut off: more may follow, unless no bytes that could follow make a character of these.
      const int left = 6 * static_cast<int>(length - k);
      // The range the missing bytes could still reach, each adding 6 bits. E2h 82h has one to
      // come: c is 82h, so the range is 2080h to 20BFh, which holds characters, and the sequence
      // may yet be completed. The sequence is given up when the whole range is overlong, beyond
      // U+10FFFF or among the surrogates.
      const char32_t lowest = c << left, highest = lowest | ((char32_t{1} << left) - 1);
      const bool could_be = highest >= least && lowest <= 0x10FFFF && !(lowest >= 0xD800 && highest <= 0xDFFF);
      step.complete = !could_be;
      step.length = k;
      return step;
    }
    const auto next = static_cast<unsigned char>(text[k]);
    if ((next & 0xC0) != 0x80) {
      // The byte that broke the sequence is not counted, so it can start the next one: E2h 41h is
      // one malformed byte, then the letter A.
      step.length = k;  // what follows is not part of this sequence
      return step;
    }
    c = (c << 6) | (next & 0x3F);
  }
  step.length = length;
  // Checked only now because the bits of the last bytes can decide it.
  step.valid = c >= least && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
  step.c = c;
  return step;
}

bool decode_utf8(std::string_view text, std::u32string& out, std::string* error) {
  out.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Step step = next_utf8(text.substr(i));
    if (!step.valid) {
      if (error != nullptr) {
        *error = std::string(step.complete ? "malformed" : "truncated") + " UTF-8 at byte " + std::to_string(i);
      }
      // The characters decoded before the bad sequence stay in the output.
      return false;
    }
    out += step.c;
    // A valid step is at least one byte long, so the loop always advances.
    i += step.length;
  }
  return true;
}

}  // namespace pc
