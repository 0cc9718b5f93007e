// quorvane-screenshot OUT.png [TAB [LANGUAGE]]: renders the main window, with a few sample
// pictures in its list, into a PNG; TAB (0 to 4) chooses the option page shown, with its options
// switched on. TAB "cussel" renders the custom selection dialog, "textwm" the text watermark
// editor (with a long bold text), "thumbs" the window with the list as thumbnails and "end" the
// message at the end of a run with its counts; LANGUAGE (a name of Lug.idx, e.g. English or
// Chinese) switches the window's language first. scripts/screenshot runs it under Xvfb for the
// README and the manual. Settings go to a temporary folder, so the user's own are never touched.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QLinearGradient>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>

#include "app/core/output_options.h"
#include "app/dialogs/frm_text_watermark.h"
#include "app/dialogs/vector_view_widget.h"
#include "app/ui/frm_convert.h"
#include "app/ui/source_list.h"
#include "app/ui/thumbnails.h"
#include "vect/text_objects.h"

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

// The custom selection dialog with the type and width criteria on.
QWidget* ShowCustomSelection(TFrmConvert& window) {
  window.findChild<QAction*>(QStringLiteral("M_SelCus"))->trigger();
  auto* dialog = window.findChild<QDialog*>(QStringLiteral("FrmCusSel"));
  if (dialog == nullptr) return nullptr;
  dialog->findChild<QCheckBox*>(QStringLiteral("CheckBoxFormat"))->click();
  auto* available = dialog->findChild<QListWidget*>(QStringLiteral("ListBoxUnSel"));
  for (const char* pattern : {"*.jpg", "*.png"}) {
    for (QListWidgetItem* item :
         available->findItems(QString::fromLatin1(pattern), Qt::MatchExactly))
      item->setSelected(true);
  }
  dialog->findChild<QPushButton*>(QStringLiteral("BtnSel"))->click();
  dialog->findChild<QCheckBox*>(QStringLiteral("CheckBoxWidth"))->click();
  dialog->findChild<QComboBox*>(QStringLiteral("ComboBoxWidth"))->setCurrentIndex(2);
  dialog->findChild<QSpinBox*>(QStringLiteral("RzNumericEdit1"))->setValue(800);
  dialog->findChild<QSpinBox*>(QStringLiteral("RzNumericEdit2"))->setValue(1280);
  return dialog;
}

// Two text objects on a pale canvas, each sized to its text: a long bold line with a shadow, and
// a turned one, selected, with its grips.
void ComposeWatermark(TFrmTextWatermark& editor) {
  editor.findChild<QSpinBox*>(QStringLiteral("SpinEditWidth"))->setValue(360);
  editor.findChild<QSpinBox*>(QStringLiteral("SpinEditHeight"))->setValue(120);
  editor.SetPanelColor(0xD8E8F0);
  TVectorView& view = editor.Objects();
  TImVObject text;
  text.Kind = iekTEXT;
  text.PenStyle = kPenClear;
  text.Font = TImLogFont{};
  text.Font->SetFaceName(u"DejaVu Sans");
  text.Font->lfHeight = -20;
  text.Font->lfWeight = 700;
  text.Left = 10;
  text.Top = 10;
  text.PenColor = 0x2050C0;
  text.Text = u"Sample (c) 2024 Quorvane";
  text.SoftShadow->Enabled = 1;
  editor.FitToText(view.AddObjectFromRecord(text));
  text.Font->lfHeight = -18;
  text.Font->lfWeight = 400;
  text.Font->lfEscapement = 100;
  text.Left = 40;
  text.Top = 58;
  text.PenColor = 0x606060;
  text.SoftShadow->Enabled = 0;
  text.Text = u"© 2026 Kelvoro";
  const int32_t turned = view.AddObjectFromRecord(text);
  editor.FitToText(turned);
  view.SelectObject(turned);
  editor.View()->Redraw();
}

