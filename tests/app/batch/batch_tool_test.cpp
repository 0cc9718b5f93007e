// quorvane-batch end to end: the built program on real files in a temporary folder.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include <memory>
#include <set>
#include <sstream>

#include "app/core/output_options.h"
#include "app/core/pipeline.h"
#include "app/core/run_test_util.h"
#include "image/bitmap.h"
#include "io/image_io.h"
#include "test_util.h"
#include "vect/text_watermark.h"

namespace {

namespace fs = std::filesystem;
using qvtest::LoadImage;
using qvtest::WriteBmp;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs quorvane-batch in `workDir` with its settings folder in `configDir`; its output goes to
// files, so it is not on a terminal.
ToolRun RunTool(const std::vector<std::string>& args, const fs::path& workDir,
                const fs::path& configDir) {
  const fs::path outFile = workDir / ".stdout", errFile = workDir / ".stderr";
  std::vector<std::string> argv = {QV_BATCH_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  for (std::string& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(workDir.c_str()) != 0) _exit(127);
    setenv("QUORVANE_CONFIG_DIR", configDir.c_str(), 1);
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execv(cargs[0], cargs.data());
    _exit(127);
  }
  ToolRun run;
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = qvtest::ReadFileText(outFile);
  run.err = qvtest::ReadFileText(errFile);
  fs::remove(outFile);
  fs::remove(errFile);
  return run;
}

// The output formats written today, one by one and merged into one file. A format joins these
// lists when its writer lands; a writer that goes missing fails the test.
const std::set<int> kWritable = {fmtJPEG, fmtBMP, fmtPNG, fmtGIF,  fmtPCX, fmtDCX, fmtTGA,
                                 fmtPSD,  fmtJP2, fmtJ2K, fmtWBMP, fmtPDF, fmtPS,  fmtTIFF};
const std::set<int> kMergeable = {fmtDCX, fmtPDF, fmtPS, fmtTIFF};

bool HasLanded(int type, bool merged) {
  const int format = kOutputItems[type].FormatId;
  return merged ? kMergeable.count(format) != 0 : kWritable.count(format) != 0;
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class BatchTool : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(config_);
    fs::create_directories(src_);
    WriteBmp(src_ / "a.bmp", 8, 6, 10);
    WriteBmp(src_ / "b.bmp", 8, 6, 20);
  }
  ToolRun Run(const std::vector<std::string>& args) { return RunTool(args, dir_.Path(), config_); }

