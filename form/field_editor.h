// Reads one answer from the keyboard: Backspace removes the last character, Enter ends it.
#pragma once

#include <cstdint>

#include "form/application_record.h"

// Echoes from the console cursor, which the caller puts on the field's first cell. Takes at
// most `maximum` characters (never more than the buffer holds, less its terminator).
void edit_field(char (&buffer)[kFieldBytes], std::int16_t maximum);
