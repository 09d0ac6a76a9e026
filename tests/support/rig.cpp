/*
 * Supplies what the show tests compare against. The expected application text is rebuilt from the
 * header and template tables, independently of the form code. The DAC and register 9 values come
 * from one mode set on a separate machine, run at first use and shared by both accessors.
 */
#include "tests/support/rig.h"

#include <dirent.h>

#include <cstring>

#include "data/data.h"
#include "vga/text_mode.h"

namespace show_test {

int Rig::entries() const {
  // closedir closes the descriptor it was given, so a duplicate keeps dirfd open for later calls.
  const int fd = dup(dirfd);
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) return -1;
  // The duplicate shares its read position with dirfd; without rewinding, a second count would
  // start at the end and give 0.
  rewinddir(dir);
  int n = 0;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") ++n;
  }
  closedir(dir);
  return n;
}

namespace {

std::string crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

std::string expected_application(const std::array<std::string, 16>& answers) {
  std::string out;
  for (const char* line : application_header) out += crlf(line);
  const int section_at[5] = {0, 3, 6, 9, 11};
  int section = 0;
  for (int field = 0; field < 16; ++field) {
    // Section headers go before fields 0, 3, 6, 9 and 11.
    if (section < 5 && section_at[section] == field) out += crlf(section_headers[section++]);
    const std::string templ = field_templates[field];
    const std::size_t percent = templ.find("%-");
    // stoul stops at the first non-digit: "%-26s" gives 26.
    const std::size_t width = std::stoul(templ.substr(percent + 2));
    std::string text = answers[static_cast<std::size_t>(field)].c_str();  // ends at the first 0
    text = text.substr(0, width);
    text.resize(width, ' ');
    out += crlf(templ.substr(0, percent) + text + "\n");
  }
  return out;
}

namespace {

struct Standard {
  std::array<std::array<std::uint8_t, 3>, 256> dac{};
  std::uint8_t register_9 = 0;
};

const Standard& standard() {
  static const Standard s = [] {
    Standard out;
    pc::HeadlessHost host;
    pc::Machine machine(host);
    // Overwrites every entry first, so the values read back come from the mode set, not the
    // machine's initial state.
    for (int i = 0; i < 256; ++i) machine.vga().set_dac(i, 1, 2, 3);
    pc::run_program(machine, [] { set_text_mode(); });
    for (int i = 0; i < 256; ++i) out.dac[static_cast<std::size_t>(i)] = machine.vga().dac(i);
    out.register_9 = machine.vga().crtc(9);
    return out;
  }();
  return s;
}

}  // namespace

std::array<std::array<std::uint8_t, 3>, 256> standard_dac() { return standard().dac; }
std::uint8_t standard_maximum_scan_line() { return standard().register_9; }

}  // namespace show_test
