// Fixtures written by other programs: tests/data/<format>/good/x.<ext> beside x.png, the picture an
// independent decoder gives (8-bit RGBA). These helpers load the expected picture and compare.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/box_scale.h"
#include "codecs/byte_reader.h"
#include "codecs/codec.h"
#include "codecs/png.h"
#include "image/bitmap.h"
#include "image/io_params.h"

namespace qvtest {

// The files of `folder` with extension `ext` (".tga"), sorted.
inline std::vector<std::filesystem::path> FixtureFiles(const std::filesystem::path& folder,
                                                       const std::vector<std::string>& exts) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string ext = entry.path().extension().string();
    if (std::find(exts.begin(), exts.end(), ext) != exts.end()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Reads a file with a codec's read function.
inline bool ReadWith(qv::ReadFn read, const std::filesystem::path& file, TImBitmap& bitmap,
                     TIOParams& params, qv::CodecFailure* failure = nullptr) {
  qv::ByteReader in;
  if (!in.OpenFile(file.string())) return false;
  qv::Progress progress;
  const bool ok = read(in, bitmap, params, progress, false);
  EXPECT_EQ(ok, !progress.Aborting()) << file;
  if (failure != nullptr) *failure = progress.Failure();
  return ok;
}

// Every pixel of `actual` (any format, alpha 255 where it has no alpha channel) is within
// `tolerance` of the expected PNG beside the fixture, in all four channels.
inline void ExpectMatchesPng(const TImBitmap& actual, const std::filesystem::path& png,
                             int tolerance = 0) {
  TImBitmap expected;
  TIOParams params;
  ASSERT_TRUE(ReadWith(qv::png::Read, png, expected, params)) << png;
  ASSERT_EQ(actual.Width(), expected.Width()) << png;
  ASSERT_EQ(actual.Height(), expected.Height()) << png;
  int reported = 0;
  for (int y = 0; y < expected.Height(); ++y) {
    for (int x = 0; x < expected.Width(); ++x) {
      const TRGB a = actual.Pixel(x, y), e = expected.Pixel(x, y);
      const int aa = actual.HasAlphaChannel() ? actual.Alpha(x, y) : 255;
      const int ea = expected.HasAlphaChannel() ? expected.Alpha(x, y) : 255;
      const bool same = std::abs(a.r - e.r) <= tolerance && std::abs(a.g - e.g) <= tolerance &&
                        std::abs(a.b - e.b) <= tolerance && std::abs(aa - ea) <= tolerance;
      if (!same && reported++ < 5) {
        ADD_FAILURE() << png << " pixel " << x << "," << y << ": got " << int(a.r) << " "
                      << int(a.g) << " " << int(a.b) << " " << aa << ", expected " << int(e.r)
                      << " " << int(e.g) << " " << int(e.b) << " " << ea;
      }
    }
  }
}

// How far a reduced-size decode is from the full decode scaled to its size (area-averaged): the
// mean absolute difference of the colour samples, or a large value when the scaling fails.
inline double MeanDifferenceFromScaled(const TImBitmap& reduced, const TImBitmap& full) {
  TImBitmap scaled;
  if (!qv::BoxScale(full, reduced.Width(), reduced.Height(), scaled)) return 1e9;
  double sum = 0;
  for (int y = 0; y < reduced.Height(); ++y) {
    for (int x = 0; x < reduced.Width(); ++x) {
      const TRGB a = reduced.Pixel(x, y), b = scaled.Pixel(x, y);
      sum += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
    }
  }
  return sum / (3.0 * reduced.Width() * reduced.Height());
}

}  // namespace qvtest
