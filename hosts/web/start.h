// The screen the show starts on in a page: the DOS prompt that would have started it.
#pragma once

namespace pc {
class Machine;
}

namespace web {

void starting_screen(pc::Machine& machine);

}  // namespace web
