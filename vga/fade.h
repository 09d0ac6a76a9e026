// Moves the whole DAC toward a palette table, a few levels per frame.
#pragma once

#include <cstdint>

#include "data/types.h"

// 63 / step frames (none for a step of 0, above 63 or below 1); in each, every DAC entry is
// read back, each component moved up to `step` levels toward `target` without passing it and
// written again, then a 1 ms pause.
void fade_palette(std::int16_t step, const PaletteTable& target);
