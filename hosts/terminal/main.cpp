// talven: the show, in the terminal it is started from.
#include "hosts/terminal/app.h"
#include "show/show.h"

int main(int argc, char** argv) { return term::run_talven(argc, argv, run_show); }
