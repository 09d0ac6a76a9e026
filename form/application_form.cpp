/*
 * Runs the form from top to bottom over one local record, which every answer enters by its field
 * number. The file is written once, after the last line has been entered. The console cursor links
 * the steps: each edit echoes from wherever move_cursor has just put it.
 */
#include "form/application_form.h"

#include <cstdint>

#include "data/data.h"
#include "effects/scroll_in.h"
#include "form/application_file.h"
#include "form/application_record.h"
#include "form/field_editor.h"
#include "platform/services.h"
#include "vga/text_mode.h"

namespace {

struct FieldPlace {
  RecordField field;
  int column;
  int row;
  std::int16_t maximum;
};

// The first cell of each field and the most characters it takes. The Handle takes one more
// than its 25 dots, the e-mail address one fewer than its 30.
constexpr FieldPlace kFixedFields[] = {
    {kHandle, 4, 4, 26},        {kAcronym, 14, 6, 3},       {kEmailAddress, 2, 8, 29},
    {kAffiliate1, 7, 11, 20},  {kAffiliate2, 7, 12, 20},  {kAffiliate3, 7, 13, 20},
    {kReference1, 7, 15, 20},  {kReference2, 7, 16, 20},  {kReference3, 7, 17, 20},
};
constexpr FieldPlace kBbsFields[] = {
    {kBbsName, 3, 22, 27},
    {kBbsNumber, 4, 24, 25},
};
constexpr int kAnswerColumn = 16;
constexpr int kAnswerRow = 20;
constexpr int kEssayColumn = 34;
constexpr std::int16_t kEssayMaximum = 45;

void edit_at(ApplicationRecord& record, const FieldPlace& place) {
  move_cursor(place.column, place.row);
  edit_field(record.fields[place.field], place.maximum);
}

}  // namespace

void fill_application() {
  // Zeroed, so a field that is never edited still reads as an empty text.
  ApplicationRecord record{};
  scroll_in_screen(form_screen);
  squash_screen();
  scroll_in_screen(form_screen);

  for (const FieldPlace& place : kFixedFields) edit_at(record, place);

  move_cursor(kAnswerColumn, kAnswerRow);
  int answer = 0;
  // Waits for a Y or N in either case; other keys are dropped without an echo.
  do {
    answer = read_key();
  } while (answer != 'Y' && answer != 'y' && answer != 'N' && answer != 'n');
  const bool runs_bbs = answer == 'Y' || answer == 'y';
  move_cursor(kAnswerColumn, kAnswerRow);
  set_text_colour(7);
  set_text_background(0);
  console_print(runs_bbs ? answer_yes : answer_no);

  if (runs_bbs) {
    for (const FieldPlace& place : kBbsFields) edit_at(record, place);
  } else {
    // The writer prints all the fields whatever the answer, so the skipped ones must hold
    // terminated, empty texts.
    record.fields[kBbsName][0] = 0;
    record.fields[kBbsNumber][0] = 0;
  }

  for (int n = 1; n <= 5; ++n) {
    move_cursor(kEssayColumn, 20 + n);
    // Relies on kLine1 to kLine5 being consecutive: n = 3 edits kLine3 on row 23.
    edit_field(record.fields[kLine1 + n - 1], kEssayMaximum);
  }

  write_application(record);
}
