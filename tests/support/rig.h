// A PC on the headless host with a directory of its own, and what the tests look at on it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "data/types.h"
#include "form/application_record.h"
#include "platform/headless_host.h"
#include "platform/machine.h"
#include "platform/services.h"
#include "tests/support/scratch.h"

namespace show_test {

inline constexpr std::uint64_t kMs = 1'000'000;

// Keystrokes as the BIOS gives them: scan code high, character low.
inline constexpr std::uint16_t kEnter = 0x1C0D;
inline constexpr std::uint16_t kBackspace = 0x0E08;
inline constexpr std::uint16_t kCtrlC = 0x2E03;
inline constexpr std::uint16_t kCtrlG = 0x2207;
inline constexpr std::uint16_t kCtrlJ = 0x240A;
inline constexpr std::uint16_t kF1 = 0x3B00;
inline constexpr std::uint16_t kCursorLeft = 0x4B00;

struct Rig {
  support::Scratch folder{"talven-show"};  // the program's current directory
  pc::HeadlessHost host;
  pc::Machine machine{host};
  const int dirfd = folder.fd;
  std::string message;

  Rig() { machine.set_directory(dirfd); }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  int run(void (*program)()) { return pc::run_program(machine, program, &message); }

  void keys_when_asked(std::initializer_list<std::uint16_t> keys) {
    for (std::uint16_t k : keys) host.key_when_asked(k);
  }

  // TALVEN.APP as it stands in the rig's directory, if it is there.
  std::optional<std::string> application_file() const {
    const int fd = openat(dirfd, "TALVEN.APP", O_RDONLY);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char chunk[4096];
    for (;;) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
    return bytes;
  }

  // Names in the directory other than "." and "..".
  int entries() const;

  // Cells by column and row, 0-based, as everywhere in tests/support.
  const std::uint8_t* cell(int col, int row) const { return machine.text_memory() + row * 160 + col * 2; }
  std::uint8_t ch(int col, int row) const { return cell(col, row)[0]; }
  std::uint8_t attr(int col, int row) const { return cell(col, row)[1]; }
  // The characters of screen row `row` (0-based), all 80 of them.
  std::string row_text(int row) const {
    std::string s;
    for (int c = 0; c < 80; ++c) s += static_cast<char>(ch(c, row));
    return s;
  }
  bool screen_is(const ScreenImage& image) const {
    return std::equal(image.cells.begin(), image.cells.end(), machine.text_memory());
  }
};

// TALVEN.APP as it must read for these answers, made from the header texts and the field
// templates: each answer up to its first 0 byte, cut and padded to the template's width, every
// line feed written as CR LF.
std::string expected_application(const std::array<std::string, 16>& answers);

// What the DAC holds after a mode set, taken from a machine of its own.
std::array<std::array<std::uint8_t, 3>, 256> standard_dac();
// Register 9 after a mode set.
std::uint8_t standard_maximum_scan_line();

}  // namespace show_test
