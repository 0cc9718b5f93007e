// ZSoft PCX (format id 4, extension PCX) and the DCX container of PCX pages (format id 19,
// extension DCX, "Multipage PCX").
//
// Reading: 1 bit, 4 bits in one plane, 4 planes of 1 bit (16 colours), 8 bits with the 256-colour
// palette at the end, 24 bits in 3 planes and 32 bits in 4 planes (the fourth is alpha); RLE or
// raw. Writing: 1, 4, 8 and 24 bits. DCX pages are read by index and inserted one at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/codec.h"

// Reads one PCX image from the reader's position; `dataLength` is the number of bytes of this
// image from there on (0: up to the end of the reader).
bool ReadPcxStream(qv::ByteReader& in, TImBitmap& bitmap, TIOParams& params, bool paramsOnly,
                   qv::Progress& progress, int64_t dataLength);
// Writes `bitmap` as one PCX image at the writer's position (BitsPerSample, SamplesPerPixel,
// PcxVersion, PcxRleEncoding, DpiX, DpiY).
bool WritePcxStream(qv::ByteWriter& out, TImBitmap& bitmap, TIOParams& params,
                    qv::Progress& progress);

// Reads page DcxImageIndex (clamped to the pages there are) of the DCX at the reader's start.
bool ReadDcxStream(qv::ByteReader& in, TImBitmap& bitmap, TIOParams& params, bool paramsOnly,
                   qv::Progress& progress);
// Inserts `bitmap` as page DcxImageIndex into the DCX held by `existing` (empty: a new document)
// and writes the whole document to `out` from position 0. An index beyond the last page appends.
// Fails, writing nothing, when `existing` is not a valid DCX or its directory is full.
bool InsertDcxPage(qv::ByteReader& existing, qv::ByteWriter& out, TImBitmap& bitmap,
                   TIOParams& params, qv::Progress& progress);

namespace qv::pcx {

// Manufacturer byte 10, a known version, encoding 0 or 1 and a plausible header.
bool IsPcx(ByteReader& in);
bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly);
bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress);

}  // namespace qv::pcx

namespace qv::dcx {

// The DCX magic with a directory whose every offset lies inside the stream.
bool IsDcx(ByteReader& in);
bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly);
// Number of pages, 0 when the stream is not a valid DCX.
int CountPages(ByteReader& in);
bool InsertPage(ByteReader& existing, ByteWriter& out, TImBitmap& bitmap, TIOParams& params,
                Progress& progress);
// The PCX page InsertPage would write, made apart from the container.
std::unique_ptr<EncodedPage> EncodePage(TImBitmap& bitmap, TIOParams& params, Progress& progress);
// InsertPage with a page made by EncodePage.
bool InsertEncodedPage(ByteReader& existing, ByteWriter& out, EncodedPage& page, TIOParams& params,
                       Progress& progress);

}  // namespace qv::dcx
