// What the native program makes of the keys a browser test types: the show on the headless host,
// run in a folder, writing TALVEN.APP there, and the rasterizer's pictures of set frames.
//
//   talven_web_reference FOLDER KEYS [FRAME...] [end:FRAME...] [--pictures]
//
// KEYS are typed when the program asks for them (the first after the last FRAME asked for), each character with the scan code of the key
// that types it; "\n" is Enter, "\b" Backspace and "\x03" Ctrl-C, as the page gets them. A FRAME
// is drawn as the display shows it (FOLDER/frame-N.rgb, 720x400 RGB); end:FRAME draws the screen
// the show ends on, in the blink phases of frame N (FOLDER/end-N.rgb). --pictures writes a line
// for every frame to FOLDER/pictures.txt: the frame, the FNV-1a hash of its picture's RGB bytes,
// the cell height and whether the 16 text colours are green
// alone. Prints the exit status.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "hosts/web/start.h"
#include "platform/headless_host.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/raster.h"
#include "show/show.h"

namespace {

bool write_picture(const std::string& path, const pc::Machine& machine, std::uint64_t frame) {
  pc::Image image;
  pc::rasterize(machine, frame, image);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(image.rgb.data()), static_cast<std::streamsize>(image.rgb.size()));
  return static_cast<bool>(out);
}

std::uint16_t keystroke(char c) {
  switch (c) {
    case '\n': return 0x1C0D;
    case '\b': return 0x0E08;
    case '\x03': return 0x2E03;
    default: return pc::keystroke_for_character(static_cast<std::uint8_t>(c));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: talven_web_reference FOLDER KEYS [FRAME...] [end:FRAME...]\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::map<std::uint64_t, bool> frames;
  std::vector<std::uint64_t> ends;
  bool pictures = false;
  std::uint64_t first_key_ns = 0;  // 0: after the last frame asked for
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--pictures") {
      pictures = true;
    } else if (arg.rfind("key-at:", 0) == 0) {
      first_key_ns = std::strtoull(arg.c_str() + 7, nullptr, 10);
    } else if (arg.rfind("end:", 0) == 0) {
      ends.push_back(std::strtoull(arg.c_str() + 4, nullptr, 10));
    } else {
      frames[std::strtoull(arg.c_str(), nullptr, 10)] = true;
    }
  }
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir < 0) {
    std::perror(folder.c_str());
    return 2;
  }

  pc::HeadlessHost host;
  // The first key ends the banner, which waits for one: it comes after the frames asked for,
  // so that they show what a page shows before its first key. The rest come when asked.
  const std::string keys = argv[2];
  std::uint64_t first_at = frames.empty() ? 0 : pc::retrace_start_ns(frames.rbegin()->first + 1);
  // Or at the moment the page's show took it, to the nanosecond: a banner step later or sooner
  // would move every later effect against the frames.
  if (first_key_ns != 0) first_at = first_key_ns;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i == 0 && first_at != 0) {
      host.key_at(first_at, keystroke(keys[i]));
    } else {
      host.key_when_asked(keystroke(keys[i]));
    }
  }
  bool ok = true;
  std::ofstream list;
  if (pictures) list.open(folder + "/pictures.txt");
  pc::Image image;
  host.on_frame = [&](const pc::Machine& machine, std::uint64_t frame) {
    if (frames.count(frame) != 0) ok = write_picture(folder + "/frame-" + std::to_string(frame) + ".rgb", machine, frame) && ok;
    if (!pictures) return;
    pc::rasterize(machine, frame, image);
    std::uint32_t hash = 2166136261u;
    for (const std::uint8_t byte : image.rgb) hash = (hash ^ byte) * 16777619u;
    bool green = true;
    for (int c = 0; c < 16 && green; ++c) {
      const auto& rgb = machine.vga().dac(machine.vga().attribute_palette(c));
      green = rgb[0] <= 3 && rgb[2] <= 3;  // a fade of step 5 ends 3 short of its goal
    }
    list << frame << ' ' << hash << ' ' << machine.vga().cell_height() << ' ' << (green ? 1 : 0) << '\n';
  };
  pc::Machine machine(host);
  machine.set_directory(dir);
  web::starting_screen(machine);
  const int status = pc::run_program(machine, run_show);
  for (const std::uint64_t frame : ends) {
    ok = write_picture(folder + "/end-" + std::to_string(frame) + ".rgb", machine, frame) && ok;
  }
  ::close(dir);
  std::printf("%d\n", status);
  return ok ? 0 : 1;
}
