// Content tests of the formats whose codec is not there yet (a codec keeps its own probe, e.g.
// bmp::IsBmp), and of the stream headers and special steps of content detection.
// Each test looks at the start of the reader (its position may move; callers pass a fresh view)
// and answers whether the bytes look like that format. A test that needs n bytes answers "no" when
// the input is shorter. io/detect.cpp runs them in the fixed detection order.
#pragma once

#include <cstdint>

namespace qv {
class ByteReader;
}

namespace qv::signature {

// Stream headers written in front of an image by the component's stream mode.
bool IsJfifStreamHeader(ByteReader& in);  // 12 bytes starting "JFIF"
bool IsPcxStreamHeader(ByteReader& in);   // 12 bytes starting "PCX2", or the 4 bytes "PCX\0"
bool IsTiffStreamHeader(ByteReader& in);
// The detection step for PCX: 128 bytes, manufacturer 10, version at most 5 (the PCX codec's own
// probe is stricter; detection keeps this rule so the order of formats stays as it is).
bool IsPcxHeader(ByteReader& in);  // 12 bytes starting "TIFF"

// Microsoft HD Photo: a little-endian TIFF-like header whose first directory holds the HD Photo
// tags 48256, 48257, 48129, 48320 and 48321.
bool IsHdPhoto(ByteReader& in);

// A TIFF (classic or BigTIFF) header with a readable first directory holding width and height.
enum class TiffKind {
  kNotTiff,
  kTiff,
  // A camera-raw file in TIFF clothing: DNG version tag, a CFA or linear-raw photometric, or an
  // EP standard tag with sub-directories and a small first image.
  kRawVariant,
};
TiffKind ClassifyTiff(ByteReader& in);
// The camera-raw header test (16 bytes, input longer than 16): Olympus, Fujifilm, Minolta and
// Canon CR2/CRW signatures.
bool IsRawHeader(ByteReader& in);

bool IsDicom(ByteReader& in);  // "DICM" at offset 128
bool IsAvi(ByteReader& in);    // "RIFF" … "AVI "
bool IsVof(ByteReader& in);    // vector objects: "VOF" and a version letter
bool IsLyr(ByteReader& in);    // layered image: "LAYEREDCANVAS"

// Offset of the first FF D8 FF (JPEG start of image) at or after the position and less than
// `window` bytes after it, or -1.
int64_t FindJpegStart(ByteReader& in, int64_t window = 150);

}  // namespace qv::signature
