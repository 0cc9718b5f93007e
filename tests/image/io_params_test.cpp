// TIOParams: defaults, metadata resets, coupled fields, paper sizes, copying and parameter streams.
#include "image/io_params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "image/bitmap.h"
#include "test_util.h"

namespace {

// Builds a JPEG marker whose payload is the bytes of the string, embedded zero bytes included.
TImJpegMarker Marker(uint8_t code, const std::string& data) {
  return TImJpegMarker{code, TIOBytes(data.begin(), data.end())};
}

// The explicit lengths keep the embedded zero bytes; a string built from the literal alone would
// stop at the first one.
const std::string kIcc = std::string("ICC_PROFILE\0\1\2", 14);
const std::string kExif = std::string("Exif\0\0II*", 9);

TEST(IOParams, DefaultsAfterAReset) {
  qvtest::ScopedGlobalSettings settings;
  // Set before the TIOParams is built, so both JpegQuality and TiffJpegQuality below show that
  // construction takes them from the global ParamDefaults.
  settings->ParamDefaults.JpegQuality = 65;
  TIOParams p;
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_TRUE(p.ReadMetadata);
  EXPECT_EQ(p.DpiX(), 0);
  EXPECT_EQ(p.JpegQuality, 65);
  EXPECT_EQ(p.TiffJpegQuality, 65);
  EXPECT_EQ(p.TiffSubIndex, -1);
  EXPECT_EQ(p.TiffPhotometric, 2);
  EXPECT_EQ(p.GifVersion, "GIF89a");
  EXPECT_EQ(p.GifDisposal, 2);
  EXPECT_EQ(p.JpegColorSpace, 2);
  EXPECT_DOUBLE_EQ(p.J2000Rate, 0.95);
  EXPECT_EQ(p.BmpHeaderVersion, 1);
  EXPECT_EQ(p.IcoBitCounts[0], 8);
  EXPECT_EQ(p.IcoBitCounts[1], 0);
  EXPECT_EQ(p.IcoBackground, MakeRGB(255, 255, 255));
  EXPECT_EQ(p.PcxVersion, 5);
  EXPECT_EQ(p.PngCompressionLevel, 5);
  EXPECT_DOUBLE_EQ(p.TgaGamma, 2.2);
  EXPECT_EQ(p.TgaDate.Year, TImDateTime::Now().Year);
  EXPECT_EQ(p.PsTitle, "No Title");
  EXPECT_EQ(p.PsPaperHeight, 842);
  EXPECT_EQ(p.PdfCompression, 2);
  EXPECT_TRUE(p.PsdHasMergedData);
  EXPECT_EQ(p.ExifOrientation, 1);
  EXPECT_TRUE(p.DefaultICCProfile.IsValid());

  // A later change of the global defaults reaches parameters at their next reset only.
  settings->ParamDefaults.JpegQuality = 90;
  // Changing the global default does not touch the existing object; only SetDefaultParams reads
  // the defaults again.
  EXPECT_EQ(p.JpegQuality, 65);
  p.SetDefaultParams();
  EXPECT_EQ(p.JpegQuality, 90);
}

TEST(IOParams, SizeComesFromTheOwnersBitmap) {
  TImBitmap bitmap(12, 7, im24RGB);
  TIOParams& p = bitmap.Params();
  // A deliberately wrong width: SetDefaultParams replaces it with the 12 × 7 size of the bitmap
  // that owns these parameters.
  p.Width = 1;
  p.SetDefaultParams();
  EXPECT_EQ(p.Width, 12);
  EXPECT_EQ(p.Height, 7);
  EXPECT_EQ(p.Owner(), &bitmap);
}

TEST(IOParams, ResetInfoClearsByBit) {
  TIOParams p;
  // Refills every kind of metadata before each ResetInfo call, so each call starts from the same
  // state: four markers, one EXIF, two ICC chunks and a comment.
  auto fill = [&] {
    p.JpegMarkers = {Marker(0xE1, kExif), Marker(0xE2, kIcc), Marker(0xE2, kIcc),
                     Marker(0xFE, "comment")};
    p.HasExif = true;
    p.ExifMake = "Camera";
    p.ExifThumbnail = std::make_unique<TImBitmap>(2, 2, im24RGB);
    p.IptcItems = {TImIptcItem{2, 5, {1}}};
    p.SetXmp("<x/>");
    p.PdfTitle = "T";
    p.PsTitle = "Mine";
    p.GifComments = {"c"};
    p.SetDpiX(300);
  };
  fill();
  p.ResetInfo(32);  // markers but the ICC chunks
  ASSERT_EQ(p.JpegMarkers.size(), 2u);
  EXPECT_EQ(p.JpegMarkers[0].Code, 0xE2);
  EXPECT_EQ(p.JpegMarkers[1].Code, 0xE2);
  EXPECT_TRUE(p.HasExif);

  fill();
  p.ResetInfo(40);  // markers and the input profile: every marker goes
  EXPECT_TRUE(p.JpegMarkers.empty());

  fill();
  p.ResetInfo(4);  // EXIF: fields, thumbnail and the EXIF marker, not the resolution
  EXPECT_FALSE(p.HasExif);
  EXPECT_TRUE(p.ExifMake.empty());
  EXPECT_EQ(p.ExifThumbnail, nullptr);
  // Of the four markers only the EXIF one is dropped, leaving the two ICC chunks and the comment.
  EXPECT_EQ(p.JpegMarkers.size(), 3u);
  EXPECT_EQ(p.DpiX(), 300);
  EXPECT_EQ(p.IptcItems.size(), 1u);

  fill();
  p.ResetInfo(0);  // everything
  EXPECT_TRUE(p.JpegMarkers.empty());
  EXPECT_TRUE(p.IptcItems.empty());
  EXPECT_TRUE(p.Xmp().empty());
  // The XMP text is also kept in Dict under the key XMP, so clearing it must remove that entry as
  // well.
  EXPECT_EQ(p.Dict.count("XMP"), 0u);
  EXPECT_TRUE(p.PdfTitle.empty());
  EXPECT_TRUE(p.GifComments.empty());
  // PsTitle returns to its default rather than becoming empty.
  EXPECT_EQ(p.PsTitle, "No Title");
}

TEST(IOParams, CoupledFields) {
  TIOParams p;
  p.SetPageIndex(3);
  EXPECT_EQ(p.PageIndex(), 3);
  EXPECT_EQ(p.TiffImageIndex, 3);
  EXPECT_EQ(p.GifImageIndex, 3);
  EXPECT_EQ(p.DcxImageIndex, 3);
  EXPECT_EQ(p.IcoImageIndex, 3);

  p.SetDpiX(300);
  EXPECT_DOUBLE_EQ(p.ExifXResolution(), 300.0);
  // The resolution setters are coupled both ways; an EXIF resolution of 299.7 gives a whole DPI of
  // 299, truncated rather than rounded.
  p.SetExifXResolution(299.7);
  EXPECT_EQ(p.DpiX(), 299);
  // SetDpi sets both axes, and the EXIF resolutions follow.
  p.SetDpi(150);
  EXPECT_EQ(p.DpiY(), 150);
  EXPECT_DOUBLE_EQ(p.ExifYResolution(), 150.0);

  p.SetXmp("<xmp/>");
  EXPECT_EQ(p.Dict.at("XMP"), "<xmp/>");
}

TEST(IOParams, PaperTable) {
  // Name lookup ignores case: the lower-case name finds entry 8, stored as US Letter; a name not
  // in the table returns the given fallback, 4 here.
  EXPECT_EQ(PaperIndexFromName("us letter", -1), 8);
  EXPECT_EQ(PaperIndexFromName("Letter", 4), 4);
  EXPECT_EQ(PaperName(8), "US Letter");
  // An index past the table gives an empty name.
  EXPECT_EQ(PaperName(13), "");
  TIOParams p;
  p.SetPdfPaper(3);
  EXPECT_EQ(p.PdfPaperWidth, 842);
  EXPECT_EQ(p.PdfPaperHeight, 1190);
  p.SetPdfPaper(12);  // "Auto" leaves the size
  EXPECT_EQ(p.PdfPaperWidth, 842);
  p.SetPsPaper(10);
  EXPECT_EQ(p.PsPaperWidth, 1224);
  EXPECT_EQ(p.PsPaperHeight, 792);
  p.SetPsPaper(12);
  // Both Auto (12) and an index out of range (40) leave the size of paper 10 in place.
  p.SetPsPaper(40);
  EXPECT_EQ(p.PsPaperWidth, 1224);
}

TEST(IOParams, AssignCopiesEverythingButTheOwner) {
  TImBitmap owner(3, 3, im24RGB);
  TIOParams source;
  source.JpegQuality = 33;
  source.SetDpiX(96);
  source.SetPageIndex(1);
  // Set after SetPageIndex(1), so the source's page index and TIFF index differ; the copy keeps
  // PageIndex 1 while its GIF and DCX indexes take 4.
  source.TiffImageIndex = 4;
  source.PngTextKeys = {"k"};
  source.JpegMarkers = {Marker(0xFE, "hi")};
  source.ExifThumbnail = std::make_unique<TImBitmap>(2, 1, im24RGB);
  source.ExifThumbnail->SetPixel(1, 0, MakeRGB(9, 8, 7));
  source.SetXmp("<a/>");
  TIOParams& copy = owner.Params();
  // Assigning into a bitmap's parameters must keep that bitmap as Owner instead of taking the
  // source's.
  copy.Assign(source);
  EXPECT_EQ(copy.Owner(), &owner);
  EXPECT_EQ(copy.JpegQuality, 33);
  EXPECT_EQ(copy.DpiX(), 96);
  EXPECT_EQ(copy.PageIndex(), 1);
  EXPECT_EQ(copy.GifImageIndex, 4);  // every page index follows the source's TIFF index
  EXPECT_EQ(copy.DcxImageIndex, 4);
  EXPECT_EQ(copy.PngTextKeys, source.PngTextKeys);
  EXPECT_EQ(copy.JpegMarkers, source.JpegMarkers);
  EXPECT_EQ(copy.Xmp(), "<a/>");
  ASSERT_NE(copy.ExifThumbnail, nullptr);
  // The thumbnail is duplicated: a distinct object holding the same pixels.
  EXPECT_NE(copy.ExifThumbnail.get(), source.ExifThumbnail.get());
  EXPECT_EQ(copy.ExifThumbnail->Pixel(1, 0), MakeRGB(9, 8, 7));
}

TEST(IOParams, StreamRoundTrip) {
  TIOParams p;
  // A non-ASCII character checks that the file name survives the stream unchanged.
  p.FileName = "/tmp/ü.bmp";
  p.JpegQuality = 42;
  p.SetDpiX(72);
  // Only the EXIF Y resolution is set; the DpiY of 299 expected after loading comes from this
  // 299.5 through the coupling.
  p.SetExifYResolution(299.5);
  p.SetPageIndex(2);
  p.SetImageCount(5);
  p.ColorMap = {MakeRGB(1, 2, 3), MakeRGB(4, 5, 6)};
  p.GifTransparentColor = MakeRGB(7, 8, 9);
  p.ExifWhitePoint = {0.3127, 0.329};
  p.ExifSubjectArea = {1, 2, 3, 4};
  p.IcoSizes[2] = TImIconSize{48, 48};
  p.TgaDate = TImDateTime{2001, 2, 3, 4, 5, 6};
  p.PxmComments = {"one", "two"};
  p.IptcItems = {TImIptcItem{2, 120, {'c', 'a', 'p'}}};
  p.JpegMarkers = {Marker(0xE2, kIcc)};
  p.Dict["key"] = "value";
  p.SetXmp("<xmp/>");
  p.InputICCProfile.AssignSRGB();
  p.ExifThumbnail = std::make_unique<TImBitmap>(3, 2, im8p);
  p.ExifThumbnail->SetPaletteEntry(5, MakeRGB(10, 20, 30));
  // Gives pixel (2, 1) palette index 5, so after loading that pixel must read back as the colour
  // of entry 5.
  p.ExifThumbnail->Scanline(1)[2] = 5;

  std::stringstream stream;
  p.SaveToStream(stream);
  TIOParams q;
  q.LoadFromStream(stream);
  EXPECT_EQ(q.FileName, p.FileName);
  EXPECT_EQ(q.JpegQuality, 42);
  EXPECT_EQ(q.DpiX(), 72);
  EXPECT_DOUBLE_EQ(q.ExifYResolution(), 299.5);
  EXPECT_EQ(q.DpiY(), 299);
  EXPECT_EQ(q.PageIndex(), 2);
  EXPECT_EQ(q.ImageCount(), 5);
  EXPECT_EQ(q.ColorMap, p.ColorMap);
  EXPECT_EQ(q.GifTransparentColor, p.GifTransparentColor);
  EXPECT_EQ(q.ExifWhitePoint, p.ExifWhitePoint);
  EXPECT_EQ(q.ExifSubjectArea, p.ExifSubjectArea);
  EXPECT_EQ(q.IcoSizes, p.IcoSizes);
  EXPECT_EQ(q.TgaDate, p.TgaDate);
  EXPECT_EQ(q.PxmComments, p.PxmComments);
  EXPECT_EQ(q.IptcItems, p.IptcItems);
  EXPECT_EQ(q.JpegMarkers, p.JpegMarkers);
  EXPECT_EQ(q.Dict, p.Dict);
  EXPECT_EQ(q.Xmp(), "<xmp/>");
  EXPECT_EQ(q.InputICCProfile.Raw(), p.InputICCProfile.Raw());
  ASSERT_NE(q.ExifThumbnail, nullptr);
  EXPECT_EQ(q.ExifThumbnail->Pixel(2, 1), MakeRGB(10, 20, 30));

  // Saving the loaded copy gives the same stream.
  std::stringstream again;
  q.SaveToStream(again);
  // Byte-for-byte equality shows that loading keeps everything that saving writes.
  EXPECT_EQ(again.str(), stream.str());
}

TEST(IOParams, LoadingSomethingElseIsRefused) {
  const char* const kMessage =
      "Invalid TIOParams stream. You cannot use TIOParams.LoadFromStream or LoadFromFile to load "
      "parameters from image files.";
  TIOParams p;
  std::stringstream saved;
  p.SaveToStream(saved);
  const std::string full = saved.str();
  // Three refused inputs: the start of a BMP file, an empty stream, and the first half of a valid
  // saved stream; each must raise EImException with the same message.
  for (const std::string& bytes :
       {std::string("BM\x36\0\0\0", 6), std::string(), full.substr(0, full.size() / 2)}) {
    std::stringstream in(bytes);
    try {
      p.LoadFromStream(in);
      ADD_FAILURE() << "no exception";
    } catch (const EImException& e) {
      EXPECT_STREQ(e.what(), kMessage);
    }
  }
}

TEST(IOParams, PreviewSettings) {
  TIOParams p;
  // A small preview size returns true and switches the JPEG and raw readers to their fast
  // settings; a large one returns false and restores them.
  EXPECT_TRUE(p.SetPreviewSettings(100, 100, true));
  EXPECT_EQ(p.JpegScale, 0);
  EXPECT_TRUE(p.JpegGetExifThumbnail);
  EXPECT_EQ(p.JpegDCTMethod, 1);
  EXPECT_TRUE(p.RawHalfSize);
  EXPECT_FALSE(p.SetPreviewSettings(2000, 1000, false));
  EXPECT_FALSE(p.JpegGetExifThumbnail);
  EXPECT_EQ(p.JpegDCTMethod, 0);
  EXPECT_FALSE(p.RawHalfSize);
  // A zero size brings JpegScale back to 1.
  p.SetPreviewSettings(0, 0, false);
  EXPECT_EQ(p.JpegScale, 1);
}

}  // namespace
