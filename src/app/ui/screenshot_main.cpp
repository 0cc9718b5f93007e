// quorvane-screenshot OUT.png [TAB]: renders the main window, with a few sample pictures in its
// list, into a PNG; TAB (0 to 3) chooses the option page shown, with its options switched on.
// scripts/screenshot runs it under Xvfb for the README. Settings go to a temporary folder, so the
// user's own are never touched.
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>

#include "app/ui/frm_convert.h"

namespace {

// A small landscape picture: sky, sun and hills in colours that depend on `seed`.
QImage SamplePicture(int width, int height, int seed) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, height);
  sky.setColorAt(0, QColor::fromHsv((200 + seed * 40) % 360, 120, 250));
  sky.setColorAt(1, QColor::fromHsv((220 + seed * 40) % 360, 40, 255));
  p.fillRect(image.rect(), sky);
  p.setBrush(QColor(250, 200, 60));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(width * 0.75, height * 0.28), height * 0.1, height * 0.1);
  p.setBrush(QColor::fromHsv((100 + seed * 25) % 360, 160, 150));
  QPolygonF hills;
  hills << QPointF(0, height) << QPointF(0, height * 0.7) << QPointF(width * 0.3, height * 0.5)
        << QPointF(width * 0.6, height * 0.72) << QPointF(width, height * 0.55)
        << QPointF(width, height);
  p.drawPolygon(hills);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: quorvane-screenshot OUT.png [TAB]\n");
    return 2;
  }
  QTemporaryDir settings;
  QTemporaryDir pictures;
  if (!settings.isValid() || !pictures.isValid()) return 1;
  setenv("QUORVANE_CONFIG_DIR", settings.path().toLocal8Bit().constData(), 1);

  QApplication app(argc, argv);
  const struct {
    const char* name;
    int width, height;
  } samples[] = {{"harbour.png", 800, 600},
                 {"meadow.png", 1024, 768},
                 {"portrait.png", 600, 900},
                 {"valley.png", 1280, 720},
                 {"dunes.png", 640, 480}};
  QStringList names;
  int seed = 0;
  for (const auto& sample : samples) {
    const QString path = pictures.filePath(QString::fromLatin1(sample.name));
    SamplePicture(sample.width, sample.height, seed++).save(path);
    names << path;
  }

  TFrmConvert window;
  window.show();
  window.AddFiles(names, 0);
  if (auto* list = window.findChild<QTreeWidget*>(QStringLiteral("ListViewFiles"))) {
    list->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
    list->setCurrentItem(list->topLevelItem(0));
  }
  const int tab = argc == 3 ? std::atoi(argv[2]) : 0;
  if (auto* pages = window.findChild<QTabWidget*>(QStringLiteral("RzPageControl1"))) {
    pages->setCurrentIndex(tab);
  }
  const char* switches[4][3] = {{"CheckBoxDPI", nullptr, nullptr},
                                {"CheckBoxRotate", "CheckBoxResize", nullptr},
                                {nullptr, nullptr, nullptr},
                                {"CheckBoxShuiYin", nullptr, nullptr}};
  if (tab >= 0 && tab < 4) {
    for (const char* name : switches[tab]) {
      if (name == nullptr) continue;
      if (auto* box = window.findChild<QCheckBox*>(QString::fromLatin1(name)))
        box->setChecked(true);
    }
  }
  int status = 1;
  QTimer::singleShot(300, &app, [&] {
    status = window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
    QApplication::quit();
  });
  QApplication::exec();
  return status;
}
