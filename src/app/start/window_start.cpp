/*
 * Runs one start of the window program. RunWindowProgram answers --help and --version before any
 * QApplication exists, then creates a TWindowStart. That start parses the arguments and tries the
 * single-instance lock. When another copy holds it, this start hands its paths over the instance
 * socket, or shows a message, and ends with no window. Otherwise it keeps the lock, listens for
 * later starts, creates and centres the window, and sends its own paths and later starts' paths
 * through AddSourcesToWindow. TTerminationWatch turns SIGTERM and SIGINT into a window close
 * through a pipe read by the event loop.
 */
#include "app/start/window_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <csignal>
#include <cstdio>

#include "app/start/instance_channel.h"
#include "app/ui/frm_convert.h"
#include "io/image_io.h"
#include "platform/single_instance.h"

#ifndef QV_APP_ID
// Used when the build defines no application id.
#define QV_APP_ID "quorvane"
#endif
#ifndef QV_VERSION
// Used when the build defines no version.
#define QV_VERSION "0"
#endif

namespace qv {

namespace {

// How long a second start waits for the running copy to take its files.
constexpr int kHandOverTimeoutMs = 10000;
// How soon a busy window is asked again to add handed-over files.
constexpr int kBusyRetryMs = 300;

void PrintError(const QString& text) {
  std::fprintf(stderr, "quorvane: %s\n", text.toLocal8Bit().constData());
}

}  // namespace

// SIGTERM and SIGINT close the window as its close command does. The handler only writes the
// signal's number into a pipe; the event loop reads it. Each handler runs once: a second signal
// ends the program at once.
class TTerminationWatch {
 public:
  TTerminationWatch() {
    // Without a pipe no handler is installed and notifier_ stays null, which the destructor checks
    // before undoing anything.
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // The read end wakes the event loop whenever a handler writes a byte.
    notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Signalled(); });
    struct sigaction action {};
    action.sa_handler = &TTerminationWatch::OnSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action after the first delivery, which is why a second
    // signal ends the program; SA_RESTART resumes system calls the signal interrupted.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGTERM, &action, &oldTerm_);
    sigaction(SIGINT, &action, &oldInt_);
  }
  ~TTerminationWatch() {
    if (!notifier_) return;
    // The earlier handlers come back before the pipe closes, so no later signal reaches OnSignal.
    sigaction(SIGTERM, &oldTerm_, nullptr);
    sigaction(SIGINT, &oldInt_, nullptr);
    notifier_.reset();
    close(fds_[0]);
    close(fds_[1]);
    fds_[0] = fds_[1] = -1;
  }
  TTerminationWatch(const TTerminationWatch&) = delete;
  TTerminationWatch& operator=(const TTerminationWatch&) = delete;

  void Watch(QWidget* window) { window_ = window; }

 private:
  // A signal handler gets no object, hence the static descriptors; it calls only write(), and
  // because the pipe is non-blocking the handler cannot block on a full pipe.
  static void OnSignal(int signal) {
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = write(fds_[1], &byte, 1);
  }
  void Signalled() {
    char bytes[16];
    // Reads until the non-blocking pipe is empty, so several signals still mean a single close and
    // the notifier stops firing.
    while (read(fds_[0], bytes, sizeof bytes) > 0) {
    }
    // QPointer turns null once the window is destroyed, so a late signal does nothing.
    if (window_) window_->close();
  }

  static inline int fds_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
  QPointer<QWidget> window_;
  struct sigaction oldTerm_ {};
  struct sigaction oldInt_ {};
};

const char* ApplicationId() {
  return QV_APP_ID;
}

const char* ApplicationVersion() {
  return QV_VERSION;
}

TWindowArguments ParseWindowArguments(const QStringList& arguments, const QString& workingFolder) {
  TWindowArguments result;
  const QDir base(workingFolder);
  bool optionsEnded = false;
  // Index 0 is the program itself.
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    // A lone "-" fails the size test and is taken as a path; after "--", arguments beginning with
    // a dash are paths too.
    if (!optionsEnded && arg.startsWith('-') && arg.size() > 1) {
      if (arg == QLatin1String("--")) {
        optionsEnded = true;
      } else if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
        result.Help = true;
      } else if (arg == QLatin1String("--version")) {
        result.Version = true;
      } else if (result.Error.isEmpty()) {
        result.Error = QStringLiteral("unknown option %1").arg(arg);
      }
      continue;
    }
    QString path = arg;
    // A file: URL becomes a local path; one that names no local file gives an empty string, which
    // the next line drops.
    if (path.startsWith(QLatin1String("file:"))) path = QUrl(path).toLocalFile();
    if (path.isEmpty()) continue;
    // Relative paths are resolved against the working folder and cleaned: base "/home/u" with
    // "../p/a.png" gives "/home/p/a.png".
    result.Paths << QDir::cleanPath(base.absoluteFilePath(path));
  }
  return result;
}

QString WindowUsage() {
  return QStringLiteral(
      "Usage: quorvane [OPTION]... [FILE|FOLDER]...\n"
      "Opens the Quorvane window with the given pictures in its list (a folder adds the\n"
      "pictures directly in it). When Quorvane already runs, the files go to its window.\n"
      "\n"
      "  -h, --help    show this help and end\n"
      "      --version show the version and end\n"
      "      --        every later argument is a file or folder\n"
      "\n"
      "Qt's own options (-platform, -style ...) are understood too. See quorvane(1).\n");
}

