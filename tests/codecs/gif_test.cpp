// GIF and its LZW coder: files written by other programs against an independent decoder, the coder
// on its own (exact codes, the full table, invalid codes), frame composition, the writer's exact
// stream, and the damaged files that must fail cleanly.
#include "codecs/gif.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "block_means.h"
#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "codecs/gif_lzw.h"
#include "image/bitmap.h"
#include "image/io_params.h"
#include "io/image_io.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fixture folder: a test appends a base name plus ".gif" for the file, and ".png" or
// "-<frame>.png" for the picture an independent decoder gave.
const std::string kGood = std::string(QV_TEST_DATA) + "/gif/good/";

// Appends v as 16 bits, low byte first, the order of every size and position field in a GIF; 300
// gives 0x2C then 0x01. The casts drop any bits above 16.
void Put16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// LZW data of `pixels` (min code size byte, sub-blocks, terminator) from our encoder.
Bytes Encode(const Bytes& pixels, int width, int height, int bits, bool interlaced = false) {
  // Runs the real encoder on a context that writes to memory; the bytes it returns start with the
  // minimum code size byte, then the sub-blocks and the zero terminator, ready to follow an image
  // descriptor in MakeGif.
  qv::ByteWriter out;
  TImGifLzwContext c;
  c.out = &out;
  c.width = width;
  c.height = height;
  c.bitsPerPixel = bits;
  // The context's pixel field is not const while the caller's vector is; the round-trip test
  // compares its decode with this same vector afterwards.
  c.pixels = const_cast<uint8_t*>(pixels.data());
  c.interlaced = interlaced;
  // EXPECT rather than ASSERT, because a helper that returns a value cannot use ASSERT; a failed
  // encode still hands back whatever bytes were written.
  EXPECT_TRUE(qv::gif::GifLzwEncode(c));
  return out.Bytes();
}

// Decodes LZW data into width × height indices (pre-filled with `fill`); returns the decoder's
// result and where the stream was left.
bool Decode(const Bytes& data, int width, int height, Bytes& pixels, int64_t* end = nullptr,
            bool interlaced = false, uint8_t fill = 0xEE) {
  // Every index is preset to `fill` (0xEE by default), so pixels the decoder never reached stay
  // visible in the expectations of DecoderCases.
  qv::ByteReader in = qv::ByteReader::FromMemory(data.data(), data.size());
  pixels.assign(static_cast<size_t>(width) * height, fill);
  TImGifLzwContext c;
  c.in = &in;
  c.width = width;
  c.height = height;
  c.pixels = pixels.data();
  c.interlaced = interlaced;
  const bool ok = qv::gif::GifLzwDecode(c);
  // Where the reader stopped: successful decodes are expected at the end of the data, terminator
  // included; the failing cases of DecoderCases are expected at 0.
  if (end != nullptr) *end = in.Tell();
  return ok;
}

// LZW data from explicit codes of explicit widths (least significant bit first, one sub-block).
Bytes Codes(int minSize, const std::vector<std::pair<int, int>>& codes) {
  // Codes are packed least significant bit first: each one is shifted above the n bits still
  // pending, and whole bytes are flushed. For Codes(2, {{4,3},{1,3},{6,3},{5,3}}) the first three
  // codes make 0x18C in 9 bits, so 0x8C is flushed and 1 remains; the end code 5 adds 10, giving
  // 11. The result is {2, 2, 0x8C, 0x0B, 0}.
  Bytes data;
  uint32_t acc = 0;
  int n = 0;
  for (auto [code, width] : codes) {
    acc |= static_cast<uint32_t>(code) << n;
    n += width;
    while (n >= 8) {
      data.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      n -= 8;
    }
  }
  // Fewer than 8 bits may be left over; they go out as one last byte whose high bits are zero.
  if (n > 0) data.push_back(static_cast<uint8_t>(acc));
  // All the data form one sub-block, whose length byte is its size cast to 8 bits;
  // FullTableWithoutClearKeepsItsEntries has more than 255 bytes and re-cuts the body itself.
  Bytes out = {static_cast<uint8_t>(minSize), static_cast<uint8_t>(data.size())};
  out.insert(out.end(), data.begin(), data.end());
  out.push_back(0);
  return out;
}

// One frame of a GIF built by the tests.
struct FrameSpec {
  // The defaults give a 1 × 1 frame at the screen's corner; tests fill all ten fields in
  // declaration order with braces: position, size, pixels, local table, disposal, transparent
  // index, interlacing, data.
  int left = 0, top = 0, width = 1, height = 1;
  Bytes pixels;
  std::vector<TRGB> local;  // empty: no local table
  // A non-zero disposal on its own also makes MakeGif write a graphic control block.
  int disposal = 0;
  // When set, this index goes into the graphic control block along with its transparency flag.
  int transparent = -1;  // -1: no graphic control
  bool interlaced = false;
  // When non-empty it is spliced in as it stands instead of encoding `pixels`, so tests can feed
  // hand-made or damaged LZW streams.
  Bytes data;  // LZW data to use instead of coding `pixels`
};

// Assembles a GIF89a in the order the format fixes: signature; logical screen (size, packed byte,
// background index, aspect ratio); an optional global table; then for each frame an optional
// graphic control, the image descriptor, an optional local table and the LZW data; and finally the
// ';' trailer.
Bytes MakeGif(int screenW, int screenH, const std::vector<TRGB>& global,
              const std::vector<FrameSpec>& frames, int background = 0) {
  // The smallest b of at least 1 with 2^b ≥ n: 2 colours give 1, 4 give 2, 5 give 3, and an empty
  // table gives 1.
  auto tableBits = [](size_t n) {
    int b = 1;
    while ((size_t{1} << b) < n) ++b;
    return b;
  };
  auto putTable = [&](Bytes& b, const std::vector<TRGB>& t) {
    // A table is padded to its power-of-two size with TRGB{} entries, so 3 colours are written as
    // 4 entries, the last one zero bytes.
    const size_t n = size_t{1} << tableBits(t.size());
    for (size_t i = 0; i < n; ++i) {
      const TRGB c = i < t.size() ? t[i] : TRGB{};
      // Written by member name as r, g, b, the byte order of the file, whatever order TRGB
      // declares its members in.
      b.insert(b.end(), {c.r, c.g, c.b});
    }
  };
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  Put16(b, screenW);
  Put16(b, screenH);
  // 0x80 marks a global table and the low three bits hold its size as bits minus one, so 4 colours
  // give 0x81; with no table the byte is 0.
  b.push_back(global.empty() ? 0 : static_cast<uint8_t>(0x80 | (tableBits(global.size()) - 1)));
  b.push_back(static_cast<uint8_t>(background));
  // Aspect ratio 0; CommentsAndScreenFields patches this byte, index 12, afterwards.
  b.push_back(0);
  if (!global.empty()) putTable(b, global);
  for (const FrameSpec& f : frames) {
    if (f.transparent != -1 || f.disposal != 0) {
      // Introducer, graphic control label, block size 4, then a packed byte with the disposal in
      // bits 2 to 4 and the transparency flag in bit 0, a zero delay, the transparent index (0
      // when there is none) and the terminator. Disposal 3 with transparency gives 0x0D.
      b.insert(b.end(),
               {0x21, 0xF9, 4, static_cast<uint8_t>(f.disposal << 2 | (f.transparent >= 0 ? 1 : 0)),
                0, 0, static_cast<uint8_t>(std::max(f.transparent, 0)), 0});
    }
    b.push_back(0x2C);
    Put16(b, f.left);
    Put16(b, f.top);
    Put16(b, f.width);
    Put16(b, f.height);
    // 0x40 marks interlaced rows; a local table adds 0x80 and its size in the low bits, as the
    // screen byte does.
    uint8_t packed = f.interlaced ? 0x40 : 0;
    if (!f.local.empty()) packed |= static_cast<uint8_t>(0x80 | (tableBits(f.local.size()) - 1));
    b.push_back(packed);
    if (!f.local.empty()) putTable(b, f.local);
    // Pixels are always coded at 8 bits, whatever the table size, so indices beyond the table
    // still reach the reader, as in MissingTablesAndIndicesBeyondThemReadBlack.
    const Bytes data =
        f.data.empty() ? Encode(f.pixels, f.width, f.height, 8, f.interlaced) : f.data;
    b.insert(b.end(), data.begin(), data.end());
  }
  // The trailer; tests that need it gone drop this last byte.
  b.push_back(';');
  return b;
}

