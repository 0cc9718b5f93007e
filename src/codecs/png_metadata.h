// The metadata PNG files carry besides their pixels, as other programs write it: XMP in an iTXt
// chunk "XML:com.adobe.xmp", IPTC (and EXIF, in files older than the eXIf chunk) in the "raw
// profile" texts that ImageMagick and exiftool write ("Raw profile type iptc", a line feed, the
// profile's name, its length and its bytes in hexadecimal), and EXIF in the eXIf chunk (the TIFF
// structure of an EXIF block). png.cpp reads and writes the chunks; this turns them into the
// fields of TIOParams and back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TIOParams;

namespace qv::png {

inline constexpr char kXmpKey[] = "XML:com.adobe.xmp";
inline constexpr char kRawIptcKey[] = "Raw profile type iptc";

// The bytes of a raw profile text; empty when `text` is not one, or its digits fall short of the
// length it states.
std::vector<uint8_t> DecodeRawProfile(const std::string& text);
// `bytes` as a raw profile text named `name`.
std::string EncodeRawProfile(const std::string& name, const std::vector<uint8_t>& bytes);

// The XMP packet, IPTC records and EXIF fields of the text chunks read into PngTextKeys and
// PngTextValues (the first of each kind; fields already set by the eXIf chunk stay).
void ReadTextMetadata(TIOParams& params);
// The EXIF fields of an eXIf chunk's data; false when it is not a readable EXIF structure.
bool ReadExifChunk(const uint8_t* data, std::size_t size, TIOParams& params);

// What a PNG writer adds for the metadata of `params`: the eXIf chunk's data (empty without
// EXIF), the XMP packet and the IPTC raw profile text (each empty when there is none).
struct MetadataChunks {
  std::vector<uint8_t> exif;
  std::string xmp;
  std::string iptc;
};
MetadataChunks MetadataChunksOf(const TIOParams& params);
// True for a text key whose chunk MetadataChunksOf writes from the fields of `params` (so that a
// text list carried along does not write it twice).
bool WrittenFromFields(const std::string& key, const TIOParams& params);

}  // namespace qv::png
