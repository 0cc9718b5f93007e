// Helpers of the PDF and PostScript tests: the independent tools that check our documents (qpdf,
// poppler's pdftoppm and pdfinfo, Ghostscript), rendered pages read back as pixels, and the
// pictures the tests write.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/ccitt.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "test_util.h"

namespace qvtest {

struct ToolResult {
  int status = -1;
  std::string output;  // standard output and standard error
};

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline ToolResult RunTool(const std::string& command) {
  ToolResult r;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return r;
  std::array<char, 4096> buffer{};
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.output.append(buffer.data(), n);
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

inline bool HaveTool(const char* name) {
  return RunTool(std::string("command -v ") + name).status == 0;
}

// An RGB picture read from a binary PPM (P6, maxval 255): rows of red, green, blue.
struct Rendered {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* At(int x, int y) const { return &rgb[3 * (static_cast<size_t>(y) * width + x)]; }
};

inline bool ReadPpm(const std::filesystem::path& path, Rendered& out) {
  const std::string data = ReadFileText(path);
  size_t pos = 0;
  auto token = [&]() {
    while (pos < data.size()) {
      if (data[pos] == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
      } else if (isspace(static_cast<unsigned char>(data[pos]))) {
        ++pos;
      } else {
        break;
      }
    }
    const size_t start = pos;
    while (pos < data.size() && !isspace(static_cast<unsigned char>(data[pos]))) ++pos;
    return data.substr(start, pos - start);
  };
  if (token() != "P6") return false;
  out.width = std::stoi(token());
  out.height = std::stoi(token());
  if (token() != "255") return false;
  ++pos;
  const size_t size = static_cast<size_t>(out.width) * out.height * 3;
  if (data.size() - pos < size) return false;
  out.rgb.assign(data.begin() + static_cast<std::ptrdiff_t>(pos),
                 data.begin() + static_cast<std::ptrdiff_t>(pos + size));
  return true;
}

// Page `page` (from 1) of a PDF rendered by poppler, one pixel per point. Poppler smooths images
// drawn at less than four times their size, so the page is rendered at 288 dpi (each image pixel
// of a page of the image's size becomes a 4 × 4 block) and one pixel of each block is kept.
inline bool RenderPdfPage(const std::filesystem::path& pdf, int page, Rendered& out) {
  const std::filesystem::path stem = pdf.parent_path() / "render";
  const ToolResult r =
      RunTool("pdftoppm -r 288 -f " + std::to_string(page) + " -l " + std::to_string(page) +
              " -singlefile " + Quote(pdf.string()) + " " + Quote(stem.string()));
  if (r.status != 0) {
    ADD_FAILURE() << r.output;
    return false;
  }
  Rendered large;
  const bool ok = ReadPpm(stem.string() + ".ppm", large);
  std::filesystem::remove(stem.string() + ".ppm");
  if (!ok) return false;
  out.width = large.width / 4;
  out.height = large.height / 4;
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      std::copy_n(large.At(4 * x + 1, 4 * y + 1), 3,
                  &out.rgb[3 * (static_cast<size_t>(y) * out.width + x)]);
    }
  }
  return true;
}

// A PostScript document rendered by Ghostscript at 72 dpi on a width × height page; `page` from 1.
inline bool RenderPostScriptPage(const std::filesystem::path& ps, int width, int height, int page,
                                 Rendered& out) {
  const std::filesystem::path ppm = ps.parent_path() / "render.ppm";
  const ToolResult r = RunTool(
      "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -dFIXEDMEDIA -dDEVICEWIDTHPOINTS=" +
      std::to_string(width) + " -dDEVICEHEIGHTPOINTS=" + std::to_string(height) +
      " -dFirstPage=" + std::to_string(page) + " -dLastPage=" + std::to_string(page) +
      " -sOutputFile=" + Quote(ppm.string()) + " " + Quote(ps.string()));
  if (r.status != 0) {
    ADD_FAILURE() << r.output;
    return false;
  }
  const bool ok = ReadPpm(ppm, out);
  std::filesystem::remove(ppm);
  return ok;
}

// A colour picture with flat runs (for the run-length coder's repeat codes) and changing stretches
// (for its literal codes).
inline void MakeColourPicture(TImBitmap& b, int w, int h) {
  b.Allocate(w, h, im24RGB);
  uint32_t seed = 99;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245 + 12345;
      const bool flat = (x / 9 + y / 4) % 2 == 0;
      row[3 * x] = flat ? 40 : static_cast<uint8_t>(x * 7 + y);
      row[3 * x + 1] = flat ? 200 : static_cast<uint8_t>(seed >> 24);
      row[3 * x + 2] = flat ? 90 : static_cast<uint8_t>(y * 11);
    }
  }
}

// A smooth colour picture (JPEG pages are compared within the coder's error).
inline void MakeSmoothPicture(TImBitmap& b, int w, int h) {
  b.Allocate(w, h, im24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int x = 0; x < w; ++x) {
      row[3 * x] = static_cast<uint8_t>(x * 255 / std::max(w - 1, 1));
      row[3 * x + 1] = static_cast<uint8_t>(y * 255 / std::max(h - 1, 1));
      row[3 * x + 2] = static_cast<uint8_t>((x + y) * 255 / std::max(w + h - 2, 1));
    }
  }
}

// A black-and-white picture of stripes, blocks and a diagonal (1 white).
inline void MakeBitPicture(TImBitmap& b, int w, int h) {
  b.Allocate(w, h, im1g);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int x = 0; x < w; ++x) {
      const bool white = ((x / 3 + y / 2) % 3 != 0) && x != y;
      if (white) {
        row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      } else {
        row[x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
      }
    }
  }
}

// The largest difference of any sample between a rendered page and a picture at its top left.
inline int MaxDifference(const Rendered& page, const TImBitmap& picture) {
  int worst = 0;
  for (int y = 0; y < picture.Height(); ++y) {
    for (int x = 0; x < picture.Width(); ++x) {
      const TRGB c = picture.Pixel(x, y);
      const uint8_t* p = page.At(x, y);
      worst = std::max({worst, std::abs(p[0] - c.r), std::abs(p[1] - c.g), std::abs(p[2] - c.b)});
    }
  }
  return worst;
}

// The CCITT coder and the LZW encoder land with the TIFF codecs; their pages are tested once
// they are there.
inline bool HaveCcittEncoder() {
  const uint8_t row[1] = {0x0F};
  std::vector<uint8_t> out;
  qv::ccitt::Encode(row, 8, 1, 1, qv::ccitt::Options(), out);
  return !out.empty();
}
inline bool HaveLzwEncoder() {
  return TImGlobalSettings::Instance().TiffLzwEncoder != nullptr;
}

}  // namespace qvtest
