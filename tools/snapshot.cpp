// snapshot: draws the display as PNG files, the way the VGA shows it.
//
//   snapshot --all DIR                 the three built-in screens and moments of a run of the show
//   snapshot --screen NAME OUT.png     form, intro or farewell, each in the font it is shown in
//   snapshot --source FILE.screen [--font talven|standard|FILE.font] OUT.png
//                                      a screen straight from its art source, before a build
//   snapshot --show MS OUT.png [--keys TEXT]
//   snapshot --frame N OUT.png [--keys TEXT]
//   snapshot --waiting OUT.png --keys TEXT
//                                      the display of a headless run of the show at virtual time
//                                      MS milliseconds, at displayed frame N, or when it waits for
//                                      a key after the last of TEXT; TEXT is typed whenever the
//                                      show waits for a key ("\n" is Enter), the first key of it
//                                      (the one that ends the banner) at 5 s
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "data/data.h"
#include "platform/headless_host.h"
#include "platform/machine.h"
#include "platform/raster.h"
#include "platform/rom.h"
#include "show/show.h"
#include "tools/art.h"

namespace {

// The keys of a sample run: one for the banner, then every field and the BBS question.
constexpr std::uint64_t kBannerKeyNs = 5'000'000'000;
const char kSampleKeys[] =
    " "
    "zed.fox\nZFX\nzed@fox.example\nhexgrid\nmoondog\n\nkiln\nrastaman\n\n"
    "y"
    "the crypt\n+1 555 0110\n"
    "i draw ansi and want a group that\nknows what a half-block is for.\n"
    "been lurking since the last\ncolly. here is my work.\nslirp.\n";

// A frame late enough that blinking text shows and the cursor is on.
constexpr std::uint64_t kStillFrame = 16;

int fail(const std::string& message) {
  std::fprintf(stderr, "snapshot: %s\n", message.c_str());
  return 1;
}

int usage() {
  std::fputs(
      "usage: snapshot --all DIR\n"
      "       snapshot --screen form|intro|farewell OUT.png\n"
      "       snapshot --source FILE.screen [--font talven|standard|FILE.font] OUT.png\n"
      "       snapshot --show MS OUT.png [--keys TEXT]\n"
      "       snapshot --frame N OUT.png [--keys TEXT]\n"
      "       snapshot --waiting OUT.png --keys TEXT\n",
      stderr);
  return 2;
}

bool save(const pc::Image& image, const std::string& path) {
  std::string error;
  if (!pc::write_png(image, path, &error)) {
    std::fprintf(stderr, "snapshot: %s\n", error.c_str());
    return false;
  }
  std::printf("%s\n", path.c_str());
  return true;
}

// A still screen on a freshly set-up PC: mode 03h, the given font, the cursor hidden.
pc::Image still(const std::uint8_t* cells, const std::uint8_t* font) {
  pc::HeadlessHost host;
  pc::Machine machine(host);
  machine.bios_set_mode(0x03);
  if (font != nullptr) machine.bios_load_font(16, 0, 256, 0, font);
  machine.bios_set_cursor_type(0x20, 0x00);
  std::memcpy(machine.text_memory(), cells, 4000);
  pc::Image image;
  pc::rasterize(machine, kStillFrame, image);
  return image;
}

const ScreenImage* builtin(const std::string& name, const std::uint8_t** font) {
  // The form and the intro are shown in the program's font, the farewell after the mode set.
  *font = name == "farewell" ? nullptr : font_image;
  if (name == "form") return &form_screen;
  if (name == "intro") return &intro_screen;
  if (name == "farewell") return &farewell_screen;
  return nullptr;
}

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char next = text[++i];
      out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Runs the show headless until the moment asked for and draws it: a time, a frame, or (with
// neither) the moment it waits for a key after the last one given. The application file goes to
// a scratch directory that is removed afterwards.
bool show_moment(std::optional<std::uint64_t> at_ns, std::optional<std::uint64_t> at_frame,
                 const std::string& keys, pc::Image& image, std::string* error) {
  char pattern[] = "/tmp/talven-snapshot-XXXXXX";
  const char* directory = mkdtemp(pattern);
  if (directory == nullptr) {
    *error = "cannot make a scratch directory";
    return false;
  }
  int dirfd = open(directory, O_DIRECTORY | O_RDONLY);

  pc::HeadlessHost host;
  pc::Machine machine(host);
  machine.set_directory(dirfd);
  machine.redirect_stdout([](std::string_view) {});
  if (!keys.empty()) {
    host.key_at(kBannerKeyNs, static_cast<std::uint8_t>(keys[0]));
    host.type_when_asked(keys.substr(1));
  }
  bool taken = false;
  std::uint64_t last_frame = 0;
  std::uint64_t idle_frames = 0;
  // A show that polls for keys keeps its clock running while it waits: once the keys have run
  // out, half a second of waiting is the moment; and nothing runs past an hour of virtual time.
  constexpr std::uint64_t kIdleFrames = 35;
  constexpr std::uint64_t kLastFrame = 70 * 3600;
  host.on_frame = [&](const pc::Machine& m, std::uint64_t frame) {
    last_frame = frame;
    if (taken) return;
    bool now = false;
    if (at_frame) {
      now = frame >= *at_frame;
    } else if (at_ns) {
      now = pc::retrace_start_ns(frame) >= *at_ns;
    } else {
      idle_frames = host.keys_left() == 0 && m.keys_waiting() == 0 ? idle_frames + 1 : 0;
      now = idle_frames >= kIdleFrames;
    }
    if (now) {
      pc::rasterize(m, frame, image);
      taken = true;
    }
    if (now || frame >= kLastFrame) throw pc::ProgramExit{0, ""};
  };
  host.on_keys_exhausted = [&](pc::Machine& m) {
    if (!taken && !at_ns && !at_frame) {
      pc::rasterize(m, last_frame, image);
      taken = true;
    }
    throw pc::ProgramExit{0, ""};
  };
  std::string message;
  pc::run_program(machine, run_show, &message);

  unlinkat(dirfd, "TALVEN.APP", 0);
  close(dirfd);
  rmdir(directory);
  if (!taken) *error = "the show ended before that moment";
  return taken;
}

int all(const std::string& dir) {
  struct Moment {
    const char* file;
    std::uint64_t ms;  // 0: when the keys run out
    std::string keys;
  };
  bool ok = true;
  for (const char* name : {"form", "intro", "farewell"}) {
    const std::uint8_t* font = nullptr;
    const ScreenImage* screen = builtin(name, &font);
    ok = save(still(screen->cells.data(), font), dir + "/" + name + "_screen.png") && ok;
  }
  // The banner running over the intro, and the form half filled in.
  const std::string half_filled(kSampleKeys, std::strchr(kSampleKeys, 'y') - kSampleKeys + 12);
  const Moment moments[] = {{"show_banner.png", 4500, kSampleKeys}, {"show_form.png", 0, half_filled}};
  for (const Moment& m : moments) {
    pc::Image image;
    std::string error;
    std::optional<std::uint64_t> at;
    if (m.ms != 0) at = m.ms * 1'000'000;
    if (!show_moment(at, std::nullopt, m.keys, image, &error)) {
      ok = false;
      std::fprintf(stderr, "snapshot: %s: %s\n", m.file, error.c_str());
      continue;
    }
    ok = save(image, dir + "/" + m.file) && ok;
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--all") return all(args[1]);
  if (args.size() == 3 && args[0] == "--screen") {
    const std::uint8_t* font = nullptr;
    const ScreenImage* screen = builtin(args[1], &font);
    if (screen == nullptr) return fail("no built-in screen \"" + args[1] + "\" (form, intro, farewell)");
    return save(still(screen->cells.data(), font), args[2]) ? 0 : 1;
  }
  if ((args.size() == 3 || args.size() == 5) && args[0] == "--source") {
    std::string text, error, font_name = "talven";
    if (args.size() == 5) {
      if (args[2] != "--font") return usage();
      font_name = args[3];
    }
    art::Screen screen;
    if (!art::read_file(args[1], text, &error) || !art::parse_screen(text, screen, &error)) {
      return fail(args[1] + ": " + error);
    }
    art::Font font{};
    const std::uint8_t* glyphs = nullptr;
    if (font_name == "talven") {
      glyphs = font_image;
    } else if (font_name != "standard") {
      if (!art::read_file(font_name, text, &error) || !art::parse_font(text, font, &error)) {
        return fail(font_name + ": " + error);
      }
      glyphs = font.data();
    }
    return save(still(screen.data(), glyphs), args.back()) ? 0 : 1;
  }
  if ((args.size() == 3 || args.size() == 5) && (args[0] == "--show" || args[0] == "--frame")) {
    std::string keys = kSampleKeys;
    if (args.size() == 5) {
      if (args[3] != "--keys") return usage();
      keys = unescape(args[4]);
    }
    char* end = nullptr;
    unsigned long long value = std::strtoull(args[1].c_str(), &end, 10);
    if (args[1].empty() || *end != '\0') return fail("\"" + args[1] + "\" is not a whole number");
    pc::Image image;
    std::string error;
    bool ok = args[0] == "--show" ? show_moment(value * 1'000'000ull, std::nullopt, keys, image, &error)
                                  : show_moment(std::nullopt, value, keys, image, &error);
    if (!ok) return fail(error);
    return save(image, args[2]) ? 0 : 1;
  }
  if (args.size() == 4 && args[0] == "--waiting" && args[2] == "--keys") {
    pc::Image image;
    std::string error;
    if (!show_moment(std::nullopt, std::nullopt, unescape(args[3]), image, &error)) return fail(error);
    return save(image, args[1]) ? 0 : 1;
  }
  return usage();
}
