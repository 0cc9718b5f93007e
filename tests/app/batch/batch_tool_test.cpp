// quorvane-batch end to end: the built program on real files in a temporary folder.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <map>

#include <memory>
#include <set>
#include <sstream>

#include "app/batch/batch_tool_util.h"
#include "app/core/output_options.h"
#include "app/core/pipeline.h"
#include "app/core/run_test_util.h"
#include "image/bitmap.h"
#include "io/image_io.h"
#include "test_util.h"
#include "vect/text_watermark.h"

namespace {

namespace fs = std::filesystem;
using qvtest::Lines;
using qvtest::LoadImage;
using qvtest::RunTool;
using qvtest::ToolRun;
using qvtest::WriteBmp;

// The output formats written today, one by one and merged into one file. A format joins these
// lists when its writer lands; a writer that goes missing fails the test.
const std::set<int> kWritable = {fmtJPEG, fmtBMP,  fmtPNG,  fmtGIF,  fmtPCX,  fmtDCX,
                                 fmtTGA,  fmtPSD,  fmtJP2,  fmtJ2K,  fmtWBMP, fmtPDF,
                                 fmtPS,   fmtTIFF, fmtWEBP, fmtAVIF, fmtHEIF, fmtJXL};
const std::set<int> kMergeable = {fmtDCX, fmtPDF, fmtPS, fmtTIFF};

bool HasLanded(int type, bool merged) {
  const int format = kOutputItems[type].FormatId;
  return merged ? kMergeable.count(format) != 0 : kWritable.count(format) != 0;
}

std::vector<std::string> Names(const fs::path& folder) {
  return qvtest::FolderNames(folder);
}

TEST_F(BatchTool, ConvertsToEveryOutputFormatThatHasLanded) {
  // The pipeline's result, for the exact pixels of BMP outputs.
  TConvertOptions options;
  options.CheckBoxResize = true;
  options.RzSpinEditScale = 50;
  auto expected = LoadImage(src_ / "a.bmp");
  ProcessImage(options, *expected, nullptr, 8, 6, false);

  for (int type = 1; type < kOutputItemCount; ++type) {
    for (bool merge : {false, true}) {
      if (merge && !ComboBoxTypeControls(type).InOne) continue;
      const std::string format = kOutputItems[type].Extension + 1;
      const fs::path out = dir_ / ("out-" + format + (merge ? "-merged" : ""));
      fs::create_directories(out);
      std::vector<std::string> args = {"-o",        out.string(), "-f",    format,
                                       "--set",     "Resize=1",   "--set", "Scale=50",
                                       "src/a.bmp", "src/b.bmp"};
      if (merge) args.insert(args.begin(), "--merge");
      const ToolRun run = Run(args);
      const std::string ext = kOutputItems[type].Extension;
      if (HasLanded(type, merge)) {
        EXPECT_EQ(run.exitCode, 0) << format << "\n" << run.err;
        const std::vector<std::string> files = merge
                                                   ? std::vector<std::string>{"a" + ext}
                                                   : std::vector<std::string>{"a" + ext, "b" + ext};
        EXPECT_EQ(Names(out), files) << format;
        // Which file each source went to (and the page of a merged document).
        const std::vector<std::string> written =
            merge ? std::vector<std::string>{Line("a.bmp", out / ("a" + ext)) + "\t1",
                                             Line("b.bmp", out / ("a" + ext)) + "\t2"}
                  : std::vector<std::string>{Line("a.bmp", out / ("a" + ext)),
                                             Line("b.bmp", out / ("b" + ext))};
        EXPECT_EQ(Lines(run.out), written) << format;
        EXPECT_EQ(run.err, "") << format;
        if (type == kTypeBmp) {
          const auto a = LoadImage(out / "a.bmp");
          ASSERT_EQ(a->Width(), 4);
          ASSERT_EQ(a->Height(), 3);
          for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 4; ++x) EXPECT_EQ(a->Pixel(x, y), expected->Pixel(x, y));
          }
        }
      } else {
        // Not written yet: both sources are listed as failed, and nothing is created.
        EXPECT_EQ(run.exitCode, 1) << format;
        EXPECT_EQ(run.out, "") << format;
        const std::vector<std::string> errors = Lines(run.err);
        ASSERT_EQ(errors.size(), 2U) << run.err;
        EXPECT_EQ(errors[0].substr(0, errors[0].find('\t')), (src_ / "a.bmp").string());
        EXPECT_EQ(errors[1].substr(0, errors[1].find('\t')), (src_ / "b.bmp").string());
        EXPECT_TRUE(Names(out).empty()) << format;
      }
    }
  }
}

