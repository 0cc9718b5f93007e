// The EXIF block: every EXIF field written and read back, the fields the writer leaves out, the
// thumbnail; and the TIFF directory reader under it on hostile structures.
#include "codecs/exif.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/tiff_ifd.h"
#include "image/bitmap.h"
#include "image/io_params.h"
#include "image/orientation.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Gives every EXIF field of `p` a value of its own (the n-th field gets values made from n).
class Filler {
 public:
  void operator()(std::string& v) { v = "text " + std::to_string(++n_); }
  void operator()(int& v) { v = ++n_ + 1; }
  void operator()(double& v) { v = ++n_ + 0.375; }
  template <size_t N>
  void operator()(std::array<double, N>& v) {
    for (double& d : v) d = ++n_ / 8.0;
  }
  template <size_t N>
  void operator()(std::array<int, N>& v) {
    for (int& i : v) i = ++n_;
  }
  void operator()(bool& v) { v = true; }
  void operator()(std::vector<int>&) {}
  void operator()(TIOBytes& v) { v = {1, 2, 3, static_cast<uint8_t>(++n_)}; }

 private:
  int n_ = 0;
};

void ExpectSame(const std::string& a, const std::string& b, const char* name) {
  EXPECT_EQ(a, b) << name;
}
void ExpectSame(int a, int b, const char* name) {
  EXPECT_EQ(a, b) << name;
}
void ExpectSame(bool a, bool b, const char* name) {
  EXPECT_EQ(a, b) << name;
}
void ExpectSame(double a, double b, const char* name) {
  EXPECT_NEAR(a, b, 5e-9) << name;
}
template <class T, size_t N>
void ExpectSame(const std::array<T, N>& a, const std::array<T, N>& b, const char* name) {
  for (size_t i = 0; i < N; ++i) ExpectSame(a[i], b[i], name);
}
void ExpectSame(const std::vector<int>& a, const std::vector<int>& b, const char* name) {
  EXPECT_EQ(a, b) << name;
}
void ExpectSame(const TIOBytes& a, const TIOBytes& b, const char* name) {
  EXPECT_EQ(a, b) << name;
}

// Every tag of the EXIF directory that the writer knows.
const std::vector<int> kExifDirectoryTags = {
    33434, 33437, 34850, 34855, 36864, 36867, 36868, 37122, 37377, 37378, 37379,
    37380, 37381, 37382, 37383, 37384, 37385, 37386, 37396, 37500, 37510, 37520,
    37521, 37522, 40960, 40961, 40962, 40963, 40964, 41486, 41487, 41488, 41492,
    41493, 41495, 41728, 41729, 41986, 41987, 41988, 41989, 41990, 41991, 41992,
    41993, 41994, 41996, 42016, 42032, 42033, 42035, 42036, 42037, 42240};

void FillAll(TIOParams& p) {
  Filler fill;
#define QV_FILL(type, name, def) fill(p.name);
  QV_IOPARAMS_EXIF(QV_FILL)
#undef QV_FILL
  // Values whose form the block fixes.
  p.ExifResolutionUnit = 2;  // always written as inches
  p.ExifOrientation = 6;
  p.ExifUserCommentCode = "UNICODE";
  p.ExifUserComment = "Grüße, 世界";
  p.ExifXPTitle = "Ünïcødé 日本 \U0001F600";
  p.ExifVersion = "0230";
  p.ExifFlashPixVersion = "0100";
  p.ExifInteropVersion = "0100";
  p.GpsVersionID = "2.3.0.0";
  p.ExifExposureBiasValue = -0.7;  // a signed rational
  p.ExifBrightnessValue = -2.25;
  // A maker note that can move (Nikon's, with a TIFF header of its own).
  p.ExifMakerNote = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
  p.ExifShutterSpeedValue = 1.0 / 3.0;  // needs the approximation
  p.SetDpiX(300);
  p.SetDpiY(150);
  p.ExifTags = kExifDirectoryTags;
}

