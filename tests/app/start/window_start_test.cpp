// Starting the window: its command line, folders expanded to their pictures, the files of a second
// start handed to the running window, a second start without files refused with the message,
// and SIGTERM closing the window.
#include "app/start/window_start.h"

#include <sys/stat.h>

#include <QGuiApplication>
#include <QProcess>
#include <csignal>

#include "app/ui/source_list.h"
#include "app/ui/ui_test_util.h"
#include "platform/single_instance.h"

namespace {

namespace fs = std::filesystem;
using qvtest::Q;

// The file names of the source list's entries, in list order.
QStringList Captions(const TFrmConvert* window) {
  const auto* list = qvtest::Find<TSourceListView>(window, "ListViewFiles");
  QStringList captions;
  for (int i = 0; i < list->Count(); ++i) captions << list->Entry(i)->FileName();
  return captions;
}

// Runs window events until `done` holds or `ms` have passed.
template <typename Done>
bool ProcessEventsUntil(Done done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // done() is returned once more, so the caller sees the final state even when time ran out.
  return done();
}

// Relative paths resolve against cwd with ".." removed and trailing slashes dropped, and file URLs
// are decoded; after "--" dashed words are paths; Help still keeps earlier paths, and an unknown
// option sets Error but keeps the paths.
TEST(ParseWindowArguments, TakesOptionsPathsAndUrls) {
  const QString cwd = QStringLiteral("/work/photos");
  const struct {
    QStringList args;
    QStringList paths;
    bool help, version, error;
  } cases[] = {
      {{"a.png", "/x/b.tif", "../c"},
       {"/work/photos/a.png", "/x/b.tif", "/work/c"},
       false,
       false,
       false},
      {{"file:///tmp/two%20words.png", "sub/"},
       {"/tmp/two words.png", "/work/photos/sub"},
       false,
       false,
       false},
      {{"--", "-dash.png", "--help"},
       {"/work/photos/-dash.png", "/work/photos/--help"},
       false,
       false,
       false},
      {{"-h"}, {}, true, false, false},
      {{"x.png", "--help"}, {"/work/photos/x.png"}, true, false, false},
      {{"--version"}, {}, false, true, false},
      {{"--frobnicate", "a.png"}, {"/work/photos/a.png"}, false, false, true},
      {{}, {}, false, false, false},
  };
  for (const auto& c : cases) {
    const qv::TWindowArguments parsed =
        qv::ParseWindowArguments(QStringList{"quorvane"} + c.args, cwd);
    EXPECT_EQ(parsed.Paths, c.paths) << c.args.join(' ').toStdString();
    EXPECT_EQ(parsed.Help, c.help) << c.args.join(' ').toStdString();
    EXPECT_EQ(parsed.Version, c.version) << c.args.join(' ').toStdString();
    EXPECT_EQ(!parsed.Error.isEmpty(), c.error) << c.args.join(' ').toStdString();
  }
}

// A folder expands to the pictures directly inside it, ordered by name; hidden files, subfolders
// and non-pictures are skipped, and a missing file is dropped.
TEST(ExpandSourcePaths, FoldersGiveThePicturesDirectlyInThemByName) {
  qvtest::EnsureApplication();
  qvtest::TempDir dir;
  const fs::path folder = dir / "shots";
  fs::create_directories(folder / "deeper");
  qvtest::WriteBmp(folder / "b.bmp", 4, 4);
  qvtest::WriteBmp(folder / "A.bmp", 4, 4);
  qvtest::WriteBmp(folder / ".hidden.bmp", 4, 4);
  qvtest::WriteBmp(folder / "deeper" / "c.bmp", 4, 4);
  qvtest::WriteFileText(folder / "notes.txt", "not a picture");
  qvtest::WriteBmp(dir / "single.bmp", 4, 4);
  qvtest::WriteFileText(dir / "readme.txt", "text");

  const QStringList expanded = qv::ExpandSourcePaths(
      {Q(dir / "single.bmp"), Q(folder), Q(dir / "missing.bmp"), Q(dir / "readme.txt")});
  // A file named on its own stays, whatever it holds: adding it decides, as the Add command does.
  EXPECT_EQ(expanded, (QStringList{Q(dir / "single.bmp"), Q(folder / "A.bmp"), Q(folder / "b.bmp"),
                                   Q(dir / "readme.txt")}));
}

// Each test gets its own configuration folder, file folder and runtime folder.
class WindowStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtest::EnsureApplication();
    // Mode 0700 lets only the owner use the folder.
    chmod(run.Str().c_str(), 0700);  // as a runtime folder must be
  }

  qvtest::ScopedConfigDir config;
  qvtest::TempDir files;
  qvtest::TempDir run;  // the lock file and the socket
};

