// Raw bitmaps (format id 21, "Raw Bitmap", no extensions): a TImBitmap as held in memory, in the
// raw bitmap record that also carries the canvas of the objects file (Wobj.w).
//
// Record, little-endian: "RAWBITMAPREC", int32 version (0 written, 0 and higher read), int32
// palette count n and n entries (blue, green, red), int32 width, int32 height, byte pixel format
// (numbering of TImPixelFormat), byte AlphaFull, int32 PaletteUsed, 37 bytes of buffer settings
// kept as they are, int32 RowAlign, the rows (row 0 first, RowLen bytes each), byte alpha channel
// present, then when present its rows (rows aligned to 32 bits) and its AlphaFull byte.
#pragma once

#include <array>
#include <cstdint>

#include "codecs/codec.h"

namespace qv::raw_bitmap {

// The 37 bytes of buffer settings a record holds (zero for a new bitmap).
using HeldSettings = std::array<uint8_t, 37>;

// Writes `bitmap` (any pixel format but imNone) with its palette and alpha channel.
void WriteRecord(ByteWriter& out, const TImBitmap& bitmap, const HeldSettings& held);

struct RecordOptions {
  bool paramsOnly = false;  // read the header only (size and pixel format)
  // Keep the record's row alignment in the bitmap; otherwise the rows are taken into a bitmap
  // aligned to 32 bits.
  bool keepRowAlign = false;
  int maxSide = 0;          // refuse larger images (0: the central limits only)
  bool memoryOnly = false;  // keep the pixels in memory (TImLocation imMemory)
};

// What a record's header says.
struct RecordHeader {
  int width = 0, height = 0;
  TImPixelFormat format = imNone;
  HeldSettings held{};
};

// Reads a record at the reader's position into `bitmap` (its palette, PaletteUsed and alpha
// channel too). False, with the failure recorded under `format`, when the record is damaged or
// cut short.
bool ReadRecord(ByteReader& in, TImBitmap& bitmap, RecordHeader& header,
                const RecordOptions& options, Progress& progress, int format = fmtBMPRAW);

// The load and save of the I/O dispatch.
bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly);
bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress);

// Content test: "RAWBITMAPREC" at the start.
bool IsRawBitmap(ByteReader& in);

}  // namespace qv::raw_bitmap