TEST_F(BatchTool, NeverOverwritesAndReportsFailures) {
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  ToolRun run = Run({"-o", "out", "-f", "bmp", "src/a.bmp", "src/b.bmp"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Lines(run.out),
            (std::vector<std::string>{Line("a.bmp", "out/a.bmp"), Line("b.bmp", "out/b.bmp")}));
  EXPECT_EQ(run.err, "");  // not on a terminal: no progress
  // -v: progress lines and the summary on standard error, the outputs alone on standard output.
  run = Run({"-v", "-o", "out", "-f", "bmp", "src/a.bmp"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, Line("a.bmp", "out/a_1.bmp") + "\n");
  const std::vector<std::string> progress = Lines(run.err);
  ASSERT_GE(progress.size(), 3U);
  EXPECT_EQ(progress[0], "settings: the built-in defaults");
  EXPECT_EQ(progress[progress.size() - 3], "Processing... a.bmp");
  EXPECT_EQ(progress[progress.size() - 2], "out/a_1.bmp: kept no metadata");  // what it carries
  EXPECT_EQ(progress.back(), "1 converted, 0 failed");
  fs::remove(out / "a_1.bmp");
  const std::string first = qvtest::ReadFileText(out / "a.bmp");

  // Again, with a source that does not exist: nothing is replaced, the missing one is listed.
  run = Run({"-q", "--dest=out", "--format=BMP", "src/a.bmp", "src/gone.bmp", "src/b.bmp"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(Lines(run.out),
            (std::vector<std::string>{Line("a.bmp", "out/a_1.bmp"), Line("b.bmp", "out/b_1.bmp")}));
  EXPECT_EQ(run.err, (src_ / "gone.bmp").string() + "\tthe file does not exist\n");
  EXPECT_EQ(Names(out), (std::vector<std::string>{"a.bmp", "a_1.bmp", "b.bmp", "b_1.bmp"}));
  EXPECT_EQ(qvtest::ReadFileText(out / "a.bmp"), first);
  EXPECT_EQ(qvtest::ReadFileText(out / "a_1.bmp"), first);

  // A source that is not an image fails with the reader's reason.
  qvtest::WriteFileText(src_ / "text.bmp", "not a bitmap");
  run = Run({"-q", "-o", "out", "-f", "bmp", "src/text.bmp"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err.rfind((src_ / "text.bmp").string() + "\tBMP: ", 0), 0U) << run.err;
  // … and the JSON summary gives its kind.
  run = Run({"-o", "out", "-f", "bmp", "--json", "src/text.bmp"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.out.find("\"kind\":\"truncated\""), std::string::npos) << run.out;
}

// A metafile's unpainted background stays transparent in PNG and is white in JPEG; the drawn
// rectangle (red, 2..5 × 1..4 of 8 × 6) is opaque in both.
TEST_F(BatchTool, MetafileBackgroundIsTransparentOrWhite) {
  static const uint8_t kWmf[] = {
      0xD7, 0xCD, 0xC6, 0x9A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x06, 0x00,
      0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, 0x57, 0x01, 0x00, 0x09, 0x00, 0x00, 0x03,
      0x2A, 0x00, 0x00, 0x00, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00,
      0x00, 0x00, 0xFA, 0x02, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x07, 0x00, 0x00, 0x00, 0xFC, 0x02, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x04, 0x00, 0x00, 0x00, 0x2D, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x2D, 0x01,
      0x01, 0x00, 0x07, 0x00, 0x00, 0x00, 0x1B, 0x04, 0x05, 0x00, 0x06, 0x00, 0x01, 0x00,
      0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00};
  qvtest::WriteFileText(src_ / "pic.wmf",
                        std::string(reinterpret_cast<const char*>(kWmf), sizeof(kWmf)));
  fs::create_directories(dir_ / "out");
  ToolRun run = Run({"-q", "-o", "out", "-f", "png", "src/pic.wmf"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  run = Run({"-q", "-o", "out", "-f", "jpg", "src/pic.wmf"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto png = LoadImage(dir_ / "out" / "pic.png");
  ASSERT_EQ(png->Width(), 8);
  ASSERT_EQ(png->Height(), 6);
  ASSERT_TRUE(png->HasAlphaChannel());
  EXPECT_EQ(png->Alpha(0, 0), 0);
  EXPECT_EQ(png->Alpha(3, 2), 255);
  EXPECT_EQ(png->Pixel(3, 2), (TRGB{0, 0, 255}));
  EXPECT_EQ(png->Alpha(6, 2), 0);
  const auto jpg = LoadImage(dir_ / "out" / "pic.jpg");
  ASSERT_EQ(jpg->Width(), 8);
  const TRGB corner = jpg->Pixel(0, 5);
  EXPECT_GE(corner.r, 245);
  EXPECT_GE(corner.g, 245);
  EXPECT_GE(corner.b, 245);
  const TRGB inside = jpg->Pixel(3, 2);
  EXPECT_GE(inside.r, 200);
  EXPECT_LE(inside.g, 60);
}

// Drawings exported by Inkscape and LibreOffice: what they leave unpainted is transparent in a
// PNG and white in a JPEG. The text of a metafile is drawn although no display is set: the tool
// starts its own offscreen platform (and falls back to it from a display it cannot reach).
TEST_F(BatchTool, MetafilesFromOtherProgramsWithTextWithoutADisplay) {
  const fs::path data = fs::path(QV_TEST_DATA) / "wmf" / "good";
  fs::copy_file(data / "shapes-inkscape.wmf", src_ / "shapes.wmf");
  fs::copy_file(data / "text-libreoffice.wmf", src_ / "text.wmf");
  fs::create_directories(dir_ / "out");
  // The tool sees no display and no chosen platform (nor a runtime folder, which Qt notes).
  std::map<std::string, std::string> saved;
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) {
    if (const char* value = std::getenv(name)) saved[name] = value;
    unsetenv(name);
  }
  const ToolRun png = Run({"-o", "out", "-f", "png", "src/shapes.wmf", "src/text.wmf"});
  const ToolRun jpg = Run({"-q", "-o", "out", "-f", "jpg", "src/shapes.wmf"});
  // A display that cannot be reached does not stop the tool either.
  setenv("DISPLAY", ":4093", 1);
  const ToolRun stale = Run({"-q", "-o", "out", "-f", "bmp", "src/text.wmf"});
  unsetenv("DISPLAY");
  for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
  ASSERT_EQ(png.exitCode, 0) << png.err;
  ASSERT_EQ(jpg.exitCode, 0) << jpg.err;
  EXPECT_EQ(stale.exitCode, 0) << stale.err;
  EXPECT_TRUE(fs::exists(dir_ / "out" / "text.bmp"));
  EXPECT_EQ(png.err.find("QStandardPaths"), std::string::npos) << png.err;

  const auto shapes = LoadImage(dir_ / "out" / "shapes.png");
  ASSERT_EQ(shapes->Width(), 160);
  ASSERT_TRUE(shapes->HasAlphaChannel());
  EXPECT_EQ(shapes->Alpha(75, 5), 0);  // between the rectangle and the ellipse
  EXPECT_EQ(shapes->Alpha(40, 30), 255);
  EXPECT_EQ(shapes->Pixel(40, 30), (TRGB{0x20, 0x20, 0xE0}));  // blue, green, red
  const auto white = LoadImage(dir_ / "out" / "shapes.jpg");
  const TRGB gap = white->Pixel(75, 5), red = white->Pixel(40, 30);
  EXPECT_GE(std::min({gap.r, gap.g, gap.b}), 245);
  EXPECT_GE(red.r, 200);
  EXPECT_LE(red.g, 60);

  // "Quorvane" in black and "Batch 42" in red, inside a frame with nothing painted behind them.
  const auto text = LoadImage(dir_ / "out" / "text.png");
  int black = 0, redText = 0;
  for (int y = 0; y < text->Height(); ++y) {
    for (int x = 8; x < 120; ++x) {
      if (text->Alpha(x, y) != 255) continue;
      const TRGB p = text->Pixel(x, y);
      if (y >= 6 && y < 40 && p.r < 60 && p.g < 60 && p.b < 60) ++black;
      if (y >= 40 && p.r > 150 && p.g < 60 && p.b < 60) ++redText;
    }
  }
  EXPECT_GT(black, 150);
  EXPECT_GT(redText, 150);
  EXPECT_EQ(text->Alpha(160, 20), 0);
}

// -j 1 and -j 4 write the same files under the same names, with a name taken in the destination
// and a failing source in the middle, and report the same.
TEST_F(BatchTool, OutputsAreTheSameWhateverTheJobs) {
  WriteBmp(src_ / "c.bmp", 300, 200, 30);
  qvtest::WriteFileText(src_ / "bad.bmp", "not a bitmap");
  // GIF and 64-colour PNG outputs dithered: the error diffusion runs picture by picture.
  const std::pair<const char*, std::vector<std::string>> kRuns[] = {
      {"bmp", {}},
      {"jpg", {}},
      {"png", {}},
      {"gif", {"--dither"}},
      {"png", {"--dither", "--colors", "64"}}};
  for (const auto& [format, extra] : kRuns) {
    std::map<std::string, std::string> outputs[2];
    std::string reports[2];
    for (int run = 0; run < 2; ++run) {
      const std::string jobs = run == 0 ? "1" : "4";
      const fs::path out =
          dir_ / (std::string("out-") + format + "-" + std::to_string(extra.size()) + "-" + jobs);
      fs::create_directories(out);
      qvtest::WriteFileText(out / (std::string("b.") + format), "taken");
      std::vector<std::string> args = {"-j",   jobs,    "-o",       out.string(), "-f",
                                       format, "--set", "Resize=1", "--set",      "Scale=70"};
      args.insert(args.end(), extra.begin(), extra.end());
      args.insert(args.end(), {"src/a.bmp", "src/bad.bmp", "src/b.bmp", "src/c.bmp", "src/a.bmp"});
      const ToolRun tool = Run(args);
      EXPECT_EQ(tool.exitCode, 1) << tool.err;
      reports[run] = tool.out + tool.err;
      // The same lines but for the destination's name.
      for (size_t at; (at = reports[run].find(out.filename().string())) != std::string::npos;) {
        reports[run].replace(at, out.filename().string().size(), "out");
      }
      for (const auto& entry : fs::directory_iterator(out)) {
        outputs[run][entry.path().filename().string()] = qvtest::ReadFileText(entry.path());
      }
    }
    EXPECT_EQ(outputs[1], outputs[0]) << format;
    EXPECT_EQ(reports[1], reports[0]) << format;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : outputs[1]) names.push_back(name);
    const std::string ext = std::string(".") + format;
    EXPECT_EQ(names,
              (std::vector<std::string>{"a" + ext, "a_1" + ext, "b" + ext, "b_1" + ext, "c" + ext}))
        << format;
    EXPECT_EQ(Lines(reports[1]).size(), 5U) << reports[1];  // 4 outputs, 1 failure
  }
}

TEST_F(BatchTool, SettingsFileSetsAndTheOptionsTheWindowDoesNotStore) {
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  // The window's Convert.ini (in the settings folder) is read only with --window-settings: by
  // default the tool starts from the built-in options (original format, true colour).
  qvtest::WriteFileText(config_ / "Convert.ini", "[CONVERT]\nType=1\nColor=1\nRotate90=1\n");
  ToolRun run = Run({"-q", "-o", "out", "src/a.bmp"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(qvtest::ReadFileText(out / "a.bmp").at(28), 24);
  {
    const auto plain = LoadImage(out / "a.bmp"), source = LoadImage(src_ / "a.bmp");
    ASSERT_EQ(plain->Width(), 8);  // not turned
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 8; ++x) EXPECT_EQ(plain->Pixel(x, y), source->Pixel(x, y));
    }
  }
  fs::remove(out / "a.bmp");
  qvtest::WriteFileText(config_ / "Convert.ini", "[CONVERT]\nType=1\nColor=1\n");
  run = Run({"-q", "--window-settings", "-o", "out", "src/a.bmp"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Grey: an 8-bit file (bits per pixel at byte 28) whose pixels are all grey.
  EXPECT_EQ(qvtest::ReadFileText(out / "a.bmp").at(28), 8);
  const auto grey = LoadImage(out / "a.bmp");
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(grey->Pixel(x, 0).r, grey->Pixel(x, 0).g);
    EXPECT_EQ(grey->Pixel(x, 0).g, grey->Pixel(x, 0).b);
  }
  fs::remove(out / "a.bmp");

  // --settings replaces it, and --set overrides single keys.
  qvtest::WriteFileText(dir_ / "mine.ini", "[convert]\ntype=1\ncolor=0\nRotate90=1\nRotateIdx=1\n");
  run = Run({"-q", "-o", "out", "--settings", "mine.ini", "--set", "color=7", "src/a.bmp"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  auto turned = LoadImage(out / "a.bmp");
  EXPECT_EQ(turned->Width(), 6);  // 90° clockwise
  EXPECT_EQ(qvtest::ReadFileText(out / "a.bmp").at(28), 24);
  fs::remove(out / "a.bmp");
  EXPECT_EQ(qvtest::ReadFileText(config_ / "Convert.ini"),
            "[CONVERT]\nType=1\nColor=1\n");  // never written
  fs::remove(config_ / "Convert.ini");

  // Brightness and a watermark in the top left cell.
  TImBitmap mark(2, 2, im24RGB);
  mark.Fill(0x0000FF);
  TImageIO markIo(&mark);
  ASSERT_TRUE(markIo.SaveToFile((dir_ / "mark.bmp").string(), fmtBMP));
  run = Run({"-q", "-o", "out", "-f", "bmp", "--set", "ShuiYinPos=1", "--watermark", "mark.bmp",
             "--brightness", "-20", "src/a.bmp"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  TConvertOptions options;
  options.RadioGroupBright = 1;
  options.SpinEditBrightValue = 20;
  options.CheckBoxShuiYin = true;
  options.WatermarkCell = 1;
  auto expected = LoadImage(src_ / "a.bmp");
  ProcessImage(options, *expected, &mark, 8, 6, false);
  auto written = LoadImage(out / "a.bmp");
  EXPECT_EQ(written->Pixel(1, 1), MakeRGB(255, 0, 0));
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) EXPECT_EQ(written->Pixel(x, y), expected->Pixel(x, y));
  }
}

TEST_F(BatchTool, TextWatermarkIsDrawnAsTheEditorProducesIt) {
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  WriteBmp(src_ / "big.bmp", 60, 30, 40);
  // An objects file as the editor saves it: a white canvas of opacity 0 with one red text.
  TVectorView view;
  view.Bitmap().AllocateRGB(40, 20, 255, 0xFFFFFF);
  view.Layer(0).Transparency = 0;
  TImVObject text;
  text.Kind = iekTEXT;
  text.Right = 39;
  text.Bottom = 19;
  text.PenStyle = kPenClear;
  text.PenColor = 0x0000FF;
  text.Font = TImLogFont{};
  text.Font->lfHeight = -16;
  text.Font->SetFaceName(u"DejaVu Sans");
  text.Text = u"Mark";
  view.AddObjectFromRecord(text);
  view.WriteObjectsFile((config_ / "Wobj.w").string());
  fs::copy_file(config_ / "Wobj.w", dir_ / "mine.w");

  TImBitmap mark;
  std::string reason;
  ASSERT_TRUE(TextWatermarkFromFile((config_ / "Wobj.w").string(), mark, reason)) << reason;
  EXPECT_EQ(mark.Alpha(0, 0), 0);  // background of opacity 0
  TConvertOptions options;
  options.CheckBoxShuiYin = true;
  options.WatermarkCell = 1;
  auto expected = LoadImage(src_ / "big.bmp");
  ProcessImage(options, *expected, &mark, 60, 30, false);

  // The window's Wobj.w (an empty FILE) and a named file give the same result.
  for (const std::string& file : {std::string(), std::string("mine.w")}) {
    const ToolRun run = Run({"-q", "-o", "out", "-f", "bmp", "--set", "ShuiYinPos=1",
                             "--text-watermark", file, "src/big.bmp"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    auto written = LoadImage(out / "big.bmp");
    int changed = 0;
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 60; ++x) {
        ASSERT_EQ(written->Pixel(x, y), expected->Pixel(x, y)) << x << "," << y;
        changed += written->Pixel(x, y) != LoadImage(src_ / "big.bmp")->Pixel(x, y) ? 1 : 0;
      }
    }
    EXPECT_GT(changed, 20) << "the text left no mark";
    fs::remove(out / "big.bmp");
  }
  const ToolRun both = Run({"--watermark", "x.png", "--text-watermark", "mine.w", "src/a.bmp"});
  EXPECT_EQ(both.exitCode, 2);
  const ToolRun missing = Run({"--text-watermark", "none.w", "src/a.bmp"});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("cannot open watermark file none.w: no such file or directory"),
            std::string::npos)
      << missing.err;
}

TEST_F(BatchTool, UsageAndDestinationErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{}, "no FILE to convert"},
      {{"--frobnicate", "src/a.bmp"}, "unknown option --frobnicate"},
      {{"-o"}, "option -o needs a value"},
      {{"-f", "bpg", "src/a.bmp"}, "unknown format \"bpg\""},
      {{"-f", "heic", "--lossless", "src/a.bmp"},
       "--lossless is for webp, avif and jxl outputs, not heic"},
      {{"--lossless", "src/a.bmp"},
       "--lossless is for webp, avif, heic and jxl outputs (-f), not original"},
      {{"-f", "png", "--effort", "3", "src/a.bmp"},
       "--effort is for webp, avif, heic and jxl outputs"},
      {{"-f", "jxl", "--effort", "0", "src/a.bmp"}, "--effort of jxl outputs is from 1 to 9"},
      {{"--effort", "7", "-f", "webp", "src/a.bmp"}, "--effort of webp outputs is from 0 to 6"},
      {{"-f", "avif", "--effort", "11", "src/a.bmp"}, "--effort needs an integer from 0 to 10"},
      {{"--merge", "-f", "webp", "src/a.bmp"}, "--merge needs a format that holds several pages"},
      {{"--set", "Color=9", "src/a.bmp"}, "--set Color must be from 0 to 8"},
      {{"-s", "20x20>>", "src/a.bmp"}, "-s needs 50%, WxH"},
      {{"--background", "mauve", "src/a.bmp"}, "--background needs #RRGGBB or a colour name"},
      {{"--colors", "sauce", "src/a.bmp"},
       "--colors needs bw, gray, 16, 32, 64, 128, 256, 24 or source"},
      {{"--set", "Colour=1", "src/a.bmp"}, "unknown key Colour"},
      {{"--set", "Scale", "src/a.bmp"}, "--set needs KEY=VALUE"},
      {{"--brightness", "101", "src/a.bmp"}, "--brightness needs an integer from -100 to 100"},
      {{"--paper", "A7", "src/a.bmp"}, "unknown paper \"A7\""},
      {{"-j", "-1", "src/a.bmp"}, "-j needs an integer from 0 to 256, not \"-1\""},
      {{"--jobs=many", "src/a.bmp"}, "--jobs needs an integer from 0 to 256, not \"many\""},
      {{"--merge=1", "src/a.bmp"}, "option --merge takes no value"},
      {{"--settings", "none.ini", "src/a.bmp"}, "cannot read the settings file none.ini"},
      {{"--watermark", "none.png", "src/a.bmp"},
       "cannot open watermark file none.png: no such file or directory"},
      {{"-o", "missing", "src/a.bmp"}, "\"missing\" does not exist!"},
      {{"--merge", "-f", "png", "src/a.bmp"}, "--merge needs a format that holds several pages"},
      {{"--merge", "src/a.bmp"}, "--merge needs a format that holds several pages"},
      {{"--merge", "--no-merge", "-f", "pdf", "src/a.bmp"}, "contradict each other"},
      {{"--settings", "x.ini", "--window-settings", "src/a.bmp"}, "contradict each other"},
      {{"-Q", "0", "src/a.bmp"}, "-Q needs an integer from 1 to 100, not \"0\""},
      {{"--png-level", "10", "src/a.bmp"}, "--png-level needs an integer from 0 to 9"},
      {{"-s", "800y600", "src/a.bmp"}, "-s needs 50%, WxH"},
      {{"-s", "4%", "src/a.bmp"}, "-s needs 50%, WxH"},
      {{"--size", "x600^", "src/a.bmp"}, "--size needs 50%, WxH"},
      {{"--fill", "#12345", "src/a.bmp"}, "--fill needs #RRGGBB"},
      {{"--rotate", "45", "src/a.bmp"}, "--rotate needs 90, -90 or 180"},
      {{"--rotate", "90", "--flip", "h", "src/a.bmp"}, "cannot be combined"},
      {{"--colors", "8", "src/a.bmp"}, "--colors needs bw, gray"},
      {{"--dpi", "9", "src/a.bmp"}, "--dpi needs an integer from 10 to 500"},
      {{"-f", "png", "--compression", "lzw", "src/a.bmp"},
       "--compression is for tif, pdf and ps outputs, not png"},
      {{"--compression", "zip5", "src/a.bmp"}, "is not one of the TIFF, PDF"},
      {{"-f", "ps", "--compression", "lzw", "src/a.bmp"}, "is not one of the PostScript"},
      {{"--on-exists", "replace", "src/a.bmp"}, "--on-exists needs number, skip or overwrite"},
      {{"--name", "../%n", "src/a.bmp"}, "--name: the name pattern \"../%n\" is not a file name"},
      {{"--shard", "3/2", "src/a.bmp"}, "--shard needs K/N with 1 <= K <= N"},
      {{"--shard", "0/2", "src/a.bmp"}, "--shard needs K/N"},
      {{"--page", "0", "src/a.bmp"}, "--page needs a page number from 1"},
      {{"--files-from", "none.txt"}, "cannot read the list of files none.txt"},
      {{"--version=1"}, "option --version takes no value"},
  };
  for (const Case& c : cases) {
    const ToolRun run = Run(c.args);
    EXPECT_EQ(run.exitCode, 2) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << c.message;
  }
  EXPECT_FALSE(fs::exists(dir_ / "missing"));

  const ToolRun help = Run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* option :
       {"-o, --dest DIR", "-f, --format NAME", "--settings FILE",  "--set KEY=VALUE",
        "--brightness N", "--contrast N",      "--watermark FILE", "--text-watermark FILE",
        "--paper NAME",   "--merge",           "--all-pages",      "-j, --jobs N",
        "-q, --quiet",    "-h, --help",        "JPEG_Com=16",      "ShuiYinPos=5",
        "Jobs=0",         "-Q, --quality N",   "-s, --size SIZE",  "--on-exists WHAT",
        "--shard K/N",    "--window-settings", "-n, --dry-run",    "--json",
        "--version"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  // Keys only the window uses are left out.
  for (const char* key : {"Prev=", "CurPath=", "SYPath="}) {
    EXPECT_EQ(help.out.find(key), std::string::npos) << key;
  }
  const ToolRun version = Run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("quorvane-batch ", 0), 0U);
  EXPECT_EQ(Lines(version.out).size(), 1U);
}

// Every plain option stands for keys of the options record: -v shows them, and the picture
// written is the one the pipeline makes from those options.
TEST_F(BatchTool, PlainOptionsMapOntoTheOptionsRecord) {
  WriteBmp(src_ / "c.bmp", 40, 30, 7);
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> keys;  // lines -v prints
    void (*set)(TConvertOptions&);
    int width, height;  // of the picture written
  };
  const Row rows[] = {
      {{"-s", "50%"},
       {"Resize=1", "UseScale=1", "Scale=50"},
       [](TConvertOptions& o) { o.CheckBoxResize = true, o.RzSpinEditScale = 50; },
       20,
       15},
      {{"-s", "20x20"},
       {"Resize=1", "UseScale=0", "Width=20", "Height=20", "ResizeCut=2"},
       [](TConvertOptions& o) {
         o.CheckBoxResize = true, o.RadioGroupResize = 1, o.SpinEditWidth = 20;
         o.SpinEditHeight = 20, o.RadioGroupSize = 2;
       },
       20,
       15},
      {{"-s", "20x20^"},
       {"Width=20", "Height=20", "ResizeCut=1"},
       [](TConvertOptions& o) {
         o.CheckBoxResize = true, o.RadioGroupResize = 1, o.SpinEditWidth = 20;
         o.SpinEditHeight = 20, o.RadioGroupSize = 1;
       },
       20,
       20},
      {{"--size=20x10!"},
       {"Width=20", "Height=10", "ResizeCut=0"},
       [](TConvertOptions& o) {
         o.CheckBoxResize = true, o.RadioGroupResize = 1, o.SpinEditWidth = 20;
         o.SpinEditHeight = 10, o.RadioGroupSize = 0;
       },
       20,
       10},
      {{"-s", "x15"},
       {"Width=10000", "Height=15", "ResizeCut=2"},
       [](TConvertOptions& o) {
         o.CheckBoxResize = true, o.RadioGroupResize = 1, o.SpinEditWidth = 10000;
         o.SpinEditHeight = 15, o.RadioGroupSize = 2;
       },
       20,
       15},
      {{"-s", "20x20", "--fill", "#FF8000"},
       {"Fill=1", "FillColor=33023"},
       [](TConvertOptions& o) {
         o.CheckBoxResize = true, o.RadioGroupResize = 1, o.SpinEditWidth = 20;
         o.SpinEditHeight = 20, o.RadioGroupSize = 2, o.CheckBoxFill = true;
         o.PanelColor = 0x0080FF;
       },
       20,
       20},
      {{"--rotate", "90"},
       {"Rotate90=1", "RotateIdx=1"},
       [](TConvertOptions& o) { o.CheckBoxRotate = true, o.ComboBoxRote = 1; },
       30,
       40},
      {{"--rotate", "-90"},
       {"Rotate90=1", "RotateIdx=0"},
       [](TConvertOptions& o) { o.CheckBoxRotate = true, o.ComboBoxRote = 0; },
       30,
       40},
      {{"--rotate", "180"},
       {"Rotate90=1", "RotateIdx=2"},
       [](TConvertOptions& o) { o.CheckBoxRotate = true, o.ComboBoxRote = 2; },
       40,
       30},
      {{"--flip", "h"},
       {"Rotate90=1", "RotateIdx=4"},
       [](TConvertOptions& o) { o.CheckBoxRotate = true, o.ComboBoxRote = 4; },
       40,
       30},
      {{"--flip", "v"},
       {"Rotate90=1", "RotateIdx=3"},
       [](TConvertOptions& o) { o.CheckBoxRotate = true, o.ComboBoxRote = 3; },
       40,
       30},
      {{"--colors", "gray"}, {"Color=1"}, [](TConvertOptions& o) { o.ComboBoxColor = 1; }, 40, 30},
      {{"--colors", "bw"}, {"Color=0"}, [](TConvertOptions& o) { o.ComboBoxColor = 0; }, 40, 30},
      {{"--colors", "16"}, {"Color=2"}, [](TConvertOptions& o) { o.ComboBoxColor = 2; }, 40, 30},
      // Only larger pictures, or only smaller ones, in every mode; the others keep their size.
      {{"-s", "20x20>"},
       {"ResizeWhen=1", "Width=20", "ResizeCut=2"},
       [](TConvertOptions& o) {
         o.CheckBoxResize = true, o.RadioGroupResize = 1, o.SpinEditWidth = 20;
         o.SpinEditHeight = 20, o.RadioGroupSize = 2, o.ResizeWhen = 1;
       },
       20,
       15},
      {{"-s", "80x80>"}, {"ResizeWhen=1"}, [](TConvertOptions&) {}, 40, 30},
      {{"-s", "80x80^<"},
       {"ResizeWhen=2", "ResizeCut=1"},
       [](TConvertOptions& o) {
         o.CheckBoxResize = true, o.RadioGroupResize = 1, o.SpinEditWidth = 80;
         o.SpinEditHeight = 80, o.RadioGroupSize = 1, o.ResizeWhen = 2;
       },
       80,
       80},
      {{"-s", "20x20!<"}, {"ResizeWhen=2", "ResizeCut=0"}, [](TConvertOptions&) {}, 40, 30},
      {{"-s", "x60<"},
       {"ResizeWhen=2", "Height=60"},
       [](TConvertOptions& o) {
         o.CheckBoxResize = true, o.RadioGroupResize = 1, o.SpinEditWidth = 10000;
         o.SpinEditHeight = 60, o.RadioGroupSize = 2, o.ResizeWhen = 2;
       },
       80,
       60},
      {{"-s", "50%<"}, {"ResizeWhen=2", "Scale=50"}, [](TConvertOptions&) {}, 40, 30},
      {{"-s", "50%>"},
       {"ResizeWhen=1", "Scale=50"},
       [](TConvertOptions& o) {
         o.CheckBoxResize = true, o.RzSpinEditScale = 50, o.ResizeWhen = 1;
       },
       20,
       15},
      {{"--colors", "source"}, {"Color=8"}, [](TConvertOptions&) {}, 40, 30},
      {{"--colors", "32", "--dither"},
       {"Color=3", "Dither=1"},
       [](TConvertOptions& o) { o.ComboBoxColor = 3, o.CheckBoxDither = true; },
       40,
       30},
      {{"--background", "#0080FF"}, {"Background=16744448"}, [](TConvertOptions&) {}, 40, 30},
      {{"--dpi", "300"},
       {"DPI=1", "DPIvalue=300"},
       [](TConvertOptions& o) { o.CheckBoxDPI = true, o.SpinEditDPI = 300; },
       40,
       30},
  };
  for (const Row& row : rows) {
    const std::string label = row.args[0] + " " + (row.args.size() > 1 ? row.args[1] : "");
    const fs::path out = dir_ / "out";
    fs::remove_all(out);
    std::vector<std::string> args = {"-v", "-p", "-o", "out", "-f", "bmp"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.push_back("src/c.bmp");
    const ToolRun run = Run(args);
    ASSERT_EQ(run.exitCode, 0) << label << "\n" << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    for (const std::string& key : row.keys) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), key), lines.end()) << label << ": " << key;
    }
    TConvertOptions options;
    row.set(options);
    auto expected = LoadImage(src_ / "c.bmp");
    ProcessImage(options, *expected, nullptr, 40, 30, false);
    const auto written = LoadImage(out / "c.bmp");
    ASSERT_EQ(written->Width(), row.width) << label;
    ASSERT_EQ(written->Height(), row.height) << label;
    ASSERT_EQ(expected->Width(), row.width) << label;
    ASSERT_EQ(expected->Height(), row.height) << label;
    int differing = 0;
    for (int y = 0; y < row.height; ++y) {
      for (int x = 0; x < row.width; ++x)
        differing += written->Pixel(x, y) != expected->Pixel(x, y);
    }
    EXPECT_EQ(differing, 0) << label;
    if (row.args[0] == "--dpi") {
      // 300 DPI is 11811 pixels per metre, in the header at byte 38.
      EXPECT_EQ(qvtest::ReadFileText(out / "c.bmp").substr(38, 4), std::string("\x23\x2E\0\0", 4));
    }
  }
}

// The last entry of the luminance quantisation table of a JPEG file.
int LastLuminanceQuantiser(const std::string& jpeg) {
  const size_t dqt = jpeg.find("\xFF\xDB");
  if (dqt == std::string::npos || dqt + 5 + 64 > jpeg.size()) return -1;
  return static_cast<unsigned char>(jpeg[dqt + 5 + 63]);
}

TEST_F(BatchTool, QualityAndCompressionInPlainUnits) {
  struct Case {
    std::vector<std::string> args;
    const char* key;  // the list position -v shows
    int quantiser;    // 99 of the standard table scaled by the quality
  };
  const Case cases[] = {
      {{}, "JPEG_Com=16", 20},            // the list's default, quality 90
      {{"-Q", "92"}, "JPEG_Com=16", 16},  // written as 92, the list at 90
      {{"--quality=50"}, "JPEG_Com=8", 99},
      {{"-Q", "100"}, "JPEG_Com=18", 1},
      {{"-Q", "1"}, "JPEG_Com=0", 255},
  };
  for (const Case& c : cases) {
    const fs::path out = dir_ / "out";
    fs::remove_all(out);
    std::vector<std::string> args = {"-v", "-p", "-o", "out", "-f", "jpg"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("src/a.bmp");
    const ToolRun run = Run(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.key), lines.end()) << c.key << run.err;
    EXPECT_EQ(LastLuminanceQuantiser(qvtest::ReadFileText(out / "a.jpg")), c.quantiser)
        << (c.args.empty() ? "default" : c.args.back());
  }
  const ToolRun noted = Run({"-n", "-v", "-Q", "92", "-f", "jpg", "src/a.bmp"});
  EXPECT_NE(noted.err.find("JPEG quality 92 (JPEG_Com=16, the list's nearest item 90)"),
            std::string::npos)
      << noted.err;

  // Compressions by name, for the chosen format or (keeping each source's format) every list
  // that has the name; PNG levels as they are.
  struct Named {
    std::vector<std::string> args;
    std::vector<std::string> keys;
  };
  const Named named[] = {
      {{"-f", "tif", "--compression", "lzw"}, {"Tiff_Com=5"}},
      {{"-f", "tif", "--compression", "G4"}, {"Tiff_Com=4"}},
      {{"-f", "tif", "--compression", "zstd"}, {"Tiff_Com=11"}},
      {{"-f", "tif", "--compression", "webp"}, {"Tiff_Com=12"}},
      {{"-f", "pdf", "--compression", "jpeg"}, {"PDF_Com=5"}},
      {{"-f", "pdf", "--compression", "zip"}, {"PDF_Com=6"}},
      {{"-f", "ps", "--compression", "g3"}, {"PS_Com=2"}},
      {{"--compression", "jpeg"}, {"Tiff_Com=6", "PDF_Com=5", "PS_Com=3"}},
      {{"-f", "png", "--png-level", "0"}, {"PNG_Com=0"}},
  };
  for (const Named& n : named) {
    std::vector<std::string> args = {"-n", "-v"};
    args.insert(args.end(), n.args.begin(), n.args.end());
    args.push_back("src/a.bmp");
    const ToolRun run = Run(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    for (const std::string& key : n.keys) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), key), lines.end()) << key;
    }
  }

  // Colour PDF pages coded losslessly by the name given: LZW, or Flate for zip.
  for (const auto& [name, filter] :
       {std::pair{"lzw", "/LZWDecode"}, std::pair{"zip", "/FlateDecode"}}) {
    fs::remove_all(dir_ / "out");
    const ToolRun run = Run({"-p", "-o", "out", "-f", "pdf", "--compression", name, "src/a.bmp"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string pdf = qvtest::ReadFileText(dir_ / "out" / "a.pdf");
    EXPECT_NE(pdf.find(filter), std::string::npos) << name;
    EXPECT_EQ(pdf.find("/DCTDecode"), std::string::npos) << name;
  }
}

// The binary data of the first ASCII85 block after `from` (up to "~>"), decoded.
std::string Ascii85After(const std::string& text, size_t from) {
  std::string out;
  uint32_t value = 0;
  int count = 0;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '~') break;
    if (c == 'z' && count == 0) {
      out.append(4, '\0');
      continue;
    }
    if (c < '!' || c > 'u') continue;  // line ends
    value = value * 85 + static_cast<uint32_t>(c - '!');
    if (++count == 5) {
      for (int k = 3; k >= 0; --k) out += static_cast<char>((value >> (8 * k)) & 0xFF);
      value = 0;
      count = 0;
    }
  }
  if (count > 1) {
    for (int k = count; k < 5; ++k) value = value * 85 + 84;
    for (int k = 3; k >= 5 - count; --k) out += static_cast<char>((value >> (8 * k)) & 0xFF);
  }
  return out;
}

// -Q reaches the JPEG-coded pages of TIFF, PDF and PostScript files, merged or not, also when the
// page would otherwise be the JPEG source copied as it is; -v says where it went.
TEST_F(BatchTool, QualityReachesJpegCodedPages) {
  ASSERT_EQ(Run({"-o", "src", "-f", "jpg", "-Q", "90", "src/a.bmp"}).exitCode, 0);  // src/a.jpg
  struct Case {
    std::vector<std::string> args;
    const char* source;
    int quantiser;     // -1: no JPEG in the file
    const char* note;  // a line -v prints
  };
  const Case cases[] = {
      {{"-f", "tif", "--compression", "jpeg", "-Q", "50"},
       "a.bmp",
       99,
       "JPEG quality 50 for the tif pages, coded as JPEG"},
      {{"-f", "tif", "--compression", "jpeg"}, "a.bmp", 40, nullptr},  // the writer's 80
      {{"-f", "tif", "--compression", "jpeg", "--merge", "-Q", "30"}, "a.bmp", 164, nullptr},
      {{"-f", "tif", "--compression", "lzw", "-Q", "50"},
       "a.bmp",
       -1,
       "-Q 50 has no effect: these tif pages are not coded as JPEG (see --compression and "
       "--colors)"},
      {{"-f", "pdf", "-Q", "50"}, "a.bmp", 99, "JPEG quality 50 for the pdf pages, coded as JPEG"},
      {{"-f", "pdf"}, "a.bmp", 40, nullptr},
      {{"-f", "pdf", "--merge", "-Q", "30"}, "a.bmp", 164, nullptr},
      {{"-f", "pdf"}, "a.jpg", 20, nullptr},  // the source's own data, copied
      {{"-f", "pdf", "-Q", "50"}, "a.jpg", 99, nullptr},
      {{"-f", "ps", "-Q", "50"}, "a.bmp", 99, "JPEG quality 50 for the ps pages, coded as JPEG"},
      {{"-f", "ps"}, "a.bmp", 40, nullptr},
      {{"-f", "ps", "-Q", "50"}, "a.jpg", 99, nullptr},
      {{"-f", "ps", "--merge", "-Q", "30"}, "a.bmp", 164, nullptr},
      {{"-f", "bmp", "-Q", "50"}, "a.bmp", -1, "-Q 50 has no effect on bmp outputs"},
  };
  for (const Case& c : cases) {
    std::string label = c.source;
    for (const std::string& a : c.args) label += " " + a;
    const fs::path out = dir_ / "out";
    fs::remove_all(out);
    std::vector<std::string> args = {"-v", "-p", "-o", "out"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("src/" + std::string(c.source));
    const ToolRun run = Run(args);
    ASSERT_EQ(run.exitCode, 0) << label << "\n" << run.err;
    const std::vector<std::string> written = Names(out);
    ASSERT_EQ(written.size(), 1U) << label;
    std::string data = qvtest::ReadFileText(out / written[0]);
    if (written[0].ends_with(".ps")) {
      const size_t dct = data.find("/DCTDecode");
      data = dct == std::string::npos ? std::string() : Ascii85After(data, data.find('\n', dct));
      // The data begins on the line after "colorimage".
    }
    EXPECT_EQ(LastLuminanceQuantiser(data), c.quantiser) << label;
    if (c.note != nullptr) {
      const std::vector<std::string> lines = Lines(run.err);
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.note), lines.end()) << label << run.err;
    }
  }
}

