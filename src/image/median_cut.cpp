#include "image/median_cut.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "image/bitmap.h"

namespace qv {

namespace {

constexpr int kBins = 32;
constexpr int kCells = kBins * kBins * kBins;
constexpr int kRed = 0, kGreen = 1, kBlue = 2;
// The score of an axis that cannot be cut; any real score is below it.
constexpr double kNoCut = 17523.6;

int CellIndex(int r5, int g5, int b5) {
  return (r5 << 10) | (g5 << 5) | b5;
}

// A box of colour cells: a range of 5-bit bins on each axis (hi exclusive), the pixels inside it
// and their distribution along each axis.
struct Box {
  double variance = 0;
  std::array<double, 3> mean{};
  int64_t count = 0;
  std::array<std::array<int64_t, kBins>, 3> hist{};
  std::array<int, 3> lo{0, 0, 0};
  std::array<int, 3> hi{kBins, kBins, kBins};
};

// Means and variance of a box: per axis s1 = Σ j·h[j], s2 = Σ j²·h[j], mean = s1 / count, and the
// variance is Σ (s2 − mean² × count) over the axes, divided by the pixel count of the image.
void ComputeStats(Box& box, int64_t totalPixels) {
  if (box.count == 0) {
    box.variance = 0;
    return;
  }
  double variance = 0;
  for (int a = 0; a < 3; ++a) {
    int64_t s1 = 0, s2 = 0;
    for (int j = box.lo[a]; j < box.hi[a]; ++j) {
      s1 += j * box.hist[a][j];
      s2 += static_cast<int64_t>(j) * j * box.hist[a][j];
    }
    const double count = static_cast<double>(box.count);
    const double mean = static_cast<double>(s1) / count;
    box.mean[a] = mean;
    variance += static_cast<double>(s2) - mean * mean * count;
  }
  box.variance = variance / static_cast<double>(totalPixels);
}

// Narrows every axis of a box to its lowest and highest non-empty bins.
void Shrink(Box& box) {
  for (int a = 0; a < 3; ++a) {
    int lo = box.lo[a], hi = box.hi[a] - 1;
    while (lo < hi && box.hist[a][lo] == 0) ++lo;
    while (hi > lo && box.hist[a][hi] == 0) --hi;
    box.lo[a] = lo;
    box.hi[a] = hi + 1;
  }
}

class Cutter {
 public:
  Cutter(const std::vector<int64_t>& cells, int64_t totalPixels)
      : cells_(cells), totalPixels_(totalPixels) {}

  // Cuts a box in two along one axis, at the bin that maximises
  // sum / (count − sum) × (mean − moment)² between the midpoints of the mean and either bound.
  std::optional<std::pair<Box, Box>> Cut(const Box& box, int axis) const {
    const int lo = box.lo[axis], hi = box.hi[axis];
    if (hi - lo <= 1) return std::nullopt;
    const int64_t c = box.count;
    const double m = box.mean[axis];
    const auto& h = box.hist[axis];
    const int start = static_cast<int>(std::nearbyint((lo + m) * 0.5));
    const int end = static_cast<int>(std::nearbyint((hi + m) * 0.5));
    int64_t sum = 0;
    for (int j = lo; j < start; ++j) sum += h[j];
    double best = -1, moment = 0;
    int cut = start;
    int64_t firstCount = c;
    for (int j = start; j <= end && j < hi; ++j) {
      sum += h[j];
      if (sum == c) break;
      moment += static_cast<double>(h[j] * j) / static_cast<double>(c);
      const double spread = m - moment;
      const double score =
          static_cast<double>(sum) / static_cast<double>(c - sum) * (spread * spread);
      if (score > best) {
        best = score;
        cut = j;
        firstCount = sum;
      }
    }

    Box first = box, second = box;
    first.hi[axis] = cut + 1;
    first.count = firstCount;
    second.lo[axis] = cut + 1;
    second.count = c - firstCount;
    if (first.count == 0 || second.count == 0) return std::nullopt;

    // The first box's histograms are counted again from its cells; the second box keeps the rest.
    for (auto& axisHist : first.hist) axisHist.fill(0);
    for (int r = first.lo[kRed]; r < first.hi[kRed]; ++r) {
      for (int g = first.lo[kGreen]; g < first.hi[kGreen]; ++g) {
        const int64_t* row = &cells_[static_cast<size_t>(CellIndex(r, g, 0))];
        for (int b = first.lo[kBlue]; b < first.hi[kBlue]; ++b) {
          const int64_t n = row[b];
          first.hist[kRed][r] += n;
          first.hist[kGreen][g] += n;
          first.hist[kBlue][b] += n;
        }
      }
    }
    for (int a = 0; a < 3; ++a) {
      for (int j = 0; j < kBins; ++j) second.hist[a][j] -= first.hist[a][j];
    }
    Shrink(first);
    Shrink(second);
    ComputeStats(first, totalPixels_);
    ComputeStats(second, totalPixels_);
    return std::make_pair(std::move(first), std::move(second));
  }

