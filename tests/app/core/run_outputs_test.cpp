// What a run leaves in its destination, with the real codecs: a merged TIFF built under a
// temporary name and named when complete, the pages a cancel keeps, a picture dropped whole by a
// request to stop at once, no name written twice, the answer to a taken name for a merged
// document, output folders that stay inside the destination, and the reasons for sources that
// are not pictures. Each runs one image at a time and four at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/core/conversion_run.h"
#include "app/core/output_names.h"
#include "app/core/output_options.h"
#include "app/core/run_test_util.h"
#include "io/image_io.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using qvtest::Item;
using qvtest::WriteBmp;

// Each case pairs a pattern with a fragment of the problem text that CheckNamePattern must return;
// the check is a substring search, so only that fragment is pinned, and an empty fragment means
// the pattern must pass with an empty answer.
TEST(OutputNames, PatternsAndTheirPlaceholders) {
  struct Case {
    const char* pattern;
    const char* problem;  // part of the text, "" when the pattern is good
  };
  const Case cases[] = {
      {"%n", ""},
      {"%n-%e-p%p-%i%%", ""},
      {"plain", ""},
      {"", "the name pattern is empty (the placeholders are %n base name"},
      {"%d-%n", "unknown placeholder %d in the name pattern \"%d-%n\" (the placeholders are"},
      {"100%", "unknown placeholder % in"},
      {"a/%n", "is not a file name"},
      {"..", "is not a file name"},
  };
  for (const Case& c : cases) {
    const std::string problem = CheckNamePattern(c.pattern);
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "") << c.pattern;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.pattern << ": " << problem;
    }
  }
  // By the expected result, %n takes the base name "photo", %e the extension without its dot, 3
  // fills %p, 12 fills %i and %% gives one literal percent sign.
  EXPECT_EQ(ExpandNamePattern("%n-%e-p%p-%i%%", "photo.JPG", 3, 12), "photo-JPG-p3-12%");
  // A source name without an extension expands %e to nothing.
  EXPECT_EQ(ExpandNamePattern("%e", "noext", 1, 1), "");
}

// The answers 0, 1 and 2 number, skip and replace a taken name, as the expectations on the "old"
// file show.
TEST(OutputNames, ANameIsNeverTakenTwiceInARun) {
  qvtest::TempDir dir;
  const std::string folder = dir.Str() + "/";
  // old.png is on disk before any namer exists, so it counts as a file that was there before the
  // run, not as one the run claimed.
  qvtest::WriteFileText(dir / "old.png", "x");
  for (int onExists : {0, 1, 2}) {
    TOutputNamer namer(onExists);
    TOutputNamer::TChoice first = namer.Choose(folder, "a", ".png");
    EXPECT_EQ(first.Name, folder + "a.png");
    EXPECT_TRUE(first.InsteadOf.empty());
    // Claim marks the name as used in this run, so the next Choose for the same base and extension
    // must move on to a_1.png.
    namer.Claim(first.Name);
    // The name written earlier in the run: the next free one, whatever the answer.
    const TOutputNamer::TChoice second = namer.Choose(folder, "a", ".png");
    EXPECT_EQ(second.Name, folder + "a_1.png") << onExists;
    EXPECT_EQ(second.InsteadOf, folder + "a.png") << onExists;
    EXPECT_FALSE(second.Skip);
    // A file that was there before the run: numbered, skipped or replaced.
    const TOutputNamer::TChoice old = namer.Choose(folder, "old", ".png");
    EXPECT_EQ(old.Name, folder + (onExists == 0 ? "old_1.png" : "old.png")) << onExists;
    EXPECT_EQ(old.Skip, onExists == 1);
    EXPECT_EQ(old.Replaces, onExists == 2);
    // Asking for the next free name after the choice for "old" yields a value that tests true for
    // the answers 0 and 1 and false for 2.
    EXPECT_EQ(static_cast<bool>(namer.NextFreeName(folder, "old", ".png", old)), onExists != 2);
  }
}

