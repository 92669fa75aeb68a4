#include "ui/cli.h"

int main(int argc, char** argv) { return RunZemplo(argc, argv); }
