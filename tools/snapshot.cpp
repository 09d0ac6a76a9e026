// snapshot: draws the display as PNG files, the way the VGA shows it, and the show as a movie.
//
//   snapshot --all DIR                 the three built-in screens and moments of a run of the show
//   snapshot --screen NAME OUT.png     form, intro or farewell, each in the font it is shown in
//   snapshot --source FILE.screen [--font talven|standard|FILE.font] OUT.png
//                                      a screen straight from its art source, before a build
//   snapshot --font-sheet talven|standard|FILE.font OUT.png [--scale N]
//                                      all 256 glyphs in a 16x16 grid, N times (default 3),
//                                      each cell 9 dots wide with its ninth column shaded
//   snapshot --show MS OUT.png [--keys TEXT]
//   snapshot --frame N OUT.png [--keys TEXT]
//   snapshot --waiting OUT.png --keys TEXT
//                                      the display of a headless run of the show at virtual time
//                                      MS milliseconds, at displayed frame N, or when it waits for
//                                      a key after the last of TEXT; TEXT is typed whenever the
//                                      show waits for a key ("\n" is Enter), the first key of it
//                                      (the one that ends the banner) at 5 s
//   snapshot --icon SIZE OUT.png       the program's icon, SIZE x SIZE: the form's ring emblem
//   snapshot --movie OUT.gif [--keys TEXT] [--min-delay CS]
//                                      the whole show as an animated GIF, every frame as the VGA
//                                      shows it; TEXT is typed at a typist's pace, and the
//                                      farewell stays a while before the movie starts again; with
//                                      CS, no frame lasts less than CS hundredths (2 for web
//                                      browsers, which show a frame of 1 for 10)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "data/data.h"
#include "platform/headless_host.h"
#include "platform/machine.h"
#include "platform/png.h"
#include "platform/rom.h"
#include "show/show.h"
#include "tools/art.h"
#include "tools/movie.h"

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

// The movie's typist: a key every 110 ms, about nine a second. The farewell stays 3 s.
constexpr std::uint64_t kMovieKeySpacingNs = 110'000'000;
constexpr unsigned kMovieLingerCs = 300;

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
      "       snapshot --font-sheet talven|standard|FILE.font OUT.png [--scale N]\n"
      "       snapshot --show MS OUT.png [--keys TEXT]\n"
      "       snapshot --frame N OUT.png [--keys TEXT]\n"
      "       snapshot --waiting OUT.png --keys TEXT\n"
      "       snapshot --icon SIZE OUT.png\n"
      "       snapshot --movie OUT.gif [--keys TEXT] [--min-delay CS]\n",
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
  machine.video_bios().set_cursor_type(0x20, 0x00);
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

// The glyph table a font name stands for: the program's font, the adapter's standard font, or a
// font source file read into `storage`.
const std::uint8_t* named_font(const std::string& name, art::Font& storage, std::string* error) {
  if (name == "talven") return font_image;
  if (name == "standard") return pc::rom_font_8x16;
  std::string text;
  if (!art::read_file(name, text, error) || !art::parse_font(text, storage, error)) {
    *error = name + ": " + *error;
    return nullptr;
  }
  return storage.data();
}

