// The registers, the video BIOS, the keyboard buffer and the console of the emulated PC. How
// waits move the clock is in pacing.cpp.
#include "platform/machine.h"

#include <algorithm>
#include <cstring>

#include "platform/host.h"
#include "platform/rom.h"
#include "platform/vga_ports.h"

namespace pc {
namespace {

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

thread_local Machine* g_current = nullptr;

}  // namespace

Machine& current_machine() { return *g_current; }

// ---------------------------------------------------------------------------------------------
// Power-on

Machine::Machine(Host& host) : host_(host), dir_fd_(-100 /* AT_FDCWD */), fs_(&real_file_system()) {
  reset_mode(true);
}

void Machine::set_cursor(int column, int row) {
  touch();
  cursor_col_ = std::clamp(column, 0, kColumns - 1);
  cursor_row_ = std::clamp(row, 0, kRows - 1);
}

void Machine::set_dac(int index, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  touch();
  dac_[index & 0xFF] = {static_cast<std::uint8_t>(r & 0x3F), static_cast<std::uint8_t>(g & 0x3F),
                        static_cast<std::uint8_t>(b & 0x3F)};
}

// ---------------------------------------------------------------------------------------------
// Ports

void Machine::port_write(std::uint16_t port, std::uint8_t value) {
  service();
  switch (port) {
    case port::kPixelMask:
      log_scan_change(ScanChange::Kind::pixel_mask, 0, {value, 0, 0});
      pixel_mask_ = value;
      touch();
      break;
    case port::kDacReadIndex:
      dac_read_index_ = value;
      dac_read_component_ = 0;
      dac_state_ = port::kDacStateReading;
      break;
    case port::kDacWriteIndex:
      dac_write_index_ = value;
      dac_write_component_ = 0;
      dac_state_ = port::kDacStateWriting;
      break;
    case port::kDacData:
      // The three intensities are latched and the entry is written with the third.
      dac_latch_[dac_write_component_] = value & 0x3F;
      if (++dac_write_component_ == 3) {
        log_scan_change(ScanChange::Kind::dac, dac_write_index_, dac_latch_);
        dac_[dac_write_index_] = dac_latch_;
        ++dac_write_index_;
        dac_write_component_ = 0;
        touch();
      }
      break;
    case port::kCrtcIndex: crtc_index_ = value & (crtc::kCount - 1); break;
    case port::kCrtcData:
      if (crtc_index_ == crtc::kMaximumScanLine) {
        log_scan_change(ScanChange::Kind::cell_height, 0, {static_cast<std::uint8_t>((value & 0x1F) + 1), 0, 0});
      }
      crtc_[crtc_index_] = value;
      touch();
      break;
    default: break;  // nothing else is wired
  }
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
  switch (port) {
    case port::kPixelMask: return pixel_mask_;
    case port::kDacReadIndex: return dac_state_;
    case port::kDacWriteIndex: return dac_write_index_;
    case port::kDacData: {
      const std::uint8_t v = dac_[dac_read_index_][dac_read_component_];
      if (++dac_read_component_ == 3) {
        ++dac_read_index_;
        dac_read_component_ = 0;
      }
      return v;
    }
    case port::kCrtcIndex: return crtc_index_;
    case port::kCrtcData: return crtc_[crtc_index_];
    default: return 0xFF;
  }
}

// ---------------------------------------------------------------------------------------------
// What the display shows, and when it may have changed

std::size_t Machine::shown_text_bytes() const {
  // The rows the 400 scan lines reach at the current cell height; past 32 KiB the display wraps.
  const std::size_t rows = static_cast<std::size_t>((kScanLinesShown + cell_height() - 1) / cell_height());
  return std::min(rows * kColumns * 2, kTextMemoryBytes);
}

std::uint64_t Machine::display_changes() const {
  const std::size_t bytes = shown_text_bytes();
  if (bytes != shadow_bytes_ || std::memcmp(shadow_.data(), text_.data(), bytes) != 0) {
    std::memcpy(shadow_.data(), text_.data(), bytes);
    shadow_bytes_ = bytes;
    ++changes_;
  }
  return changes_;
}

void Machine::log_scan_change(ScanChange::Kind kind, std::uint8_t index, std::array<std::uint8_t, 3> value) {
  // The access happens once the accesses before it have taken their time.
  const std::uint64_t dots = ns_to_dots(host_.now() + port_time_);
  std::uint64_t frame = dots / kDotsPerFrame;
  std::uint64_t line = (dots % kDotsPerFrame) / kDotsPerLine;
  if (line >= static_cast<std::uint64_t>(kScanLinesShown)) {  // below the picture: the next frame's
    ++frame;
    line = 0;
  }
  ScanLog& log = scan_logs_[frame % 2];
  if (log.frame != frame) {
    log.frame = frame;
    log.dac = dac_;
    log.pixel_mask = pixel_mask_;
    log.cell_height = cell_height();
    log.changes.clear();
  }
  log.changes.push_back(ScanChange{static_cast<std::uint16_t>(line), kind, index, value});
}

const ScanLog* Machine::scan_log(std::uint64_t frame) const {
  const ScanLog& log = scan_logs_[frame % 2];
  return log.frame == frame ? &log : nullptr;
}

bool Machine::blinking_text_shown() const {
  const std::uint64_t changes = display_changes();
  if (changes != blink_scanned_at_) {
    blink_scanned_at_ = changes;
    blinking_text_ = false;
    if (blink_enabled()) {
      const std::size_t bytes = shown_text_bytes();
      for (std::size_t i = 1; i < bytes && !blinking_text_; i += 2) blinking_text_ = (text_[i] & 0x80) != 0;
    }
  }
  return blinking_text_;
}

// ---------------------------------------------------------------------------------------------
// Video BIOS

void Machine::bios_set_mode(std::uint8_t mode) {
  service();
  // Only the 80x25 colour text mode is wired; every mode number selects it.
  reset_mode((mode & 0x80) == 0);
}

void Machine::reset_mode(bool clear_memory) {
  touch();
  for (ScanLog& log : scan_logs_) log.frame = UINT64_MAX;  // the whole picture changes at once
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
  touch();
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
  crtc_[crtc::kCursorStart] = start;
  crtc_[crtc::kCursorEnd] = end;
  touch();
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

// ---------------------------------------------------------------------------------------------
// Console

void Machine::clear_screen() {
  service();
  for (int i = 0; i < kColumns * kRows; ++i) {
    text_[static_cast<std::size_t>(i) * 2] = 0x20;
    text_[static_cast<std::size_t>(i) * 2 + 1] = attribute_;
  }
  cursor_col_ = cursor_row_ = 0;
  touch();
}

void Machine::move_cursor(int column, int row) {
  service();
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  touch();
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
  touch();  // the cursor moves, at least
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
  // The console starts in the attribute of the cell under the cursor, without the blink bit.
  const std::size_t at = static_cast<std::size_t>(machine.cursor_row_ * kColumns + machine.cursor_col_) * 2;
  machine.attribute_ = machine.text_[at + 1] & 0x7F;
  // Temporary files that an earlier program in the directory left when it was killed go now.
  const int sweep_error = machine.remove_stale_files();
  int status = 0;
  std::string told;
  if (sweep_error != 0) {
    told = std::string("the directory could not be read for the temporary files an earlier run left: ") +
           std::strerror(sweep_error);
  }
  try {
    program();
    // The normal exit flushes and closes the streams that are still open.
    machine.close_all_files();
    if (machine.file_failure_) {
      status = 1;
      told += (told.empty() ? "" : "; ") + machine.file_failure_->name + " was not written: " + machine.file_failure_->reason;
    }
  } catch (const ProgramExit& exit) {
    machine.abandon_files();
    status = exit.status;
    told += (told.empty() || exit.message.empty() ? "" : "; ") + exit.message;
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
