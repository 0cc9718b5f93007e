// The writers that code through the image libraries (WebP, AVIF, HEIC, JPEG XL), each checked
// with the format's own decoder (dwebp, avifdec, heif-convert, djxl): lossy coding at quality 90
// stays within a stated PSNR of the picture, lossless coding stores it exactly (and WebP's equals
// our PNG), alpha is kept, EXIF, XMP and the ICC profile read back with exiftool, an EXIF
// orientation turns the picture upright in every reader, and pictures too large for the format fail
// cleanly.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codecs/avif.h"
#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "codecs/heif.h"
#include "codecs/jxl.h"
#include "codecs/png.h"
#include "codecs/webp.h"
#include "fixture_compare.h"
#include "image/bitmap.h"
#include "image/color_management.h"
#include "image/io_params.h"
#include "platform/work_pool.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

struct Writer {
  const char* name;
  qv::WriteFn write;
  const char* ext;
  // The format's own decoder: a command with {in} and {out} (an 8-bit RGBA or RGB PNG).
  const char* decoder;
  void (*setQuality)(TIOParams&, int);
  void (*setLossless)(TIOParams&);  // nullptr: no lossless coding
  double psnrAt90;                  // the floor of the PSNR at quality 90, dB
  int alphaTolerance;               // of the alpha plane of lossy coding
};

const Writer kWriters[] = {
    // Measured on Picture(96, 64): WebP 39.3 dB, AVIF 40.7 dB, HEIC 40.7 dB, JPEG XL 42.7 dB (42.0
    // with alpha).
    {"WebP", qv::webp::Write, ".webp", "dwebp -quiet {in} -o {out}",
     [](TIOParams& p, int q) { p.WebpQuality = q; }, [](TIOParams& p) { p.WebpLossless = true; },
     38.0, 0},
    {"AVIF", qv::avif::Write, ".avif", "avifdec --depth 8 {in} {out}",
     [](TIOParams& p, int q) { p.AvifQuality = q; }, [](TIOParams& p) { p.AvifLossless = true; },
     39.5, 0},
    // x265 codes the alpha plane with the colour's quality.
    {"HEIC", qv::heif::Write, ".heic", "heif-convert {in} {out}",
     [](TIOParams& p, int q) { p.HeicQuality = q; }, nullptr, 39.5, 12},
    {"JPEG XL", qv::jxl::Write, ".jxl", "djxl {in} {out}",
     [](TIOParams& p, int q) { p.JxlQuality = q; }, [](TIOParams& p) { p.JxlLossless = true; },
     41.5, 4},
};

bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

bool HaveTools(const Writer& w) {
  const std::string decoder = w.decoder;
  return HaveTool(decoder.substr(0, decoder.find(' ')));
}

std::string Command(std::string text, const fs::path& in, const fs::path& out) {
  text.replace(text.find("{in}"), 4, in.string());
  text.replace(text.find("{out}"), 5, out.string());
  return text + " >/dev/null 2>&1";
}

// A photo-like picture: smooth shading, hard edges, a little texture; with `alpha` a ramp of
// opacity with fully transparent pixels whose colour is not black.
std::unique_ptr<TImBitmap> Picture(int w, int h, bool alpha) {
  auto bitmap = std::make_unique<TImBitmap>();
  bitmap->Allocate(w, h, im24RGB);
  uint32_t seed = 7;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = bitmap->Scanline(y);
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525 + 1013904223;
      const int grain = static_cast<int>(seed >> 30);
      const double s = std::sin(x * 0.07) * std::cos(y * 0.05);
      const int edge = (x > w / 2 && y > h / 3) ? 60 : 0;
      row[3 * x] = static_cast<uint8_t>(std::clamp(int(120 + 90 * s) + grain + edge, 0, 255));
      row[3 * x + 1] = static_cast<uint8_t>(std::clamp(40 + 2 * y + grain, 0, 255));
      row[3 * x + 2] = static_cast<uint8_t>(std::clamp(200 - 2 * x + edge + grain, 0, 255));
    }
  }
  if (alpha) {
    TImBitmap* a = bitmap->AlphaChannel();
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) a->Scanline(y)[x] = static_cast<uint8_t>(x < 8 ? 0 : 4 * y);
    }
    bitmap->AlphaFull = false;
  }
  return bitmap;
}

