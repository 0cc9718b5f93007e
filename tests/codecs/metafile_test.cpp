// The metafile reader and its player: raster size rules, transparency of what was not drawn, the
// parameters, shapes at exact pixels through both record sets (placeable and plain WMF, EMF with
// mapping modes and world transforms), objects and saved states, bitmaps, and hostile files that
// must fail or draw only what is sound.
#include "codecs/metafile.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/codec.h"
#include "codecs/png.h"
#include "fixture_compare.h"
#include "image/bitmap.h"
#include "image/io_params.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
void Put32(Bytes& b, int64_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}
void PutF32(Bytes& b, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  Put32(b, bits);
}

uint32_t Rgb(int r, int g, int b) {
  return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16);
}

// --- WMF building --------------------------------------------------------------------------------
struct Wmf {
  Bytes records;
  int objects = 8;
  // A record of 16-bit parameters in file order.
  void Rec(int function, std::initializer_list<int> words) {
    Put32(records, 3 + static_cast<int64_t>(words.size()));
    Put16(records, function);
    for (int w : words) Put16(records, w);
  }
  void RecBytes(int function, const Bytes& params) {
    Put32(records, 3 + static_cast<int64_t>(params.size() / 2));
    Put16(records, function);
    records.insert(records.end(), params.begin(), params.end());
  }
  Bytes Standard() const {
    Bytes b;
    Put16(b, 1);
    Put16(b, 9);
    Put16(b, 0x0300);
    Put32(b, 9 + static_cast<int64_t>(records.size() / 2) + 3);
    Put16(b, objects);
    Put32(b, 64);
    Put16(b, 0);
    b.insert(b.end(), records.begin(), records.end());
    Put32(b, 3);  // EOF
    Put16(b, 0);
    return b;
  }
  // With a placeable header: box in logical units, `inch` units per inch.
  Bytes Placeable(int left, int top, int right, int bottom, int inch = 96) const {
    Bytes b;
    Put32(b, 0x9AC6CDD7);
    Put16(b, 0);
    Put16(b, left);
    Put16(b, top);
    Put16(b, right);
    Put16(b, bottom);
    Put16(b, inch);
    Put32(b, 0);
    uint16_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum ^= static_cast<uint16_t>(b[i] | (b[i + 1] << 8));
    Put16(b, sum);
    const Bytes s = Standard();
    b.insert(b.end(), s.begin(), s.end());
    return b;
  }
  // Objects, in the order they take slots.
  void SolidBrush(uint32_t color) { Rec(0x02FC, {0, int(color & 0xFFFF), int(color >> 16), 0}); }
  void NullPen() { Rec(0x02FA, {5, 0, 0, 0, 0}); }
  void Pen(uint32_t color, int width = 1) {
    Rec(0x02FA, {0, width, 0, int(color & 0xFFFF), int(color >> 16)});
  }
  void Select(int i) { Rec(0x012D, {i}); }
  void Rectangle(int l, int t, int r, int b) { Rec(0x041B, {b, r, t, l}); }
};

// --- EMF building --------------------------------------------------------------------------------
// A picture of w × h pixels of a 96-dpi reference device (frame in 0.01 mm).
struct Emf {
  Bytes records;
  int handles = 8;
  void Rec(int type, std::initializer_list<int64_t> values) {
    Put32(records, type);
    Put32(records, 8 + 4 * static_cast<int64_t>(values.size()));
    for (int64_t v : values) Put32(records, v);
  }
  void RecBytes(int type, const Bytes& body) {
    Put32(records, type);
    Put32(records, 8 + static_cast<int64_t>(body.size()));
    records.insert(records.end(), body.begin(), body.end());
  }
  Bytes Build(int w, int h) const {
    Bytes b;
    Put32(b, 1);
    Put32(b, 88);
    for (int v : {0, 0, w - 1, h - 1}) Put32(b, v);
    for (int v : {0, 0, w * 2540 / 96, h * 2540 / 96}) Put32(b, v);
    Put32(b, 0x464D4520);
    Put32(b, 0x10000);
    Put32(b, 0);  // bytes (patched)
    Put32(b, 0);  // records
    Put16(b, handles);
    Put16(b, 0);
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 0);
    for (int v : {960, 960, 254, 254}) Put32(b, v);
    b.insert(b.end(), records.begin(), records.end());
    for (int v : {14, 20, 0, 0, 20}) Put32(b, v);  // EOF
    const int64_t size = static_cast<int64_t>(b.size());
    for (int i = 0; i < 4; ++i) b[48 + i] = static_cast<uint8_t>((size >> (8 * i)) & 0xFF);
    return b;
  }
  void SolidBrush(int index, uint32_t color) { Rec(39, {index, 0, color, 0}); }
  void Pen(int index, int style, int width, uint32_t color) {
    Rec(38, {index, style, width, 0, color});
  }
  void Select(int64_t index) { Rec(37, {index}); }
  void Rectangle(int l, int t, int r, int b) { Rec(43, {l, t, r, b}); }
};