// Reads from memory with the GIF reader directly, not through TImageIO. The result must agree with
// the progress object's abort state, and the failure it recorded is handed out for tests that
// check its kind. With paramsOnly the bitmap stays empty, as
// SmallFrameOnALargerScreenReportsTheComposedSize checks.
bool Load(const Bytes& bytes, TImBitmap& bitmap, TIOParams& params, bool paramsOnly = false,
          qv::CodecFailure* failure = nullptr) {
  qv::ByteReader in = qv::ByteReader::FromMemory(bytes.data(), bytes.size());
  qv::Progress progress;
  const bool ok = qv::gif::Read(in, bitmap, params, progress, paramsOnly);
  EXPECT_EQ(ok, !progress.Aborting());
  if (failure != nullptr) *failure = progress.Failure();
  return ok;
}

// Writes with the GIF writer into memory; a failed write prints the progress failure text and
// still returns the bytes written so far.
Bytes Save(TImBitmap& bitmap, TIOParams& params) {
  qv::ByteWriter out;
  qv::Progress progress;
  EXPECT_TRUE(qv::gif::Write(out, bitmap, params, progress)) << progress.Failure().ToString();
  return out.Bytes();
}

constexpr TRGB kRed{0, 0, 255}, kGreen{0, 255, 0}, kBlue{255, 0, 0}, kBlack{0, 0, 0},
    kWhite{255, 255, 255};

