// One DAC entry at a time, and the four palette tables the fades head for.
#pragma once

#include <cstdint>

#include "data/types.h"

// Sets DAC colour `index` (low 8 bits) to `entry`; only the low byte of each field is sent.
void set_palette_entry(std::uint16_t index, const PaletteEntry& entry);
// Reads DAC colour `index` (low 8 bits) into `entry`, each field 0..63 with high byte 0.
void get_palette_entry(std::uint16_t index, PaletteEntry& entry);
// Saves the DAC as it is at start into saved_palette and fills black_palette, green_palette
// and white_palette with their flat colours.
void prepare_palettes();
