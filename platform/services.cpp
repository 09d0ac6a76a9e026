// The services as the show calls them, each acting on the running machine.
#include "platform/services.h"

#include <cstring>

#include "platform/format.h"
#include "platform/machine.h"

using pc::current_machine;

void port_write(std::uint16_t port, std::uint8_t value) { current_machine().port_write(port, value); }
// The low byte goes to the port first, then the high byte to port + 1: 0x0A20 writes 20h, then
// 0Ah.
void port_write_word(std::uint16_t port, std::uint16_t value) { current_machine().port_write_word(port, value); }
std::uint8_t port_read(std::uint16_t port) { return current_machine().port_read(port); }
// The pointer leads straight into the adapter's memory: storing through it calls no service, so it
// lets no emulated time pass.
std::uint8_t* text_memory() { return current_machine().text_memory(); }

void bios_set_mode(std::uint8_t mode) { current_machine().bios_set_mode(mode); }
void bios_load_font(std::uint8_t bytes_per_glyph, std::uint8_t block, std::uint16_t count, std::uint16_t first,
                    const std::uint8_t* table) {
  current_machine().bios_load_font(bytes_per_glyph, block, count, first, table);
}

void clear_screen() { current_machine().clear_screen(); }
void move_cursor(int column, int row) { current_machine().move_cursor(column, row); }
void set_text_colour(int colour) { current_machine().set_text_colour(colour); }
void set_text_background(int colour) { current_machine().set_text_background(colour); }
void console_print(const char* format, FormatArgs args) {
  current_machine().console_write(pc::format_text(format, args));
}
// Only the low 8 bits are kept, so a negative char arrives as its unsigned code: -1 becomes 255.
void put_char(int c) { current_machine().put_char(static_cast<std::uint8_t>(c)); }
void put_screen_block(int left, int top, int right, int bottom, const void* source) {
  current_machine().put_screen_block(left, top, right, bottom, static_cast<const std::uint8_t*>(source));
}
int read_key() { return current_machine().read_key(); }
// This check can also end the program: a pending break runs the handler, and ProgramExit is thrown
// if that returns false.
int key_waiting() { return current_machine().key_waiting() ? 0xFF : 0; }
int bios_key_waiting() { return current_machine().bios_key_waiting() ? 1 : 0; }
void set_cursor_shape(int shape) { current_machine().set_cursor_shape(shape); }
// The count wraps at 16 bits: 65536 becomes 0, and 70000 waits 4464 ms.
void delay_ms(unsigned ms) { current_machine().delay_ms(ms & 0xFFFF); }
int text_length(const char* text) { return static_cast<int>(std::strlen(text)); }

struct FileStream {
  int handle;
};

namespace {
// Streams handed out point into this fixed table, so callers never free them; the handle is
// resolved by the current machine's own files.
FileStream g_streams[8] = {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}};
}  // namespace

void print_stdout(const char* format, FormatArgs args) {
  current_machine().print_stdout(pc::format_text(format, args));
}
// A failed open gives a null stream, which file_print ignores, so a caller may print without
// checking.
FileStream* open_file(const char* name, const char* mode) {
  const int handle = current_machine().open_file(name, mode);
  if (handle < 0) return nullptr;
  current_machine().files().note_opened(name);
  return &g_streams[handle];
}
void file_print(FileStream* stream, const char* format, FormatArgs args) {
  if (stream == nullptr) return;
  current_machine().file_write(stream->handle, pc::format_text(format, args));
}
// The normal exit in run_program calls the Machine's close directly, so it does not pass through
// here.
void close_all_files() {
  current_machine().close_all_files();
  current_machine().files().note_closed();
}

void install_break_handler(BreakHandler handler) { current_machine().install_break_handler(handler); }

