// TImageIO: the registry, extension rules, load and save dispatch with fallbacks, events, page
// counts and the merged-document protocol (with stand-in codecs for the containers that come with
// their own formats).
#include "io/image_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/format_table.h"
#include "io/bitmap_io.h"
#include "io/detect.h"
#include "io/format_registry.h"
#include "io/line_document.h"
#include "test_util.h"

namespace {

using qvtest::BeginLines;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector, since the
// stream iterator starts at its end.
Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
std::string ReadText(const fs::path& path) {
  const Bytes b = ReadAll(path);
  return std::string(b.begin(), b.end());
}
// Creates or truncates the file, so an empty vector leaves a zero-length file, which is how the
// header test gets its empty BMP.
void WriteAll(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}
void WriteText(const fs::path& path, const std::string& text) {
  WriteAll(path, Bytes(text.begin(), text.end()));
}

// Content that detection takes for PNG but that holds no complete image, so the PNG reader reports
// kTruncated in the load test.
const Bytes kPng = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0};

// A real BMP of a 3 x 2 image with distinct pixels.
Bytes SmallBmp(TImBitmap* source = nullptr) {
  // Pixel i goes to (i % 3, i / 3) with red 40 * i; for example, i = 5 lands at (2, 1) with red
  // 200, the pixel the load test compares. The source copy is taken before the encoded bytes are
  // returned from the in-memory writer.
  TImBitmap bitmap(3, 2, im24RGB);
  for (int i = 0; i < 6; ++i)
    bitmap.SetPixel(i % 3, i / 3, MakeRGB(static_cast<uint8_t>(40 * i), 7, 9));
  TImageIO io(&bitmap);
  qv::ByteWriter out;
  EXPECT_TRUE(io.SaveToStream(out, fmtBMP));
  if (source != nullptr) source->Assign(&bitmap);
  return out.Bytes();
}

// ---- stand-in codecs
// ------------------------------------------------------------------------------

// Writes one byte: the format id it stands for.
template <int kFormat>
bool WriteId(qv::ByteWriter& out, TImBitmap&, TIOParams&, qv::Progress&) {
  return out.U8(static_cast<uint8_t>(kFormat));
}
// Reads any stream as a 1 x 1 image.
bool ReadOnePixel(qv::ByteReader&, TImBitmap& bitmap, TIOParams& params, qv::Progress& progress,
                  bool paramsOnly) {
  // The size is set before paramsOnly is checked, so a header-only read still reports 1 x 1. A
  // failed allocation is reported under fmtPNG even when this reader stands in for another format.
  params.Width = params.Height = 1;
  if (!paramsOnly && !bitmap.Allocate(1, 1, im24RGB))
    return progress.Fail(qv::FailKind::kTooLarge, fmtPNG, "allocation");
  return true;
}
// Writes some bytes, then fails.
bool WriteHalfThenFail(qv::ByteWriter& out, TImBitmap&, TIOParams&, qv::Progress& progress) {
  // Seven bytes go out before the failure, so the save test can show that partial output never
  // reaches the target name.
  out.Write("partial", 7);
  return progress.Fail(qv::FailKind::kIo, fmtBMP, "disk on fire");
}

// A container of one byte per page (the first pixel's red value), inserting at TiffImageIndex.
bool InsertPage(qv::ByteReader& existing, qv::ByteWriter& out, TImBitmap& bitmap, TIOParams& params,
                qv::Progress&) {
  // The existing file is read as the page list, and the insert position is clamped to 0..size. A
  // negative index inserts at the front, and an index past the end appends. For example, pages
  // {10, 20, 30} with index 0 and red 30 give {30, 10, 20, 30}.
  Bytes pages;
  existing.ReadBytes(pages, existing.Size());
  const size_t at =
      std::min<size_t>(static_cast<size_t>(std::max(params.TiffImageIndex, 0)), pages.size());
  pages.insert(pages.begin() + static_cast<std::ptrdiff_t>(at), bitmap.Pixel(0, 0).r);
  // The writer is rewound and then truncated to the new length, so the file holds exactly the page
  // list whatever it held before.
  out.Seek(0);
  out.Write(pages.data(), static_cast<int64_t>(pages.size()));
  return out.Truncate(static_cast<int64_t>(pages.size()));
}
// One byte per page, so the stream size is the page count.
int CountPages(qv::ByteReader& in) {
  return static_cast<int>(in.Size());
}

// ---- registry and extensions --------------------------------------------------------------------

