/*
 * Walks the format once, copying plain characters and building a field for each conversion, which
 * is padded to its width and then appended. Arguments are taken strictly in order, and surplus
 * ones are ignored.
 */
#include "platform/format.h"

#include <cstring>

namespace pc {

std::string format_text(const char* format, const FormatArg* args, std::size_t count) {
  std::string out;
  const FormatArg* arg = args;
  const FormatArg* const end = args + count;
  // Only 'c' and 's' draw an argument, and one of the wrong kind is still used up. Once they run
  // out, 'c' gives a NUL character and 's' an empty text.
  const auto next = [&]() -> const FormatArg* { return arg != end ? arg++ : nullptr; };
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    const char* start = p++;
    bool left = false;
    while (*p == '-') {
      left = true;
      ++p;
    }
    int width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    // -1 means no precision was given; "%.s" has precision 0 and prints no text.
    int precision = -1;
    if (*p == '.') {
      ++p;
      precision = 0;
      while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
    }
    std::string field;
    switch (*p) {
      case '%': field = "%"; break;
      case 'c': {
        const FormatArg* a = next();
        field = static_cast<char>(a != nullptr && !a->is_text ? a->character : 0);
        break;
      }
      case 's': {
        const FormatArg* a = next();
        const char* text = a != nullptr && a->is_text && a->text != nullptr ? a->text : "";
        // With a precision the text is read no further than it, terminated or not.
        std::size_t n = 0;
        if (precision >= 0) {
          const void* zero = std::memchr(text, 0, static_cast<std::size_t>(precision));
          n = zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - text)
                              : static_cast<std::size_t>(precision);
        } else {
          n = std::strlen(text);
        }
        field.assign(text, n);
        break;
      }
      // This also catches the terminator after a trailing '%', returning before the loop could
      // step past the end.
      default:
        // Not a conversion: the rest of the format is printed as it stands, and that ends it.
        out += start;
        return out;
    }
    // Width only widens, never cuts: "%-5.2s" with "abc" gives "ab" and three spaces.
    if (field.size() < static_cast<std::size_t>(width)) {
      const std::string pad(static_cast<std::size_t>(width) - field.size(), ' ');
      field = left ? field + pad : pad + field;
    }
    out += field;
  }
  return out;
}

}  // namespace pc