// All 256 glyphs as the VGA draws them, code 16*row + column in a 16x16 grid with the hex digits
// of row and column at the edges. Each cell is the 9x16 dots of text mode scaled up by `scale`
// without smoothing; the ninth column has a dark grey ground so it can be told from the glyph's
// own eight, and where the line-graphics rule (codes C0h-DFh) repeats the eighth pixel into it,
// that copy is drawn in amber.
pc::Image font_sheet(const std::uint8_t* font, const std::uint8_t* label_font, int scale) {
  constexpr int kCellW = 9, kCellH = 16, kGap = 1;
  using Rgb = std::array<std::uint8_t, 3>;
  const Rgb ground = {0x2a, 0x2e, 0x3c}, ink = {0xf2, 0xf2, 0xf2}, paper = {0, 0, 0};
  const Rgb ninth_paper = {0x30, 0x30, 0x30}, ninth_ink = {0xff, 0xb0, 0x30}, label = {0x8c, 0x96, 0xb4};
  const int pitch_x = kCellW + kGap, pitch_y = kCellH + kGap;
  const int margin_x = kCellW + 2 * kGap, margin_y = kCellH + 2 * kGap;
  pc::Image image;
  image.width = (margin_x + 16 * pitch_x) * scale;
  image.height = (margin_y + 16 * pitch_y) * scale;
  image.rgb.assign(static_cast<std::size_t>(image.width) * image.height * 3, 0);
  auto dot = [&](int x, int y, const Rgb& c) {
    for (int dy = 0; dy < scale; ++dy) {
      for (int dx = 0; dx < scale; ++dx) {
        std::size_t at = (static_cast<std::size_t>(y * scale + dy) * image.width + x * scale + dx) * 3;
        std::memcpy(&image.rgb[at], c.data(), 3);
      }
    }
  };
  for (int y = 0; y < image.height / scale; ++y) {
    for (int x = 0; x < image.width / scale; ++x) dot(x, y, ground);
  }
  // A glyph's cell at (x, y); `boxed` is false for the labels, which have no ninth column.
  auto cell = [&](const std::uint8_t* glyph, int code, int x, int y, const Rgb& fg, const Rgb& bg, bool boxed) {
    for (int line = 0; line < kCellH; ++line) {
      const std::uint8_t bits = glyph[line];
      for (int px = 0; px < 8; ++px) dot(x + px, y + line, (bits >> (7 - px)) & 1 ? fg : bg);
      if (!boxed) continue;
      const bool copied = code >= 0xC0 && code <= 0xDF && (bits & 1);
      dot(x + 8, y + line, copied ? ninth_ink : ninth_paper);
    }
  };
  const char digits[] = "0123456789ABCDEF";
  for (int i = 0; i < 16; ++i) {
    const std::uint8_t* digit = label_font + static_cast<std::uint8_t>(digits[i]) * 16;
    cell(digit, 0, margin_x + i * pitch_x, kGap, label, ground, false);
    cell(digit, 0, kGap, margin_y + i * pitch_y, label, ground, false);
  }
  for (int code = 0; code < 256; ++code) {
    cell(font + code * 16, code, margin_x + (code % 16) * pitch_x, margin_y + (code / 16) * pitch_y, ink, paper,
         true);
  }
  return image;
}