// Compares a loaded image with the PNG an independent decoder gave: equal alpha, equal colour
// wherever the pixel is not fully transparent.
void ExpectSamePicture(const TImBitmap& got, const std::string& png, const std::string& what) {
  // The reference PNG goes through TImageIO's full load path, not a codec function.
  TImageIO io;
  ASSERT_TRUE(io.LoadFromFile(png)) << png;
  const TImBitmap& want = *io.Bitmap();
  ASSERT_EQ(got.Width(), want.Width()) << what;
  ASSERT_EQ(got.Height(), want.Height()) << what;
  int wrong = 0;
  for (int y = 0; y < want.Height(); ++y) {
    for (int x = 0; x < want.Width(); ++x) {
      const uint8_t a = want.Alpha(x, y);
      // Alpha must match everywhere, but colour only where the reference pixel is not fully
      // transparent.
      if (got.Alpha(x, y) != a || (a != 0 && !(got.Pixel(x, y) == want.Pixel(x, y)))) {
        // Only the first three mismatches are itemised; the final check still counts them all.
        if (++wrong <= 3) {
          ADD_FAILURE() << what << " differs at " << x << "," << y << ": alpha "
                        << int{got.Alpha(x, y)} << " vs " << int{a};
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0) << what;
}

}  // namespace

// ---- files written by other programs -----------------------------------------------------------

TEST(Gif, FilesOfOtherProgramsLoadAsAnIndependentDecoderShowsThem) {
  // Each fixture gives its frame count and the pixel format expected of its first frame's load;
  // only that first load is checked for format.
  struct Case {
    const char* name;
    int frames;
    TImPixelFormat format;  // of the first frame's load
  };
  const Case cases[] = {
      {"im-bw", 1, im1g},                                 // 1-bit table black, white
      {"im-2colors", 1, im24RGB},                         // 1-bit table of two colours
      {"pillow-2colors", 1, im24RGB},                     // 2-bit table
      {"im-256colors", 1, im24RGB},                       // 256 colours
      {"pillow-256-interlaced-transparent", 1, im24RGB},  // interlaced, transparent index
      {"full-table-no-clear", 1, im24RGB},                // 4096 codes and no clear after
      {"im-anim-background", 2, im24RGB},                 // local table, disposal 2
      {"gifsicle-anim-disposals", 4, im24RGB},            // offsets, disposals 1, 2, 3
      {"pillow-anim-transparent", 4, im24RGB},            // disposals 1, 2, 3, 0, local tables
      {"pillow-anim-interlaced-local", 3, im24RGB},       // interlaced, local tables of 64, 16
      {"im-anim-previous-interlaced", 3, im24RGB},        // interlaced, offsets, disposal 3
      {"gifsicle-bg-transparent", 3, im24RGB},            // disposal 2, transparent colour
      {"gifsicle-optimized", 2, im24RGB},                 // frame differences, 32 colours
  };
  for (const Case& c : cases) {
    const std::string gif = kGood + c.name + ".gif";
    TImageIO io;
    // FramesCount looks at the file without loading a picture, and it must agree with the
    // ImageCount that each load reports.
    EXPECT_EQ(io.FramesCount(gif), c.frames) << c.name;
    for (int i = 0; i < c.frames; ++i) {
      // The same TImageIO is reused for every frame; the page index set before each load decides
      // which frame comes back.
      io.Params().SetPageIndex(i);
      ASSERT_TRUE(io.LoadFromFile(gif)) << c.name << " " << io.LastFailure().ToString();
      EXPECT_EQ(io.Params().FileType, fmtGIF);
      EXPECT_EQ(io.Params().ImageCount(), c.frames);
      if (i == 0) {
        EXPECT_EQ(io.Bitmap()->PixelFormat(), c.format) << c.name;
      }
      // A single-frame fixture has one reference named like the file; an animation has one per
      // frame, suffixed "-<index>" and counted from 0.
      const std::string png = c.frames == 1 ? kGood + c.name + ".png"
                                            : kGood + c.name + "-" + std::to_string(i) + ".png";
      ExpectSamePicture(*io.Bitmap(), png, std::string(c.name) + " frame " + std::to_string(i));
    }
  }
}

// With the native pixel format a two-colour table at 1 bit comes back as an 8-bit palette image
// holding exactly the file's two entries, while a black-and-white table still loads as 1-bit grey.
TEST(Gif, PaletteFramesLoadAsPaletteImagesWithNativePixelFormat) {
  TImageIO io;
  io.SetNativePixelFormat(true);
  ASSERT_TRUE(io.LoadFromFile(kGood + "im-2colors.gif"));
  EXPECT_EQ(io.Bitmap()->PixelFormat(), im8p);
  EXPECT_EQ(io.Bitmap()->PaletteUsed(), 2);
  EXPECT_EQ(io.Params().BitsPerSample, 1);
  EXPECT_EQ(io.Params().ColorMapCount, 2);
  EXPECT_EQ(io.Bitmap()->PaletteEntry(0), MakeRGB(0xc8, 0x1e, 0x28));
  ExpectSamePicture(*io.Bitmap(), kGood + "im-2colors.png", "native");
  // Black and white stays 1 bit.
  ASSERT_TRUE(io.LoadFromFile(kGood + "im-bw.gif"));
  EXPECT_EQ(io.Bitmap()->PixelFormat(), im1g);
}

// ---- the LZW coder ----------------------------------------------------------------------------

TEST(GifLzw, EncoderWritesTheExactCodes) {
  // 0 0 0 0 at 1 bit: clear(4), 0, 6, 0 in 3 bits; the decoder's table reaches 8 after the last
  // code, so the end code (5) takes 4 bits.
  EXPECT_EQ(Encode({0, 0, 0, 0}, 2, 2, 1), (Bytes{2, 2, 0x84, 0x51, 0}));
}

TEST(GifLzw, EncodeThenDecodeGivesThePixelsBack) {
  // Each case gives the size, the depth, whether the rows are interlaced, and how the indices are
  // generated.
  struct Case {
    int width, height, bits;
    bool interlaced;
    int pattern;  // 0 random, 1 long runs, 2 gradient
  };
  const Case cases[] = {
      {1, 1, 1, false, 0},    {7, 3, 2, false, 0},
      {33, 17, 4, true, 0},   {300, 200, 8, false, 0},  // the table fills and is cleared many times
      {300, 200, 8, true, 1}, {513, 9, 3, false, 2},
      {64, 64, 1, false, 1},  {9, 1, 8, true, 0},  // one row
  };
  // A fixed seed keeps the random cases the same on every run.
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    Bytes pixels(static_cast<size_t>(c.width) * c.height);
    for (size_t i = 0; i < pixels.size(); ++i) {
      // The mask of the largest index at this depth, 7 at 3 bits. Pattern 1 gives runs of 97 equal
      // pixels and pattern 2 the column index, both cut to the depth.
      const int max = (1 << c.bits) - 1;
      pixels[i] = static_cast<uint8_t>(c.pattern == 0   ? rng() & max
                                       : c.pattern == 1 ? (i / 97) & max
                                                        : (i % c.width) & max);
    }
    const Bytes data = Encode(pixels, c.width, c.height, c.bits, c.interlaced);
    // The minimum code size is the depth but never below 2, so 1-bit data are coded with size 2.
    EXPECT_EQ(data[0], std::max(c.bits, 2));
    // Sub-blocks of 254 bytes, the last shorter, then the terminator.
    size_t at = 1;
    // Walks the sub-blocks by their length bytes. Every block except the last one before the
    // terminator must hold exactly 254 bytes, and the walk must end on the final byte of the data.
    while (data[at] != 0) {
      if (at + data[at] + 1 < data.size() - 1) {
        EXPECT_EQ(data[at], 254);
      }
      at += data[at] + 1;
    }
    EXPECT_EQ(at, data.size() - 1);
    Bytes back;
    int64_t end = 0;
    ASSERT_TRUE(Decode(data, c.width, c.height, back, &end, c.interlaced));
    // The decoder must consume the whole stream, terminator included, and stop nowhere else.
    EXPECT_EQ(end, static_cast<int64_t>(data.size()));
    EXPECT_EQ(back, pixels) << c.width << "x" << c.height << " bits " << c.bits;
  }
}

TEST(GifLzw, DecoderCases) {
  struct Case {
    const char* what;
    Bytes data;
    int width, height;
    bool ok;
    Bytes pixels;  // expected, with 0xEE where nothing was decoded
  };
  // With minimum code size 2, code 4 is clear, 5 is end, new entries start at 6, and codes are 3
  // bits wide at first. In the first case code 6 is the entry still being defined, so it decodes
  // as the previous string plus its own first pixel: 1 1. In the "above" case 7 lies past the next
  // free code 6, so decoding fails after the one pixel already written.
  const Case cases[] = {
      {"KwKwK: the code being defined",
       Codes(2, {{4, 3}, {1, 3}, {6, 3}, {5, 3}}),
       3,
       1,
       true,
       {1, 1, 1}},
      {"no clear first; the first code is a literal",
       Codes(2, {{2, 3}, {3, 3}, {5, 3}}),
       2,
       1,
       true,
       {2, 3}},
      {"first code after a clear not below the next free code reads 0",
       Codes(2, {{4, 3}, {7, 3}, {5, 3}}),
       1,
       1,
       true,
       {0}},
      {"data end early: the rest stays", Codes(2, {{4, 3}, {3, 3}}), 3, 1, true, {3, 0xEE, 0xEE}},
      {"pixels past the last row are dropped",
       Codes(2, {{4, 3}, {1, 3}, {6, 3}, {6, 3}, {5, 3}}),
       3,
       1,
       true,
       {1, 1, 1}},
      {"a code above the next free code",
       Codes(2, {{4, 3}, {1, 3}, {7, 3}}),
       3,
       1,
       false,
       {1, 0xEE, 0xEE}},
      {"minimum code size 1", Codes(1, {{2, 2}, {1, 2}, {3, 2}}), 1, 1, false, {0xEE}},
      {"minimum code size 10", Codes(10, {{1024, 11}, {1, 11}}), 1, 1, false, {0xEE}},
  };
  for (const Case& c : cases) {
    Bytes got;
    int64_t end = -1;
    EXPECT_EQ(Decode(c.data, c.width, c.height, got, &end), c.ok) << c.what;
    // Successful decodes must end at the end of the data; failed ones are expected to leave the
    // reader at 0.
    EXPECT_EQ(end, c.ok ? static_cast<int64_t>(c.data.size()) : 0) << c.what;
    EXPECT_EQ(got, c.pixels) << c.what;
  }
}

TEST(GifLzw, FullTableWithoutClearKeepsItsEntries) {
  // 4 colours; enough distinct pairs fill the table to 4096, then the same strings are sent again
  // without a clear: codes 4095 and below keep their meaning and no entry is added.
  const int minSize = 2, clear = 4;
  // The stream opens with a clear code at 3 bits; `next` and `width` then follow the decoder's
  // state after a clear: next free code 6, width 3.
  std::vector<std::pair<int, int>> codes = {{clear, 3}};
  Bytes want;
  int next = clear + 2, width = 3;
  bool first = true;
  // Records a code and the pixels it must decode to, then mirrors the decoder. Every code except
  // the first after the clear adds an entry, and the width grows when next reaches 1 << width, up
  // to 12. So the second code makes next 7, and the third makes it 8, which lifts the width to 4.
  auto send = [&](int code, const Bytes& string) {
    codes.push_back({code, width});
    want.insert(want.end(), string.begin(), string.end());
    if (!first && next < 4096) {
      ++next;
      if (next == (1 << width) && width < 12) ++width;
    }
    first = false;
  };
  // Literals only: every code after the first adds an entry; 4090 of them fill the table.
  std::vector<Bytes> strings(4096);
  // Codes 0 to 3 are the single-pixel literals; entries 4 and 5 (clear and end) stay empty.
  for (int i = 0; i < 4; ++i) strings[static_cast<size_t>(i)] = {static_cast<uint8_t>(i)};
  int previous = -1;
  for (int i = 0; next < 4096; ++i) {
    // Which literal comes next does not change the count: every code after the first adds exactly
    // one entry.
    const int literal = (i * 7 + i / 4) & 3;
    if (previous >= 0) {
      // The entry a code adds is the previous code's string plus the first pixel of the current
      // one; the current code is a literal, so that pixel is the literal itself. The entry is
      // stored before send advances next.
      strings[static_cast<size_t>(next)] = strings[static_cast<size_t>(previous)];
      strings[static_cast<size_t>(next)].push_back(static_cast<uint8_t>(literal));
    }
    send(literal, strings[static_cast<size_t>(literal)]);
    previous = literal;
  }
  // 4091 literals added 4090 entries (6 to 4095), and the width reached 12 once next hit 2048.
  // From here on next stays at 4096, so the codes sent just below must decode to strings stored
  // long before and must add nothing; a repeated 4095 therefore keeps its meaning.
  ASSERT_EQ(width, 12);
  // Table full: these codes name entries made long ago, and no new entries follow.
  for (int code : {4095, 4000, 9, 4095}) send(code, strings[static_cast<size_t>(code)]);
  // The end code goes out at the full width of 12 bits as well.
  codes.push_back({clear + 1, 12});
  std::vector<std::pair<int, int>> all = codes;
  // Split into sub-blocks.
  Bytes packed = Codes(minSize, all);
  // Codes wrote all of this as one sub-block with a wrapped length byte. Only its body, between
  // the two head bytes and the terminator, is kept and cut again into sub-blocks of at most 255
  // bytes.
  Bytes data = {static_cast<uint8_t>(minSize)};
  Bytes body(packed.begin() + 2, packed.end() - 1);
  for (size_t i = 0; i < body.size(); i += 255) {
    const size_t n = std::min<size_t>(255, body.size() - i);
    data.push_back(static_cast<uint8_t>(n));
    data.insert(data.end(), body.begin() + static_cast<long>(i),
                body.begin() + static_cast<long>(i + n));
  }
  data.push_back(0);
  Bytes got;
  // One row as wide as all the expected pixels, so every decoded pixel must land and none may be
  // missing.
  ASSERT_TRUE(Decode(data, static_cast<int>(want.size()), 1, got));
  EXPECT_EQ(got, want);
}

TEST(GifLzw, InstalledInTheGlobalSettingsAndEveryParameterRecord) {
  TImageIO io;  // its start-up installs the codec hooks
  // Both the global settings and a freshly made parameter record must point at the GIF coder
  // functions; DamagedFilesFailWithAReason clears the record's decoder to see the reader refuse
  // without one.
  EXPECT_EQ(TImGlobalSettings::Instance().GifLzwDecoder, &qv::gif::GifLzwDecode);
  EXPECT_EQ(TImGlobalSettings::Instance().GifLzwEncoder, &qv::gif::GifLzwEncode);
  TIOParams params;
  EXPECT_EQ(params.GifLzwDecoder, &qv::gif::GifLzwDecode);
  EXPECT_EQ(params.GifLzwEncoder, &qv::gif::GifLzwEncode);
}

// ---- reading and composing ---------------------------------------------------------------------

TEST(Gif, FramesComposeWithTheirDisposals) {
  // Screen 4 × 2 on a green background; frame 0 red everywhere (disposal 1: keep), frame 1 a blue
  // pixel at 1,0 (disposal 3: put back what was there), frame 2 a transparent pixel at 3,1.
  const std::vector<TRGB> table = {kRed, kGreen, kBlue, kWhite};
  // The screen's background index, 1, is green in this table.
  std::vector<FrameSpec> frames(3);
  frames[0] = {0, 0, 4, 2, Bytes(8, 0), {}, 1, -1, false, {}};
  frames[1] = {1, 0, 1, 1, {2}, {}, 2, -1, false, {}};
  frames[2] = {3, 1, 1, 1, {3}, {}, 0, 3, false, {}};
  // These two assignments set the disposals described above and replace the ones given in the
  // braces.
  frames[1].disposal = 3;
  frames[2].disposal = 2;
  const Bytes gif = MakeGif(4, 2, table, frames, 1);
  struct Step {
    int index;
    TRGB at10;  // pixel 1,0
    uint8_t alpha31;
  };
  // Pixel 1,0 is red, then blue, then red again once frame 1's disposal 3 puts back what lay
  // below. At 3,1 frame 2's only pixel is transparent, so the red below stays opaque. Page 7 lies
  // past the three frames and is expected to give the same picture as the last.
  for (const Step& s :
       {Step{0, kRed, 255}, Step{1, kBlue, 255}, Step{2, kRed, 255}, Step{7, kRed, 255}}) {
    TImBitmap bitmap;
    TIOParams params;
    params.SetPageIndex(s.index);
    ASSERT_TRUE(Load(gif, bitmap, params));
    EXPECT_EQ(params.ImageCount(), 3);
    ASSERT_EQ(bitmap.Width(), 4);
    EXPECT_EQ(bitmap.Pixel(1, 0), s.at10) << s.index;
    EXPECT_EQ(bitmap.Pixel(0, 1), kRed);
    EXPECT_EQ(bitmap.Alpha(3, 1), s.alpha31);
    // GifDisposal is expected to be 2 on every page, even where the loaded frame's own disposal is
    // 1 or 3.
    EXPECT_EQ(params.GifDisposal, 2);
  }
}

TEST(Gif, BackgroundDisposalClearsToTransparentBackground) {
  const std::vector<TRGB> table = {kRed, kGreen, kBlue, kWhite};
  std::vector<FrameSpec> frames(2);
  // Frame 0, two red pixels with disposal 2, is cleared before frame 1 draws; the screen's
  // background index 1 is green.
  frames[0] = {0, 0, 2, 1, {0, 0}, {}, 2, -1, false, {}};
  frames[1] = {1, 0, 1, 1, {2}, {}, 0, -1, false, {}};
  TImBitmap bitmap;
  TIOParams params;
  params.SetPageIndex(1);
  ASSERT_TRUE(Load(MakeGif(3, 1, table, frames, 1), bitmap, params));
  EXPECT_EQ(bitmap.Pixel(0, 0), kGreen);  // background colour …
  EXPECT_EQ(bitmap.Alpha(0, 0), 0);       // … fully transparent
  EXPECT_EQ(bitmap.Pixel(1, 0), kBlue);
  EXPECT_EQ(bitmap.Alpha(1, 0), 255);
  EXPECT_EQ(bitmap.Alpha(2, 0), 0);  // never drawn
}

TEST(Gif, SmallFrameOnALargerScreenReportsTheComposedSize) {
  // Two frames of 2 × 1 on a 5 × 4 screen; the second lies partly outside and enlarges the canvas.
  const std::vector<TRGB> table = {kRed, kBlue};
  std::vector<FrameSpec> frames(2);
  // Frame 0 sits at 1,1 inside the 5 × 4 screen; frame 1 at 4,3 reaches x = 5, one column past the
  // screen's edge.
  frames[0] = {1, 1, 2, 1, {0, 1}, {}, 0, -1, false, {}};
  frames[1] = {4, 3, 2, 1, {1, 1}, {}, 0, -1, false, {}};
  const Bytes gif = MakeGif(5, 4, table, frames);
  for (int index : {0, 1}) {
    TIOParams header;
    header.SetPageIndex(index);
    TImBitmap none;
    // Reading parameters only leaves the bitmap empty, yet it must report the same sizes as the
    // full load below.
    ASSERT_TRUE(Load(gif, none, header, true));
    EXPECT_TRUE(none.IsEmpty());
    TImBitmap bitmap;
    TIOParams params;
    params.SetPageIndex(index);
    ASSERT_TRUE(Load(gif, bitmap, params));
    // Page 0 keeps the screen width of 5; page 1 needs 6 columns to hold frame 1. The height stays
    // 4 because frame 1 ends on row 3.
    const int w = index == 0 ? 5 : 6;
    EXPECT_EQ(bitmap.Width(), w);
    EXPECT_EQ(bitmap.Height(), 4);
    for (TIOParams* p : {&header, &params}) {
      EXPECT_EQ(p->Width, w);
      EXPECT_EQ(p->OriginalWidth, w);
      EXPECT_EQ(p->OriginalHeight, 4);
      // A composed picture starts at the canvas corner, so its reported position is 0.
      EXPECT_EQ(p->GifXPos, 0);
    }
    // Frame 0's second pixel (index 1, blue) at 2,1 is still there on page 1; 0,0 was never drawn
    // and stays transparent.
    EXPECT_EQ(bitmap.Pixel(2, 1), kBlue);
    EXPECT_EQ(bitmap.Alpha(0, 0), 0);
  }
  // The frame alone, with its own position and size.
  TImBitmap bitmap;
  // With GifFrameOnly the load returns frame 1 alone, not composed onto the screen.
  TIOParams params;
  params.GifFrameOnly = true;
  params.SetPageIndex(1);
  ASSERT_TRUE(Load(gif, bitmap, params));
  EXPECT_EQ(bitmap.Width(), 2);
  EXPECT_EQ(bitmap.Height(), 1);
  EXPECT_EQ(params.GifXPos, 4);
  EXPECT_EQ(params.GifYPos, 3);
  // Frame 1 has no transparent index, so the frame alone gets no alpha channel.
  EXPECT_FALSE(bitmap.HasAlphaChannel());
}

// Frame 1 has its own table (white, green) and makes index 1 transparent. Its first pixel is
// therefore transparent and its second takes white from the local table, and the reported
// transparent colour is green from that same table, not from the global one.
TEST(Gif, FrameOnlyTakesTheTransparencyMaskAsAlpha) {
  const std::vector<TRGB> table = {kRed, kBlue};
  std::vector<FrameSpec> frames(2);
  frames[0] = {0, 0, 2, 1, {0, 0}, {}, 0, -1, false, {}};
  frames[1] = {0, 0, 2, 1, {1, 0}, {kWhite, kGreen}, 0, 1, false, {}};
  TImBitmap bitmap;
  TIOParams params;
  params.GifFrameOnly = true;
  params.SetPageIndex(1);
  qv::CodecFailure failure;
  ASSERT_TRUE(Load(MakeGif(2, 1, table, frames), bitmap, params, false, &failure))
      << failure.ToString();
  EXPECT_EQ(bitmap.Alpha(0, 0), 0);
  EXPECT_EQ(bitmap.Pixel(1, 0), kWhite);  // the local table
  EXPECT_EQ(bitmap.Alpha(1, 0), 255);
  EXPECT_TRUE(params.GifTransparent);
  EXPECT_EQ(params.GifTransparentColor, kGreen);
}

TEST(Gif, MissingTablesAndIndicesBeyondThemReadBlack) {
  // No table at all, a 2-entry table, the black-and-white table that loads as 1 bit and the
  // white-and-black one that does not; indices 7 and 200 and the background index 9 lie beyond
  // each.
  struct Case {
    std::vector<TRGB> table;
    TRGB first;
    TImPixelFormat format;
  };
  // Index 1 reads black when there is no table and the second entry otherwise. Indices 7 and 200,
  // and index 9 (background and transparent), fall outside every table here and read black. Only
  // the black-then-white table loads as 1 bit.
  for (const Case& c :
       {Case{{}, kBlack, im24RGB}, Case{{kRed, kBlue}, kBlue, im24RGB},
        Case{{kBlack, kWhite}, kWhite, im1g}, Case{{kWhite, kBlack}, kBlack, im24RGB}}) {
    std::vector<FrameSpec> frames(1);
    // Transparent index 9 matches no pixel, so no pixel becomes transparent.
    frames[0] = {0, 0, 3, 1, {1, 7, 200}, {}, 0, 9, false, {}};
    TImBitmap bitmap;
    TIOParams params;
    ASSERT_TRUE(Load(MakeGif(3, 1, c.table, frames, 9), bitmap, params));
    EXPECT_EQ(bitmap.PixelFormat(), c.format);
    EXPECT_EQ(bitmap.Pixel(0, 0), c.first);
    EXPECT_EQ(bitmap.Pixel(1, 0), kBlack);
    EXPECT_EQ(bitmap.Pixel(2, 0), kBlack);
    EXPECT_EQ(params.GifBackgroundColor, kBlack);
    EXPECT_EQ(params.GifTransparentColor, kBlack);
  }
}

TEST(Gif, CommentsAndScreenFields) {
  std::vector<FrameSpec> frames(1);
  frames[0] = {0, 0, 1, 1, {0}, {}, 0, -1, false, {}};
  Bytes gif = MakeGif(1, 1, {kRed, kBlue}, frames);
  // Byte 12 is the screen's aspect ratio field, expected back unchanged.
  gif[12] = 49;  // aspect ratio
  // A comment of two sub-blocks and one that is not text, before the trailer.
  gif.pop_back();
  // The first comment holds the sub-blocks "hi" and "you", then its terminator. The second holds
  // one sub-block of the bytes 1 and 0, which is not text, then its terminator and a new trailer.
  // Only the two text sub-blocks are expected back, one string each.
  const Bytes comment = {0x21, 0xFE, 2, 'h', 'i', 3, 'y', 'o', 'u', 0, 0x21, 0xFE, 2, 1, 0, 0, ';'};
  gif.insert(gif.end(), comment.begin(), comment.end());
  TImBitmap bitmap;
  TIOParams params;
  ASSERT_TRUE(Load(gif, bitmap, params));
  EXPECT_EQ(params.GifComments, (TIOStrings{"hi", "you"}));
  EXPECT_EQ(params.GifAspectRatio, 49);
  EXPECT_EQ(params.GifVersion, "GIF89a");
  // GIF stores no resolution, so the default DPI of the global settings is expected.
  EXPECT_EQ(params.DpiX(), TImGlobalSettings::Instance().DefaultDpiX);
  EXPECT_EQ(params.SamplesPerPixel, 1);
}

TEST(Gif, DamagedFilesFailWithAReason) {
  std::vector<FrameSpec> frames(1);
  frames[0] = {0, 0, 4, 4, Bytes(16, 1), {}, 0, -1, false, {}};
  const Bytes good = MakeGif(4, 4, {kRed, kBlue}, frames);
  // Signature and screen make 13 bytes, the two-entry table 6 and the image descriptor 10; the
  // byte after them is the LZW minimum code size.
  const size_t data = 13 + 6 + 10;  // header, table, descriptor: the min code size byte
  struct Case {
    const char* what;
    Bytes bytes;
    qv::FailKind kind;
  };
  // A copy of the good file with one byte replaced.
  auto with = [&](size_t at, uint8_t v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  Bytes huge = MakeGif(1, 1, {kRed, kBlue}, {FrameSpec{0, 0, 1, 1, {0}, {}, 0, -1, false, {}}});
  // Bytes 5 and 6 of the descriptor hold the frame width, low byte first; 0xFDE9 is 65001, while
  // the data hold a single pixel.
  huge[13 + 6 + 5] = 0xE9;  // frame width 65001
  huge[13 + 6 + 6] = 0xFD;
  Bytes screen = MakeGif(1, 1, {kRed, kBlue},
                         {FrameSpec{0, 0, 1, 1, {0}, {}, 0, -1, false, {}},
                          FrameSpec{0, 0, 1, 1, {1}, {}, 0, -1, false, {}}});
  // Both screen dimensions become 65535, while the data hold just two 1 × 1 frames.
  screen[6] = screen[7] = screen[8] = screen[9] = 0xFF;  // a 65535 × 65535 screen
  // 'J' spoils the signature. Cutting after the table or inside the header counts as truncation. A
  // screen with no table and a trailer but no image is corrupt, and so are a minimum code size of
  // 12 and a frame width of 0.
  const Case cases[] = {
      {"not a GIF", with(0, 'J'), qv::FailKind::kCorrupt},
      {"nothing after the screen", Bytes(good.begin(), good.begin() + 13 + 6),
       qv::FailKind::kTruncated},
      {"header cut off", Bytes(good.begin(), good.begin() + 8), qv::FailKind::kTruncated},
      {"no image", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'},
       qv::FailKind::kCorrupt},
      {"minimum code size 12", with(data, 12), qv::FailKind::kCorrupt},
      {"zero-sized frame", with(13 + 6 + 5, 0), qv::FailKind::kCorrupt},
      {"frame wider than 65000 with little data", huge, qv::FailKind::kTooLarge},
      {"screen far beyond what the data can fill", screen, qv::FailKind::kTooLarge},
  };
  for (const Case& c : cases) {
    TImBitmap bitmap;
    TIOParams params;
    qv::CodecFailure failure;
    EXPECT_FALSE(Load(c.bytes, bitmap, params, false, &failure)) << c.what;
    EXPECT_EQ(failure.kind, c.kind) << c.what << ": " << failure.ToString();
    // Every failure must name GIF as its format.
    EXPECT_EQ(failure.format, fmtGIF) << c.what;
  }
  // A missing trailer is no fault.
  TImBitmap bitmap;
  TIOParams params;
  // The same file without its final ';' must still load.
  EXPECT_TRUE(Load(Bytes(good.begin(), good.end() - 1), bitmap, params));
  // Nor is a missing hook a crash.
  params.GifLzwDecoder = nullptr;
  qv::CodecFailure failure;
  // With the decoder hook cleared, the read fails with an internal failure.
  EXPECT_FALSE(Load(good, bitmap, params, false, &failure));
  EXPECT_EQ(failure.kind, qv::FailKind::kInternal);
}

// LZW data (minimum code size 2, one sub-block) that sends `pixels` as literals after a clear
// code, each at the width the decoder has grown to, then the codes of `tail` at that width, and no
// end code.
Bytes Literals(const Bytes& pixels, const std::vector<int>& tail) {
  // Clear code 4 at 3 bits, then next free code 6 and width 3, tracked as in
  // FullTableWithoutClearKeepsItsEntries.
  std::vector<std::pair<int, int>> codes = {{4, 3}};
  int next = 6, width = 3;
  for (size_t i = 0; i < pixels.size(); ++i) {
    codes.push_back({pixels[i], width});
    // Every literal except the first adds an entry, and the width rises when next reaches 1 <<
    // width. For eight pixels next ends at 13 and the width at 4 (raised when next reached 8), so
    // a tail code of 15 at 4 bits lies above the next free code and is invalid.
    if (i > 0 && next < 4096 && ++next == (1 << width) && width < 12) ++width;
  }
  for (int code : tail) codes.push_back({code, width});
  // No end code follows: with an empty tail the data simply stop.
  return Codes(2, codes);
}

TEST(Gif, ComposedFramesComeInTheChosenFramesPixelFormat) {
  // Black and white on a black-and-white table: 1 bit, the transparent part kept as alpha.
  const std::vector<TRGB> bw = {kBlack, kWhite};
  std::vector<FrameSpec> frames(2);
  // On the black-and-white table, frame 0 is white, black, white and is kept (disposal 1). Frame 1
  // covers x 1 and 2 with black; its transparent index 1 is never used. The composed row is white,
  // black, black and one undrawn pixel.
  frames[0] = {0, 0, 3, 1, {1, 0, 1}, {}, 1, -1, false, {}};
  frames[1] = {1, 0, 2, 1, {0, 0}, {}, 0, 1, false, {}};  // index 1 transparent
  {
    TImBitmap bitmap;
    TIOParams params;
    params.SetPageIndex(1);
    ASSERT_TRUE(Load(MakeGif(4, 1, bw, frames), bitmap, params));
    EXPECT_EQ(bitmap.PixelFormat(), im1g);
    EXPECT_EQ(bitmap.Pixel(0, 0), kWhite);
    EXPECT_EQ(bitmap.Pixel(1, 0), kBlack);
    EXPECT_EQ(bitmap.Pixel(2, 0), kBlack);
    EXPECT_EQ(bitmap.Alpha(2, 0), 255);
    EXPECT_EQ(bitmap.Alpha(3, 0), 0);  // never drawn
  }
  // A palette frame with NativePixelFormat: the frame's own table, every index kept.
  const std::vector<TRGB> table = {kRed, kGreen, kBlue, kWhite};
  // Frame 0 gives blue, red, green; frame 1 draws indices 3 and 1 at x 1 and 2 from whichever
  // table it uses.
  frames[0] = {0, 0, 3, 1, {2, 0, 1}, {}, 1, -1, false, {}};
  frames[1] = {1, 0, 2, 1, {3, 1}, {}, 0, -1, false, {}};
  struct Case {
    bool native;
    std::vector<TRGB> local;  // of frame 1
    TImPixelFormat format;
    bool exact;  // indices of the frame's table
  };
  // Without the native format the result is 24-bit. With it, frame 1 on the global table keeps the
  // file's indices exactly, while a local table of its own still gives a palette image but not
  // those same indices.
  for (const Case& c : {Case{false, {}, im24RGB, false}, Case{true, {}, im8p, true},
                        Case{true, {kWhite, kGreen, kBlack, kRed}, im8p, false}}) {
    frames[1].local = c.local;
    TImBitmap bitmap;
    TIOParams params;
    params.NativePixelFormat = c.native;
    params.SetPageIndex(1);
    ASSERT_TRUE(Load(MakeGif(4, 1, table, frames), bitmap, params));
    ASSERT_EQ(bitmap.PixelFormat(), c.format);
    const std::vector<TRGB>& frameTable = c.local.empty() ? table : c.local;
    // The expected colours of x 0 to 2; the fourth entry is never compared, since x 3 is checked
    // only for alpha 0.
    const TRGB want[4] = {kBlue, frameTable[3], frameTable[1], kRed};
    for (int x = 0; x < 3; ++x) EXPECT_EQ(bitmap.Pixel(x, 0), want[x]) << x;
    EXPECT_EQ(bitmap.Alpha(3, 0), 0);
    if (c.exact) {
      // Index 3 at x 1 and the global table's entry 2 (blue) show that the file's indices and
      // palette came through.
      EXPECT_EQ(bitmap.PaletteUsed(), 4);
      EXPECT_EQ(bitmap.Scanline(0)[1], 3);
      EXPECT_EQ(bitmap.PaletteEntry(2), kBlue);
    }
  }
}

TEST(Gif, LoadHandsTheBackgroundColourToTheImageObject) {
  qvtest::TempDir dir;
  const std::vector<TRGB> table = {kRed, kGreen, kBlue, kWhite};
  struct Case {
    int transparent;
    TRGB background;
  };
  // Background index 2 is blue. Without transparency TImageIO's Background is expected to be that
  // colour; with index 3 transparent it is expected to be index 3's colour, white, instead. The
  // file goes to disk because the check is on the LoadFromFile path.
  for (const Case& c : {Case{-1, kBlue}, Case{3, kWhite}}) {
    std::vector<FrameSpec> frames(1);
    frames[0] = {0, 0, 2, 1, {0, 1}, {}, 0, c.transparent, false, {}};
    const Bytes gif = MakeGif(2, 1, table, frames, 2);
    qvtest::WriteFileText(dir / "b.gif", std::string(gif.begin(), gif.end()));
    TImageIO io;
    ASSERT_TRUE(io.LoadFromFile((dir / "b.gif").string()));
    EXPECT_EQ(io.Background, RGBToColor(c.background)) << c.transparent;
  }
}

TEST(Gif, DamagedFramesFailUnlessReadLeniently) {
  const std::vector<TRGB> table = {kRed, kGreen, kBlue, kWhite};
  // The first two rows of a 4 × 4 frame, four pixels each.
  const Bytes eight = {1, 2, 3, 1, 2, 3, 1, 2};  // two rows of 4
  struct Case {
    const char* what;
    int width, height;
    bool interlaced;
    Bytes data;
    bool failsByDefault;
    int decodedRows;  // -1: lenient fails too
    int partial;      // pixels of the next row decoded
    const char* warning;
  };
  // Each case gives the frame size, interlacing, the LZW data, whether a default read fails, how
  // many rows are fully decoded before the fault (-1: a lenient read fails too), how many pixels
  // of the next row are decoded, and the expected warning, with rows counted from 1.
  const Case cases[] = {
      {"invalid code after two rows", 4, 4, false, Literals(eight, {15}), true, 2, 0,
       "GIF: invalid LZW code in the data at byte 35: rows 3 to 4 of 4 left blank"},
      {"invalid code inside a row", 4, 4, false,
       Literals(Bytes(eight.begin(), eight.end() - 2), {15}), true, 1, 2,
       "GIF: invalid LZW code in the data at byte 35: rows 2 to 4 of 4 left blank"},
      {"data end early", 4, 4, false, Literals(eight, {}), false, 2, 0,
       "GIF: LZW data end early in the data at byte 35: rows 3 to 4 of 4 left blank"},
      {"interlaced: rows 1, 5 and 3 decoded", 1, 8, true, Literals({1, 2, 3}, {15}), true, 3, 0,
       "GIF: invalid LZW code in the data at byte 35: 5 of 8 rows left blank, the first row 2"},
      {"minimum code size 12: nothing decoded",
       4,
       4,
       false,
       {12, 2, 0, 0, 0},
       true,
       -1,
       0,
       nullptr},
  };
  for (const Case& c : cases) {
    std::vector<FrameSpec> frames(1);
    frames[0] = {0, 0, c.width, c.height, {}, {}, 0, -1, c.interlaced, c.data};
    const Bytes gif = MakeGif(c.width, c.height, table, frames, 1);
    {
      TImBitmap bitmap;
      TIOParams params;
      qv::CodecFailure failure;
      // By default an invalid code fails the load as corrupt, while data that end early load
      // without failure.
      EXPECT_EQ(Load(gif, bitmap, params, false, &failure), !c.failsByDefault) << c.what;
      if (c.failsByDefault) {
        EXPECT_EQ(failure.kind, qv::FailKind::kCorrupt) << c.what;
      }
    }
    // The lenient read calls the GIF reader directly so the warning can be taken from its progress
    // object.
    qv::ByteReader in = qv::ByteReader::FromMemory(gif.data(), gif.size());
    qv::Progress progress;
    TImBitmap bitmap;
    TIOParams params;
    params.LenientRead = true;
    const bool ok = qv::gif::Read(in, bitmap, params, progress, false);
    ASSERT_EQ(ok, c.decodedRows >= 0) << c.what;
    if (!ok) continue;
    EXPECT_EQ(progress.Warning().ToString(), c.warning) << c.what;
    // Row order of an interlaced 8-row frame: every eighth row from 0, then from 4, every fourth
    // from 2, and every second from 1. In the interlaced case pixels 1, 2 and 3 land on rows 0, 4
    // and 2.
    const std::vector<int> order = {0, 4, 2, 6, 1, 3, 5, 7};
    for (int n = 0; n < c.height; ++n) {
      const int y = c.interlaced ? order[static_cast<size_t>(n)] : n;
      for (int x = 0; x < c.width; ++x) {
        // The n-th row in decode order counts as decoded if it came before the faulting row; in
        // the faulting row only its first `partial` pixels count.
        const bool decoded = n < c.decodedRows || (n == c.decodedRows && x < c.partial);
        const int i = n * c.width + x;
        EXPECT_EQ(bitmap.Alpha(x, y), decoded ? 255 : 0) << c.what << " at " << x << "," << y;
        // Decoded pixels follow the indices 1, 2, 3 in turn, as Literals sent them; undecoded ones
        // show the background green at alpha 0.
        const TRGB want = decoded ? table[static_cast<size_t>(i % 3 + 1)] : kGreen;
        EXPECT_EQ(bitmap.Pixel(x, y), want) << c.what << " at " << x << "," << y;
      }
    }
  }
}

TEST(Gif, DamagedFileOfAnotherProgramIsReadLenientlyUpToTheInvalidCode) {
  // Pillow's file with two bytes of its LZW data spoilt: refused by default (the bad/ fixtures
  // check that), read leniently up to the invalid code; the expected picture is Pillow's decode
  // of the rows before it, the rest transparent.
  const std::string bad = std::string(QV_TEST_DATA) + "/gif/bad/pillow-invalid-code";
  TImageIO io;
  // Lenient reading is a load parameter and is set before LoadFromFile.
  io.Params().LenientRead = true;
  ASSERT_TRUE(io.LoadFromFile(bad + ".gif")) << io.LastFailure().ToString();
  EXPECT_EQ(io.LastWarning().ToString(),
            "GIF: invalid LZW code in the data at byte 407: rows 17 to 30 of 30 left blank");
  // The warning keeps the kind of failure a default read would report.
  EXPECT_EQ(io.LastWarning().kind, qv::FailKind::kCorrupt);
  ExpectSamePicture(*io.Bitmap(), bad + ".lenient.png", "lenient read");
}

// Frame 0 paints the whole 4 × 4 canvas red and is kept; frame 1 decodes six blue pixels, then
// meets the invalid code 15.
TEST(Gif, DamagedFrameOfAnAnimationLeavesTheCanvasBelow) {
  const std::vector<TRGB> table = {kRed, kGreen, kBlue, kWhite};
  std::vector<FrameSpec> frames(2);
  frames[0] = {0, 0, 4, 4, Bytes(16, 0), {}, 1, -1, false, {}};
  frames[1] = {0, 0, 4, 4, {}, {}, 0, -1, false, Literals({2, 2, 2, 2, 2, 2}, {15})};
  TImBitmap bitmap;
  TIOParams params;
  params.SetPageIndex(1);
  params.LenientRead = true;
  const Bytes gif = MakeGif(4, 4, table, frames, 1);
  qv::ByteReader in = qv::ByteReader::FromMemory(gif.data(), gif.size());
  qv::Progress progress;
  ASSERT_TRUE(qv::gif::Read(in, bitmap, params, progress, false));
  // The warning counts frames from 1, and row 2 counts as blank although two of its pixels were
  // decoded.
  EXPECT_NE(progress.Warning().what.find("(frame 2 of 2): rows 2 to 4 of 4 left blank"),
            std::string::npos)
      << progress.Warning().what;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      // Pixels 0 to 5, in row order, come from frame 1; the rest show frame 0 below, so the whole
      // canvas stays opaque.
      EXPECT_EQ(bitmap.Pixel(x, y), y * 4 + x < 6 ? kBlue : kRed) << x << "," << y;
      EXPECT_EQ(bitmap.Alpha(x, y), 255);
    }
  }
}

