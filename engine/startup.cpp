#include "engine/startup.h"

#include <cstdio>

int run_morvadel(int, char**) {
  std::fprintf(stderr, "morvadel: not built yet\n");
  return 2;
}