TEST(Exif, EveryFieldIsReadBackAsWritten) {
  TIOParams written;
  FillAll(written);
  const Bytes block = qv::exif::BuildExif(written);
  ASSERT_FALSE(block.empty());
  ASSERT_LE(block.size(), qv::exif::kMaxPayload);

  TIOParams read;
  qv::exif::Resolution resolution;
  ASSERT_TRUE(qv::exif::ParseExif(block.data(), block.size(), read, &resolution));
  std::vector<int> tags = read.ExifTags;
  std::sort(tags.begin(), tags.end());
  std::vector<int> expected = kExifDirectoryTags;
  expected.push_back(40965);  // the interoperability pointer
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tags, expected);
  read.ExifTags = written.ExifTags;
#define QV_COMPARE(type, name, def) ExpectSame(read.name, written.name, #name);
  QV_IOPARAMS_EXIF(QV_COMPARE)
#undef QV_COMPARE
  EXPECT_EQ(resolution.x, 300);
  EXPECT_EQ(resolution.y, 150);
  EXPECT_EQ(resolution.unit, 2);
}

TEST(Exif, AbsentValuesAndUnseenExifTagsAreNotWritten) {
  TIOParams p;
  p.HasExif = true;
  p.ExifFNumber = 4;        // an EXIF-directory value not in the list of tags read: skipped
  p.ExifMake = "";          // empty: skipped
  p.ExifArtist = "artist";  // IFD 0: written
  const Bytes block = qv::exif::BuildExif(p);
  TIOParams r;
  ASSERT_TRUE(qv::exif::ParseExif(block.data(), block.size(), r, nullptr));
  EXPECT_EQ(r.ExifFNumber, -1);
  EXPECT_EQ(r.ExifArtist, "artist");
  EXPECT_TRUE(r.ExifTags.empty());
  EXPECT_EQ(r.ExifOrientation, 1);
  EXPECT_EQ(r.ExifResolutionUnit, 2);
  EXPECT_EQ(r.GpsVersionID, "");  // no GPS directory without GPS data
  p.ExifTags = {33437};
  const Bytes withTag = qv::exif::BuildExif(p);
  ASSERT_TRUE(qv::exif::ParseExif(withTag.data(), withTag.size(), r, nullptr));
  EXPECT_EQ(r.ExifFNumber, 4);
}

// The thumbnail is read and written back as stored: it goes out with the orientation tag that
// describes it, so turning it on reading would have viewers turn it twice.
TEST(Exif, ThumbnailIsStoredAsJpegAndKeptAsStored) {
  TIOParams p;
  p.HasExif = true;
  p.ExifOrientation = 8;
  p.ExifThumbnail = std::make_unique<TImBitmap>();
  p.ExifThumbnail->Allocate(20, 10, im24RGB);
  p.ExifThumbnail->Fill(0x0000FF);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) p.ExifThumbnail->SetPixel(x, y, MakeRGB(0, 0, 255));
  }
  const Bytes block = qv::exif::BuildExif(p);
  TIOParams r;
  ASSERT_TRUE(qv::exif::ParseExif(block.data(), block.size(), r, nullptr));
  ASSERT_TRUE(r.ExifThumbnail);
  EXPECT_EQ(r.ExifThumbnail->Width(), 20);
  EXPECT_EQ(r.ExifThumbnail->Height(), 10);
  EXPECT_GT(r.ExifThumbnail->Pixel(17, 5).r, 200);
  EXPECT_GT(r.ExifThumbnail->Pixel(2, 5).b, 200);  // the blue half stays on the left
  // Written again, read again: still as stored.
  const Bytes again = qv::exif::BuildExif(r);
  TIOParams r2;
  ASSERT_TRUE(qv::exif::ParseExif(again.data(), again.size(), r2, nullptr));
  ASSERT_TRUE(r2.ExifThumbnail);
  EXPECT_EQ(r2.ExifThumbnail->Width(), 20);
  EXPECT_EQ(r2.ExifOrientation, 8);
  // Not decoded when not asked for.
  TIOParams n;
  ASSERT_TRUE(qv::exif::ParseExif(block.data(), block.size(), n, nullptr, false));
  EXPECT_FALSE(n.ExifThumbnail);
}

