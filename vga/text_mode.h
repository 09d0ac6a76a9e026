// The text display below the console: mode set, font upload, retrace wait and the squash.
#pragma once

#include <cstdint>

// Mode 03h through the video BIOS, text memory cleared: standard font, palette and registers.
void set_text_mode();
// Replaces the 256 glyphs of font block 0 with `font` (16 bytes a glyph).
void load_font(const std::uint8_t (&font)[4096]);
// Returns as a vertical retrace ends: the one in progress, or else the next one.
void wait_retrace();
// Squashes the screen toward the top, one cell height per frame, and leaves it blank.
void squash_screen();
