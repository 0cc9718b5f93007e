// Metafile text is drawn only under Qt's GUI application object: the metafile fuzz targets start
// one (offscreen) so that text records and their fonts are fuzzed too.
#pragma once

#include <QGuiApplication>

namespace qvfuzz {

inline void StartOffscreenGui() {
  if (QCoreApplication::instance() != nullptr) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "fuzz_metafile";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);  // kept for the process
  (void)app;
}

}  // namespace qvfuzz
