/*
 * Converts PNG metadata between text chunks and TIOParams fields. DecodeRawProfile turns a raw
 * profile text into bytes, which ReadTextMetadata hands to the XMP, IPTC or EXIF parsers.
 * EncodeRawProfile builds such a text for writing. eXIf chunk data goes through ReadExifChunk. For
 * writing, MetadataChunksOf gathers the EXIF block without its header, the XMP packet and the IPTC
 * profile text. WrittenFromFields names the carried text keys whose field is filled.
 */
#include "codecs/png_metadata.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "codecs/exif.h"
#include "codecs/iptc.h"
#include "image/io_params.h"

namespace qv::png {
namespace {

constexpr char kRawExifKey[] = "Raw profile type exif";
constexpr char kRawApp1Key[] = "Raw profile type APP1";
constexpr char kRawXmpKey[] = "Raw profile type xmp";
constexpr char kRaw8bimKey[] = "Raw profile type 8bim";
// Bytes per line of hexadecimal digits, as ImageMagick writes them.
constexpr size_t kBytesPerLine = 36;

// Returns -1 for any non-hex character, so the caller can tell whitespace from other text.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The EXIF block of a raw profile: with the "Exif" header of an APP1 payload, or without it.
bool ReadExifProfile(const std::vector<uint8_t>& bytes, TIOParams& params) {
  // Payloads with the header go straight to ParseExif. Others go to ReadExifChunk, which adds that
  // header first.
  if (exif::IsExifPayload(bytes.data(), bytes.size())) {
    exif::Resolution ignored;
    return exif::ParseExif(bytes.data(), bytes.size(), params, &ignored, false);
  }
  return ReadExifChunk(bytes.data(), bytes.size(), params);
}

}  // namespace

std::vector<uint8_t> DecodeRawProfile(const std::string& text) {
  // A line feed, the name, a line feed, the length (after spaces), a line feed, the digits.
  size_t at = 0;
  while (at < text.size() && text[at] == '\n') ++at;
  // The name runs to the next line feed and is not checked.
  const size_t nameEnd = text.find('\n', at);
  if (nameEnd == std::string::npos) return {};
  at = nameEnd + 1;
  while (at < text.size() && text[at] == ' ') ++at;
  size_t length = 0, digits = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at, ++digits) {
    // A tenth digit, as in 1234567890, returns empty.
    if (digits >= 9) return {};  // beyond what a chunk can hold
    length = length * 10 + static_cast<size_t>(text[at] - '0');
  }
  // Each byte takes two hex digits, so a stated length above half the text cannot be met: a
  // 100-character text allows at most 50.
  if (digits == 0 || length == 0 || length > text.size() / 2) return {};
  std::vector<uint8_t> bytes;
  bytes.reserve(length);
  int high = -1;
  // Whitespace, such as the line feed after every 36 bytes, is skipped. Reading stops once length
  // bytes are collected, and any text after them is ignored.
  for (; at < text.size() && bytes.size() < length; ++at) {
    const int v = HexValue(text[at]);
    if (v < 0) {
      if (std::isspace(static_cast<unsigned char>(text[at]))) continue;
      return {};
    }
    // high holds the first digit of a pair until the second arrives: 'a' then 'f' give 0xaf.
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  // Too few digits, or an odd last digit, gives empty.
  if (bytes.size() != length) return {};
  return bytes;
}

std::string EncodeRawProfile(const std::string& name, const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  char length[16];
  // %8zu right-aligns the length in eight characters: 300 bytes give five spaces, then 300. The
  // decoder skips those spaces.
  std::snprintf(length, sizeof length, "%8zu", bytes.size());
  std::string text = "\n" + name + "\n" + length + "\n";
  // Two digits per byte, one line feed per 36 bytes, and room for the last.
  text.reserve(text.size() + bytes.size() * 2 + bytes.size() / kBytesPerLine + 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
    // 72 bytes end on two full lines with no extra line feed at the end. 40 bytes get one line
    // feed after the 36th byte and one at the end.
    if ((i + 1) % kBytesPerLine == 0) text += '\n';
  }
  if (bytes.size() % kBytesPerLine != 0) text += '\n';
  return text;
}

bool ReadExifChunk(const uint8_t* data, std::size_t size, TIOParams& params) {
  // The TIFF header alone takes eight bytes.
  if (data == nullptr || size < 8) return false;
  // The six-byte APP1 header is prepended so that ParseExif takes the TIFF data as it does a
  // JPEG's.
  std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
  payload.insert(payload.end(), data, data + size);
  exif::Resolution ignored;  // pHYs says the resolution of a PNG file
  return exif::ParseExif(payload.data(), payload.size(), params, &ignored, false);
}

void ReadTextMetadata(TIOParams& params) {
  if (!params.ReadMetadata) return;
  // Keys or values without a partner are ignored.
  const size_t pairs = std::min(params.PngTextKeys.size(), params.PngTextValues.size());
  // A kind already filled stays. Otherwise only the first text of that kind that reads correctly
  // fills it.
  bool xmpDone = !params.Xmp().empty(), iptcDone = !params.IptcItems.empty();
  bool exifDone = params.HasExif;
  for (size_t i = 0; i < pairs; ++i) {
    const std::string& key = params.PngTextKeys[i];
    const std::string& value = params.PngTextValues[i];
    if (key == kXmpKey && !xmpDone) {
      params.SetXmp(value);
      xmpDone = true;
    } else if (key == kRawXmpKey && !xmpDone) {
      const std::vector<uint8_t> bytes = DecodeRawProfile(value);
      if (!bytes.empty()) {
        params.SetXmp(std::string(bytes.begin(), bytes.end()));
        xmpDone = true;
      }
    } else if ((key == kRawIptcKey || key == kRaw8bimKey) && !iptcDone) {
      std::vector<TImIptcItem> items;
      // Only a block that parses and yields items replaces the field.
      if (iptc::ParseResourceBlock(DecodeRawProfile(value), &items) && !items.empty()) {
        params.IptcItems = std::move(items);
        params.IptcUserChanged = false;
        iptcDone = true;
      }
    } else if ((key == kRawExifKey || key == kRawApp1Key) && !exifDone) {
      // exifDone takes the parser's result, so after a profile that fails, a later EXIF text still
      // gets a try.
      exifDone = ReadExifProfile(DecodeRawProfile(value), params);
    }
  }
}

MetadataChunks MetadataChunksOf(const TIOParams& params) {
  MetadataChunks chunks;
  if (params.HasExif) {
    // A block too large for the one segment a JPEG gives it is left out, as there.
    const std::vector<uint8_t> block = exif::BuildExif(params);
    // A block no longer than the header carries nothing, and exif then stays empty.
    if (block.size() > exif::kHeaderSize) {
      chunks.exif.assign(block.begin() + static_cast<std::ptrdiff_t>(exif::kHeaderSize),
                         block.end());
    }
  }
  chunks.xmp = params.Xmp();
  if (!params.IptcItems.empty()) {
    chunks.iptc = EncodeRawProfile("IPTC profile", iptc::EncodeResourceBlock(params.IptcItems));
  }
  return chunks;
}

// Covers the same keys that ReadTextMetadata reads. True only when the field of that key's kind is
// filled.
bool WrittenFromFields(const std::string& key, const TIOParams& params) {
  if (key == kXmpKey || key == kRawXmpKey) return !params.Xmp().empty();
  if (key == kRawIptcKey || key == kRaw8bimKey) return !params.IptcItems.empty();
  if (key == kRawExifKey || key == kRawApp1Key) return params.HasExif;
  return false;
}

}  // namespace qv::png
