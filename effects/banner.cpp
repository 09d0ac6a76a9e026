#include "effects/banner.h"

#include <cstdint>

#include "data/data.h"
#include "platform/services.h"

namespace {

constexpr int kRow = 25;
constexpr int kTextColour = 8;       // dark grey
constexpr int kNeighbourColour = 2;  // green
constexpr int kCentreColour = 10;    // light green

// The character at text index t. The highlight's outer neighbours reach one index past each end
// of the text: the terminating zero on the right, and on the left a cell that is not part of the
// text at all, which is drawn as the same character 0.
int text_char(int t, int length) {
  if (t < 0 || t > length) return 0;
  return static_cast<unsigned char>(banner_text[t]);
}

}  // namespace

void run_banner() {
  set_cursor_shape(0);
  std::int16_t b = 1;
  std::int16_t d = 1;
  while (bios_key_waiting() == 0) {
    int length = text_length(banner_text);
    const int x = (80 - length) / 2;
    set_text_colour(kTextColour);
    move_cursor(x, kRow);
    console_print(banner_format, {banner_text});
    move_cursor(x + b - 1, kRow);
    set_text_colour(kNeighbourColour);
    put_char(text_char(b - 1, length));
    move_cursor(x + b + 1, kRow);
    put_char(text_char(b + 1, length));
    set_text_colour(kCentreColour);
    move_cursor(x + b, kRow);
    put_char(text_char(b, length));
    delay_ms(50);
    b = static_cast<std::int16_t>(b + d);
    length = text_length(banner_text);
    if (b > length - 2) d = static_cast<std::int16_t>(-d);
    if (b < 1) d = static_cast<std::int16_t>(-d);
  }
  read_key();
}
