// Writing a picture as a PNG file (for the snapshot tool and the window's scripted pictures).
#pragma once

#include <string>

#include "platform/raster.h"

namespace pc {

// Writes `image` as a PNG file. False, with `error` set, when it cannot.
bool write_png(const Image& image, const std::string& path, std::string* error);

}  // namespace pc
