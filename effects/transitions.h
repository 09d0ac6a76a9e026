// Full-screen transitions worked on the first 50 rows of colour text memory, one step a frame.
#pragma once

#include <cstdint>

// Even rows slide left, odd rows right, blanks (20h, 00h) coming in behind: 100 steps.
void slide_split();
// Columns drop out of the bottom, a front moving right one column a step: 150 steps.
void melt_columns();
// Blanks one column a step from the left with (20h, attribute): 80 steps.
void wipe_columns(std::uint8_t attribute);