  qvtest::TempDir dir_;
  fs::path config_ = dir_ / "config";
  fs::path src_ = dir_ / "src";
};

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
        EXPECT_EQ(Lines(run.out).back(), "2 converted, 0 failed") << format;
        const std::vector<std::string> files = merge
                                                   ? std::vector<std::string>{"a" + ext}
                                                   : std::vector<std::string>{"a" + ext, "b" + ext};
        EXPECT_EQ(Names(out), files) << format;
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
        EXPECT_EQ(Lines(run.out).back(), "0 converted, 2 failed") << format;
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
  EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"Processing... a.bmp", "Processing... b.bmp",
                                                      "2 converted, 0 failed"}));
  EXPECT_EQ(run.err, "");
  const std::string first = qvtest::ReadFileText(out / "a.bmp");

  // Again, with a source that does not exist: nothing is replaced, the missing one is listed.
  run = Run({"-q", "--dest=out", "--format=BMP", "src/a.bmp", "src/gone.bmp", "src/b.bmp"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "2 converted, 1 failed\n");  // quiet: no progress lines
  EXPECT_EQ(run.err, (src_ / "gone.bmp").string() + "\tthe file does not exist\n");
  EXPECT_EQ(Names(out), (std::vector<std::string>{"a.bmp", "a_1.bmp", "b.bmp", "b_1.bmp"}));
  EXPECT_EQ(qvtest::ReadFileText(out / "a.bmp"), first);
  EXPECT_EQ(qvtest::ReadFileText(out / "a_1.bmp"), first);

  // A source that is not an image fails with the reader's reason.
  qvtest::WriteFileText(src_ / "text.bmp", "not a bitmap");
  run = Run({"-q", "-o", "out", "-f", "bmp", "src/text.bmp"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err.rfind((src_ / "text.bmp").string() + "\tBMP: ", 0), 0U) << run.err;
  // … and its kind.
  EXPECT_EQ(run.err.substr(run.err.size() - 13), " (truncated)\n") << run.err;
}

// -j 1 and -j 4 write the same files under the same names, with a name taken in the destination
// and a failing source in the middle, and report the same.
TEST_F(BatchTool, OutputsAreTheSameWhateverTheJobs) {
  WriteBmp(src_ / "c.bmp", 300, 200, 30);
  qvtest::WriteFileText(src_ / "bad.bmp", "not a bitmap");
  for (const char* format : {"bmp", "jpg", "png"}) {
    std::map<std::string, std::string> outputs[2];
    std::string reports[2];
    for (int run = 0; run < 2; ++run) {
      const std::string jobs = run == 0 ? "1" : "4";
      const fs::path out = dir_ / (std::string("out-") + format + "-" + jobs);
      fs::create_directories(out);
      qvtest::WriteFileText(out / (std::string("b.") + format), "taken");
      const ToolRun tool =
          Run({"-j", jobs, "-o", out.string(), "-f", format, "--set", "Resize=1", "--set",
               "Scale=70", "src/a.bmp", "src/bad.bmp", "src/b.bmp", "src/c.bmp", "src/a.bmp"});
      EXPECT_EQ(tool.exitCode, 1) << tool.err;
      reports[run] = tool.out + tool.err;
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
    EXPECT_NE(reports[1].find("4 converted, 1 failed"), std::string::npos) << reports[1];
  }
}

TEST_F(BatchTool, SettingsFileSetsAndTheOptionsTheWindowDoesNotStore) {
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  // The window's Convert.ini (in the settings folder) is read when no --settings is given.
  qvtest::WriteFileText(config_ / "Convert.ini", "[CONVERT]\nType=1\nColor=1\n");
  ToolRun run = Run({"-q", "-o", "out", "src/a.bmp"});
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
  EXPECT_NE(missing.err.find("cannot draw the text watermark none.w"), std::string::npos)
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
      {{"-f", "webp", "src/a.bmp"}, "unknown format \"webp\""},
      {{"--set", "Color=9", "src/a.bmp"}, "--set Color must be from 0 to 7"},
      {{"--set", "Colour=1", "src/a.bmp"}, "unknown key Colour"},
      {{"--set", "Scale", "src/a.bmp"}, "--set needs KEY=VALUE"},
      {{"--brightness", "101", "src/a.bmp"}, "--brightness needs an integer from -100 to 100"},
      {{"--paper", "A7", "src/a.bmp"}, "unknown paper \"A7\""},
      {{"-j", "-1", "src/a.bmp"}, "-j needs an integer from 0 to 256, not \"-1\""},
      {{"--jobs=many", "src/a.bmp"}, "--jobs needs an integer from 0 to 256, not \"many\""},
      {{"--merge=1", "src/a.bmp"}, "option --merge takes no value"},
      {{"--settings", "none.ini", "src/a.bmp"}, "cannot read the settings file none.ini"},
      {{"--watermark", "none.png", "src/a.bmp"}, "cannot load the watermark none.png"},
      {{"-o", "missing", "src/a.bmp"}, "\"missing\" does not exist!"},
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
       {"-o, --dest DIR", "-f, --format NAME", "--settings FILE", "--set KEY=VALUE",
        "--brightness N", "--contrast N", "--watermark FILE", "--text-watermark FILE",
        "--paper NAME", "--merge", "--all-pages", "-j, --jobs N", "-q, --quiet", "-h, --help",
        "JPEG_Com=16", "ShuiYinPos=5", "Jobs=0"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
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
  EXPECT_EQ(Lines(run.out).back(), "2 converted, 0 failed");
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

}  // namespace