// --- EMF+ building -------------------------------------------------------------------------------
// EMF+ records, each in an EMR_COMMENT of its own after the "EMF+" identifier; the EMF+ header
// (EMF+ only, or dual) comes first. EMF records may stand between them.
struct EmfPlus {
  Emf emf;
  bool dual = false;
  void Rec(int type, int flags, const Bytes& data) {
    Bytes body;
    Put32(body, 4 + 12 + static_cast<int64_t>(data.size()));
    Put32(body, 0x2B464D45);
    Put16(body, type);
    Put16(body, flags);
    Put32(body, 12 + static_cast<int64_t>(data.size()));
    Put32(body, static_cast<int64_t>(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    while (body.size() % 4) body.push_back(0);
    emf.RecBytes(70, body);
  }
  Bytes Build(int w, int h) {
    Emf withHeader;
    EmfPlus header;
    Bytes data;
    for (int64_t v : {0xDBC01002LL, 1LL, 96LL, 96LL}) Put32(data, v);
    header.Rec(0x4001, dual ? 1 : 0, data);
    withHeader.records = header.emf.records;
    withHeader.records.insert(withHeader.records.end(), emf.records.begin(), emf.records.end());
    return withHeader.Build(w, h);
  }
  // Records of 32-bit words and floats.
  static Bytes Words(std::initializer_list<int64_t> words) {
    Bytes b;
    for (int64_t v : words) Put32(b, v);
    return b;
  }
  static Bytes Floats(std::initializer_list<float> values) {
    Bytes b;
    for (float v : values) PutF32(b, v);
    return b;
  }
  // FillRects of one rectangle with a colour (0xAARRGGBB).
  void FillRect(uint32_t argb, float x, float y, float w, float h) {
    Bytes d = Words({argb, 1});
    const Bytes r = Floats({x, y, w, h});
    d.insert(d.end(), r.begin(), r.end());
    Rec(0x400A, 0x8000, d);
  }
  // A solid brush object.
  void SolidBrush(int id, uint32_t argb) {
    Rec(0x4008, 0x0100 | id, Words({0xDBC01002LL, 0, argb}));
  }
};

// Fonts need the windowing system's application object (offscreen in tests).
void EnsureGuiApplication() {
  if (QGuiApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "codecs_test";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);  // kept for the process
  (void)app;
}

struct Loaded {
  bool ok = false;
  qv::CodecFailure failure;
  TImBitmap bitmap;
  TIOParams params;
};

void Load(const Bytes& bytes, Loaded& out, bool paramsOnly = false) {
  qv::ByteReader in = qv::ByteReader::FromMemory(bytes.data(), bytes.size());
  qv::Progress progress;
  out.ok = qv::metafile::Read(in, out.bitmap, out.params, progress, paramsOnly);
  EXPECT_EQ(out.ok, !progress.Aborting());
  out.failure = progress.Failure();
}

// "r g b a" of a pixel, for readable failures.
std::string At(const TImBitmap& b, int x, int y) {
  const TRGB c = b.Pixel(x, y);
  return std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + " " +
         std::to_string(b.Alpha(x, y));
}
const std::string kClear = "0 0 0 0";
const std::string kRed = "255 0 0 255";
const std::string kBlue = "0 0 255 255";
const std::string kGreen = "0 128 0 255";

// Every pixel of rows "." (transparent) and letters: R red, B blue, G green.
void ExpectPicture(const TImBitmap& b, const std::vector<std::string>& rows) {
  ASSERT_EQ(b.Height(), static_cast<int>(rows.size()));
  for (int y = 0; y < b.Height(); ++y) {
    ASSERT_EQ(b.Width(), static_cast<int>(rows[y].size()));
    for (int x = 0; x < b.Width(); ++x) {
      const char c = rows[y][x];
      const std::string want = c == 'R' ? kRed : c == 'B' ? kBlue : c == 'G' ? kGreen : kClear;
      EXPECT_EQ(At(b, x, y), want) << "pixel " << x << "," << y;
    }
  }
}

// A picture that must load, compared pixel by pixel as ExpectPicture does.
void ExpectLoadsAs(const Bytes& bytes, const std::vector<std::string>& rows) {
  Loaded l;
  Load(bytes, l);
  ASSERT_TRUE(l.ok) << l.failure.ToString();
  ExpectPicture(l.bitmap, rows);
}

TEST(Metafile, RasterSizeRules) {
  struct Case {
    int64_t w, h, rw, rh, ew, eh;
  } cases[] = {
      {640, 480, -1, -1, 640, 480},     {10000, 5000, -1, -1, 8000, 4000},
      {9000, 9000, -1, -1, 8000, 8000},  // pixel limit: both sides ÷ 9/8
      {20000, 100, -1, -1, 8000, 40},   {16000, 16000, -1, -1, 8000, 8000},
      {100, 50, 30, 40, 30, 40},        {100, 50, -1, 25, 50, 25},
      {100, 50, 300, -1, 300, 150},
  };
  for (const Case& c : cases) {
    int64_t w = 0, h = 0;
    qv::metafile::RasterSize(c.w, c.h, c.rw, c.rh, &w, &h);
    EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.eh) << c.w << "x" << c.h;
  }
}

TEST(Metafile, PlaceableWmfRectanglesAndTransparency) {
  Wmf m;
  m.NullPen();                   // 0
  m.SolidBrush(Rgb(255, 0, 0));  // 1
  m.Pen(Rgb(0, 0, 255));         // 2
  m.SolidBrush(Rgb(0, 128, 0));  // 3
  m.Select(0);
  m.Select(1);
  m.Rectangle(1, 1, 4, 3);  // no pen: filled without right and bottom edges
  m.Select(2);
  m.Select(3);
  m.Rectangle(5, 0, 9, 4);  // blue outline, green inside
  Loaded l;
  Load(m.Placeable(0, 0, 10, 5), l);
  ASSERT_TRUE(l.ok) << l.failure.ToString();
  ExpectPicture(l.bitmap, {
                              ".....BBBB.",
                              ".RRR.BGGB.",
                              ".RRR.BGGB.",
                              ".....BBBB.",
                              "..........",
                          });
  EXPECT_FALSE(l.bitmap.AlphaChannel()->AlphaFull);
  EXPECT_EQ(l.params.FileType, fmtWMF);
  EXPECT_EQ(l.params.BitsPerSample, 8);
  EXPECT_EQ(l.params.SamplesPerPixel, 3);
  EXPECT_EQ(l.params.Width, 10);
  EXPECT_EQ(l.params.OriginalHeight, 5);
  EXPECT_EQ(l.params.DpiX(), 300);
}

TEST(Metafile, WindowMapsOntoTheRasterAndPlaceableUnitsScale) {
  // Logical box 0..100 × 0..50 at 960 units per inch: a 10 × 5 picture; the window scales by 10.
  Wmf m;
  m.NullPen();
  m.SolidBrush(Rgb(255, 0, 0));
  m.Select(0);
  m.Select(1);
  m.Rec(0x020B, {0, 0});     // window origin
  m.Rec(0x020C, {50, 100});  // window extent y, x
  m.Rectangle(20, 10, 50, 40);
  Loaded l;
  Load(m.Placeable(0, 0, 100, 50, 960), l);
  ASSERT_TRUE(l.ok) << l.failure.ToString();
  ExpectPicture(l.bitmap, {
                              "..........",
                              "..RRR.....",
                              "..RRR.....",
                              "..RRR.....",
                              "..........",
                          });
}

TEST(Metafile, PlainWmfTakesItsSizeFromTheWindow) {
  Wmf m;
  m.Rec(0x020B, {10, 20});  // origin x 20, y 10
  m.Rec(0x020C, {4, 6});    // extent 6 × 4
  m.NullPen();
  m.SolidBrush(Rgb(0, 0, 255));
  m.Select(0);
  m.Select(1);
  m.Rectangle(21, 11, 23, 13);
  Loaded l;
  Load(m.Standard(), l);
  ASSERT_TRUE(l.ok) << l.failure.ToString();
  ExpectPicture(l.bitmap, {
                              "......",
                              ".BB...",
                              ".BB...",
                              "......",
                          });
  // Without a window there is no size.
  Wmf none;
  none.Rectangle(0, 0, 2, 2);
  Load(none.Standard(), l);
  EXPECT_FALSE(l.ok);
  EXPECT_EQ(l.failure.kind, qv::FailKind::kCorrupt);
}

TEST(Metafile, KeyColouredPixelsBecomeTransparent) {
  Wmf m;
  m.NullPen();
  m.SolidBrush(Rgb(255, 254, 253));
  m.SolidBrush(Rgb(255, 254, 252));
  m.Select(0);
  m.Select(1);
  m.Rectangle(0, 0, 2, 2);
  m.Select(2);
  m.Rectangle(2, 0, 4, 2);
  Loaded l;
  Load(m.Placeable(0, 0, 4, 2), l);
  ASSERT_TRUE(l.ok) << l.failure.ToString();
  EXPECT_EQ(At(l.bitmap, 0, 0), kClear);
  EXPECT_EQ(At(l.bitmap, 1, 1), kClear);
  EXPECT_EQ(At(l.bitmap, 2, 0), "255 254 252 255");
}

TEST(Metafile, SavedStatesObjectsAndPolygons) {
  Wmf m;
  m.NullPen();                   // 0
  m.SolidBrush(Rgb(255, 0, 0));  // 1
  m.SolidBrush(Rgb(0, 0, 255));  // 2
  m.Select(0);
  m.Select(1);
  m.Rec(0x001E, {});  // SaveDC with the red brush
  m.Select(2);
  m.Rec(0x01F0, {1});                          // delete the red brush: the DC keeps it
  m.Rec(0x0127, {static_cast<uint16_t>(-1)});  // RestoreDC -1: red again
  m.Rec(0x0324, {4, 0, 0, 3, 0, 3, 2, 0, 2});  // polygon 0,0 3,0 3,2 0,2
  m.Select(7);                                 // empty slot: ignored
  m.Select(60000);                             // outside the table: ignored
  m.Rectangle(4, 0, 6, 2);
  Loaded l;
  Load(m.Placeable(0, 0, 6, 3), l);
  ASSERT_TRUE(l.ok) << l.failure.ToString();
  ExpectPicture(l.bitmap, {
                              "RRR.RR",
                              "RRR.RR",
                              "......",
                          });
}

TEST(Metafile, EmfShapesTransformsAndStates) {
  Emf e;
  e.Pen(1, 5, 0, 0);  // PS_NULL
  e.SolidBrush(2, Rgb(255, 0, 0));
  e.SolidBrush(3, Rgb(0, 0, 255));
  e.Select(1);
  e.Select(2);
  e.Rectangle(0, 0, 2, 2);
  e.Rec(33, {});  // SaveDC
  e.Select(3);
  // World transform: translate by (3, 1).
  Bytes xf;
  for (float f : {1.0f, 0.0f, 0.0f, 1.0f, 3.0f, 1.0f}) PutF32(xf, f);
  e.RecBytes(35, xf);
  e.Rectangle(0, 0, 2, 2);
  e.Rec(34, {-1});                                    // RestoreDC: identity and red
  e.Rec(3, {0, 0, 0, 0, 4, 6, 0, 8, 0, 8, 2, 6, 2});  // POLYGON: bounds, count, points
  Loaded l;
  Load(e.Build(8, 3), l);
  ASSERT_TRUE(l.ok) << l.failure.ToString();
  EXPECT_EQ(l.params.FileType, fmtEMF);
  ExpectPicture(l.bitmap, {
                              "RR....RR",
                              "RR.BB.RR",
                              "...BB...",
                          });
}

TEST(Metafile, EmfClippingAndPaths) {
  struct Case {
    const char* name;
    std::vector<std::string> expected;
    void (*records)(Emf&);
  } cases[] = {
      {"intersect then exclude",
       {"......", ".RRRR.", ".R..R.", ".RRRR.", "......"},
       [](Emf& e) {
         e.Rec(30, {1, 1, 5, 4});  // INTERSECTCLIPRECT
         e.Rec(29, {2, 2, 4, 3});  // EXCLUDECLIPRECT
         e.Rectangle(0, 0, 6, 5);
       }},
      {"saved clip restored",
       {"RRRRRR", "RRRRRR", "RRRRRR", "RRRRRR", "RRRRRR"},
       [](Emf& e) {
         e.Rec(33, {});
         e.Rec(30, {1, 1, 2, 2});
         e.Rec(34, {-1});
         e.Rectangle(0, 0, 6, 5);
       }},
      {"filled path",
       {"......", "..RRR.", "..RRR.", "......", "......"},
       [](Emf& e) {
         e.Rec(59, {});  // BEGINPATH
         e.Rec(27, {2, 1});
         e.Rec(54, {5, 1});
         e.Rec(54, {5, 3});
         e.Rec(54, {2, 3});
         e.Rec(61, {});            // CLOSEFIGURE
         e.Rec(60, {});            // ENDPATH
         e.Rec(62, {0, 0, 0, 0});  // FILLPATH
       }},
      {"path as clip",
       {"RR....", "RR....", "......", "......", "......"},
       [](Emf& e) {
         e.Rec(59, {});
         e.Rectangle(0, 0, 2, 2);
         e.Rec(60, {});
         e.Rec(67, {5});  // SELECTCLIPPATH, RGN_COPY
         e.Rectangle(0, 0, 6, 5);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Emf e;
    e.Pen(1, 5, 0, 0);
    e.SolidBrush(2, Rgb(255, 0, 0));
    e.Select(1);
    e.Select(2);
    c.records(e);
    Loaded l;
    Load(e.Build(6, 5), l);
    ASSERT_TRUE(l.ok) << l.failure.ToString();
    ExpectPicture(l.bitmap, c.expected);
  }
}

TEST(Metafile, EmfMappingModes) {
  // MM_ANISOTROPIC: window 0..4 × 0..2 onto viewport 8 × 4 (scale 2); MM_LOMETRIC: 0.1 mm units
  // with y up (a 96-dpi reference device: 10 units ≈ 3.78 pixels).
  Emf e;
  e.Pen(1, 5, 0, 0);
  e.SolidBrush(2, Rgb(0, 128, 0));
  e.Select(1);
  e.Select(2);
  e.Rec(17, {8});     // MM_ANISOTROPIC
  e.Rec(9, {4, 2});   // window extent
  e.Rec(11, {8, 4});  // viewport extent
  e.Rectangle(1, 0, 3, 1);
  Loaded l;
  Load(e.Build(8, 4), l);
  ASSERT_TRUE(l.ok) << l.failure.ToString();
  ExpectPicture(l.bitmap, {
                              "..GGGG..",
                              "..GGGG..",
                              "........",
                              "........",
                          });
}

// A 2 × 2 DIB, 24 bits, bottom-up: bottom row blue, red; top row green, white.
Bytes SmallDib() {
  Bytes d;
  for (int v : {40, 2, 2}) Put32(d, v);
  Put16(d, 1);
  Put16(d, 24);
  for (int i = 0; i < 6; ++i) Put32(d, 0);
  for (int v : {255, 0, 0, 0, 0, 255, 0, 0}) d.push_back(static_cast<uint8_t>(v));  // blue, red
  for (int v : {0, 128, 0, 255, 255, 255, 0, 0}) d.push_back(static_cast<uint8_t>(v));
  return d;
}

TEST(Metafile, StretchDibInBothRecordSets) {
  const Bytes dib = SmallDib();
  const std::vector<std::string> expected = {
      "GGWW",
      "GGWW",
      "BBRR",
      "BBRR",
  };
  auto check = [&](const TImBitmap& b) {
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const char c = expected[y][x];
        const std::string want = c == 'G'   ? kGreen
                                 : c == 'W' ? "255 255 255 255"
                                 : c == 'B' ? kBlue
                                            : kRed;
        EXPECT_EQ(At(b, x, y), want) << x << "," << y;
      }
    }
  };
  {
    // WMF STRETCHDIB: rop, usage, src h, w, y, x, dest h, w, y, x, DIB.
    Wmf m;
    Bytes p;
    Put32(p, 0x00CC0020);
    for (int v : {0, 2, 2, 0, 0, 4, 4, 0, 0}) Put16(p, v);
    p.insert(p.end(), dib.begin(), dib.end());
    m.RecBytes(0x0F43, p);
    Loaded l;
    Load(m.Placeable(0, 0, 4, 4), l);
    ASSERT_TRUE(l.ok) << l.failure.ToString();
    check(l.bitmap);
  }
  {
    // EMR_STRETCHDIBITS: bounds, dest x y, src x y w h, offBmi cbBmi offBits cbBits, usage, rop,
    // dest w h; header and bits after the fixed part (80 bytes).
    Emf e;
    Bytes body;
    for (int v : {0, 0, 3, 3, 0, 0, 0, 0, 2, 2, 80, 40, 120, 16, 0, 0x00CC0020, 4, 4})
      Put32(body, v);
    body.insert(body.end(), dib.begin(), dib.end());
    e.RecBytes(81, body);
    Loaded l;
    Load(e.Build(4, 4), l);
    ASSERT_TRUE(l.ok) << l.failure.ToString();
    check(l.bitmap);
  }
}

TEST(Metafile, TextIsDrawnInTheTextColour) {
  EnsureGuiApplication();
  Wmf m;
  // Font: height -12, weight 400, face "DejaVu Sans".
  Bytes font;
  for (int v : {-12, 0, 0, 0, 400}) Put16(font, v);
  for (int i = 0; i < 8; ++i) font.push_back(0);
  const std::string face = "DejaVu Sans";
  font.insert(font.end(), face.begin(), face.end());
  font.resize(font.size() + (32 - face.size()), 0);
  m.RecBytes(0x02FB, font);
  m.Select(0);
  m.Rec(0x0209, {0, 0xFF});                    // text colour blue
  m.Rec(0x0102, {1});                          // transparent background
  m.Rec(0x012E, {0});                          // TA_TOP | TA_LEFT
  m.Rec(0x0521, {2, 'H' | ('H' << 8), 2, 2});  // "HH" at 2, 2
  Loaded l;
  Load(m.Placeable(0, 0, 30, 20), l);
  ASSERT_TRUE(l.ok) << l.failure.ToString();
  int blue = 0, other = 0;
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 30; ++x) {
      const std::string p = At(l.bitmap, x, y);
      if (p == kBlue) {
        ++blue;
        EXPECT_GE(x, 2);
        EXPECT_GE(y, 2);
      } else if (p != kClear) {
        ++other;
      }
    }
  }
  EXPECT_GT(blue, 10);
  EXPECT_EQ(other, 0);
}

