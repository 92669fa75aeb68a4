#pragma once
// Where the program keeps its settings, its title file and its working files.
#include <string>

// The running executable's full path (from /proc/self/exe); empty when it cannot be found.
std::string ExecutablePath();

// The folder of exePath when that folder can be written (a portable install); otherwise the user's
// configuration folder $XDG_CONFIG_HOME/zemplo (~/.config/zemplo when unset or not absolute), which is
// created, with any missing parents, when it does not exist yet. An installed program (in PREFIX/bin,
// with PREFIX/share/applications/zemplo.desktop) always takes the configuration folder, so that even
// root leaves the system's folders alone. No trailing "/".
std::string ProgramFolder(const std::string& exePath);

// The settings file "zemplo.ini" and the title file "zemplo.dat" in programFolder.
std::string SettingsPath(const std::string& programFolder);
std::string TitlePath(const std::string& programFolder);
