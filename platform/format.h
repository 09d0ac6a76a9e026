// The run time's formatter: "%c", "%s" and "%-W.Ps"; an invalid conversion prints '%' and the
// rest of the format as it stands, and formatting ends there.
#pragma once

#include <cstddef>
#include <string>

#include "platform/services.h"

namespace pc {

std::string format_text(const char* format, const FormatArg* args, std::size_t count);
inline std::string format_text(const char* format, FormatArgs args) {
  return format_text(format, args.begin(), args.size());
}

}  // namespace pc