// The icon: the ring emblem of the form screen alone, as the VGA shows it in the program's font.
// The emblem is the block and shade characters (and coloured blanks) of rows 1-13 right of the
// labels, so the invitation's text beside its lower edge is left out. Cut from the picture to its
// last lit pixels, it is drawn in the shape a 4:3 monitor gives it (a dot of the 720x400 picture
// is 1.35 times as tall as it is wide), centred on a black square and scaled to `size` by
// averaging 16 x 16 samples a pixel.
pc::Image icon(int size) {
  std::array<std::uint8_t, 4000> cells{};
  for (int cell = 0; cell < 2000; ++cell) cells[cell * 2] = ' ';
  for (int row = 1; row <= 13; ++row) {
    for (int col = 36; col < 80; ++col) {
      const int at = (row * 80 + col) * 2;
      const std::uint8_t ch = form_screen.cells[at], attr = form_screen.cells[at + 1];
      const bool block = ch == 0xDB || ch == 0xDC || ch == 0xDD || ch == 0xDE || ch == 0xDF ||
                         (ch >= 0xB0 && ch <= 0xB2);
      if (block || (attr & 0x70) != 0) {
        cells[at] = ch;
        cells[at + 1] = attr;
      }
    }
  }
  const pc::Image picture = still(cells.data(), font_image);
  int left = picture.width, right = -1, top = picture.height, bottom = -1;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const std::uint8_t* p = &picture.rgb[(static_cast<std::size_t>(y) * picture.width + x) * 3];
      if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  constexpr double kDotHeight = 1.35;
  const double width = right - left + 1, height = (bottom - top + 1) * kDotHeight;
  const double side = std::max(width, height) * 1.08;  // with a narrow black margin round it
  const double from_x = left - (side - width) / 2, from_y = top * kDotHeight - (side - height) / 2;
  constexpr int kSamples = 16;
  pc::Image out;
  out.width = out.height = size;
  out.rgb.assign(static_cast<std::size_t>(size) * size * 3, 0);
  for (int oy = 0; oy < size; ++oy) {
    for (int ox = 0; ox < size; ++ox) {
      unsigned sum[3] = {0, 0, 0};
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double u = from_x + (ox + (sx + 0.5) / kSamples) * side / size;
          const double v = from_y + (oy + (sy + 0.5) / kSamples) * side / size;
          const int x = static_cast<int>(std::floor(u)), y = static_cast<int>(std::floor(v / kDotHeight));
          if (x < left || x > right || y < top || y > bottom) continue;
          const std::uint8_t* p = &picture.rgb[(static_cast<std::size_t>(y) * picture.width + x) * 3];
          for (int c = 0; c < 3; ++c) sum[c] += p[c];
        }
      }
      for (int c = 0; c < 3; ++c) {
        out.rgb[(static_cast<std::size_t>(oy) * size + ox) * 3 + c] =
            static_cast<std::uint8_t>((sum[c] + kSamples * kSamples / 2) / (kSamples * kSamples));
      }
    }
  }
  return out;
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
  if ((args.size() == 3 || args.size() == 5) && args[0] == "--font-sheet") {
    int scale = 3;
    if (args.size() == 5) {
      if (args[3] != "--scale") return usage();
      char* end = nullptr;
      long value = std::strtol(args[4].c_str(), &end, 10);
      if (args[4].empty() || *end != '\0' || value < 1 || value > 8) {
        return fail("--scale takes a whole number from 1 to 8, not \"" + args[4] + "\"");
      }
      scale = static_cast<int>(value);
    }
    art::Font storage{};
    std::string error;
    const std::uint8_t* font = named_font(args[1], storage, &error);
    if (font == nullptr) return fail(error);
    return save(font_sheet(font, pc::rom_font_8x16, scale), args[2]) ? 0 : 1;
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
  if (args.size() == 3 && args[0] == "--icon") {
    char* end = nullptr;
    const long size = std::strtol(args[1].c_str(), &end, 10);
    if (args[1].empty() || *end != '\0' || size < 16 || size > 1024) {
      return fail("--icon takes a size in pixels from 16 to 1024, not \"" + args[1] + "\"");
    }
    return save(icon(static_cast<int>(size)), args[2]) ? 0 : 1;
  }
  if (args.size() >= 2 && args.size() % 2 == 0 && args[0] == "--movie") {
    movie::MovieOptions options;
    options.keys = kSampleKeys;
    for (std::size_t i = 2; i < args.size(); i += 2) {
      if (args[i] == "--keys") {
        options.keys = unescape(args[i + 1]);
      } else if (args[i] == "--min-delay") {
        char* end = nullptr;
        const long value = std::strtol(args[i + 1].c_str(), &end, 10);
        if (args[i + 1].empty() || *end != '\0' || value < 1 || value > 10) {
          return fail("--min-delay takes a whole number of hundredths from 1 to 10, not \"" + args[i + 1] + "\"");
        }
        options.min_delay_cs = static_cast<unsigned>(value);
      } else {
        return usage();
      }
    }
    options.key_spacing_ns = kMovieKeySpacingNs;
    options.linger_cs = kMovieLingerCs;
    movie::MovieFigures figures;
    std::string error;
    if (!movie::record_show(args[1], options, &figures, &error)) return fail(args[1] + ": " + error);
    std::printf("%s: %d frames (of %llu the VGA showed), %.2f s\n", args[1].c_str(), figures.frames,
                static_cast<unsigned long long>(figures.vga_frames), figures.duration_cs / 100.0);
    return 0;
  }
  if (args.size() == 4 && args[0] == "--waiting" && args[2] == "--keys") {
    pc::Image image;
    std::string error;
    if (!show_moment(std::nullopt, std::nullopt, unescape(args[3]), image, &error)) return fail(error);
    return save(image, args[1]) ? 0 : 1;
  }
  return usage();
}
