// The program's start-up: command line, stored settings, log, then the
// conversion of every input. Returns the process exit status.
#pragma once

int run_morvadel(int argc, char** argv);
