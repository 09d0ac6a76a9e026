// The program as started from a shell: the terminal or the piped keys, the starting screen,
// the run, and what is told afterwards.
#pragma once

#include <string>
#include <string_view>

#include "hosts/terminal/door.h"

namespace pc {
class Machine;
}

namespace term {

// The line the shell showed when it started us, as CP437 bytes: the working directory as a
// prompt ("~/games$ ") and the command. `pwd` and `home` as in the environment (may be null).
std::string prompt_line(const char* pwd, const char* home, int argc, char** argv);

// The screen the show starts on: `line` on a blank screen in light grey on black, from the
// top-left cell and wrapping at 80 columns, the cursor at the start of the row after it.
void set_start_screen(pc::Machine& machine, std::string_view line);

// Runs `program` with standard input as its keyboard: on the terminal in real time when
// standard input is one, else on the piped keys without a display. With an `inbox`, a door
// (hosts/terminal/door.h): the application goes there, and the door's line to `door_log`
// (syslog when it is empty). Returns the exit status.
int run_talven(int argc, char** argv, void (*program)(), const std::string& inbox = {}, DoorLog door_log = {});

}  // namespace term