// A host that records the outputs announced and can ask the run to stop at once.
class OutputsHost : public qvtest::RecordingHost {
 public:
  bool AbortRequested() const override { return abort; }
  // Records every announced output in order; the optional callback lets a test act at the moment
  // an output is announced.
  void OutputWritten(const TRunResult::TOutput& output) override {
    written.push_back(output);
    if (onWritten) onWritten(output);
  }
  bool abort = false;
  std::vector<TRunResult::TOutput> written;
  std::function<void(const TRunResult::TOutput&)> onWritten;
};

class RunOutputs : public qvtest::RunFixture {
 protected:
  // Parent folders are created first so names such as "x/a.bmp" work; the seed grows by 10 per
  // source (10, 20, 30), so every picture differs in its red and blue and a written output can be
  // matched to its source.
  std::vector<TRunItem> Sources(const std::vector<std::string>& names, int side = 24) const {
    std::vector<TRunItem> items;
    int seed = 0;
    for (const std::string& name : names) {
      fs::create_directories((src_ / name).parent_path());
      WriteBmp(src_ / name, side, side, seed += 10);
      items.push_back(Item(src_ / name));
    }
    return items;
  }
  static std::vector<std::string> Names(const fs::path& folder) {
    return qvtest::FolderNames(folder);
  }

  OutputsHost host_;
};

TEST_P(RunOutputs, AMergedTiffTakesItsNameOnlyWhenComplete) {
  TConvertOptions options = Options(kTypeTiff);
  options.CheckBoxInOne = true;
  std::vector<std::string> seenMidRun;
  host_.onLabel = [&](const std::string& caption) {
    // onLabel fires before c.bmp is worked on, so this snapshot shows the destination while the
    // merged document is still being built.
    if (caption == "c.bmp") seenMidRun = Names(out_);
  };
  const TRunResult result =
      RunConversion(options, Sources({"a.bmp", "b.bmp", "c.bmp"}), nullptr, host_);
  EXPECT_EQ(result.Converted, 3);
  ASSERT_EQ(seenMidRun.size(), 1U);
  // rfind at position 0 is a prefix test: the only entry mid-run must be a hidden temporary name
  // beginning ".a.tif.".
  EXPECT_EQ(seenMidRun[0].rfind(".a.tif.", 0), 0U) << seenMidRun[0];
  EXPECT_EQ(Names(out_), std::vector<std::string>{"a.tif"});
  EXPECT_EQ(CountImagesInFile((out_ / "a.tif").string()), 3);
  // The pages are announced once the document has its name.
  ASSERT_EQ(host_.written.size(), 3U);
  for (int page = 1; page <= 3; ++page) {
    EXPECT_EQ(host_.written[page - 1].Output, (out_ / "a.tif").string());
    EXPECT_EQ(host_.written[page - 1].Page, page);
  }
  // A run that finishes leaves no partial document to report.
  EXPECT_TRUE(result.Partial.Output.empty());
}

TEST_P(RunOutputs, ACancelKeepsThePagesDoneAndSaysHowMany) {
  for (const int type : {kTypeTiff, kTypePdf}) {
    TConvertOptions options = Options(type);
    options.CheckBoxInOne = true;
    // host_ is shared across both formats, so the cancel flag from the previous pass must be
    // cleared.
    host_.cancel = false;
    host_.onLabel = [&](const std::string& caption) {
      // The cancel comes as c is reached; c is still finished, so 3 of the 5 pages are kept and d
      // and e are never started.
      if (caption == "c.bmp") host_.cancel = true;
    };
    const TRunResult result = RunConversion(
        options, Sources({"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp"}), nullptr, host_);
    const std::string name = type == kTypeTiff ? "a.tif" : "a.pdf";
    // The picture in hand (c) is finished; nothing after it is started.
    EXPECT_TRUE(result.Cancelled);
    EXPECT_EQ(result.Converted, 3);
    EXPECT_EQ(result.Partial.Output, (out_ / name).string());
    EXPECT_EQ(result.Partial.Pages, 3);
    EXPECT_EQ(result.Partial.Of, 5);
    EXPECT_EQ(Names(out_), std::vector<std::string>{name});
    EXPECT_EQ(CountImagesInFile((out_ / name).string()), 3);
    EXPECT_EQ(EndMessage(result, host_.messages).Detail,
              (out_ / name).string() + " \u2014 partial: 3 of 5 pages");
    // Removing the document keeps the next pass's check that the destination holds one name exact.
    fs::remove(out_ / name);
  }
}

