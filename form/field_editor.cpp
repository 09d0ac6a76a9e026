#include "form/field_editor.h"

#include "data/data.h"
#include "platform/services.h"

void edit_field(char (&buffer)[kFieldBytes], std::int16_t maximum) {
  // Every key is stored at the count before it is looked at, so the count may reach the
  // maximum and the buffer must keep one byte past it.
  if (maximum > kFieldBytes - 1) maximum = kFieldBytes - 1;
  set_cursor_shape(0);
  std::int16_t count = 0;
  bool done = false;
  while (!done) {
    while (key_waiting() == 0) {
    }
    const int c = read_key() & 0xFF;
    buffer[count] = static_cast<char>(c);
    if (c == 8) {
      if (count >= 1) {
        --count;
        buffer[count] = 0;
        set_text_colour(15);
        set_text_background(0);
        console_print(erase_text);
      }
    } else if (c == 13) {
      buffer[count] = 0;
      done = true;
    } else if (count < maximum) {
      set_text_colour(7);
      console_print(echo_format, {c});
      ++count;
    }
  }
  set_cursor_shape(2);
}
