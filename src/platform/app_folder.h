// Where the application keeps its files.
#pragma once

#include <string>

namespace qv {

// Folder of the running executable, with a trailing separator.
std::string ProgramFolder();

// True when the program in `programFolder` is a portable copy that keeps its settings beside
// itself: the user can write to the folder, it is not one of the system's (/usr and below, /bin,
// /sbin, /lib…, /etc), and it is not installed (under /opt, or a "bin" folder beside
// share/quorvane) unless a Convert.ini is already there.
bool IsPortableCopy(const std::string& programFolder);

// Folder for Convert.ini, DPath.his, Wpng.w and Wobj.w: the program folder for a portable copy,
// else $XDG_CONFIG_HOME/quorvane/ (normally ~/.config/quorvane/), created on demand. Always with
// a trailing separator. The environment variable QUORVANE_CONFIG_DIR, when set, overrides both
// (tests and scripts use it).
std::string AppDataFolder();

// Folders searched for the language files, in order: beside the executable, then
// ../share/quorvane/Languages. QUORVANE_LANGUAGES_DIR, when set, overrides both (tests use it).
std::string LanguagesFolder();

// The folder of the HTML manual (subfolders "en" and "zh"), found as the language files are:
// "manual" beside the executable, then ../share/quorvane/manual. QUORVANE_MANUAL_DIR overrides.
std::string ManualFolder();

// `path` with a trailing separator (an empty path stays empty).
std::string WithTrailingSeparator(const std::string& path);

}  // namespace qv