QStringList ExpandSourcePaths(const QStringList& paths) {
  QStringList files;
  for (const QString& path : paths) {
    const QFileInfo info(path);
    if (info.isDir()) {
      // QDir::Files without QDir::Hidden lists the folder's plain files, hidden ones left out,
      // sorted by name case-insensitively; subfolders are not entered.
      const QFileInfoList entries =
          QDir(path).entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase);
      for (const QFileInfo& entry : entries) {
        const QString name = entry.absoluteFilePath();
        // Folder entries are kept only when they can be read as pictures, while a file named
        // directly is kept whenever it exists.
        if (IsReadableImageFile(QFile::encodeName(name).toStdString())) files << name;
      }
    } else if (info.exists()) {
      files << path;
    }
  }
  return files;
}

void AddSourcesToWindow(TFrmConvert* window, const QStringList& paths) {
  if (window->Busy()) {
    // Retries every kBusyRetryMs until the window is idle; the window is the timer's context, so a
    // pending retry is dropped if the window is destroyed.
    QTimer::singleShot(kBusyRetryMs, window,
                       [window, paths] { AddSourcesToWindow(window, paths); });
    return;
  }
  // A minimised window is restored first, since raising and activating it alone would not bring it
  // into view.
  if (window->isMinimized()) window->showNormal();
  window->raise();
  window->activateWindow();
  window->AddFiles(ExpandSourcePaths(paths), 0);
}

void SetUpApplication() {
  QApplication::setApplicationName(QStringLiteral("Quorvane"));
  QApplication::setApplicationVersion(QStringLiteral(QV_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral(QV_APP_ID));
  QIcon logo;
  // Every file in the ":/logo" resource folder is added, so the fallback icon can carry several
  // sizes.
  for (const QFileInfo& picture : QDir(QStringLiteral(":/logo")).entryInfoList(QDir::Files)) {
    logo.addFile(picture.absoluteFilePath());
  }
  // The theme's icon named by the application id wins; the built-in logo is used only when the
  // theme has none.
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(QV_APP_ID), logo));
}

TWindowStart::TWindowStart(const QStringList& arguments, const std::string& lockFolder) {
  const TWindowArguments args = ParseWindowArguments(arguments, QDir::currentPath());
  // A usage error ends with status 2, before the lock is touched and without a window.
  if (!args.Error.isEmpty()) {
    PrintError(args.Error + QStringLiteral("\nTry 'quorvane --help'."));
    exitCode_ = 2;
    return;
  }
  for (const QString& path : args.Paths) {
    // Missing paths are only reported here; they still travel on, and ExpandSourcePaths leaves
    // them out.
    if (!QFileInfo::exists(path)) PrintError(path + QStringLiteral(": no such file or folder"));
  }
  lock_ = std::make_unique<SingleInstanceLock>(lockFolder);
  // Worked out before trying the lock, so the hand-over and the listener both use the socket
  // beside the same lock file.
  const std::string socketPath = InstanceSocketPath(lock_->Path());
  if (!lock_->Acquire()) {
    if (!args.Paths.isEmpty() &&
        SendPathsToRunningCopy(socketPath, args.Paths, kHandOverTimeoutMs)) {
      return;
    }
    QMessageBox::information(nullptr, QStringLiteral("Information"),
                             QStringLiteral("The software is already running!"), QMessageBox::Ok);
    return;
  }
  server_ = std::make_unique<TInstanceServer>();
  // Without a listener the window still opens; only later starts lose the hand-over.
  if (!server_->Listen(socketPath)) {
    PrintError(QStringLiteral("cannot listen at %1: later starts cannot hand their files over")
                   .arg(QString::fromStdString(socketPath)));
  }
  termination_ = std::make_unique<TTerminationWatch>();
  window_ = std::make_unique<TFrmConvert>();
  // Centres the frame on the primary screen's free area; without a primary screen the position is
  // left as it is.
  if (const QScreen* screen = QApplication::primaryScreen()) {
    QRect frame = window_->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window_->move(frame.topLeft());
  }
  window_->show();
  termination_->Watch(window_.get());
  TFrmConvert* window = window_.get();
  // From here on the paths of later starts go to this window.
  server_->SetReceiver([window](const QStringList& paths) { AddSourcesToWindow(window, paths); });
  // This start's own paths are added directly, after the receiver is set.
  if (!args.Paths.isEmpty()) AddSourcesToWindow(window, args.Paths);
}

TWindowStart::~TWindowStart() = default;

int RunWindowProgram(int argc, char** argv) {
  // --help and --version answer before the application exists, so without a display.
  QStringList raw;
  // The raw arguments still contain Qt's options; they are read only for --help and --version.
  for (int i = 0; i < argc; ++i) raw << QString::fromLocal8Bit(argv[i]);
  // No working folder is given because the paths of this early parse are not used.
  const TWindowArguments early = ParseWindowArguments(raw, QString());
  // With both options given only the usage is printed, and the status is 0 even when an unknown
  // option came with them.
  if (early.Help) {
    std::fputs(WindowUsage().toLocal8Bit().constData(), stdout);
    return 0;
  }
  if (early.Version) {
    std::printf("quorvane %s\n", QV_VERSION);
    return 0;
  }
  QApplication app(argc, argv);
  SetUpApplication();
  TWindowStart start(QApplication::arguments());
  // A null window means the start has already ended: the lock was held elsewhere or the arguments
  // were wrong.
  if (start.Window() == nullptr) return start.ExitCode();
  return QApplication::exec();
}

}  // namespace qv
