#include "platform/machine.h"

#include <algorithm>
#include <csignal>
#include <cstring>

#include "platform/host.h"
#include "platform/rom.h"

namespace pc {

// ---------------------------------------------------------------------------------------------
// Timing

// Whole seconds and the remainder apart, so that nothing overflows in 64 bits.
std::uint64_t dots_to_ns(std::uint64_t dots) {
  const std::uint64_t seconds = dots / kDotClockHz;
  const std::uint64_t rest = dots % kDotClockHz;
  return seconds * 1'000'000'000u + (rest * 1'000'000'000u + kDotClockHz - 1) / kDotClockHz;
}

std::uint64_t ns_to_dots(std::uint64_t ns) {
  const std::uint64_t seconds = ns / 1'000'000'000u;
  const std::uint64_t rest = ns % 1'000'000'000u;
  return seconds * kDotClockHz + rest * kDotClockHz / 1'000'000'000u;
}

std::uint64_t retrace_start_ns(std::uint64_t frame) {
  return dots_to_ns(frame * kDotsPerFrame + kRetraceStartLine * kDotsPerLine);
}

std::uint64_t retrace_end_ns(std::uint64_t frame) {
  return dots_to_ns(frame * kDotsPerFrame + kRetraceEndLine * kDotsPerLine);
}

bool in_retrace(std::uint64_t ns) {
  const std::uint64_t line = (ns_to_dots(ns) % kDotsPerFrame) / kDotsPerLine;
  return line >= kRetraceStartLine && line < kRetraceEndLine;
}

namespace {

// The next time after `ns` at which the retrace bit changes.
std::uint64_t next_retrace_edge(std::uint64_t ns) {
  const std::uint64_t dots = ns_to_dots(ns);
  const std::uint64_t frame = dots / kDotsPerFrame;
  const std::uint64_t pos = dots % kDotsPerFrame;
  if (pos < kRetraceStartLine * kDotsPerLine) return retrace_start_ns(frame);
  if (pos < kRetraceEndLine * kDotsPerLine) return retrace_end_ns(frame);
  return retrace_start_ns(frame + 1);
}

// The 64 colours of the EGA-compatible table that mode 03h loads into DAC entries 0-63:
// bits 0-2 give blue, green and red at two thirds, bits 3-5 add a third.
std::array<std::uint8_t, 3> standard_colour(int index) {
  if (index >= 64) return {0, 0, 0};
  const auto level = [index](int high_bit, int low_bit) {
    return static_cast<std::uint8_t>(((index >> high_bit) & 1) * 42 + ((index >> low_bit) & 1) * 21);
  };
  return {level(2, 5), level(1, 4), level(0, 3)};
}

// The CRT controller registers 00h-18h of mode 03h: 100 character clocks a line, 449 lines a
// frame of which 400 are shown, vertical retrace on lines 412-413, 16-line cells (09h, with
// line-compare bit 9 set) and the cursor on scan lines 13-14.
constexpr std::array<std::uint8_t, 25> kStandardCrtc = {
    0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
    0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};

constexpr std::array<std::uint8_t, 16> kStandardAttributePalette = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

Machine* g_current = nullptr;

}  // namespace

Machine& current_machine() { return *g_current; }

// ---------------------------------------------------------------------------------------------
// Power-on

Machine::Machine(Host& host) : host_(host), dir_fd_(-100 /* AT_FDCWD */), fs_(&real_file_system()) {
  reset_mode(true);
}

void Machine::set_cursor(int column, int row) {
  cursor_col_ = std::clamp(column, 0, kColumns - 1);
  cursor_row_ = std::clamp(row, 0, kRows - 1);
}

void Machine::set_dac(int index, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  dac_[index & 0xFF] = {static_cast<std::uint8_t>(r & 0x3F), static_cast<std::uint8_t>(g & 0x3F),
                        static_cast<std::uint8_t>(b & 0x3F)};
}

// ---------------------------------------------------------------------------------------------
// Time and frames

std::uint64_t Machine::now() { return host_.now(); }

void Machine::catch_up() {
  const std::uint64_t t = host_.now();
  if (t < retrace_start_ns(next_frame_)) return;
  // Find the latest frame whose retrace has begun; a host that fell behind shows only that one.
  std::uint64_t frame = ns_to_dots(t) / kDotsPerFrame;
  if (retrace_start_ns(frame) > t) --frame;
  frame = std::max(frame, next_frame_);
  next_frame_ = frame + 1;
  frames_ = next_frame_;
  host_.present(*this, frame);
}