TEST(FormatRegistry, TableAndLookups) {
  // The expected ids follow the registry's own row order, not numeric order (21 comes after 5, and
  // 28 after 8).
  const qv::FormatRegistry& registry = qv::FormatRegistry::Instance();
  std::vector<int> ids;
  for (const TImFileFormatInfo& info : registry.Entries()) ids.push_back(info.FileType);
  EXPECT_EQ(ids, (std::vector<int>{1,  2,  3,  4,  5,  21, 6,  7,  8,  28, 9,  10, 11, 12, 16, 13,
                                   14, 17, 18, 19, 20, 24, 25, 27, 26, 29, 31, 32, 33, 34, 35,
                                   36}));
  const TImFileFormatInfo* bmp = registry.Find(fmtBMP);
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(bmp->FullName, "Windows Bitmap");
  EXPECT_EQ(bmp->DialogPage, 32);
  EXPECT_TRUE(bmp->CanRead() && bmp->CanWrite());
  // CUR can be read but not written; PDF can be written but not read.
  EXPECT_FALSE(registry.Find(fmtCUR)->CanWrite());
  EXPECT_FALSE(registry.Find(fmtPDF)->CanRead());
  EXPECT_EQ(registry.ExtensionCount(fmtRAW), 36);
  // Extension by index returns the upper-case form, while FirstExtension is expected in lower
  // case.
  EXPECT_EQ(registry.Extension(fmtBMP, 1), "DIB");
  EXPECT_EQ(registry.FirstExtension(fmtJPEG), "jpeg");
  // Formats read by the libraries (or our own reader), never written.
  for (int id : {fmtHDP, fmtDDS}) {
    ASSERT_NE(registry.Find(id), nullptr) << id;
    EXPECT_TRUE(registry.Find(id)->CanRead()) << id;
    EXPECT_FALSE(registry.Find(id)->CanWrite()) << id;
  }
  // HEIC (through the HEIF row) and WebP are read and written; AVIF is read as HEIF and written
  // through a row of its own.
  for (int id : {fmtHEIF, fmtWEBP}) {
    EXPECT_TRUE(registry.Find(id)->CanRead()) << id;
    EXPECT_TRUE(registry.Find(id)->CanWrite()) << id;
  }
  // AVIF is listed among the HEIF row's extensions at index 5, which is how AVIF files reach the
  // HEIF reader.
  EXPECT_EQ(registry.Extension(fmtHEIF, 5), "AVIF");
  EXPECT_FALSE(registry.Find(fmtAVIF)->CanRead());
  EXPECT_TRUE(registry.Find(fmtAVIF)->CanWrite());
}

// Each extension goes through two lookups that can disagree. The registry answers for reading and
// the save chain answers for writing. For example, "xif" reads as TIFF but has no save format,
// "win" and "pdfa" save but are unknown to the registry, and a leading dot or upper case makes no
// difference.
TEST(FormatRegistry, ExtensionRules) {
  struct Case {
    const char* extension;
    int registry, saveChain;
  };
  const Case cases[] = {
      {".JPG", fmtJPEG, fmtJPEG},      {"jfif", fmtJPEG, fmtJPEG},
      {"tif", fmtTIFF, fmtTIFF},       {"xif", fmtTIFF, fmtUnknown},
      {"tga", fmtTGA, fmtTGA},         {"win", fmtUnknown, fmtTGA},
      {"pix", fmtTGA, fmtUnknown},     {"pdf", fmtPDF, fmtPDF},
      {"pdfa", fmtUnknown, fmtPDF},    {"cr2", fmtRAW, fmtRAW},
      {"wdp", fmtHDP, fmtHDP},         {"rle", fmtBMP, fmtBMP},
      {"JXL", fmtJXL, fmtJXL},
      {"xyz", fmtUnknown, fmtUnknown}, {"avi", fmtUnknown, fmtUnknown},
      {"", fmtUnknown, fmtUnknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatFromExtension(c.extension), c.registry) << c.extension;
    EXPECT_EQ(SaveFormatFromExtension(c.extension), c.saveChain) << c.extension;
  }
  // With the second argument true, "avi" maps to fmtAVI; without it, the row above expects
  // fmtUnknown.
  EXPECT_EQ(SaveFormatFromExtension("avi", true), fmtAVI);
  // AVIF is read as HEIF and written by its own writer; HEIC and WebP are read and written as one.
  EXPECT_EQ(FormatFromExtension("avif"), fmtHEIF);
  EXPECT_EQ(SaveFormatFromExtension("avif"), fmtAVIF);
  EXPECT_EQ(SaveFormatFromExtension("heic"), fmtHEIF);
  EXPECT_EQ(SaveFormatFromExtension("webp"), fmtWEBP);
  // Only the file name's extension counts; the dot in the folder "a.b" is ignored.
  EXPECT_EQ(FormatFromFileName("/a.b/photo.Bmp"), fmtBMP);

  // Extensions of system imaging codecs come first in both (none on this platform by default).
  qv::FormatRegistry::Instance().SystemCodecExtensions = "*.WEBP;*.JPG";
  EXPECT_EQ(FormatFromExtension("webp"), fmtOTHER);
  EXPECT_EQ(FormatFromExtension("jpg"), fmtOTHER);
  EXPECT_EQ(SaveFormatFromExtension("webp"), fmtOTHER);
  qv::FormatRegistry::Instance().SystemCodecExtensions.clear();
  // A name without an extension stays unknown, even though its folder contains a dot.
  EXPECT_EQ(FormatFromFileName("/a.b/photo"), fmtUnknown);
}

// ---- loading ------------------------------------------------------------------------------------

