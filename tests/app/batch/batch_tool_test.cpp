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
// files, so it is not on a terminal, and its standard input is `input`.
ToolRun RunTool(const std::vector<std::string>& args, const fs::path& workDir,
                const fs::path& configDir, const std::string& input = "") {
  const fs::path outFile = workDir / ".stdout", errFile = workDir / ".stderr";
  const fs::path inFile = workDir / ".stdin";
  qvtest::WriteFileText(inFile, input);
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
    const int in = open(inFile.c_str(), O_RDONLY);
    dup2(in, STDIN_FILENO);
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
  fs::remove(inFile);
  return run;
}

// The output formats written today, one by one and merged into one file. A format joins these
// lists when its writer lands; a writer that goes missing fails the test.
const std::set<int> kWritable = {fmtJPEG, fmtBMP, fmtPNG, fmtTGA, fmtPSD, fmtJP2, fmtJ2K, fmtWBMP};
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
  ToolRun Run(const std::vector<std::string>& args, const std::string& input = "") {
    return RunTool(args, dir_.Path(), config_, input);
  }
  // The standard output line of one converted source.
  std::string Line(const std::string& source, const fs::path& output) const {
    return (src_ / source).string() + "\t" + output.string();
  }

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
  EXPECT_EQ(progress[progress.size() - 2], "Processing... a.bmp");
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
      {{"--name", "../%n", "src/a.bmp"}, "--name needs a file name pattern without \"/\""},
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
       {"-o, --dest DIR",    "-f, --format NAME", "--settings FILE",  "--set KEY=VALUE",
        "--brightness N",    "--contrast N",      "--watermark FILE", "--paper NAME",
        "--merge",           "--all-pages",       "-j, --jobs N",     "-q, --quiet",
        "-h, --help",        "JPEG_Com=16",       "ShuiYinPos=5",     "Jobs=0",
        "-Q, --quality N",   "-s, --size SIZE",   "--on-exists WHAT", "--shard K/N",
        "--window-settings", "-n, --dry-run",     "--json",           "--version"}) {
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

}  // namespace