// A geometric pen's style picks its end caps and joins: a thick line from (10,10) to (30,10)
// turning down to (30,30), six pixels wide.
TEST(Metafile, PenEndCapsAndJoinsFollowTheStyle) {
  struct Case {
    const char* name;
    int style;
    bool beyondTheEnd;   // (8,10): inside a round or square cap
    bool capCorner;      // (7,7): inside a square cap only
    bool outsideCorner;  // (32,7): inside a miter join only
  } cases[] = {
      {"round", 0x10000, true, false, false},
      {"square cap, bevel join", 0x11100, true, true, false},
      {"flat cap, miter join", 0x12200, false, false, true},
  };
  for (const Case& c : cases) {
    Emf m;
    m.Rec(95, {1, 0, 0, 0, 0, c.style, 6, 0, Rgb(0, 0, 255), 0});  // EXTCREATEPEN
    m.Select(1);
    m.Rec(4, {0, 0, 40, 40, 3, 10, 10, 30, 10, 30, 30});  // POLYLINE
    Loaded l;
    Load(m.Build(40, 40), l);
    ASSERT_TRUE(l.ok) << l.failure.ToString();
    EXPECT_EQ(At(l.bitmap, 20, 8), kBlue) << c.name;
    EXPECT_EQ(At(l.bitmap, 8, 10), c.beyondTheEnd ? kBlue : kClear) << c.name;
    EXPECT_EQ(At(l.bitmap, 7, 7), c.capCorner ? kBlue : kClear) << c.name;
    EXPECT_EQ(At(l.bitmap, 32, 7), c.outsideCorner ? kBlue : kClear) << c.name;
  }
  // A miter limit below the corner's miter (1.41 line widths at a right angle) makes it a bevel.
  Emf m;
  m.Rec(58, {1});  // SETMITERLIMIT
  m.Rec(95, {1, 0, 0, 0, 0, 0x12200, 6, 0, Rgb(0, 0, 255), 0});
  m.Select(1);
  m.Rec(4, {0, 0, 40, 40, 3, 10, 10, 30, 10, 30, 30});
  Loaded l;
  Load(m.Build(40, 40), l);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(At(l.bitmap, 32, 7), kClear);
}

