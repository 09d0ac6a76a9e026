// What a test's or a benchmark's telnet caller says it will and will not do, as a terminal
// client does: it tells its size and its type, takes binary both ways and lets the board echo.
#pragma once

#include <libtelnet.h>

namespace termtest {

inline constexpr telnet_telopt_t kCallerOptions[] = {
    {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT},   {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},   {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},     {-1, 0, 0}};

}  // namespace termtest