// Signed values of -1 (an exposure bias of -1 EV) are values: written when their tag was read.
TEST(Exif, MinusOneIsARealSignedValue) {
  TIOParams p;
  p.HasExif = true;
  p.ExifExposureBiasValue = -1;
  p.ExifBrightnessValue = -1;
  p.ExifShutterSpeedValue = -1;
  p.ExifTags = {37380, 37379, 37377};
  const Bytes block = qv::exif::BuildExif(p);
  TIOParams r;
  ASSERT_TRUE(qv::exif::ParseExif(block.data(), block.size(), r, nullptr));
  std::vector<int> tags = r.ExifTags;
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(tags, (std::vector<int>{37377, 37379, 37380}));
  EXPECT_EQ(r.ExifExposureBiasValue, -1);
  EXPECT_EQ(r.ExifBrightnessValue, -1);
}

// A maker note moves to a new offset in a new block: only one without offsets into the block
// around it is written; any other is left out, and the note says so.
TEST(Exif, MakerNotesThatCannotMoveAreLeftOutWithANote) {
  struct Case {
    const char* name;
    Bytes note;
    bool kept;
  };
  const Case cases[] = {
      {"Nikon type 3",
       {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8},
       true},
      {"Olympus", {'O', 'L', 'Y', 'M', 'P', 'U', 'S', 0, 'I', 'I', 3, 0, 1, 0}, true},
      {"Fujifilm", {'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M', 12, 0, 0, 0}, true},
      // A bare IFD (offsets from the TIFF header of the block) and an old Nikon header.
      {"bare directory", {1, 0, 1, 0, 3, 0, 1, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0}, false},
      {"Nikon type 2", {'N', 'i', 'k', 'o', 'n', 0, 1, 0, 1, 0, 1, 0}, false},
  };
  for (const Case& c : cases) {
    TIOParams p;
    p.HasExif = true;
    p.ExifMakerNote = c.note;
    p.ExifTags = {37500};
    std::string note = "stale";
    const Bytes block = qv::exif::BuildExif(p, &note);
    TIOParams r;
    ASSERT_TRUE(qv::exif::ParseExif(block.data(), block.size(), r, nullptr));
    EXPECT_EQ(r.ExifMakerNote, c.kept ? c.note : Bytes()) << c.name;
    EXPECT_EQ(note.empty(), c.kept) << c.name << ": " << note;
  }
}