bool WriteFile(const Writer& w, TImBitmap& bitmap, TIOParams& params, const fs::path& file,
               qv::CodecFailure* failure = nullptr) {
  qv::ByteWriter out;
  qv::Progress progress;
  const bool ok = w.write(out, bitmap, params, progress);
  EXPECT_EQ(ok, !progress.Aborting()) << w.name;
  if (failure != nullptr) *failure = progress.Failure();
  if (ok) qvtest::WriteFileText(file, std::string(out.Bytes().begin(), out.Bytes().end()));
  return ok;
}

// What the format's own decoder makes of `file`.
std::unique_ptr<TImBitmap> Decode(const Writer& w, const fs::path& file) {
  const fs::path png = fs::path(file).replace_extension(".decoded.png");
  if (std::system(Command(w.decoder, file, png).c_str()) != 0) return nullptr;
  auto bitmap = std::make_unique<TImBitmap>();
  TIOParams params;
  if (!qvtest::ReadWith(qv::png::Read, png, *bitmap, params)) return nullptr;
  return bitmap;
}

// The PSNR of the colour samples of `b` against `a`, over the pixels `a` shows (alpha above 0): the
// colour under a fully transparent pixel is not part of the picture, and lossy coders may change
// it.
double Psnr(const TImBitmap& a, const TImBitmap& b) {
  double squares = 0;
  int64_t samples = 0;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      if (a.HasAlphaChannel() && a.Alpha(x, y) == 0) continue;
      const TRGB p = a.Pixel(x, y), q = b.Pixel(x, y);
      for (const int d : {p.r - q.r, p.g - q.g, p.b - q.b}) squares += double(d) * d;
      samples += 3;
    }
  }
  const double mse = squares / static_cast<double>(samples);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

int MaxAlphaDifference(const TImBitmap& a, const TImBitmap& b) {
  int most = 0;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      const int pa = a.HasAlphaChannel() ? a.Alpha(x, y) : 255;
      const int pb = b.HasAlphaChannel() ? b.Alpha(x, y) : 255;
      most = std::max(most, std::abs(pa - pb));
    }
  }
  return most;
}

// The standard output of a command.
std::string Output(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    pclose(pipe);
  }
  return text;
}

// exiftool's value of one tag ("" when absent).
std::string ExifTool(const std::string& tag, const fs::path& file) {
  const std::string command = "exiftool -s -s -s -" + tag + " " + file.string() + " 2>/dev/null";
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    pclose(pipe);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

TEST(RoundTripWriters, LossyQuality90StaysCloseAndKeepsAlpha) {
  qvtest::TempDir dir;
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    if (!HaveTools(w)) GTEST_SKIP() << w.decoder << " missing";
    for (const bool alpha : {false, true}) {
      auto picture = Picture(96, 64, alpha);
      TIOParams params;
      w.setQuality(params, 90);
      const fs::path file = dir / (std::string("q90-") + (alpha ? "alpha" : "rgb") + w.ext);
      ASSERT_TRUE(WriteFile(w, *picture, params, file));
      const auto decoded = Decode(w, file);
      ASSERT_NE(decoded, nullptr);
      ASSERT_EQ(decoded->Width(), 96);
      ASSERT_EQ(decoded->Height(), 64);
      EXPECT_GE(Psnr(*picture, *decoded), w.psnrAt90);
      EXPECT_EQ(decoded->HasAlphaChannel(), alpha);
      if (alpha) {
        EXPECT_LE(MaxAlphaDifference(*picture, *decoded), w.alphaTolerance);
      }
      // A lower quality codes fewer bytes.
      w.setQuality(params, 30);
      const fs::path low = dir / (std::string("q30") + w.ext);
      ASSERT_TRUE(WriteFile(w, *picture, params, low));
      EXPECT_LT(fs::file_size(low), fs::file_size(file));
    }
  }
}

