// quorvane-batch end to end, continued: signals through a child process (nothing half-written,
// standard output complete for what was written), no name written twice, dry runs that plan
// folders, the texts and kinds of failures, warnings for options that are replaced or have no
// effect, pages that are not there, the syntax people type, the JSON keys, NUL-ended output,
// mirrored folder trees that stay inside the destination, and the text watermark.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "app/batch/batch_tool_util.h"
#include "app/core/conversion_run.h"
#include "app/core/output_options.h"
#include "app/core/pipeline.h"
#include "io/image_io.h"
#include "vect/text_watermark.h"

namespace {

namespace fs = std::filesystem;
using qvtest::FolderNames;
using qvtest::Lines;
using qvtest::LoadImage;
using qvtest::ToolRun;
using qvtest::WriteBmp;

bool AnyHidden(const fs::path& folder) {
  const std::vector<std::string> names = FolderNames(folder);
  return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n[0] == '.'; });
}

// Waits (up to a minute) until `ready` holds.
bool WaitUntil(const std::function<bool()>& ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The tool in the background, for signals.
class Signals : public BatchTool {
 protected:
  // `count` sources big enough that a run of them takes a while.
  std::vector<std::string> BigSources(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "src/s%02d.bmp", i);
      WriteBmp(dir_ / name, 640, 480, i * 7);
      names.push_back(name);
    }
    return names;
  }
  pid_t Start(const std::vector<std::string>& args) {
    qvtest::WriteFileText(dir_ / "in", "");
    // The child truncates them itself, later: what a run before it wrote must not be read.
    qvtest::WriteFileText(dir_ / "out.txt", "");
    qvtest::WriteFileText(dir_ / "err.txt", "");
    return qvtest::StartTool(args, dir_.Path(), config_, dir_ / "out.txt", dir_ / "err.txt",
                             dir_ / "in");
  }
  std::string Out() const { return qvtest::ReadFileText(dir_ / "out.txt"); }
  std::string Err() const { return qvtest::ReadFileText(dir_ / "err.txt"); }
  fs::path out_ = dir_ / "out";
};

// SIGTERM during a merged TIFF: the page in hand is finished, the file takes its name with the
// pages done and says so, nothing temporary stays, and standard output names every page written.
TEST_F(Signals, SigtermDuringAMergedTiffKeepsCompletePages) {
  fs::create_directories(out_);
  std::vector<std::string> args = {"--merge", "-f", "tif", "--compression", "lzw", "-o", "out"};
  const std::vector<std::string> sources = BigSources(16);
  args.insert(args.end(), sources.begin(), sources.end());
  const pid_t pid = Start(args);
  ASSERT_TRUE(WaitUntil([&] { return AnyHidden(out_); }));
  kill(pid, SIGTERM);
  EXPECT_EQ(qvtest::WaitForExit(pid), 143);
  EXPECT_EQ(FolderNames(out_), std::vector<std::string>{"s00.tif"});
  const int pages = CountImagesInFile((out_ / "s00.tif").string());
  EXPECT_GE(pages, 1);
  EXPECT_LT(pages, 16);
  const std::vector<std::string> lines = Lines(Out());
  ASSERT_EQ(static_cast<int>(lines.size()), pages);
  for (int page = 0; page < pages; ++page) {
    EXPECT_EQ(lines[page],
              Line(sources[page].substr(4), "out/s00.tif") + "\t" + std::to_string(page + 1));
    TImBitmap bitmap;
    TImageIO io(&bitmap);
    io.Params().SetPageIndex(page);
    ASSERT_TRUE(io.LoadFromFile((out_ / "s00.tif").string())) << page;
    EXPECT_EQ(bitmap.Width(), 640);
    EXPECT_EQ(bitmap.Pixel(100, 50), LoadImage(dir_ / sources[page])->Pixel(100, 50));
  }
  EXPECT_NE(Err().find("out/s00.tif\tpartial: " + std::to_string(pages) + " of 16 pages"),
            std::string::npos)
      << Err();
  EXPECT_NE(Err().find("Conversion cancelled"), std::string::npos);
}