// Text of files written by LibreOffice, drawn with the fonts of this machine: within a few
// percent of the pixels of the rendering checked against LibreOffice's own (glyph edges may
// differ with the font rasteriser).
TEST(Metafile, TextOfOtherProgramsIsDrawn) {
  EnsureGuiApplication();
  for (const char* name : {"wmf/good/text-libreoffice.wmf", "emf/good/text-libreoffice.emf",
                           "emf/good/text-emfplus.emf"}) {
    const std::filesystem::path file = std::filesystem::path(QV_TEST_DATA) / name;
    TImBitmap actual, expected;
    TIOParams params;
    ASSERT_TRUE(qvtest::ReadWith(qv::metafile::Read, file, actual, params)) << name;
    ASSERT_TRUE(qvtest::ReadWith(
        qv::png::Read, std::filesystem::path(file).replace_extension(".png"), expected, params));
    ASSERT_EQ(actual.Width(), expected.Width()) << name;
    ASSERT_EQ(actual.Height(), expected.Height()) << name;
    int off = 0;
    for (int y = 0; y < actual.Height(); ++y) {
      for (int x = 0; x < actual.Width(); ++x) {
        const TRGB a = actual.Pixel(x, y), e = expected.Pixel(x, y);
        const int d = std::max({std::abs(a.r - e.r), std::abs(a.g - e.g), std::abs(a.b - e.b),
                                std::abs(actual.Alpha(x, y) - expected.Alpha(x, y))});
        off += d > 64 ? 1 : 0;
      }
    }
    EXPECT_LT(off, actual.Width() * actual.Height() * 3 / 100) << name;
  }
}