TEST(Gif, FrameCountOfDamagedFileIsZero) {
  TImageIO io;
  qvtest::TempDir dir;
  // A bare signature is counted as 0 frames.
  qvtest::WriteFileText(dir / "x.gif", "GIF89a");
  EXPECT_EQ(io.FramesCount((dir / "x.gif").string()), 0);
  // The smallest complete file: a 1 × 1 screen, one 1 × 1 image with a short LZW block, and the
  // trailer.
  const char one[] = "GIF89a\1\0\1\0\0\0\0,\0\0\0\0\1\0\1\0\0\2\2\4\1\0;";
  // sizeof counts the literal's closing NUL, which is left out; the embedded zero bytes need the
  // explicit length.
  qvtest::WriteFileText(dir / "x.gif", std::string(one, sizeof one - 1));
  EXPECT_EQ(io.FramesCount((dir / "x.gif").string()), 1);
}

// ---- writing -----------------------------------------------------------------------------------

namespace {

// The blocks of a GIF written by us: table size, graphic controls, comment extensions, frames.
struct Parsed {
  // What the writer tests check: the packed screen byte, the global table bytes, the six bytes of
  // each graphic control, the sub-blocks of each comment, the frame count, the last frame's
  // minimum code size, and whether ';' is the final byte.
  int packed = 0;
  Bytes table;
  std::vector<Bytes> controls;
  std::vector<std::vector<std::string>> comments;
  int frames = 0;
  int minCodeSize = 0;
  bool trailer = false;
};

// Walks the blocks in order, expecting what the writer produces: no local tables after
// descriptors, and any extension other than a graphic control is collected as a comment. The
// position `at` is shared with the sub-block lambda.
Parsed Parse(const Bytes& b) {
  Parsed p;
  p.packed = b[10];
  size_t at = 13;
  if (p.packed & 0x80) {
    // The table holds 2^(size+1) entries of 3 bytes each: low bits of 3 give 16 entries, 48 bytes.
    const size_t n = 3 * (size_t{1} << ((p.packed & 7) + 1));
    p.table.assign(b.begin() + 13, b.begin() + 13 + static_cast<long>(n));
    at += n;
  }
  auto blocks = [&](std::vector<std::string>* texts) {
    // Sub-blocks run until a zero length byte, which is skipped as well; b.at throws instead of
    // reading past the end of a cut stream.
    while (b.at(at) != 0) {
      if (texts)
        texts->emplace_back(b.begin() + static_cast<long>(at) + 1,
                            b.begin() + static_cast<long>(at) + 1 + b[at]);
      at += b[at] + 1;
    }
    ++at;
  };
  while (at < b.size()) {
    const uint8_t kind = b[at++];
    if (kind == ';') {
      p.trailer = at == b.size();
      break;
    }
    if (kind == 0x21) {
      const uint8_t label = b[at++];
      // Keeps block size (4), packed byte, delay low and high, transparent index and terminator;
      // the introducer and label are not stored.
      if (label == 0xF9) {
        p.controls.emplace_back(b.begin() + static_cast<long>(at),
                                b.begin() + static_cast<long>(at) + 6);
        at += 6;
      } else {
        p.comments.emplace_back();
        blocks(&p.comments.back());
      }
    } else {
      ++p.frames;
      // Skips the descriptor's position, size and packed byte; no local table is expected after
      // them.
      at += 9;
      // Overwritten for each frame, so only the last frame's value remains.
      p.minCodeSize = b[at++];
      blocks(nullptr);
    }
  }
  return p;
}

}  // namespace