// SIGKILL cannot be caught: what is left is the temporary file, never one under the final name.
TEST_F(Signals, SigkillDuringAMergedTiffLeavesNoFileUnderItsName) {
  fs::create_directories(out_);
  std::vector<std::string> args = {"--merge", "-f", "tif", "-o", "out"};
  const std::vector<std::string> sources = BigSources(12);
  args.insert(args.end(), sources.begin(), sources.end());
  const pid_t pid = Start(args);
  ASSERT_TRUE(WaitUntil([&] { return AnyHidden(out_); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(pid, SIGKILL);
  EXPECT_EQ(qvtest::WaitForExit(pid), 128 + SIGKILL);
  EXPECT_FALSE(fs::exists(out_ / "s00.tif"));
  EXPECT_EQ(Out(), "");
}

// Two signals: the second drops the picture in hand. One file each, at one image at a time and
// at several: no temporary file stays, and every file written is on standard output.
TEST_F(Signals, ASecondSignalDropsThePictureInHandWithoutDebris) {
  const std::vector<std::string> sources = BigSources(12);
  for (const char* jobs : {"1", "3"}) {
    for (const int signal : {SIGINT, SIGHUP}) {
      fs::remove_all(out_);
      fs::create_directories(out_);
      std::vector<std::string> args = {"-j", jobs, "-f", "png", "-o", "out"};
      args.insert(args.end(), sources.begin(), sources.end());
      const pid_t pid = Start(args);
      ASSERT_TRUE(WaitUntil([&] { return !Out().empty(); }));
      kill(pid, signal);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // two deliveries, not one
      kill(pid, signal);
      EXPECT_EQ(qvtest::WaitForExit(pid), 128 + signal) << jobs;
      EXPECT_FALSE(AnyHidden(out_)) << jobs;
      std::vector<std::string> listed;
      for (const std::string& line : Lines(Out())) {
        listed.push_back(fs::path(line.substr(line.find('\t') + 1)).filename().string());
        EXPECT_EQ(LoadImage(dir_ / line.substr(line.find('\t') + 1))->Width(), 640) << line;
      }
      EXPECT_EQ(FolderNames(out_), listed) << jobs;
      EXPECT_LT(listed.size(), sources.size()) << jobs;
    }
  }
}

// A reader that goes away (| head -1): the run is cancelled, exit 141, nothing half-written.
TEST_F(Signals, AClosedPipeCancelsTheRun) {
  fs::create_directories(out_);
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  qvtest::WriteFileText(dir_ / "in", "");
  std::vector<std::string> args = {"-j", "1", "-f", "png", "-o", "out"};
  const std::vector<std::string> sources = BigSources(8);
  args.insert(args.end(), sources.begin(), sources.end());
  const pid_t pid =
      qvtest::StartTool(args, dir_.Path(), config_, fifo, dir_ / "err.txt", dir_ / "in");
  FILE* reader = std::fopen(fifo.c_str(), "r");
  ASSERT_NE(reader, nullptr);
  char line[4096];
  ASSERT_NE(std::fgets(line, sizeof line, reader), nullptr);
  std::fclose(reader);
  EXPECT_EQ(qvtest::WaitForExit(pid), 128 + SIGPIPE);
  EXPECT_FALSE(AnyHidden(out_));
  EXPECT_LT(FolderNames(out_).size(), sources.size());
  EXPECT_NE(Err().find("Conversion cancelled"), std::string::npos) << Err();
}

// Two sources that map to one name: the second gets the next free name, even under overwrite;
// -v and the JSON say so. The answer to a taken name holds for a merged document too.
TEST_F(BatchTool, NoNameIsWrittenTwiceInARun) {
  fs::create_directories(src_ / "2023");
  fs::create_directories(src_ / "2024");
  WriteBmp(src_ / "2023" / "img_21.bmp", 8, 6, 1);
  WriteBmp(src_ / "2024" / "img_21.bmp", 8, 6, 2);
  for (const char* answer : {"number", "skip", "overwrite"}) {
    fs::remove_all(dir_ / "out");
    const ToolRun run = Run({"-v", "--json", "-r", "--on-exists", answer, "-p", "-o", "out", "-f",
                             "png", "src/2023", "src/2024"});
    EXPECT_EQ(run.exitCode, 0) << answer << run.err;
    const std::string out = (dir_ / "out").string();
    EXPECT_NE(run.out.find("{\"source\":\"" + (src_ / "2024" / "img_21.bmp").string() +
                           "\",\"output\":\"" + out + "/img_21_1.png\",\"instead_of\":\"" + out +
                           "/img_21.png\"}"),
              std::string::npos)
        << answer << run.out;
    EXPECT_NE(run.err.find(": out/img_21.png was written earlier in this run; this output is "
                           "out/img_21_1.png"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(LoadImage(dir_ / "out" / "img_21_1.png")->Pixel(0, 0),
              LoadImage(src_ / "2024" / "img_21.bmp")->Pixel(0, 0));
  }

  // A merged document: numbered, left alone (every source skipped) or replaced.
  const struct {
    const char* answer;
    const char* name;
    const char* skipped;
  } merged[] = {{"number", "out/a_1.tif", nullptr},
                {"skip", nullptr, "skipped: out/a.tif exists"},
                {"overwrite", "out/a.tif", nullptr}};
  for (const auto& m : merged) {
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    qvtest::WriteFileText(dir_ / "out" / "a.tif", "old");
    const ToolRun run = Run(
        {"--merge", "--on-exists", m.answer, "-o", "out", "-f", "tif", "src/a.bmp", "src/b.bmp"});
    EXPECT_EQ(run.exitCode, 0) << m.answer << run.err;
    if (m.name != nullptr) {
      EXPECT_EQ(Lines(run.out), (std::vector<std::string>{Line("a.bmp", m.name) + "\t1",
                                                          Line("b.bmp", m.name) + "\t2"}));
      EXPECT_EQ(CountImagesInFile((dir_ / m.name).string()), 2);
    } else {
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(Lines(run.err).size(), 2U);
      EXPECT_NE(run.err.find(m.skipped), std::string::npos) << run.err;
      EXPECT_EQ(qvtest::ReadFileText(dir_ / "out" / "a.tif"), "old");
    }
  }
}

// --dry-run with -p plans the destination and the mirrored folders it would make, and makes none.
TEST_F(BatchTool, ADryRunPlansTheFoldersItWouldMake) {
  fs::create_directories(src_ / "sub");
  WriteBmp(src_ / "sub" / "c.bmp", 8, 6, 30);
  ToolRun run = Run({"--dry-run", "-p", "-o", "newdir/deeper", "-f", "png", "src/a.bmp"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, Line("a.bmp", "newdir/deeper/a.png") + "\n");
  EXPECT_EQ(run.err, (dir_ / "newdir").string() + "\twould be created\n" +
                         (dir_ / "newdir" / "deeper").string() + "\twould be created\n");
  EXPECT_FALSE(fs::exists(dir_ / "newdir"));

  run = Run({"-n", "--json", "-p", "-r", "--mirror", "-o", "new", "-f", "png", "src"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("\"folders\":[\"" + (dir_ / "new").string() + "\",\"" +
                         (dir_ / "new" / "sub").string() + "\"]"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"output\":\"" + (dir_ / "new" / "sub" / "c.png").string() + "\""),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "new"));
  // Without -p a missing destination is still refused.
  run = Run({"-n", "-o", "newdir", "src/a.bmp"});
  EXPECT_EQ(run.exitCode, 2);
}

bool CanMountTmpfs() {
  return std::system("unshare --user --map-root-user --mount true >/dev/null 2>&1") == 0;
}

// The reason of every failure comes from what went wrong, with its kind; no internal codes.
TEST_F(BatchTool, FailuresSayWhatWentWrong) {
  fs::create_directories(src_ / "folder");
  qvtest::WriteFileText(src_ / "notes.txt", "not a picture\n");
  fs::create_directories(dir_ / "out");
  struct Case {
    std::vector<std::string> sources;
    const char* kind;
    const char* reason;
  };
  const Case cases[] = {
      {{"src/folder"}, "I/O error", "is a folder (use -r to convert the pictures in it)"},
      {{"src/notes.txt"}, "unsupported", "not a picture file"},
      {{"src/gone.bmp"}, "I/O error", "the file does not exist"},
      {{"src/a.bmp[2]"}, "unsupported", "has 1 page"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--json", "-o", "out", "-f", "png"};
    args.insert(args.end(), c.sources.begin(), c.sources.end());
    const ToolRun run = Run(args);
    EXPECT_EQ(run.exitCode, 1) << c.reason;
    EXPECT_NE(
        run.out.find(std::string("\"kind\":\"") + c.kind + "\",\"reason\":\"" + c.reason + "\""),
        std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find(std::string("\t") + c.reason + "\n"), std::string::npos) << run.err;
  }

  // A destination that cannot be written: the system's reason, an I/O error.
  fs::create_directories(dir_ / "locked");
  fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  ToolRun run = Run({"--json", "-o", "locked", "-f", "png", "src/a.bmp"}, "", [] {
    // Root writes anywhere: the tool runs as nobody, to whom the folder is closed as well.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
  });
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(
      run.out.find("\"kind\":\"I/O error\",\"reason\":\"cannot create file \\\"locked/a.png\\\": "
                   "permission denied\""),
      std::string::npos)
      << run.out;

  // A full disk: a small file system of its own (where the machine lets a user mount one).
  if (CanMountTmpfs()) {
    fs::create_directories(dir_ / "small");
    WriteBmp(src_ / "big.bmp", 200, 200, 9);
    const std::string command = "cd '" + dir_.Str() + "' && QUORVANE_CONFIG_DIR='" +
                                config_.string() +
                                "' unshare --user --map-root-user --mount sh -c 'mount -t tmpfs -o "
                                "size=64k tmpfs small && exec " QV_BATCH_TOOL
                                " --json -j 1 -o small -f bmp src/big.bmp' > disk.json 2>/dev/null";
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
    const std::string json = qvtest::ReadFileText(dir_ / "disk.json");
    EXPECT_NE(json.find("\"kind\":\"I/O error\",\"reason\":\"BMP: cannot write the file: no space "
                        "left on device\""),
              std::string::npos)
        << json;
  }

  // Usage errors before the run.
  qvtest::WriteFileText(dir_ / "afile", "x");
  const std::pair<std::vector<std::string>, const char*> usage[] = {
      {{"-o", "afile", "src/a.bmp"}, "\"afile\" is not a folder"},
      {{"--watermark", "nofile.w", "src/a.bmp"},
       "cannot open watermark file nofile.w: no such file or directory"},
      {{"--text-watermark", "src", "src/a.bmp"}, "cannot open watermark file src: is a directory"},
  };
  for (const auto& [args, message] : usage) {
    run = Run(args);
    EXPECT_EQ(run.exitCode, 2) << message;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  }
}

// An option that is replaced or has no effect says so, on standard error and in the JSON.
TEST_F(BatchTool, OptionsReplacedOrWithoutEffectAreNamed) {
  TImBitmap picture(8, 6, im24RGB);
  TImageIO io(&picture);
  io.Params().TiffCompression = 5;
  ASSERT_TRUE(io.SaveToFile((src_ / "lzw.tif").string()));
  fs::create_directories(dir_ / "out");
  struct Case {
    std::vector<std::string> args;
    const char* warning;  // nullptr: none
  };
  const Case cases[] = {
      {{"-f", "tif", "--compression", "g4"},
       "--compression g4 is replaced by lzw in the tif outputs: the pictures are in true colour; "
       "use --colors bw for g4"},
      {{"-f", "tif", "--compression", "g4", "--colors", "bw"}, nullptr},
      {{"-f", "pdf", "--compression", "rle"},
       "--compression rle is replaced by jpeg in the pdf outputs"},
      {{"-f", "pdf", "--compression", "lzw"}, nullptr},
      {{"-f", "pdf", "--compression", "zip"}, nullptr},
      {{"-f", "png", "--background", "red"},
       "--background has no effect on png outputs, which keep transparency"},
      {{"-f", "jpg", "--background", "red"}, nullptr},
      {{"-f", "png", "--dither"},
       "--dither has no effect: the pictures are in true colour (it is for --colors 16 ... 256 "
       "and gif outputs)"},
      {{"-f", "gif", "--dither"}, nullptr},
      {{"-f", "bmp", "--dither", "--colors", "source"}, nullptr},
      {{"-f", "ps", "--compression", "jpeg", "--colors", "bw"},
       "--compression jpeg is replaced by rle in the ps outputs: the pictures are black and white; "
       "black-and-white pages are not coded as JPEG"},
      {{"src/lzw.tif"}, "-f original writes TIFF sources as JPEG-coded TIFF files"},
      {{"-f", "png", "--fill", "red"}, "--fill has no effect"},
      {{"-f", "png", "--fill", "red", "-s", "20x20"}, nullptr},
      {{"-f", "jpg", "--paper", "A5"}, "--paper has no effect on jpg outputs"},
      {{"-f", "png", "-Q", "80"}, "-Q 80 has no effect on png outputs"},
      {{"-f", "tif", "-Q", "80"}, "-Q 80 has no effect: these tif pages are not coded as JPEG"},
      {{"-f", "jpg", "--png-level", "3"}, "--png-level has no effect on jpg outputs"},
      {{"-f", "png", "--png-level", "3"}, nullptr},
      {{"-f", "png", "--shadow"}, "--shadow has no effect without --text"},
      {{"-f", "png", "--mirror"}, "--mirror has no effect without -r"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--json", "-o", "out", "--on-exists", "overwrite"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.args.back() != "src/lzw.tif") args.push_back("src/a.bmp");
    const ToolRun run = Run(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    if (c.warning == nullptr) {
      EXPECT_EQ(run.err, "") << c.args[0];
      EXPECT_NE(run.out.find("\"warnings\":[]"), std::string::npos) << run.out;
    } else {
      EXPECT_NE(run.err.find(std::string("quorvane-batch: warning: ") + c.warning),
                std::string::npos)
          << run.err;
      EXPECT_NE(run.out.find(std::string("\"warnings\":[\"") + c.warning), std::string::npos)
          << run.out;
    }
  }
}

// --page N beyond the pages of a file fails that source, as does a page of a one-page file.
TEST_F(BatchTool, PagesThatAreNotThereFailTheirSource) {
  fs::create_directories(dir_ / "out");
  for (const char* name : {"p1.bmp", "p2.bmp", "p3.bmp", "p4.bmp"}) WriteBmp(src_ / name, 6, 4, 3);
  ToolRun run = Run({"--merge", "-o", "out", "-f", "tif", "--name", "four", "src/p1.bmp",
                     "src/p2.bmp", "src/p3.bmp", "src/p4.bmp"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_EQ(CountImagesInFile((dir_ / "out" / "four.tif").string()), 4);
  run = Run({"--page", "5", "-o", "out", "-f", "png", "out/four.tif"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, (dir_ / "out" / "four.tif").string() + "\thas 4 pages\n");
  run = Run({"--page", "3", "-o", "out", "-f", "png", "--name", "%n_pg%p", "src/a.bmp"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, (src_ / "a.bmp").string() + "\thas 1 page\n");
  EXPECT_FALSE(fs::exists(dir_ / "out" / "a_pg3.png"));
  run = Run({"--page", "4", "-o", "out", "-f", "png", "out/four.tif"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

// Attached values, --opt=value, format aliases from the format table, and name patterns.
TEST_F(BatchTool, TheSyntaxPeopleType) {
  fs::create_directories(dir_ / "out");
  const std::pair<std::vector<std::string>, const char*> plans[] = {
      {{"-oout", "-fjpg"}, "out/a.jpg"},
      {{"-j1", "-Q85", "-o", "out", "-f", "jpeg"}, "out/a.jpg"},
      {{"--dest=out", "--format=tiff"}, "out/a.tif"},
      {{"-o", "out", "-f", "JPE"}, "out/a.jpg"},
      {{"-o", "out", "-f", "eps"}, "out/a.ps"},
      {{"-o", "out", "-f", "j2c"}, "out/a.j2k"},
      {{"-o", "out", "-f", "png", "--name=%n-%e"}, "out/a-bmp.png"},
  };
  for (const auto& [options, output] : plans) {
    std::vector<std::string> args = {"--dry-run"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("src/a.bmp");
    const ToolRun run = Run(args);
    EXPECT_EQ(run.exitCode, 0) << options[0] << run.err;
    EXPECT_EQ(run.out, Line("a.bmp", output) + "\n") << options[0];
  }
  const std::pair<std::vector<std::string>, const char*> refused[] = {
      {{"--name", "%d-%n"},
       "--name: unknown placeholder %d in the name pattern \"%d-%n\" (the placeholders are %n base "
       "name, %e source extension, %p page, %i position in the list (from 1), %% a percent sign)"},
      {{"--name="}, "--name: the name pattern is empty (the placeholders are %n base name"},
      {{"-Qhigh"}, "-Q needs an integer from 1 to 100, not \"high\""},
      {{"-f", "docx"}, "unknown format \"docx\""},
  };
  for (const auto& [options, message] : refused) {
    std::vector<std::string> args = options;
    args.push_back("src/a.bmp");
    const ToolRun run = Run(args);
    EXPECT_EQ(run.exitCode, 2) << message;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  }
}

// -z ends every line of standard output with NUL: names holding tabs and newlines come through.
TEST_F(BatchTool, NulEndedOutputCarriesAnyName) {
  fs::create_directories(dir_ / "out");
  const std::string odd = "tab\tand\nnewline.bmp";
  WriteBmp(src_ / odd, 8, 6, 5);
  const std::string list = std::string("src/a.bmp") + '\0' + "src/" + odd + '\0';
  ToolRun run = Run({"-z", "-o", "out", "-f", "png", "--files-from", "-"}, list);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Lines(run.out, '\0'),
            (std::vector<std::string>{Line("a.bmp", "out/a.png"),
                                      Line(odd, "out/tab\tand\nnewline.png")}));
  EXPECT_EQ(run.out.back(), '\0');
  run = Run({"-z", "--json", "-o", "out", "-f", "png", "src/a.bmp"});
  EXPECT_EQ(run.out.back(), '\0');
  EXPECT_EQ(run.out.find('\n'), std::string::npos);
  // -0 alone reads NUL-separated lists and writes lines ended by newlines, as before.
  run = Run({"-0", "-o", "out", "-f", "png", "--on-exists", "overwrite", "-"},
            std::string("src/a.bmp\0", 10));
  EXPECT_EQ(run.out, Line("a.bmp", "out/a.png") + "\n");
}

// --mirror keeps the folders of a tree under the destination, and only inside it: a link to a
// folder in the tree is not followed, a link in the destination is refused, ".." in the argument
// changes nothing. --include and --exclude choose by the path under the folder argument.
TEST_F(BatchTool, MirroredTreesStayInsideTheDestination) {
  const fs::path tree = src_ / "tree";
  for (const char* sub : {"sub/deep", "skip", "linked"}) fs::create_directories(tree / sub);
  WriteBmp(tree / "a.bmp", 8, 6, 1);
  WriteBmp(tree / "sub" / "b.bmp", 8, 6, 2);
  WriteBmp(tree / "sub" / "deep" / "c.bmp", 8, 6, 3);
  WriteBmp(tree / "skip" / "d.bmp", 8, 6, 4);
  WriteBmp(tree / "linked" / "f.bmp", 8, 6, 6);
  fs::create_directories(dir_ / "elsewhere");
  WriteBmp(dir_ / "elsewhere" / "e.bmp", 8, 6, 5);
  fs::create_directory_symlink(dir_ / "elsewhere", tree / "outside");
  fs::create_directories(dir_ / "out");
  fs::create_directories(dir_ / "victim");
  fs::create_directory_symlink(dir_ / "victim", dir_ / "out" / "linked");

  ToolRun run =
      Run({"-r", "--mirror", "--exclude", "skip/*", "-o", "out", "-f", "png", "src/tree/../tree"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(Lines(run.out), (std::vector<std::string>{
                                Line("tree/a.bmp", "out/a.png"),
                                Line("tree/sub/b.bmp", "out/sub/b.png"),
                                Line("tree/sub/deep/c.bmp", "out/sub/deep/c.png"),
                            }));
  EXPECT_NE(run.err.find("linked/f.bmp\tthe output folder out/linked is a symbolic link"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(fs::is_empty(dir_ / "victim"));
  EXPECT_FALSE(fs::exists(dir_ / "out" / "outside"));
  EXPECT_FALSE(fs::exists(dir_ / "out" / "skip"));
  EXPECT_EQ(FolderNames(dir_ / "elsewhere"), std::vector<std::string>{"e.bmp"});

  fs::remove_all(dir_ / "out");
  fs::create_directories(dir_ / "out");
  run = Run({"-r", "--include", "sub/*", "-o", "out", "-f", "png", "src/tree"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Lines(run.out), (std::vector<std::string>{Line("tree/sub/b.bmp", "out/b.png"),
                                                      Line("tree/sub/deep/c.bmp", "out/c.png")}));
}

// --text draws the text object of TextWatermarkFromText (the editor's, as the ui tests show),
// placed and blended by the watermark options as the window does.
TEST_F(BatchTool, TextWatermarkIsTheEditorsTextObject) {
  WriteBmp(src_ / "photo.bmp", 160, 90, 40);
  fs::create_directories(dir_ / "out");
  const ToolRun run =
      Run({"-o",       "out",          "-f",           "png",      "--text",       "Quorvane 2",
           "--font",   "DejaVu Sans",  "--text-size",  "14",       "--text-color", "#800000",
           "--shadow", "--position",   "bottom-right", "--margin", "6x4",          "--text-opacity",
           "80",       "src/photo.bmp"});
  ASSERT_EQ(run.exitCode, 0) << run.err;

  TTextWatermarkRequest request;
  request.Text = u"Quorvane 2";
  request.Points = 14;
  request.Color = 0x000080;
  request.Shadow = true;
  TImBitmap watermark;
  std::string error;
  ASSERT_TRUE(TextWatermarkFromText(request, watermark, error)) << error;
  TConvertOptions options;
  options.CheckBoxShuiYin = true;
  options.WatermarkCell = 9;
  options.RzSpinEditLR = 6;
  options.RzSpinEditTB = 4;
  options.RzSpinEditTrans = (80 * 255 + 50) / 100;
  auto expected = LoadImage(src_ / "photo.bmp");
  ASSERT_TRUE(ProcessImage(options, *expected, &watermark, 160, 90, false));
  const auto written = LoadImage(dir_ / "out" / "photo.png");
  const auto source = LoadImage(src_ / "photo.bmp");
  ASSERT_EQ(written->Width(), 160);
  int changed = 0;
  for (int y = 0; y < 90; ++y) {
    for (int x = 0; x < 160; ++x) {
      ASSERT_EQ(written->Pixel(x, y), expected->Pixel(x, y)) << x << "," << y;
      changed += written->Pixel(x, y) != source->Pixel(x, y) ? 1 : 0;
    }
  }
  EXPECT_GT(changed, 50) << "the text left no mark";
}

}  // namespace
