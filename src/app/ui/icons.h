// The pictures of the window: toolbar buttons, the small buttons of the option tabs, the marker
// of the chosen watermark cell, the banner and the language picture. All are drawn here, in one
// flat style, so that the application ships no picture files of anyone else's.
#pragma once

#include <QIcon>
#include <QPixmap>

enum class TPicture {
  // Toolbar (drawn at 48 × 48).
  AddSources,
  OpenFolder,
  StartConvert,
  Help,
  HomePage,
  // Small buttons (drawn at 16 × 16).
  ChooseFolder,
  ChoosePicture,
  EditText,
  SavePng,
  CellMarker,    // image 9: the pressed watermark cell
  HideSettings,  // image 6: shown while the option pages are visible
  ShowSettings,  // image 7: shown while they are hidden
  // Toolbar (48 × 48).
  AddFolder,
  // Small (16 × 16): the source list as thumbnails.
  Thumbnails,
};

QIcon PictureIcon(TPicture picture);
// The banner at the right of the toolbar.
QPixmap BannerPicture();
// Shown in place of a language flag until a language supplies one (18 × 13).
QPixmap LanguagePicture();
