#pragma once
// The program's entry: no arguments start the window; a command word runs a batch command.
int RunZemplo(int argc, char** argv);