TEST(Exif, NotAnExifBlock) {
  TIOParams p;
  const Bytes cases[] = {{},
                         {'E', 'x', 'i', 'f'},
                         {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0},
                         {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 200, 0, 0, 0},
                         {'E', 'x', 'i', 'f', 0, 0, 'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0}};
  for (const Bytes& b : cases) {
    EXPECT_FALSE(qv::exif::ParseExif(b.data(), b.size(), p, nullptr)) << b.size();
  }
  EXPECT_FALSE(p.HasExif);
}

// ---- the directory reader ----------------------------------------------------------------------

// A classic TIFF structure from raw bytes.
TImTIFFIFDReader ReaderOf(const Bytes& data) {
  TImTIFFIFDReader r;
  EXPECT_TRUE(r.ReadHeader(qv::ByteReader::FromMemory(data.data(), data.size()), 0));
  return r;
}

TEST(TiffIfd, BigEndianValuesAndRationals) {
  const Bytes data = {
      'M',  'M',  0,    42,   0, 0, 0, 8,                          // header
      0,    4,                                                     // four entries
      1,    0,    0,    3,    0, 0, 0, 2, 0x12, 0x34, 0x56, 0x78,  // 256 SHORT ×2 inline
      1,    26,   0,    5,    0, 0, 0, 1, 0,    0,    0,    62,    // 282 RATIONAL at 62
      1,    27,   0,    10,   0, 0, 0, 1, 0,    0,    0,    70,    // 283 SRATIONAL at 70
      1,    15,   0,    2,    0, 0, 0, 3, 'a',  'b',  0,    0,     // 271 ASCII inline
      0,    0,    0,    0,                                         // no next directory
      0,    0,    0,    3,    0, 0, 0, 0,                          // 3 / 0 (counts as 3/1)
      0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 4};                         // -2 / 4
  TImTIFFIFDReader r = ReaderOf(data);
  ASSERT_TRUE(r.LoadDirectory(0));
  EXPECT_FALSE(r.LittleEndian());
  EXPECT_EQ(r.ReadIntegers(256), (std::vector<int64_t>{0x1234, 0x5678}));
  EXPECT_EQ(r.ReadRational(282, -1), 3.0);
  EXPECT_EQ(r.ReadRational(283, -1), -0.5);
  EXPECT_EQ(r.ReadInteger(283, 9), -1);  // rounded half away from zero
  EXPECT_EQ(r.ReadString(271), "ab");
  EXPECT_EQ(r.ReadInteger(999, 7), 7);
  EXPECT_EQ(r.DirectoryCount(), 1);
}

TEST(TiffIfd, HostileStructuresReadAsAbsent) {
  // An entry whose data lie beyond the end, an entry of an unknown type, and a directory chain
  // that points back at itself.
  const Bytes data = {'I',  'I', 42, 0, 8,    0, 0, 0,              // header
                      2,    0,                                      // two entries
                      0x0F, 1,   2,  0, 0xFF, 0, 0, 0, 0, 1, 0, 0,  // 271: 255 bytes at 256
                      0x10, 1,   99, 0, 1,    0, 0, 0, 0, 0, 0, 0,  // 272: type 99
                      8,    0,   0,  0};                            // next: itself
  TImTIFFIFDReader r = ReaderOf(data);
  EXPECT_FALSE(r.LoadDirectory(1));
  EXPECT_EQ(r.DirectoryCount(), 1);
  ASSERT_TRUE(r.LoadDirectory(0));
  EXPECT_EQ(r.ReadString(271), "");
  Bytes raw;
  EXPECT_FALSE(r.ReadRawBytes(271, raw));
  EXPECT_EQ(r.ReadInteger(272, -3), -3);
  TImTIFFIFDReader sub;
  EXPECT_FALSE(r.LoadSubDirectory(34665, sub));
  // A directory whose entry count runs past the end of the data.
  const Bytes cut = {'I', 'I', 42, 0, 8, 0, 0, 0, 200, 0, 1, 2, 3};
  TImTIFFIFDReader c = ReaderOf(cut);
  EXPECT_FALSE(c.LoadDirectory(0));
}

TEST(TiffIfd, BigTiffHeaderAndEntries) {
  Bytes data = {'I',  'I',  43,   0,    8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0,  // header, IFD at 16
                1,    0,    0,    0,    0, 0, 0, 0,               // one entry (64-bit count)
                0,    1,    16,   0,    1, 0, 0, 0, 0,  0, 0, 0,  // 256 LONG8 ×1
                0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0,               // value
                0,    0,    0,    0,    0, 0, 0, 0};              // no next directory
  TImTIFFIFDReader r = ReaderOf(data);
  ASSERT_TRUE(r.BigTiff());
  ASSERT_TRUE(r.LoadDirectory(0));
  EXPECT_EQ(r.ReadInteger(256, 0), 0x11223344);
}

TEST(TiffIfd, WriterOutputReadsBack) {
  TImTIFFIFDWriter w;
  w.AddInteger(257, kTiffLong, 70000);
  w.AddInteger(256, kTiffShort, 5);
  w.AddString(270, "a description that does not fit four bytes");
  w.AddRationals(282, {72.5, 1.0 / 3.0});
  w.AddUcs2(40091, "x\u00e9");
  auto sub = std::make_unique<TImTIFFIFDWriter>();
  sub->AddInteger(37385, kTiffShort, 16);
  w.AddSubDirectory(34665, std::move(sub));
  w.AddDataBlock(513, 514, Bytes(5, 9));
  qv::ByteWriter out;
  out.Write("II*\0", 4);
  out.U32LE(8);
  ASSERT_EQ(w.Write(out, 0), 8);
  const Bytes bytes = out.TakeBytes();
  TImTIFFIFDReader r = ReaderOf(bytes);
  ASSERT_TRUE(r.LoadDirectory(0));
  EXPECT_EQ(r.EntryAt(0).tag, 256);  // sorted by tag
  EXPECT_EQ(r.ReadInteger(256, 0), 5);
  EXPECT_EQ(r.ReadInteger(257, 0), 70000);
  EXPECT_EQ(r.ReadString(270), "a description that does not fit four bytes");
  EXPECT_NEAR(r.ReadRational(282, 0, 1), 1.0 / 3.0, 5e-9);
  EXPECT_EQ(r.ReadUcs2(40091), "x\u00e9");
  TImTIFFIFDReader exif;
  ASSERT_TRUE(r.LoadSubDirectory(34665, exif));
  EXPECT_EQ(exif.ReadInteger(37385, 0), 16);
  const int64_t at = r.ReadInteger(513, 0);
  EXPECT_EQ(r.ReadInteger(514, 0), 5);
  ASSERT_LE(static_cast<size_t>(at + 5), bytes.size());
  EXPECT_EQ(bytes[static_cast<size_t>(at)], 9);
}

TEST(TiffIfd, RationalApproximation) {
  struct Case {
    double value;
    bool isSigned;
  } cases[] = {
      {0.0, false}, {72.0, false}, {1.0 / 3.0, false}, {0.004, false}, {3.14159265358979, false},
      {-0.7, true}, {1e-9, false}, {123456.789, false}};
  for (const Case& c : cases) {
    int64_t n = 0, d = 0;
    qv::ApproximateRational(c.value, c.isSigned, &n, &d);
    ASSERT_GT(d, 0);
    EXPECT_NEAR(static_cast<double>(n) / static_cast<double>(d), c.value, 5e-9) << c.value;
  }
  int64_t n = 0, d = 0;
  qv::ApproximateRational(-2, false, &n, &d);  // negative into an unsigned rational
  EXPECT_EQ(n, 0);
  qv::ApproximateRational(1e12, false, &n, &d);  // beyond 32 bits: the largest
  EXPECT_EQ(n, 4294967295);
  EXPECT_EQ(d, 1);
}

TEST(ExifOrientation, EveryValueMapsTheCorners) {
  // A 3 × 2 image with distinct pixels, a b c / d e f; the expected upright image per value.
  struct Case {
    int orientation;
    int w, h;
    const char* rows;
  } cases[] = {{1, 3, 2, "abcdef"}, {2, 3, 2, "cbafed"}, {3, 3, 2, "fedcba"}, {4, 3, 2, "defabc"},
               {5, 2, 3, "adbecf"}, {6, 2, 3, "daebfc"}, {7, 2, 3, "fcebda"}, {8, 2, 3, "cfbead"}};
  for (const Case& c : cases) {
    for (TImPixelFormat format : {im24RGB, im8g}) {
      TImBitmap b;
      b.Allocate(3, 2, format);
      for (int i = 0; i < 6; ++i) {
        const auto v = static_cast<uint8_t>('a' + i);
        b.SetPixel(i % 3, i / 3, MakeRGB(v, v, v));
      }
      b.AlphaChannel()->SetPixel(2, 0, MakeRGB(7, 7, 7));  // alpha marks pixel c
      ASSERT_TRUE(qv::ApplyExifOrientation(b, c.orientation));
      ASSERT_EQ(b.Width(), c.w) << c.orientation;
      ASSERT_EQ(b.Height(), c.h) << c.orientation;
      std::string got;
      for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
          got += static_cast<char>(b.Pixel(x, y).g);
          if (static_cast<char>(b.Pixel(x, y).g) == 'c') {
            EXPECT_EQ(b.Alpha(x, y), 7);
          }
        }
      }
      EXPECT_EQ(got, c.rows) << c.orientation;
    }
  }
}

}  // namespace