TEST(Gif, WriterStreamHasOneControlOneCommentAndTheTrailer) {
  // 3 × 2, black with one red pixel, saved at 4 bits with a delay, a disposal and a horizontal
  // position.
  TImBitmap bitmap(3, 2, im24RGB);
  bitmap.Fill(0);
  bitmap.SetPixel(1, 1, kRed);
  TIOParams params;
  params.BitsPerSample = 4;
  params.GifDelayTime = 0x0102;
  params.GifDisposal = 1;
  params.GifXPos = 7;
  const Bytes b = Save(bitmap, params);
  // A 3 × 2 screen and packed byte 0x80 | 0x30 | 3: a global table, colour resolution 4 bits
  // (stored as 3 in bits 4 to 6) and a table of 2^(3+1) = 16 entries, 48 bytes.
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 11),
            (Bytes{'G', 'I', 'F', '8', '9', 'a', 3, 0, 2, 0, 0x80 | 0x30 | 3}));
  EXPECT_EQ(b[12], 0);  // aspect ratio
  const Parsed p = Parse(b);
  EXPECT_EQ(p.table.size(), 48u);
  ASSERT_EQ(p.controls.size(), 1u);
  // The delay 0x0102 comes out as byte 2 then byte 1; disposal 1 comes out as 1 << 2 with the
  // transparency flag off.
  EXPECT_EQ(p.controls[0][0], 4);
  EXPECT_EQ(p.controls[0][1], 1 << 2);  // disposal 1, not transparent
  EXPECT_EQ(p.controls[0][2], 2);
  EXPECT_EQ(p.controls[0][3], 1);
  EXPECT_EQ(p.controls[0][5], 0);
  ASSERT_EQ(p.comments.size(), 1u);
  // The writer adds one comment extension even with no comments, and it holds no sub-blocks.
  EXPECT_TRUE(p.comments[0].empty());
  EXPECT_EQ(p.frames, 1);
  EXPECT_EQ(p.minCodeSize, 4);
  EXPECT_TRUE(p.trailer);
  // The descriptor: position from the parameters, no local table.
  const size_t descriptor = 13 + 48 + 8;
  // Header and screen take 13 bytes, the table 48, the graphic control 8, so the descriptor
  // follows at once: left 7, top 0, width 3, height 2, packed 0.
  EXPECT_EQ(Bytes(b.begin() + descriptor, b.begin() + descriptor + 10),
            (Bytes{0x2C, 7, 0, 0, 0, 3, 0, 2, 0, 0}));
}

