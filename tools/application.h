// Reading an application file back: the file the show writes (TALVEN.APP, and each file in
// talven-serve's inbox) is the header art, then five sections of fixed-width lines in CP437
// with CR LF line ends. read_application() takes it apart exactly as it was written and says
// why when a file is not such a file.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "form/application_record.h"

namespace inbox {

struct Application {
  // Each field as written: CP437 bytes, the padding blanks dropped.
  std::array<std::string, kRecordFields> fields;  // by RecordField
};

// False, with `error` saying what is wrong and where, when `bytes` is not an application.
bool read_application(std::string_view bytes, Application& out, std::string* error);

// The labels of the fields, as the file has them without the colon ("Handle", "Line 5").
std::string field_label(int field);
// The field in UTF-8.
std::string field_utf8(const Application& application, int field);
// The file as UTF-8 text with plain line feeds.
std::string file_utf8(std::string_view bytes);
// The most bytes an application file can take: every byte of every field a line feed.
std::size_t largest_application();

// `text` as a JSON string, quotes included, valid whatever `text` holds: what is not UTF-8 is
// U+FFFD, and the controls and the characters that break or turn a line are \u escapes.
std::string json_string(std::string_view text);
// `text` (a file's name, a field) as it may go to a terminal: UTF-8 as it is, but the controls
// and the characters that break or turn a line as escapes (\n, \t, \x1b, \u009b, \u202e), what
// is not UTF-8 byte by byte (\xff), and the backslash doubled, so that nothing in it acts on
// the terminal and every name reads back unambiguously.
std::string shown_safely(std::string_view text);

}  // namespace inbox
