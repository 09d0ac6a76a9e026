// The services of the PC that the show's code calls: the console and stream run time, the
// keyboard and timer, the VGA ports, colour text memory and the two video BIOS services.
// Every call acts on the machine that is running the program (pc::current_machine()).
#pragma once

#include <cstdint>
#include <initializer_list>

// ---- VGA hardware ----
void port_write(std::uint16_t port, std::uint8_t value);        // OUT DX, AL
void port_write_word(std::uint16_t port, std::uint16_t value);  // OUT DX, AX
std::uint8_t port_read(std::uint16_t port);                     // IN AL, DX
// Colour text memory at B800:0000, 32 KiB.
std::uint8_t* text_memory();

// ---- Video BIOS ----
void bios_set_mode(std::uint8_t mode);  // INT 10h, AH = 00h, AL = mode
void bios_load_font(std::uint8_t bytes_per_glyph, std::uint8_t block, std::uint16_t count,
                    std::uint16_t first, const std::uint8_t* table);  // INT 10h, AX = 1100h

// ---- Formatted output ----
// One argument of a format: a character for "%c" or a text for "%s" and its widths.
struct FormatArg {
  FormatArg(int c) : is_text(false), character(c), text(nullptr) {}  // NOLINT: implicit by design
  FormatArg(const char* s) : is_text(true), character(0), text(s) {}  // NOLINT
  FormatArg(const std::uint8_t* s)  // NOLINT
      : is_text(true), character(0), text(reinterpret_cast<const char*>(s)) {}
  bool is_text;
  int character;
  const char* text;
};
using FormatArgs = std::initializer_list<FormatArg>;

// ---- Console ----
void clear_screen();
void move_cursor(int column, int row);
void set_text_colour(int colour);
void set_text_background(int colour);
void console_print(const char* format, FormatArgs args = {});
void put_char(int c);
void put_screen_block(int left, int top, int right, int bottom, const void* source);
int read_key();
int key_waiting();
int bios_key_waiting();
void set_cursor_shape(int shape);  // 0 hidden, 2 the normal underline
void delay_ms(unsigned ms);
int text_length(const char* text);

// ---- Streams ----
struct FileStream;  // opaque
void print_stdout(const char* format, FormatArgs args = {});
FileStream* open_file(const char* name, const char* mode);
void file_print(FileStream* stream, const char* format, FormatArgs args = {});
void close_all_files();

// ---- Ctrl-Break ----
using BreakHandler = int (*)();
void install_break_handler(BreakHandler handler);
