// The PSD reader and writer: files of another program in every mode against an independent
// decoder, PSB, the image resources, every pixel format written and read back, the writer's
// transparency index, and the files that must fail cleanly.
#include "codecs/psd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "fixture_compare.h"
#include "image/bitmap.h"
#include "image/io_params.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Fixture directory for this codec. Its "good" subfolder pairs each document with a PNG of the
// same name that holds the expected pixels.
const std::filesystem::path kData = std::filesystem::path(QV_TEST_DATA) / "psd";

// Appends the low 16 bits of v big-endian, the order of every PSD header word: 0x1234 gives 0x12
// then 0x34. The casts drop any higher bits.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
// Writes the high half and then the low half, so 0x00010002 gives 00 01 00 02.
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}
// Reads a big-endian 32-bit value starting at `at`. Indexing is unchecked, so at + 3 must lie
// inside b.
uint32_t Get32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// A version 1 document: header, no mode data, the given resources, no layers, raw image data.
Bytes MakePsd(int channels, int width, int height, int depth, int mode, const Bytes& resources,
              int compression, const Bytes& data) {
  // Signature, a version word of 1 and six reserved zero bytes make 12 bytes. Channels therefore
  // land at offset 12, height at 14, width at 18, depth at 22 and mode at 24, and the writer test
  // reads the low bytes of these words.
  Bytes b = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  Put16(b, static_cast<uint32_t>(channels));
  // Height is written before width, the header's order.
  Put32(b, static_cast<uint32_t>(height));
  Put32(b, static_cast<uint32_t>(width));
  Put16(b, static_cast<uint32_t>(depth));
  Put16(b, static_cast<uint32_t>(mode));
  // With no colour mode data, the resource section length sits at offset 30 and the resources
  // start at 34.
  Put32(b, 0);
  Put32(b, static_cast<uint32_t>(resources.size()));
  b.insert(b.end(), resources.begin(), resources.end());
  // A layer section length of 0 puts the compression word straight after the resources. The
  // callers use 0 for raw planes and 1 for RLE, whose data opens with a byte count per row; the
  // reader rejects 2 as unsupported.
  Put32(b, 0);
  Put16(b, static_cast<uint32_t>(compression));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes ResolutionResource(int dpi) {
  // Builds an image resource block: '8BIM', id 1005, an empty name written as a zero length byte
  // plus its pad byte, and a 16-byte body.
  Bytes b = {'8', 'B', 'I', 'M'};
  Put16(b, 1005);
  Put16(b, 0);
  Put32(b, 16);
  // Written once per axis: the resolution as 16.16 fixed point, then two words of 1. At 300 dpi
  // this is 0x012C0000, the bytes 1, 44, 0, 0.
  for (int i = 0; i < 2; ++i) {
    Put32(b, static_cast<uint32_t>(dpi) << 16);
    Put16(b, 1);
    Put16(b, 1);
  }
  return b;
}

// Reads a whole image, not the parameters only. The result must agree with the abort flag both
// ways, so a failure that does not abort fails the test. The failure is copied out for the cases
// that check its kind.
bool Load(const Bytes& bytes, TImBitmap& bitmap, TIOParams& params,
          qv::CodecFailure* failure = nullptr) {
  qv::ByteReader in = qv::ByteReader::FromMemory(bytes.data(), bytes.size());
  qv::Progress progress;
  const bool ok = qv::psd::Read(in, bitmap, params, progress, false);
  EXPECT_EQ(ok, !progress.Aborting());
  if (failure != nullptr) *failure = progress.Failure();
  return ok;
}

// The bytes are returned even when the write fails; the expectation prints the failure text.
Bytes Save(TImBitmap& bitmap, TIOParams& params) {
  qv::ByteWriter out;
  qv::Progress progress;
  EXPECT_TRUE(qv::psd::Write(out, bitmap, params, progress)) << progress.Failure().ToString();
  return out.Bytes();
}

// Offsets of the sections of a written document.
struct Layout {
  size_t resources, resourcesEnd;
};
Layout LayoutOf(const Bytes& file) {
  // The mode data length follows the 26-byte header. The resource section length follows the mode
  // data, and the resources follow that length, so with no mode data they start at 34.
  const size_t modeLength = Get32(file, 26);
  const size_t resources = 30 + modeLength + 4;
  // The section's end is its start plus the length held in the four bytes just before it.
  return Layout{resources, resources + Get32(file, resources - 4)};
}
// The data of resource `id`, or empty.
Bytes ResourceData(const Bytes& file, uint16_t id) {
  // Walks the blocks in order and returns a copy of the first body with the given id. A block
  // takes at least 12 bytes (signature, id, an empty name, length), so a shorter tail ends the
  // walk.
  const Layout l = LayoutOf(file);
  size_t at = l.resources;
  while (at + 12 <= l.resourcesEnd) {
    const uint16_t rid = static_cast<uint16_t>(file[at + 4] << 8 | file[at + 5]);
    // The name is length-prefixed and padded so that the prefix and the text take an even count.
    // (n + 2) & ~1 gives 2 bytes for length 0 and 4 for length 3.
    const size_t nameLength = file[at + 6];
    const size_t lengthAt = at + 6 + ((nameLength + 2) & ~size_t{1});
    const size_t length = Get32(file, lengthAt);
    if (rid == id) return Bytes(file.begin() + lengthAt + 4, file.begin() + lengthAt + 4 + length);
    // Bodies are padded to an even length too: a 5-byte body is followed by one pad byte.
    at = lengthAt + 4 + length + (length & 1);
  }
  return {};
}

TEST(Psd, FilesOfAnotherProgramMatchAnIndependentDecoder) {
  const auto files = qvtest::FixtureFiles(kData / "good", {".psd", ".psb"});
  ASSERT_GE(files.size(), 10u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    TImBitmap bitmap;
    TIOParams params;
    ASSERT_TRUE(qvtest::ReadWith(qv::psd::Read, file, bitmap, params));
    // NativePixelFormat is left unset, so every fixture is expected as im24RGB whatever its mode.
    EXPECT_EQ(bitmap.PixelFormat(), im24RGB);
    // CMYK to RGB: the plain rule rounds differently from the reference by one.
    const int tolerance = file.filename() == "im-cmyk8.psd" ? 1 : 0;
    // All files except the one CMYK file must match their PNG twin exactly.
    qvtest::ExpectMatchesPng(bitmap, std::filesystem::path(file).replace_extension(".png"),
                             tolerance);
  }
}

// The RLE-coded PSD and the PSB hold the same picture, and they must agree pixel for pixel.
TEST(Psd, LargeDocumentLoadsAsItsPsdTwin) {
  TImBitmap psd, psb;
  TIOParams psdParams, psbParams;
  ASSERT_TRUE(qvtest::ReadWith(qv::psd::Read, kData / "good" / "im-rgb8-rle.psd", psd, psdParams));
  ASSERT_TRUE(qvtest::ReadWith(qv::psd::Read, kData / "good" / "im-rgb8.psb", psb, psbParams));
  ASSERT_EQ(psd.Width(), psb.Width());
  for (int y = 0; y < psd.Height(); ++y) {
    for (int x = 0; x < psd.Width(); ++x) EXPECT_EQ(psd.Pixel(x, y), psb.Pixel(x, y));
  }
}

// A dpi of 0 stands for a document with no resources at all. Both axes must then fall back to 96.
TEST(Psd, ResolutionComesFromItsResourceElse96) {
  const Bytes pixels = {10, 20, 30};
  for (int dpi : {300, 0}) {
    TImBitmap bitmap;
    TIOParams params;
    const Bytes resources = dpi != 0 ? ResolutionResource(dpi) : Bytes{};
    // A 1 × 1 raw RGB document with one byte per plane, so the pixel reads back as 10, 20, 30.
    ASSERT_TRUE(Load(MakePsd(3, 1, 1, 8, 3, resources, 0, pixels), bitmap, params));
    EXPECT_EQ(params.DpiX(), dpi != 0 ? dpi : 96);
    EXPECT_EQ(params.DpiY(), dpi != 0 ? dpi : 96);
    EXPECT_EQ(bitmap.Pixel(0, 0), MakeRGB(10, 20, 30));
    EXPECT_EQ(params.SamplesPerPixel, 3);
  }
}

TEST(Psd, ModesLoadIntoTheirPixelFormats) {
  struct Case {
    const char* name;
    int channels, depth, mode;
    Bytes data;  // raw, channel after channel, one pixel
    TImPixelFormat format;
    Bytes pixel;  // the bitmap's bytes of that pixel
    int alpha;    // -1: no alpha channel
  };
  // Each document is 1 × 1 and raw, so data holds one sample per channel in plane order. The
  // bitmap holds RGB as B, G, R and keeps 16-bit samples low byte first: grey 0x12 0x34 becomes
  // 0x34 0x12. 16-bit CMYK keeps only the high byte of each sample, so 9, 0 becomes 9. A channel
  // beyond the mode's colour channels becomes the alpha plane.
  const Case cases[] = {
      {"bitmap", 1, 1, 0, {0x80}, im1g, {0x00}, -1},  // PSD 1 is black
      {"grey with alpha", 2, 8, 1, {77, 9}, im8g, {77}, 9},
      {"duotone", 1, 8, 8, {66}, im8g, {66}, -1},
      {"rgb with alpha", 4, 8, 3, {1, 2, 3, 4}, im24RGB, {3, 2, 1}, 4},
      {"cmyk with alpha", 5, 8, 4, {1, 2, 3, 4, 5}, imCMYK, {1, 2, 3, 4}, 5},
      {"lab", 3, 8, 9, {255, 128, 0}, imCIELab, {255, 128, 0}, -1},
      {"grey 16", 1, 16, 1, {0x12, 0x34}, im16g, {0x34, 0x12}, -1},
      {"rgb 16", 3, 16, 3, {0, 1, 0, 2, 0, 3}, imRGB48, {1, 0, 2, 0, 3, 0}, -1},
      {"cmyk 16", 4, 16, 4, {9, 0, 8, 0, 7, 0, 6, 0}, imCMYK, {9, 8, 7, 6}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImBitmap bitmap;
    TIOParams params;
    // Keeps the document's own pixel format instead of converting to RGB.
    params.NativePixelFormat = true;
    ASSERT_TRUE(Load(MakePsd(c.channels, 1, 1, c.depth, c.mode, {}, 0, c.data), bitmap, params));
    ASSERT_EQ(bitmap.PixelFormat(), c.format);
    const uint8_t* p = bitmap.Scanline(0);
    // The lone pixel of a 1-bit row is its top bit. The other seven bits are padding and are not
    // compared.
    if (c.format == im1g) {
      EXPECT_EQ(p[0] & 0x80, c.pixel[0]);
    } else {
      EXPECT_EQ(Bytes(p, p + c.pixel.size()), c.pixel);
    }
    EXPECT_EQ(bitmap.HasAlphaChannel(), c.alpha >= 0);
    if (c.alpha >= 0) {
      EXPECT_EQ(bitmap.Alpha(0, 0), c.alpha);
    }
  }
}

TEST(Psd, EveryPixelFormatIsWrittenAndReadsBack) {
  struct Case {
    TImPixelFormat format;
    bool alpha;
    int mode, channels, depth;
  };
  // Each format must be written with the mode, channel count and depth listed. A palette image
  // becomes mode 2 with one 8-bit channel, and RGB with alpha gets a fourth channel.
  const Case cases[] = {
      {im1g, false, 0, 1, 1},    {im8g, false, 1, 1, 8},     {im16g, false, 1, 1, 16},
      {im24RGB, false, 3, 3, 8}, {im24RGB, true, 3, 4, 8},   {imRGB48, false, 3, 3, 16},
      {imCMYK, false, 4, 4, 8},  {imCIELab, false, 9, 3, 8}, {im8p, false, 2, 1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(PixelFormatName(c.format));
    TImBitmap bitmap;
    // 11 pixels leave 1-bit rows ending in a partial byte.
    bitmap.Allocate(11, 3, c.format);
    for (int y = 0; y < 3; ++y) {
      uint8_t* p = bitmap.Scanline(y);
      // Every byte of each row, padding included, gets i × 37 + y × 11, so a moved or lost byte
      // shows.
      for (int64_t i = 0; i < bitmap.RowLen(); ++i) p[i] = static_cast<uint8_t>(i * 37 + y * 11);
    }
    // Palette entry i is (i, 7, 255 − i), so entry 200 must read back as (200, 7, 55).
    if (c.format == im8p) {
      for (int i = 0; i < 256; ++i)
        bitmap.SetPaletteEntry(i, MakeRGB(uint8_t(i), 7, uint8_t(255 - i)));
    }
    // Only the alpha cases get a value off opaque, at (4, 1), to be found again after the round
    // trip.
    if (c.alpha) bitmap.AlphaChannel()->Scanline(1)[4] = 33;
    TIOParams params;
    const Bytes file = Save(bitmap, params);
    // These are the low bytes of the mode, channel and depth words at offsets 24, 12 and 22; every
    // value fits in one byte.
    EXPECT_EQ(file[25], c.mode);
    EXPECT_EQ(file[13], c.channels);
    EXPECT_EQ(file[23], c.depth);
    TImBitmap back;
    TIOParams backParams;
    backParams.NativePixelFormat = true;
    ASSERT_TRUE(Load(file, back, backParams));
    ASSERT_EQ(back.PixelFormat(), c.format);
    // Only the bytes holding pixels are compared, not row padding: 33 for 11 RGB pixels and 2 for
    // 11 one-bit pixels.
    const int64_t bytes = RowLength(11, PixelFormatBitCount(c.format), 8);
    for (int y = 0; y < 3; ++y) {
      const uint8_t* a = bitmap.Scanline(y);
      const uint8_t* b = back.Scanline(y);
      // Only the top three bits of the second 1-bit byte hold pixels (8 to 10), hence the 0xE0
      // mask.
      if (c.format == im1g) {
        EXPECT_EQ(Bytes(a, a + 1), Bytes(b, b + 1));
        EXPECT_EQ(a[1] & 0xE0, b[1] & 0xE0);
      } else {
        EXPECT_EQ(Bytes(a, a + bytes), Bytes(b, b + bytes)) << y;
      }
    }
    if (c.format == im8p) {
      EXPECT_EQ(back.PaletteEntry(200), MakeRGB(200, 7, 55));
    }
    EXPECT_EQ(back.HasAlphaChannel(), c.alpha);
    if (c.alpha) {
      EXPECT_EQ(back.Alpha(4, 1), 33);
    }
  }
}

TEST(Psd, WriterResourcesAndLargeDocuments) {
  TImBitmap bitmap;
  bitmap.Allocate(2, 1, im24RGB);
  bitmap.SetPixel(0, 0, MakeRGB(1, 2, 3));
  TIOParams params;
  params.SetDpi(300);
  params.IptcItems = {TImIptcItem{2, 120, {'h', 'i'}}};
  params.SetXmp("<x:xmpmeta/>");
  params.HasExif = true;
  params.ExifArtist = "Ann";
  params.InputICCProfile.AssignSRGB();
  // Asks for the large document form, which the check below sees as version word 2.
  params.PsdLargeDocument = true;
  const Bytes file = Save(bitmap, params);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 6), (Bytes{'8', 'B', 'P', 'S', 0, 2}));
  const Bytes resolution = ResourceData(file, 1005);
  // For each axis: 300 dpi as 0x012C0000, then two unit words of 1.
  EXPECT_EQ(resolution, (Bytes{1, 44, 0, 0, 0, 1, 0, 1, 1, 44, 0, 0, 0, 1, 0, 1}));
  const Bytes version = ResourceData(file, 1057);
  ASSERT_GE(version.size(), 9u);
  // The body opens with a 32-bit 1 and a byte of 1, then a 32-bit character count.
  EXPECT_EQ(Bytes(version.begin(), version.begin() + 5), (Bytes{0, 0, 0, 1, 1}));
  EXPECT_EQ(Get32(version, 5), 14u);  // "Quorvane 5.1.6" in UTF-16
  // No transparent index resource is written for an image without a palette.
  EXPECT_TRUE(ResourceData(file, 1047).empty());

  TImBitmap back;
  TIOParams backParams;
  ASSERT_TRUE(Load(file, back, backParams));
  EXPECT_EQ(back.Pixel(0, 0), MakeRGB(1, 2, 3));
  EXPECT_EQ(backParams.DpiX(), 300);
  EXPECT_EQ(backParams.IptcItems, params.IptcItems);
  EXPECT_EQ(backParams.Xmp(), "<x:xmpmeta/>");
  EXPECT_TRUE(backParams.HasExif);
  EXPECT_EQ(backParams.ExifArtist, "Ann");
  EXPECT_EQ(backParams.InputICCProfile.Raw(), params.InputICCProfile.Raw());
  // Besides the metadata, the reader reports that the document carries merged image data.
  EXPECT_TRUE(backParams.PsdHasMergedData);
}

TEST(Psd, ThumbnailResourceIsKeptAsTheThumbnailAndWritten) {
  TImBitmap bitmap;
  bitmap.Allocate(40, 30, im24RGB);
  bitmap.Fill(RGBToColor(MakeRGB(10, 200, 30)));
  TIOParams params;
  // The thumbnail is a red 8 × 6 image on a green 40 × 30 one, so the two can be told apart after
  // loading.
  params.ExifThumbnail = std::make_unique<TImBitmap>();
  params.ExifThumbnail->Allocate(8, 6, im24RGB);
  params.ExifThumbnail->Fill(RGBToColor(MakeRGB(220, 20, 40)));
  Bytes file = Save(bitmap, params);
  const Bytes resource = ResourceData(file, 1036);
  ASSERT_GT(resource.size(), 28u);
  EXPECT_EQ(Get32(resource, 0), 1u);    // JFIF
  EXPECT_EQ(Get32(resource, 4), 8u);    // width
  EXPECT_EQ(Get32(resource, 8), 6u);    // height
  EXPECT_EQ(Get32(resource, 12), 24u);  // bytes of a 24-bit row padded to 32 bits
  // The body is a 28-byte header followed by the JPEG stream. The length at offset 20 must equal
  // the bytes after that header, and the stream must open with its start marker.
  EXPECT_EQ(Get32(resource, 20), resource.size() - 28);
  EXPECT_EQ(Bytes(resource.begin() + 28, resource.begin() + 30), (Bytes{0xFF, 0xD8}));

  // JPEG coding is lossy, so colours are checked within 8 per channel rather than exactly.
  auto similar = [](const TRGB& a, const TRGB& b) {
    return std::abs(a.r - b.r) <= 8 && std::abs(a.g - b.g) <= 8 && std::abs(a.b - b.b) <= 8;
  };
  TImBitmap back;
  TIOParams backParams;
  ASSERT_TRUE(Load(file, back, backParams));
  EXPECT_EQ(back.Width(), 40);
  // Loading the whole image also fills ExifThumbnail from the resource.
  ASSERT_TRUE(backParams.ExifThumbnail);
  EXPECT_EQ(backParams.ExifThumbnail->Width(), 8);
  EXPECT_EQ(backParams.ExifThumbnail->Height(), 6);
  EXPECT_TRUE(similar(backParams.ExifThumbnail->Pixel(3, 3), MakeRGB(220, 20, 40)));

  // Asked for, the thumbnail is the image.
  TIOParams thumbnailParams;
  thumbnailParams.GetThumbnail = true;
  // back still holds the 40-wide image, so the load must replace it with the thumbnail.
  ASSERT_TRUE(Load(file, back, thumbnailParams));
  EXPECT_EQ(back.Width(), 8);
  EXPECT_TRUE(similar(back.Pixel(0, 0), MakeRGB(220, 20, 40)));

  // The Photoshop 4 resource (1033) holds blue and red swapped.
  const size_t idAt = std::search(file.begin(), file.end(), resource.begin(), resource.end()) -
                      file.begin() - 4 - 2 - 2;
  // idAt comes from finding the body in the file and stepping back over its 4-byte length, the
  // 2-byte empty name and the 2-byte id. This checks that it landed on the id.
  ASSERT_EQ(file[idAt] << 8 | file[idAt + 1], 1036);
  // 1036 is 0x040C and 1033 is 0x0409. They share the high byte, so changing the low byte alone
  // swaps one id for the other.
  file[idAt + 1] = 1033 & 0xFF;
  ASSERT_TRUE(Load(file, back, backParams));
  ASSERT_TRUE(backParams.ExifThumbnail);
  // Read under 1033, the thumbnail's red 220 and blue 40 change places.
  EXPECT_TRUE(similar(backParams.ExifThumbnail->Pixel(3, 3), MakeRGB(40, 20, 220)));

  // A thumbnail that does not decode is left out; the image still loads.
  file[idAt + 1] = 1036 & 0xFF;
  // From the id, + 4 skips the id and name, + 4 the length, + 28 the header and + 2 the stream's
  // first marker.
  file[idAt + 4 + 4 + 28 + 2] ^= 0xFF;  // the JPEG's second marker
  ASSERT_TRUE(Load(file, back, backParams));
  EXPECT_EQ(back.Width(), 40);
  // backParams still held a thumbnail from the earlier load, so the reader must clear it when this
  // one fails to decode.
  EXPECT_FALSE(backParams.ExifThumbnail);
}

TEST(Psd, TransparencyIndexIsWrittenOnlyForARealTransparentIndex) {
  // 3 x 1 palette image; index 255 used by an opaque pixel.
  TImBitmap bitmap;
  bitmap.Allocate(3, 1, im8p);
  bitmap.Scanline(0)[0] = 255;
  bitmap.Scanline(0)[1] = 4;
  bitmap.Scanline(0)[2] = 9;
  TIOParams params;
  Bytes file = Save(bitmap, params);
  // Every pixel is opaque, so no index is declared transparent. Index 255 appearing in the picture
  // does not make it transparent.
  EXPECT_TRUE(ResourceData(file, 1047).empty());
  TImBitmap back;
  TIOParams backParams;
  ASSERT_TRUE(Load(file, back, backParams));
  EXPECT_FALSE(back.HasAlphaChannel());

  // The pixel of index 4 transparent: index 4 is declared transparent.
  bitmap.AlphaChannel()->Scanline(0)[1] = 0;
  file = Save(bitmap, params);
  // The body is the index as a big-endian 16-bit word.
  EXPECT_EQ(ResourceData(file, 1047), (Bytes{0, 4}));
  ASSERT_TRUE(Load(file, back, backParams));
  ASSERT_TRUE(back.HasAlphaChannel());
  // On reading, alpha is 0 exactly where the index is 4 and 255 elsewhere, index 255 included.
  EXPECT_EQ(back.Alpha(0, 0), 255);
  EXPECT_EQ(back.Alpha(1, 0), 0);
  EXPECT_EQ(back.Alpha(2, 0), 255);
}

TEST(Psd, DamagedAndUndecodableFilesFailCleanly) {
  const Bytes rgb = {1, 2, 3};
  Bytes badSignature = MakePsd(3, 1, 1, 8, 3, {}, 0, rgb);
  // Changes the first signature byte.
  badSignature[0] = '9';
  Bytes version3 = MakePsd(3, 1, 1, 8, 3, {}, 0, rgb);
  // Changes the low byte of the version word to 3, which is neither the PSD nor the PSB version.
  version3[5] = 3;
  // RLE data opens with a two-byte count for every row of every channel, six here, but only one
  // count is present.
  Bytes rleCountsCut = MakePsd(3, 1, 2, 8, 3, {}, 1, {0, 2});
  // The row's count of 3 matches the bytes present, but 0x02 opens a literal run of three bytes
  // and only two follow, so the row itself is cut.
  Bytes rleRowCut = MakePsd(1, 4, 1, 8, 1, {}, 1, {0, 3, 0x02, 1, 2});
  struct Case {
    const char* name;
    Bytes file;
    qv::FailKind kind;
  };
  // Header fields the format never holds are corrupt, and codings the reader does not handle are
  // unsupported. Data shorter than the header promises is truncated; this includes a 30000 × 30000
  // claim backed by three bytes.
  const Case cases[] = {
      {"signature", badSignature, qv::FailKind::kCorrupt},
      {"version 3", version3, qv::FailKind::kCorrupt},
      {"no channels", MakePsd(0, 1, 1, 8, 3, {}, 0, rgb), qv::FailKind::kCorrupt},
      {"32-bit depth", MakePsd(3, 1, 1, 32, 3, {}, 0, rgb), qv::FailKind::kCorrupt},
      {"mode 10", MakePsd(3, 1, 1, 8, 10, {}, 0, rgb), qv::FailKind::kCorrupt},
      {"zip data", MakePsd(3, 1, 1, 8, 3, {}, 2, rgb), qv::FailKind::kUnsupported},
      {"multichannel 16", MakePsd(2, 1, 1, 16, 7, {}, 0, {1, 2, 3, 4}), qv::FailKind::kUnsupported},
      {"rgb with 2 channels", MakePsd(2, 1, 1, 8, 3, {}, 0, {1, 2}), qv::FailKind::kCorrupt},
      {"raw cut", MakePsd(3, 2, 2, 8, 3, {}, 0, rgb), qv::FailKind::kTruncated},
      {"huge claim", MakePsd(3, 30000, 30000, 8, 3, {}, 0, rgb), qv::FailKind::kTruncated},
      {"rle counts cut", rleCountsCut, qv::FailKind::kTruncated},
      {"rle row cut", rleRowCut, qv::FailKind::kTruncated},
      {"header cut", Bytes{'8', 'B', 'P', 'S', 0, 1}, qv::FailKind::kTruncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImBitmap bitmap;
    TIOParams params;
    qv::CodecFailure failure;
    // Every case must fail, abort (checked inside Load) and report the listed kind.
    EXPECT_FALSE(Load(c.file, bitmap, params, &failure));
    EXPECT_EQ(failure.kind, c.kind) << failure.ToString();
  }
}

// A floating-point bitmap cannot be written: the write fails and aborts.
TEST(Psd, FloatImagesAreNotWritten) {
  TImBitmap bitmap;
  bitmap.Allocate(1, 1, im32f);
  TIOParams params;
  qv::ByteWriter out;
  qv::Progress progress;
  EXPECT_FALSE(qv::psd::Write(out, bitmap, params, progress));
  EXPECT_TRUE(progress.Aborting());
}

}  // namespace
