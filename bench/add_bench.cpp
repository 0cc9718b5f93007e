// Adding 10,000 small JPEGs to the window's list: how long until the list is full, how long until
// the first entry shows, and the longest time the window's thread went without handling its events
// (a timer asks every 2 ms; the longest gap between two of its turns is the longest stall). The
// gap is measured twice: in wall time, which on a busy machine includes the time the thread waited
// for a processor, and in the thread's own processor time, which is what the window's code spent
// without returning to its events. Then the same with the list as thumbnails: until the thumbnails
// in view have arrived.
//
//   bench_add [DIR [COUNT]]   writes COUNT (10000) JPEGs of 160 × 120 into DIR/add-COUNT once,
//                             then measures; bench/add_peers.sh runs it beside the header and
//                             thumbnail commands of other tools on the same files.
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise. Prints one line per figure.
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/core/source_files.h"
#include "app/ui/frm_convert.h"
#include "app/ui/source_list.h"
#include "app/ui/thumbnails.h"
#include "image/bitmap.h"
#include "io/image_io.h"
#include "photo_picture.h"

namespace {

namespace fs = std::filesystem;

QStringList MakeFiles(const std::string& folder, int count) {
  fs::create_directories(folder);
  TImBitmap picture(160, 120, im24RGB);
  qvbench::FillPhotoLike(picture);
  QStringList names;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/p%05d.jpg", i);
    const std::string path = folder + name;
    if (!fs::exists(path)) {
      TImageIO io(&picture);
      io.Params().JpegQuality = 80;
      if (!io.SaveToFile(path, fmtJPEG)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
      }
    }
    names << QString::fromStdString(path);
  }
  return names;
}

