/*
 * Controls the text screen through BIOS calls, VGA ports and direct writes to text memory; the
 * squash paces its register changes by the retrace wait.
 */
#include "vga/text_mode.h"

#include "platform/services.h"

namespace {

constexpr std::uint16_t kCrtcIndex = 0x3D4;
constexpr std::uint16_t kInputStatus1 = 0x3DA;
constexpr std::uint8_t kVerticalRetrace = 0x08;
constexpr std::uint8_t kMaximumScanLine = 0x09;

// Stores `count` blank cells (the word 0720h) from byte `offset` of text memory.
void blank_cells(std::size_t offset, std::size_t count) {
  std::uint8_t* cell = text_memory() + offset;
  for (std::size_t i = 0; i < count; ++i) {
    cell[0] = 0x20;
    cell[1] = 0x07;
    cell += 2;
  }
}

void set_maximum_scan_line(std::uint8_t value) {
  // The low byte selects the CRTC register, the high byte lands in the data port after it: 15 is
  // sent as 0F09h.
  port_write_word(kCrtcIndex, static_cast<std::uint16_t>(value << 8 | kMaximumScanLine));
}

}  // namespace

void set_text_mode() { bios_set_mode(0x03); }

void load_font(const std::uint8_t (&font)[4096]) { bios_load_font(16, 0, 256, 0, font); }

void wait_retrace() {
  while ((port_read(kInputStatus1) & kVerticalRetrace) == 0) {
  }
  while ((port_read(kInputStatus1) & kVerticalRetrace) != 0) {
  }
}

void squash_screen() {
  // Shorter cells bring these rows into view: at n = 7, 400 scan lines show 50 rows.
  blank_cells(4000, 8000);  // rows 25 to 124, below the visible page
  for (std::uint8_t n = 15; n >= 1; --n) {
    set_maximum_scan_line(n);
    wait_retrace();
  }
  // Blank before restoring 16-line cells, or the old text would reappear.
  blank_cells(0, 2000);
  set_maximum_scan_line(15);
}
