/*
 * Checks an application file byte by byte against the templates that describe its layout, and
 * turns text into forms fit for a terminal or JSON. read_application() walks a Reader over the
 * header, section headers and field lines in order and keeps the field values as CP437;
 * field_utf8() and file_utf8() convert such bytes to UTF-8. json_string() and shown_safely() take
 * UTF-8 and escape whatever would act on a terminal, so CP437 text has to be converted first.
 */
#include "tools/application.h"

#include <cstdio>
#include <cstdlib>

#include "data/data.h"
#include "form/application_layout.h"
#include "platform/cp437.h"

namespace inbox {
namespace {

// A cursor over the bytes. expect() and field() move at_ as they match and stop where the input
// first differs, so the offset in an error message points at or just past the trouble.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  // Takes `text` as the writer wrote it in text mode (each line feed as CR LF).
  bool expect(std::string_view text, std::string* error, const std::string& what) {
    for (const char c : text) {
      if (c == '\n') {
        if (!take('\r') || !take('\n')) return fail(error, what);
      } else if (!take(c)) {
        return fail(error, what);
      }
    }
    return true;
  }
  // Takes `width` characters of a field (a CR LF counts as the one line feed it was).
  bool field(std::size_t width, std::string& out, std::string* error, const std::string& what) {
    out.clear();
    // Width counts characters after CR LF is folded: width 3 over "A", CR, LF, "B" consumes four
    // bytes and yields three characters. Trailing blanks go afterwards, so blanks that were typed
    // at the end are lost with the padding.
    for (std::size_t i = 0; i < width; ++i) {
      if (at_ >= bytes_.size()) return fail(error, what + " is cut short");
      char c = bytes_[at_++];
      if (c == '\r') {
        if (!take('\n')) return fail(error, what + " has a carriage return of its own");
        c = '\n';
      } else if (c == '\n') {
        return fail(error, what + " has a line feed without a carriage return");
      }
      out.push_back(c);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return true;
  }
  bool at_end() const { return at_ == bytes_.size(); }
  std::size_t offset() const { return at_; }

 private:
  bool take(char c) {
    if (at_ < bytes_.size() && bytes_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool fail(std::string* error, const std::string& what) {
    if (error != nullptr) *error = what + " (at byte " + std::to_string(at_) + ")";
    return false;
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
};

// A field's line: the template's text before the field, and the field's width.
struct FieldLine {
  std::string_view label_part;
  std::size_t width;
};

FieldLine field_line(int field) {
  const std::string_view templ = field_templates[field];
  // A template "Name: %-30s" would give the label part "Name: " and width 30; strtoul stops at the
  // "s". Each template must contain "%-".
  const std::size_t percent = templ.find("%-");
  return {templ.substr(0, percent), std::strtoul(templ.data() + percent + 2, nullptr, 10)};
}

// Bytes of `text` written in text mode: each line feed as CR LF.
std::size_t written_size(std::string_view text) {
  std::size_t n = text.size();
  for (const char c : text) n += c == '\n';
  return n;
}

// Whether `c` would act on a terminal rather than show: the C0 and C1 controls and DEL, the
// line and paragraph separators, and the marks and embeddings that turn text around.
bool acts_on_a_terminal(char32_t c) {
  // Line feed and tab count as well, so callers wanting a short escape for them test those first.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string hex(const char* format, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string utf8(std::string_view cp437) {
  std::string out;
  for (const char c : cp437) {
    const auto code = static_cast<std::uint8_t>(c);
    if (code == '\n' || (code >= 0x20 && code < 0x7F)) {
      out.push_back(c);
    } else {
      pc::append_utf8(out, pc::cp437_to_unicode(code));
    }
  }
  return out;
}

}  // namespace

bool read_application(std::string_view bytes, Application& out, std::string* error) {
  Reader reader(bytes);
  for (const char* line : application_header) {
    if (!reader.expect(line, error, "not an application: the header differs")) return false;
  }
  for (int field = 0; field < kRecordFields; ++field) {
    if (const char* header = section_before(field)) {
      if (!reader.expect(header, error, "not an application: a section header differs")) return false;
    }
    const FieldLine line = field_line(field);
    const std::string label = field_label(field);
    // The value takes exactly its width, so a longer line shows up as a missing line end. A
    // failure leaves the fields read so far in `out`.
    if (!reader.expect(line.label_part, error, "not an application: no " + label + " line") ||
        !reader.field(line.width, out.fields[static_cast<std::size_t>(field)], error, "not an application: " + label) ||
        !reader.expect("\n", error, "not an application: the " + label + " line is too long")) {
      return false;
    }
  }
  if (!reader.at_end()) {
    if (error != nullptr) *error = "not an application: more follows the last line (at byte " + std::to_string(reader.offset()) + ")";
    return false;
  }
  return true;
}

std::string field_label(int field) {
  std::string_view templ = field_templates[field];
  templ = templ.substr(0, templ.find(':'));
  while (!templ.empty() && templ.back() == ' ') templ.remove_suffix(1);
  return std::string(templ);
}

std::string field_utf8(const Application& application, int field) {
  return utf8(application.fields[static_cast<std::size_t>(field)]);
}

std::string file_utf8(std::string_view bytes) {
  std::string plain;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A CR without a following LF is kept and converted like any other byte.
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    plain.push_back(bytes[i]);
  }
  return utf8(plain);
}

std::size_t largest_application() {
  std::size_t most = 0;
  for (const char* line : application_header) most += written_size(line);
  for (int field = 0; field < kRecordFields; ++field) {
    if (const char* header = section_before(field)) most += written_size(header);
    const FieldLine line = field_line(field);
    // Each character of a value may be a line feed, which is written as two bytes: a width of 30
    // can take 60.
    most += written_size(line.label_part) + 2 * line.width + written_size("\n");
  }
  return most;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const pc::Utf8Step step = pc::next_utf8(text);
    const std::string_view bytes = text.substr(0, step.length);
    text.remove_prefix(step.length);
    if (!step.valid) {
      out += "\\ufffd";
    } else if (step.c == '"' || step.c == '\\') {
      out += '\\';
      out += static_cast<char>(step.c);
    } else if (step.c == '\n') {
      out += "\\n";
    } else if (acts_on_a_terminal(step.c)) {
      // The highest character caught here is U+2069, so four hex digits are enough and no
      // surrogate pair is needed.
      out += hex("\\u%04x", step.c);
    } else {
      out += bytes;
    }
  }
  return out + "\"";
}

std::string shown_safely(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const pc::Utf8Step step = pc::next_utf8(text);
    const std::string_view bytes = text.substr(0, step.length);
    text.remove_prefix(step.length);
    if (!step.valid) {
      // The cast keeps a byte such as 0xFF from being sign-extended to ffffffff where char is
      // signed.
      for (const char b : bytes) out += hex("\\x%02x", static_cast<unsigned char>(b));
    } else if (step.c == '\\') {
      out += "\\\\";
    } else if (step.c == '\n') {
      out += "\\n";
    } else if (step.c == '\t') {
      out += "\\t";
    } else if (step.c < 0x80 && acts_on_a_terminal(step.c)) {
      out += hex("\\x%02x", step.c);
    } else if (acts_on_a_terminal(step.c)) {
      out += hex("\\u%04x", step.c);
    } else {
      out += bytes;
    }
  }
  return out;
}

}  // namespace inbox
