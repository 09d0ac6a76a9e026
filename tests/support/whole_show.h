// The whole show on the headless host with one applicant's keys, frame by frame: what the
// terminal tests and the picture benchmark replay.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/machine.h"
#include "show/show.h"
#include "tests/support/rig.h"

namespace show_test {

// Runs the show from the prompt to its end and calls `frame` with the machine at every frame:
// the banner runs for two seconds, then the applicant gives a handle, an acronym and an e-mail
// address, leaves the rest empty, answers N and writes one essay line.
inline void run_whole_show(const std::function<void(const pc::Machine&, std::uint64_t)>& frame) {
  Rig rig;
  for (int cell = 0; cell < 2000; ++cell) {
    rig.machine.text_memory()[cell * 2] = ' ';
    rig.machine.text_memory()[cell * 2 + 1] = 0x07;
  }
  const char prompt[] = "~/games$ talven";
  for (std::size_t i = 0; i + 1 < sizeof prompt; ++i) {
    rig.machine.text_memory()[i * 2] = static_cast<std::uint8_t>(prompt[i]);
  }
  rig.machine.set_cursor(0, 1);
  rig.host.on_frame = frame;
  rig.host.key_at(2000 * kMs, 0x2D78);  // x
  rig.host.type_when_asked("drell\rDV\rdrell@example.org\r\r\r\r\r\r\r");
  rig.host.type_when_asked("n");
  rig.host.type_when_asked("because\r\r\r\r\r");
  rig.run(run_show);
}

}  // namespace show_test
