// The board's log: one line per event on standard error, "talven-serve: ...", whole lines even
// when many threads write at once.
#pragma once

#include <string>

namespace serve {

void log_line(const std::string& line);

}  // namespace serve