// The first start lists its two command-line files; a real second process sharing the runtime
// folder hands over c.bmp, resolved against its own working folder, and exits with 0.
TEST_F(WindowStartTest, FilesOfTheCommandLineAndOfASecondStartGoToTheList) {
  for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) qvtest::WriteBmp(files / name, 8, 6);
  qv::TWindowStart first({"quorvane", Q(files / "a.bmp"), Q(files / "b.bmp")}, run.Str());
  ASSERT_NE(first.Window(), nullptr);
  EXPECT_TRUE(first.Window()->isVisible());
  EXPECT_EQ(Captions(first.Window()), (QStringList{"a.bmp", "b.bmp"}));

  // The program itself, started again with a third file (relative to its folder), hands it over
  // and ends at once.
  QProcess second;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // XDG_RUNTIME_DIR points the second process at the same lock and socket folder, and the
  // offscreen platform needs no display.
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), Q(run.Path()));
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  second.setProcessEnvironment(environment);
  second.setWorkingDirectory(Q(files.Path()));
  second.start(QStringLiteral(QV_WINDOW_PROGRAM), {QStringLiteral("c.bmp")});
  ASSERT_TRUE(second.waitForStarted(10000));
  // This thread's events must keep running while waiting, so the running window can take the
  // hand-over.
  const bool ended =
      ProcessEventsUntil([&] { return second.state() == QProcess::NotRunning; }, 60000);
  // Killing before the assertion leaves no process behind.
  if (!ended) second.kill();
  ASSERT_TRUE(ended) << "the second start did not end";
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();

  // The handed-over file reaches the list through events, so the loop waits for the third entry.
  EXPECT_TRUE(ProcessEventsUntil([&] { return Captions(first.Window()).size() == 3; }, 5000));
  EXPECT_EQ(Captions(first.Window()), (QStringList{"a.bmp", "b.bmp", "c.bmp"}));
}

TEST_F(WindowStartTest, SecondStartWithoutFilesSaysSoAndEnds) {
  // Holding the lock here makes the start below find a running copy; with no files to hand over it
  // opens no window and exits with 0 after one information box.
  qv::SingleInstanceLock running(run.Str());
  ASSERT_TRUE(running.Acquire());
  qvtest::DialogScript script;
  qv::TWindowStart second({"quorvane"}, run.Str());
  EXPECT_EQ(second.Window(), nullptr);
  EXPECT_EQ(second.ExitCode(), 0);
  ASSERT_EQ(script.boxes.size(), 1u);
  EXPECT_EQ(script.Last().Title, QStringLiteral("Information"));
  EXPECT_EQ(script.Last().Text, QStringLiteral("The software is already running!"));
}

// An unknown option opens no window and gives exit code 2.
TEST_F(WindowStartTest, UnknownOptionEndsWithUsageStatus) {
  qv::TWindowStart start({"quorvane", "--frobnicate"}, run.Str());
  EXPECT_EQ(start.Window(), nullptr);
  EXPECT_EQ(start.ExitCode(), 2);
}

// SIGTERM raised in this process must hide the window through the event loop.
TEST_F(WindowStartTest, TerminationSignalClosesTheWindowAsTheCloseCommandDoes) {
  qv::TWindowStart start({"quorvane"}, run.Str());
  ASSERT_NE(start.Window(), nullptr);
  ASSERT_TRUE(start.Window()->isVisible());
  std::raise(SIGTERM);
  EXPECT_TRUE(ProcessEventsUntil([&] { return !start.Window()->isVisible(); }, 5000));
}

// The desktop file name equals ApplicationId, which has at least two dots, and the window icon
// gives pixmaps at both 16 and 256 pixels.
TEST(SetUpApplication, NamesTheDesktopFileAndGivesTheWindowTheLogo) {
  qvtest::EnsureApplication();
  qv::SetUpApplication();
  EXPECT_EQ(QGuiApplication::desktopFileName(), QString::fromLatin1(qv::ApplicationId()));
  EXPECT_TRUE(QString::fromLatin1(qv::ApplicationId()).count('.') >= 2);
  const QIcon icon = QGuiApplication::windowIcon();
  ASSERT_FALSE(icon.isNull());
  EXPECT_FALSE(icon.pixmap(16, 16).isNull());
  EXPECT_FALSE(icon.pixmap(256, 256).isNull());
}

}  // namespace
