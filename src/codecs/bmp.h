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
#include "image/pixel_format.h"

// Reading is a header pass (ReadBmpHeader: file and info header, masks, palette, where the pixels
// are; fills TIOParams) and a pixel pass (ReadBmpPixels: one row decoder for indexed rows, one for
// 16/24/32-bit rows, one for RLE4/RLE8). The icon reader runs both on the DIBs inside icons.
struct BmpReadOptions {
  // Bytes of this image from the position on, 0 when unknown (then the file header says).
  int64_t dataLength = 0;
  // A 32-bit image with a usable alpha channel hands it over (im8g, image size).
  bool keepAlpha = false;
  // A DIB without the 14-byte file header (also when TIOParams::BmpNoFileHeader is set).
  bool noFileHeader = false;
  // Fill TIOParams only.
  bool paramsOnly = false;
};

// The fields of any of the info headers that the reader uses.
struct BmpInfoHeader {
  uint32_t size = 0;
  int version = 0;  // BmpHeaderVersion
  int64_t width = 0;
  int64_t height = 0;  // as stored: negative for top-down files
  int bitCount = 0;
  uint32_t compression = 0;
  uint32_t imageSize = 0;
  int32_t ppmX = 0, ppmY = 0;
  uint32_t colorsUsed = 0;
  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  bool masksInHeader = false;
};

// What the header pass found.
struct BmpHeader {
  int64_t start = 0;        // position of the file header (or of the info header)
  int64_t headerStart = 0;  // position of the info header
  BmpInfoHeader info;
  int64_t width = 0, height = 0;  // height made positive
  bool topDown = false;
  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha as the pixels use them
  TRGB palette[256] = {};            // padded with black, so any index is safe
  int paletteEntries = 0;
  int64_t dataStart = 0;         // position of the pixel data
  int64_t compressedLength = 0;  // bytes of an RLE block (may be negative when the file lies)
};

// Header pass at the reader's position. False, with the failure recorded, when the header cannot
// be read.
bool ReadBmpHeader(qv::ByteReader& in, const BmpReadOptions& options, BmpHeader& header,
                   TIOParams& params, qv::Progress& progress);
// Pixel pass: decodes the pixels the header describes into `bitmap`; a usable alpha channel goes
// to `*alphaMask` when options.keepAlpha.
bool ReadBmpPixels(qv::ByteReader& in, const BmpHeader& header, const BmpReadOptions& options,
                   TImBitmap& bitmap, std::unique_ptr<TImBitmap>* alphaMask, TIOParams& params,
                   qv::Progress& progress);
// Both passes: one BMP (or DIB) from the reader's position. False with the aborting flag set when
// the data cannot be decoded.
bool ReadBmpStream(qv::ByteReader& in, TImBitmap& bitmap, const BmpReadOptions& options,
                   std::unique_ptr<TImBitmap>* alphaMask, TIOParams& params,
                   qv::Progress& progress);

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