TEST(Metafile, ParamsOnlyAndHeaderSizes) {
  Emf e;
  Loaded l;
  Load(e.Build(300, 200), l, true);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.params.Width, 300);
  EXPECT_EQ(l.params.Height, 200);
  EXPECT_EQ(l.params.FileType, fmtEMF);
  EXPECT_TRUE(l.bitmap.IsEmpty());
  Wmf m;
  Load(m.Placeable(0, 0, 2880, 1440, 1440), l, true);  // 2 × 1 inch
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.params.Width, 192);
  EXPECT_EQ(l.params.Height, 96);
  EXPECT_EQ(l.params.FileType, fmtWMF);
}

TEST(Metafile, Probes) {
  Wmf m;
  Emf e;
  const Bytes wmf = m.Placeable(0, 0, 4, 4), plain = m.Standard(), emf = e.Build(4, 4);
  struct Case {
    const Bytes* bytes;
    bool wmf, emf;
  } cases[] = {{&wmf, true, false}, {&plain, true, false}, {&emf, false, true}};
  for (const Case& c : cases) {
    qv::ByteReader in = qv::ByteReader::FromMemory(c.bytes->data(), c.bytes->size());
    EXPECT_EQ(qv::metafile::IsWmf(in), c.wmf);
    in.Seek(0);
    EXPECT_EQ(qv::metafile::IsEmf(in), c.emf);
  }
}