TEST(ImageIO, LoadsByExtensionThenByContent) {
  qvtest::TempDir dir;
  TImBitmap expected;
  const Bytes bmp = SmallBmp(&expected);
  WriteAll(dir / "real.bmp", bmp);
  WriteAll(dir / "bmp.dat", bmp);   // no format for the extension
  WriteAll(dir / "bmp.jpg", bmp);   // the JPEG reader fails, the content says BMP
  WriteAll(dir / "png.jpg", kPng);  // the content says PNG
  // All three names carry the same BMP bytes. Each must load as BMP whether the extension matches,
  // is unknown, or names a reader that fails first.
  for (const char* name : {"real.bmp", "bmp.dat", "bmp.jpg"}) {
    TImBitmap bitmap;
    TImageIO io(&bitmap);
    ASSERT_TRUE(io.LoadFromFile((dir / name).string()))
        << name << ": " << io.LastFailure().ToString();
    EXPECT_EQ(io.Params().FileType, fmtBMP) << name;
    EXPECT_EQ(io.Params().FileName, (dir / name).string());
    EXPECT_EQ(bitmap.Pixel(2, 1), expected.Pixel(2, 1)) << name;
  }

  TImBitmap bitmap;
  TImageIO io(&bitmap);
  // The JPEG reader fails, content detection picks PNG, and PNG fails too. LastFailure describes
  // the last attempt.
  EXPECT_FALSE(io.LoadFromFile((dir / "png.jpg").string()));
  EXPECT_EQ(io.LastFailure().format, fmtPNG);                  // the second try went to PNG
  EXPECT_EQ(io.LastFailure().kind, qv::FailKind::kTruncated);  // a PNG signature only
  // With the content fallback turned off by the second argument, the failure left is the JPEG
  // reader's own.
  EXPECT_FALSE(io.LoadFromFile((dir / "png.jpg").string(), false));
  EXPECT_EQ(io.LastFailure().format, fmtJPEG);

  // With ReadOnePixel standing in for PNG, the same fallback now succeeds, and FileType records
  // the format that actually read the file.
  const qv::ScopedCodecOverride png({fmtPNG, ReadOnePixel, nullptr, nullptr, nullptr, nullptr, {}});
  EXPECT_TRUE(io.LoadFromFile((dir / "png.jpg").string())) << io.LastFailure().ToString();
  EXPECT_EQ(io.Params().FileType, fmtPNG);
}

// Every case must fail, set Aborting, and leave a failure record with the expected kind, the
// format tried, and a non-empty text.
TEST(ImageIO, FailuresAreReportedThroughTheFlag) {
  qvtest::TempDir dir;
  WriteText(dir / "text.txt", "not an image at all");
  // A PDF has no reader, so loading it is kUnsupported, yet FramesCount still reads its /Count at
  // the end of the test.
  WriteText(dir / "doc.pdf", "%PDF-1.4\n<< /Type /Pages /Count 3 >>\n");
  TImBitmap bitmap;
  TImageIO io(&bitmap);
  struct Case {
    std::string file;
    qv::FailKind kind;
    int format;
  };
  // A camera-raw name on TIFF content goes to the camera-raw reader, not to TIFF.
  const std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0, 0, 1, 3, 0, 1, 0, 0, 0, 4,
                                     0,   0,   0,  1, 1, 3, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
  WriteAll(dir / "photo.cr2", tiff);
  const Case cases[] = {
      {(dir / "photo.cr2").string(), qv::FailKind::kUnsupported, fmtRAW},
      {(dir / "missing.bmp").string(), qv::FailKind::kIo, fmtBMP},
      {(dir / "text.txt").string(), qv::FailKind::kUnsupported, fmtUnknown},
      {(dir / "doc.pdf").string(), qv::FailKind::kUnsupported, fmtPDF},
      {"https://example.com/a.bmp", qv::FailKind::kUnsupported, fmtUnknown},
  };
  // No camera-raw decoder stands in, so the camera-raw reader is missing.
  const qv::ScopedCodecOverride noRaw({fmtRAW});
  for (const Case& c : cases) {
    EXPECT_FALSE(io.LoadFromFile(c.file)) << c.file;
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(io.LastFailure().kind, c.kind) << c.file;
    EXPECT_EQ(io.LastFailure().format, c.format) << c.file;
    EXPECT_FALSE(io.LastFailure().what.empty()) << c.file;
  }
  // An empty file name fails even when the format is given explicitly.
  EXPECT_FALSE(io.LoadFromFileFormat("", fmtBMP));
  EXPECT_EQ(io.FramesCount((dir / "doc.pdf").string()), 3);  // counted, though not readable
}

// The image is 300 rows tall so that loading reports progress in several steps.
TEST(ImageIO, EventsProgressAndCancelling) {
  qvtest::TempDir dir;
  TImBitmap big(4, 300, im24RGB);
  ASSERT_TRUE(SaveBitmapToFile(big, (dir / "big.bmp").string()));

  TImBitmap bitmap;
  TImageIO io(&bitmap);
  int finished = 0;
  std::vector<int> percents;
  io.OnFinishWork = [&](TImageIO& sender) {
    EXPECT_EQ(&sender, &io);
    ++finished;
  };
  io.OnProgress = [&](TImageIO&, int percent) { percents.push_back(percent); };
  ASSERT_TRUE(io.LoadFromFile((dir / "big.bmp").string()));
  // OnFinishWork fires once per load or save, including the failed load of a missing file, which
  // brings the count to 3.
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(io.SaveToFile((dir / "again.bmp").string()));
  EXPECT_EQ(finished, 2);
  EXPECT_FALSE(io.LoadFromFile((dir / "missing.bmp").string()));
  EXPECT_EQ(finished, 3);

  // Setting the abort flag from the progress handler once half the work is reported makes the load
  // fail, and the flag stays set afterwards.
  io.OnProgress = [&](TImageIO& sender, int percent) {
    if (percent >= 50) sender.SetAborting(true);
  };
  EXPECT_FALSE(io.LoadFromFile((dir / "big.bmp").string()));
  EXPECT_TRUE(io.Aborting());
}

