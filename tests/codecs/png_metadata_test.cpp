// The metadata texts of PNG files: raw profiles as exiftool and ImageMagick write them, XMP, and
// what a writer adds.
#include "codecs/png_metadata.h"

#include <gtest/gtest.h>

#include "image/io_params.h"

namespace {

// The IPTC text exiftool writes for the keywords "one" and "two" and the caption "cap".
const char kExiftoolIptc[] =
    "\nIPTC profile\n      44\n"
    "3842494d040400000000001f1c021900036f6e651c0219000374776f1c02780003636170\n"
    "1c02000002000400\n";

TEST(PngMetadata, RawProfilesDecodeAndEncode) {
  const std::vector<uint8_t> bytes = qv::png::DecodeRawProfile(kExiftoolIptc);
  ASSERT_EQ(bytes.size(), 44U);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "8BIM");
  EXPECT_EQ(qv::png::DecodeRawProfile(qv::png::EncodeRawProfile("IPTC profile", bytes)), bytes);
  // Lines of 36 bytes, as ImageMagick writes them.
  const std::string long72 = qv::png::EncodeRawProfile("exif", std::vector<uint8_t>(72, 0xAB));
  std::string line;
  for (int i = 0; i < 36; ++i) line += "ab";
  EXPECT_EQ(long72, "\nexif\n      72\n" + line + "\n" + line + "\n");
  // Not raw profiles: nothing, and no read beyond the text.
  const char* const bad[] = {"",
                             "\n",
                             "\niptc\n",
                             "\niptc\n  x\n00",
                             "\niptc\n 4\n0011",
                             "\niptc\n 2\n00zz",
                             "\niptc\n 99999999999\n00"};
  for (const char* text : bad) EXPECT_TRUE(qv::png::DecodeRawProfile(text).empty()) << text;
}

TEST(PngMetadata, TextsBecomeFieldsAndFieldsBecomeChunks) {
  TIOParams params;
  params.PngTextKeys = {"Title", "Raw profile type iptc", "XML:com.adobe.xmp"};
  params.PngTextValues = {"A title", kExiftoolIptc, "<x:xmpmeta/>"};
  qv::png::ReadTextMetadata(params);
  ASSERT_EQ(params.IptcItems.size(), 4U);
  EXPECT_EQ(params.IptcItems[0].Dataset, 25);
  EXPECT_EQ(std::string(params.IptcItems[1].Data.begin(), params.IptcItems[1].Data.end()), "two");
  EXPECT_EQ(params.Xmp(), "<x:xmpmeta/>");
  EXPECT_FALSE(params.HasExif);

  params.HasExif = true;
  params.ExifMake = "Cam";
  const qv::png::MetadataChunks chunks = qv::png::MetadataChunksOf(params);
  ASSERT_GE(chunks.exif.size(), 8U);
  EXPECT_TRUE(chunks.exif[0] == 'I' || chunks.exif[0] == 'M');
  EXPECT_EQ(chunks.xmp, "<x:xmpmeta/>");
  // The written IPTC text reads back as the same records; its EXIF as the same fields.
  TIOParams back;
  back.PngTextKeys = {qv::png::kRawIptcKey};
  back.PngTextValues = {chunks.iptc};
  qv::png::ReadTextMetadata(back);
  EXPECT_EQ(back.IptcItems, params.IptcItems);
  ASSERT_TRUE(qv::png::ReadExifChunk(chunks.exif.data(), chunks.exif.size(), back));
  EXPECT_EQ(back.ExifMake, "Cam");
  EXPECT_TRUE(qv::png::WrittenFromFields(qv::png::kXmpKey, params));
  EXPECT_FALSE(qv::png::WrittenFromFields("Title", params));
}

}  // namespace
