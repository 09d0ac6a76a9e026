// libFuzzer target for the telnet input path: whatever a caller sends, in whatever pieces, the
// telnet link gives only key bytes (never more than it was sent, but for what compression
// inflates, and never more than its bound a call), a window size within what NAWS can say and
// a printable terminal type; the key decoder takes what the link gives; and afterwards the link
// is ready for the next key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/cells/keys.h"
#include "hosts/serve/telnet.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  serve::TelnetLink link;
  link.start();
  cells::KeyDecoder decoder(cells::KeyDecoder::Mode::terminal);
  std::vector<cells::Keystroke> keystrokes;
  std::string keys;
  std::uint64_t t = 0;
  std::uint32_t seed = size > 0 ? data[0] * 2654435761u + 1 : 1;
  std::size_t at = size > 0 ? 1 : 0;
  while (at < size) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t piece = 1 + (seed >> 16) % 64;
    const std::size_t n = piece < size - at ? piece : size - at;
    keys.clear();
    link.receive(std::string_view(reinterpret_cast<const char*>(data + at), n), keys);
    check(keys.size() <= 4096);
    decoder.feed(keys, t, keystrokes);
    at += n;
    t += (seed >> 8) % 4 == 0 ? cells::kSequenceTimeoutNs : 1000;
    if (decoder.deadline() <= t) decoder.expire(keystrokes);
    link.outgoing().clear();
  }
  check(link.columns() >= 0 && link.columns() <= 65535 && link.rows() >= 0 && link.rows() <= 65535);
  for (const char c : link.terminal_type()) check(c >= 0x20 && c < 0x7F);
  check(link.terminal_type().size() <= 40);
  for (const cells::Keystroke k : keystrokes) check(k != 0);
  // SE ends whatever subnegotiation or command was left open; then a key is a key.
  keys.clear();
  link.receive("\xF0\xFF\xF0", keys);
  keys.clear();
  link.receive("a", keys);
  check(keys.ends_with("a"));
  return 0;
}
