/*
 * Sets the text mode again before drawing the farewell picture, then prints both lines from row
 * 25.
 */
#include "show/farewell.h"

#include "data/data.h"
#include "effects/scroll_in.h"
#include "platform/services.h"
#include "vga/text_mode.h"

int farewell() {
  clear_screen();
  set_text_mode();
  scroll_in_screen(farewell_screen);
  move_cursor(1, 25);
  print_stdout(farewell_line_1);
  print_stdout(farewell_line_2);
  return 0;
}
