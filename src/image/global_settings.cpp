#include "image/global_settings.h"

#include "codecs/gif_lzw.h"

TImGlobalSettings& TImGlobalSettings::Instance() {
  static TImGlobalSettings instance;
  static const bool installed = (qv::gif::InstallGifLzw(instance), true);
  (void)installed;
  return instance;
}
