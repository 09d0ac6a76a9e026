#include "hosts/cells/render.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "hosts/cells/cp437.h"
#include "platform/display.h"
#include "platform/machine.h"

namespace cells {
namespace {

// A cell whose contents the terminal may show otherwise than we know: never equal to a cell of
// a picture, so it is always drawn.
constexpr char32_t kUnknown = 0xFFFFFFFFu;
// An update longer than this goes inside synchronized-output markers; a shorter one is read by
// the terminal at once anyway, and the markers would be a good part of it.
constexpr std::size_t kSyncAbove = 512;

int digit_count(unsigned value) {
  if (value < 10) return 1;
  if (value < 100) return 2;
  if (value < 1000) return 3;
  int n = 4;
  for (value /= 10000; value != 0; value /= 10) ++n;
  return n;
}

// The decimal digits of 0-999, three to a number, for the numbers the renderer sends most (a
// colour's components, a row, a column).
struct Digits {
  char text[1000][3];
  Digits() {
    for (int i = 0; i < 1000; ++i) {
      text[i][0] = static_cast<char>('0' + i / 100);
      text[i][1] = static_cast<char>('0' + i / 10 % 10);
      text[i][2] = static_cast<char>('0' + i % 10);
    }
  }
};
const Digits kDigits;

// A sequence's bytes put together on the stack, to be appended to the output at once. No
// sequence the renderer makes is longer (an SGR of two 24-bit colours is 36 bytes).
struct Sequence {
  char text[64];
  std::size_t size = 0;
  void push_back(char c) { text[size++] = c; }
  void append(const char* bytes, std::size_t n) {
    std::memcpy(text + size, bytes, n);
    size += n;
  }
  Sequence& operator+=(std::string_view bytes) {
    append(bytes.data(), bytes.size());
    return *this;
  }
};

template <typename Out>
void append_number(Out& out, unsigned value) {
  if (value < 1000) {
    const int n = digit_count(value);
    out.append(kDigits.text[value] + 3 - n, static_cast<std::size_t>(n));
    return;
  }
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out.push_back(digits[--n]);
}

// CSI n final, the number left out when it is the sequence's default of 1.
int csi_cost(int n) { return 3 + (n != 1 ? digit_count(static_cast<unsigned>(n)) : 0); }
void csi(std::string& out, int n, char final_byte) {
  out += "\x1b[";
  if (n != 1) append_number(out, static_cast<unsigned>(n));
  out.push_back(final_byte);
}

int cup_cost(int row, int column) {
  return 3 + (row > 0 ? digit_count(static_cast<unsigned>(row + 1)) : 0) +
         (column > 0 ? 1 + digit_count(static_cast<unsigned>(column + 1)) : 0);
}

constexpr std::uint8_t kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

int nearest_cube_level(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i) {
    const int d = v - kCubeLevels[i];
    const int b = v - kCubeLevels[best];
    if (d * d < b * b) best = i;
  }
  return best;
}

// The VGA's 16 text colours in their standard shades, and the ANSI colour of each.
constexpr std::uint8_t kVga[16][3] = {
    {0, 0, 0},       {0, 0, 170},     {0, 170, 0},     {0, 170, 170},
    {170, 0, 0},     {170, 0, 170},   {170, 85, 0},    {170, 170, 170},
    {85, 85, 85},    {85, 85, 255},   {85, 255, 85},   {85, 255, 255},
    {255, 85, 85},   {255, 85, 255},  {255, 255, 85},  {255, 255, 255}};
constexpr std::uint8_t kAnsiOfVga[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

std::uint32_t colour_for(const pc::Rgb& c, ColourDepth depth) {
  switch (depth) {
    case ColourDepth::truecolor: return (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
    case ColourDepth::xterm256: return nearest_xterm256(c.r, c.g, c.b);
    case ColourDepth::ansi16: return nearest_ansi16(c.r, c.g, c.b);
    case ColourDepth::none: return 0;
  }
  return 0;
}

// The bytes of one colour's SGR parameters: "38;2;r;g;b", "38;5;n", "31", "91"...
int colour_cost(std::uint32_t colour, ColourDepth depth, bool background) {
  switch (depth) {
    case ColourDepth::truecolor:
      return 7 + digit_count((colour >> 16) & 0xFF) + digit_count((colour >> 8) & 0xFF) +
             digit_count(colour & 0xFF);
    case ColourDepth::xterm256: return 5 + digit_count(colour & 0xFF);
    case ColourDepth::ansi16: return background && colour >= 8 ? 3 : 2;
    case ColourDepth::none: return 0;
  }
  return 0;
}

template <typename Out>
void append_colour(Out& out, std::uint32_t colour, ColourDepth depth, bool background) {
  switch (depth) {
    case ColourDepth::truecolor:
      out += background ? "48;2;" : "38;2;";
      append_number(out, (colour >> 16) & 0xFF);
      out.push_back(';');
      append_number(out, (colour >> 8) & 0xFF);
      out.push_back(';');
      append_number(out, colour & 0xFF);
      return;
    case ColourDepth::xterm256:
      out += background ? "48;5;" : "38;5;";
      append_number(out, colour & 0xFF);
      return;
    case ColourDepth::ansi16:
      append_number(out, (colour < 8 ? (background ? 40 : 30) : (background ? 100 : 90)) + (colour & 7));
      return;
    case ColourDepth::none: return;
  }
}

// The glyph each code is drawn as in a character set (before the font is looked at).
struct GlyphTables {
  std::array<char32_t, 256> utf8{}, ascii{}, cp437{};
  GlyphTables() {
    for (int code = 0; code < 256; ++code) {
      const auto c = static_cast<std::uint8_t>(code);
      utf8[c] = cp437_glyph(c);
      ascii[c] = static_cast<char32_t>(ascii_stand_in(c));
      cp437[c] = cp437_sendable(c);
    }
  }
  const std::array<char32_t, 256>& for_charset(Charset charset) const {
    switch (charset) {
      case Charset::utf8: return utf8;
      case Charset::cp437: return cp437;
      case Charset::ascii:
      case Charset::latin1: return ascii;
    }
    return utf8;
  }
};

bool is_block(std::uint8_t code) { return code >= 0xDB && code <= 0xDF; }

// The half block that covers what `half` leaves uncovered; 0 for any other glyph.
char32_t other_half(char32_t half) {
  switch (half) {
    case U'▀': return U'▄';
    case U'▄': return U'▀';
    case U'▌': return U'▐';
    case U'▐': return U'▌';
    default: return 0;
  }
}

// A row's fingerprint, from every fourth of its cells: equal rows have equal fingerprints, and
// rows that differ mostly differ in many cells (a colour, a line of text), so that rows with
// equal fingerprints are few and are compared cell by cell.
std::uint64_t row_hash(const TermCell* cells) {
  std::uint64_t h = 0x243F6A8885A308D3ull;
  for (int c = 1; c < kTermColumns; c += 4) {
    const TermCell& cell = cells[c];
    const std::uint64_t word = (std::uint64_t{cell.glyph} << 32 | cell.fg) ^ (std::uint64_t{cell.bg} * 0x9E3779B97F4A7C15ull);
    h = (h ^ word) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
  }
  return h;
}

// Cells are compared as their bytes: a cell has no padding, and equal cells have equal bytes.
static_assert(std::has_unique_object_representations_v<TermCell>);
bool same_cells(const TermCell* a, const TermCell* b, std::size_t count) {
  return std::memcmp(a, b, count * sizeof(TermCell)) == 0;
}
bool same_row(const TermCell* a, const TermCell* b) { return same_cells(a, b, kTermColumns); }
bool same_picture_cells(const Picture& a, const Picture& b) {
  return same_cells(a.cells.data(), b.cells.data(), a.cells.size());
}

// Which glyphs of the font are empty, and which fill their cell (all nine dots of every line the
// cell shows), and so how each character code is drawn. A glyph counts as empty only when all of
// it is, so that while the cells are squashed the rows that stay in view keep their text.
void look_at_font(const pc::Machine& m, int height, const std::array<char32_t, 256>& glyphs, bool coloured, bool ascii,
                  std::array<CharacterLook, 256>& characters) {
  const int lines = std::max(height, 16);
  // A glyph's lines are looked at eight at a time, through masks of the lines that count.
  static_assert(pc::kFontSlotBytes == 32);
  std::uint8_t any_lines[32] = {}, every_lines[32] = {};
  for (int line = 0; line < 32; ++line) {
    any_lines[line] = line < lines ? 0xFF : 0x00;
    every_lines[line] = line < height ? 0x00 : 0xFF;  // lines that need not be set
  }
  std::uint64_t any_mask[4], every_mask[4];
  std::memcpy(any_mask, any_lines, sizeof any_mask);
  std::memcpy(every_mask, every_lines, sizeof every_mask);
  for (int code = 0; code < 256; ++code) {
    std::uint64_t glyph[4];
    std::memcpy(glyph, m.font_ram().data() + static_cast<std::size_t>(code) * pc::kFontSlotBytes, sizeof glyph);
    std::uint64_t any = 0, every = ~std::uint64_t{0};
    for (int i = 0; i < 4; ++i) {
      any |= glyph[i] & any_mask[i];
      every &= glyph[i] | every_mask[i];
    }
    const bool empty = any == 0;
    const bool full = every == ~std::uint64_t{0} && pc::Display::ninth_dot(static_cast<std::uint8_t>(code), 0xFF);
    const std::size_t c = static_cast<std::size_t>(code);
    characters[c].glyph = glyphs[c];
    characters[c].unseen = empty || glyphs[c] == U' ';
    characters[c].fills = coloured && (full || (ascii && is_block(static_cast<std::uint8_t>(code))));
  }
}

}  // namespace

std::uint8_t nearest_xterm256(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const int ri = nearest_cube_level(r), gi = nearest_cube_level(g), bi = nearest_cube_level(b);
  auto dist = [&](int cr, int cg, int cb) {
    return (r - cr) * (r - cr) + (g - cg) * (g - cg) + (b - cb) * (b - cb);
  };
  const int cube = dist(kCubeLevels[ri], kCubeLevels[gi], kCubeLevels[bi]);
  // Grey ramp 232-255: 8, 18, ..., 238.
  const int mean = (r + g + b) / 3;
  int gi2 = (mean - 8 + 5) / 10;
  if (gi2 < 0) gi2 = 0;
  if (gi2 > 23) gi2 = 23;
  const int level = 8 + 10 * gi2;
  const int grey = dist(level, level, level);
  if (grey < cube) return static_cast<std::uint8_t>(232 + gi2);
  return static_cast<std::uint8_t>(16 + 36 * ri + 6 * gi + bi);
}

std::uint8_t nearest_ansi16(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  int best = 0, best_d = 1 << 30;
  for (int i = 0; i < 16; ++i) {
    const int dr = r - kVga[i][0], dg = g - kVga[i][1], db = b - kVga[i][2];
    const int d = dr * dr + dg * dg + db * db;
    if (d < best_d) best = i, best_d = d;
  }
  return kAnsiOfVga[best];
}

std::uint8_t nearest_ansi8(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return nearest_ansi16(r, g, b) & 7;
}

void compose(const pc::Machine& m, std::uint64_t frame, const Profile& profile, Picture& out, CharacterLooks* cache) {
  static const GlyphTables tables;
  const std::array<char32_t, 256>& glyphs = tables.for_charset(profile.charset);
  const bool coloured = profile.colours != ColourDepth::none;
  const bool ascii = profile.charset == Charset::ascii || profile.charset == Charset::latin1;
  const pc::Display display(m, frame);

  // The 16 text colours as the DAC shows them now, and as the profile sends them.
  pc::Rgb rgb[16];
  std::uint32_t colour[16];
  for (int c = 0; c < 16; ++c) {
    rgb[c] = display.colour(c);
    colour[c] = colour_for(rgb[c], profile.colours);
  }
  // A terminal of 8 colours has no bright backgrounds: each text colour's nearest of the 8.
  const bool eight = profile.colours == ColourDepth::ansi16 && profile.brights == Brights::bold;
  std::uint32_t dark[16];
  for (int c = 0; c < 16; ++c) dark[c] = eight ? nearest_ansi8(rgb[c].r, rgb[c].g, rgb[c].b) : colour[c];
  const bool full_block = profile.charset == Charset::utf8 || profile.charset == Charset::cp437;

  // What a cell takes from its character, and from its attribute, worked out for each of the
  // 256 of either (the characters' once for a font, a cell height and a profile): a cell is
  // then two looks.
  std::optional<CharacterLooks> own;
  CharacterLooks& looks = cache != nullptr ? *cache : own.emplace();
  const CharacterLooks::Key key{m.vga().font_generation(), display.cell_height(), profile.charset, profile.colours};
  if (cache == nullptr || !(looks.key == key)) {
    look_at_font(m, display.cell_height(), glyphs, coloured, ascii, looks.characters);
    looks.key = key;
  }
  const std::array<CharacterLook, 256>& characters = looks.characters;
  struct Attribute {
    std::uint32_t fg_colour, bg_colour;  // as the profile sends them
    std::uint8_t fg, bg;                 // the text colours
    bool seen;        // the glyph shows: not blinked away, its colour not the background's
    bool one_colour;  // the profile gives the two colours as one
  };
  std::array<Attribute, 256> attributes;
  for (int a = 0; a < 256; ++a) {
    const pc::ShownCell shown = display.shown(0, static_cast<std::uint8_t>(a));
    attributes[static_cast<std::size_t>(a)] =
        Attribute{colour[shown.fg], colour[shown.bg], shown.fg, shown.bg,
                  !shown.hidden && rgb[shown.fg] != rgb[shown.bg], coloured && colour[shown.fg] == colour[shown.bg]};
  }

  // One cell, from its character and attribute bytes.
  const auto cell_of = [&](const std::uint8_t* at, TermCell& cell) {
    const CharacterLook& ch = characters[at[0]];
    const Attribute& attr = attributes[at[1]];
    const std::uint32_t fg = attr.fg_colour, bg = attr.bg_colour;
    // A glyph that does not show is a space in the background; one that fills its cell, a space
    // in the glyph's colour; one in two colours the profile cannot tell apart, a space. Worked
    // out without branches: which it is changes from cell to cell.
    const bool shows = attr.seen & !ch.unseen;
    const bool fills = shows & ch.fills;
    const bool glyph = shows & !ch.fills & !attr.one_colour;
    cell = TermCell{glyph ? ch.glyph : U' ', fills || glyph ? fg : bg, fills ? fg : bg};
    if (!eight || cell.bg < 8) return;
    // A bright background where the terminal has none: a cell all of it is the full block in
    // that colour as a (bold) foreground; a half block over a dark colour the other half block,
    // the colours swapped; anything else stands on the nearest of the 8. The text colour the
    // cell's background stands for:
    const int back = fills ? attr.fg : attr.bg;
    if (cell.glyph == U' ') {
      cell = full_block ? TermCell{U'█', cell.bg, dark[back]} : TermCell{U' ', dark[back], dark[back]};
    } else if (const char32_t other = other_half(cell.glyph); other != 0 && cell.fg < 8) {
      cell = TermCell{other, cell.bg, cell.fg};
    } else {
      const std::uint32_t near = dark[back];
      cell = cell.fg == near ? TermCell{U' ', near, near} : TermCell{cell.glyph, cell.fg, near};
    }
  };
  // A terminal row stands for 16 scan lines and shows what the middle one of them shows; a row
  // that runs past the end of text memory goes on at its start. The rows' bytes are asked for
  // from memory all at once (a board's callers share the caches, and a caller's text memory is
  // seldom still in them), not one after another as they are read.
  const std::uint8_t* texts[kTermRows];
  int before_wrap[kTermRows];
  for (int row = 0; row < kTermRows; ++row) {
    texts[row] = display.row_bytes(display.row_of_line(row * 16 + 8), before_wrap[row]);
    for (int at = 0; at < 2 * before_wrap[row]; at += 64) __builtin_prefetch(texts[row] + at);
  }
  const std::uint8_t* start = m.vga().text_memory();
  for (int row = 0; row < kTermRows; ++row) {
    TermCell* out_row = &out.cells[static_cast<std::size_t>(row * kTermColumns)];
    const int wrap = before_wrap[row];
    for (int col = 0; col < wrap; ++col) cell_of(texts[row] + 2 * col, out_row[col]);
    for (int col = wrap; col < kTermColumns; ++col) cell_of(start + 2 * (col - wrap), out_row[col]);
  }

  // The cursor: the terminal's own, in the cell whose scan lines the cursor's first line falls in,
  // a block when it covers at least half of its cell. The terminal blinks it itself.
  const pc::ShownCursor& shown = display.cursor();
  TermCursor& cursor = out.cursor;
  if (shown.enabled) {
    cursor.visible = true;
    cursor.row = (shown.row * display.cell_height() + shown.first_line) / 16;
    cursor.column = shown.column;
    cursor.block = (shown.last_line - shown.first_line + 1) * 2 >= display.cell_height();
  } else {
    cursor = TermCursor{};
  }
}

// ---------------------------------------------------------------------------------------------

// New rows top..bottom show what the terminal has on rows top + by .. bottom + by.
struct Renderer::Shift {
  int top = 0;
  int bottom = -1;
  int by = 0;
};

Renderer::Renderer(Profile profile) : profile_(profile) {
  black_ = colour_for(pc::Rgb{0, 0, 0}, profile_.colours);
}

void Renderer::copy_to(Renderer& trial) const {
  if (!(trial.profile_ == profile_)) trial.profile_ = profile_;
  trial.columns_ = columns_;
  trial.rows_ = rows_;
  trial.black_ = black_;
  trial.valid_ = valid_;
  trial.shown_ = shown_;
  trial.row_ = row_;
  trial.column_ = column_;
  trial.pen_fg_ = pen_fg_;
  trial.pen_bg_ = pen_bg_;
  trial.surround_black_ = surround_black_;
}

void Renderer::set_terminal_size(int columns, int rows) {
  columns = std::clamp(columns, kTermColumns, kMostColumns);
  rows = std::clamp(rows, kTermRows, kMostRows);
  if (columns == columns_ && rows == rows_) return;
  columns_ = columns;
  rows_ = rows;
  valid_ = false;
}

bool Renderer::surround() const {
  return profile_.colours != ColourDepth::none && (columns_ > kTermColumns || rows_ > kTermRows);
}

bool Renderer::can_erase(std::uint32_t bg) const {
  if (profile_.colours == ColourDepth::none) return true;
  // A bright background given by blinking is the pen's attribute, not its colour: what erasing
  // fills with is the client's to decide.
  return profile_.erase_in_colour && !(profile_.brights == Brights::ice && bg >= 8);
}

TermCell Renderer::blank() const {
  if (profile_.colours == ColourDepth::none) return TermCell{U' ', 0, 0};
  if (pen_bg_ < 0 || !can_erase(static_cast<std::uint32_t>(pen_bg_))) return TermCell{kUnknown, 0, 0};
  const auto bg = static_cast<std::uint32_t>(pen_bg_);
  return TermCell{U' ', bg, bg};
}

Renderer::Pen Renderer::pen_for(const Pen& from, const TermCell& cell, std::string* out) const {
  Pen to{from.fg, from.bg, 0};
  if (profile_.colours == ColourDepth::none) return to;
  const bool set_bg = from.bg != static_cast<std::int64_t>(cell.bg);
  const bool set_fg = cell.glyph != U' ' && from.fg != static_cast<std::int64_t>(cell.fg);
  if (!set_fg && !set_bg) return to;
  to.cost = 3;
  bool first = true;
  Sequence sgr;
  auto parameter = [&](unsigned n) {
    to.cost += (first ? 0 : 1) + digit_count(n);
    if (out != nullptr) {
      if (!first) sgr.push_back(';');
      append_number(sgr, n);
    }
    first = false;
  };
  if (out != nullptr) sgr += "\x1b[";
  if (profile_.colours != ColourDepth::ansi16 || profile_.brights == Brights::aixterm) {
    if (set_fg) {
      to.cost += colour_cost(cell.fg, profile_.colours, false);
      if (out != nullptr) append_colour(sgr, cell.fg, profile_.colours, false);
      to.fg = cell.fg;
    }
    if (set_bg) {
      to.cost += (set_fg ? 1 : 0) + colour_cost(cell.bg, profile_.colours, true);
      if (out != nullptr) {
        if (set_fg) sgr.push_back(';');
        append_colour(sgr, cell.bg, profile_.colours, true);
      }
      to.bg = cell.bg;
    }
  } else {
    // The dark colours, bold for a bright foreground and (iCE) blink for a bright background.
    // A pen that is not known is one just reset: neither bold nor blinking. A BBS client may
    // know no SGR that ends bold or blink alone: it resets and sets again what it must.
    const bool ice = profile_.brights == Brights::ice;
    const std::int64_t fg = set_fg ? cell.fg : from.fg;
    const bool bold_was = from.fg >= 8, bold = fg >= 8;
    const bool blink_was = ice && from.bg >= 8, blink = ice && cell.bg >= 8;
    const bool reset = ice && ((bold_was && !bold) || (blink_was && !blink));
    if (reset) {
      parameter(0);
      to.fg = cell.glyph != U' ' ? fg : -1;
      if (to.fg >= 0) parameter(30 + static_cast<unsigned>(to.fg & 7));
      if (to.fg >= 8) parameter(1);
      parameter(40 + (cell.bg & 7));
      if (blink) parameter(5);
    } else {
      if (set_fg && (from.fg < 0 || (from.fg & 7) != (fg & 7))) parameter(30 + static_cast<unsigned>(fg & 7));
      if (bold != bold_was) parameter(bold ? 1 : 22);
      if (set_bg && (from.bg < 0 || (from.bg & 7) != (cell.bg & 7))) parameter(40 + (cell.bg & 7));
      if (blink && !blink_was) parameter(5);
      if (first) parameter(40 + (cell.bg & 7));  // never an empty SGR, which would reset it all
      to.fg = fg;
    }
    to.bg = cell.bg;
  }
  if (out != nullptr) {
    sgr.push_back('m');
    out->append(sgr.text, sgr.size);
  }
  return to;
}

void Renderer::set_pen(const TermCell& cell, std::string& out) {
  const Pen to = pen_for(Pen{pen_fg_, pen_bg_, 0}, cell, &out);
  pen_fg_ = to.fg;
  pen_bg_ = to.bg;
}

void Renderer::set_background(std::uint32_t bg, std::string& out) { set_pen(TermCell{U' ', bg, bg}, out); }

int Renderer::glyph_cost(char32_t glyph) const {
  if (profile_.charset != Charset::utf8 || glyph < 0x80) return 1;
  return glyph < 0x800 ? 2 : glyph < 0x10000 ? 3 : 4;
}

void Renderer::put_glyph(char32_t glyph, std::string& out) {
  switch (profile_.charset) {
    case Charset::utf8: append_utf8(out, glyph); return;
    case Charset::cp437: out.push_back(static_cast<char>(cp437_byte(glyph))); return;
    case Charset::ascii:
    case Charset::latin1: out.push_back(glyph < 0x80 ? static_cast<char>(glyph) : '?'); return;
  }
}

void Renderer::advance(int cells) {
  column_ += cells;
  if (column_ >= columns_) column_ = -1;  // at the margin: the next character would wrap
}

// The cheapest way there: the absolute move, or a vertical step (line feeds, up or down, to a
// row) with a horizontal one (carriage return, back spaces, forward or back, to a column).
namespace {
enum class Vertical : std::uint8_t { none, feeds, down, up, to_row };
enum class Horizontal : std::uint8_t { none, cr, cr_forward, forward, back_spaces, back, to_column };
struct MovePlan {
  int cost = 0;
  bool absolute = false;
  Vertical v = Vertical::none;
  Horizontal h = Horizontal::none;
};

MovePlan plan_move(int from_row, int from_column, int row, int column) {
  MovePlan best;
  best.absolute = true;
  best.cost = cup_cost(row, column);
  if (from_row < 0) return best;
  struct Option {
    int cost;
    int kind;
  };
  Option vertical[3];
  int nv = 0;
  const int dr = row - from_row;
  if (dr == 0) {
    vertical[nv++] = {0, static_cast<int>(Vertical::none)};
  } else {
    if (dr > 0) {
      vertical[nv++] = {dr, static_cast<int>(Vertical::feeds)};
      vertical[nv++] = {csi_cost(dr), static_cast<int>(Vertical::down)};
    } else {
      vertical[nv++] = {csi_cost(-dr), static_cast<int>(Vertical::up)};
    }
    vertical[nv++] = {csi_cost(row + 1), static_cast<int>(Vertical::to_row)};
  }
  Option horizontal[4];
  int nh = 0;
  if (from_column >= 0) {
    const int dc = column - from_column;
    if (dc == 0) {
      horizontal[nh++] = {0, static_cast<int>(Horizontal::none)};
    } else if (dc > 0) {
      horizontal[nh++] = {csi_cost(dc), static_cast<int>(Horizontal::forward)};
    } else {
      if (-dc <= 4) horizontal[nh++] = {-dc, static_cast<int>(Horizontal::back_spaces)};
      horizontal[nh++] = {csi_cost(-dc), static_cast<int>(Horizontal::back)};
    }
  }
  if (column == 0) {
    horizontal[nh++] = {1, static_cast<int>(Horizontal::cr)};
  } else {
    horizontal[nh++] = {1 + csi_cost(column), static_cast<int>(Horizontal::cr_forward)};
  }
  horizontal[nh++] = {csi_cost(column + 1), static_cast<int>(Horizontal::to_column)};
  for (int i = 0; i < nv; ++i) {
    for (int j = 0; j < nh; ++j) {
      const int cost = vertical[i].cost + horizontal[j].cost;
      if (cost < best.cost) {
        best.cost = cost;
        best.absolute = false;
        best.v = static_cast<Vertical>(vertical[i].kind);
        best.h = static_cast<Horizontal>(horizontal[j].kind);
      }
    }
  }
  return best;
}
}  // namespace

int Renderer::move_cost(int row, int column) const {
  if (row == row_ && column == column_) return 0;
  return plan_move(row_, column_, row, column).cost;
}

void Renderer::move_to(int row, int column, std::string& out) {
  if (row == row_ && column == column_) return;
  const MovePlan plan = plan_move(row_, column_, row, column);
  if (plan.absolute) {
    out += "\x1b[";
    if (row > 0) append_number(out, static_cast<unsigned>(row + 1));
    if (column > 0) {
      out.push_back(';');
      append_number(out, static_cast<unsigned>(column + 1));
    }
    out.push_back('H');
  } else {
    // A column given absolutely first: it also settles a cursor waiting at the margin.
    switch (plan.h) {
      case Horizontal::cr: out.push_back('\r'); break;
      case Horizontal::cr_forward:
        out.push_back('\r');
        csi(out, column, 'C');
        break;
      case Horizontal::to_column: csi(out, column + 1, 'G'); break;
      default: break;
    }
    switch (plan.v) {
      case Vertical::feeds: out.append(static_cast<std::size_t>(row - row_), '\n'); break;
      case Vertical::down: csi(out, row - row_, 'B'); break;
      case Vertical::up: csi(out, row_ - row, 'A'); break;
      case Vertical::to_row: csi(out, row + 1, 'd'); break;
      case Vertical::none: break;
    }
    switch (plan.h) {
      case Horizontal::forward: csi(out, column - column_, 'C'); break;
      case Horizontal::back_spaces: out.append(static_cast<std::size_t>(column_ - column), '\b'); break;
      case Horizontal::back: csi(out, column_ - column, 'D'); break;
      default: break;
    }
  }
  row_ = row;
  column_ = column;
}

// ---------------------------------------------------------------------------------------------

void Renderer::clear_screen(const Picture& next, std::string& out) {
  // The colour to clear in: black around the picture; else the picture's commonest background.
  std::uint32_t clear = black_;
  if (!surround() && profile_.colours != ColourDepth::none) {
    std::uint32_t seen[16];
    int counts[16] = {};
    int kinds = 0;
    for (const TermCell& cell : next.cells) {
      if (!can_erase(cell.bg)) continue;
      int i = 0;
      while (i < kinds && seen[i] != cell.bg) ++i;
      if (i == kinds) {
        if (kinds == 16) continue;
        seen[kinds++] = cell.bg;
      }
      ++counts[i];
    }
    for (int i = 1; i < kinds; ++i) {
      if (counts[i] > counts[0]) std::swap(counts[i], counts[0]), std::swap(seen[i], seen[0]);
    }
    if (kinds > 0) clear = seen[0];
  }
  // Attributes reset, no scrolling region left by anyone, the screen cleared.
  out += "\x1b[0";
  pen_fg_ = pen_bg_ = -1;
  if (profile_.colours != ColourDepth::none && profile_.erase_in_colour) {
    out.push_back(';');
    append_colour(out, clear, profile_.colours, true);
    pen_bg_ = clear;
  }
  out += "m\x1b[r\x1b[H\x1b[2J";
  row_ = column_ = 0;
  const TermCell cleared = blank();
  shown_.cells.fill(cleared);
  surround_black_ = surround() && profile_.erase_in_colour;
  if (surround() && !surround_black_) {
    // Erasing leaves the terminal's own colours: the cells around are written black.
    for (int row = 0; row < rows_; ++row) {
      const int from = row < kTermRows ? kTermColumns : 0;
      if (from >= columns_) continue;
      move_to(row, from, out);
      set_background(black_, out);
      out.append(static_cast<std::size_t>(columns_ - from), ' ');
      advance(columns_ - from);
    }
    surround_black_ = true;
  }
}

bool Renderer::find_shift(const Picture& next, const RowHashes& next_hashes, const RowHashes& shown_hashes,
                          Shift& shift) const {
  // Lines inserted and deleted span the terminal's width: around the picture they must come in
  // black, which takes erasing in colour.
  if (surround() && !profile_.erase_in_colour) return false;
  // A move gains only where a row that changed is wanted as the terminal shows it on another
  // row; rows with different fingerprints differ. A frame that changes every row in place (a fade)
  // ends here.
  bool candidate = false;
  for (int r = 0; r < kTermRows && !candidate; ++r) {
    const std::size_t at = static_cast<std::size_t>(r * kTermColumns);
    if (next_hashes[r] == shown_hashes[r] && same_row(&next.cells[at], &shown_.cells[at])) continue;
    for (int s = 0; s < kTermRows && !candidate; ++s) candidate = s != r && next_hashes[r] == shown_hashes[s];
  }
  if (!candidate) return false;
  // Every row, wanted and shown, named by the first row with its contents.
  const TermCell* rows[2 * kTermRows];
  int id[2 * kTermRows];
  for (int r = 0; r < 2 * kTermRows; ++r) {
    const Picture& from = r < kTermRows ? next : shown_;
    rows[r] = &from.cells[static_cast<std::size_t>((r % kTermRows) * kTermColumns)];
    const std::uint64_t hash = r < kTermRows ? next_hashes[r] : shown_hashes[r - kTermRows];
    id[r] = r;
    for (int e = 0; e < r; ++e) {
      const std::uint64_t other = e < kTermRows ? next_hashes[e] : shown_hashes[e - kTermRows];
      if (id[e] == e && other == hash && same_row(rows[e], rows[r])) {
        id[r] = e;
        break;
      }
    }
  }
  const int* want = id;
  const int* have = id + kTermRows;
  int best_gain = 0;
  for (int by = -(kTermRows - 1); by < kTermRows; ++by) {
    if (by == 0) continue;
    // Rows moving up start below the top row: deleting the top row is scrolling, and a terminal
    // may keep the row it scrolls off in its scroll-back.
    const int first = std::max(by > 0 ? 1 : 0, -by), last = std::min(kTermRows - 1, kTermRows - 1 - by);
    int start = -1, gain = 0;
    for (int i = first; i <= last + 1; ++i) {
      if (i <= last && want[i] == have[i + by]) {
        if (start < 0) start = i, gain = 0;
        gain += want[i] == have[i] ? 0 : 1;
        continue;
      }
      if (start >= 0 && gain > best_gain) {
        best_gain = gain;
        shift = Shift{start, i - 1, by};
      }
      start = -1;
    }
  }
  return best_gain > 0;
}

void Renderer::apply_shift(const Shift& s, std::string& out) {
  auto row_of = [this](int r) { return &shown_.cells[static_cast<std::size_t>(r * kTermColumns)]; };
  auto copy_row = [&](int to, int from) { std::copy(row_of(from), row_of(from) + kTermColumns, row_of(to)); };
  auto fill_row = [&](int r, const TermCell& cell) { std::fill(row_of(r), row_of(r) + kTermColumns, cell); };
  // What comes up from below the picture when lines are deleted: the surround, or new lines.
  auto from_below = [this]() {
    if (rows_ == kTermRows) return blank();
    if (profile_.colours == ColourDepth::none) return TermCell{U' ', 0, 0};
    return surround_black_ ? TermCell{U' ', black_, black_} : TermCell{kUnknown, 0, 0};
  };
  auto go_to_row = [&](int r) { move_to(r, column_ >= 0 ? column_ : 0, out); };
  const int last = kTermRows - 1;
  // The new lines reach into the surround (the terminal's width, or its foot): black.
  if (surround()) set_background(black_, out);

  if (s.by > 0) {
    const int k = s.by;
    // Deleting at the top of the block brings the rows below it up; lines inserted below it
    // put back what lies further down, unless the block reaches the bottom and what comes up
    // from below the picture is as it should be.
    const bool restore = s.bottom + k < last || (rows_ > kTermRows && !surround_black_ &&
                                                  profile_.colours != ColourDepth::none);
    go_to_row(s.top);
    csi(out, k, 'M');
    const TermCell below = from_below();
    for (int r = s.top; r <= last - k; ++r) copy_row(r, r + k);
    for (int r = last - k + 1; r <= last; ++r) fill_row(r, below);
    column_ = -1;
    if (restore) {
      go_to_row(s.bottom + 1);
      csi(out, k, 'L');
      for (int r = last; r >= s.bottom + 1 + k; --r) copy_row(r, r - k);
      const TermCell inserted = blank();
      for (int r = s.bottom + 1; r < s.bottom + 1 + k && r <= last; ++r) fill_row(r, inserted);
      column_ = -1;
    }
  } else {
    const int k = -s.by;
    // Lines deleted below the block keep what lies further down in place (the terminal's foot
    // may only be pushed off an 80x25 terminal); lines inserted above it push it down.
    if (!(s.bottom == last && rows_ == kTermRows)) {
      go_to_row(s.bottom - k + 1);
      csi(out, k, 'M');
      const TermCell below = from_below();
      for (int r = s.bottom - k + 1; r <= last - k; ++r) copy_row(r, r + k);
      for (int r = last - k + 1; r <= last; ++r) fill_row(r, below);
      column_ = -1;
    }
    go_to_row(s.top - k);
    csi(out, k, 'L');
    for (int r = last; r >= s.top; --r) copy_row(r, r - k);
    const TermCell inserted = blank();
    for (int r = s.top - k; r < s.top; ++r) fill_row(r, inserted);
    column_ = -1;
  }
}

void Renderer::draw_row(const TermCell* want, int row, std::string& out) {
  TermCell* have = &shown_.cells[static_cast<std::size_t>(row * kTermColumns)];
  const bool wide = columns_ > kTermColumns;
  auto next_change = [&](int from) {
    while (from < kTermColumns && want[from] == have[from]) ++from;
    return from;
  };
  int c = next_change(0);
  while (c < kTermColumns) {
    const TermCell& cell = want[c];
    // Blanks of one colour to the end of the row: erase the rest of the line (in a wider
    // terminal only in the black of the surround, which it reaches into).
    if (cell.glyph == U' ' && can_erase(cell.bg) &&
        (!wide || profile_.colours == ColourDepth::none || cell.bg == black_)) {
      int end = c;
      while (end < kTermColumns && want[end] == cell) ++end;
      if (end == kTermColumns) {
        int last_change = kTermColumns - 1;
        while (want[last_change] == have[last_change]) --last_change;
        if (last_change - c + 1 > 3) {
          move_to(row, c, out);
          set_background(cell.bg, out);
          out += "\x1b[K";
          std::fill(have + c, have + kTermColumns, cell);
          return;
        }
      }
    }
    // From where the cursor stands a few cells on, drawing them again may cost less than a move.
    if (row == row_ && column_ >= 0 && column_ < c) {
      const int budget = move_cost(row, c);
      Pen pen{pen_fg_, pen_bg_, 0};
      int cost = 0;
      for (int i = column_; i < c && cost <= budget; ++i) {
        pen = pen_for(pen, want[i], nullptr);
        cost += pen.cost + glyph_cost(want[i].glyph);
      }
      if (cost <= budget) {
        for (int i = column_; i < c; ++i) {
          set_pen(want[i], out);
          put_glyph(want[i].glyph, out);
        }
        advance(c - column_);
      }
    }
    move_to(row, c, out);

    // The run of cells like this one, as far as it has changes.
    int run = 1;
    while (c + run < kTermColumns && want[c + run] == cell) ++run;
    while (run > 1 && want[c + run - 1] == have[c + run - 1]) --run;
    const int after = next_change(c + run);
    set_pen(cell, out);
    if (cell.glyph == U' ' && run > 1 && can_erase(cell.bg)) {
      // Erasing the run leaves the cursor where it is; writing it moves the cursor on.
      const int gap_after_write = after < kTermColumns ? after - (c + run) : 0;
      const int write = (profile_.repeat ? 1 + csi_cost(run - 1) : run) +
                        (gap_after_write > 0 ? csi_cost(gap_after_write) : 0);
      const int erase = csi_cost(run) + (after < kTermColumns ? csi_cost(after - c) : 0);
      if (erase < write) {
        csi(out, run, 'X');
        std::fill(have + c, have + c + run, cell);
        c = after;
        continue;
      }
    }
    const int g = glyph_cost(cell.glyph);
    put_glyph(cell.glyph, out);
    // A repeat that leaves the cursor on the last column is ended with the glyph itself: some
    // terminals (libvterm 0.1) take such a repeat for one that reached the margin.
    const int tail = c + run == columns_ - 1 ? 1 : 0;
    const int repeats = run - 1 - tail;
    if (repeats > 0 && profile_.repeat && g * repeats > csi_cost(repeats)) {
      csi(out, repeats, 'b');
      if (tail) put_glyph(cell.glyph, out);
    } else {
      for (int i = 1; i < run; ++i) put_glyph(cell.glyph, out);
    }
    advance(run);
    std::fill(have + c, have + c + run, cell);
    c = after;
  }
}

bool Renderer::draw_cells(const Picture& next, std::string& out, std::size_t most) {
  for (int row = 0; row < kTermRows; ++row) {
    if (out.size() > most) return false;
    const TermCell* want = &next.cells[static_cast<std::size_t>(row * kTermColumns)];
    if (!same_row(want, &shown_.cells[static_cast<std::size_t>(row * kTermColumns)])) {
      draw_row(want, row, out);
    }
  }
  return out.size() <= most;
}

void Renderer::update(const Picture& next, std::string& out) {
  const bool full = !valid_;
  // The rows that differ from what the terminal shows, in one pass (none are moved on a screen
  // drawn whole).
  int rows_changed = 0;
  for (int r = 0; r < kTermRows && !full; ++r) {
    rows_changed += same_row(&next.cells[static_cast<std::size_t>(r * kTermColumns)],
                             &shown_.cells[static_cast<std::size_t>(r * kTermColumns)]) ? 0 : 1;
  }
  if (!full && next.cursor == shown_.cursor && rows_changed == 0) return;
  const bool cursor_was_shown = !full && shown_.cursor.visible;

  std::string body;
  body.reserve(full ? 32 * 1024 : 2048);
  if (full) clear_screen(next, body);
  const bool cells_change = full ? !same_picture_cells(next, shown_) : rows_changed > 0;
  bool cells_drawn = false;
  if (rows_changed > 1) {
    // Rows that moved as a whole: moved by line deletes and inserts while that comes cheaper
    // than drawing them, tried against drawing the rest without the move. The trials are
    // renderers of the thread's own rather than of the stack, which stays small (a caller's
    // show on the board runs on a small stack of its own). What drawing without the move gives
    // is worked out once: after a move that pays, it is what the trial with the move drew.
    thread_local Renderer trials[2] = {Renderer(profile_), Renderer(profile_)};
    thread_local std::string trial_bytes[2];
    Renderer* drawn = nullptr;  // this renderer with the cells drawn, no more moves made
    Renderer* moved = &trials[0];
    std::string* without = &trial_bytes[1];
    std::size_t without_from = 0;  // where the drawing starts in *without
    std::string* with = &trial_bytes[0];
    RowHashes next_hashes, shown_hashes;
    for (int r = 0; r < kTermRows; ++r) {
      next_hashes[r] = row_hash(&next.cells[static_cast<std::size_t>(r * kTermColumns)]);
      shown_hashes[r] = row_hash(&shown_.cells[static_cast<std::size_t>(r * kTermColumns)]);
    }
    for (int tries = 0; tries < 4; ++tries) {
      Shift shift;
      if (!find_shift(next, next_hashes, shown_hashes, shift)) break;
      copy_to(*moved);
      with->clear();
      moved->apply_shift(shift, *with);
      const std::size_t shifted = with->size();
      moved->draw_cells(next, *with);
      if (drawn == nullptr) {
        // Drawing without the move is given up once it comes dearer than the move: the move
        // pays, and that drawing is not wanted.
        drawn = &trials[1];
        copy_to(*drawn);
        without->clear();
        without_from = 0;
        if (drawn->draw_cells(next, *without, with->size())) break;
      } else if (with->size() >= without->size() - without_from) {
        break;
      }
      apply_shift(shift, body);
      std::swap(drawn, moved);
      std::swap(without, with);
      without_from = shifted;
      for (int r = 0; r < kTermRows; ++r) {
        shown_hashes[r] = row_hash(&shown_.cells[static_cast<std::size_t>(r * kTermColumns)]);
      }
    }
    if (drawn != nullptr) {
      drawn->copy_to(*this);
      body.append(*without, without_from, std::string::npos);
      cells_drawn = true;
    }
  }
  if (cells_change && !cells_drawn) draw_cells(next, body);

  const bool sync = profile_.sync && (body.size() > kSyncAbove || (cells_change && cursor_was_shown));
  const std::size_t start = out.size();
  if (sync) out += "\x1b[?2026h";
  out += body;

  const TermCursor& cursor = next.cursor;
  if (cursor.visible) {
    move_to(cursor.row, cursor.column, out);
    if (profile_.cursor_shape && (!cursor_was_shown || shown_.cursor.block != cursor.block)) {
      out += cursor.block ? "\x1b[1 q" : "\x1b[3 q";
    }
    if (!cursor_was_shown) out += "\x1b[?25h";
  } else if (full || cursor_was_shown) {
    out += "\x1b[?25l";
  }
  if (sync) out += "\x1b[?2026l";
  if (out.size() == start + (sync ? 16 : 0)) out.resize(start);

  shown_.cursor = cursor;
  valid_ = true;
}

void Renderer::release(std::string& out) {
  if (!valid_ || !surround_black_) return;
  out += "\x1b[0m";
  pen_fg_ = pen_bg_ = -1;
  if (columns_ > kTermColumns) {
    for (int row = 0; row < kTermRows; ++row) {
      move_to(row, kTermColumns, out);
      out += "\x1b[K";
    }
  }
  if (rows_ > kTermRows) {
    move_to(kTermRows, 0, out);
    out += "\x1b[J";
  }
  surround_black_ = false;
}

// ---------------------------------------------------------------------------------------------

std::string too_small_message(int columns, int rows, bool cursor_shape) {
  const std::string size = std::to_string(columns) + "x" + std::to_string(rows);
  const std::string full[] = {
      "TALVEN needs a terminal of at least 80x25 characters; this one is " + size + ".",
      "Make it larger and the show goes on, or leave with Ctrl-C."};
  const std::string brief[] = {"TALVEN needs 80x25; this is " + size + ".",
                               "Larger: the show goes on. Ctrl-C: leave."};
  const int width = columns > 0 ? columns : kTermColumns;
  // Each paragraph broken at spaces into lines of at most `width`, a word longer than that cut.
  auto wrap = [width](const std::string* paragraphs, std::size_t count) {
    std::vector<std::string> lines;
    for (std::size_t p = 0; p < count; ++p) {
      std::string line;
      std::string_view rest = paragraphs[p];
      while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        std::string_view word = rest.substr(0, space);
        rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
        while (!word.empty()) {
          const int room = width - static_cast<int>(line.size()) - (line.empty() ? 0 : 1);
          if (static_cast<int>(word.size()) <= room) {
            if (!line.empty()) line.push_back(' ');
            line.append(word);
            word = {};
          } else if (line.empty()) {
            line.append(word.substr(0, static_cast<std::size_t>(width)));
            word.remove_prefix(static_cast<std::size_t>(width));
          }
          if (!word.empty()) lines.push_back(std::move(line)), line.clear();
        }
      }
      if (!line.empty()) lines.push_back(std::move(line));
    }
    return lines;
  };
  std::vector<std::string> lines = wrap(full, 2);
  if (rows > 0 && static_cast<int>(lines.size()) > rows) lines = wrap(brief, 2);
  std::string out = cursor_shape ? "\x1b[0m\x1b[0 q\x1b[?25h\x1b[H\x1b[2J" : "\x1b[0m\x1b[?25h\x1b[H\x1b[2J";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (rows > 0 && static_cast<int>(i) >= rows) break;
    if (i > 0) out += "\r\n";
    out += lines[i];
  }
  return out;
}

}  // namespace cells