// ReadHeader fails on an empty file and on a missing one, and leaves FileType unknown in both
// cases.
TEST(ImageIO, ReadHeaderFillsOnlyTheParameters) {
  qvtest::TempDir dir;
  WriteAll(dir / "empty.bmp", {});
  WriteAll(dir / "image.bin", SmallBmp());
  TImBitmap bitmap;
  TImageIO io(&bitmap);
  EXPECT_FALSE(io.ReadHeader((dir / "empty.bmp").string()));
  EXPECT_EQ(io.Params().FileType, fmtUnknown);
  EXPECT_FALSE(io.ReadHeader((dir / "nothing-here.bmp").string()));
  EXPECT_EQ(io.Params().FileType, fmtUnknown);

  // ".bin" names no format, so the header is found by content. Only the parameters are filled, and
  // the bitmap stays empty.
  ASSERT_TRUE(io.ReadHeader((dir / "image.bin").string())) << io.LastFailure().ToString();
  EXPECT_EQ(io.Params().FileType, fmtBMP);
  EXPECT_EQ(io.Params().Width, 3);
  EXPECT_EQ(io.Params().Height, 2);
  EXPECT_EQ(io.Params().BitsPerSample, 8);
  EXPECT_EQ(io.Params().SamplesPerPixel, 3);
  EXPECT_TRUE(bitmap.IsEmpty());
  // With the second argument true, only the extension is consulted, and ".bin" is unknown, so the
  // read fails.
  EXPECT_FALSE(io.ReadHeader((dir / "image.bin").string(), true));  // by extension: unknown
}

// ---- saving -------------------------------------------------------------------------------------

TEST(ImageIO, SaveChoosesTheFormat) {
  // The rule tested here: a known save extension wins ("b.tga", "c.win"). Otherwise a FileType
  // already set is used ("d.xyz" with TGA). With neither, JPEG is written ("a.xyz"). After each
  // save, FileType holds the format written.
  qvtest::TempDir dir;
  const qv::ScopedCodecOverride jpeg(
      {fmtJPEG, nullptr, WriteId<fmtJPEG>, nullptr, nullptr, nullptr, {}});
  const qv::ScopedCodecOverride tga(
      {fmtTGA, nullptr, WriteId<fmtTGA>, nullptr, nullptr, nullptr, {}});
  TImBitmap bitmap(2, 2, im24RGB);
  TImageIO io(&bitmap);
  struct Case {
    const char* name;
    int fileType;  // Params().FileType before saving
    int written;
  };
  const Case cases[] = {
      {"a.xyz", 0, fmtJPEG},
      {"b.tga", 0, fmtTGA},
      {"c.win", 0, fmtTGA},
      {"d.xyz", fmtTGA, fmtTGA},
  };
  for (const Case& c : cases) {
    io.Params().FileType = c.fileType;
    ASSERT_TRUE(io.SaveToFile((dir / c.name).string())) << c.name;
    EXPECT_EQ(ReadAll(dir / c.name), Bytes{static_cast<uint8_t>(c.written)}) << c.name;
    EXPECT_EQ(io.Params().FileType, c.written);
  }
  // "win" is known only to the save chain, not to the registry.
  EXPECT_EQ(FormatFromExtension("win"), fmtUnknown);

  // With no extension, the preset FileType decides. The result must load back, by content, as a
  // 2-pixel-wide image.
  io.Params().FileType = fmtBMP;
  ASSERT_TRUE(io.SaveToFile((dir / "noextension").string()));
  TImBitmap back;
  ASSERT_TRUE(LoadBitmapFromFile(back, (dir / "noextension").string()));
  EXPECT_EQ(back.Width(), 2);
}

// The failure names the format that was chosen, which for "g.xyz" is the JPEG fallback. A file
// count of 0 shows that neither the target nor any temporary file was created.
TEST(ImageIO, AFormatWithoutWriterCreatesNothing) {
  qvtest::TempDir dir;
  TImBitmap bitmap(2, 2, im24RGB);
  TImageIO io(&bitmap);
  // Each format in turn loses its writer; an unknown extension falls back to JPEG.
  const std::pair<const char*, int> cases[] = {{"a.gif", fmtGIF}, {"c.tif", fmtTIFF},
                                               {"d.dcx", fmtDCX}, {"e.pdf", fmtPDF},
                                               {"f.ps", fmtPS},   {"g.xyz", fmtJPEG}};
  for (const auto& [name, format] : cases) {
    const qv::ScopedCodecOverride noWriter({format});
    io.Params().FileType = fmtUnknown;
    EXPECT_FALSE(io.SaveToFile((dir / name).string())) << name;
    EXPECT_EQ(io.LastFailure().kind, qv::FailKind::kUnsupported) << name;
    EXPECT_EQ(io.LastFailure().format, format) << name;
  }
  EXPECT_EQ(dir.FileCount(), 0);
}

TEST(ImageIO, AFailedWriteLeavesTheOlderFileAlone) {
  qvtest::TempDir dir;
  WriteText(dir / "keep.bmp", "older content");
  const qv::ScopedCodecOverride bmp(
      {fmtBMP, nullptr, WriteHalfThenFail, nullptr, nullptr, nullptr, {}});
  TImBitmap bitmap(2, 2, im24RGB);
  TImageIO io(&bitmap);
  EXPECT_FALSE(io.SaveToFile((dir / "keep.bmp").string()));
  EXPECT_EQ(io.LastFailure().what, "disk on fire");
  EXPECT_EQ(ReadText(dir / "keep.bmp"), "older content");
  EXPECT_FALSE(io.SaveToFile((dir / "new.bmp").string()));
  EXPECT_EQ(dir.FileCount(), 1);
  // A folder that does not exist raises EImException instead of returning false.
  EXPECT_THROW(io.SaveToFile((dir / "no-folder" / "x.bmp").string()), EImException);
}