// Waits for the thumbnails of every entry in view, at most a few seconds.
void WaitForThumbnails(TFrmConvert& window) {
  QElapsedTimer clock;
  clock.start();
  auto* grid = window.findChild<QListView*>(QStringLiteral("ListViewThumbs"));
  while (clock.elapsed() < 5000) {
    if (grid != nullptr) grid->viewport()->repaint();
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    const auto* list = window.findChild<TSourceListView*>(QStringLiteral("ListViewFiles"));
    if (list != nullptr && list->Thumbnails() != nullptr && list->Thumbnails()->Pending() == 0 &&
        clock.elapsed() > 500) {
      break;
    }
  }
}

// Writes the sample pictures into `folder` and returns their paths.
QStringList MakeSamples(const QTemporaryDir& folder) {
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
    const QString path = folder.filePath(QString::fromLatin1(sample.name));
    SamplePicture(sample.width, sample.height, seed++).save(path);
    names << path;
  }
  return names;
}

// A run of the samples with one that cannot be read, cancelled before the last one: the end
// message with its counts.
int ShootEndMessage(QApplication& app, TFrmConvert& window, const QTemporaryDir& pictures,
                    const QString& out) {
  const QString broken = pictures.filePath(QStringLiteral("broken.png"));
  QFile file(broken);
  if (file.open(QIODevice::WriteOnly)) file.write("\x89PNG\r\n\x1a\n cut short");
  file.close();
  QTemporaryDir outputs;
  window.findChild<QComboBox*>(QStringLiteral("ComboBoxPath"))->setEditText(outputs.path());
  window.findChild<QComboBox*>(QStringLiteral("ComboBoxType"))->setCurrentIndex(3);  // PNG
  // The broken file goes in as a list entry of its own, as a file that vanished would.
  if (auto* list = window.findChild<TSourceListView*>(QStringLiteral("ListViewFiles"))) {
    SourceItemData data;
    list->insertTopLevelItem(
        1, new TSourceItem(QStringLiteral("broken.png"), QStringLiteral("640x480  24bit"),
                           QFileInfo(broken).absolutePath() + '/', data));
  }
  int status = 1;
  QTimer answer;
  answer.setInterval(20);
  QObject::connect(&answer, &QTimer::timeout, &app, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    if (box->objectName() == QLatin1String("RunEnd")) {
      answer.stop();
      QTimer::singleShot(300, &app, [&, box] {
        status = box->grab().save(out) ? 0 : 1;
        box->accept();
      });
      return;
    }
    box->button(QMessageBox::Yes)->click();  // convert, and cancel when asked
  });
  answer.start();
  QTimer::singleShot(200, &app, [&] {
    QTimer::singleShot(150, &app, [&] { window.BtnCancelClick(); });
    window.M_StartClick();
    QApplication::quit();
  });
  QApplication::exec();
  return status;
}

// The custom selection dialog ("cussel") or the text watermark editor with its texts ("textwm").
int ShootDialog(QApplication& app, TFrmConvert& window, const QString& mode, const QString& out) {
  int status = 1;
  QTimer::singleShot(300, &app, [&] {
    if (mode == QLatin1String("cussel")) {
      QWidget* dialog = ShowCustomSelection(window);
      QTimer::singleShot(300, &app, [&, dialog] {
        status = dialog != nullptr && dialog->grab().save(out) ? 0 : 1;
        QApplication::quit();
      });
      return;
    }
    QTimer::singleShot(300, &app, [&] {
      auto* editor = qobject_cast<TFrmTextWatermark*>(QApplication::activeModalWidget());
      if (editor != nullptr) {
        ComposeWatermark(*editor);
        QTimer::singleShot(300, &app, [&, editor] {
          status = editor->grab().save(out) ? 0 : 1;
          editor->reject();
          QApplication::quit();
        });
      } else {
        QApplication::quit();
      }
    });
    if (auto* box = window.findChild<QCheckBox*>(QStringLiteral("CheckBoxShuiYin")))
      box->setChecked(true);
    window.findChild<QToolButton*>(QStringLiteral("BtnWriteText"))->click();
  });
  QApplication::exec();
  return status;
}

