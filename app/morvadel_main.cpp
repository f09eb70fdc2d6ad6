/*
 * Passes the arguments unchanged to run_morvadel and exits with its return value.
 */
#include "engine/startup.h"

int main(int argc, char** argv) { return run_morvadel(argc, argv); }
