// The whole program, start to end: opening effects, the form, closing effects.
#pragma once

void run_show();