TEST_P(RunOutputs, AStopAtOnceDropsThePictureInHand) {
  host_.onLabel = [&](const std::string& caption) {
    if (caption != "b.bmp") return;
    // Both flags are set: cancel stops the run and abort asks that the picture in hand, b, be
    // dropped rather than finished.
    host_.cancel = true;
    host_.abort = true;
  };
  const TRunResult result =
      RunConversion(Options(kTypePng), Sources({"a.bmp", "b.bmp", "c.bmp"}, 300), nullptr, host_);
  EXPECT_TRUE(result.Cancelled);
  // The streamed reason is evaluated only when the expectation fails, that is when the list has an
  // entry.
  EXPECT_TRUE(result.FailedFiles.empty()) << result.FailedFiles[0].Reason;
  ASSERT_EQ(result.Converted, 1);
  EXPECT_EQ(Names(out_), std::vector<std::string>{"a.png"});
  ASSERT_EQ(host_.written.size(), 1U);
  EXPECT_EQ(host_.written[0].Output, (out_ / "a.png").string());
}

TEST_P(RunOutputs, NoNameIsWrittenTwiceInARun) {
  // Both a.bmp sources map to a.png, so the second must take a_1.png in every pass.
  const std::vector<TRunItem> items = Sources({"x/a.bmp", "y/a.bmp", "b.bmp"});
  for (const int onExists : {0, 1, 2}) {
    // b.png is rewritten each pass so it is always a file that was there before the run.
    qvtest::WriteFileText(out_ / "b.png", "there before");
    TConvertOptions options = Options(kTypePng);
    options.OnExists = onExists;
    host_.written.clear();
    const TRunResult result = RunConversion(options, items, nullptr, host_);
    // With answer 1 the taken b.png is skipped, leaving two outputs; the other answers give three.
    ASSERT_EQ(result.Outputs.size(), onExists == 1 ? 2U : 3U) << onExists;
    EXPECT_EQ(result.Outputs[0].Output, (out_ / "a.png").string());
    EXPECT_EQ(result.Outputs[1].Output, (out_ / "a_1.png").string()) << onExists;
    EXPECT_EQ(result.Outputs[1].InsteadOf, (out_ / "a.png").string()) << onExists;
    EXPECT_EQ(host_.written.size(), result.Outputs.size());
    const auto second = qvtest::LoadImage(out_ / "a_1.png");
    const auto source = qvtest::LoadImage(src_ / "y" / "a.bmp");
    ASSERT_EQ(second->Width(), 24);
    // y/a.bmp has seed 20, so pixel (5, 5) has red 5*10+20 = 70, which tells it apart from x/a.bmp
    // at 60.
    EXPECT_EQ(second->Pixel(5, 5), source->Pixel(5, 5));
    // Clearing the destination makes each pass start from the same state.
    for (const std::string& name : Names(out_)) fs::remove(out_ / name);
  }
}

