// quorvane: the window. A second copy started while one runs says so and ends.
#include <QApplication>
#include <QMessageBox>
#include <QScreen>

#include "app/ui/frm_convert.h"
#include "platform/single_instance.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quorvane"));
  qv::SingleInstanceLock instance;
  if (!instance.Acquire()) {
    QMessageBox::information(nullptr, QStringLiteral("Information"),
                             QStringLiteral("The software is already running!"), QMessageBox::Ok);
    return 0;
  }
  TFrmConvert window;
  if (const QScreen* screen = QApplication::primaryScreen()) {
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
  }
  window.show();
  return QApplication::exec();
}
