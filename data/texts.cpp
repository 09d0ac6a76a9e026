// The texts of the data block and the storage of the four palette tables. The pictures, the
// fonts and the head of the application file are compiled from the sources under art/ and fonts/.
#include "data/data.h"

thread_local PaletteTable green_palette{};
thread_local PaletteTable black_palette{};
thread_local PaletteTable saved_palette{};
thread_local PaletteTable white_palette{};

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

// Each section header is its title filled with hyphens: the first three to 72 characters, the
// last two to 73.
const char* const section_headers[5] = {
    "-[Personal]-------------------------------------------------------------\n",
    "-[Affiliations]---------------------------------------------------------\n",
    "-[References]-----------------------------------------------------------\n",
    "-[BBS Info If Any]-------------------------------------------------------\n",
    "-[5 Line Essay]----------------------------------------------------------\n"};

const char* const field_templates[16] = {
    "Handle        : %-40.40s\n", "Acronym       : %-40.40s\n", "Email Address : %-40.40s\n",
    "Affiliate 1   : %-40.40s\n", "Affiliate 2   : %-40.40s\n", "Affiliate 3   : %-40.40s\n",
    "Reference 1   : %-40.40s\n", "Reference 2   : %-40.40s\n", "Reference 3   : %-40.40s\n",
    "BBS Name      : %-40.40s\n", "BBS Number    : %-40.40s\n", "Line 1        : %-44.44s\n",
    "Line 2        : %-44.44s\n", "Line 3        : %-44.44s\n", "Line 4        : %-44.44s\n",
    "Line 5        : %-44.44s\n"};