// The window on an option page with its options switched on; an output format's extension
// ("webp", "avif" …) shows the general page with that format chosen and the converted preview.
int ShootTab(QApplication& app, TFrmConvert& window, const QString& mode, const QString& out) {
  int outputType = -1;
  for (int i = 1; i < kOutputItemCount; ++i) {
    if (mode == QString::fromLatin1(kOutputItems[i].Extension + 1)) outputType = i;
  }
  if (outputType > 0) {
    window.findChild<QComboBox*>(QStringLiteral("ComboBoxType"))->setCurrentIndex(outputType);
    window.findChild<QComboBox*>(QStringLiteral("ComboBoxView"))->setCurrentIndex(1);
  }
  const int tab = mode.isEmpty() || outputType > 0 ? 0 : mode.toInt();
  if (auto* pages = window.findChild<QTabWidget*>(QStringLiteral("RzPageControl1"))) {
    pages->setCurrentIndex(tab);
  }
  const char* switches[5][3] = {{"CheckBoxDPI", nullptr, nullptr},
                                {"CheckBoxRotate", "CheckBoxResize", "CheckBoxNoEnlarge"},
                                {nullptr, nullptr, nullptr},
                                {"CheckBoxShuiYin", nullptr, nullptr},
                                {nullptr, nullptr, nullptr}};
  if (tab == 4) {
    if (auto* pattern = window.findChild<QLineEdit*>(QStringLiteral("EditNamePattern"))) {
      pattern->setText(QStringLiteral("%n-%i"));
    }
    window.findChild<QComboBox*>(QStringLiteral("ComboBoxPath"))->setEditText(QDir::homePath());
    window.findChild<QComboBox*>(QStringLiteral("ComboBoxType"))->setCurrentIndex(2);
    window.UpdateNamePreview();
  }
  if (tab >= 0 && tab < 5) {
    for (const char* name : switches[tab]) {
      if (name == nullptr) continue;
      if (auto* box = window.findChild<QCheckBox*>(QString::fromLatin1(name)))
        box->setChecked(true);
    }
  }
  int status = 1;
  QTimer::singleShot(300, &app, [&] {
    status = window.grab().save(out) ? 0 : 1;
    QApplication::quit();
  });
  QApplication::exec();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr,
                 "usage: quorvane-screenshot OUT.png [TAB|cussel|textwm|FORMAT [LANGUAGE]]\n");
    return 2;
  }
  QTemporaryDir settings;
  QTemporaryDir pictures;
  if (!settings.isValid() || !pictures.isValid()) return 1;
  setenv("QUORVANE_CONFIG_DIR", settings.path().toLocal8Bit().constData(), 1);

  QApplication app(argc, argv);
  TFrmConvert window;
  window.show();
  window.AddFiles(MakeSamples(pictures), 0);
  if (auto* list = window.findChild<QTreeWidget*>(QStringLiteral("ListViewFiles"))) {
    list->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
    list->setCurrentItem(list->topLevelItem(0));
  }
  if (argc == 4) {
    const QString item = QStringLiteral("PM_") + QString::fromLocal8Bit(argv[3]);
    if (auto* language = window.findChild<QAction*>(item)) language->trigger();
  }
  const QString mode = argc >= 3 ? QString::fromLocal8Bit(argv[2]) : QString();
  const QString out = QString::fromLocal8Bit(argv[1]);
  if (mode == QLatin1String("thumbs")) {
    window.SetThumbnailView(true);
    WaitForThumbnails(window);
    return window.grab().save(out) ? 0 : 1;
  }
  if (mode == QLatin1String("end")) return ShootEndMessage(app, window, pictures, out);
  if (mode == QLatin1String("cussel") || mode == QLatin1String("textwm")) {
    return ShootDialog(app, window, mode, out);
  }
  return ShootTab(app, window, mode, out);
}
