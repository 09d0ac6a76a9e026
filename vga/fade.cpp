/*
 * Fades with the DAC itself as working state: each frame reads an entry back, moves its three
 * components and writes it, so no copy of the current colours is kept.
 */
#include "vga/fade.h"

#include "platform/services.h"
#include "vga/palette.h"

namespace {

// Direction is fixed before the move, so the clamp knows which side counts as overshoot: 10 toward
// 12 by 4 gives 14, cut back to 12.
void move_component(std::int16_t& v, std::int16_t t, std::int16_t step) {
  std::int16_t direction = 0;
  if (t > v) direction = 1;
  if (t < v) direction = -1;
  v = static_cast<std::int16_t>(v + step * direction);
  if (direction < 0 && v < t) v = t;
  if (direction > 0 && v > t) v = t;
}

}  // namespace

void fade_palette(std::int16_t step, const PaletteTable& target) {
  if (step == 0) return;  // no frame count is defined for it: nothing to do
  const std::int16_t frames = static_cast<std::int16_t>(63 / step);
  for (std::int16_t frame = 0; frame < frames; ++frame) {
    for (std::uint16_t i = 0; i < 256; ++i) {
      PaletteEntry entry;
      get_palette_entry(i, entry);
      const PaletteEntry& goal = target[i];
      move_component(entry.red, goal.red, step);
      move_component(entry.green, goal.green, step);
      move_component(entry.blue, goal.blue, step);
      set_palette_entry(i, entry);
    }
    delay_ms(1);
  }
}