TEST(Gif, WrittenImagesReadBackIdentically) {
  struct Case {
    TImPixelFormat format;
    int bits;
    bool interlaced;
    int colors;
  };
  // Format, depth, interlacing and how many distinct colours the random picture uses, never more
  // than 2^depth, so each colour can have its own table entry.
  const Case cases[] = {
      {im24RGB, 8, false, 200}, {im24RGB, 8, true, 256}, {im24RGB, 5, true, 32},
      {im24RGB, 2, false, 4},   {im8p, 8, false, 256},   {im1g, 1, true, 2},
      {im24RGB, 1, false, 2},  // two colours at 1 bit: black and white
  };
  for (const Case& c : cases) {
    const int w = 37, h = 23;
    TImBitmap bitmap(w, h, c.format);
    std::mt19937 rng(c.colors);
    auto colour = [&](int i) {
      // The casts take the products modulo 256; 37 is odd, so i * 37 differs for every i below 256
      // and all 256 colours are distinct.
      return MakeRGB(static_cast<uint8_t>(i * 37), static_cast<uint8_t>(i * 11),
                     static_cast<uint8_t>(255 - i));
    };
    if (c.format == im8p) {
      for (int i = 0; i < 256; ++i) bitmap.SetPaletteEntry(i, colour(i));
      bitmap.SetPaletteUsed(256);
    }
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int i = static_cast<int>(rng() % static_cast<unsigned>(c.colors));
        if (c.format == im8p) {
          bitmap.Scanline(y)[x] = static_cast<uint8_t>(i);
        } else if (c.format == im1g || c.bits == 1) {
          bitmap.SetPixel(x, y, i ? kWhite : kBlack);
        } else {
          bitmap.SetPixel(x, y, colour(i));
        }
      }
    }
    TIOParams params;
    params.BitsPerSample = c.bits;
    params.GifInterlaced = c.interlaced;
    const Bytes b = Save(bitmap, params);
    // The screen's table size field is the depth minus one, so the table has exactly 2^bits
    // entries; the minimum code size is the depth but at least 2.
    EXPECT_EQ(b[10] & 7, c.bits - 1);
    EXPECT_EQ(Parse(b).minCodeSize, std::max(c.bits, 2));
    TImBitmap back;
    TIOParams readParams;
    ASSERT_TRUE(Load(b, back, readParams));
    EXPECT_EQ(readParams.GifInterlaced, c.interlaced);
    ASSERT_EQ(back.Width(), w);
    int wrong = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) wrong += !(back.Pixel(x, y) == bitmap.Pixel(x, y));
    }
    EXPECT_EQ(wrong, 0) << PixelFormatName(c.format) << " at " << c.bits << " bits";
  }
}

