// The VGA adapter in 80x25 colour text mode (mode 03h), as far as the program and the display
// reach it. It keeps the adapter's memory and registers, answers the ports, and tells the display
// what it scans: the rest of the board (machine.h) brings it the time of each access.
//
// Ports (named in vga_ports.h; any other port is not wired: a write is lost, a read gives FFh):
//   3C6h  pixel mask           read/write; ANDed with every pixel value before the DAC
//   3C7h  DAC read index       write: the entry the next reads of 3C9h give; read: DAC state
//                              (0 after a write-index write, 3 after a read-index write)
//   3C8h  DAC write index      read/write: the entry the next writes of 3C9h set
//   3C9h  DAC data             red, green, blue of the indexed entry, one access each, 6 bits;
//                              a written entry changes with its third component, and the index
//                              moves on to the next entry after the third access
//   3D4h  CRTC index           bits 0-4 select one of 32 registers; a 16-bit write also sets it
//   3D5h  CRTC data            the indexed register; 09h bits 0-4 are the cell height less one,
//                              0Ah the cursor's first line (bit 5: cursor off), 0Bh its last
//   3DAh  Input Status 1       read only; bit 3 vertical retrace, bit 0 display disabled (here
//                              exactly during the retrace)
//
// Memory:
//   text memory   B800:0000, 32 KiB of character and attribute bytes; the display shows as many
//                 rows as the 400 scan lines reach at the cell height, wrapping past 32 KiB
//   font RAM      256 glyphs of 32 scan lines (plane 2, block 0); a glyph shows its first lines
//
// Inside, not on a port:
//   DAC                 256 entries of three 6-bit intensities
//   attribute palette   the DAC entry of each of the 16 text colours, at the mode's values
//   cursor location     the cell the cursor is in, set by the video BIOS (CRTC 0Eh-0Fh on the
//                       PC: here those two registers are stored like any other)
//   blink counter       counts frames: the cursor is shown 8 frames of every 16, starting on;
//                       blinking text is hidden 16 of every 32, starting hidden
//
// Timing of mode 03h: a 28.322 MHz dot clock, 900 dots a line (100 character clocks of 9 dots),
// 449 lines a frame of which 400 are shown and 412-413 are the vertical retrace: 70.087 frames
// a second from power-on at time 0. A change of the DAC, the pixel mask or the cell height is
// noted with the scan line the display had reached (scan_log), so a frame is drawn with the
// values in force as each of its lines was scanned.
//
// Not emulated, because nothing the program does reaches it:
// - graphics modes, the sequencer, the graphics controller and the attribute controller's ports;
//   the attribute palette stays at its mode 03h values and bit 7 of an attribute always blinks;
// - CRTC registers other than 09h, 0Ah and 0Bh: they are stored and read back but change neither
//   the timing nor the start address nor the picture;
// - text pages other than page 0, font blocks other than block 0, 9-dot glyphs of one's own (the
//   ninth dot repeats the eighth for the line-graphics codes C0h-DFh, as the adapter does).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/vga_ports.h"

