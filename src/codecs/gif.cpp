#include "codecs/gif.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/gif_lzw.h"
#include "codecs/writer_palette.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"

namespace {

// Most pixels one byte of LZW data can stand for: a 12-bit code names a string of at most 4096
// pixels. Frames and screens that would need more than this ratio allows are refused before
// anything is allocated.
constexpr int64_t kMaxPixelsPerByte = 2731;

// A colour table, padded with black to 256 entries so that any index can be looked up.
struct ColorTable {
  TRGB colors[256] = {};
  int bits = 0;  // 0: no table
};

struct Screen {
  std::string version;
  int width = 0, height = 0;
  int backgroundIndex = 0;
  int aspect = 0;
  ColorTable global;
};

// One image descriptor with the graphic control extension that preceded it.
struct Frame {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  int localBits = 0;        // 0: no local table
  int64_t localOffset = 0;  // position of the local table
  int64_t dataOffset = 0;   // position of the LZW minimum-code-size byte
  bool transparent = false;
  int transparentIndex = 0;
  int delay = 0;
  int disposal = 0;
  int64_t descriptorOffset = 0;
};

struct GifFile {
  Screen screen;
  std::vector<Frame> frames;
  TIOStrings comments;
};

// Sub-blocks of text that a comment keeps: printable characters, tabs and line breaks.
bool IsCommentText(const uint8_t* p, int n) {
  if (n == 0) return false;
  for (int i = 0; i < n; ++i) {
    if (p[i] < 0x20 && p[i] != '\t' && p[i] != '\r' && p[i] != '\n') return false;
    if (p[i] == 0x7F) return false;
  }
  return true;
}

// Skips data sub-blocks up to and including the terminator (or the end of the stream).
void SkipSubBlocks(qv::ByteReader& in) {
  while (!in.AtEnd()) {
    const int length = in.U8();
    if (length == 0) return;
    if (!in.Skip(std::min<int64_t>(length, in.Remaining()))) return;
  }
}

void ReadTable(qv::ByteReader& in, int bits, ColorTable& table) {
  table.bits = bits;
  const int count = 1 << bits;
  uint8_t rgb[768];
  const int64_t have = std::min<int64_t>(3 * count, in.Remaining());
  in.Read(rgb, have);
  for (int i = 0; i < count && 3 * i + 2 < have; ++i) {
    table.colors[i] = MakeRGB(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
  }
}

// Reads the header and walks every block, noting the frames (their pixels are skipped).
bool ParseFile(qv::ByteReader& in, GifFile& file, qv::Progress& progress) {
  const int64_t start = in.Tell();
  uint8_t h[13];
  if (in.Remaining() < 13 || !in.Read(h, 13))
    return progress.Fail(qv::FailKind::kTruncated, fmtGIF, "header cut off", in.Origin() + start);
  if (std::memcmp(h, "GIF", 3) != 0)
    return progress.Fail(qv::FailKind::kCorrupt, fmtGIF, "no GIF signature", in.Origin() + start);
  Screen& s = file.screen;
  s.version.assign(reinterpret_cast<const char*>(h), 6);
  s.width = h[6] | h[7] << 8;
  s.height = h[8] | h[9] << 8;
  s.backgroundIndex = h[11];
  s.aspect = h[12];
  if (h[10] & 0x80) ReadTable(in, (h[10] & 7) + 1, s.global);
  if (in.AtEnd()) {
    return progress.Fail(qv::FailKind::kTruncated, fmtGIF, "nothing after the screen descriptor",
                         in.Origin() + in.Tell());
  }

  bool pendingControl = false;
  Frame control;  // the fields of the last graphic control extension
  while (!in.AtEnd() && !in.Failed()) {
    const int64_t blockStart = in.Tell();
    const int kind = in.U8();
    if (kind == 0x3B) break;
    if (kind == 0x21) {
      const int label = in.U8();
      if (label == 0xF9) {
        const int length = in.U8();
        uint8_t g[4] = {};
        const int64_t take = std::min<int64_t>(length, in.Remaining());
        in.Read(g, std::min<int64_t>(take, 4));
        if (take > 4) in.Skip(take - 4);
        if (length != 0) SkipSubBlocks(in);
        control.transparent = (g[0] & 1) != 0;
        control.disposal = (g[0] >> 2) & 7;
        control.delay = g[1] | g[2] << 8;
        control.transparentIndex = g[3];
        pendingControl = true;
      } else if (label == 0xFE) {
        while (!in.AtEnd()) {
          const int length = in.U8();
          if (length == 0) break;
          const int n = static_cast<int>(std::min<int64_t>(length, in.Remaining()));
          const uint8_t* p = in.ReadSpan(n);
          if (p == nullptr) break;
          if (IsCommentText(p, n)) {
            file.comments.emplace_back(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
          }
        }
      } else {
        SkipSubBlocks(in);
      }
    } else if (kind == 0x2C) {
      uint8_t d[9];
      if (!in.Read(d, 9)) {
        return progress.Fail(qv::FailKind::kTruncated, fmtGIF, "image descriptor cut off",
                             in.Origin() + blockStart);
      }
      Frame f;
      if (pendingControl) f = control;
      pendingControl = false;
      f.descriptorOffset = blockStart;
      f.left = d[0] | d[1] << 8;
      f.top = d[2] | d[3] << 8;
      f.width = d[4] | d[5] << 8;
      f.height = d[6] | d[7] << 8;
      f.interlaced = (d[8] & 0x40) != 0;
      if (d[8] & 0x80) {
        f.localBits = (d[8] & 7) + 1;
        f.localOffset = in.Tell();
        in.Skip(std::min<int64_t>(3 * (int64_t{1} << f.localBits), in.Remaining()));
      }
      f.dataOffset = in.Tell();
      in.Skip(std::min<int64_t>(1, in.Remaining()));  // minimum code size
      SkipSubBlocks(in);
      file.frames.push_back(f);
    } else {
      // Not a block of GIF: what follows is not part of the image.
      break;
    }
  }
  if (file.frames.empty()) {
    return progress.Fail(qv::FailKind::kCorrupt, fmtGIF, "no image in the file",
                         in.Origin() + in.Tell());
  }
  return true;
}

// The table a frame's indices are looked up in: its local table, else the global one.
ColorTable FrameTable(qv::ByteReader& in, const GifFile& file, const Frame& f) {
  if (f.localBits == 0) return file.screen.global;
  ColorTable t;
  in.Seek(f.localOffset);
  ReadTable(in, f.localBits, t);
  return t;
}

bool IsBlackWhite(const ColorTable& t) {
  return t.bits == 1 && t.colors[0] == TRGB{0, 0, 0} && t.colors[1] == TRGB{255, 255, 255};
}

// Fills the fields of `params` that describe the file and frame `f`.
void FillParams(const GifFile& file, const Frame& f, const ColorTable& table, TIOParams& params) {
  const Screen& s = file.screen;
  params.GifVersion = s.version;
  params.GifScreenWidth = s.width;
  params.GifScreenHeight = s.height;
  params.GifAspectRatio = s.aspect;
  params.GifBackgroundColor = s.global.colors[s.backgroundIndex];
  params.SetDpiX(TImGlobalSettings::Instance().DefaultDpiX);
  params.SetDpiY(TImGlobalSettings::Instance().DefaultDpiY);
  params.SamplesPerPixel = 1;
  params.GifComments = file.comments;
  params.SetImageCount(static_cast<int>(file.frames.size()));
  params.GifXPos = f.left;
  params.GifYPos = f.top;
  params.Width = params.OriginalWidth = f.width;
  params.Height = params.OriginalHeight = f.height;
  params.GifDelayTime = f.delay;
  params.GifTransparent = f.transparent;
  params.GifTransparentColor = table.colors[f.transparentIndex];
  params.GifInterlaced = f.interlaced;
  params.GifDisposal = f.disposal;
  const int bits = table.bits == 0 ? 8 : table.bits;
  params.BitsPerSample = bits;
  params.ColorMapCount = 1 << bits;
  params.ColorMap.assign(table.colors, table.colors + (1 << bits));
}

// The indices of a decoded frame (width × height, rows top to bottom). A damaged frame kept as
// far as it was decoded (TIOParams::LenientRead) says per row how many pixels, from the left, the
// data reached; the others are blank.
struct FrameIndices {
  std::vector<uint8_t> indices;
  std::vector<int> decodedWidth;  // empty: every pixel was decoded

  bool Complete() const { return decodedWidth.empty(); }
  bool Decoded(int x, int y) const {
    return decodedWidth.empty() || x < decodedWidth[static_cast<size_t>(y)];
  }
};

// Notes which pixels `decoded` pixels in stream order reached, and says which rows are blank.
std::string MarkDecoded(const Frame& f, int64_t decoded, FrameIndices& frame) {
  frame.decodedWidth.assign(static_cast<size_t>(f.height), 0);
  const int64_t fullRows = decoded / f.width;
  int firstBlank = f.height;
  for (int n = 0; n < f.height; ++n) {
    const int y = f.interlaced ? qv::gif::InterlacedRow(n, f.height) : n;
    const int64_t reached = std::clamp<int64_t>(decoded - int64_t{n} * f.width, 0, f.width);
    frame.decodedWidth[static_cast<size_t>(y)] = static_cast<int>(reached);
    if (n >= fullRows) firstBlank = std::min(firstBlank, y);
  }
  return qv::BlankRowsText(firstBlank, static_cast<int>(f.height - fullRows), f.height);
}

// Decodes the indices of frame `f` (the `number`-th of `count`). Data that end early leave the
// remaining indices 0; an invalid code fails the frame. With LenientRead both keep what was
// decoded, mark the rest blank and warn (an invalid code before any pixel still fails).
bool DecodeFrame(qv::ByteReader& in, const Frame& f, int number, int count, TIOParams& params,
                 qv::Progress& progress, FrameIndices& frame) {
  std::vector<uint8_t>& indices = frame.indices;
  frame.decodedWidth.clear();
  if (f.width == 0 || f.height == 0) {
    return progress.Fail(qv::FailKind::kCorrupt, fmtGIF, "frame has no width or height",
                         in.Origin() + f.descriptorOffset);
  }
  in.Seek(f.dataOffset);
  if ((f.width > 65000 || f.height > 65000) && in.Remaining() < 2000) {
    return progress.Fail(qv::FailKind::kTooLarge, fmtGIF, "frame too large for its data",
                         in.Origin() + f.descriptorOffset);
  }
  if (!qv::CheckImageSize(progress, fmtGIF, f.width, f.height, im8p)) return false;
  const int64_t pixels = int64_t{f.width} * f.height;
  if (!qv::CheckDataAvailable(progress, fmtGIF, pixels / kMaxPixelsPerByte, in.Remaining(),
                              in.Origin() + f.dataOffset)) {
    return false;
  }
  if (params.GifLzwDecoder == nullptr)
    return progress.Fail(qv::FailKind::kInternal, fmtGIF, "no LZW decoder installed");
  indices.assign(static_cast<size_t>(pixels), 0);
  TImGifLzwContext context;
  context.in = &in;
  context.width = f.width;
  context.height = f.height;
  context.pixels = indices.data();
  context.interlaced = f.interlaced;
  const bool ok = params.GifLzwDecoder(context) && in.Tell() != f.dataOffset;
  const int64_t decoded =
      context.decoded < 0 ? (ok ? pixels : 0) : std::min(context.decoded, pixels);
  if (ok && (decoded == pixels || !params.LenientRead)) return true;
  if (!ok && (!params.LenientRead || decoded == 0)) {
    return progress.Fail(qv::FailKind::kCorrupt, fmtGIF, "LZW data cannot be decoded",
                         in.Origin() + f.dataOffset);
  }
  std::string what = ok ? "LZW data end early" : "invalid LZW code";
  what += " in the data at byte " + std::to_string(in.Origin() + f.dataOffset);
  if (count > 1)
    what += " (frame " + std::to_string(number + 1) + " of " + std::to_string(count) + ")";
  progress.Warn(ok ? qv::FailKind::kTruncated : qv::FailKind::kCorrupt, fmtGIF,
                what + ": " + MarkDecoded(f, decoded, frame));
  return true;
}

// The transparency mask of a frame (its transparent index, and the blank part of a damaged
// frame), or nothing when no pixel is transparent.
std::unique_ptr<TImBitmap> MakeMask(const Frame& f, const FrameIndices& frame) {
  if (!f.transparent && frame.Complete()) return nullptr;
  auto mask = std::make_unique<TImBitmap>();
  if (!mask->Allocate(f.width, f.height, im8g)) return nullptr;
  bool any = false;
  for (int y = 0; y < f.height; ++y) {
    const uint8_t* src = frame.indices.data() + int64_t{y} * f.width;
    uint8_t* dst = mask->Scanline(y);
    for (int x = 0; x < f.width; ++x) {
      const bool clear = (f.transparent && src[x] == f.transparentIndex) || !frame.Decoded(x, y);
      dst[x] = clear ? 0 : 255;
      any = any || clear;
    }
  }
  if (!any) return nullptr;
  mask->AlphaFull = false;
  return mask;
}

// Puts the decoded indices of one frame into `bitmap` in its own pixel format.
bool StoreFrame(const Frame& f, const ColorTable& table, const std::vector<uint8_t>& indices,
                bool native, TImBitmap& bitmap, qv::Progress& progress) {
  TImPixelFormat format = IsBlackWhite(table) ? im1g : native ? im8p : im24RGB;
  if (!bitmap.Allocate(f.width, f.height, format))
    return progress.Fail(qv::FailKind::kTooLarge, fmtGIF, "cannot allocate the image");
  if (format == im8p) {
    const int count = 1 << (table.bits == 0 ? 8 : table.bits);
    for (int i = 0; i < 256; ++i) bitmap.SetPaletteEntry(i, table.colors[i]);
    bitmap.SetPaletteUsed(count);
  }
  for (int y = 0; y < f.height; ++y) {
    const uint8_t* src = indices.data() + int64_t{y} * f.width;
    uint8_t* dst = bitmap.Scanline(y);
    if (format == im1g) {
      std::memset(dst, 0, static_cast<size_t>((f.width + 7) / 8));
      for (int x = 0; x < f.width; ++x) {
        // Indices beyond the two entries look up black.
        if (src[x] == 1) dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
    } else if (format == im8p) {
      std::memcpy(dst, src, static_cast<size_t>(f.width));
    } else {
      for (int x = 0; x < f.width; ++x, dst += 3) {
        const TRGB& c = table.colors[src[x]];
        dst[0] = c.b;
        dst[1] = c.g;
        dst[2] = c.r;
      }
    }
  }
  bitmap.Changed();
  return true;
}

// Size of the canvas frames 0 … last are composed on: the logical screen, enlarged to hold every
// frame.
void CanvasSize(const GifFile& file, int last, int64_t* width, int64_t* height) {
  *width = file.screen.width;
  *height = file.screen.height;
  for (int i = 0; i <= last; ++i) {
    const Frame& f = file.frames[static_cast<size_t>(i)];
    *width = std::max<int64_t>(*width, int64_t{f.left} + f.width);
    *height = std::max<int64_t>(*height, int64_t{f.top} + f.height);
  }
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Frames 0 … last drawn one after another with their disposal methods onto a canvas of the screen
// size, filled with the background colour and transparent where no frame drew.
bool Compose(qv::ByteReader& in, const GifFile& file, int last, TIOParams& params,
             qv::Progress& progress, TImBitmap& bitmap) {
  int64_t cw, ch;
  CanvasSize(file, last, &cw, &ch);
  if (!qv::CheckImageSize(progress, fmtGIF, cw, ch, im24RGB)) return false;
  // A screen far larger than the file could ever fill is refused before it is allocated.
  if (cw * ch / kMaxPixelsPerByte > in.Size()) {
    return progress.Fail(qv::FailKind::kTooLarge, fmtGIF,
                         "logical screen " + std::to_string(cw) + " x " + std::to_string(ch) +
                             " too large for the file",
                         in.Origin() + 6);
  }
  const TRGB background = params.GifBackgroundColor;
  auto alpha = std::make_unique<TImBitmap>();
  if (!bitmap.Allocate(static_cast<int>(cw), static_cast<int>(ch), im24RGB) ||
      !alpha->Allocate(static_cast<int>(cw), static_cast<int>(ch), im8g)) {
    return progress.Fail(qv::FailKind::kTooLarge, fmtGIF, "cannot allocate the canvas");
  }
  auto fill = [&](const Rect& r) {
    for (int y = r.y; y < r.y + r.height; ++y) {
      uint8_t* p = bitmap.Scanline(y) + int64_t{r.x} * 3;
      for (int x = 0; x < r.width; ++x, p += 3) {
        p[0] = background.b;
        p[1] = background.g;
        p[2] = background.r;
      }
      std::memset(alpha->Scanline(y) + r.x, 0, static_cast<size_t>(r.width));
    }
  };
  fill(Rect{0, 0, static_cast<int>(cw), static_cast<int>(ch)});

  // Pixels and alpha of the area a frame with disposal 3 covers, to put back after it.
  std::vector<uint8_t> saved;
  Rect savedRect;
  int previousDisposal = 0;
  Rect previous;
  FrameIndices frame;
  const int count = static_cast<int>(file.frames.size());
  for (int i = 0; i <= last && !progress.Aborting(); ++i) {
    const Frame& f = file.frames[static_cast<size_t>(i)];
    const Rect r{f.left, f.top, f.width, f.height};
    if (previousDisposal == 3 && !saved.empty()) {
      const uint8_t* p = saved.data();
      for (int y = savedRect.y; y < savedRect.y + savedRect.height; ++y) {
        std::memcpy(bitmap.Scanline(y) + int64_t{savedRect.x} * 3, p,
                    static_cast<size_t>(savedRect.width) * 3);
        p += int64_t{savedRect.width} * 3;
        std::memcpy(alpha->Scanline(y) + savedRect.x, p, static_cast<size_t>(savedRect.width));
        p += savedRect.width;
      }
    } else if (previousDisposal == 2) {
      fill(previous);
    }
    saved.clear();
    // A frame of no width or height covers nothing to put back.
    if (f.disposal == 3 && r.width > 0 && r.height > 0) {
      savedRect = r;
      saved.resize(static_cast<size_t>(int64_t{r.width} * r.height * 4));
      uint8_t* p = saved.data();
      for (int y = r.y; y < r.y + r.height; ++y) {
        std::memcpy(p, bitmap.Scanline(y) + int64_t{r.x} * 3, static_cast<size_t>(r.width) * 3);
        p += int64_t{r.width} * 3;
        std::memcpy(p, alpha->Scanline(y) + r.x, static_cast<size_t>(r.width));
        p += r.width;
      }
    }
    if (f.width > 0 && f.height > 0) {
      if (!DecodeFrame(in, f, i, count, params, progress, frame)) return false;
      const ColorTable table = FrameTable(in, file, f);
      for (int y = 0; y < f.height; ++y) {
        const uint8_t* src = frame.indices.data() + int64_t{y} * f.width;
        uint8_t* dst = bitmap.Scanline(f.top + y) + int64_t{f.left} * 3;
        uint8_t* a = alpha->Scanline(f.top + y) + f.left;
        // Pixels of a damaged frame that the data did not reach are not drawn.
        const int width = frame.Complete() ? f.width : frame.decodedWidth[static_cast<size_t>(y)];
        for (int x = 0; x < width; ++x) {
          if (f.transparent && src[x] == f.transparentIndex) continue;
          const TRGB& c = table.colors[src[x]];
          dst[3 * x] = c.b;
          dst[3 * x + 1] = c.g;
          dst[3 * x + 2] = c.r;
          a[x] = 255;
        }
      }
    }
    previousDisposal = f.disposal;
    previous = r;
    progress.Report(static_cast<int>(int64_t{i} * 100 / static_cast<int64_t>(file.frames.size())));
  }
  if (progress.Aborting()) return false;
  bool opaque = true;
  for (int y = 0; y < ch && opaque; ++y) {
    const uint8_t* a = alpha->Scanline(y);
    for (int x = 0; x < cw; ++x) {
      if (a[x] != 255) {
        opaque = false;
        break;
      }
    }
  }
  if (!opaque) {
    alpha->AlphaFull = false;
    bitmap.ReplaceAlphaChannel(std::move(alpha));
  }
  bitmap.Changed();
  return true;
}

// The composed picture (im24RGB) in the pixel format the chosen frame loads in alone: 1 bit for a
// black-and-white table, the frame's palette with NativePixelFormat, else as it is. Colours of the
// frame's table keep their index; a picture with colours the table lacks (other frames' local
// tables) goes through the buffer's own conversion. The colour under fully transparent pixels
// does not count.
void ToFramePixelFormat(const ColorTable& table, bool native, TImBitmap& bitmap) {
  const TImPixelFormat format = IsBlackWhite(table) ? im1g : native ? im8p : im24RGB;
  if (format == im24RGB) return;
  const int count = 1 << (table.bits == 0 ? 8 : table.bits);
  std::unordered_map<uint32_t, uint8_t> indexOf;
  for (int i = count - 1; i >= 0; --i)
    indexOf[RGBToColor(table.colors[i])] = static_cast<uint8_t>(i);
  const TImBitmap* alpha = bitmap.AlphaChannelIfAny();
  TImBitmap indexed;
  if (!indexed.Allocate(bitmap.Width(), bitmap.Height(), format)) return;
  uint32_t lastColor = 0xFFFFFFFF;  // runs of one colour are looked up once
  int lastIndex = -1;
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* src = bitmap.Scanline(y);
    const uint8_t* a = alpha != nullptr ? alpha->Scanline(y) : nullptr;
    uint8_t* dst = indexed.Scanline(y);
    for (int x = 0; x < bitmap.Width(); ++x, src += 3) {
      const uint32_t color = RGBToColor(TRGB{src[0], src[1], src[2]});
      if (color != lastColor) {
        const auto found = indexOf.find(color);
        lastColor = color;
        lastIndex = found != indexOf.end() ? found->second : -1;
      }
      uint8_t index = 0;
      if (lastIndex >= 0) {
        index = static_cast<uint8_t>(lastIndex);
      } else if (a == nullptr || a[x] != 0) {
        bitmap.ConvertTo(format);
        return;
      }
      if (format == im8p) {
        dst[x] = index;
      } else if (index != 0) {
        dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
    }
  }
  if (format == im8p) {
    for (int i = 0; i < 256; ++i) indexed.SetPaletteEntry(i, table.colors[i]);
    indexed.SetPaletteUsed(count);
  }
  if (alpha != nullptr) indexed.ReplaceAlphaChannel(bitmap.DetachAlphaChannel());
  bitmap.TakePixelsFrom(indexed);
}

// Index of the palette entry nearest to `c`.
int NearestIndex(const std::vector<TRGB>& palette, TRGB c) {
  int best = 0;
  int64_t bestDistance = INT64_MAX;
  for (size_t i = 0; i < palette.size(); ++i) {
    const int dr = palette[i].r - c.r, dg = palette[i].g - c.g, db = palette[i].b - c.b;
    const int64_t d = int64_t{dr} * dr + int64_t{dg} * dg + int64_t{db} * db;
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

}  // namespace

bool ReadGifStream(qv::ByteReader& in, TImBitmap& bitmap, int* imageCount, bool ignoreTransparency,
                   std::unique_ptr<TImBitmap>* mask, bool paramsOnly, qv::Progress& progress,
                   TIOParams& params) {
  *imageCount = 0;
  progress.Report(0);
  const int64_t start = in.Tell();
  GifFile file;
  if (!ParseFile(in, file, progress)) return false;
  in.Seek(start);
  *imageCount = static_cast<int>(file.frames.size());
  const int index = std::clamp(params.GifImageIndex, 0, *imageCount - 1);
  const Frame& f = file.frames[static_cast<size_t>(index)];
  const ColorTable table = FrameTable(in, file, f);
  FillParams(file, f, table, params);
  if (paramsOnly) return true;
  progress.Report(30);
  FrameIndices frame;
  if (!DecodeFrame(in, f, index, *imageCount, params, progress, frame)) return false;
  // Blank pixels of a damaged frame take the background colour (and are transparent).
  for (int y = 0; y < f.height && !frame.Complete(); ++y) {
    uint8_t* row = frame.indices.data() + int64_t{y} * f.width;
    const int decoded = frame.decodedWidth[static_cast<size_t>(y)];
    std::fill(row + decoded, row + f.width, static_cast<uint8_t>(file.screen.backgroundIndex));
  }
  progress.Report(70);
  if (!StoreFrame(f, table, frame.indices, params.NativePixelFormat, bitmap, progress))
    return false;
  if (!ignoreTransparency && mask != nullptr) *mask = MakeMask(f, frame);
  progress.Report(100);
  return true;
}

bool WriteGifStream(qv::ByteWriter& out, TImBitmap& bitmap, TIOParams& params,
                    qv::Progress& progress) {
  progress.Report(0);
  const int width = bitmap.Width(), height = bitmap.Height();
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) {
    return progress.Fail(qv::FailKind::kUnsupported, fmtGIF,
                         "GIF images are 1 to 65535 pixels wide and high");
  }
  if (params.GifLzwEncoder == nullptr)
    return progress.Fail(qv::FailKind::kInternal, fmtGIF, "no LZW encoder installed");
  int bits = std::clamp(params.BitsPerSample, 1, 8);
  params.BitsPerSample = bits;
  const TImBitmap* alpha = bitmap.AlphaChannelIfAny();
  const bool hasAlpha = alpha != nullptr;

  std::vector<uint8_t> indices(static_cast<size_t>(int64_t{width} * height));
  std::vector<TRGB> palette;
  int transparentIndex = -1;  // the index reserved for pixels with alpha below kGifOpaqueAlpha
  if (bits == 1) {
    TImBitmap converted;
    TRGB two[2];
    const TImBitmap* image = &bitmap;
    if (bitmap.PixelFormat() != im1g) {
      if (!qv::ReduceToTwoColors(bitmap, converted, two)) {
        converted.Assign(&bitmap, false);
        converted.ConvertTo(im1g);
      }
      image = &converted;
    }
    for (int y = 0; y < height; ++y) {
      const uint8_t* src = image->Scanline(y);
      uint8_t* dst = indices.data() + int64_t{y} * width;
      for (int x = 0; x < width; ++x) dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
    }
    palette = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
    if (hasAlpha) {
      // Index 1 is white: the transparent index gets a 2-bit table of its own, so that opaque
      // white pixels stay white.
      bits = 2;
      palette.resize(4);
      transparentIndex = 3;
    }
  } else {
    const int count = 1 << bits;
    qv::WriterPalette colors(bitmap, hasAlpha ? count - 1 : count, params.Dither);
    palette = colors.Colors();
    palette.resize(static_cast<size_t>(count));
    for (int y = 0; y < height; ++y) {
      colors.IndexRow(bitmap, y, indices.data() + int64_t{y} * width);
    }
    if (hasAlpha) transparentIndex = count - 1;
  }
  if (hasAlpha) {
    for (int y = 0; y < height; ++y) {
      const uint8_t* a = alpha->Scanline(y);
      uint8_t* dst = indices.data() + int64_t{y} * width;
      for (int x = 0; x < width; ++x) {
        if (a[x] < kGifOpaqueAlpha) dst[x] = static_cast<uint8_t>(transparentIndex);
      }
    }
    params.GifTransparent = true;
  }
  progress.Report(30);

  // Header, logical screen of the image's size and the global table.
  const bool knownVersion = params.GifVersion == "GIF87a" || params.GifVersion == "GIF89a";
  out.Write(knownVersion ? params.GifVersion : std::string("GIF89a"));
  out.U16LE(static_cast<uint16_t>(width));
  out.U16LE(static_cast<uint16_t>(height));
  out.U8(static_cast<uint8_t>(0x80 | (bits - 1) << 4 | (bits - 1)));
  out.U8(static_cast<uint8_t>(NearestIndex(palette, params.GifBackgroundColor)));
  out.U8(0);
  for (const TRGB& c : palette) {
    const uint8_t rgb[3] = {c.r, c.g, c.b};
    out.Write(rgb, 3);
  }
  // Graphic control.
  const int transparent =
      transparentIndex >= 0 ? transparentIndex : NearestIndex(palette, params.GifTransparentColor);
  const uint8_t control[8] = {
      0x21,
      0xF9,
      4,
      static_cast<uint8_t>((params.GifDisposal & 7) << 2 | (params.GifTransparent ? 1 : 0)),
      static_cast<uint8_t>(params.GifDelayTime),
      static_cast<uint8_t>(params.GifDelayTime >> 8),
      static_cast<uint8_t>(transparent),
      0};
  out.Write(control, 8);
  // Image descriptor, no local table.
  out.U8(0x2C);
  out.U16LE(static_cast<uint16_t>(params.GifXPos));
  out.U16LE(static_cast<uint16_t>(params.GifYPos));
  out.U16LE(static_cast<uint16_t>(width));
  out.U16LE(static_cast<uint16_t>(height));
  out.U8(params.GifInterlaced ? 0x40 : 0);
  progress.Report(70);
  TImGifLzwContext context;
  context.out = &out;
  context.width = width;
  context.height = height;
  context.bitsPerPixel = bits;
  context.pixels = indices.data();
  context.interlaced = params.GifInterlaced;
  if (!params.GifLzwEncoder(context))
    return progress.Fail(qv::FailKind::kIo, fmtGIF, "the image data could not be written");
  // One comment extension; comments longer than a sub-block go into several.
  out.U8(0x21);
  out.U8(0xFE);
  for (const std::string& comment : params.GifComments) {
    for (size_t at = 0; at < comment.size(); at += 255) {
      const size_t n = std::min<size_t>(255, comment.size() - at);
      out.U8(static_cast<uint8_t>(n));
      out.Write(comment.data() + at, static_cast<int64_t>(n));
    }
  }
  out.U8(0);
  out.U8(0x3B);
  if (out.Failed())
    return progress.Fail(qv::FailKind::kIo, fmtGIF, "the file could not be written");
  progress.Report(100);
  return true;
}

namespace qv::gif {

bool IsGif(ByteReader& in) {
  uint8_t h[13];
  in.Seek(0);
  if (in.Size() < 13 || !in.Read(h, 13)) return false;
  return std::memcmp(h, "GIF8", 4) == 0 && (h[4] == '7' || h[4] == '9') && h[5] == 'a';
}

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly) {
  if (!paramsOnly) bitmap.RemoveAlphaChannel();
  const int64_t start = in.Tell();
  GifFile file;
  progress.Report(0);
  if (!ParseFile(in, file, progress)) return false;
  in.Seek(start);
  const int count = static_cast<int>(file.frames.size());
  const int last = std::clamp(params.GifImageIndex, 0, count - 1);
  const Frame& f = file.frames[static_cast<size_t>(last)];
  const ColorTable table = FrameTable(in, file, f);
  FillParams(file, f, table, params);
  const bool compose = count > 1 && !params.GifFrameOnly;
  if (compose) {
    // The pipeline works on the composed picture: its size is the image's size.
    int64_t cw, ch;
    CanvasSize(file, last, &cw, &ch);
    params.Width = params.OriginalWidth = static_cast<int>(cw);
    params.Height = params.OriginalHeight = static_cast<int>(ch);
    params.GifXPos = params.GifYPos = 0;
    params.GifDisposal = 2;
  }
  if (paramsOnly) return true;

  if (!compose) {
    std::unique_ptr<TImBitmap> mask;
    int frames = 0;
    in.Seek(start);
    if (!ReadGifStream(in, bitmap, &frames, false, &mask, false, progress, params)) return false;
    if (mask) bitmap.ReplaceAlphaChannel(std::move(mask));
    return true;
  }
  if (!Compose(in, file, last, params, progress, bitmap)) return false;
  ToFramePixelFormat(table, params.NativePixelFormat, bitmap);
  progress.Report(100);
  return true;
}

bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  return WriteGifStream(out, bitmap, params, progress);
}

TRGB BackgroundOf(const TIOParams& params) {
  return params.GifTransparent ? params.GifTransparentColor : params.GifBackgroundColor;
}

int CountFrames(ByteReader& in) {
  GifFile file;
  Progress progress;
  if (!ParseFile(in, file, progress)) return 0;
  return static_cast<int>(file.frames.size());
}

}  // namespace qv::gif
