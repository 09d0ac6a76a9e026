#include "platform/display.h"

#include <algorithm>

#include "platform/machine.h"

namespace pc {

Display::Display(const Machine& machine, std::uint64_t frame)
    : machine_(machine),
      frame_(frame),
      height_(machine.cell_height()),
      blink_(machine.blink_enabled()),
      text_on_(text_phase_on(frame)) {
  for (int c = 0; c < 16; ++c) {
    const auto& dac = machine.dac(machine.attribute_palette(c) & machine.pixel_mask());
    colours_[static_cast<std::size_t>(c)] = Rgb{dac_to_8bit(dac[0]), dac_to_8bit(dac[1]), dac_to_8bit(dac[2])};
  }
  // The cursor covers its start to end lines of the cell it is in, as far as the cell reaches.
  const int start = machine.cursor_start_line();
  const int end = std::min(machine.cursor_end_line(), height_ - 1);
  cursor_.enabled = machine.cursor_visible() && start <= end && machine.cursor_row() * height_ + start < kScanLinesShown;
  cursor_.on = cursor_.enabled && cursor_phase_on(frame);
  cursor_.row = machine.cursor_row();
  cursor_.column = machine.cursor_column();
  cursor_.first_line = start;
  cursor_.last_line = end;
}

ShownCell Display::cell(int row, int column) const {
  const std::size_t at = (static_cast<std::size_t>(row) * kColumns + static_cast<std::size_t>(column)) * 2 %
                         kTextMemoryBytes;
  const std::uint8_t* text = machine_.text_memory();
  const std::uint8_t attribute = text[at + 1];
  ShownCell shown;
  shown.code = text[at];
  shown.fg = attribute & 0x0F;
  // With blinking on, bit 7 blinks the foreground and the background has three bits.
  shown.bg = static_cast<std::uint8_t>(blink_ ? (attribute >> 4) & 0x07 : attribute >> 4);
  shown.hidden = blink_ && (attribute & 0x80) != 0 && !text_on_;
  return shown;
}

std::uint8_t Display::glyph_bits(std::uint8_t code, int line) const {
  return machine_.font_ram()[static_cast<std::size_t>(code) * kFontSlotBytes + static_cast<std::size_t>(line)];
}

ScanOut::ScanOut(const Machine& machine, std::uint64_t frame) : machine_(machine) {
  // The frame's own changes, from what was in force when it began; without any, what was in
  // force before the next frame's first change, or what is in force now.
  log_ = machine.scan_log(frame);
  const ScanLog* start = log_ != nullptr ? log_ : machine.scan_log(frame + 1);
  if (start != nullptr) {
    dac_ = start->dac;
    mask_ = start->pixel_mask;
    height_ = start->cell_height;
  } else {
    for (int i = 0; i < 256; ++i) dac_[static_cast<std::size_t>(i)] = machine.dac(i);
    mask_ = machine.pixel_mask();
    height_ = machine.cell_height();
  }
  work_out_colours();
}

void ScanOut::to_line(int y) {
  if (log_ == nullptr) return;
  bool colours_changed = false;
  while (next_ < log_->changes.size() && log_->changes[next_].line <= y) {
    const ScanChange& c = log_->changes[next_++];
    switch (c.kind) {
      case ScanChange::Kind::dac: dac_[c.index] = c.value; colours_changed = true; break;
      case ScanChange::Kind::pixel_mask: mask_ = c.value[0]; colours_changed = true; break;
      case ScanChange::Kind::cell_height: height_ = c.value[0]; break;
    }
  }
  if (colours_changed) work_out_colours();
}

void ScanOut::work_out_colours() {
  for (int c = 0; c < 16; ++c) {
    const auto& rgb = dac_[machine_.attribute_palette(c) & mask_];
    colours_[static_cast<std::size_t>(c)] = Rgb{dac_to_8bit(rgb[0]), dac_to_8bit(rgb[1]), dac_to_8bit(rgb[2])};
  }
}

Blinking blinking(const Machine& machine) {
  Blinking b;
  b.cursor = Display(machine, 0).cursor().enabled;
  b.text = machine.blinking_text_shown();
  return b;
}

std::uint64_t next_blink_frame(const Machine& machine, std::uint64_t frame, bool with_cursor) {
  const Blinking b = blinking(machine);
  std::uint64_t next = UINT64_MAX;
  // Both phases turn at multiples of 8 frames (the cursor) and 16 frames (the text).
  if (with_cursor && b.cursor) next = std::min(next, (frame / 8 + 1) * 8);
  if (b.text) next = std::min(next, (frame / 16 + 1) * 16);
  return next;
}

PictureStamp picture_stamp(const Machine& machine, std::uint64_t frame) {
  PictureStamp stamp;
  stamp.changes = machine.display_changes();
  const Blinking b = blinking(machine);
  stamp.cursor_on = b.cursor && cursor_phase_on(frame);
  stamp.text_on = b.text && text_phase_on(frame);
  stamp.split = machine.scan_log(frame) != nullptr;
  return stamp;
}

}  // namespace pc
