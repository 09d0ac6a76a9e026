// The video BIOS: the INT 10h services of the adapter's ROM that the program and the hosts call,
// with the tables of the one mode it sets.
//
// Services:
//   AH = 00h  set mode, AL = mode     every mode number sets 80x25 colour text (mode 03h): the
//                                     standard DAC, attribute palette, CRTC registers and the
//                                     8x16 ROM font, the cursor at the top-left cell; text memory
//                                     is blanked unless bit 7 of AL is set
//   AH = 01h  set cursor type         CH = first scan line (bit 5 hides the cursor), CL = last
//                                     line; a shape given in 8-line terms is scaled to the cell,
//                                     as the BIOS's cursor emulation does
//   AX = 1100h  load user font        BH = bytes a glyph, BL = block, CX = count, DX = first
//                                     code, ES:BP = the glyphs; only block 0 is displayed, so
//                                     only a load into it changes anything; the cell height and
//                                     the CRTC stay as they are
//
// The mode 03h tables: DAC entries 0-63 the EGA-compatible 64 colours (bits 0-2 blue, green and
// red at two thirds, bits 3-5 add a third), 64-255 black; the attribute palette 00h-05h, 14h,
// 07h, 38h-3Fh; CRTC 00h-18h for 100 character clocks a line, 449 lines, retrace on lines
// 412-413, 16-line cells and the cursor on lines 13-14.
//
// Not emulated: every other service (the DOS console moves the cursor and writes its teletype
// output itself), the BIOS data area, text pages, the ROM's 8x8 and 8x14 fonts.
#pragma once

#include <cstdint>

namespace pc {

class Vga;

class VideoBios {
 public:
  explicit VideoBios(Vga& vga) : vga_(vga) {}

  void set_mode(std::uint8_t mode);
  void set_cursor_type(std::uint8_t start, std::uint8_t end);
  void load_user_font(std::uint8_t bytes_per_glyph, std::uint8_t block, std::uint16_t count, std::uint16_t first,
                      const std::uint8_t* table);

 private:
  Vga& vga_;
};

}  // namespace pc