// Hostile files: each fails with its kind, or loads drawing only its sound records.
TEST(Metafile, HostileFilesFailOrDrawWhatIsSound) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
    qv::FailKind kind;
  };
  std::vector<Case> cases;
  {
    Bytes b = {0xD7, 0xCD};
    cases.push_back({"two bytes", b, false, qv::FailKind::kTruncated});
  }
  {
    Wmf m;
    cases.push_back({"empty box", m.Placeable(5, 5, 5, 9), false, qv::FailKind::kCorrupt});
  }
  {
    Emf e;
    Bytes b = e.Build(4, 4);
    b[4] = 0xFF;  // header size past the end
    b[5] = 0x10;
    cases.push_back({"emf header past the end", b, false, qv::FailKind::kCorrupt});
  }
  {
    Wmf m;
    m.NullPen();
    m.SolidBrush(Rgb(255, 0, 0));
    m.Select(0);
    m.Select(1);
    m.Rectangle(0, 0, 1, 1);
    Bytes b = m.Placeable(0, 0, 2, 1);
    // A record claiming far more words than the file holds, then the EOF record is replaced.
    b.resize(b.size() - 6);
    Put32(b, 0x7FFFFFFF);
    Put16(b, 0x041B);
    cases.push_back({"record past the end", b, true, qv::FailKind::kCorrupt});
  }
  {
    Wmf m;
    m.NullPen();
    m.SolidBrush(Rgb(255, 0, 0));
    m.Select(0);
    m.Select(1);
    for (int i = 0; i < 5000; ++i) m.Rec(0x001E, {});  // SaveDC
    m.Rec(0x0127, {static_cast<uint16_t>(-32000)});
    m.Rec(0x0127, {1});
    m.Rectangle(0, 0, 1, 1);
    cases.push_back({"deep saves", m.Placeable(0, 0, 2, 1), true, qv::FailKind::kCorrupt});
  }
  {
    // Absurd extents and coordinates: a window of one unit and shapes far outside.
    Wmf m;
    m.NullPen();
    m.SolidBrush(Rgb(255, 0, 0));
    m.Select(0);
    m.Select(1);
    m.Rec(0x020C, {1, 1});
    m.Rectangle(30000, 30000, 32767, 32767);
    m.Rec(0x0418, {-30000, -30000, -32768, -32768});
    m.Rec(0x0324, {3, 30000, 30000, 32767, 30000, 32767, 32767});
    m.Rec(0x061C, {32767, 32767, 32767, 32767, 30000, 30000});
    m.Rec(0x020C, {1, 2});
    m.Rectangle(0, 0, 1, 1);
    cases.push_back({"absurd extents", m.Placeable(0, 0, 2, 1), true, qv::FailKind::kCorrupt});
  }
  {
    Emf e;
    e.handles = 2;
    e.SolidBrush(0x7FFFFFF0, Rgb(0, 0, 255));  // index outside the table
    e.Select(0x7FFFFFF0);
    e.Select(0x80000000u + 999);  // unknown stock object
    e.SolidBrush(1, Rgb(255, 0, 0));
    e.Select(1);
    e.Select(0x80000008u);               // NULL_PEN
    e.Rec(3, {0, 0, 0, 0, 0x40000000});  // polygon with more points than the record holds
    e.Rectangle(0, 0, 1, 1);
    cases.push_back({"emf huge indexes", e.Build(2, 1), true, qv::FailKind::kCorrupt});
  }
  for (const Case& c : cases) {
    Loaded l;
    Load(c.bytes, l);
    EXPECT_EQ(l.ok, c.ok) << c.name << ": " << l.failure.ToString();
    if (!c.ok) {
      EXPECT_EQ(l.failure.kind, c.kind) << c.name;
    } else {
      // Each sound picture draws one red pixel at 0,0 and leaves 1,0 clear.
      EXPECT_EQ(At(l.bitmap, 0, 0), kRed) << c.name;
      EXPECT_EQ(At(l.bitmap, 1, 0), kClear) << c.name;
    }
  }
}