// SamplesPerPixel 1 makes the BMP 8-bit. NativePixelFormat on the read side keeps the file's
// palette format (im8p) instead of converting it, and the DPI survives the round trip.
TEST(ImageIO, BitmapWrappersCopyTheParameters) {
  qvtest::TempDir dir;
  TImBitmap source(5, 4, im8g);
  TIOParams params;
  params.SamplesPerPixel = 1;  // an 8-bit BMP
  params.SetDpi(96);
  ASSERT_TRUE(SaveBitmapToFile(source, (dir / "g.bmp").string(), 0, &params));
  TImBitmap loaded;
  TIOParams read;
  read.NativePixelFormat = true;
  qv::CodecFailure failure;
  ASSERT_TRUE(LoadBitmapFromFile(loaded, (dir / "g.bmp").string(), &read, 0, &failure))
      << failure.ToString();
  EXPECT_EQ(loaded.PixelFormat(), im8p);
  EXPECT_EQ(read.FileType, fmtBMP);
  EXPECT_EQ(read.DpiX(), 96);
  EXPECT_EQ(read.BitsPerSample, 8);
  // A missing file fills the failure record passed in.
  EXPECT_FALSE(LoadBitmapFromFile(loaded, (dir / "none.bmp").string(), nullptr, 0, &failure));
  EXPECT_FALSE(failure.Empty());
}

TEST(ImageIO, FormatsRegisteredAtRunTime) {
  qvtest::TempDir dir;
  // A static counter, because the write lambda below has no captures and can still use it.
  static int written = 0;
  TImFileFormatInfo info;
  info.FileType = 200;
  info.FullName = "Test Image";
  info.Extensions = "QVT";
  info.InternalFormat = false;
  info.ReadFunction = [](qv::ByteReader& in, TImBitmap& bitmap, TIOParams& params, qv::Progress& p,
                         bool paramsOnly) {
    return ReadOnePixel(in, bitmap, params, p, paramsOnly);
  };
  info.WriteFunction = [](qv::ByteWriter& out, TImBitmap& bitmap, TIOParams&, qv::Progress&) {
    written = bitmap.PixelFormat();
    return out.Write("QVT!", 4);
  };
  // The content test reads the first four bytes big-endian.
  info.TestFunction = [](qv::ByteReader& in) { return in.U32BE() == 0x51565421; };  // "QVT!"
  qv::FormatRegistry::Instance().Register(info);

  TImBitmap bitmap(2, 2, im8g);
  TImageIO io(&bitmap);
  // Saving goes by id: the extension chain of SaveToFile knows the built-in formats only.
  EXPECT_TRUE(io.SaveToFile((dir / "a.qvt").string(), 200));
  // The im8g bitmap reaches the write function as im24RGB.
  EXPECT_EQ(written, im24RGB);  // converted before the write function
  // The copy has an unknown extension, so both FindFileFormat and the load must find format 200
  // through its content test.
  std::filesystem::copy_file(dir / "a.qvt", dir / "b.dat");
  EXPECT_EQ(FindFileFormat((dir / "b.dat").string(), 0), 200);
  EXPECT_TRUE(io.LoadFromFile((dir / "b.dat").string())) << io.LastFailure().ToString();
  EXPECT_EQ(io.Params().FileType, 200);

  // The registry is shared across tests, so the test format is removed, and its extension then
  // maps to nothing.
  qv::FormatRegistry::Instance().Remove(200);
  EXPECT_EQ(FormatFromExtension("qvt"), fmtUnknown);
}

// ---- pages and merged documents -----------------------------------------------------------------

TEST(ImageIO, FramesCount) {
  qvtest::TempDir dir;
  WriteAll(dir / "one.bmp", SmallBmp());
  WriteAll(dir / "one.png", kPng);
  // The catalog names object 2, whose /Count is 12. An earlier /Count 5 belongs to a child pages
  // object, and a nested resources dictionary comes before the count of 12.
  WriteText(
      dir / "doc.pdf",
      "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
      "3 0 obj << /Type /Pages /Parent 2 0 R /Count 5 /Kids [] >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [3 0 R] /Resources << /Font << >> >> /Count 12 >> endobj\n");
  WriteText(dir / "broken.pdf", "%PDF-1.4\n<< /Type /Pages /Count x >>");
  TImageIO io;
  EXPECT_EQ(io.FramesCount((dir / "one.bmp").string()), 1);
  EXPECT_EQ(io.FramesCount((dir / "one.png").string()), 1);
  EXPECT_EQ(io.FramesCount((dir / "doc.pdf").string()), 12);
  // A count that is not a number gives 0 pages.
  EXPECT_EQ(io.FramesCount((dir / "broken.pdf").string()), 0);
  EXPECT_EQ(CountImagesInFile((dir / "doc.pdf").string()), 12);
  EXPECT_TRUE(IsReadableImageFile((dir / "one.bmp").string()));
  // Being countable does not make a file readable; PDF has no reader.
  EXPECT_FALSE(IsReadableImageFile((dir / "doc.pdf").string()));
  EXPECT_FALSE(IsReadableImageFile((dir / "missing.bmp").string()));
}

