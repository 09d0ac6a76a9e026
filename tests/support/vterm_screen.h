// A terminal emulator (libvterm) for the tests: fed what the host writes, it says what a person
// would see in each cell, where the cursor is, and whether it shows.
#pragma once

#include <vterm.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp437.h"

namespace termtest {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct SeenCell {
  char32_t glyph = U' ';
  Rgb fg, bg;
  int fg_index = -1, bg_index = -1;  // the palette entries, for colours given as indexes
  bool default_fg = false, default_bg = false;  // the terminal's own colours, none given
  bool bold = false, blink = false;
};

// Every parameter of every SGR sequence (CSI ... m) in `bytes`, an empty one as 0.
inline std::vector<int> sgr_parameters(std::string_view bytes) {
  std::vector<int> all;
  for (std::size_t at = bytes.find("\x1b["); at != std::string_view::npos; at = bytes.find("\x1b[", at + 1)) {
    std::size_t end = at + 2;
    while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';')) ++end;
    if (end == bytes.size() || bytes[end] != 'm') continue;
    int value = 0;
    for (std::size_t i = at + 2; i <= end; ++i) {
      if (i == end || bytes[i] == ';') {
        all.push_back(value);
        value = 0;
      } else {
        value = value * 10 + (bytes[i] - '0');
      }
    }
  }
  return all;
}

// How many cursor-shape sequences (DECSCUSR, CSI Ps SP q) are in `bytes`.
inline std::size_t cursor_shapes(std::string_view bytes) {
  std::size_t n = 0;
  for (std::size_t at = bytes.find("\x1b["); at != std::string_view::npos; at = bytes.find("\x1b[", at + 1)) {
    std::size_t end = at + 2;
    while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') ++end;
    n += bytes.substr(end, 2) == " q" ? 1 : 0;
  }
  return n;
}

class VtermScreen {
 public:
  VtermScreen(int rows, int columns) : rows_(rows), columns_(columns) {
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // By name on a zeroed struct: libvterm's versions differ in how many callbacks it has, and
    // g++ warns of every member an initializer leaves out, designated or not.
    static const VTermScreenCallbacks callbacks = [] {
      VTermScreenCallbacks c{};
      c.settermprop = &VtermScreen::on_prop;
      c.bell = &VtermScreen::on_bell;
      c.sb_pushline = &VtermScreen::on_pushline;
      return c;
    }();
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    vterm_screen_reset(screen_, 1);
    vterm_output_set_callback(vt_, &VtermScreen::on_output, this);
  }
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;
  ~VtermScreen() { vterm_free(vt_); }

  void feed(std::string_view bytes) {
    vterm_input_write(vt_, bytes.data(), bytes.size());
    fed_ += bytes.size();
  }
  // What a CP437 terminal is sent: each byte from 80h on is that code's character. (Fed as
  // UTF-8, such bytes could join across an escape sequence into a character of no width.)
  void feed_cp437(std::string_view bytes) {
    std::string utf8;
    for (const char c : bytes) {
      const auto b = static_cast<std::uint8_t>(c);
      if (b < 0x80) {
        utf8.push_back(c);
      } else {
        pc::append_utf8(utf8, pc::cp437_to_unicode(b));
      }
    }
    feed(utf8);
  }
  void resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    vterm_set_size(vt_, rows, columns);
  }

  SeenCell cell(int row, int column) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &c);
    SeenCell seen;
    seen.glyph = c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
    seen.bold = c.attrs.bold != 0;
    seen.blink = c.attrs.blink != 0;
    VTermColor fg = c.fg, bg = c.bg;
    if (c.attrs.reverse) std::swap(fg, bg);
    if (VTERM_COLOR_IS_INDEXED(&fg)) seen.fg_index = fg.indexed.idx;
    if (VTERM_COLOR_IS_INDEXED(&bg)) seen.bg_index = bg.indexed.idx;
    seen.default_fg = VTERM_COLOR_IS_DEFAULT_FG(&fg) || VTERM_COLOR_IS_DEFAULT_BG(&fg);
    seen.default_bg = VTERM_COLOR_IS_DEFAULT_FG(&bg) || VTERM_COLOR_IS_DEFAULT_BG(&bg);
    vterm_screen_convert_color_to_rgb(screen_, &fg);
    vterm_screen_convert_color_to_rgb(screen_, &bg);
    seen.fg = {fg.rgb.red, fg.rgb.green, fg.rgb.blue};
    seen.bg = {bg.rgb.red, bg.rgb.green, bg.rgb.blue};
    return seen;
  }
  // Row `row` as UTF-8, trailing blanks kept.
  std::string text(int row) const {
    std::string out;
    for (int c = 0; c < columns_; ++c) {
      char32_t g = cell(row, c).glyph;
      if (g < 0x80) {
        out.push_back(static_cast<char>(g));
      } else if (g < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (g >> 6)));
        out.push_back(static_cast<char>(0x80 | (g & 0x3F)));
      } else {
        out.push_back(static_cast<char>(0xE0 | (g >> 12)));
        out.push_back(static_cast<char>(0x80 | ((g >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (g & 0x3F)));
      }
    }
    return out;
  }
  std::string all_text() const {
    std::string out;
    for (int r = 0; r < rows_; ++r) out += text(r) + "\n";
    return out;
  }
  VTermPos cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }
  bool cursor_visible() const { return cursor_visible_; }
  int cursor_shape() const { return cursor_shape_; }
  int bells() const { return bells_; }
  // Lines that scrolled off the top into the scroll-back.
  int scrolled_back() const { return pushed_; }
  std::size_t bytes_fed() const { return fed_; }
  // What the emulated terminal answered (replies to queries).
  const std::string& replies() const { return replies_; }

 private:
  static int on_prop(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<VtermScreen*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = value->boolean != 0;
    if (prop == VTERM_PROP_CURSORSHAPE) self->cursor_shape_ = value->number;
    return 1;
  }
  static int on_bell(void* user) {
    ++static_cast<VtermScreen*>(user)->bells_;
    return 1;
  }
  static int on_pushline(int, const VTermScreenCell*, void* user) {
    ++static_cast<VtermScreen*>(user)->pushed_;
    return 1;
  }
  static void on_output(const char* s, std::size_t len, void* user) {
    static_cast<VtermScreen*>(user)->replies_.append(s, len);
  }

  int rows_, columns_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  bool cursor_visible_ = true;
  int cursor_shape_ = VTERM_PROP_CURSORSHAPE_BLOCK;
  int bells_ = 0;
  int pushed_ = 0;
  std::size_t fed_ = 0;
  std::string replies_;
};

}  // namespace termtest