// EMF+ pictures without EMF drawing are drawn from their EMF+ records: colours given in the
// records, world transforms, clips, and colours with alpha (which the picture keeps).
TEST(MetafileEmfPlus, FillsTransformsClipsAndAlpha) {
  EmfPlus m;
  m.FillRect(0xFFFF0000u, 0, 0, 2, 2);
  m.Rec(0x402D, 0, EmfPlus::Floats({3, 0}));  // TranslateWorldTransform
  m.FillRect(0xFF0000FFu, 0, 0, 2, 2);
  m.Rec(0x402B, 0, {});                                  // ResetWorldTransform
  m.Rec(0x4032, 0x0000, EmfPlus::Floats({6, 0, 1, 4}));  // SetClipRect, replace
  m.FillRect(0xFF008000u, 5, 0, 3, 4);
  m.Rec(0x4031, 0, {});  // ResetClip
  // FillPolygon of a half-transparent red square, with the colour in the record.
  Bytes poly = EmfPlus::Words({0x80FF0000LL, 4});
  const Bytes pts = EmfPlus::Floats({0, 2, 2, 2, 2, 4, 0, 4});
  poly.insert(poly.end(), pts.begin(), pts.end());
  m.Rec(0x400C, 0x8000, poly);
  Loaded l;
  Load(m.Build(8, 4), l);
  ASSERT_TRUE(l.ok) << l.failure.ToString();
  EXPECT_EQ(l.params.FileType, fmtEMF);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 8; ++x) {
      const char c = "RR.BB.G."[x];
      EXPECT_EQ(At(l.bitmap, x, y), c == 'R'   ? kRed
                                    : c == 'B' ? kBlue
                                    : c == 'G' ? kGreen
                                               : kClear)
          << x << "," << y;
    }
  }
  EXPECT_EQ(At(l.bitmap, 1, 3), "255 0 0 128");
  EXPECT_EQ(At(l.bitmap, 3, 3), kClear);
  EXPECT_EQ(At(l.bitmap, 6, 3), kGreen);
  EXPECT_FALSE(l.bitmap.AlphaChannel()->AlphaFull);
}

// Objects: a brush and a path (the path's definition split over two records), filled; an object
// slot beyond the table and a missing brush are passed over; saved states bring the world back.
TEST(MetafileEmfPlus, ObjectsPathsAndSavedStates) {
  EmfPlus m;
  m.SolidBrush(1, 0xFF0000FFu);
  m.SolidBrush(70, 0xFFFF0000u);  // no such slot
  // Path: version, 4 points, no flags, points, types (start, line, line, line | close).
  Bytes path = EmfPlus::Words({0xDBC01002LL, 4, 0});
  const Bytes pts = EmfPlus::Floats({0, 0, 2, 0, 2, 2, 0, 2});
  path.insert(path.end(), pts.begin(), pts.end());
  for (int t : {0, 1, 1, 0x81}) path.push_back(static_cast<uint8_t>(t));
  const Bytes first(path.begin(), path.begin() + 20), rest(path.begin() + 20, path.end());
  Bytes part = EmfPlus::Words({static_cast<int64_t>(path.size())});
  part.insert(part.end(), first.begin(), first.end());
  m.Rec(0x4008, 0x8000 | 0x0300 | 2, part);  // continued
  m.Rec(0x4008, 0x0300 | 2, rest);
  m.Rec(0x4025, 0, EmfPlus::Words({7}));           // Save
  m.Rec(0x402E, 0x2000, EmfPlus::Floats({2, 1}));  // ScaleWorldTransform, after
  m.Rec(0x4014, 2, EmfPlus::Words({1}));           // FillPath with brush 1: 4 × 2
  m.Rec(0x4026, 0, EmfPlus::Words({7}));           // Restore
  m.Rec(0x402D, 0, EmfPlus::Floats({5, 2}));       // TranslateWorldTransform
  m.Rec(0x4014, 2, EmfPlus::Words({1}));           // 2 × 2 at 5, 2
  m.Rec(0x4014, 2, EmfPlus::Words({9}));           // brush 9 is not there
  ExpectLoadsAs(m.Build(8, 4), {"BBBB....", "BBBB....", ".....BB.", ".....BB."});
}

// A 2 × 2 bitmap of 32-bit ARGB pixels drawn 4 × 4 with nearest-neighbour interpolation.
TEST(MetafileEmfPlus, BitmapImages) {
  EmfPlus m;
  // Image: version, bitmap; width, height, stride, PixelFormat32bppARGB, pixel data.
  Bytes image = EmfPlus::Words({0xDBC01002LL, 1, 2, 2, 8, 0x0026200A, 0});
  for (int v : {0, 0, 255, 255, 255, 0, 0, 255, 0, 128, 0, 255, 0, 0, 255, 0})
    image.push_back(static_cast<uint8_t>(v));  // red, blue; green, transparent
  m.Rec(0x4008, 0x0500 | 3, image);
  m.Rec(0x4021, 5, {});  // SetInterpolationMode: nearest neighbour
  Bytes draw = EmfPlus::Words({0, 2});
  const Bytes rects = EmfPlus::Floats({0, 0, 2, 2, 0, 0, 4, 4});
  draw.insert(draw.end(), rects.begin(), rects.end());
  m.Rec(0x401A, 3, draw);  // DrawImage
  ExpectLoadsAs(m.Build(4, 4), {"RRBB", "RRBB", "GG..", "GG.."});
}

