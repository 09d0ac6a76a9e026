#include "form/application_file.h"

#include "data/data.h"
#include "platform/services.h"

namespace {

// The section header that goes before each field, or null.
const char* section_before(int field) {
  switch (field) {
    case kHandle: return section_headers[0];
    case kAffiliate1: return section_headers[1];
    case kReference1: return section_headers[2];
    case kBbsName: return section_headers[3];
    case kLine1: return section_headers[4];
    default: return nullptr;
  }
}

}  // namespace

void write_application(const ApplicationRecord& record) {
  FileStream* file = open_file(application_file_name, application_file_mode);
  if (file == nullptr) return;  // the run time keeps the reason and tells it after the show
  // Header lines are fixed text, never formats: a percent sign in the art is written as it is.
  for (const char* line : application_header) file_print(file, "%s", {line});
  for (int field = 0; field < kRecordFields; ++field) {
    if (const char* header = section_before(field)) file_print(file, "%s", {header});
    file_print(file, field_templates[field], {record.fields[field]});
  }
  close_all_files();
}