  // Cuts a box along the axis whose two halves have the smallest summed variance (red before
  // green before blue on ties).
  std::optional<std::pair<Box, Box>> Split(const Box& box) const {
    if (box.variance == 0 || box.count == 0) return std::nullopt;
    std::array<std::optional<std::pair<Box, Box>>, 3> halves;
    std::array<double, 3> score{};
    for (int a = 0; a < 3; ++a) {
      halves[a] = Cut(box, a);
      score[a] = halves[a] ? halves[a]->first.variance + halves[a]->second.variance : kNoCut;
    }
    int axis = -1;
    if (score[kRed] < kNoCut && score[kRed] <= score[kGreen] && score[kRed] <= score[kBlue]) {
      axis = kRed;
    } else if (score[kGreen] < kNoCut && score[kGreen] <= score[kRed] &&
               score[kGreen] <= score[kBlue]) {
      axis = kGreen;
    } else if (score[kBlue] < kNoCut) {
      axis = kBlue;
    }
    if (axis < 0) return std::nullopt;
    return std::move(halves[axis]);
  }

 private:
  const std::vector<int64_t>& cells_;
  int64_t totalPixels_;
};

}  // namespace

MedianCut::MedianCut(const TImBitmap& bitmap, int colors) : map_(kCells, 0) {
  colors = std::max(colors, 1);
  const int width = bitmap.Width(), height = bitmap.Height();
  const int64_t totalPixels = static_cast<int64_t>(width) * height;

  std::vector<int64_t> cells(kCells, 0);
  Box initial;
  initial.count = totalPixels;
  for (int y = 0; y < height; ++y) {
    const uint8_t* p = bitmap.Scanline(y);
    for (int x = 0; x < width; ++x, p += 3) {
      ++cells[static_cast<size_t>(CellIndex(p[2] >> 3, p[1] >> 3, p[0] >> 3))];
    }
  }
  for (int r = 0; r < kBins; ++r) {
    for (int g = 0; g < kBins; ++g) {
      for (int b = 0; b < kBins; ++b) {
        const int64_t n = cells[static_cast<size_t>(CellIndex(r, g, b))];
        initial.hist[kRed][r] += n;
        initial.hist[kGreen][g] += n;
        initial.hist[kBlue][b] += n;
      }
    }
  }
  std::vector<Box> boxes;
  boxes.reserve(static_cast<size_t>(colors));
  if (totalPixels > 0) {
    ComputeStats(initial, totalPixels);
    boxes.push_back(std::move(initial));
  }

  const Cutter cutter(cells, totalPixels);
  while (!boxes.empty() && static_cast<int>(boxes.size()) < colors) {
    size_t pick = boxes.size();
    double largest = 0;
    for (size_t k = 0; k < boxes.size(); ++k) {
      if (boxes[k].variance > largest) {
        largest = boxes[k].variance;
        pick = k;
      }
    }
    if (pick == boxes.size()) break;
    if (auto halves = cutter.Split(boxes[pick])) {
      boxes[pick] = std::move(halves->first);
      boxes.push_back(std::move(halves->second));
    } else {
      boxes[pick].variance = 0;
    }
  }

  palette_.reserve(boxes.size());
  for (size_t k = 0; k < boxes.size(); ++k) {
    const Box& box = boxes[k];
    auto level = [&](int axis) {
      return static_cast<uint8_t>(static_cast<int>(std::nearbyint(box.mean[axis])) * 8);
    };
    palette_.push_back(MakeRGB(level(kRed), level(kGreen), level(kBlue)));
    for (int r = box.lo[kRed]; r < box.hi[kRed]; ++r) {
      for (int g = box.lo[kGreen]; g < box.hi[kGreen]; ++g) {
        for (int b = box.lo[kBlue]; b < box.hi[kBlue]; ++b) {
          map_[static_cast<size_t>(CellIndex(r, g, b))] = static_cast<uint16_t>(k);
        }
      }
    }
  }
}

}  // namespace qv