namespace pc {

// ---- Timing ----
inline constexpr std::uint64_t kDotClockHz = 28'322'000;
inline constexpr std::uint64_t kDotsPerLine = 900;
inline constexpr std::uint64_t kLinesPerFrame = 449;
inline constexpr std::uint64_t kDotsPerFrame = kDotsPerLine * kLinesPerFrame;
inline constexpr std::uint64_t kRetraceStartLine = 412;  // vertical sync, lines 412-413
inline constexpr std::uint64_t kRetraceEndLine = 414;
inline constexpr std::uint64_t kNever = UINT64_MAX;

// Nanoseconds since power-on at which dot `dots` (counted from power-on) is scanned.
std::uint64_t dots_to_ns(std::uint64_t dots);
// Dots scanned by the time `ns` (rounded down).
std::uint64_t ns_to_dots(std::uint64_t ns);
// Time at which the vertical retrace of frame `frame` starts / ends.
std::uint64_t retrace_start_ns(std::uint64_t frame);
std::uint64_t retrace_end_ns(std::uint64_t frame);
// Whether the vertical retrace is in progress at `ns`.
bool in_retrace(std::uint64_t ns);
// The next time after `ns` at which the retrace bit changes.
std::uint64_t next_retrace_edge(std::uint64_t ns);

// ---- The blink counter ----
inline constexpr std::uint64_t kCursorBlinkFrames = 16;
inline constexpr std::uint64_t kTextBlinkFrames = 32;
constexpr bool cursor_phase_on(std::uint64_t frame) { return frame % kCursorBlinkFrames < 8; }
constexpr bool text_phase_on(std::uint64_t frame) { return frame % kTextBlinkFrames >= 16; }

// ---- Sizes ----
inline constexpr std::size_t kTextMemoryBytes = 32 * 1024;
inline constexpr std::size_t kFontSlotBytes = 32;  // font RAM keeps 32 scan lines per glyph
inline constexpr std::size_t kFontRamBytes = 256 * kFontSlotBytes;
inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;
inline constexpr int kScanLinesShown = 400;

using DacEntry = std::array<std::uint8_t, 3>;  // 6-bit red, green, blue

// Where in a frame the display's colours and cell height changed: the values in force at the
// start of frame `frame`, and each change with the scan line (0-399) from which it shows.
struct ScanChange {
  enum class Kind : std::uint8_t { dac, pixel_mask, cell_height };
  std::uint16_t line;
  Kind kind;
  std::uint8_t index;  // the DAC entry
  DacEntry value;      // the entry's colour, or the mask / height in [0]
};
struct ScanLog {
  std::uint64_t frame = UINT64_MAX;  // none
  std::array<DacEntry, 256> dac{};
  std::uint8_t pixel_mask = 0xFF;
  int cell_height = 16;
  std::vector<ScanChange> changes;
};

// What a mode set loads into the adapter (the video BIOS's tables for the mode).
struct VgaModeTables {
  std::array<DacEntry, 256> dac{};
  std::array<std::uint8_t, 16> attribute_palette{};
  std::array<std::uint8_t, crtc::kCount> crtc{};
  const std::uint8_t* font = nullptr;  // 256 glyphs of font_lines bytes
  int font_lines = 16;
};

class Vga {
 public:
  Vga() = default;
  Vga(const Vga&) = delete;
  Vga& operator=(const Vga&) = delete;

  // ---- The ports, accessed at emulated time `at_ns` ----
  void write(std::uint16_t port, std::uint8_t value, std::uint64_t at_ns);
  std::uint8_t read(std::uint16_t port, std::uint64_t at_ns);

  // ---- Memory ----
  std::uint8_t* text_memory() { return text_.data(); }
  const std::uint8_t* text_memory() const { return text_.data(); }
  const std::array<std::uint8_t, kFontRamBytes>& font_ram() const { return font_; }
  // A number for the font RAM's contents as they are now, taken anew at every change and given
  // to no other font of the process: equal numbers, the same font.
  std::uint64_t font_generation() const { return font_generation_; }

  // ---- The registers, as the display and a test read them ----
  const DacEntry& dac(int index) const { return dac_[index & 0xFF]; }
  std::uint8_t pixel_mask() const { return pixel_mask_; }
  std::uint8_t crtc(int index) const { return crtc_[index & (crtc::kCount - 1)]; }
  // Cell height in scan lines: bits 0-4 of register 9, plus one.
  int cell_height() const { return (crtc_[crtc::kMaximumScanLine] & 0x1F) + 1; }
  // DAC index of text colour `colour` (0-15).
  std::uint8_t attribute_palette(int colour) const { return attribute_palette_[colour & 15]; }
  // Whether attribute bit 7 blinks (mode 03h) rather than giving bright backgrounds.
  bool blink_enabled() const { return true; }
  int cursor_column() const { return cursor_col_; }  // 0-based
  int cursor_row() const { return cursor_row_; }     // 0-based
  bool cursor_visible() const { return (crtc_[crtc::kCursorStart] & 0x20) == 0; }
  int cursor_start_line() const { return crtc_[crtc::kCursorStart] & 0x1F; }
  int cursor_end_line() const { return crtc_[crtc::kCursorEnd] & 0x1F; }
  // Whether the cursor shows at all (in its on phase): not turned off, its first line no lower
  // than its last within the cell, and its lines within the scan lines shown.
  bool cursor_enabled() const;

