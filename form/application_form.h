// The form dialogue: raises the form, reads every answer and the BBS question, writes the file.
#pragma once

void fill_application();
