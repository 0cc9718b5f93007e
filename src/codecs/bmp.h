// Windows and OS/2 bitmaps (format id 5, extensions BMP, DIB, RLE).
//
// Reading: OS/2 1.x (12-byte) and 2.x (64-byte) headers, Windows 3.x (40-byte) headers and their
// V2/V3 (52/56-byte), V4 (108-byte) and V5 (124-byte) successors; 1, 2, 4, 8, 16, 24 and 32 bits;
// bit fields; RLE4 and RLE8; top-down files. Without a file header the same reader decodes the DIB
// images inside icons and cursors. Writing: 1, 4, 8, 24 and 32 bits with 12-, 40- or 64-byte
// headers, RLE4 and RLE8.
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/codec.h"

// Reads one BMP (or, with `noFileHeader` or TIOParams::BmpNoFileHeader, one DIB without the
// 14-byte file header) from the reader's position into `bitmap` and `params`.
// `dataLength`: bytes of this image from the position on, 0 when unknown. Unless `ignoreAlpha`,
// a 32-bit image with a usable alpha channel puts it into `*alphaMask` (im8g, image size).
// `paramsOnly`: fill `params`, read no pixels. Returns false with the aborting flag set when the
// data cannot be decoded.
bool ReadBmpStream(qv::ByteReader& in, TImBitmap& bitmap, int64_t dataLength, bool ignoreAlpha,
                   std::unique_ptr<TImBitmap>* alphaMask, bool noFileHeader, bool paramsOnly,
                   qv::Progress& progress, TIOParams& params);

// Writes `bitmap` as a BMP at the writer's position, as `params` asks (BitsPerSample,
// SamplesPerPixel, BmpHeaderVersion, BmpRleCompression, DpiX/DpiY). With `keepAlpha` an image
// with an alpha channel is written with 32 bits and its alpha; otherwise it is composed over white.
bool WriteBmpStream(qv::ByteWriter& out, TImBitmap& bitmap, TIOParams& params, bool keepAlpha,
                    qv::Progress& progress);

namespace qv::bmp {

// 14 bytes starting "BM".
bool IsBmp(ByteReader& in);

// The BMP load and save of the I/O dispatch: the bitmap's alpha channel is dropped before reading
// and replaced by the file's (when BmpKeepAlpha asks for it) afterwards.
bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly);
bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress);

}  // namespace qv::bmp