bool Machine::woken(Wake wake) const {
  switch (wake) {
    case Wake::never: return false;
    case Wake::key: return !keys_.empty();
    case Wake::key_or_break: return !keys_.empty() || break_flag_;
  }
  return false;
}

void Machine::run_until(std::uint64_t deadline, Wake wake) {
  for (;;) {
    host_.poll_input(*this);
    catch_up();
    if (woken(wake)) return;
    const std::uint64_t t = host_.now();
    if (t >= deadline) return;
    if (deadline == kNever && wake != Wake::never) host_.waiting_for_input(*this);
    // A host wakes on input while keys or a break are pending; a wait that only a key can end
    // must not ask for that while a break it does not act on is pending, or it never sleeps.
    const bool wake_on_input = wake == Wake::key_or_break || (wake == Wake::key && !break_flag_);
    host_.wait_until(*this, std::min(deadline, retrace_start_ns(next_frame_)), wake_on_input);
  }
}

void Machine::service(Poll poll) {
  host_.poll_input(*this);
  catch_up();
  if (poll == Poll::none) last_poll_ = Poll::none;
}

// A poll that finds no key lets the host look for input at once; a second one in a row waits
// for input or the next frame, so a loop of polls never spins the processor. Such a loop is a
// wait for input with no end of its own, and the host is told so, as at a key read.
void Machine::key_poll_empty(Poll poll) {
  if (last_poll_ == poll) {
    host_.waiting_for_input(*this);
    // Only the DOS check acts on a break; the BIOS peek waits for a key alone.
    run_until(retrace_start_ns(next_frame_), poll == Poll::key_empty ? Wake::key_or_break : Wake::key);
  } else {
    host_.wait_until(*this, host_.now(), true);
    host_.poll_input(*this);
  }
  last_poll_ = poll;
}

// ---------------------------------------------------------------------------------------------
// Ports

void Machine::port_write(std::uint16_t port, std::uint8_t value) {
  service();
  switch (port) {
    case 0x3C6: pixel_mask_ = value; break;
    case 0x3C7:
      dac_read_index_ = value;
      dac_read_component_ = 0;
      dac_state_ = 3;
      break;
    case 0x3C8:
      dac_write_index_ = value;
      dac_write_component_ = 0;
      dac_state_ = 0;
      break;
    case 0x3C9:
      dac_latch_[dac_write_component_] = value & 0x3F;
      if (++dac_write_component_ == 3) {
        dac_[dac_write_index_] = dac_latch_;
        ++dac_write_index_;
        dac_write_component_ = 0;
      }
      break;
    case 0x3D4: crtc_index_ = value & 0x1F; break;
    case 0x3D5: crtc_[crtc_index_] = value; break;
    default: break;  // nothing else is wired
  }
}

