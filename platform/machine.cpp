// The program's calls as they come into the board: each lets the board catch up (service), then
// hands the work to its chip. How waits move the clock is in pacing.cpp.
#include "platform/machine.h"

#include "platform/host.h"
#include "platform/vga_ports.h"

namespace pc {
namespace {

thread_local Machine* g_current = nullptr;

}  // namespace

Machine& current_machine() { return *g_current; }

Machine* swap_current_machine(Machine* machine) {
  Machine* const was = g_current;
  g_current = machine;
  return was;
}

// Power-on: the video BIOS sets mode 03h with its memory blank.
Machine::Machine(Host& host) : host_(host), console_(vga_, video_bios_, keyboard_, [this] { host_.bell(); }) {
  video_bios_.set_mode(0x03);
}

// ---------------------------------------------------------------------------------------------
// Ports

void Machine::port_write(std::uint16_t port, std::uint8_t value) {
  service();
  // The access happens once the accesses before it have taken their time.
  vga_.write(port, value, port_access_time());
  spend_port_time();
}

void Machine::port_write_word(std::uint16_t port, std::uint16_t value) {
  port_write(port, static_cast<std::uint8_t>(value & 0xFF));
  port_write(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
}

std::uint8_t Machine::port_read(std::uint16_t port) {
  if (port == port::kInputStatus1) return status1();
  service();
  spend_port_time();
  return vga_.read(port, now());
}

// ---------------------------------------------------------------------------------------------
// Video BIOS

void Machine::bios_set_mode(std::uint8_t mode) {
  service();
  video_bios_.set_mode(mode);
}

void Machine::bios_load_font(std::uint8_t bytes_per_glyph, std::uint8_t block, std::uint16_t count,
                             std::uint16_t first, const std::uint8_t* table) {
  service();
  video_bios_.load_user_font(bytes_per_glyph, block, count, first, table);
}

// ---------------------------------------------------------------------------------------------
// Console

void Machine::clear_screen() {
  service();
  console_.clear_screen();
}

void Machine::move_cursor(int column, int row) {
  service();
  console_.move_cursor(column, row);
}

void Machine::set_text_colour(int colour) {
  service();
  console_.set_text_colour(colour);
}

void Machine::set_text_background(int colour) {
  service();
  console_.set_text_background(colour);
}

void Machine::console_write(std::string_view bytes) {
  service();
  console_.write(bytes);
}

void Machine::put_char(std::uint8_t c) {
  service();
  console_.put_char(c);
}

void Machine::put_screen_block(int left, int top, int right, int bottom, const std::uint8_t* source) {
  service();
  console_.put_screen_block(left, top, right, bottom, source);
}

void Machine::set_cursor_shape(int shape) {
  service();
  console_.set_cursor_shape(shape);
}

void Machine::print_stdout(std::string_view bytes) {
  service();
  console_.print_stdout(bytes);
}

// The program's Ctrl-Break handler runs at DOS's check; when it says to end, the program ends
// with status 130.
void Machine::check_break() {
  if (!console_.take_break()) return;
  last_poll_ = Poll::none;
  if (!console_.call_break_handler()) throw ProgramExit{130, ""};
}

std::uint8_t Machine::read_key() {
  service();
  while (!console_.key_ready()) run_until(kNever, Wake::key);
  return console_.read_key();
}

bool Machine::key_waiting() {
  service(Poll::key_empty);
  check_break();
  if (console_.key_ready()) {
    last_poll_ = Poll::none;
    return true;
  }
  key_poll_empty(Poll::key_empty);
  check_break();
  return console_.key_ready();
}

bool Machine::bios_key_waiting() {
  service(Poll::bios_empty);
  if (!keyboard_.empty()) {
    last_poll_ = Poll::none;
    return true;
  }
  key_poll_empty(Poll::bios_empty);
  return !keyboard_.empty();
}

// ---------------------------------------------------------------------------------------------
// Files

int Machine::open_file(const char* name, const char* mode) {
  service();
  return files_.open(name, mode);
}

void Machine::file_write(int stream, std::string_view bytes) {
  service();
  files_.write(stream, bytes);
}

void Machine::close_all_files() {
  service();
  files_.close_all();
}

// ---------------------------------------------------------------------------------------------
// Start-up and exit

int run_program(Machine& machine, void (*program)(), std::string* message) {
  Machine* const previous = g_current;
  g_current = &machine;
  machine.console().start();
  // What an earlier program in the directory left when it was killed is put right now.
  machine.files().recover_stale_files();
  int status = 0;
  std::string told;
  try {
    program();
    // The normal exit flushes and closes the streams that are still open.
    machine.close_all_files();
    if (const auto& failure = machine.files().failure()) {
      status = 1;
      told = failure->message();
    } else {
      for (const std::string& note : machine.files().notes()) told += (told.empty() ? "" : "; ") + note;
    }
  } catch (const ProgramExit& exit) {
    machine.abandon_files();
    status = exit.status;
    told = exit.message;
  } catch (...) {
    machine.abandon_files();
    g_current = previous;
    throw;
  }
  g_current = previous;
  if (message != nullptr) *message = told;
  return status;
}

}  // namespace pc
