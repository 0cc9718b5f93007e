/*
 * Locates the program, settings and resource folders, every result ending in a separator. The
 * program folder comes from the /proc/self/exe link. The settings folder is chosen in this order:
 * the environment override, the program folder of a portable copy, then the XDG or HOME
 * configuration folder. Resource folders are looked for beside the executable, then under
 * ../share/quorvane.
 */
#include "platform/app_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace qv {

std::string WithTrailingSeparator(const std::string& path) {
  if (path.empty() || path.back() == '/') return path;
  return path + "/";
}

std::string ProgramFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, the current directory stands in for the program folder.
  if (ec) return WithTrailingSeparator(std::filesystem::current_path(ec).string());
  return WithTrailingSeparator(exe.parent_path().string());
}

namespace {

bool IsUnder(const std::string& folder, const std::string& root) {
  // The separator check makes "/usr" match "/usr/" and "/usr/local/" but not "/usrlocal/".
  return folder.compare(0, root.size(), root) == 0 &&
         (folder.size() == root.size() || folder[root.size()] == '/');
}

}  // namespace

bool IsPortableCopy(const std::string& programFolder) {
  const std::string folder = WithTrailingSeparator(programFolder);
  if (folder.empty() || access(folder.c_str(), W_OK) != 0) return false;
  // The system's own folders: whoever can write there (root) still runs an installed copy.
  for (const char* root :
       {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc"}) {
    if (IsUnder(folder, root)) return false;
  }
  std::error_code ec;
  const bool hasSettings = std::filesystem::is_regular_file(folder + "Convert.ini", ec);
  // A copy under /opt, or installed as <prefix>/bin beside <prefix>/share/quorvane, is portable
  // only when its folder already holds settings (put there on purpose).
  const std::filesystem::path bin = std::filesystem::path(folder).parent_path();
  const bool installedLayout =
      bin.filename() == "bin" &&
      std::filesystem::is_directory(bin.parent_path() / "share" / "quorvane", ec);
  if (IsUnder(folder, "/opt") || installedLayout) return hasSettings;
  // Any other writable folder outside the system's own is portable, with or without settings.
  return true;
}

std::string AppDataFolder() {
  const char* overridden = std::getenv("QUORVANE_CONFIG_DIR");
  if (overridden != nullptr && *overridden != '\0') {
    std::error_code ec;
    // A failure to create the folder is ignored, and the name is returned anyway.
    std::filesystem::create_directories(overridden, ec);
    return WithTrailingSeparator(overridden);
  }
  const std::string program = ProgramFolder();
  if (IsPortableCopy(program)) return program;
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored; with HOME unset as well, the base becomes "/.config".
  if (xdg != nullptr && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.config";
  }
  const std::string folder = WithTrailingSeparator(base) + "quorvane/";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

namespace {

// `leaf` beside the executable, else ../share/quorvane/`leaf`; the environment variable
// `override` wins when set.
std::string ResourceFolder(const char* leaf, const char* override) {
  const char* overridden = std::getenv(override);
  if (overridden != nullptr && *overridden != '\0') return WithTrailingSeparator(overridden);
  const std::string program = ProgramFolder();
  std::error_code ec;
  if (std::filesystem::is_directory(program + leaf, ec)) return program + leaf + "/";
  const std::filesystem::path shared =
      std::filesystem::path(program).parent_path().parent_path() / "share/quorvane" / leaf;
  if (std::filesystem::is_directory(shared, ec)) return WithTrailingSeparator(shared.string());
  // When neither folder exists, the one beside the executable is returned anyway.
  return program + leaf + "/";
}

}  // namespace

std::string LanguagesFolder() {
  return ResourceFolder("Languages", "QUORVANE_LANGUAGES_DIR");
}

std::string ManualFolder() {
  return ResourceFolder("manual", "QUORVANE_MANUAL_DIR");
}

}  // namespace qv
