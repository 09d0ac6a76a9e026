#include "form/application_file.h"

#include "data/data.h"
#include "form/application_layout.h"
#include "platform/services.h"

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
