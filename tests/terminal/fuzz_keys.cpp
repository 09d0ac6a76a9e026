// libFuzzer target for the key decoder: whatever a terminal sends, in whatever pieces and with
// whatever pauses, with or without keys of its entry's own, the decoder gives only real
// keystrokes, settles everything pending when the time runs out, and is then ready for the next
// key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "hosts/cells/keys.h"
#include "hosts/cells/profile.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void run(const std::uint8_t* data, std::size_t size, cells::KeyDecoder::Mode mode,
         const cells::Profile& profile = cells::Profile()) {
  cells::KeyDecoder decoder(mode, profile);
  std::vector<cells::Keystroke> out;
  std::uint64_t t = 0;
  // The first byte seeds how the rest is cut into reads and where the pauses fall.
  std::uint32_t seed = size > 0 ? data[0] * 2654435761u + 1 : 1;
  std::size_t at = size > 0 ? 1 : 0;
  while (at < size) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t piece = 1 + (seed >> 16) % 16;
    const std::size_t n = piece < size - at ? piece : size - at;
    decoder.feed(std::string_view(reinterpret_cast<const char*>(data + at), n), t, out);
    at += n;
    if (!decoder.idle() && mode == cells::KeyDecoder::Mode::terminal) {
      check(decoder.deadline() != UINT64_MAX);
    }
    if ((seed >> 8) % 4 == 0) {  // a pause long enough to settle what is pending
      t += cells::kSequenceTimeoutNs;
      if (decoder.deadline() <= t) decoder.expire(out);
    } else {
      t += 1000;
    }
  }
  decoder.expire(out);
  check(decoder.idle());
  for (cells::Keystroke k : out) check(k != 0);
  // Nothing before eats what follows.
  const std::size_t before = out.size();
  decoder.feed("a", t, out);
  check(out.size() == before + 1 && out.back() == 0x1E61);
}

}  // namespace

// A terminal whose entry names keys of its own, some where the grammar has others.
cells::Profile own_keys() {
  cells::Profile p;
  p.keys = {{pc::PcKey::del, "\x1b[P"}, {pc::PcKey::insert, "\x1b[L"}, {pc::PcKey::f1, "\x1b[[A"},
            {pc::PcKey::home, "\x1bOw"}, {pc::PcKey::end, "\x1b[4~"}, {pc::PcKey::f12, "\x1b[?5x"}};
  return p;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const cells::Profile profile = own_keys();
  run(data, size, cells::KeyDecoder::Mode::terminal);
  run(data, size, cells::KeyDecoder::Mode::terminal, profile);
  run(data, size, cells::KeyDecoder::Mode::stream);
  return 0;
}
