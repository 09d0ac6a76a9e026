// Placeholder data block: blank pictures and font, the exact texts.
#include "data/data.h"

// Defines the names `data/data.h` declares, with zero-filled pictures and font but usable strings.
// `data/texts.cpp` defines the same texts and palettes, so a program links one or the other. The
// header must stay included: its `extern` declarations give these constants external linkage.
const ScreenImage form_screen{};
const ScreenImage farewell_screen{};
const ScreenImage intro_screen{};
const std::uint8_t font_image[4096] = {};

PaletteTable green_palette{};
PaletteTable black_palette{};
PaletteTable saved_palette{};
PaletteTable white_palette{};

// Steps back, overwrites the character with 0xFA and steps back again.
const char erase_text[] = "\b\xFA\b";
const char echo_format[] = "%c";
const char banner_text[] = "-x- sLiRP tHiS tALvEN -x-";
const char banner_format[] = "%s";
const char farewell_line_1[] = "Fuckin dickhead, we don't need your sorry ass anyway!\n";
const char farewell_line_2[] = "oh yeah, coded by drell vantor :)...\n";
const char answer_no[] = "N";
const char answer_yes[] = "Y";
const char application_file_name[] = "TALVEN.APP";
const char application_file_mode[] = "wt";
const char* const application_header[12] = {"1\n", "2\n", "3\n", "4\n", "5\n", "6\n",
                                            "7\n", "8\n", "9\n", "10\n", "11\n", "12\n\n"};
const char* const section_headers[5] = {"-[Personal]\n", "-[Affiliations]\n", "-[References]\n",
                                        "-[BBS Info If Any]\n", "-[5 Line Essay]\n"};
// Grouped in the order of the section headers: 3, 3, 3, 2 and 5. Width and precision both pad and
// cut, so "drell" gets 35 trailing spaces.
const char* const field_templates[16] = {
    "Handle        : %-40.40s\n", "Acronym       : %-40.40s\n", "Email Address : %-40.40s\n",
    "Affiliate 1   : %-40.40s\n", "Affiliate 2   : %-40.40s\n", "Affiliate 3   : %-40.40s\n",
    "Reference 1   : %-40.40s\n", "Reference 2   : %-40.40s\n", "Reference 3   : %-40.40s\n",
    "BBS Name      : %-40.40s\n", "BBS Number    : %-40.40s\n", "Line 1        : %-44.44s\n",
    "Line 2        : %-44.44s\n", "Line 3        : %-44.44s\n", "Line 4        : %-44.44s\n",
    "Line 5        : %-44.44s\n"};
