/*
 * Puts a DOS prompt on the machine's screen before the show runs.
 */
#include "hosts/web/start.h"

#include <cstddef>
#include <cstdint>

#include "platform/machine.h"

namespace web {

void starting_screen(pc::Machine& machine) {
  static constexpr char kPrompt[] = "C:\\TALVEN>talven";
  std::uint8_t* text = machine.text_memory();
  // Skips the final zero and the odd attribute bytes.
  for (std::size_t i = 0; i + 1 < sizeof kPrompt; ++i) text[i * 2] = static_cast<std::uint8_t>(kPrompt[i]);
  machine.set_cursor(0, 1);
}

}  // namespace web
