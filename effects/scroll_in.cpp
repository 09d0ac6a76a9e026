/*
 * Redraws the picture 25 times, starting one row higher each time.
 */
#include "effects/scroll_in.h"

#include "platform/services.h"

void scroll_in_screen(const ScreenImage& image) {
  for (int n = 25; n >= 1; --n) {
    delay_ms(15);
    put_screen_block(1, n, 80, 25, image.cells.data());
  }
}
