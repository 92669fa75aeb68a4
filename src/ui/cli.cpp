#include "ui/cli.h"

#include <cstdio>

int RunZemplo(int, char**) {
  std::fputs("usage: zemplo resize [--filter N] [--radius R] WIDTH HEIGHT IN OUT.bmp\n", stderr);
  return 2;
}
