#include "hosts/cells/cell_host.h"

#include <algorithm>
#include <utility>

#include "platform/machine.h"

namespace cells {
namespace {

constexpr Keystroke kCtrlC = 0x2E03;

}  // namespace

CellHost::CellHost(Profile profile, std::size_t most_keys, hostcore::RealClock::Source real)
    : PolledHost(std::move(real)),
      renderer_(profile),
      decoder_(KeyDecoder::Mode::terminal, profile),
      keys_(most_keys) {}

void CellHost::set_size(int columns, int rows, bool known) {
  told_columns_ = columns;
  told_rows_ = rows;
  renderer_.set_terminal_size(columns, rows);
  // A new size: the terminal may have moved or cleared what it shows.
  renderer_.invalidate();
  const bool fits = !known || (columns >= kTermColumns && rows >= kTermRows);
  if (!fits) {
    if (!too_small_) {
      too_small_ = true;
      clock_.pause();
    }
    tell_too_small();
  } else if (too_small_) {
    too_small_ = false;
    resume_clock();
  }
}

void CellHost::tell_too_small() {
  send(too_small_message(told_columns_, told_rows_, renderer_.depth().cursor_shape));
}

// Drawing takes no time on the emulated clock: the program that reads the retrace bit right
// after a frame must still find the retrace in progress.
void CellHost::draw(const pc::Machine& machine, std::uint64_t frame) {
  const hostcore::RealClock::Hold hold(clock_);
  frame_bytes_.clear();
  if (const Picture* picture = compose_if_changed(machine, frame)) renderer_.update(*picture, frame_bytes_);
  send(frame_bytes_);
}

// The terminal shows the picture of the last frame drawn while the display shows what it showed
// then (the same count of changes, the same phase of the text's blink, and no colours changed
// while the frame was scanned) and nothing has put the terminal's contents in doubt since.
// Otherwise the frame is composed into a picture of the thread's own, which the renderer takes
// at once: a board's callers share a few, and what the terminal shows is the renderer's.
const Picture* CellHost::compose_if_changed(const pc::Machine& machine, std::uint64_t frame) {
  const pc::Vga& vga = machine.vga();
  const Profile& profile = renderer_.depth();
  const Composed now{&machine, vga.display_changes(), pc::text_phase_on(frame), profile.charset, profile.colours,
                     profile.brights};
  if (composed_ && *composed_ == now && vga.scan_log(frame) == nullptr && renderer_.valid()) return nullptr;
  thread_local Picture picture;
  compose(machine, frame, profile, picture, &looks_);
  composed_ = now;
  return &picture;
}

void CellHost::redraw() {
  if (last_machine_ == nullptr || too_small_ || gone_ || !room_to_draw()) return;
  draw(*last_machine_, last_frame_);
}

void CellHost::present(const pc::Machine& machine, std::uint64_t frame) {
  last_machine_ = &machine;
  last_frame_ = frame;
  redraw();
}

void CellHost::bell() {
  if (!too_small_ && !gone_) send("\a");
}

void CellHost::decode(std::string_view bytes) {
  decoded_.clear();
  decoder_.feed(bytes, clock_.real(), decoded_);
  // While the show waits for a larger terminal, Ctrl-C is the way out.
  if (too_small_ && std::find(decoded_.begin(), decoded_.end(), kCtrlC) != decoded_.end()) {
    end(130, "left while the terminal was too small; nothing was written");
  }
  for (const Keystroke k : decoded_) take(k);
}

std::uint64_t CellHost::settle_timeout(std::uint64_t timeout_ns, bool taking) const {
  const std::uint64_t settle_at = taking ? decoder_.deadline() : UINT64_MAX;
  if (settle_at == UINT64_MAX) return timeout_ns;
  const std::uint64_t t = clock_.real();
  return std::min(timeout_ns, settle_at > t ? settle_at - t : 0);
}

void CellHost::settle_decoder() {
  if (decoder_.deadline() > clock_.real()) return;
  decoded_.clear();
  decoder_.expire(decoded_);
  for (const Keystroke k : decoded_) take(k);
}

void CellHost::deliver_keys(pc::Machine& machine) {
  // While the show waits for a larger terminal, keys and a Ctrl-Break wait too.
  if (!too_small_) keys_.deliver(machine);
}

void CellHost::end(int status, std::string message) {
  ended_ = true;
  throw pc::ProgramExit{status, std::move(message)};
}

void CellHost::finish(const pc::Machine& machine) {
  if (ended_) {
    abandon();
    return;
  }
  last_machine_ = &machine;
  if (!too_small_ && !gone_) {
    wait_for_room();
    frame_bytes_.clear();
    if (const Picture* picture = compose_if_changed(machine, machine.frame_count())) {
      renderer_.update(*picture, frame_bytes_);
    }
    renderer_.release(frame_bytes_);
    send(frame_bytes_);
  }
  const int row = std::clamp(machine.cursor_row(), 0, kTermRows - 1);
  const int column = std::clamp(machine.cursor_column(), 0, kTermColumns - 1);
  let_go("\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H");
}

}  // namespace cells
