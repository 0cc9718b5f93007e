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
const std::set<int> kWritable = {fmtJPEG, fmtBMP, fmtPNG, fmtTGA, fmtWBMP, fmtJP2, fmtJ2K, fmtPSD};
const std::set<int> kMergeable = {};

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
        "--brightness N", "--contrast N", "--watermark FILE", "--paper NAME", "--merge",
        "--all-pages", "-j, --jobs N", "-q, --quiet", "-h, --help", "JPEG_Com=16", "ShuiYinPos=5",
        "Jobs=0"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

}  // namespace