TEST(RoundTripWriters, LosslessCodingStoresThePixelsExactly) {
  qvtest::TempDir dir;
  for (const Writer& w : kWriters) {
    if (w.setLossless == nullptr) continue;
    SCOPED_TRACE(w.name);
    if (!HaveTools(w)) GTEST_SKIP() << w.decoder << " missing";
    auto picture = Picture(61, 37, true);  // odd sides
    TIOParams params;
    w.setLossless(params);
    const fs::path file = dir / (std::string("lossless") + w.ext);
    ASSERT_TRUE(WriteFile(w, *picture, params, file));
    // Our PNG of the picture, and what the format's decoder gives: the same pixels, colours under
    // transparent pixels included.
    const fs::path png = dir / "ours.png";
    {
      qv::ByteWriter out;
      qv::Progress progress;
      TIOParams pngParams;
      ASSERT_TRUE(qv::png::Write(out, *picture, pngParams, progress));
      qvtest::WriteFileText(png, std::string(out.Bytes().begin(), out.Bytes().end()));
    }
    const auto decoded = Decode(w, file);
    ASSERT_NE(decoded, nullptr);
    qvtest::ExpectMatchesPng(*decoded, png);
  }
}

TEST(RoundTripWriters, ExifXmpAndProfileReadBackWithExiftool) {
  if (!HaveTool("exiftool")) GTEST_SKIP() << "exiftool missing";
  qvtest::TempDir dir;
  const std::vector<uint8_t> adobe = qv::AdobeRgbProfile();
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    auto picture = Picture(40, 30, false);
    TIOParams params;
    params.HasExif = true;
    params.ExifArtist = "Quorvane tests";
    params.ExifMake = "Kelvoro";
    params.ExifDateTimeOriginal = "2024:05:06 07:08:09";
    params.ExifTags = {36867};  // the EXIF directory's tags, as a reader records them
    params.SetXmp(
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
        "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title><rdf:Alt><rdf:li "
        "xml:lang='x-default'>Harbour at dusk</rdf:li></rdf:Alt></dc:title></rdf:Description>"
        "</rdf:RDF></x:xmpmeta>");
    params.InputICCProfile.LoadFromBuffer(adobe.data(), adobe.size());
    const fs::path file = dir / (std::string("meta") + w.ext);
    ASSERT_TRUE(WriteFile(w, *picture, params, file));
    EXPECT_EQ(ExifTool("Artist", file), "Quorvane tests");
    EXPECT_EQ(ExifTool("Make", file), "Kelvoro");
    EXPECT_EQ(ExifTool("DateTimeOriginal", file), "2024:05:06 07:08:09");
    EXPECT_EQ(ExifTool("Title", file), "Harbour at dusk");
    if (w.write == qv::jxl::Write) {
      // Lossy JPEG XL keeps the profile inside the codestream, where exiftool does not look.
      if (HaveTool("jxlinfo")) {
        EXPECT_NE(Output("jxlinfo " + file.string())
                      .find(std::to_string(adobe.size()) + "-byte ICC profile"),
                  std::string::npos);
      }
    } else {
      EXPECT_NE(ExifTool("ProfileDescription", file).find("Adobe"), std::string::npos);
    }
    // Nothing is written that the picture does not carry.
    TIOParams bare;
    const fs::path plain = dir / (std::string("plain") + w.ext);
    ASSERT_TRUE(WriteFile(w, *picture, bare, plain));
    EXPECT_EQ(ExifTool("Artist", plain), "");
    EXPECT_EQ(ExifTool("ProfileDescription", plain), "");
  }
}

TEST(RoundTripWriters, AnExifOrientationShowsThePictureUpright) {
  qvtest::TempDir dir;
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    // Stored as read, lying on its side: orientation 6 turns it a quarter clockwise.
    auto picture = Picture(40, 24, false);
    TIOParams params;
    params.HasExif = true;
    params.ExifOrientation = 6;
    const fs::path file = dir / (std::string("turned") + w.ext);
    ASSERT_TRUE(WriteFile(w, *picture, params, file));
    TImBitmap read;
    TIOParams readParams;
    const qv::ReadFn reader = w.write == qv::webp::Write  ? qv::webp::Read
                              : w.write == qv::jxl::Write ? qv::jxl::Read
                                                          : qv::heif::Read;
    ASSERT_TRUE(qvtest::ReadWith(reader, file, read, readParams));
    if (w.write == qv::webp::Write) {
      // WebP has no turn of its own: the EXIF orientation stays for the viewer to apply.
      EXPECT_EQ(read.Width(), 40);
      EXPECT_EQ(readParams.ExifOrientation, 6);
    } else {
      // The container turns the picture; the EXIF block says 1, so nothing turns it twice.
      EXPECT_EQ(read.Width(), 24);
      EXPECT_EQ(read.Height(), 40);
      if (HaveTool("exiftool")) {
        EXPECT_EQ(ExifTool("Orientation#", file), "1");
      }
      // Column 0 of the upright picture is the bottom row of the stored one.
      const TRGB stored = picture->Pixel(5, 23), shown = read.Pixel(0, 5);
      EXPECT_NEAR(shown.g, stored.g, 24);
    }
  }
}

