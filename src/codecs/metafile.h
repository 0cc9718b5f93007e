// Windows metafiles (format id 9, extension WMF: placeable or plain) and enhanced metafiles (id 10,
// EMF, also with EMF+ records, drawn through their EMF records). Read only: the picture is drawn
// once by our metafile player (platform/metafile_player.h) into a 24-bit raster with an alpha
// channel: unpainted areas are transparent.
#pragma once

#include <cstdint>

#include "codecs/codec.h"

namespace qv::metafile {

// What the header says about a metafile.
struct MetafileInfo {
  // 1 plain WMF, 2 placeable WMF, 3 EMF, 4 EMF with EMF+ records only, 5 EMF with EMF+ records
  // and their EMF fallback.
  int type = 0;
  // Picture size in pixels (at 96 pixels per inch).
  int64_t width = 0, height = 0;
};

// The raster size for a picture of w × h pixels and a requested size (rw, rh; -1 for none): the
// requested size, or one side of it with the other in proportion; then at most
// MetafileMaxPixels pixels (both sides divided by the same factor) and a longest side of
// MetafileMaxSide (the global image settings).
void RasterSize(int64_t w, int64_t h, int64_t rw, int64_t rh, int64_t* outW, int64_t* outH);

// Reads the header (and, for a plain WMF, the records up to the first window extent). False when
// the input is not a metafile this reader understands.
bool ReadInfo(ByteReader& in, MetafileInfo& info, Progress& progress, int format);

// Reads a WMF or an EMF (whichever the content is): the picture drawn at its own size, with an
// alpha channel (0 where nothing was drawn), or only the parameters.
bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly);

// Content tests: the placeable key or a plain metafile header; an EMR_HEADER record with the
// " EMF" signature.
bool IsWmf(ByteReader& in);
bool IsEmf(ByteReader& in);

}  // namespace qv::metafile