TEST(ImageIO, MergedTiffAndDcxGrowPageByPage) {
  qvtest::TempDir dir;
  for (int format : {fmtTIFF, fmtDCX}) {
    // For each container, only the page-count and insert functions are given, backed by InsertPage
    // and CountPages above.
    const qv::ScopedCodecOverride container(
        {format, nullptr, nullptr, CountPages, InsertPage, nullptr, {}});
    const std::string name = (dir / (format == fmtTIFF ? "merged.tif" : "merged.dcx")).string();
    TImBitmap bitmap(1, 1, im24RGB);
    TImageIO writer(&bitmap);
    // As the conversion run does it: write the first page, then append at the current count.
    for (int k = 1; k <= 3; ++k) {
      bitmap.SetPixel(0, 0, MakeRGB(static_cast<uint8_t>(10 * k), 0, 0));
      if (k == 1) {
        ASSERT_TRUE(format == fmtTIFF ? writer.WriteTIFF(name) : writer.WriteDCX(name));
        EXPECT_EQ(writer.Params().FileType, format);
      } else {
        // The page index equals the number of pages already written (1, then 2), so each page is
        // appended at the end. Clearing FileType shows that appending does not set it.
        writer.Params().SetPageIndex(k - 1);
        writer.Params().FileType = 0;
        ASSERT_TRUE(format == fmtTIFF ? writer.AppendTIFFPage(name) : writer.AppendDCXPage(name));
        EXPECT_EQ(writer.Params().FileType, fmtUnknown);  // appending leaves it
      }
    }
    EXPECT_EQ(writer.Params().PageIndex(), 2);
    // Pages carry red 10, 20 and 30, one byte each.
    EXPECT_EQ(ReadAll(name), (Bytes{10, 20, 30}));
    EXPECT_EQ(writer.FramesCount(name), 3);
    // Inserting at the front.
    writer.Params().SetPageIndex(0);
    ASSERT_TRUE(format == fmtTIFF ? writer.AppendTIFFPage(name) : writer.AppendDCXPage(name));
    EXPECT_EQ(ReadAll(name), (Bytes{30, 10, 20, 30}));
    // Appending to a file that does not exist throws instead of creating it.
    EXPECT_THROW(format == fmtTIFF ? writer.AppendTIFFPage((dir / "missing").string())
                                   : writer.AppendDCXPage((dir / "missing").string()),
                 EImException);
  }
}

TEST(ImageIO, PdfAndPostScriptDocuments) {
  qvtest::TempDir dir;
  for (int format : {fmtPDF, fmtPS}) {
    // BeginLines writes "begin", one "page <format>" line per page, and "end", so the file's text
    // shows the page sequence.
    const qv::ScopedCodecOverride document(
        {format, nullptr, nullptr, nullptr, nullptr, BeginLines, {}});
    const bool pdf = format == fmtPDF;
    const fs::path name = dir / (pdf ? "doc.pdf" : "doc.ps");
    TImBitmap bitmap(2, 2, im8g);
    TImageIO writer(&bitmap);
    ASSERT_TRUE(pdf ? writer.BeginPDFDocument(name.string())
                    : writer.BeginPSDocument(name.string()));
    EXPECT_FALSE(fs::exists(name));  // the document appears when it is finished
    ASSERT_TRUE(pdf ? writer.AddPDFPage() : writer.AddPSPage());
    // An im8g bitmap is converted in place to im24RGB. The im1g bitmap added next keeps its
    // format.
    EXPECT_EQ(bitmap.PixelFormat(), im24RGB);  // converted in place
    TImBitmap bits(2, 2, im1g);
    writer.AttachBitmap(&bits);
    ASSERT_TRUE(pdf ? writer.AddPDFPage() : writer.AddPSPage());
    EXPECT_EQ(bits.PixelFormat(), im1g);
    ASSERT_TRUE(pdf ? writer.FinishPDFDocument() : writer.FinishPSDocument());
    EXPECT_EQ(ReadText(name), "begin\npage im24RGB\npage im1g\nend\n");
    // Finishing again does nothing.
    fs::remove(name);
    EXPECT_TRUE(pdf ? writer.FinishPDFDocument() : writer.FinishPSDocument());
    EXPECT_FALSE(fs::exists(name));
    EXPECT_FALSE(pdf ? writer.AddPDFPage() : writer.AddPSPage());  // no document open

    // A one-page document through SaveToFile.
    ASSERT_TRUE(writer.SaveToFile((dir / (pdf ? "single.pdf" : "single.ps")).string()));
    EXPECT_EQ(ReadText(dir / (pdf ? "single.pdf" : "single.ps")), "begin\npage im1g\nend\n");
    EXPECT_EQ(writer.Params().FileType, format);

    // Destroying the I/O object finishes an open document.
    {
      TImageIO scoped(&bitmap);
      ASSERT_TRUE(pdf ? scoped.BeginPDFDocument((dir / "open.pdf").string())
                      : scoped.BeginPSDocument((dir / "open.pdf").string()));
      ASSERT_TRUE(pdf ? scoped.AddPDFPage() : scoped.AddPSPage());
    }
    EXPECT_EQ(ReadText(dir / "open.pdf"), "begin\npage im24RGB\nend\n");
    fs::remove(dir / "open.pdf");
  }
  // Without a PDF codec, Begin fails as unsupported before any file is created.
  TImageIO writer;
  const qv::ScopedCodecOverride noPdf({fmtPDF});
  EXPECT_FALSE(writer.BeginPDFDocument((dir / "none.pdf").string()));
  EXPECT_EQ(writer.LastFailure().kind, qv::FailKind::kUnsupported);
  EXPECT_FALSE(fs::exists(dir / "none.pdf"));
}