void Machine::port_write_word(std::uint16_t port, std::uint16_t value) {
  port_write(port, static_cast<std::uint8_t>(value & 0xFF));
  port_write(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
}

std::uint8_t Machine::status1() {
  host_.poll_input(*this);
  catch_up();
  bool retrace = in_retrace(host_.now());
  Poll seen = retrace ? Poll::status1_set : Poll::status1_clear;
  if (last_poll_ == seen && status1_repeats_ >= 2) {
    // The same answer a third time running: the program polls, and a polling loop spins until
    // the bit changes. Let the clock run to that edge instead.
    run_until(next_retrace_edge(host_.now()), Wake::never);
    retrace = in_retrace(host_.now());
    seen = retrace ? Poll::status1_set : Poll::status1_clear;
  }
  status1_repeats_ = last_poll_ == seen ? status1_repeats_ + 1 : 1;
  last_poll_ = seen;
  // Bit 3 vertical retrace; bit 0 display disabled, which holds during the retrace too.
  return retrace ? 0x09 : 0x00;
}

std::uint8_t Machine::port_read(std::uint16_t port) {
  if (port == 0x3DA) return status1();
  service();
  switch (port) {
    case 0x3C6: return pixel_mask_;
    case 0x3C7: return dac_state_;
    case 0x3C8: return dac_write_index_;
    case 0x3C9: {
      const std::uint8_t v = dac_[dac_read_index_][dac_read_component_];
      if (++dac_read_component_ == 3) {
        ++dac_read_index_;
        dac_read_component_ = 0;
      }
      return v;
    }
    case 0x3D4: return crtc_index_;
    case 0x3D5: return crtc_[crtc_index_];
    default: return 0xFF;
  }
}

// ---------------------------------------------------------------------------------------------
// Video BIOS

void Machine::bios_set_mode(std::uint8_t mode) {
  service();
  // Only the 80x25 colour text mode is wired; every mode number selects it.
  reset_mode((mode & 0x80) == 0);
}

void Machine::reset_mode(bool clear_memory) {
  if (clear_memory) {
    for (std::size_t i = 0; i < text_.size(); i += 2) {
      text_[i] = 0x20;
      text_[i + 1] = 0x07;
    }
  }
  font_.fill(0);
  for (int glyph = 0; glyph < 256; ++glyph) {
    std::memcpy(&font_[static_cast<std::size_t>(glyph) * kFontSlotBytes], &rom_font_8x16[glyph * 16], 16);
  }
  for (int i = 0; i < 256; ++i) dac_[i] = standard_colour(i);
  attribute_palette_ = kStandardAttributePalette;
  pixel_mask_ = 0xFF;
  dac_write_index_ = dac_read_index_ = 0;
  dac_write_component_ = dac_read_component_ = 0;
  dac_state_ = 0;
  crtc_.fill(0);
  std::copy(kStandardCrtc.begin(), kStandardCrtc.end(), crtc_.begin());
  crtc_index_ = 0;
  cursor_col_ = 0;
  cursor_row_ = 0;
}

void Machine::bios_load_font(std::uint8_t bytes_per_glyph, std::uint8_t block, std::uint16_t count,
                             std::uint16_t first, const std::uint8_t* table) {
  service();
  if (block != 0 || table == nullptr) return;  // only block 0 is displayed
  const std::size_t lines = std::min<std::size_t>(bytes_per_glyph, kFontSlotBytes);
  for (std::uint32_t i = 0; i < count && first + i < 256; ++i) {
    std::memcpy(&font_[(first + i) * kFontSlotBytes], table + i * bytes_per_glyph, lines);
  }
}

void Machine::bios_set_cursor_type(std::uint8_t start, std::uint8_t end) {
  // Cursor emulation: a shape given in 8-line terms is scaled to the 16-line cell, the bottom
  // underline landing on lines 13-14 as the mode's own.
  if ((start & 0x20) == 0 && (start & 0x1F) < 8 && (end & 0x1F) < 8 && cell_height() > 8) {
    const int h = cell_height();
    const auto scale = [h](int line) { return line >= 6 ? line - 8 + h - 1 : line * h / 8; };
    start = static_cast<std::uint8_t>(scale(start & 0x1F));
    end = static_cast<std::uint8_t>(scale(end & 0x1F));
  }
  crtc_[0x0A] = start;
  crtc_[0x0B] = end;
}

// ---------------------------------------------------------------------------------------------
// Keyboard

bool Machine::push_key(std::uint16_t keystroke) {
  if (keys_.size() >= kKeyBufferSlots) return false;
  keys_.push_back(keystroke);
  return true;
}

void Machine::check_break() {
  const bool ctrl_c = !pending_scan_ && !keys_.empty() && (keys_.front() & 0xFF) == 3;
  if (!break_flag_ && !ctrl_c) return;
  if (ctrl_c) keys_.pop_front();
  break_flag_ = false;
  last_poll_ = Poll::none;
  const int result = break_handler_ != nullptr ? break_handler_() : 0;
  if (result == 0) throw ProgramExit{130, ""};
}

std::uint8_t Machine::read_key() {
  service();
  if (pending_scan_) {
    const std::uint8_t scan = *pending_scan_;
    pending_scan_.reset();
    return scan;
  }
  while (keys_.empty()) run_until(kNever, Wake::key);
  const std::uint16_t k = keys_.front();
  keys_.pop_front();
  const auto c = static_cast<std::uint8_t>(k & 0xFF);
  if (c == 0) pending_scan_ = static_cast<std::uint8_t>(k >> 8);
  return c;
}

bool Machine::key_waiting() {
  service(Poll::key_empty);
  check_break();
  if (pending_scan_ || !keys_.empty()) {
    last_poll_ = Poll::none;
    return true;
  }
  key_poll_empty(Poll::key_empty);
  check_break();
  return pending_scan_ || !keys_.empty();
}

bool Machine::bios_key_waiting() {
  service(Poll::bios_empty);
  if (!keys_.empty()) {
    last_poll_ = Poll::none;
    return true;
  }
  key_poll_empty(Poll::bios_empty);
  return !keys_.empty();
}

void Machine::delay_ms(unsigned ms) {
  service();
  run_until(host_.now() + static_cast<std::uint64_t>(ms) * 1'000'000u, Wake::never);
}

// ---------------------------------------------------------------------------------------------
// Console

void Machine::clear_screen() {
  service();
  for (int i = 0; i < kColumns * kRows; ++i) {
    text_[static_cast<std::size_t>(i) * 2] = 0x20;
    text_[static_cast<std::size_t>(i) * 2 + 1] = attribute_;
  }
  cursor_col_ = cursor_row_ = 0;
}

void Machine::move_cursor(int column, int row) {
  service();
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  cursor_col_ = column - 1;
  cursor_row_ = row - 1;
}

void Machine::set_text_colour(int colour) {
  service();
  attribute_ = static_cast<std::uint8_t>((attribute_ & 0x70) | (colour & 0x8F));
}

void Machine::set_text_background(int colour) {
  service();
  attribute_ = static_cast<std::uint8_t>((attribute_ & 0x8F) | ((colour & 0x07) << 4));
}

void Machine::scroll_up(std::uint8_t fill_attribute) {
  constexpr std::size_t row_bytes = kColumns * 2;
  std::memmove(&text_[0], &text_[row_bytes], row_bytes * (kRows - 1));
  for (std::size_t i = row_bytes * (kRows - 1); i < row_bytes * kRows; i += 2) {
    text_[i] = 0x20;
    text_[i + 1] = fill_attribute;
  }
}

// One byte of output at the cursor. The console draws it in the current attribute and a scroll
// fills the new bottom row with that attribute; standard output on the screen goes through the
// BIOS teletype, which writes the character only and fills the new row with the attribute of
// the cell where the cursor has gone on the bottom row.
void Machine::output_char(std::uint8_t c, bool teletype) {
  const std::size_t at = static_cast<std::size_t>(cursor_row_ * kColumns + cursor_col_) * 2;
  switch (c) {
    case 7: host_.bell(); return;
    case 8:
      if (cursor_col_ > 0) --cursor_col_;
      return;
    case 13: cursor_col_ = 0; return;
    case 10: break;
    default:
      text_[at] = c;
      if (!teletype) text_[at + 1] = attribute_;
      if (++cursor_col_ < kColumns) return;
      cursor_col_ = 0;
      break;
  }
  if (++cursor_row_ >= kRows) {
    cursor_row_ = kRows - 1;
    const std::size_t under = static_cast<std::size_t>(cursor_row_ * kColumns + cursor_col_) * 2 + 1;
    scroll_up(teletype ? text_[under] : attribute_);
  }
}

void Machine::console_write(std::string_view bytes) {
  service();
  for (const char ch : bytes) output_char(static_cast<std::uint8_t>(ch), false);
}

void Machine::put_char(std::uint8_t c) {
  service();
  output_char(c, false);
}

void Machine::put_screen_block(int left, int top, int right, int bottom, const std::uint8_t* source) {
  service();
  if (left < 1 || top < 1 || right > kColumns || bottom > kRows || left > right || top > bottom) return;
  const std::size_t width = static_cast<std::size_t>(right - left + 1) * 2;
  for (int row = top; row <= bottom; ++row) {
    std::memmove(&text_[static_cast<std::size_t>((row - 1) * kColumns + (left - 1)) * 2], source, width);
    source += width;
  }
}

void Machine::set_cursor_shape(int shape) {
  service();
  if (shape == 0) {
    bios_set_cursor_type(0x20, 0x00);
  } else if (shape == 1) {
    bios_set_cursor_type(0x00, 0x07);  // solid block
  } else {
    bios_set_cursor_type(0x06, 0x07);
  }
}

void Machine::print_stdout(std::string_view bytes) {
  service();
  // Standard output is a text-mode stream: a line feed leaves as carriage return, line feed.
  std::string out;
  out.reserve(bytes.size() + 4);
  for (const char ch : bytes) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  if (stdout_sink_) {
    stdout_sink_(out);
    return;
  }
  for (const char ch : out) output_char(static_cast<std::uint8_t>(ch), true);
}

// ---------------------------------------------------------------------------------------------
// Start-up and exit

int run_program(Machine& machine, void (*program)(), std::string* message) {
  Machine* const previous = g_current;
  g_current = &machine;
  // A file-size limit must show as a failed write, not kill the program.
  std::signal(SIGXFSZ, SIG_IGN);
  // The console starts in the attribute of the cell under the cursor, without the blink bit.
  const std::size_t at = static_cast<std::size_t>(machine.cursor_row_ * kColumns + machine.cursor_col_) * 2;
  machine.attribute_ = machine.text_[at + 1] & 0x7F;
  int status = 0;
  std::string told;
  try {
    program();
    // The normal exit flushes and closes the streams that are still open.
    machine.close_all_files();
    if (machine.file_failure_) {
      status = 1;
      told = machine.file_failure_->name + " was not written: " + machine.file_failure_->reason;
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
