// Camera raw images (format id 20: CR2, NEF, DNG, ARW and the other camera-raw extensions),
// decoded by LibRaw when it is installed.
//
// LibRaw is not linked: it is opened at run time by its fixed file name (the thread-safe build
// whose interface version this program was compiled against) from the system library folders
// only, and only when the file and its folder belong to root and nobody else may write them. A
// library in a user's folder, LD_LIBRARY_PATH or the working folder is never loaded. Without the
// library every camera-raw source fails with "unsupported".
//
// Reading: the developed picture (demosaiced, white-balanced, 8 bits per sample) as im24RGB;
// RawHalfSize asks for the half-size development (each 2 × 2 sensor block gives one pixel), and
// RawGetEmbeddedThumbnail or GetThumbnail for the camera's embedded preview instead (the full
// picture when the file has none). OriginalWidth and OriginalHeight are always the full size.
//
// LibRaw's C callbacks (progress, data and memory errors) stay inside camera_raw.cpp.
#pragma once

#include <string>

#include "codecs/codec.h"

namespace qv::camera_raw {

// True when LibRaw is installed and loaded (it is loaded on the first call).
bool Available();
// The file LibRaw was loaded from, or "" when it is not available.
std::string LibraryPath();

// The decoder's own content test: LibRaw recognises the input as a camera-raw file. False
// without the library. Reads the whole input (detection asks for it only after every other
// format's test has failed).
bool IsCameraRaw(ByteReader& in);

// Reads the camera-raw file at the reader's position. Fills `params` (Width and Height of the
// picture delivered, OriginalWidth and OriginalHeight of the full picture, 8 bits, 3 samples,
// the default DPI, one image) and, unless `paramsOnly`, the bitmap.
bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly);

// Makes the library look absent for the life of the object, as on a system without it (tests).
class ScopedLibraryHidden {
 public:
  ScopedLibraryHidden();
  ~ScopedLibraryHidden();
  ScopedLibraryHidden(const ScopedLibraryHidden&) = delete;
  ScopedLibraryHidden& operator=(const ScopedLibraryHidden&) = delete;

 private:
  bool previous_;
};

}  // namespace qv::camera_raw
