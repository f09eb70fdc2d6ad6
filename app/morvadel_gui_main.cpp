/*
 * Hands the command line to run_morvadel_gui, whose result becomes the exit status.
 */
#include "ui/gui_program.h"

int main(int argc, char** argv) { return run_morvadel_gui(argc, argv); }