// Watches the window's thread: the longest gap between two turns of a fast timer. With
// QV_BENCH_GAPS set, every gap above 50 ms is printed with the time it ended and `note()`.
class StallWatch {
 public:
  explicit StallWatch(std::function<QString()> note = {}) : note_(std::move(note)) {
    timer_.setInterval(2);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      const qint64 cpu = ThreadCpuNs();
      if (last_ >= 0) {
        longest_ = std::max(longest_, now - last_);
        longestCpu_ = std::max(longestCpu_, cpu - lastCpu_);
        if (now - last_ > 50'000'000 && std::getenv("QV_BENCH_GAPS") != nullptr) {
          std::printf("  gap of %.1f ms ending at %.0f ms%s\n", (now - last_) / 1e6, now / 1e6,
                      note_ ? qPrintable(QStringLiteral(", ") + note_()) : "");
        }
      }
      last_ = now;
      lastCpu_ = cpu;
    });
  }
  static qint64 ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<qint64>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  }
  void Start() {
    clock_.start();
    last_ = -1;
    longest_ = 0;
    longestCpu_ = 0;
    timer_.start();
  }
  // The longest gap in wall time; `cpuMs` gets the longest in the thread's processor time.
  double StopMs(double* cpuMs = nullptr) {
    timer_.stop();
    if (cpuMs != nullptr) *cpuMs = longestCpu_ / 1e6;
    return longest_ / 1e6;
  }

 private:
  std::function<QString()> note_;
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = -1;
  qint64 longest_ = 0;
  qint64 lastCpu_ = 0;
  qint64 longestCpu_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) qputenv("QT_QPA_PLATFORM", "offscreen");
  const std::string dir = argc > 1 ? argv[1] : fs::temp_directory_path().string() + "/qv-bench";
  const int count = argc > 2 ? std::atoi(argv[2]) : 10000;
  QTemporaryDir settings;
  qputenv("QUORVANE_CONFIG_DIR", settings.path().toLocal8Bit());
  QApplication app(argc, argv);

  const std::string folder = dir + "/add-" + std::to_string(count);
  QElapsedTimer clock;
  clock.start();
  const QStringList names = MakeFiles(folder, count);
  std::printf("files: %d JPEGs of 160x120 in %s (%.1f s to make or find)\n", count, folder.c_str(),
              clock.elapsed() / 1000.0);

  // The headers alone, one after another on this thread: what the window used to do inside its
  // own event handling.
  clock.restart();
  for (const QString& name : names) ReadSourceHeader(name.toStdString(), 0);
  std::printf("headers on one thread: %.2f s\n", clock.elapsed() / 1000.0);
  // The thumbnails of every file, one after another on this thread (the window makes only those
  // in view, on threads of their own).
  clock.restart();
  for (const QString& name : names) {
    TImBitmap thumbnail;
    LoadThumbnail(name.toStdString(), 0, TThumbnails::kSide, thumbnail);
  }
  std::printf("thumbnails of every file on one thread: %.2f s\n", clock.elapsed() / 1000.0);

  TFrmConvert window;
  window.resize(1000, 700);
  window.show();
  auto* list = window.findChild<TSourceListView*>(QStringLiteral("ListViewFiles"));
  QApplication::processEvents();

  // The machine's own noise: the same watch over an idle window for two seconds.
  {
    StallWatch idle;
    idle.Start();
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 2000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    double idleCpu = 0;
    const double idleGap = idle.StopMs(&idleCpu);
    std::printf("idle window: longest gap %.1f ms over 2 s (%.1f ms own time)\n", idleGap, idleCpu);
  }

  StallWatch watch([list] { return QStringLiteral("%1 entries").arg(list->Count()); });
  qint64 firstEntryMs = -1;
  QTimer firstEntry;
  firstEntry.setInterval(1);
  QObject::connect(&firstEntry, &QTimer::timeout, [&] {
    if (firstEntryMs < 0 && list->Count() > 0) firstEntryMs = clock.elapsed();
  });
  clock.restart();
  watch.Start();
  firstEntry.start();
  window.AddFiles(names, 0);
  const double full = clock.elapsed() / 1000.0;
  double stallCpu = 0;
  const double stall = watch.StopMs(&stallCpu);
  firstEntry.stop();
  std::printf(
      "add: list full after %.2f s (%d entries), first entry after %lld ms, longest stall "
      "%.1f ms (%.1f ms of the thread's own time)\n",
      full, list->Count(), static_cast<long long>(firstEntryMs), stall, stallCpu);

  // Thumbnails of the entries in view.
  watch.Start();
  clock.restart();
  window.SetThumbnailView(true);
  auto* grid = window.findChild<QListView*>(QStringLiteral("ListViewThumbs"));
  int arrived = 0;
  QObject::connect(list->Thumbnails(), &TThumbnails::Arrived, [&arrived] { ++arrived; });
  // Until some arrived and none is waiting: every entry painted has its picture.
  const auto waitForThumbnails = [&] {
    arrived = 0;
    while ((arrived == 0 || list->Thumbnails()->Pending() > 0) && clock.elapsed() < 60000) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
  };
  waitForThumbnails();
  const double thumbs = clock.elapsed() / 1000.0;
  double thumbCpu = 0;
  const double thumbStall = watch.StopMs(&thumbCpu);
  std::printf("thumbnails in view (%d): %.2f s, longest stall %.1f ms (%.1f ms own time)\n",
              static_cast<int>(grid->viewport()->height() / grid->gridSize().height() + 1) *
                  static_cast<int>(grid->viewport()->width() / grid->gridSize().width()),
              thumbs, thumbStall, thumbCpu);

  // Scrolling to the end asks for the last screenful.
  watch.Start();
  clock.restart();
  grid->scrollToBottom();
  waitForThumbnails();
  double scrollCpu = 0;
  const double scrollStall = watch.StopMs(&scrollCpu);
  std::printf(
      "thumbnails after scrolling to the end: %.2f s, longest stall %.1f ms (%.1f ms own "
      "time)\n",
      clock.elapsed() / 1000.0, scrollStall, scrollCpu);

  // Removing them all again (no question: the bench answers nothing).
  return 0;
}
