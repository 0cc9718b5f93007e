// Adding 10,000 small JPEGs to the window's list: how long until the list is full, how long until
// the first entry shows, and the longest time the window's thread went without handling its events
// (a timer asks every 2 ms; the longest gap between two of its turns is the longest stall). Then
// the same with the list as thumbnails: until the thumbnails in view have arrived.
//
//   bench_add [DIR [COUNT]]   writes COUNT (10000) JPEGs of 160 × 120 into DIR/add-COUNT once,
//                             then measures; bench/add_peers.sh runs it beside the header and
//                             thumbnail commands of other tools on the same files.
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise. Prints one line per figure.
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// Watches the window's thread: the longest gap between two turns of a fast timer.
class StallWatch {
 public:
  StallWatch() {
    timer_.setInterval(2);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      if (last_ >= 0) longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
  }
  void Start() {
    clock_.start();
    last_ = -1;
    longest_ = 0;
    timer_.start();
  }
  double StopMs() {
    timer_.stop();
    return longest_ / 1e6;
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = -1;
  qint64 longest_ = 0;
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
  std::printf("files: %d JPEGs of 160x120 in %s (%.1f s to make or find)\n", count,
              folder.c_str(), clock.elapsed() / 1000.0);

  // The headers alone, one after another on this thread: what the window used to do inside its
  // own event handling.
  clock.restart();
  for (const QString& name : names) ReadSourceHeader(name.toStdString(), 0);
  std::printf("headers on one thread: %.2f s\n", clock.elapsed() / 1000.0);

  TFrmConvert window;
  window.resize(1000, 700);
  window.show();
  auto* list = window.findChild<TSourceListView*>(QStringLiteral("ListViewFiles"));
  QApplication::processEvents();

  StallWatch watch;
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
  const double stall = watch.StopMs();
  firstEntry.stop();
  std::printf("add: list full after %.2f s (%d entries), first entry after %lld ms, longest stall "
              "%.1f ms\n",
              full, list->Count(), static_cast<long long>(firstEntryMs), stall);

  // Thumbnails of the entries in view.
  watch.Start();
  clock.restart();
  window.SetThumbnailView(true);
  auto* grid = window.findChild<QListView*>(QStringLiteral("ListViewThumbs"));
  grid->viewport()->repaint();
  while (list->Thumbnails()->Pending() > 0 && clock.elapsed() < 60000) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  const double thumbs = clock.elapsed() / 1000.0;
  const double thumbStall = watch.StopMs();
  std::printf("thumbnails in view: %.2f s, longest stall %.1f ms\n", thumbs, thumbStall);

  // Scrolling to the end asks for the last screenful.
  watch.Start();
  clock.restart();
  grid->scrollToBottom();
  grid->viewport()->repaint();
  while (list->Thumbnails()->Pending() > 0 && clock.elapsed() < 60000) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  std::printf("thumbnails after scrolling to the end: %.2f s, longest stall %.1f ms\n",
              clock.elapsed() / 1000.0, watch.StopMs());

  // Removing them all again (no question: the bench answers nothing).
  return 0;
}