  // ---- What the display shows, and when it may have changed ----
  // A count that moves whenever what the display shows may have changed: text memory, the DAC,
  // the pixel mask, the CRTC, the font, the cursor. Equal counts: the same picture, but for the
  // blink phases. Changes made through this class are counted as they happen (note_change for
  // the run time's writes into text memory); other writes straight into text memory are found
  // by comparing the rows on screen with a copy, once per call (once per Still, below).
  std::uint64_t display_changes() const;
  void note_change() { ++changes_; }
  // While one lives, the program does not run (the machine waits, or hands a frame to the
  // host), so text memory holds still: the first look compares it, and the looks after it take
  // that answer. Spans may nest.
  class Still {
   public:
    explicit Still(const Vga& vga) : vga_(vga), outer_(vga.still_) { vga.still_ = true; }
    ~Still() {
      vga_.still_ = outer_;
      if (!outer_) vga_.compared_still_ = false;
    }
    Still(const Still&) = delete;
    Still& operator=(const Still&) = delete;

   private:
    const Vga& vga_;
    bool outer_;
  };
  // Whether a blinking cell is on screen (attribute bit 7 in a row the display shows).
  bool blinking_text_shown() const;
  // The first frame after `frame` at which the picture changes by itself: the next edge of the
  // cursor's blink (when `with_cursor` and it is enabled) or of the text's (when a blinking cell
  // is on screen); none (UINT64_MAX) when nothing blinks.
  std::uint64_t next_blink_frame(std::uint64_t frame, bool with_cursor) const;
  // The changes of colours and cell height during frame `frame`, when it had any, else null.
  // The last two frames' are kept: the one being shown and the one being scanned.
  const ScanLog* scan_log(std::uint64_t frame) const;

  // ---- Set by the video BIOS, or by a host before the program runs ----
  // Every register and the font as `tables` give them, the DAC's access state reset; text memory
  // blanked (spaces in light grey) when `clear_memory`.
  void load_mode(const VgaModeTables& tables, bool clear_memory);
  // Glyphs `first` on of font RAM from `table`, `bytes_per_glyph` lines each (up to 32 kept).
  void load_glyphs(std::uint16_t first, std::uint16_t count, std::uint8_t bytes_per_glyph,
                   const std::uint8_t* table);
  void set_crtc(int index, std::uint8_t value);  // not noted in the scan log
  void set_cursor_location(int column, int row);  // 0-based, clamped to the screen
  void set_dac(int index, std::uint8_t r, std::uint8_t g, std::uint8_t b);

 private:
  void log_scan_change(ScanChange::Kind kind, std::uint8_t index, DacEntry value, std::uint64_t at_ns);
  static std::uint64_t next_font_generation();
  std::size_t shown_text_bytes() const;

  std::array<std::uint8_t, kTextMemoryBytes> text_{};
  std::array<std::uint8_t, kFontRamBytes> font_{};
  std::uint64_t font_generation_ = next_font_generation();
  std::array<DacEntry, 256> dac_{};
  std::array<std::uint8_t, 16> attribute_palette_{};
  std::array<std::uint8_t, crtc::kCount> crtc_{};
  std::uint8_t crtc_index_ = 0;
  std::uint8_t pixel_mask_ = 0xFF;
  std::uint8_t dac_write_index_ = 0;
  std::uint8_t dac_read_index_ = 0;
  std::uint8_t dac_write_component_ = 0;
  std::uint8_t dac_read_component_ = 0;
  DacEntry dac_latch_{};
  std::uint8_t dac_state_ = 0;
  int cursor_col_ = 0;
  int cursor_row_ = 0;

  mutable std::uint64_t changes_ = 0;
  std::array<ScanLog, 2> scan_logs_{};
  mutable std::array<std::uint8_t, kTextMemoryBytes> shadow_{};  // text memory as last compared
  mutable std::size_t shadow_bytes_ = 0;
  mutable bool still_ = false;           // within a Still
  mutable bool compared_still_ = false;  // and text memory compared since it began
  mutable std::uint64_t blink_scanned_at_ = UINT64_MAX;
  mutable bool blinking_text_ = false;
};

}  // namespace pc
