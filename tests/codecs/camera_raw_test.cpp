// Camera raw through LibRaw loaded at run time: a DNG written by the test develops to its size
// and colours, in half size and from its embedded preview; without the library the same file
// fails cleanly, and the library is only ever taken from the system's own folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/camera_raw.h"
#include "codecs/codec.h"
#include "dng_writer.h"
#include "image/bitmap.h"
#include "image/io_params.h"
#include "io/image_io.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 48 × 32 sensor: the top half bright grey, the bottom-left quarter red, the bottom-right dark
// grey (12-bit levels).
int Scene(int x, int y, int c) {
  if (y < 16) return 3000;
  if (x < 24) return c == 0 ? 3000 : 200;
  return 300;
}

struct Result {
  bool ok = false;
  qv::CodecFailure failure;
};

Result ReadRaw(const Bytes& bytes, TImBitmap& bitmap, TIOParams& params, bool paramsOnly = false) {
  qv::ByteReader in = qv::ByteReader::FromMemory(bytes.data(), bytes.size());
  qv::Progress progress;
  Result result;
  result.ok = qv::camera_raw::Read(in, bitmap, params, progress, paramsOnly);
  EXPECT_EQ(result.ok, !progress.Aborting());
  result.failure = progress.Failure();
  return result;
}

// The developed scene: neutral bright and dark greys and a saturated red, in their places (away
// from the edges between them, where demosaicing mixes colours). `scale` is 1 for full size, 2
// for half size.
void ExpectScene(const TImBitmap& bitmap, int scale) {
  const TRGB bright = bitmap.Pixel(8 / scale, 6 / scale);
  const TRGB red = bitmap.Pixel(8 / scale, 26 / scale);
  const TRGB dark = bitmap.Pixel(40 / scale, 26 / scale);
  for (const TRGB& grey : {bright, dark}) {
    EXPECT_NEAR(grey.r, grey.g, 2);
    EXPECT_NEAR(grey.b, grey.g, 2);
  }
  EXPECT_GT(bright.g, 160);
  EXPECT_LT(dark.g, 100);
  EXPECT_GT(bright.g, dark.g + 80);
  EXPECT_GT(red.r, 160);
  EXPECT_LT(red.g, 80);
  EXPECT_LT(red.b, 80);
}

TEST(CameraRaw, TheLibraryComesFromASystemFolderOnly) {
  ASSERT_TRUE(qv::camera_raw::Available()) << "LibRaw is installed by scripts/deps.sh";
  const std::string path = qv::camera_raw::LibraryPath();
  EXPECT_TRUE(path.starts_with("/usr/lib/") || path.starts_with("/lib/")) << path;
  EXPECT_NE(path.find("libraw_r.so."), std::string::npos) << path;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u);
}

TEST(CameraRaw, DngDevelopsInFullAndHalfSizeAndHeaderOnly) {
  const Bytes dng = qvtest::MakeBayerDng(48, 32, Scene);
  struct Case {
    const char* name;
    bool halfSize;
    bool paramsOnly;
    int width, height;
  };
  const Case cases[] = {
      {"full size", false, false, 48, 32},
      {"half size", true, false, 24, 16},
      {"parameters only", false, true, 48, 32},
  };
  for (const Case& c : cases) {
    TImBitmap bitmap;
    TIOParams params;
    params.RawHalfSize = c.halfSize;
    const Result r = ReadRaw(dng, bitmap, params, c.paramsOnly);
    ASSERT_TRUE(r.ok) << c.name << ": " << r.failure.ToString();
    EXPECT_EQ(params.Width, c.width) << c.name;
    EXPECT_EQ(params.Height, c.height) << c.name;
    EXPECT_EQ(params.OriginalWidth, 48) << c.name;
    EXPECT_EQ(params.OriginalHeight, 32) << c.name;
    EXPECT_EQ(params.BitsPerSample, 8) << c.name;
    EXPECT_EQ(params.SamplesPerPixel, 3) << c.name;
    EXPECT_EQ(params.DpiX(), 300) << c.name;
    EXPECT_EQ(params.ImageCount(), 1) << c.name;
    if (c.paramsOnly) {
      EXPECT_TRUE(bitmap.IsEmpty()) << c.name;
      continue;
    }
    ASSERT_EQ(bitmap.PixelFormat(), im24RGB) << c.name;
    ASSERT_EQ(bitmap.Width(), c.width) << c.name;
    ASSERT_EQ(bitmap.Height(), c.height) << c.name;
    SCOPED_TRACE(c.name);
    ExpectScene(bitmap, c.halfSize ? 2 : 1);
  }
}