// Which records an EMF+ picture draws: a dual file its EMF records (and not its EMF+ ones); an
// EMF+-only file its EMF+ records and the EMF records after GetDC, up to the next EMF+ record.
TEST(MetafileEmfPlus, DualFilesDrawTheirEmfRecordsAndGetDcOpensEmfDrawing) {
  auto emfRect = [](EmfPlus& m, uint32_t colour, int l, int r) {
    m.emf.Pen(1, 5, 0, 0);
    m.emf.SolidBrush(2, colour);
    m.emf.Select(1);
    m.emf.Select(2);
    m.emf.Rectangle(l, 0, r, 1);
  };
  EmfPlus dual;
  dual.dual = true;
  dual.FillRect(0xFFFF0000u, 0, 0, 1, 1);
  emfRect(dual, Rgb(0, 0, 255), 1, 2);
  ExpectLoadsAs(dual.Build(4, 1), {".B.."});

  EmfPlus only;
  only.FillRect(0xFFFF0000u, 0, 0, 1, 1);
  emfRect(only, Rgb(0, 128, 0), 3, 4);  // before GetDC: not drawn
  only.Rec(0x4004, 0, {});              // GetDC
  emfRect(only, Rgb(0, 0, 255), 1, 2);
  only.Rec(0x401E, 0, {});  // an EMF+ record: EMF drawing stops
  emfRect(only, Rgb(0, 128, 0), 2, 3);
  ExpectLoadsAs(only.Build(4, 1), {"RB.."});
}

// An EMF+-only picture that uses records this reader does not draw fails as unsupported rather
// than coming out blank.
TEST(MetafileEmfPlus, UndrawnRecordsFailAsUnsupported) {
  struct Case {
    const char* name;
    int type, flags;
    Bytes data;
  } cases[] = {
      {"unknown record", 0x40F0, 0, {}},
      {"stroke and fill path", 0x4037, 0, EmfPlus::Words({0})},
      {"metafile image", 0x4008, 0x0500, EmfPlus::Words({0xDBC01002LL, 2, 3, 0})},
      {"glyph indexes", 0x4036, 0x8000, EmfPlus::Words({0xFF000000LL, 0, 0, 1, 5, 0, 0})},
  };
  for (const Case& c : cases) {
    EmfPlus m;
    m.FillRect(0xFFFF0000u, 0, 0, 1, 1);
    m.Rec(c.type, c.flags, c.data);
    Loaded l;
    Load(m.Build(2, 1), l);
    EXPECT_FALSE(l.ok) << c.name;
    EXPECT_EQ(l.failure.kind, qv::FailKind::kUnsupported) << c.name;
    EXPECT_EQ(l.failure.what, "unsupported: EMF+ records only") << c.name;
    EXPECT_EQ(l.failure.format, fmtEMF) << c.name;
  }
}

// Hostile EMF+ records: each picture loads, drawing only its sound records (one red pixel).
TEST(MetafileEmfPlus, HostileRecordsDrawOnlyWhatIsSound) {
  std::vector<std::pair<const char*, std::function<void(EmfPlus&)>>> cases = {
      {"record longer than its comment",
       [](EmfPlus& m) {
         Bytes body;
         Put32(body, 16);
         Put32(body, 0x2B464D45);
         for (int64_t v : {0x8000400ALL, 0x7FFFFFF0LL, 0x7FFFFFE0LL}) Put32(body, v);
         m.emf.RecBytes(70, body);
       }},
      {"huge counts",
       [](EmfPlus& m) {
         m.Rec(0x400A, 0x8000, EmfPlus::Words({0xFF0000FFLL, 0x7FFFFFFF}));
         m.Rec(0x400C, 0x8000, EmfPlus::Words({0xFF0000FFLL, 0x40000000}));
         m.Rec(0x400D, 0x0800, EmfPlus::Words({0x40000000}));
       }},
      {"deep region",
       [](EmfPlus& m) {
         Bytes region = EmfPlus::Words({0xDBC01002LL, 200});
         for (int i = 0; i < 200; ++i) Put32(region, 1);  // and, and, and, …
         m.Rec(0x4008, 0x0400 | 4, region);
         m.Rec(0x4013, 0x8000 | 4, EmfPlus::Words({0xFF0000FFLL}));
       }},
      {"singular transforms and absurd sizes",
       [](EmfPlus& m) {
         m.Rec(0x402A, 0, EmfPlus::Floats({0, 0, 0, 0, 1e30f, 1e30f}));
         m.Rec(0x4030, 2, EmfPlus::Floats({1e30f}));
         m.FillRect(0xFF0000FFu, 1, 0, 1e30f, 1e30f);
         m.Rec(0x4030, 2, EmfPlus::Floats({1}));
         m.Rec(0x402B, 0, {});
       }},
      {"unbalanced states",
       [](EmfPlus& m) {
         for (int i = 0; i < 3000; ++i) m.Rec(0x4028, 0, EmfPlus::Words({i}));
         m.Rec(0x4029, 0, EmfPlus::Words({0}));
         m.Rec(0x4026, 0, EmfPlus::Words({99999}));
       }},
  };
  for (const auto& [name, records] : cases) {
    EmfPlus m;
    m.FillRect(0xFFFF0000u, 0, 0, 1, 1);
    records(m);
    Loaded l;
    Load(m.Build(2, 1), l);
    ASSERT_TRUE(l.ok) << name << ": " << l.failure.ToString();
    EXPECT_EQ(At(l.bitmap, 0, 0), kRed) << name;
    EXPECT_EQ(At(l.bitmap, 1, 0), kClear) << name;
  }
}

}  // namespace