// A page encoded by one I/O object (as a worker does) and placed by another gives the bytes of
// the page written from its bitmap, for the four merged formats with their real writers.
TEST(ImageIO, PagesEncodedApartArePlacedAsTheirBitmapsWouldBe) {
  qvtest::TempDir dir;
  // Page k is 13 + k pixels wide and 9 tall, grayscale for k = 1 and colour otherwise; channel
  // values wrap at 256.
  auto page = [](int k) {
    auto bitmap = std::make_unique<TImBitmap>(13 + k, 9, k == 1 ? im8g : im24RGB);
    for (int y = 0; y < 9; ++y) {
      for (int x = 0; x < 13 + k; ++x) {
        bitmap->SetPixel(x, y, MakeRGB(uint8_t(x * 19 + k), uint8_t(y * 23), uint8_t(k * 70)));
      }
    }
    return bitmap;
  };
  // Blanks the creation date and the identifier of a PDF, the creation date of a PostScript file.
  auto undated = [](Bytes bytes) {
    std::string text(bytes.begin(), bytes.end());
    for (const auto& [key, length] : {std::pair<std::string, size_t>{"/CreationDate (D:", 14},
                                      {"/ID [", 69},
                                      {"%%CreationDate: ", 24}}) {
      const size_t at = text.find(key);
      if (at != std::string::npos) text.replace(at + key.size(), length, length, '#');
    }
    return text;
  };
  for (const int format : {fmtTIFF, fmtDCX, fmtPDF, fmtPS}) {
    SCOPED_TRACE(format);
    ASSERT_TRUE(TImageIO::CanEncodePages(format));
    const bool document = format == fmtPDF || format == fmtPS;
    const std::string direct = (dir / ("direct" + std::to_string(format))).string();
    const std::string placed = (dir / ("placed" + std::to_string(format))).string();
    // Each format is written twice: once with the bitmap attached, and once with a page that a
    // separate worker encoded and handed over through PageToPlace.
    for (const bool apart : {false, true}) {
      const std::string& name = apart ? placed : direct;
      TImageIO writer;
      writer.Params().TiffCompression = 5;
      writer.Params().PdfCompression = 5;
      if (document) {
        ASSERT_TRUE(format == fmtPDF ? writer.BeginPDFDocument(name)
                                     : writer.BeginPSDocument(name));
      }
      for (int k = 0; k < 3; ++k) {
        const std::unique_ptr<TImBitmap> bitmap = page(k);
        if (apart) {
          TImageIO worker(bitmap.get());
          // The worker encodes the page, so it needs the same compression settings as the writer
          // for the bytes to match.
          worker.Params().TiffCompression = 5;
          worker.Params().PdfCompression = 5;
          writer.PageToPlace = worker.EncodePage(format);
          ASSERT_TRUE(writer.PageToPlace) << worker.LastFailure().ToString();
        } else {
          writer.AttachBitmap(bitmap.get());
        }
        writer.Params().SetPageIndex(k);
        bool ok = false;
        if (format == fmtPDF) ok = writer.AddPDFPage();
        if (format == fmtPS) ok = writer.AddPSPage();
        if (format == fmtTIFF) ok = k == 0 ? writer.WriteTIFF(name) : writer.AppendTIFFPage(name);
        if (format == fmtDCX) ok = k == 0 ? writer.WriteDCX(name) : writer.AppendDCXPage(name);
        ASSERT_TRUE(ok) << writer.LastFailure().ToString();
        // A placed page is consumed by the call whether or not it was used, and detaching clears
        // the bitmap for the next page.
        EXPECT_FALSE(writer.PageToPlace);  // taken by the call
        writer.DetachBitmap();
      }
      if (format == fmtPDF) {
        ASSERT_TRUE(writer.FinishPDFDocument());
      } else if (format == fmtPS) {
        ASSERT_TRUE(writer.FinishPSDocument());
      }
    }
    // Apart from the blanked fields, both ways of writing must produce identical bytes.
    EXPECT_EQ(undated(ReadAll(placed)), undated(ReadAll(direct)));
    if (!document) {
      EXPECT_EQ(TImageIO().FramesCount(placed), 3);
    }
  }

  // A page of another format is refused and the file stays as it was.
  const std::unique_ptr<TImBitmap> bitmap = page(0);
  TImageIO worker(bitmap.get());
  TImageIO writer;
  // A DCX page is offered to a TIFF file at index 3, past its three pages.
  writer.PageToPlace = worker.EncodePage(fmtDCX);
  const std::string tiff = (dir / ("direct" + std::to_string(fmtTIFF))).string();
  const Bytes before = ReadAll(tiff);
  writer.Params().SetPageIndex(3);
  // The mismatch fails the append, the file keeps its old bytes, and the page is still taken.
  EXPECT_FALSE(writer.AppendTIFFPage(tiff));
  EXPECT_EQ(ReadAll(tiff), before);
  EXPECT_FALSE(writer.PageToPlace);
  // Formats without pages encoded apart.
  EXPECT_FALSE(TImageIO::CanEncodePages(fmtPNG));
  // Encoding apart for a format without that support fails as unsupported.
  EXPECT_FALSE(worker.EncodePage(fmtPNG));
  EXPECT_EQ(worker.LastFailure().kind, qv::FailKind::kUnsupported);
}

// A bitmap that carries its own parameters replaces the I/O object's parameters while attached.
// Attaching null keeps the current bitmap, and detaching brings back the object's own value, 55.
TEST(ImageIO, ParamsOfABitmapThatCarriesItsOwn) {
  TImBitmap plain, carrying;
  carrying.Params().JpegQuality = 12;
  TImageIO io(&plain);
  io.Params().JpegQuality = 55;
  io.AttachBitmap(&carrying);
  EXPECT_EQ(io.Params().JpegQuality, 12);
  io.AttachBitmap(nullptr);  // keeps the current one
  EXPECT_EQ(io.Bitmap(), &carrying);
  io.DetachBitmap();
  EXPECT_NE(io.Bitmap(), &carrying);
  EXPECT_EQ(io.Params().JpegQuality, 55);
}

}  // namespace

// ---- stream headers and square pixels -----------------------------------------------------------