TEST(CameraRaw, EmbeddedPreviewWhenAskedAndTheSensorPictureWithout) {
  // A 16 × 12 preview of exact colours in the first directory; the sensor picture below it.
  // (LibRaw takes no preview smaller than about 65 pixels.)
  auto previewColour = [](int x, int y) {
    return MakeRGB(static_cast<uint8_t>(x * 15), static_cast<uint8_t>(y * 20), 77);
  };
  Bytes thumb;
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 16; ++x) {
      const TRGB c = previewColour(x, y);
      thumb.insert(thumb.end(), {c.r, c.g, c.b});
    }
  }
  const Bytes dng = qvtest::MakeBayerDng(48, 32, Scene, 16, 12, thumb);
  for (int option = 0; option < 2; ++option) {
    TImBitmap bitmap;
    TIOParams params;
    (option == 0 ? params.RawGetEmbeddedThumbnail : params.GetThumbnail) = true;
    const Result r = ReadRaw(dng, bitmap, params);
    ASSERT_TRUE(r.ok) << r.failure.ToString();
    ASSERT_EQ(bitmap.Width(), 16);
    ASSERT_EQ(bitmap.Height(), 12);
    EXPECT_EQ(params.Width, 16);
    EXPECT_EQ(params.Height, 12);
    EXPECT_EQ(params.OriginalWidth, 48);
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(bitmap.Pixel(x, y), previewColour(x, y)) << x << "," << y;
      }
    }
  }
  TImBitmap bitmap;
  TIOParams params;
  ASSERT_TRUE(ReadRaw(dng, bitmap, params).ok);
  ASSERT_EQ(bitmap.Width(), 48);
  ExpectScene(bitmap, 1);

  // A file without a preview gives the sensor picture even when the preview is asked for.
  TImBitmap noPreview;
  TIOParams previewParams;
  previewParams.RawGetEmbeddedThumbnail = true;
  ASSERT_TRUE(ReadRaw(qvtest::MakeBayerDng(48, 32, Scene), noPreview, previewParams).ok);
  EXPECT_EQ(noPreview.Width(), 48);
}

TEST(CameraRaw, WithoutTheLibraryTheSameFileFailsCleanly) {
  qvtest::TempDir dir;
  const Bytes dng = qvtest::MakeBayerDng(48, 32, Scene);
  const std::string file = (dir / "shot.dng").string();
  qvtest::WriteFileText(file, std::string(dng.begin(), dng.end()));
  {
    qv::camera_raw::ScopedLibraryHidden hidden;
    EXPECT_FALSE(qv::camera_raw::Available());
    qv::ByteReader probe = qv::ByteReader::FromMemory(dng.data(), dng.size());
    EXPECT_FALSE(qv::camera_raw::IsCameraRaw(probe));
    TImBitmap bitmap;
    TImageIO io;
    io.AttachBitmap(&bitmap);
    EXPECT_FALSE(io.LoadFromFile(file, true));
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(io.LastFailure().kind, qv::FailKind::kUnsupported) << io.LastFailure().ToString();
    EXPECT_NE(io.LastFailure().what.find("LibRaw"), std::string::npos);
    EXPECT_TRUE(bitmap.IsEmpty());
  }
  EXPECT_TRUE(qv::camera_raw::Available());
  qv::ByteReader probe = qv::ByteReader::FromMemory(dng.data(), dng.size());
  EXPECT_TRUE(qv::camera_raw::IsCameraRaw(probe));
  TImBitmap bitmap;
  TImageIO io;
  io.AttachBitmap(&bitmap);
  ASSERT_TRUE(io.LoadFromFile(file, true)) << io.LastFailure().ToString();
  EXPECT_EQ(io.Params().FileType, fmtRAW);
  EXPECT_EQ(bitmap.Width(), 48);
}

TEST(CameraRaw, FilesLibRawCannotReadFail) {
  const Bytes dng = qvtest::MakeBayerDng(48, 32, Scene);
  struct Case {
    const char* name;
    Bytes bytes;
    qv::FailKind kind;
    bool recognised;  // by the content test
  };
  const Case cases[] = {
      {"empty", {}, qv::FailKind::kTruncated, false},
      {"not a camera file", Bytes(4000, 0x5A), qv::FailKind::kUnsupported, false},
      // LibRaw reads past the end of these: an input/output error to it.
      {"a PNG signature",
       {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13},
       qv::FailKind::kTruncated,
       false},
      {"header cut off", Bytes(dng.begin(), dng.begin() + 100), qv::FailKind::kTruncated, false},
      {"sensor data cut short", Bytes(dng.begin(), dng.end() - 1500), qv::FailKind::kTruncated,
       true},
  };
  for (const Case& c : cases) {
    TImBitmap bitmap;
    TIOParams params;
    const Result r = ReadRaw(c.bytes, bitmap, params);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.failure.kind, c.kind) << c.name << ": " << r.failure.ToString();
    EXPECT_TRUE(bitmap.IsEmpty()) << c.name;
    qv::ByteReader probe = qv::ByteReader::FromMemory(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(qv::camera_raw::IsCameraRaw(probe), c.recognised) << c.name;
  }
}

}  // namespace
