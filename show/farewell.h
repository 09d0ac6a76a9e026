// The Ctrl-Break handler: the farewell screen in the standard mode and two parting lines.
#pragma once

// Returns 0: the break service then ends the program.
int farewell();
