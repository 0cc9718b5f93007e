// The codec hooks (the LZW coders of GIF and TIFF) go into the global settings from one place,
// qv::InstallCodecHooks, which TImageIO's start-up calls. The codec tests call codecs without a
// TImageIO, so this program installs them once before its first test, as the start-up would.
#include <gtest/gtest.h>

#include "codecs/format_table.h"
#include "codecs/gif_lzw.h"
#include "codecs/tiff_lzw.h"
#include "image/global_settings.h"
#include "image/io_params.h"

namespace {

class CodecHooks : public ::testing::Environment {
 public:
  void SetUp() override { qv::InstallCodecHooks(); }
};

[[maybe_unused]] ::testing::Environment* const kCodecHooks =
    ::testing::AddGlobalTestEnvironment(new CodecHooks);

bool OwnGifDecoder(TImGifLzwContext& /*context*/) {
  return false;
}

TEST(CodecHooks, FillOnlyEmptySlotsAndReachEveryNewParameterRecord) {
  TImGlobalSettings& settings = TImGlobalSettings::Instance();
  const TImGifLzwDecodeProc installed = settings.GifLzwDecoder;
  const TImTiffLzwEncodeProc tiffEncoder = settings.TiffLzwEncoder;
  settings.GifLzwDecoder = OwnGifDecoder;  // a caller's own coder stays
  settings.TiffLzwEncoder = nullptr;       // an empty slot is filled again
  qv::InstallCodecHooks();
  EXPECT_EQ(settings.GifLzwDecoder, &OwnGifDecoder);
  EXPECT_EQ(settings.TiffLzwEncoder, &qv::tifflzw::TiffLzwEncode);
  TIOParams params;
  EXPECT_EQ(params.GifLzwDecoder, &OwnGifDecoder);
  EXPECT_EQ(params.GifLzwEncoder, &qv::gif::GifLzwEncode);
  EXPECT_EQ(params.TiffLzwDecoder, &qv::tifflzw::TiffLzwDecode);
  settings.GifLzwDecoder = installed;
  settings.TiffLzwEncoder = tiffEncoder;
}

}  // namespace
