/*
 * Plays the show once as a fixed sequence, with a single step value shared by all its fades.
 */
#include "show/show.h"

#include "data/data.h"
#include "effects/banner.h"
#include "effects/scroll_in.h"
#include "effects/transitions.h"
#include "form/application_form.h"
#include "platform/services.h"
#include "show/farewell.h"
#include "vga/fade.h"
#include "vga/palette.h"
#include "vga/text_mode.h"

namespace {

constexpr std::int16_t kFadeStep = 5;

}  // namespace

void run_show() {
  // Opening.
  prepare_palettes();
  // Installed before the first effect, so a break during the opening already leads to the farewell
  // screen.
  install_break_handler(farewell);
  load_font(font_image);
  slide_split();
  scroll_in_screen(intro_screen);
  run_banner();
  fade_palette(kFadeStep, white_palette);
  // Each fade to a flat colour is paired with one back to saved_palette, so the next step starts
  // with the picture's colours restored.
  fade_palette(kFadeStep, saved_palette);
  melt_columns();
  // The form.
  fill_application();
  // Closing.
  fade_palette(kFadeStep, green_palette);
  delay_ms(1000);
  fade_palette(kFadeStep, saved_palette);
  wipe_columns(0);
  set_text_mode();
  scroll_in_screen(farewell_screen);
  fade_palette(kFadeStep, black_palette);
  fade_palette(kFadeStep, saved_palette);
  move_cursor(1, 25);
}
