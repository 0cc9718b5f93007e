// The record each entry of the source list owns: which page of the file it stands for, the
// stored size of that page, and the reduced copy the preview makes the first time the entry is
// shown. Freed with the entry.
#pragma once

#include <cstdint>
#include <memory>

#include "image/bitmap.h"

struct SourceItemData {
  int32_t PageIndex = 0;      // 0 for single-image files
  int32_t OriginalWidth = 0;  // as read from the page's header
  int32_t OriginalHeight = 0;
  int32_t PageCount = 1;                     // pages of the file (for the page column)
  std::unique_ptr<TImBitmap> PreviewBitmap;  // none until the preview shows the entry
};
