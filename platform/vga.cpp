/*
 * Models a text-mode adapter whose scan position is computed from the time of each access, so no
 * counter has to run between accesses. Port writes update the registers and the change count, and
 * those that alter colours, the pixel mask or the cell height are first logged with their scan
 * line. The display queries answer from that count, the log and a copy of text memory. Some const
 * queries refresh these caches, so concurrent calls on one adapter need a lock.
 */
#include "platform/vga.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace pc {

// ---------------------------------------------------------------------------------------------
// Timing

// Whole seconds and the remainder apart, so that nothing overflows in 64 bits.
std::uint64_t dots_to_ns(std::uint64_t dots) {
  const std::uint64_t seconds = dots / kDotClockHz;
  const std::uint64_t rest = dots % kDotClockHz;
  // Rounding up makes ns_to_dots give the same dot back: dot 1 falls at 35.3 ns and becomes 36,
  // which converts to dot 1, while 35 would convert to dot 0.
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

// The comparisons are strict, so a time exactly on an edge yields the following one. In a frame of
// 404100 dots the retrace spans dots 370800 to 372599; from dot 370800 the answer is the end, from
// 372600 the next frame's start.
std::uint64_t next_retrace_edge(std::uint64_t ns) {
  const std::uint64_t dots = ns_to_dots(ns);
  const std::uint64_t frame = dots / kDotsPerFrame;
  const std::uint64_t pos = dots % kDotsPerFrame;
  if (pos < kRetraceStartLine * kDotsPerLine) return retrace_start_ns(frame);
  if (pos < kRetraceEndLine * kDotsPerLine) return retrace_end_ns(frame);
  return retrace_start_ns(frame + 1);
}

// ---------------------------------------------------------------------------------------------
// Ports

void Vga::write(std::uint16_t port, std::uint8_t value, std::uint64_t at_ns) {
  switch (port) {
    case port::kPixelMask:
      // Logging comes before the store, because the first change of a frame makes the log copy the
      // current registers as that frame's starting values.
      log_scan_change(ScanChange::Kind::pixel_mask, 0, {value, 0, 0}, at_ns);
      pixel_mask_ = value;
      note_change();
      break;
    case port::kDacReadIndex:
      dac_read_index_ = value;
      dac_read_component_ = 0;
      dac_state_ = port::kDacStateReading;
      break;
    case port::kDacWriteIndex:
      dac_write_index_ = value;
      // Setting the index restarts at red, so a triple left half written is dropped without
      // touching its entry.
      dac_write_component_ = 0;
      dac_state_ = port::kDacStateWriting;
      break;
    case port::kDacData:
      // The three intensities are latched and the entry is written with the third.
      dac_latch_[dac_write_component_] = value & 0x3F;
      if (++dac_write_component_ == 3) {
        log_scan_change(ScanChange::Kind::dac, dac_write_index_, dac_latch_, at_ns);
        dac_[dac_write_index_] = dac_latch_;
        // The 8-bit index wraps from 255 to 0, so a run of writes can pass the end of the table.
        ++dac_write_index_;
        dac_write_component_ = 0;
        note_change();
      }
      break;
    case port::kCrtcIndex: crtc_index_ = value & (crtc::kCount - 1); break;
    case port::kCrtcData:
      // Of the CRTC registers only this one is logged by scan line; the others just move the
      // change count.
      if (crtc_index_ == crtc::kMaximumScanLine) {
        log_scan_change(ScanChange::Kind::cell_height, 0, {static_cast<std::uint8_t>((value & 0x1F) + 1), 0, 0},
                        at_ns);
      }
      crtc_[crtc_index_] = value;
      note_change();
      break;
    default: break;  // nothing else is wired
  }
}

std::uint8_t Vga::read(std::uint16_t port, std::uint64_t at_ns) {
  switch (port) {
    case port::kInputStatus1:
      // The display is disabled during the retrace as well.
      return in_retrace(at_ns) ? port::kStatusVerticalRetrace | port::kStatusDisplayDisabled : 0x00;
    case port::kPixelMask: return pixel_mask_;
    case port::kDacReadIndex: return dac_state_;
    case port::kDacWriteIndex: return dac_write_index_;
    case port::kDacData: {
      // Reading has its own index and component, apart from those for writing, so reads do not
      // disturb a triple being written. Each third read moves to the next entry.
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

bool Vga::cursor_enabled() const {
  const int start = cursor_start_line();
  const int end = std::min(cursor_end_line(), cell_height() - 1);
  return cursor_visible() && start <= end && cursor_row_ * cell_height() + start < kScanLinesShown;
}

std::size_t Vga::shown_text_bytes() const {
  // The rows the 400 scan lines reach at the current cell height; past 32 KiB the display wraps.
  const std::size_t rows = static_cast<std::size_t>((kScanLinesShown + cell_height() - 1) / cell_height());
  return std::min(rows * kColumns * 2, kTextMemoryBytes);
}

std::uint64_t Vga::display_changes() const {
  if (compared_still_) return changes_;
  // Outside a Still this stays false, so each call compares again; inside one, the first call sets
  // it and later calls return early.
  compared_still_ = still_;
  const std::size_t bytes = shown_text_bytes();
  if (bytes != shadow_bytes_ || std::memcmp(shadow_.data(), text_.data(), bytes) != 0) {
    // Refreshing the copy makes a difference count once. A write that is undone before the next
    // call goes unnoticed.
    std::memcpy(shadow_.data(), text_.data(), bytes);
    shadow_bytes_ = bytes;
    ++changes_;
  }
  return changes_;
}

bool Vga::blinking_text_shown() const {
  const std::uint64_t changes = display_changes();
  // The scan is repeated only when the count has moved; the initial UINT64_MAX forces the first
  // one.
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

std::uint64_t Vga::next_blink_frame(std::uint64_t frame, bool with_cursor) const {
  std::uint64_t next = UINT64_MAX;
  // Both phases turn at multiples of 8 frames (the cursor) and 16 frames (the text).
  if (with_cursor && cursor_enabled()) next = std::min(next, (frame / 8 + 1) * 8);
  if (blinking_text_shown()) next = std::min(next, (frame / 16 + 1) * 16);
  return next;
}

void Vga::log_scan_change(ScanChange::Kind kind, std::uint8_t index, DacEntry value, std::uint64_t at_ns) {
  const std::uint64_t dots = ns_to_dots(at_ns);
  std::uint64_t frame = dots / kDotsPerFrame;
  std::uint64_t line = (dots % kDotsPerFrame) / kDotsPerLine;
  if (line >= static_cast<std::uint64_t>(kScanLinesShown)) {  // below the picture: the next frame's
    ++frame;
    line = 0;
  }
  ScanLog& log = scan_logs_[frame % 2];
  // The slot still holds a frame of the same parity, so it is refilled with the values in force
  // before this change.
  if (log.frame != frame) {
    log.frame = frame;
    log.dac = dac_;
    log.pixel_mask = pixel_mask_;
    log.cell_height = cell_height();
    log.changes.clear();
  }
  log.changes.push_back(ScanChange{static_cast<std::uint16_t>(line), kind, index, value});
}

const ScanLog* Vga::scan_log(std::uint64_t frame) const {
  const ScanLog& log = scan_logs_[frame % 2];
  return log.frame == frame ? &log : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Set by the video BIOS, or by a host

std::uint64_t Vga::next_font_generation() {
  static std::atomic<std::uint64_t> generations{0};
  // The counter is shared by all adapters in the process. Relaxed order is enough, as only the
  // uniqueness of the number matters.
  return generations.fetch_add(1, std::memory_order_relaxed);
}

void Vga::load_mode(const VgaModeTables& tables, bool clear_memory) {
  note_change();
  for (ScanLog& log : scan_logs_) log.frame = UINT64_MAX;  // the whole picture changes at once
  if (clear_memory) {
    for (std::size_t i = 0; i < text_.size(); i += 2) {
      text_[i] = 0x20;
      text_[i + 1] = 0x07;
    }
  }
  font_.fill(0);
  font_generation_ = next_font_generation();
  if (tables.font != nullptr) load_glyphs(0, 256, static_cast<std::uint8_t>(tables.font_lines), tables.font);
  dac_ = tables.dac;
  attribute_palette_ = tables.attribute_palette;
  pixel_mask_ = 0xFF;
  dac_write_index_ = dac_read_index_ = 0;
  dac_write_component_ = dac_read_component_ = 0;
  dac_state_ = 0;
  crtc_ = tables.crtc;
  crtc_index_ = 0;
}

void Vga::load_glyphs(std::uint16_t first, std::uint16_t count, std::uint8_t bytes_per_glyph,
                      const std::uint8_t* table) {
  note_change();
  font_generation_ = next_font_generation();
  const std::size_t lines = std::min<std::size_t>(bytes_per_glyph, kFontSlotBytes);
  // Codes past 255 are dropped: first 250 with count 10 loads six glyphs. The table is stepped by
  // the full bytes_per_glyph even when only 32 lines are kept, and a shorter glyph leaves the
  // slot's lower lines as they were.
  for (std::uint32_t i = 0; i < count && first + i < 256; ++i) {
    std::memcpy(&font_[(first + i) * kFontSlotBytes], table + i * bytes_per_glyph, lines);
  }
}

void Vga::set_crtc(int index, std::uint8_t value) {
  crtc_[index & (crtc::kCount - 1)] = value;
  note_change();
}

void Vga::set_cursor_location(int column, int row) {
  note_change();
  cursor_col_ = std::clamp(column, 0, kColumns - 1);
  cursor_row_ = std::clamp(row, 0, kRows - 1);
}

void Vga::set_dac(int index, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // The change is counted but not logged with a scan line.
  note_change();
  dac_[index & 0xFF] = {static_cast<std::uint8_t>(r & 0x3F), static_cast<std::uint8_t>(g & 0x3F),
                        static_cast<std::uint8_t>(b & 0x3F)};
}

}  // namespace pc