TEST(RoundTripWriters, PicturesTooLargeForTheFormatFailCleanly) {
  struct Case {
    const Writer& w;
    int width;
  };
  for (const Case& c :
       {Case{kWriters[0], 16384}, Case{kWriters[1], 65537}, Case{kWriters[2], 16889}}) {
    SCOPED_TRACE(c.w.name);
    TImBitmap wide;
    ASSERT_TRUE(wide.Allocate(c.width, 2, im24RGB));
    TIOParams params;
    qv::ByteWriter out;
    qv::Progress progress;
    EXPECT_FALSE(c.w.write(out, wide, params, progress));
    EXPECT_TRUE(progress.Aborting());
    EXPECT_EQ(progress.Failure().kind, qv::FailKind::kUnsupported);
    EXPECT_EQ(out.Size(), 0);
  }
}

TEST(RoundTripWriters, AvifSamplingAndDepthAreWhatWasAskedFor) {
  if (!HaveTool("avifdec")) GTEST_SKIP() << "avifdec missing";
  qvtest::TempDir dir;
  struct Case {
    int chroma, depth;
    const char* format;  // avifdec --info
  };
  for (const Case& c : {Case{420, 8, "YUV420"}, Case{444, 8, "YUV444"}, Case{420, 10, "YUV420"},
                        Case{444, 10, "YUV444"}}) {
    SCOPED_TRACE(std::to_string(c.chroma) + " " + std::to_string(c.depth));
    auto picture = Picture(32, 32, false);
    TIOParams params;
    params.AvifChroma = c.chroma;
    params.AvifBitDepth = c.depth;
    params.AvifEffort = 1;  // quick: speed 9
    const fs::path file = dir / "sampled.avif";
    ASSERT_TRUE(WriteFile(kWriters[1], *picture, params, file));
    std::string info;
    if (FILE* pipe = popen(("avifdec --info " + file.string() + " 2>&1").c_str(), "r")) {
      char buffer[256];
      while (fgets(buffer, sizeof buffer, pipe) != nullptr) info += buffer;
      pclose(pipe);
    }
    EXPECT_NE(info.find("Bit Depth      : " + std::to_string(c.depth)), std::string::npos) << info;
    EXPECT_NE(info.find(c.format), std::string::npos) << info;
    const auto decoded = Decode(kWriters[1], file);
    ASSERT_NE(decoded, nullptr);
    EXPECT_GE(Psnr(*picture, *decoded), 30.0);
  }
}

// A file does not depend on how many threads its encoder gets: coded on this thread, and on a
// pool thread while every processor is busy (fewer threads for encoders that share them), the
// bytes are the same.
TEST(RoundTripWriters, FilesDoNotDependOnTheProcessorsLeftFree) {
  const int processors = qv::ProcessorCount();
  for (const Writer& w : kWriters) {
    auto bitmap = Picture(640, 480, false);
    const auto code = [&] {
      TIOParams params;
      qv::ByteWriter out;
      qv::Progress progress;
      EXPECT_TRUE(w.write(out, *bitmap, params, progress)) << w.name;
      return out.TakeBytes();
    };
    const std::vector<uint8_t> alone = code();
    std::vector<uint8_t> crowded;
    {
      std::atomic<int> started{0};
      std::promise<void> coded;
      std::shared_future<void> done = coded.get_future().share();
      qv::WorkPool pool(processors);  // last: its threads end before what they wait on goes
      for (int t = 0; t < processors; ++t) {
        pool.Submit([&, t] {
          ++started;
          while (started.load() < processors) std::this_thread::yield();
          if (t == 0) {
            crowded = code();
            coded.set_value();
          }
          done.wait();
        });
      }
      done.wait();
    }
    EXPECT_EQ(crowded, alone) << w.name;
  }
}

}  // namespace