TEST(Gif, AlphaBelowHalfIsTransparentAndTheRestOpaqueInItsOwnColour) {
  // Alpha of each pixel, and whether the GIF keeps it: below 128 transparent, the rest opaque.
  struct Pixel {
    TRGB color;
    uint8_t alpha;
    bool opaque;
  };
  // The threshold lies between 127 and 128: 128 stays opaque, 127 becomes transparent.
  const Pixel pixels[] = {{kRed, 255, true},  {kBlue, 254, true}, {kWhite, 255, true},
                          {kBlack, 0, false}, {kRed, 128, true},  {kBlue, 127, false},
                          {kWhite, 1, false}, {kBlack, 200, true}};
  const int w = static_cast<int>(std::size(pixels));
  TImBitmap bitmap(w, 1, im24RGB);
  for (int x = 0; x < w; ++x) {
    bitmap.SetPixel(x, 0, pixels[x].color);
    bitmap.SetAlpha(x, 0, pixels[x].alpha);
  }
  struct Case {
    int bits;
    int tableBits;
    int reserved;
  };
  // The depth requested, the table depth expected, and the index expected to be transparent, which
  // is the table's last entry. At 1 bit the table grows to 2 bits, and index 3 is the transparent
  // one.
  for (const Case& c : {Case{8, 8, 255}, Case{3, 3, 7}, Case{1, 2, 3}}) {
    TIOParams params;
    params.BitsPerSample = c.bits;
    const Bytes b = Save(bitmap, params);
    // Saving sets GifTransparent in the caller's own parameters.
    EXPECT_TRUE(params.GifTransparent);
    const Parsed p = Parse(b);
    EXPECT_EQ((p.packed & 7) + 1, c.tableBits) << c.bits;
    ASSERT_EQ(p.controls.size(), 1u);
    EXPECT_EQ(p.controls[0][1] & 1, 1);
    EXPECT_EQ(p.controls[0][4], c.reserved);
    TImBitmap back;
    TIOParams readParams;
    ASSERT_TRUE(Load(b, back, readParams));
    for (int x = 0; x < w; ++x) {
      const Pixel& want = pixels[x];
      EXPECT_EQ(back.Alpha(x, 0), want.opaque ? 255 : 0)
          << "alpha " << int{want.alpha} << " at " << c.bits << " bits";
      // Colours are compared only for opaque pixels, and at 1 bit only for black and white, the
      // only colours that depth can hold.
      if (want.opaque && (c.bits > 1 || want.color == kWhite || want.color == kBlack)) {
        EXPECT_EQ(back.Pixel(x, 0), want.color) << "alpha " << int{want.alpha};
      }
    }
  }
}

