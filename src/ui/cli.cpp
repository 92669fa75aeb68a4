#include "ui/cli.h"

#include "ui/app.h"

int RunZemplo(int argc, char** argv) { return RunMainWindow(argc, argv); }
