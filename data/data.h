// The built-in data block: the three screens, the program's font, the palette tables and every
// text the program shows or writes.
#pragma once

#include <cstdint>

#include "data/types.h"

extern const ScreenImage form_screen;
extern const ScreenImage farewell_screen;
extern const ScreenImage intro_screen;
extern const std::uint8_t font_image[4096];

extern thread_local PaletteTable green_palette;
extern thread_local PaletteTable black_palette;
extern thread_local PaletteTable saved_palette;
extern thread_local PaletteTable white_palette;

// Texts.
extern const char erase_text[];        // "\b\xFA\b"
extern const char echo_format[];       // "%c"
extern const char banner_text[];       // "-x- sLiRP tHiS tALvEN -x-"
extern const char banner_format[];     // "%s"
extern const char farewell_line_1[];   // "Fuckin dickhead, we don't need your sorry ass anyway!\n"
extern const char farewell_line_2[];   // "oh yeah, coded by drell vantor :)...\n"
extern const char answer_no[];         // "N"
extern const char answer_yes[];        // "Y"
extern const char application_file_name[];  // "TALVEN.APP"
extern const char application_file_mode[];  // "wt"
extern const char* const application_header[12];   // logo, version, credit, frame
extern const char* const section_headers[5];       // "-[Personal]----..." and the rest
extern const char* const field_templates[16];      // "Handle        : %-40.40s\n" ...