TEST(ImageIO, StreamHeadersLetImagesFollowOneAnotherInOneStream) {
  TImBitmap bitmap(5, 3, im24RGB);
  bitmap.Fill(0x204060);
  TImageIO io(&bitmap);
  // With StreamHeaders on, each image is written with a header that lets LoadFromStream find its
  // format and end. This lets four images be read back in turn from one stream, which must then be
  // exactly at its end.
  io.StreamHeaders = true;
  qv::ByteWriter out;
  const int formats[] = {fmtJPEG, fmtPCX, fmtTIFF, fmtBMP};  // BMP carries no header
  for (int format : formats) ASSERT_TRUE(io.SaveToStream(out, format)) << format;
  const Bytes bytes = out.Bytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "JFIF");
  qv::ByteReader in = qv::ByteReader::FromMemory(bytes.data(), bytes.size());
  for (int format : formats) {
    TImageIO back;
    ASSERT_TRUE(back.LoadFromStream(in)) << format << ": " << back.LastFailure().ToString();
    EXPECT_EQ(back.Params().FileType, format);
    EXPECT_EQ(back.Bitmap()->Width(), 5);
    EXPECT_EQ(back.Bitmap()->Height(), 3);
  }
  EXPECT_TRUE(in.AtEnd());

  // Without the flag, the stream is the image alone.
  io.StreamHeaders = false;
  qv::ByteWriter plain;
  ASSERT_TRUE(io.SaveToStream(plain, fmtJPEG));
  EXPECT_EQ(plain.Bytes()[0], 0xFF);
  EXPECT_EQ(plain.Bytes()[1], 0xD8);

  // A header that announces more data than the stream holds fails the load cleanly.
  const Bytes cut(bytes.begin(), bytes.begin() + 40);
  qv::ByteReader short_ = qv::ByteReader::FromMemory(cut.data(), cut.size());
  TImageIO back;
  EXPECT_FALSE(back.LoadFromStream(short_));
  EXPECT_EQ(back.LastFailure().kind, qv::FailKind::kTruncated);
}

TEST(ImageIO, AutoAdjustDpiMakesThePixelsSquare) {
  // 200 x 100 DPI doubles every row: height 3 becomes 6, DpiY rises to 200, and the white pixel's
  // row 1 becomes rows 2 and 3 (y / 2 == 1). The image stays 1-bit.
  qvtest::TempDir dir;
  // 1 bit at 200 x 100 DPI (a fine fax page): every row twice, still 1 bit.
  TImBitmap page(4, 3, im1g);
  page.Fill(0);
  page.SetPixel(1, 1, TRGB{255, 255, 255});
  TImageIO writer(&page);
  // BitsPerSample 1 makes the PCX writer keep the page at 1 bit.
  writer.Params().BitsPerSample = 1;
  writer.Params().SetDpiX(200);
  writer.Params().SetDpiY(100);
  ASSERT_TRUE(writer.SaveToFile((dir / "fax.pcx").string()));
  // Colour with alpha at 150 x 300 DPI: every column twice, the alpha channel alike.
  TImBitmap colour(2, 2, im24RGB);
  colour.SetPixel(1, 0, TRGB{9, 8, 7});
  colour.SetAlpha(1, 0, 100);
  writer.AttachBitmap(&colour);
  writer.Params().BitsPerSample = 8;
  writer.Params().SetDpiX(150);
  writer.Params().SetDpiY(300);
  ASSERT_TRUE(writer.SaveToFile((dir / "wide.tif").string()));
  // Resolutions whose stretch would pass the size limits: the picture stays as read.
  writer.Params().SetDpiX(1);
  writer.Params().SetDpiY(2000000);
  ASSERT_TRUE(writer.SaveToFile((dir / "far.tif").string()));

  TImageIO io;
  ASSERT_TRUE(io.LoadFromFile((dir / "fax.pcx").string()));
  // Without AutoAdjustDPI the page loads at its stored 3 rows.
  EXPECT_EQ(io.Bitmap()->Height(), 3) << "off by default";
  EXPECT_EQ(io.Bitmap()->PixelFormat(), im1g);
  io.AutoAdjustDPI = true;
  ASSERT_TRUE(io.LoadFromFile((dir / "fax.pcx").string()));
  EXPECT_EQ(io.Bitmap()->PixelFormat(), im1g);
  EXPECT_EQ(io.Bitmap()->Width(), 4);
  ASSERT_EQ(io.Bitmap()->Height(), 6);
  EXPECT_EQ(io.Params().DpiY(), 200);
  EXPECT_EQ(io.Params().Height, 6);
  for (int y = 0; y < 6; ++y) {
    EXPECT_EQ(io.Bitmap()->Pixel(1, y).r, y / 2 == 1 ? 255 : 0) << y;
  }

  ASSERT_TRUE(io.LoadFromFile((dir / "wide.tif").string()));
  ASSERT_EQ(io.Bitmap()->Width(), 4);
  EXPECT_EQ(io.Bitmap()->Height(), 2);
  EXPECT_EQ(io.Params().DpiX(), 300);
  for (int x = 0; x < 4; ++x) {
    // Columns 0 and 1 come from pixel (0, 0), which was never given an alpha, so the test expects
    // 255 there.
    EXPECT_EQ(io.Bitmap()->Alpha(x, 0), x >= 2 ? 100 : 255) << x;
    if (x >= 2) {
      EXPECT_EQ(io.Bitmap()->Pixel(x, 0), (TRGB{9, 8, 7})) << x;
    }
  }

  ASSERT_TRUE(io.LoadFromFile((dir / "far.tif").string()));
  EXPECT_EQ(io.Bitmap()->Width(), 2);
  EXPECT_EQ(io.Params().DpiX(), 1);
}
