// Brightness and contrast: every colour byte goes through a 256-entry table per channel.
#include <algorithm>
#include <cmath>
#include <vector>

#include "proc/image_proc.h"
#include "proc/proc_util.h"
#include "proc/rounding.h"

namespace {

const TImPixelFormatSet kColorFormats{im24RGB, im32RGB};

// Replaces blue, green and red of every pixel through the tables (the fourth byte of im32RGB
// stays).
void ApplyTables(TImBitmap& b, const uint8_t (&red)[256], const uint8_t (&green)[256],
                 const uint8_t (&blue)[256]) {
  const int step = b.PixelFormat() == im32RGB ? 4 : 3;
  const int w = b.Width();
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* p = b.Scanline(y);
    for (int x = 0; x < w; ++x, p += step) {
      p[0] = blue[p[0]];
      p[1] = green[p[1]];
      p[2] = red[p[2]];
    }
  }
  b.Changed();
}

}  // namespace

void TImageProc::ShiftIntensity(int deltaRed, int deltaGreen, int deltaBlue) {
  TImBitmap* b = qv::PreparedBitmap(bitmap_, kColorFormats, AutoConvertFormat, &failed_);
  if (b == nullptr) return;
  uint8_t red[256], green[256], blue[256];
  for (int i = 0; i < 256; ++i) {
    red[i] = qv::Clamp255(int64_t{i} + deltaRed);
    green[i] = qv::Clamp255(int64_t{i} + deltaGreen);
    blue[i] = qv::Clamp255(int64_t{i} + deltaBlue);
  }
  ApplyTables(*b, red, green, blue);
}

void TImageProc::AdjustContrast(double amount) {
  TImBitmap* b = qv::PreparedBitmap(bitmap_, kColorFormats, AutoConvertFormat, &failed_);
  if (b == nullptr) return;
  const double k = amount >= 0 ? amount / 10 + 1 : 1 - std::sqrt(-amount) / 10;
  // Channel means in integers: each row's sum div the width, those summed, div the height.
  const int w = b->Width(), h = b->Height();
  const int step = b->PixelFormat() == im32RGB ? 4 : 3;
  int64_t meanSum[3] = {0, 0, 0};
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = b->Scanline(y);
    int64_t rowSum[3] = {0, 0, 0};
    for (int x = 0; x < w; ++x, p += step) {
      for (int c = 0; c < 3; ++c) rowSum[c] += p[c];
    }
    for (int c = 0; c < 3; ++c) meanSum[c] += rowSum[c] / w;
  }
  uint8_t tables[3][256];  // blue, green, red
  for (int c = 0; c < 3; ++c) {
    const double m = static_cast<double>(meanSum[c] / h);
    for (int i = 0; i < 256; ++i) tables[c][i] = qv::Clamp255(qv::RoundEven((i - m) * k + m));
  }
  ApplyTables(*b, tables[2], tables[1], tables[0]);
}
