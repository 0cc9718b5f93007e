// The JPEG XR reader: files of JxrEncApp against JxrDecApp's pictures, and a cut file failing
// with a kind.
#include "codecs/jxr.h"

#include <gtest/gtest.h>

#include "codecs/byte_reader.h"
#include "codecs/codec.h"
#include "codecs/signatures.h"
#include "fixture_compare.h"
#include "image/bitmap.h"
#include "image/io_params.h"

namespace {

// Fixtures sit under QV_TEST_DATA/jxr, in "good" and "bad".
const std::filesystem::path kData = std::filesystem::path(QV_TEST_DATA) / "jxr";

// Each file must first pass the HD Photo signature test, then decode to 40 × 20 im24RGB without
// alpha.
TEST(Jxr, FilesOfJxrEncAppMatchJxrDecApp) {
  for (const char* name : {"lossless.jxr", "lossy.jxr"}) {
    SCOPED_TRACE(name);
    const auto file = kData / "good" / name;
    qv::ByteReader probe;
    ASSERT_TRUE(probe.OpenFile(file.string()));
    EXPECT_TRUE(qv::signature::IsHdPhoto(probe));
    TImBitmap bitmap;
    TIOParams params;
    ASSERT_TRUE(qvtest::ReadWith(qv::jxr::Read, file, bitmap, params));
    EXPECT_EQ(bitmap.PixelFormat(), im24RGB);
    EXPECT_FALSE(bitmap.HasAlphaChannel());
    EXPECT_EQ(params.Width, 40);
    EXPECT_EQ(params.Height, 20);
    // The reference picture has the same name with .png; replace_extension works on a copy of the
    // path.
    qvtest::ExpectMatchesPng(bitmap, std::filesystem::path(file).replace_extension(".png"));
  }
}

// A truncated lossy file must fail as kTruncated and be attributed to fmtHDP.
TEST(Jxr, ACutFileFailsWithAKind) {
  TImBitmap bitmap;
  TIOParams params;
  qv::CodecFailure failure;
  EXPECT_FALSE(
      qvtest::ReadWith(qv::jxr::Read, kData / "bad" / "lossy-cut.jxr", bitmap, params, &failure));
  EXPECT_EQ(failure.format, fmtHDP);
  EXPECT_EQ(failure.kind, qv::FailKind::kTruncated) << failure.ToString();
}

}  // namespace
