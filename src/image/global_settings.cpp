#include "image/global_settings.h"

TImGlobalSettings& TImGlobalSettings::Instance() {
  static TImGlobalSettings instance;
  return instance;
}
