/*
 * Converts screens, fonts and lists of lines between editable UTF-8 text and the bytes they stand
 * for, and reads and writes whole files. The parsers share one path: split_lines() cuts the
 * source, an index walks the lines, and the first problem ends the parse with a message that names
 * the line where one is to blame. CP437 pictures in screens and line lists become bytes through
 * decode_cp437_line(). write_screen() and write_font() produce text in the format that
 * parse_screen() and parse_font() read.
 */
#include "tools/art.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/cp437.h"

namespace art {
namespace {

using pc::append_utf8;
using pc::decode_utf8;

// Byte 0 stands in the sources as the picture of NUL, a character a text file can hold.
char32_t cp437_to_unicode(std::uint8_t byte) { return byte == 0 ? U'\u2400' : pc::cp437_to_unicode(byte); }
// The inverse of the function above: the NUL picture goes back to byte 0, and a character outside
// the code page gives no value.
std::optional<std::uint8_t> unicode_to_cp437(char32_t c) {
  if (c == U'\u2400') return std::uint8_t{0};
  return pc::unicode_to_cp437(c);
}

// The lines are views into `text`, which must outlive them. A final line feed adds no empty line,
// while blank lines inside are kept: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string at_line(std::size_t index) { return "line " + std::to_string(index + 1) + ": "; }

bool fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// Asked between sections. Inside a layer or a glyph, lines are taken by count, since a row there
// may be blank or start with '#'.
bool blank_or_comment(std::string_view line) {
  std::size_t i = line.find_first_not_of(" \t");
  return i == std::string_view::npos || line[i] == '#';
}

// Decodes a line of CP437 pictures into bytes.
bool decode_cp437_line(std::string_view line, std::string& out, std::string* error) {
  std::u32string points;
  if (!decode_utf8(line, points, error)) return false;
  out.clear();
  for (std::size_t i = 0; i < points.size(); ++i) {
    auto byte = unicode_to_cp437(points[i]);
    if (!byte) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(points[i]));
      return fail(error, "column " + std::to_string(i + 1) + ": " + buf + " is not in code page 437");
    }
    out += static_cast<char>(*byte);
  }
  return true;
}

std::string encode_cp437(std::string_view bytes) {
  std::string out;
  for (char c : bytes) append_utf8(out, cp437_to_unicode(static_cast<std::uint8_t>(c)));
  return out;
}

const char kHexDigits[] = "0123456789abcdef";

}  // namespace

