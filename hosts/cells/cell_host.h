// What a host that shows the emulated PC as terminal cells does, wherever its terminal is: the
// terminal `talven` runs in, or a caller's telnet client. A frame is drawn as a change of the
// picture (compose() and the Renderer); drawing takes no emulated time. A terminal smaller than
// 80x25 is told so (too_small_message()) and the show pauses, its keys waiting with it, until
// the terminal is large enough again or Ctrl-C leaves; keys come through the shared key decoder
// and wait in the shared key queue for room in the BIOS buffer.
//
// What is the host's own: where the bytes go (send()), what it waits on (await(), settle()),
// how it lets go of its terminal at the end (let_go(), abandon()), and, for a host whose reader
// may not keep up, whether a frame can be drawn now (room_to_draw(), wait_for_room()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/cells/keys.h"
#include "hosts/cells/render.h"
#include "hosts/common/key_queue.h"
#include "hosts/common/polled_host.h"
#include "hosts/common/real_clock.h"

namespace cells {

class CellHost : public hostcore::PolledHost {
 public:
  // Only the frames that differ are drawn, and the terminal blinks its cursor itself: a show
  // waiting for a key with nothing blinking on screen sleeps until one comes.
  bool wants_every_frame() const override { return false; }
  bool shows_cursor_blink() const override { return false; }
  void present(const pc::Machine& machine, std::uint64_t frame) override;
  void bell() override;

  // Draws the machine as it is now, gives the cells around the picture their terminal's own
  // colours back and lets go of the terminal, the cursor where the machine has it. For the end
  // of the program; after an early end (end()), abandon() instead.
  void finish(const pc::Machine& machine);
  // Lets go of the terminal after the program was ended early.
  virtual void abandon() = 0;

  // Whether the show waits for a terminal large enough.
  bool too_small() const { return too_small_; }

 protected:
  // `most_keys`: how many keys may wait for room in the BIOS buffer before more are lost.
  CellHost(Profile profile, std::size_t most_keys, hostcore::RealClock::Source real);

  // Writes `bytes` to the terminal; on a failure the terminal is gone (gone_).
  virtual void send(std::string_view bytes) = 0;
  // Whether a frame may be drawn now. A host that says no draws the newest frame itself once it
  // can (redraw()).
  virtual bool room_to_draw() { return true; }
  // Before the last screen: a host whose reader may be behind waits, a bounded time, for room
  // to send it.
  virtual void wait_for_room() {}
  // Lets go of the terminal at the end of the program, after `cursor` (a cursor position).
  virtual void let_go(const std::string& cursor) = 0;
  // Where a key decoded from the terminal goes: the queue for the show.
  virtual void take(Keystroke key) { keys_.push(key); }
  // The clock goes on once the terminal is large enough again.
  virtual void resume_clock() { clock_.resume(); }

  // The terminal's size in cells as it says it is (`known`: it says one at all): while it is
  // smaller than 80x25 the show pauses and the terminal is told why; once it is large enough
  // again the clock goes on and the next frame draws everything. A change of size makes the
  // next frame draw everything too.
  void set_size(int columns, int rows, bool known);
  // Tells the terminal again that it is too small, at the size it said last.
  void tell_too_small();
  // Draws the last frame the machine showed again, when the show is running and there is a
  // terminal to draw on.
  void redraw();
  // Draws frame `frame` of `machine` as a change from what the terminal shows.
  void draw(const pc::Machine& machine, std::uint64_t frame);
  // The picture of frame `frame` of `machine`, for the renderer to take at once; nullptr when
  // the terminal shows it already.
  const Picture* compose_if_changed(const pc::Machine& machine, std::uint64_t frame);

  // Decodes bytes from the terminal into keys (take()); while the show waits for a larger
  // terminal, Ctrl-C ends the program.
  void decode(std::string_view bytes);
  // A wait's timeout, no later than the moment what the decoder has pending (a lone ESC) must be
  // settled; `taking`: keys are being taken from the terminal at all.
  std::uint64_t settle_timeout(std::uint64_t timeout_ns, bool taking) const;
  // Settles what the decoder has pending once its moment has come.
  void settle_decoder();
  // Hands the machine its keys, unless the show waits for a larger terminal.
  void deliver_keys(pc::Machine& machine);

  // Ends the program with `status`; finish() then abandons the terminal.
  [[noreturn]] void end(int status, std::string message);

  Renderer renderer_;
  // What the last picture drawn was composed from: the machine, its display's count of changes,
  // the phase of the text's blink, and what of the profile a picture depends on.
  struct Composed {
    const pc::Machine* machine;
    std::uint64_t changes;
    bool text_phase;
    Charset charset;
    ColourDepth colours;
    Brights brights;
    bool operator==(const Composed&) const = default;
  };
  std::optional<Composed> composed_;
  CharacterLooks looks_;  // what compose() keeps from the font
  std::string frame_bytes_;
  KeyDecoder decoder_;
  std::vector<Keystroke> decoded_;
  hostcore::KeyQueue keys_;
  bool too_small_ = false;
  int told_columns_ = 0;  // the size the terminal said last
  int told_rows_ = 0;
  bool gone_ = false;   // the terminal can no longer be written to or read
  bool ended_ = false;  // end() was called
  std::uint64_t last_frame_ = 0;
};

}  // namespace cells