TEST_P(RunOutputs, TheAnswerToATakenNameAppliesToTheMergedDocument) {
  const std::vector<TRunItem> items = Sources({"a.bmp", "b.bmp"});
  struct Case {
    int onExists;
    std::vector<std::string> names;
    int pagesOfA;  // pages of a.tif after the run (0: the old file)
  };
  // Answer 0 writes a_1.tif and keeps the old file; 1 skips the whole merged document; 2 replaces
  // a.tif with the two pages.
  const Case cases[] = {{0, {"a.tif", "a_1.tif"}, 0}, {1, {"a.tif"}, 0}, {2, {"a.tif"}, 2}};
  for (const Case& c : cases) {
    qvtest::WriteFileText(out_ / "a.tif", "old");
    TConvertOptions options = Options(kTypeTiff);
    options.CheckBoxInOne = true;
    options.OnExists = c.onExists;
    const TRunResult result = RunConversion(options, items, nullptr, host_);
    EXPECT_EQ(Names(out_), c.names) << c.onExists;
    if (c.pagesOfA == 0) {
      EXPECT_EQ(qvtest::ReadFileText(out_ / "a.tif"), "old") << c.onExists;
    } else {
      EXPECT_EQ(CountImagesInFile((out_ / "a.tif").string()), c.pagesOfA);
    }
    // With the skip answer both sources are reported as skipped and none as converted.
    EXPECT_EQ(result.Skipped.size(), c.onExists == 1 ? 2U : 0U);
    EXPECT_EQ(result.Converted, c.onExists == 1 ? 0 : 2);
    for (const std::string& name : Names(out_)) fs::remove(out_ / name);
  }
}

TEST_P(RunOutputs, OutputFoldersStayInsideTheDestination) {
  fs::create_directories(dir_ / "elsewhere");
  // out_/link is a symbolic link to a folder outside the destination, so writing through it would
  // land in elsewhere.
  fs::create_directory_symlink(dir_ / "elsewhere", out_ / "link");
  std::vector<TRunItem> items = Sources({"a.bmp", "b.bmp", "c.bmp", "d.bmp"});
  items[0].OutputFolder = "sub/deep/";
  items[1].OutputFolder = "../escape/";
  items[2].OutputFolder = "link/";
  // By the expected reasons, failures come in item order: ../escape and sub/./ are both refused as
  // not inside the destination, and link/ as a symbolic link.
  items[3].OutputFolder = "sub/./";
  const TRunResult result = RunConversion(Options(kTypePng), items, nullptr, host_);
  EXPECT_EQ(result.Converted, 1);
  ASSERT_EQ(result.FailedFiles.size(), 3U);
  EXPECT_NE(result.FailedFiles[0].Reason.find("is not inside the destination"), std::string::npos);
  EXPECT_NE(result.FailedFiles[1].Reason.find("is a symbolic link"), std::string::npos)
      << result.FailedFiles[1].Reason;
  EXPECT_NE(result.FailedFiles[2].Reason.find("is not inside the destination"), std::string::npos);
  for (const TFailedSource& failed : result.FailedFiles) EXPECT_EQ(failed.Kind, "I/O error");
  EXPECT_TRUE(fs::exists(out_ / "sub" / "deep" / "a.png"));
  // Neither the escaping folder nor the linked folder may gain anything.
  EXPECT_FALSE(fs::exists(dir_ / "escape"));
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
}

TEST_P(RunOutputs, SourcesThatAreNotPicturesOrPagesThatAreNotThere) {
  fs::create_directories(src_ / "folder");
  qvtest::WriteFileText(src_ / "notes.txt", "not a picture");
  std::vector<TRunItem> items = Sources({"a.bmp"});
  items.push_back(Item(src_ / "folder"));
  items.push_back(Item(src_ / "notes.txt"));
  // Page index 1 of a one-page picture is out of range, so indexes start at 0.
  items.push_back(Item(src_ / "a.bmp", true, 1));
  const TRunResult result = RunConversion(Options(kTypePng), items, nullptr, host_);
  EXPECT_EQ(result.Converted, 1);
  ASSERT_EQ(result.FailedFiles.size(), 3U);
  // Each failure reason is matched exactly, in item order, together with its kind.
  const std::pair<const char*, const char*> expected[] = {
      {kFolderSourceReason, "I/O error"},
      {"not a picture file", "unsupported"},
      {"has 1 page", "unsupported"},
  };
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(result.FailedFiles[i].Reason, expected[i].first);
    EXPECT_EQ(result.FailedFiles[i].Kind, expected[i].second);
  }
}

// Every test runs once with one image at a time and once with four, named with suffixes Jobs1 and
// Jobs4.
INSTANTIATE_TEST_SUITE_P(Jobs, RunOutputs, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& jobs) {
                           return "Jobs" + std::to_string(jobs.param);
                         });

}  // namespace
