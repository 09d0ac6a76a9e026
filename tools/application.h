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
// `text` (UTF-8) as a JSON string, quotes included.
std::string json_string(std::string_view text);

}  // namespace inbox