// --name patterns, the three answers to a taken name, and a dry run that names exactly as the run.
TEST_F(BatchTool, NamesOnExistsAndDryRun) {
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  qvtest::WriteFileText(out / "a.png", "taken");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"src/a.bmp", "src/a.bmp", "src/b.bmp"},
       {Line("a.bmp", "out/a_1.png"), Line("a.bmp", "out/a_2.png"), Line("b.bmp", "out/b.png")}},
      {{"--name", "%n-%e-p%p-%i%%", "src/a.bmp", "src/b.bmp"},
       {Line("a.bmp", "out/a-bmp-p1-1%.png"), Line("b.bmp", "out/b-bmp-p1-2%.png")}},
      {{"--name", "same", "src/a.bmp", "src/b.bmp"},
       {Line("a.bmp", "out/same.png"), Line("b.bmp", "out/same_1.png")}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-o", "out", "-f", "png"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> dryArgs = args;
    dryArgs.insert(dryArgs.begin(), "--dry-run");
    const std::vector<std::string> before = Names(out);
    const ToolRun dry = Run(dryArgs);
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_EQ(Lines(dry.out), c.lines);
    EXPECT_EQ(Names(out), before);  // nothing written
    const ToolRun run = Run(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, dry.out);
    for (const std::string& line : c.lines) {
      EXPECT_TRUE(fs::exists(dir_ / line.substr(line.find('\t') + 1))) << line;
    }
    for (const std::string& name : Names(out)) {
      if (name != "a.png") fs::remove(out / name);
    }
  }

  // skip: the taken name stays as it is, the source is reported on standard error, exit 0.
  ToolRun run = Run({"--on-exists", "skip", "-o", "out", "-f", "png", "src/a.bmp", "src/b.bmp"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, Line("b.bmp", "out/b.png") + "\n");
  EXPECT_EQ(run.err, (src_ / "a.bmp").string() + "\tskipped: out/a.png exists\n");
  EXPECT_EQ(qvtest::ReadFileText(out / "a.png"), "taken");
  const ToolRun drySkip =
      Run({"-n", "--on-exists", "skip", "-o", "out", "-f", "png", "src/a.bmp", "src/b.bmp"});
  EXPECT_EQ(drySkip.out, "");  // b.png is taken now too
  EXPECT_EQ(Lines(drySkip.err).size(), 2U);

  // overwrite: the file is replaced by a whole new one, and no temporary file stays behind; at
  // -j 1 and -j 4 alike.
  for (const char* jobs : {"1", "4"}) {
    qvtest::WriteFileText(out / "a.png", "taken");
    run = Run({"-j", jobs, "--on-exists", "overwrite", "-o", "out", "-f", "png", "src/a.bmp",
               "src/b.bmp"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Lines(run.out),
              (std::vector<std::string>{Line("a.bmp", "out/a.png"), Line("b.bmp", "out/b.png")}));
    EXPECT_EQ(Names(out), (std::vector<std::string>{"a.png", "b.png"}));
    const auto a = LoadImage(out / "a.png"), source = LoadImage(src_ / "a.bmp");
    ASSERT_EQ(a->Width(), 8);
    EXPECT_EQ(a->Pixel(3, 2), source->Pixel(3, 2));
  }
}

// Sources from the arguments, from lists on standard input or in files (lines or NUL-separated),
// from folders (recursively, sorted), and single pages.
TEST_F(BatchTool, InputsFromListsFoldersAndPages) {
  fs::create_directories(src_ / "sub" / "deeper");
  WriteBmp(src_ / "sub" / "c.bmp", 8, 6, 30);
  WriteBmp(src_ / "sub" / "deeper" / "d.bmp", 8, 6, 40);
  qvtest::WriteFileText(src_ / "sub" / "notes.txt", "not a picture");
  qvtest::WriteFileText(dir_ / "list0", std::string("src/b.bmp\0src/sub/c.bmp\0", 24));

  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::vector<std::string> sources;  // in the order converted
  };
  const Case cases[] = {
      {{"-"}, "src/b.bmp\r\nsrc/a.bmp\n\n", {"b.bmp", "a.bmp"}},
      {{"src/a.bmp", "--files-from", "-"}, "src/sub/c.bmp\n", {"a.bmp", "sub/c.bmp"}},
      {{"-0", "--files-from", "list0", "src/a.bmp"}, "", {"a.bmp", "b.bmp", "sub/c.bmp"}},
      {{"-0", "-"}, std::string("src/a.bmp\0", 10), {"a.bmp"}},
      {{"-r", "src"}, "", {"a.bmp", "b.bmp", "sub/c.bmp", "sub/deeper/d.bmp"}},
      {{"-r", "src/sub", "src/a.bmp"}, "", {"sub/c.bmp", "sub/deeper/d.bmp", "a.bmp"}},
      {{"--page", "1", "src/b.bmp"}, "", {"b.bmp"}},
      {{"src/a.bmp[1]"}, "", {"a.bmp"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-p", "-o", "out/new", "-f", "png", "--name", "%i"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = Run(args, c.input);
    EXPECT_EQ(run.exitCode, 0) << c.args[0] << "\n" << run.err;
    std::vector<std::string> expected;
    for (size_t i = 0; i < c.sources.size(); ++i) {
      expected.push_back(Line(c.sources[i], "out/new/" + std::to_string(i + 1) + ".png"));
    }
    EXPECT_EQ(Lines(run.out), expected) << c.args[0];
    fs::remove_all(dir_ / "out");
  }

  // FILE[N] names page N of FILE, unless a file is called so with the brackets.
  fs::create_directories(dir_ / "out");
  WriteBmp(src_ / "c[1].bmp", 8, 6, 60);
  ToolRun run = Run({"-o", "out", "-f", "png", "src/c[1].bmp", "src/b.bmp[1]"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Lines(run.out), (std::vector<std::string>{Line("c[1].bmp", "out/c[1].png"),
                                                      Line("b.bmp", "out/b.png")}));
  // A folder without -r is not a file.
  run = Run({"-o", "out", "-f", "png", "src/sub"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            (src_ / "sub").string() + "\tis a folder (use -r to convert the pictures in it)\n");
}

// N machines, each with --shard K/N, write into one folder exactly what one run writes.
TEST_F(BatchTool, ShardsTogetherWriteWhatOneRunWrites) {
  std::vector<std::string> sources = {"src/a.bmp", "src/b.bmp"};
  for (int i = 0; i < 5; ++i) {
    const fs::path folder = src_ / ("f" + std::to_string(i));
    fs::create_directories(folder);
    WriteBmp(folder / "a.bmp", 8 + i, 6, 50 + i);  // the same name in every folder
    sources.push_back((folder / "a.bmp").string());
  }
  auto contents = [](const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
      files[entry.path().filename().string()] = qvtest::ReadFileText(entry.path());
    }
    return files;
  };
  std::vector<std::string> args = {"-p", "-f", "png", "--name", "%i-%n"};
  std::vector<std::string> single = args;
  single.insert(single.end(), {"-o", "single"});
  single.insert(single.end(), sources.begin(), sources.end());
  const ToolRun one = Run(single);
  ASSERT_EQ(one.exitCode, 0) << one.err;
  ASSERT_EQ(Lines(one.out).size(), 7U);

  for (const int count : {3, 7, 9}) {
    const std::string shared = "shared" + std::to_string(count);
    std::set<std::string> lines;
    for (int k = 1; k <= count; ++k) {
      std::vector<std::string> shard = args;
      shard.insert(shard.end(),
                   {"-o", shared, "--shard", std::to_string(k) + "/" + std::to_string(count)});
      shard.insert(shard.end(), sources.begin(), sources.end());
      const ToolRun part = Run(shard);
      ASSERT_EQ(part.exitCode, 0) << part.err;
      for (const std::string& line : Lines(part.out)) {
        EXPECT_TRUE(lines.insert(line).second) << line;  // each source in one shard only
      }
    }
    EXPECT_EQ(contents(dir_ / shared), contents(dir_ / "single")) << count;
    EXPECT_EQ(lines.size(), 7U) << count;
  }
}

TEST_F(BatchTool, JsonSummary) {
  qvtest::WriteFileText(src_ / "bad.bmp", "BM");
  fs::create_directories(dir_ / "out");
  const ToolRun run =
      Run({"--json", "-o", "out", "-f", "png", "src/a.bmp", "src/bad.bmp", "src/gone.bmp"});
  EXPECT_EQ(run.exitCode, 1);
  const size_t seconds = run.out.find(",\"seconds\":");
  ASSERT_NE(seconds, std::string::npos) << run.out;
  EXPECT_EQ(run.out.substr(0, seconds),
            "{\"converted\":1,\"failed\":[{\"source\":\"" + (src_ / "bad.bmp").string() +
                "\",\"kind\":\"truncated\",\"reason\":\"BMP: file header truncated at byte "
                "0\"},{\"source\":\"" +
                (src_ / "gone.bmp").string() +
                "\",\"kind\":\"I/O error\",\"reason\":\"the file does not exist\"}],"
                "\"outputs\":[{\"source\":\"" +
                (src_ / "a.bmp").string() + "\",\"output\":\"" + (dir_ / "out" / "a.png").string() +
                "\"}],\"skipped\":[],\"cancelled\":false,\"partial\":null,\"warnings\":[],"
                "\"damaged\":[],\"dry_run\":false");
  EXPECT_EQ(run.out.substr(run.out.size() - 2), "}\n");
  EXPECT_EQ(Lines(run.out).size(), 1U);
}

// A damaged GIF (an invalid LZW code after 16 of its 30 rows) fails by default; --lenient converts
// it as far as it was read and prints a warning line on the standard error and lists it under
// "damaged" in --json.
TEST_F(BatchTool, LenientConvertsDamagedFilesWithAWarning) {
  fs::copy_file(fs::path(QV_TEST_DATA) / "gif/bad/pillow-invalid-code.gif", src_ / "c.gif");
  const std::string source = (src_ / "c.gif").string();
  const std::string warning =
      "GIF: invalid LZW code in the data at byte 407: rows 17 to 30 of 30 left blank";
  ToolRun run = Run({"-p", "-o", "out", "-f", "png", "src/c.gif"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, source + "\tGIF: LZW data cannot be decoded at byte 407\n");

  run = Run({"-v", "--lenient", "-o", "out", "-f", "png", "src/c.gif"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, Line("c.gif", "out/c.png") + "\n");
  const std::vector<std::string> lines = Lines(run.err);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Lenient=1"), lines.end()) << run.err;
  EXPECT_NE(std::find(lines.begin(), lines.end(), source + "\twarning: " + warning), lines.end())
      << run.err;
  const auto written = LoadImage(dir_ / "out" / "c.png");
  EXPECT_EQ(written->Alpha(3, 15), 255);
  EXPECT_EQ(written->Alpha(30, 16), 0);

  run = Run({"-q", "--json", "--lenient", "-o", "out", "-f", "png", "src/c.gif"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find(",\"damaged\":[{\"source\":\"" + source + "\",\"warning\":\"" + warning +
                         "\"}]"),
            std::string::npos)
      << run.out;
}

// Ctrl-C: the run stops and the tool exits 130. The signal arrives while the tool reads its list
// of files from a pipe, once its handler is in place (as /proc shows), so nothing depends on
// timing.
TEST_F(BatchTool, InterruptExits130) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const fs::path errFile = dir_ / "err";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir_.Path().c_str()) != 0) _exit(127);
    setenv("QUORVANE_CONFIG_DIR", config_.c_str(), 1);
    dup2(pipeFds[0], STDIN_FILENO);
    close(pipeFds[1]);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, STDERR_FILENO);
    dup2(err, STDOUT_FILENO);
    execl(QV_BATCH_TOOL, QV_BATCH_TOOL, "-o", ".", "-f", "png", "-", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[0]);
  ASSERT_EQ(write(pipeFds[1], "src/a.bmp\n", 10), 10);
  // Wait until SIGINT is caught (bit 2 of SigCgt).
  const std::string status = "/proc/" + std::to_string(pid) + "/status";
  for (bool caught = false; !caught;) {
    std::istringstream text(qvtest::ReadFileText(status));
    for (std::string line; std::getline(text, line);) {
      if (line.rfind("SigCgt:", 0) == 0) {
        caught = (std::stoull(line.substr(7), nullptr, 16) & (1ULL << (SIGINT - 1))) != 0;
      }
    }
    if (!caught) usleep(1000);
  }
  kill(pid, SIGINT);
  close(pipeFds[1]);
  int exitStatus = 0;
  waitpid(pid, &exitStatus, 0);
  ASSERT_TRUE(WIFEXITED(exitStatus));
  EXPECT_EQ(WEXITSTATUS(exitStatus), 130);
  EXPECT_NE(qvtest::ReadFileText(errFile).find("Conversion cancelled"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "a.png"));
}

// The manual page and the completion in docs/ are those the option table makes; every example of
// the README and of the manual page runs as written.
TEST_F(BatchTool, DocumentationIsCurrentAndItsExamplesRun) {
  const fs::path docs = fs::path(QV_SOURCE_DIR) / "docs";
  EXPECT_EQ(Run({"--generate", "man"}).out, qvtest::ReadFileText(docs / "quorvane-batch.1"))
      << "run: cmake --build <build> --target batch-docs";
  EXPECT_EQ(Run({"--generate", "bash"}).out, qvtest::ReadFileText(docs / "quorvane-batch.bash"));

  std::vector<std::string> examples;
  // README: the command lines of the shell blocks of its quorvane-batch section.
  {
    std::istringstream readme(qvtest::ReadFileText(fs::path(QV_SOURCE_DIR) / "README.md"));
    bool section = false, block = false;
    for (std::string line; std::getline(readme, line);) {
      if (line.rfind("## ", 0) == 0) section = line == "## quorvane-batch";
      if (section && line.rfind("```", 0) == 0) {
        block = !block;
      } else if (section && block && line.find("quorvane-batch ") != std::string::npos &&
                 line.find("[options]") == std::string::npos) {
        examples.push_back(line);
      }
    }
  }
  const size_t readmeCount = examples.size();
  EXPECT_GE(readmeCount, 4U);
  // The manual page: the lines between .nf and .fi, unescaped.
  {
    std::istringstream page(qvtest::ReadFileText(docs / "quorvane-batch.1"));
    bool block = false;
    for (std::string line; std::getline(page, line);) {
      if (line == ".nf" || line == ".fi") {
        block = line == ".nf";
        continue;
      }
      if (!block) continue;
      // One character in place of two (not a copied literal, which GCC 12 misjudges: -Wrestrict).
      for (size_t at; (at = line.find("\\-")) != std::string::npos;) line.replace(at, 2, 1, '-');
      for (size_t at; (at = line.find("\\e")) != std::string::npos;) line.replace(at, 2, 1, '\\');
      examples.push_back(line);
    }
  }
  EXPECT_GT(examples.size(), readmeCount);
  const std::string path = fs::path(QV_BATCH_TOOL).parent_path().string() + ":" +
                           (getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin");
  for (const std::string& example : examples) {
    // Each in a fresh folder with two photos.
    const fs::path work = dir_ / "example";
    fs::remove_all(work);
    fs::create_directories(work / "photos");
    fs::create_directories(work / "out");
    WriteBmp(work / "photos" / "a.bmp", 40, 30, 1);
    WriteBmp(work / "photos" / "b.bmp", 30, 40, 2);
    const std::string command = "cd '" + work.string() + "' && PATH='" + path +
                                "' QUORVANE_CONFIG_DIR='" + config_.string() + "' sh -c '" +
                                [&] {
                                  std::string quoted;
                                  for (char c : example)
                                    quoted += c == '\'' ? "'\\''" : std::string(1, c);
                                  return quoted;
                                }() +
                                "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << example;
    bool wrote = false;
    for (const auto& entry : fs::recursive_directory_iterator(work / "out"))
      wrote |= entry.is_regular_file();
    EXPECT_EQ(wrote, example.find("--dry-run") == std::string::npos) << example;
  }
}

TEST_F(BatchTool, PhoneHeicPhotosBecomeUprightJpegsWithTheirExif) {
  // Stored lying on its side with EXIF orientation 6, as heif-enc writes a phone's JPEG.
  const fs::path heic = fs::path(QV_TEST_DATA) / "heif" / "good" / "oriented.heic";
  fs::copy_file(heic, src_ / "p1.heic");
  fs::copy_file(heic, src_ / "p2.HEIC");
  const fs::path out = dir_ / "jpegs";
  fs::create_directories(out);
  ToolRun run =
      Run({"-o", out.string(), "-f", "jpg", "--set", "Exif=1", "src/p1.heic", "src/p2.HEIC"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Lines(run.out).size(), 2U) << run.out;  // one SOURCE<TAB>OUTPUT line each
  for (const char* name : {"p1.jpg", "p2.jpg"}) {
    TImBitmap bitmap;
    TImageIO io(&bitmap);
    ASSERT_TRUE(io.LoadFromFile((out / name).string())) << name;
    EXPECT_EQ(bitmap.Width(), 32) << name;
    EXPECT_EQ(bitmap.Height(), 48) << name;
    // The upright picture has a red square at its top left and is white at the top.
    const TRGB corner = bitmap.Pixel(2, 2);
    EXPECT_GT(corner.r, 200) << name;
    EXPECT_LT(corner.g, 60) << name;
    EXPECT_GT(bitmap.Pixel(20, 1).g, 200) << name;
    EXPECT_TRUE(io.Params().HasExif) << name;
    EXPECT_EQ(io.Params().ExifOrientation, 1) << name;  // upright already: not turned again
  }
}

// WebP, AVIF, HEIC and JPEG XL: the encoder options by name, -Q as the quality, lossless pixels
// exactly as the source's, and the source's EXIF carried (a phone's HEIC, turned upright on
// reading).
TEST_F(BatchTool, WritesWebpAvifAndHeicWithTheirEncoderOptions) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;  // -v prints them
    const char* ext;
    bool exact;
  };
  const Case cases[] = {
      {{"-f", "webp"}, {"WEBP_Com=14", "WEBP_Lossless=0", "WEBP_Effort=4"}, ".webp", false},
      {{"-f", "webp", "--lossless", "--effort", "6", "-Q", "50"},
       {"WEBP_Lossless=1", "WEBP_Effort=6",
        "-Q 50 has no effect: the webp files are coded losslessly"},
       ".webp",
       true},
      {{"-f", "avif", "-Q", "90", "--effort", "9"},
       {"AVIF_Effort=9", "AVIF_Sampling=0", "quality 90 for the avif files"},
       ".avif",
       false},
      {{"-f", "avif", "--lossless", "--effort", "10"}, {"AVIF_Lossless=1"}, ".avif", true},
      {{"-f", "heic", "--effort", "0"}, {"HEIC_Com=8", "HEIC_Effort=0"}, ".heic", false},
      {{"-f", "jxl"}, {"JXL_Com=16", "JXL_Lossless=0", "JXL_Effort=7"}, ".jxl", false},
      {{"-f", "jxl", "--lossless", "--effort", "1"},
       {"JXL_Lossless=1", "JXL_Effort=1"},
       ".jxl",
       true},
  };
  const auto source = LoadImage(src_ / "a.bmp");
  int n = 0;
  for (const Case& c : cases) {
    const fs::path out = dir_ / ("out" + std::to_string(n++));
    std::vector<std::string> args = {"-v", "-p", "-o", out.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("src/a.bmp");
    const ToolRun run = Run(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    for (const std::string& line : c.lines) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << run.err;
    }
    const auto written = LoadImage(out / (std::string("a") + c.ext));
    ASSERT_NE(written, nullptr) << c.ext;
    ASSERT_EQ(written->Width(), 8);
    ASSERT_EQ(written->Height(), 6);
    if (c.exact) {
      for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) EXPECT_EQ(written->Pixel(x, y), source->Pixel(x, y));
      }
    }
  }

  const fs::path heic = fs::path(QV_TEST_DATA) / "heif" / "good" / "oriented.heic";
  fs::copy_file(heic, src_ / "phone.heic");
  // The one metadata switch governs them: --keep-metadata carries the EXIF, --strip (the
  // default) leaves it out; -v names what each output kept.
  for (const char* format : {"webp", "avif", "heic", "jxl"}) {
    for (const char* option : {"--keep-metadata", "--strip", ""}) {
      SCOPED_TRACE(std::string(format) + " " + option);
      const bool keep = std::string(option) == "--keep-metadata";
      const fs::path out = dir_ / (std::string("phone-") + format + option);
      std::vector<std::string> args = {"-v", "-p", "-o", out.string(), "-f", format};
      if (*option != '\0') args.emplace_back(option);
      args.emplace_back("src/phone.heic");
      const ToolRun run = Run(args);
      ASSERT_EQ(run.exitCode, 0) << run.err;
      const fs::path written = out / (std::string("phone.") + format);
      TImBitmap bitmap;
      TImageIO io(&bitmap);
      ASSERT_TRUE(io.LoadFromFile(written.string()));
      EXPECT_EQ(bitmap.Width(), 32);  // upright
      EXPECT_EQ(bitmap.Height(), 48);
      EXPECT_GT(bitmap.Pixel(2, 2).r, 200);  // the red square at the top left
      EXPECT_EQ(io.Params().HasExif, keep);
      std::string said;
      for (const std::string& line : Lines(run.err)) {
        if (line.rfind(written.string() + ": kept ", 0) == 0) said = line;
      }
      EXPECT_EQ(said.find("EXIF") != std::string::npos, keep) << run.err;
      EXPECT_NE(said, "") << run.err;
      if (!keep) continue;
      EXPECT_EQ(io.Params().ExifOrientation, 1);
      EXPECT_EQ(io.Params().ExifYCbCrPositioning, 1);  // a tag of the source's block
    }
  }
  // Where nothing is held the option says so.
  const ToolRun bmp = Run({"-p", "-o", "bmp", "-f", "bmp", "--keep-metadata", "src/phone.heic"});
  EXPECT_EQ(bmp.exitCode, 0) << bmp.err;
  EXPECT_NE(bmp.err.find("--keep-metadata has no effect on bmp outputs"), std::string::npos)
      << bmp.err;
}

// JPEG sources go into JPEG XL files without loss: djxl rebuilds each source byte for byte, one
// after another and on parallel workers. A stream libjxl cannot take as it is is coded from its
// pixels; -Q and resizing code every source from its pixels.
TEST_F(BatchTool, JpegSourcesGoIntoJpegXlSoThatDjxlRebuildsThem) {
  if (std::system("command -v djxl >/dev/null 2>&1") != 0) GTEST_SKIP() << "djxl missing";
  const fs::path data = fs::path(QV_TEST_DATA) / "jxl" / "jpeg";
  fs::copy_file(data / "tagged.jpg", src_ / "tagged.jpg");
  fs::copy_file(data / "tagged.jpg", src_ / "copy.jpeg");
  fs::copy_file(data / "sampled-411.jpg", src_ / "sampled.jpg");
  const std::string source = qvtest::ReadFileText(src_ / "tagged.jpg");
  // What djxl rebuilds of a JPEG XL file: "" when it holds no JPEG to rebuild.
  const auto rebuilt = [this](const fs::path& jxl) {
    const fs::path jpeg = dir_ / "rebuilt.jpg";
    fs::remove(jpeg);
    const std::string command = "djxl " + jxl.string() + " " + jpeg.string() + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return std::string();
    return qvtest::ReadFileText(jpeg);
  };
  struct Case {
    std::vector<std::string> args;
    bool asIs;
  };
  // The source's EXIF is part of what is rebuilt: kept with --keep-metadata.
  const Case cases[] = {
      {{"--keep-metadata", "-j", "1"}, true},
      {{"--keep-metadata", "-j", "2"}, true},
      {{"--keep-metadata", "--lossless", "--effort", "3"}, true},
      {{"--keep-metadata", "-Q", "90"}, false},
      {{"--keep-metadata", "-s", "50%"}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path out = dir_ / ("jxl" + std::to_string(n++));
    std::vector<std::string> args = {"-p", "-o", out.string(), "-f", "jxl"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    for (const char* name : {"src/tagged.jpg", "src/copy.jpeg", "src/sampled.jpg"}) {
      args.push_back(name);
    }
    const ToolRun run = Run(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    SCOPED_TRACE(c.args.front());
    for (const char* name : {"tagged.jxl", "copy.jxl"}) {
      if (c.asIs) {
        EXPECT_EQ(rebuilt(out / name), source) << name;
        EXPECT_LT(fs::file_size(out / name), source.size()) << name;
      } else {
        EXPECT_NE(rebuilt(out / name), source) << name;
      }
    }
    const auto sampled = LoadImage(out / "sampled.jxl");
    ASSERT_NE(sampled, nullptr);
    EXPECT_GT(sampled->Width(), 0);
  }

  // Stripped (the default): still recompressed without loss, and what djxl rebuilds is the source
  // without its EXIF segment: the same coefficients, no camera data.
  const fs::path out = dir_ / "stripped";
  ASSERT_EQ(Run({"-p", "-o", out.string(), "-f", "jxl", "src/tagged.jpg"}).exitCode, 0);
  const std::string stripped = rebuilt(out / "tagged.jxl");
  ASSERT_NE(stripped, "");
  EXPECT_LT(stripped.size(), source.size());
  EXPECT_EQ(stripped.find("Exif"), std::string::npos);
  // The same scan data to the end.
  ASSERT_GT(stripped.size(), 200U);
  EXPECT_EQ(source.substr(source.size() - 200), stripped.substr(stripped.size() - 200));
  qvtest::WriteFileText(dir_ / "stripped.jpg", stripped);
  const auto a = LoadImage(src_ / "tagged.jpg");
  const auto b = LoadImage(dir_ / "stripped.jpg");
  ASSERT_EQ(a->Width(), b->Width());
  ASSERT_EQ(a->Height(), b->Height());
  for (int y = 0; y < a->Height(); ++y) {
    for (int x = 0; x < a->Width(); ++x) ASSERT_EQ(a->Pixel(x, y), b->Pixel(x, y));
  }
  TImBitmap back;
  TImageIO io(&back);
  ASSERT_TRUE(io.LoadFromFile((out / "tagged.jxl").string()));
  EXPECT_FALSE(io.Params().HasExif);
}

// ---- a folder of phone photos ------------------------------------------------------------------

// The standard output of a shell command ("" when it fails).
std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  if (pclose(pipe) != 0) out.clear();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool HaveTools(std::initializer_list<const char*> tools) {
  for (const char* tool : tools) {
    if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) {
      return false;
    }
  }
  return true;
}

// A 240 × 320 upright photo-like picture: smooth colours, a red square at the top left, a dark bar
// near the bottom, and a blue level of its own. No pixel is near white, so its place on a
// rendered page shows.
std::unique_ptr<TImBitmap> UprightPicture(int blue) {
  auto made = std::make_unique<TImBitmap>(240, 320, im24RGB);
  TImBitmap& picture = *made;
  for (int y = 0; y < 320; ++y) {
    for (int x = 0; x < 240; ++x) {
      TRGB c = MakeRGB(static_cast<uint8_t>(40 + x * 160 / 240),
                       static_cast<uint8_t>(30 + y * 150 / 320), static_cast<uint8_t>(blue));
      if (x < 48 && y < 48) c = MakeRGB(230, 20, 20);
      if (y >= 280 && y < 300 && x >= 40 && x < 200) c = MakeRGB(20, 20, 20);
      picture.SetPixel(x, y, c);
    }
  }
  return made;
}

// Mean absolute difference of the colour samples of `region` (x0, y0, w, h of `image`) from
// `picture` scaled to the region (nearest pixel).
double MeanDifference(const TImBitmap& image, int x0, int y0, int w, int h,
                      const TImBitmap& picture) {
  double sum = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const TRGB a = image.Pixel(x0 + x, y0 + y);
      const TRGB b = picture.Pixel(x * picture.Width() / w, y * picture.Height() / h);
      sum += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
    }
  }
  return sum / (3.0 * w * h);
}

TEST_F(BatchTool, FolderOfPhoneHeicPhotosToUprightJpegsAndOnePdf) {
  if (!HaveTools({"heif-enc", "exiftool", "pdfinfo", "pdftoppm"})) {
    GTEST_SKIP() << "heif-enc, exiftool or poppler-utils missing (scripts/deps.sh installs them)";
  }
  // As a phone stores them: the sensor's picture lying on its side (320 × 240), EXIF orientation
  // 6 (turn a quarter clockwise to show), camera tags; HEIC made by heif-enc from that JPEG.
  const fs::path phone = dir_ / "phone";
  fs::create_directories(phone);
  const int blues[] = {60, 120, 180};
  std::vector<std::unique_ptr<TImBitmap>> upright;
  for (int i = 0; i < 3; ++i) {
    upright.push_back(UprightPicture(blues[i]));
    TImBitmap lying(320, 240, im24RGB);
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 320; ++x) lying.SetPixel(x, y, upright.back()->Pixel(239 - y, x));
    }
    const std::string jpeg = (phone / ("IMG_" + std::to_string(i + 1) + ".jpg")).string();
    TImageIO io(&lying);
    io.Params().JpegQuality = 95;
    ASSERT_TRUE(io.SaveToFile(jpeg));
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -Orientation#=6 -Make=QuorvanePhone "
                           "-Model='Test " +
                           std::to_string(i + 1) + "' " + jpeg)
                              .c_str()),
              0);
    const fs::path heic = src_ / ("IMG_" + std::to_string(i + 1) + ".HEIC");
    ASSERT_EQ(
        std::system(("heif-enc -q 90 -o " + heic.string() + " " + jpeg + " >/dev/null").c_str()),
        0);
  }
  const std::vector<std::string> sources = {"src/IMG_1.HEIC", "src/IMG_2.HEIC", "src/IMG_3.HEIC"};

  // To JPEG, with the EXIF block kept and without.
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "EXIF kept" : "EXIF not asked for");
    const fs::path out = dir_ / (keep ? "kept" : "plain");
    fs::create_directories(out);
    std::vector<std::string> args = {"-o",  out.string(), "-f",
                                     "jpg", "--set",      keep ? "Exif=1" : "Exif=0"};
    args.insert(args.end(), sources.begin(), sources.end());
    const ToolRun run = Run(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (int i = 0; i < 3; ++i) {
      const fs::path jpeg = out / ("IMG_" + std::to_string(i + 1) + ".jpg");
      SCOPED_TRACE(jpeg.string());
      const auto bitmap = LoadImage(jpeg);
      ASSERT_EQ(bitmap->Width(), 240);  // upright: the sides of the stored picture swapped
      ASSERT_EQ(bitmap->Height(), 320);
      EXPECT_LT(MeanDifference(*bitmap, 0, 0, 240, 320, *upright[static_cast<size_t>(i)]), 4.0);
      EXPECT_GT(bitmap->Pixel(10, 10).r, 200);  // the red square at the top left
      // exiftool, an independent reader: the camera's tags when asked for, and the orientation
      // reset, since the pixels are upright already (a viewer must not turn them again).
      const std::string tags =
          Capture("exiftool -s -s -s -n -Make -Model -Orientation " + jpeg.string());
      if (keep) {
        EXPECT_EQ(tags, "QuorvanePhone\nTest " + std::to_string(i + 1) + "\n1");
      } else {
        EXPECT_EQ(tags.find("QuorvanePhone"), std::string::npos) << tags;
      }
    }
  }

  // Merged into one PDF: a page per photo, in order, each upright.
  const fs::path pdfs = dir_ / "pdf";
  fs::create_directories(pdfs);
  std::vector<std::string> args = {"--merge", "-o", pdfs.string(), "-f", "pdf"};
  args.insert(args.end(), sources.begin(), sources.end());
  const ToolRun run = Run(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_EQ(Names(pdfs), std::vector<std::string>{"IMG_1.pdf"});
  const std::string pdf = (pdfs / "IMG_1.pdf").string();
  const std::string info = Capture("pdfinfo " + pdf);
  const size_t pages = info.find("\nPages:");
  ASSERT_NE(pages, std::string::npos) << info;
  EXPECT_EQ(std::atoi(info.c_str() + pages + 7), 3) << info;
  const std::string prefix = (dir_ / "page").string();
  ASSERT_EQ(std::system(("pdftoppm -r 36 " + pdf + " " + prefix).c_str()), 0);
  for (int i = 0; i < 3; ++i) {
    const fs::path rendered = prefix + "-" + std::to_string(i + 1) + ".ppm";
    SCOPED_TRACE(rendered.string());
    const auto page = LoadImage(rendered);
    ASSERT_GT(page->Width(), 0);
    // Where the picture lies on the white page.
    int left = page->Width(), top = page->Height(), right = -1, bottom = -1;
    for (int y = 0; y < page->Height(); ++y) {
      for (int x = 0; x < page->Width(); ++x) {
        const TRGB c = page->Pixel(x, y);
        if (c.r + c.g + c.b > 3 * 230) continue;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    ASSERT_GE(right, left);
    const int w = right - left + 1, h = bottom - top + 1;
    // Standing, as the upright picture (3 : 4), not lying (4 : 3).
    EXPECT_NEAR(static_cast<double>(h) / w, 320.0 / 240.0, 0.05) << w << "x" << h;
    EXPECT_LT(MeanDifference(*page, left, top, w, h, *upright[static_cast<size_t>(i)]), 10.0);
  }
}

// Sources stored lying on their side with orientation 6, written by Pillow: untouched by default,
// upright with --auto-orient (also when resized by a percentage, which scales the picture as
// shown), compared with the picture as Pillow shows it.
TEST_F(BatchTool, AutoOrientTurnsJpegAndTiffSourcesUpright) {
  const fs::path data = fs::path(QV_TEST_DATA) / "orientation";
  struct Case {
    const char* source;
    const char* expected;
    int tolerance;  // of the turned picture against Pillow's
  };
  for (const Case& c :
       {Case{"lying6.jpg", "lying6-jpg.png", 12}, Case{"lying6.tif", "lying6-tif.png", 0}}) {
    fs::copy_file(data / c.source, src_ / c.source);
    const auto stored = LoadImage(src_ / c.source);
    ASSERT_EQ(stored->Width(), 24) << c.source;
    const auto upright = LoadImage(data / c.expected);
    ASSERT_EQ(upright->Width(), 16) << c.expected;
    const std::string base = fs::path(c.source).stem().string();
    enum class Want { Stored, Upright, Size };
    const struct {
      std::vector<std::string> args;
      int width, height;
      Want want;
    } rows[] = {
        {{}, 24, 16, Want::Stored},
        {{"--auto-orient"}, 16, 24, Want::Upright},
        {{"--auto-orient", "-s", "50%"}, 8, 12, Want::Size},
        {{"--set", "AutoOrient=1", "--rotate", "90"}, 24, 16, Want::Size},
    };
    for (const auto& row : rows) {
      std::string label = c.source;
      for (const std::string& a : row.args) label += " " + a;
      const fs::path out = dir_ / "out";
      fs::remove_all(out);
      std::vector<std::string> args = {"-v", "-p", "-o", "out", "-f", "png"};
      args.insert(args.end(), row.args.begin(), row.args.end());
      args.push_back("src/" + std::string(c.source));
      const ToolRun run = Run(args);
      ASSERT_EQ(run.exitCode, 0) << label << "\n" << run.err;
      const std::vector<std::string> lines = Lines(run.err);
      const std::string key = row.args.empty() ? "AutoOrient=0" : "AutoOrient=1";
      EXPECT_NE(std::find(lines.begin(), lines.end(), key), lines.end()) << label << run.err;
      const auto written = LoadImage(out / (base + ".png"));
      ASSERT_EQ(written->Width(), row.width) << label;
      ASSERT_EQ(written->Height(), row.height) << label;
      if (row.args.size() == 4) {
        // A quarter turn clockwise of the upright picture: its red top left is at the top right,
        // its blue bottom band on the left.
        EXPECT_GT(written->Pixel(21, 2).r, 200) << label;
        EXPECT_LT(written->Pixel(21, 2).g, 60) << label;
        EXPECT_GT(written->Pixel(2, 2).b, 200) << label;
      }
      if (row.want == Want::Size) continue;
      const TImBitmap& want = row.want == Want::Stored ? *stored : *upright;
      const int tolerance = row.want == Want::Stored ? 0 : c.tolerance;
      int worst = 0;
      for (int y = 0; y < row.height; ++y) {
        for (int x = 0; x < row.width; ++x) {
          const TRGB a = written->Pixel(x, y), b = want.Pixel(x, y);
          worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
        }
      }
      EXPECT_LE(worst, tolerance) << label;
    }
  }
}

}  // namespace