// The three layers may come in any order, and a repeated one replaces the earlier. Rows are
// collected first and `out` is filled after all checks have passed, so a failure leaves it
// untouched.
bool parse_screen(std::string_view source, Screen& out, std::string* error) {
  auto lines = split_lines(source);
  int default_fg = 7;
  std::array<std::string, kRows> text;
  std::array<std::u32string, kRows> fg;
  std::array<std::u32string, kRows> bg;
  bool have_text = false, have_fg = false, have_bg = false;

  std::size_t i = 0;
  while (i < lines.size()) {
    std::string_view line = lines[i];
    if (blank_or_comment(line)) {
      ++i;
      continue;
    }
    if (line.rfind("default-fg", 0) == 0) {
      std::string value(line.substr(10));
      std::size_t first = value.find_first_not_of(' ');
      if (first == std::string::npos) return fail(error, at_line(i) + "default-fg needs a colour 0-15");
      int v = -1;
      try {
        // stoi throws on text or on a number too large for int; v then stays -1 and the range
        // check below reports it.
        v = std::stoi(value.substr(first));
      } catch (...) {
      }
      if (v < 0 || v > 15) return fail(error, at_line(i) + "default-fg needs a colour 0-15");
      default_fg = v;
      ++i;
      continue;
    }
    if (line == "[text]" || line == "[fg]" || line == "[bg]") {
      std::size_t header = i;
      ++i;
      // Checked up front so that the row loop can index lines without a test. Blank rows at the
      // end of a layer must be present as lines.
      if (i + kRows > lines.size()) {
        return fail(error, at_line(header) + std::string(line) + " needs 25 lines after it, the file has " +
                               std::to_string(lines.size() - i));
      }
      for (int row = 0; row < kRows; ++row, ++i) {
        std::string_view l = lines[i];
        std::string where = at_line(i) + std::string(line) + " row " + std::to_string(row + 1) + ": ";
        if (line == "[text]") {
          std::string err;
          if (!decode_cp437_line(l, text[row], &err)) return fail(error, where + err);
          // One byte is one cell here, so size() is the width; a shorter row is padded with blanks
          // when the cells are built.
          if (text[row].size() > kColumns) return fail(error, where + "more than 80 cells");
        } else {
          std::u32string points;
          std::string err;
          if (!decode_utf8(l, points, &err)) return fail(error, where + err);
          if (points.size() > kColumns) return fail(error, where + "more than 80 cells");
          for (std::size_t c = 0; c < points.size(); ++c) {
            char32_t p = points[c];
            if (p == ' ' || p == '.') continue;
            int v = hex_value(p);
            // Attribute bit 7 is blink, which leaves three bits for the background.
            int limit = line == "[fg]" ? 15 : 7;
            if (v < 0 || v > limit) {
              return fail(error, where + "column " + std::to_string(c + 1) + ": '" +
                                     encode_cp437(std::string(1, static_cast<char>(p < 128 ? p : '?'))) +
                                     "' is not a colour 0-" + (limit == 15 ? "f" : "7") +
                                     (line == "[bg]" ? " (blinking cells are not allowed)" : ""));
            }
          }
          (line == "[fg]" ? fg : bg)[row] = points;
        }
      }
      (line == "[text]" ? have_text : line == "[fg]" ? have_fg : have_bg) = true;
      continue;
    }
    return fail(error, at_line(i) + "expected a comment, default-fg, [text], [fg] or [bg]");
  }
  if (!have_text) return fail(error, "no [text] layer");
  if (!have_fg) return fail(error, "no [fg] layer");
  if (!have_bg) return fail(error, "no [bg] layer");

  for (int row = 0; row < kRows; ++row) {
    for (int col = 0; col < kColumns; ++col) {
      std::uint8_t ch = col < static_cast<int>(text[row].size()) ? static_cast<std::uint8_t>(text[row][col]) : 0x20;
      int f = default_fg;
      // hex_value() gives -1 for '.' and blank, so those cells keep the default just as cells past
      // the end of the row do.
      if (col < static_cast<int>(fg[row].size()) && hex_value(fg[row][col]) >= 0) f = hex_value(fg[row][col]);
      int b = 0;
      if (col < static_cast<int>(bg[row].size()) && hex_value(bg[row][col]) >= 0) b = hex_value(bg[row][col]);
      // Character then attribute for each cell: row 1, column 2 is cell 82, so bytes 164 and 165.
      // Foreground 14 on background 1 packs to 0x1E.
      out[(row * kColumns + col) * 2] = ch;
      out[(row * kColumns + col) * 2 + 1] = static_cast<std::uint8_t>(b << 4 | f);
    }
  }
  return true;
}

std::string write_screen(const Screen& screen, int default_fg, std::string_view comment) {
  std::string out;
  for (auto line : split_lines(comment)) out += "# " + std::string(line) + "\n";
  out += "default-fg " + std::to_string(default_fg) + "\n";
  for (const char* layer : {"[text]", "[fg]", "[bg]"}) {
    out += layer;
    out += '\n';
    for (int row = 0; row < kRows; ++row) {
      std::string line;
      for (int col = 0; col < kColumns; ++col) {
        std::uint8_t ch = screen[(row * kColumns + col) * 2];
        std::uint8_t attr = screen[(row * kColumns + col) * 2 + 1];
        if (layer[1] == 't') {
          append_utf8(line, cp437_to_unicode(ch));
        } else if (layer[1] == 'f') {
          int f = attr & 15;
          // A dot reads back as the colour on the default-fg line, so both must come from the same
          // `default_fg`.
          line += f == default_fg ? '.' : kHexDigits[f];
        } else {
          // The mask drops the blink bit, so the digit stays within the 0 to 7 that parse_screen()
          // accepts: attribute 0x9E gives 1.
          int b = (attr >> 4) & 7;
          line += b == 0 ? '.' : kHexDigits[b];
        }
      }
      // Trailing blanks are the default of every layer; drop them so that editors agree.
      if (layer[1] == 't') {
        while (!line.empty() && line.back() == ' ') line.pop_back();
      } else {
        while (!line.empty() && line.back() == '.') line.pop_back();
      }
      out += line + "\n";
    }
  }
  return out;
}

