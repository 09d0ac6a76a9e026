/*
 * What the rasterizer needs to know of the screen is worked out here from the machine's VGA.
 * Display takes the registers as they stand now, while ScanOut replays a frame's logged changes of
 * DAC, pixel mask and cell height line by line. Both get their 16 colours from text_colours, each
 * with its own source of DAC entries. The picture stamp condenses what a frame shows, so that
 * equal pictures can be told without drawing.
 */
#include "platform/display.h"

#include <algorithm>

#include "platform/machine.h"

namespace pc {
namespace {

// The 16 text colours: attribute palette, then pixel mask, then the DAC entry `dac_of` gives.
template <typename DacOf>
std::array<Rgb, 16> text_colours(const Vga& vga, std::uint8_t mask, DacOf dac_of) {
  std::array<Rgb, 16> colours{};
  for (int c = 0; c < 16; ++c) {
    // The mask is applied to the palette's value before the lookup: 14h under a mask of 0Fh picks
    // entry 04h.
    const DacEntry& rgb = dac_of(vga.attribute_palette(c) & mask);
    colours[static_cast<std::size_t>(c)] = Rgb{dac_to_8bit(rgb[0]), dac_to_8bit(rgb[1]), dac_to_8bit(rgb[2])};
  }
  return colours;
}

}  // namespace

Display::Display(const Machine& machine, std::uint64_t frame)
    : vga_(machine.vga()),
      frame_(frame),
      height_(vga_.cell_height()),
      blink_(vga_.blink_enabled()),
      text_on_(text_phase_on(frame)) {
  colours_ = text_colours(vga_, vga_.pixel_mask(), [this](int i) -> const auto& { return vga_.dac(i); });
  cursor_ = shown_cursor(machine, frame);
}

ShownCursor shown_cursor(const Machine& machine, std::uint64_t frame) {
  // The cursor covers its start to end lines of the cell it is in, as far as the cell reaches.
  const Vga& vga = machine.vga();
  ShownCursor cursor;
  cursor.enabled = vga.cursor_enabled();
  cursor.on = cursor.enabled && cursor_phase_on(frame);
  cursor.row = vga.cursor_row();
  cursor.column = vga.cursor_column();
  cursor.first_line = vga.cursor_start_line();
  cursor.last_line = std::min(vga.cursor_end_line(), vga.cell_height() - 1);
  return cursor;
}

ShownCell Display::cell(int row, int column) const {
  // Two bytes a cell, character then attribute. The address wraps, so a cell past the end of text
  // memory comes from its beginning.
  const std::size_t at = (static_cast<std::size_t>(row) * kColumns + static_cast<std::size_t>(column)) * 2 %
                         kTextMemoryBytes;
  const std::uint8_t* text = vga_.text_memory();
  return shown(text[at], text[at + 1]);
}

const std::uint8_t* Display::row_bytes(int row, int& cells_before_wrap) const {
  const std::size_t at = static_cast<std::size_t>(row) * kColumns * 2 % kTextMemoryBytes;
  // The row may run into the end of text memory: with 128 bytes left, only 64 cells can be read
  // from the pointer, and the rest continue at the start of the memory.
  cells_before_wrap = static_cast<int>(std::min<std::size_t>(kColumns, (kTextMemoryBytes - at) / 2));
  return vga_.text_memory() + at;
}

std::uint8_t Display::glyph_bits(std::uint8_t code, int line) const {
  // Each glyph has a slot of fixed size whatever the cell height, so the line must stay below the
  // slot's size.
  return vga_.font_ram()[static_cast<std::size_t>(code) * kFontSlotBytes + static_cast<std::size_t>(line)];
}

ScanOut::ScanOut(const Machine& machine, std::uint64_t frame) : vga_(machine.vga()) {
  // The frame's own changes, from what was in force when it began; without any, what was in
  // force before the next frame's first change, or what is in force now.
  log_ = vga_.scan_log(frame);
  // The next frame's log begins with the state this frame ended in. The registers as they are now
  // could already hold that later frame's changes.
  const ScanLog* start = log_ != nullptr ? log_ : vga_.scan_log(frame + 1);
  if (start != nullptr) {
    dac_ = start->dac;
    mask_ = start->pixel_mask;
    height_ = start->cell_height;
  } else {
    for (int i = 0; i < 256; ++i) dac_[static_cast<std::size_t>(i)] = vga_.dac(i);
    mask_ = vga_.pixel_mask();
    height_ = vga_.cell_height();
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
  // Once for the whole batch, however many entries changed; the cell height has no part in the
  // colours.
  if (colours_changed) work_out_colours();
}

void ScanOut::work_out_colours() {
  // The DAC and mask are this object's replayed copies; the attribute palette is read from the VGA
  // as it is now.
  colours_ = text_colours(vga_, mask_, [this](int i) -> const auto& { return dac_[static_cast<std::size_t>(i)]; });
}

Blinking blinking(const Machine& machine) {
  Blinking b;
  b.cursor = machine.vga().cursor_enabled();
  b.text = machine.vga().blinking_text_shown();
  return b;
}

PictureStamp picture_stamp(const Machine& machine, std::uint64_t frame) {
  PictureStamp stamp;
  stamp.changes = machine.vga().display_changes();
  const Blinking b = blinking(machine);
  // The phase counts only while something blinks; otherwise the stamp would change with it though
  // the picture did not.
  stamp.cursor_on = b.cursor && cursor_phase_on(frame);
  stamp.text_on = b.text && text_phase_on(frame);
  // A frame with changes of its own is marked, because it can look different from a later one with
  // the same count of changes.
  stamp.split = machine.vga().scan_log(frame) != nullptr;
  return stamp;
}

}  // namespace pc