TEST(Gif, LongCommentsAreSplitIntoSubBlocks) {
  TImBitmap bitmap(1, 1, im24RGB);
  TIOParams params;
  const std::string longText(600, 'q');
  // The three comments go into one extension: 600 characters are split into 255, 255 and 90, and
  // the empty string adds no sub-block.
  params.GifComments = {"short", longText, ""};
  const Parsed p = Parse(Save(bitmap, params));
  ASSERT_EQ(p.comments.size(), 1u);
  EXPECT_EQ(p.comments[0], (std::vector<std::string>{"short", std::string(255, 'q'),
                                                     std::string(255, 'q'), std::string(90, 'q')}));
}

TEST(Gif, SaveThroughTheDispatchGivesAFileOfTypeTwo) {
  qvtest::TempDir dir;
  TImageIO io;
  io.Bitmap()->Allocate(5, 5, im24RGB);
  io.Bitmap()->Fill(0);
  io.Params().BitsPerSample = 8;
  ASSERT_TRUE(io.SaveToFile((dir / "a.gif").string()));
  // Saving by file name picks GIF from the extension and records it in the parameters.
  EXPECT_EQ(io.Params().FileType, fmtGIF);
  TImageIO back;
  ASSERT_TRUE(back.LoadFromFile((dir / "a.gif").string()));
  EXPECT_EQ(back.Bitmap()->Width(), 5);
  EXPECT_EQ(TImageIO::FindFileFormat((dir / "a.gif").string(), 2), fmtGIF);
}

namespace {

// A smooth gradient of red across and green down, in 24-bit colour.
void FillGradient(TImBitmap& b, int w, int h) {
  // w and h must exceed 1, since w - 1 and h - 1 are divisors. For w = 120, x = 60 gives 60 * 255
  // / 119 = 128.
  b.Allocate(w, h, im24RGB);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      b.SetPixel(x, y,
                 MakeRGB(static_cast<uint8_t>(x * 255 / (w - 1)),
                         static_cast<uint8_t>(y * 255 / (h - 1)), 90));
    }
  }
}

}  // namespace

// A gradient written straight as a GIF of 16 or 256 colours with dithering: the means of 10 × 10
// blocks follow the source's better than the plain mapping's bands do. (The worst block says
// little: in a corner the source lies outside every colour of the palette, and no error diffusion
// reaches it.)
TEST(Gif, DitheredPaletteKeepsTheLocalMeans) {
  TImBitmap image;
  FillGradient(image, 120, 80);
  // Each write works on a copy of `image`, so whatever the save does to its bitmap, the error is
  // measured against the untouched gradient.
  const auto written = [&](int bits, bool dither) {
    TImBitmap copy;
    copy.Assign(&image);
    TImageIO io(&copy);
    io.Params().BitsPerSample = bits;
    io.Params().Dither = dither;
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(io.SaveToMemory(bytes, fmtGIF));
    return bytes;
  };
  // Reads the bytes back as GIF and measures how far the block means of the decode lie from the
  // source's.
  const auto blockError = [&](const std::vector<uint8_t>& bytes) {
    TImBitmap back;
    TImageIO reader(&back);
    qv::ByteReader in = qv::ByteReader::FromMemory(bytes.data(), bytes.size());
    EXPECT_TRUE(reader.LoadFromStream(in, fmtGIF));
    return qvtest::MeanBlockError(image, back);
  };
  for (const int bits : {4, 8}) {
    SCOPED_TRACE(bits);
    const std::vector<uint8_t> plain = written(bits, false), dithered = written(bits, true);
    // Dithering must change the bytes written, not only the measured error.
    EXPECT_NE(plain, dithered);
    // The check below needs the dithered error under two thirds of the plain one: 11 × 3 = 33 is
    // below 18 × 2 = 36.
    const double plainError = blockError(plain), ditheredError = blockError(dithered);
    // About 18 against 11 at 16 colours, 4.1 against 2.1 at 256.
    EXPECT_LT(ditheredError * 3, plainError * 2) << plainError << " " << ditheredError;
  }
}
