// Start-up of the window: its command line, the single-instance guard with the hand-over of files
// to a copy that already runs, the names and the icon the desktop knows it by, and closing on
// SIGTERM or SIGINT as the close command does (so the settings are saved when the session ends).
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <string>

class TFrmConvert;

namespace qv {

class SingleInstanceLock;
class TInstanceServer;
class TTerminationWatch;

// The reverse-DNS id that the desktop file, the metainfo and the icons are named by.
const char* ApplicationId();
const char* ApplicationVersion();

struct TWindowArguments {
  bool Help = false;
  bool Version = false;
  QStringList Paths;  // files and folders, absolute, in the order given
  QString Error;      // a usage error, or empty
};

// Reads the command line as QCoreApplication::arguments() gives it (the program first, Qt's own
// options already taken out). Relative paths are taken from `workingFolder`; file: URLs become
// paths; "--" ends the options.
TWindowArguments ParseWindowArguments(const QStringList& arguments, const QString& workingFolder);
QString WindowUsage();

// The files that `paths` stand for, in order: a file as it is, a folder by the pictures directly
// in it (sorted by name, hidden files left out). Paths that do not exist are left out.
QStringList ExpandSourcePaths(const QStringList& paths);

// Brings the window to the front and adds the files and folders to its list as the Add command
// does. While the window is busy (adding or converting) it tries again a moment later.
void AddSourcesToWindow(TFrmConvert* window, const QStringList& paths);

// The application's name, version, desktop file name and window icon (the icon theme's, else the
// logo built into the program).
void SetUpApplication();

// One start of the window. When another copy holds the lock, a start with files hands them over
// and ends; one without files (or whose hand-over fails) says "The software is already running!"
// and ends. Otherwise it takes the lock, listens for later starts, shows the window and adds the
// files of its command line.
class TWindowStart {
 public:
  // `lockFolder` holds the lock file and the socket (empty: the runtime folder).
  explicit TWindowStart(const QStringList& arguments, const std::string& lockFolder = {});
  ~TWindowStart();
  TWindowStart(const TWindowStart&) = delete;
  TWindowStart& operator=(const TWindowStart&) = delete;

  // The window, or nullptr when this start ends at once (with ExitCode()).
  TFrmConvert* Window() const { return window_.get(); }
  int ExitCode() const { return exitCode_; }

 private:
  // Destroyed in reverse order: the window first (it saves the settings), the lock last.
  std::unique_ptr<SingleInstanceLock> lock_;
  std::unique_ptr<TInstanceServer> server_;
  std::unique_ptr<TTerminationWatch> termination_;
  std::unique_ptr<TFrmConvert> window_;
  int exitCode_ = 0;
};

// The whole program: --help and --version (without a display), the application, the start and
// the event loop. Returns the exit status.
int RunWindowProgram(int argc, char** argv);

}  // namespace qv
