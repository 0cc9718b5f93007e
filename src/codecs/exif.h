// The EXIF block of JPEG files: the APP1 payload "Exif", two zero bytes, then a little TIFF
// structure whose IFD 0 holds the image tags and the pointers to the EXIF and GPS directories, and
// whose IFD 1, when present, holds a JPEG thumbnail. Parsed into and built from the EXIF fields of
// TIOParams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TIOParams;
class TImTIFFIFDReader;
class TImTIFFIFDWriter;

namespace qv::exif {

// "Exif" and two zero bytes.
inline constexpr std::size_t kHeaderSize = 6;
// Largest payload an APP1 segment can carry: its 16-bit length also counts the two length bytes.
inline constexpr std::size_t kMaxPayload = 65533;
// Thumbnails larger than this (either side) are not decoded.
inline constexpr int kMaxThumbnailSide = 400;

// True when `data` starts with the EXIF header.
bool IsExifPayload(const uint8_t* data, std::size_t size);

// Resolution tags as the block stores them (-1 when absent).
struct Resolution {
  double x = -1, y = -1;
  int unit = -1;
};

// Parses an APP1 payload into the EXIF fields of `params` (fields whose tags are absent keep their
// values), records the tags of the EXIF directory in ExifTags and sets HasExif. The resolution
// tags go to `*resolution`, not to DpiX/DpiY (the JPEG reader decides which resolution wins).
// With `readThumbnail` the JPEG thumbnail of IFD 1 is decoded into ExifThumbnail and turned
// upright by the EXIF orientation. False (nothing changed) when the payload is not an EXIF block
// with a readable IFD 0.
bool ParseExif(const uint8_t* data, std::size_t size, TIOParams& params, Resolution* resolution,
               bool readThumbnail = true);

// The same fields from a directory of a TIFF structure (IFD 0 of the block, or a page of a TIFF
// file) and its EXIF, GPS and interoperability sub-directories; sets HasExif.
void ReadExifFields(const TImTIFFIFDReader& ifd0, TIOParams& params, Resolution* resolution);
// The image fields of a directory that has no EXIF directory (a TIFF page: texts, orientation, white
// point, chromaticities, YCbCr and reference black/white tags) and of its GPS directory; HasExif
// is set only when a GPS directory is there.
void ReadImageFields(const TImTIFFIFDReader& ifd0, TIOParams& params);
// Adds the tags of the EXIF fields to a directory being written: its own image tags and the EXIF
// and GPS sub-directories. Tags added after this replace those of the same number.
// A maker note that cannot move is left out and named in `*note` (see BuildExif).
void AddExifFields(TImTIFFIFDWriter& ifd0, const TIOParams& params, std::string* note = nullptr);

// Builds the APP1 payload from the EXIF fields of `params` (and ExifThumbnail as IFD 1, as
// stored). Empty when the payload would exceed kMaxPayload. A maker note is written only when it
// holds no offsets into the block around it (its own header, or offsets from its own start): in a
// new block its data moves, and the pointers of any other maker note would point astray. One that
// is left out is named in `*note` (for the reason log), which is emptied otherwise.
std::vector<uint8_t> BuildExif(const TIOParams& params, std::string* note = nullptr);

// True when a maker note can move within the block: it starts with a header of its own (Nikon's
// embedded TIFF header, or the makers whose offsets count from the note's own start).
bool MakerNoteIsSelfContained(const std::vector<uint8_t>& note);

}  // namespace qv::exif