// Glyphs may come in any order, each exactly once. `out` is cleared at the start, so a failed
// parse leaves it partly filled.
bool parse_font(std::string_view source, Font& out, std::string* error) {
  auto lines = split_lines(source);
  std::array<bool, 256> seen{};
  out.fill(0);
  std::size_t i = 0;
  while (i < lines.size()) {
    std::string_view line = lines[i];
    if (blank_or_comment(line)) {
      ++i;
      continue;
    }
    // The length test comes before line[6] and line[7] are read. After the two digits the line
    // must end or go on with a blank; what follows is ignored, which leaves room for the picture
    // write_font() adds.
    if (line.rfind("glyph ", 0) != 0 || line.size() < 8 || hex_value(line[6]) < 0 || hex_value(line[7]) < 0 ||
        (line.size() > 8 && line[8] != ' ')) {
      return fail(error, at_line(i) + "expected \"glyph XX\" with a two-digit hex code");
    }
    // "glyph 41" gives 4 * 16 + 1 = 65, and its rows land at bytes 1040 to 1055.
    int code = hex_value(line[6]) * 16 + hex_value(line[7]);
    if (seen[code]) return fail(error, at_line(i) + "glyph " + std::string(line.substr(6, 2)) + " given twice");
    seen[code] = true;
    std::size_t header = i;
    ++i;
    for (int scan = 0; scan < kGlyphLines; ++scan, ++i) {
      if (i >= lines.size()) return fail(error, at_line(header) + "glyph needs 16 lines of 8 pixels");
      std::string_view row = lines[i];
      if (row.size() != 8) return fail(error, at_line(i) + "a glyph line is 8 pixels of '.' or '#'");
      std::uint8_t bits = 0;
      for (int x = 0; x < 8; ++x) {
        if (row[x] == '#') {
          // The leftmost pixel is the highest bit: "#......#" gives 0x81.
          bits |= static_cast<std::uint8_t>(0x80 >> x);
        } else if (row[x] != '.') {
          return fail(error, at_line(i) + "a glyph line is 8 pixels of '.' or '#'");
        }
      }
      out[code * kGlyphLines + scan] = bits;
    }
  }
  for (int code = 0; code < 256; ++code) {
    if (!seen[code]) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%02X", code);
      return fail(error, std::string("glyph ") + buf + " is missing (a font has all 256)");
    }
  }
  return true;
}

std::string write_font(const Font& font, std::string_view comment) {
  std::string out;
  for (auto line : split_lines(comment)) out += "# " + std::string(line) + "\n";
  for (int code = 0; code < 256; ++code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\nglyph %02X ", code);
    out += buf;
    char32_t picture = cp437_to_unicode(static_cast<std::uint8_t>(code));
    // The picture is for the reader's eye. Blank-looking characters and the NUL picture are left
    // out, and the header then ends in a blank, which parse_font() accepts.
    if (picture >= 0x21 && picture != 0xA0 && picture != 0x2400) append_utf8(out, picture);
    out += '\n';
    for (int scan = 0; scan < kGlyphLines; ++scan) {
      std::uint8_t bits = font[code * kGlyphLines + scan];
      for (int x = 0; x < 8; ++x) out += (bits & (0x80 >> x)) ? '#' : '.';
      out += '\n';
    }
  }
  return out;
}

// Everything before the marker is skipped unread; after it every line is content, even a blank one
// or one starting with '#'.
bool parse_lines(std::string_view source, std::vector<std::string>& out, std::string* error) {
  auto lines = split_lines(source);
  out.clear();
  std::size_t i = 0;
  while (i < lines.size() && lines[i] != "[lines]") ++i;
  if (i == lines.size()) return fail(error, "no [lines] marker");
  for (++i; i < lines.size(); ++i) {
    std::string bytes, err;
    if (!decode_cp437_line(lines[i], bytes, &err)) return fail(error, at_line(i) + err);
    out.push_back(bytes);
  }
  return true;
}

bool read_file(const std::string& path, std::string& out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(error, "cannot open " + path + " for reading");
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return fail(error, "cannot read " + path);
  out = buf.str();
  return true;
}

bool write_file(const std::string& path, std::string_view bytes, std::string* error) {
  // Written beside the target and renamed over it, so that a failed write leaves the old file.
  std::string temp = path + ".tmp";
  {
    // The inner scope closes the stream before the rename below.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return fail(error, "cannot open " + temp + " for writing");
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Pushes buffered bytes out now, so that a full disk shows in the check below rather than
    // unseen in the destructor.
    out.flush();
    if (!out) {
      std::remove(temp.c_str());
      return fail(error, "cannot write " + temp);
    }
  }
  // On failure the temporary file is removed and the target stays as it was.
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return fail(error, "cannot replace " + path);
  }
  return true;
}

}  // namespace art
