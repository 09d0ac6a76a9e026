// Raises a full-screen picture from the bottom row, one row per 15 ms.
#pragma once

#include "data/types.h"

void scroll_in_screen(const ScreenImage& image);
