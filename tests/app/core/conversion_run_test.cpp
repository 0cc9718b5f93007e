// The conversion run: list order, naming, original-format mode, the write table with its merged
// documents, progress, cancelling, the end message, and the faults it must not have (unchecked
// writes, exceptions that end the batch, a run without output format, replaced files).
#include "app/core/conversion_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "app/core/output_options.h"
#include "codecs/bmp.h"
#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/format_table.h"
#include "codecs/jpeg.h"
#include "codecs/postscript.h"
#include "image/color_management.h"
#include "run_test_util.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using qvtest::Item;
using qvtest::RecordingHost;
using qvtest::WriteBmp;

// ---- stand-ins for codecs that come with their own formats --------------------------------------

// What the stand-ins saw, and how they should misbehave; reset by every test.
struct StandIns {
  std::vector<int> appendIndexes;  // page index of every insert into an existing container
  int failWriteCall = 0;           // the n-th write (1-based) fails; 0: none
  int throwOnPage = 0;             // the n-th document page throws; 0: none
  bool failFinish = false;
  int writes = 0;
  int pages = 0;
} gStandIns;

bool ReadOnePixel(qv::ByteReader&, TImBitmap& bitmap, TIOParams& params, qv::Progress& progress,
                  bool paramsOnly) {
  params.Width = params.Height = params.OriginalWidth = params.OriginalHeight = 1;
  if (!paramsOnly && !bitmap.Allocate(1, 1, im24RGB))
    return progress.Fail(qv::FailKind::kTooLarge, fmtPNG, "allocation");
  return true;
}
// A source with an EXIF block (orientation 6), an XMP packet that says the same, IPTC records and
// a colour profile.
bool ReadWithMetadata(qv::ByteReader& in, TImBitmap& bitmap, TIOParams& params,
                      qv::Progress& progress, bool paramsOnly) {
  params.HasExif = true;
  params.ExifOrientation = 6;
  params.SetXmp("<x:xmpmeta><rdf:Description tiff:Orientation=\"6\"/></x:xmpmeta>");
  params.IptcItems = {{2, 25, {'k', 'w'}}};
  const std::vector<uint8_t> adobe = qv::AdobeRgbProfile();
  params.InputICCProfile.LoadFromBuffer(adobe.data(), adobe.size());
  return ReadOnePixel(in, bitmap, params, progress, paramsOnly);
}
// What the writer was given: "W", then E (EXIF, with its orientation), X (XMP, with the orientation
// it states), I (IPTC), C (colour profile) for each it holds, "-" for each it does not.
bool WriteMetadataStandIn(qv::ByteWriter& out, TImBitmap&, TIOParams& params, qv::Progress&) {
  std::string seen = "W";
  seen += params.HasExif ? "E" + std::to_string(params.ExifOrientation) : "-";
  const size_t at = params.Xmp().find("Orientation=\"");
  seen += at == std::string::npos ? "-" : "X" + params.Xmp().substr(at + 13, 1);
  seen += params.IptcItems.empty() ? "-" : "I";
  seen += params.InputICCProfile.IsValid() ? "C" : "-";
  return out.Write(seen);
}
// "J" and the JPEG quality asked for.
bool WriteJpegStandIn(qv::ByteWriter& out, TImBitmap&, TIOParams& params, qv::Progress&) {
  return out.U8('J') && out.U8(static_cast<uint8_t>(params.JpegQuality));
}
bool WritePngStandIn(qv::ByteWriter& out, TImBitmap&, TIOParams&, qv::Progress&) {
  return out.Write("PNG");
}

// A container of one byte per page (the red value of the first pixel), inserting at the page
// index; the n-th call fails when asked to.
bool InsertPage(qv::ByteReader& existing, qv::ByteWriter& out, TImBitmap& bitmap, TIOParams& params,
                qv::Progress& progress) {
  if (++gStandIns.writes == gStandIns.failWriteCall)
    return progress.Fail(qv::FailKind::kIo, fmtTIFF, "disk full");
  std::vector<uint8_t> pages;
  existing.ReadBytes(pages, existing.Size());
  if (!pages.empty()) gStandIns.appendIndexes.push_back(params.TiffImageIndex);
  const size_t at = std::min<size_t>(static_cast<size_t>(params.TiffImageIndex), pages.size());
  pages.insert(pages.begin() + static_cast<std::ptrdiff_t>(at), bitmap.Pixel(0, 0).r);
  out.Seek(0);
  out.Write(pages.data(), static_cast<int64_t>(pages.size()));
  return out.Truncate(static_cast<int64_t>(pages.size()));
}

// Thrown by a stand-in: an exception of no standard type, which no step of the I/O catches.
struct Explosion {};

// A document of one line per page naming the page's first red value.
class LineDocument : public qv::DocumentWriter {
 public:
  explicit LineDocument(qv::ByteWriter& out) : out_(out) { out_.Write("begin\n"); }
  bool AddPage(TImBitmap& bitmap, TIOParams&, qv::Progress&) override {
    if (++gStandIns.pages == gStandIns.throwOnPage) throw Explosion();
    return out_.Write("page " + std::to_string(bitmap.Pixel(0, 0).r) + "\n");
  }
  bool Finish(TIOParams&, qv::Progress& progress) override {
    if (gStandIns.failFinish) return progress.Fail(qv::FailKind::kIo, fmtPDF, "disk full");
    return out_.Write("end\n");
  }

 private:
  qv::ByteWriter& out_;
};
std::unique_ptr<qv::DocumentWriter> BeginLines(qv::ByteWriter& out, TIOParams&, qv::Progress&) {
  return std::make_unique<LineDocument>(out);
}

bool FailingWrite(qv::ByteWriter& out, TImBitmap&, TIOParams&, qv::Progress& progress) {
  out.Write("half");
  return progress.Fail(qv::FailKind::kIo, fmtBMP, "disk full");
}

// Another program creates the output's name while the BMP is being written.
fs::path gIntruder;
bool WriteWhileAnotherCreatesTheName(qv::ByteWriter& out, TImBitmap& bitmap, TIOParams& params,
                                     qv::Progress& progress) {
  qvtest::WriteFileText(gIntruder, "theirs");
  return qv::bmp::Write(out, bitmap, params, progress);
}

// Every run test runs one image at a time and four at a time: the outcome must be the same.
class RunTest : public qvtest::RunFixture {
 protected:
  void SetUp() override {
    gStandIns = StandIns();
    RunFixture::SetUp();
  }

  // Names in the destination, sorted.
  std::vector<std::string> Outputs() const { return qvtest::FolderNames(out_); }
  // Sources named `names` in the source folder, with seeds 10, 20, 30 …
  std::vector<TRunItem> Sources(const std::vector<std::string>& names) const {
    std::vector<TRunItem> items;
    int seed = 0;
    for (const std::string& name : names) {
      WriteBmp(src_ / name, 4, 2, seed += 10);
      items.push_back(Item(src_ / name));
    }
    return items;
  }
  std::string FailText(const std::vector<fs::path>& failed) const {
    std::string text = host_.messages.Text("MS_Fail") + ":";
    // No literal + temporary string: GCC 12 misjudges that (-Wrestrict).
    for (const fs::path& path : failed) text += '\n' + path.native();
    return text;
  }

  RecordingHost host_;
};

// ---- names -------------------------------------------------------------------------------------

TEST(OutputNames, BaseNamesAndFreeNames) {
  struct Case {
    const char* name;
    const char* base;
    const char* extension;
  };
  const Case cases[] = {
      {"photo.png", "photo", ".png"},   {"a.b.PNG", "a.b", ".PNG"}, {"noext", "noext", ""},
      {"a.b:c", "a.b:c", ""},           {".hidden", "", ".hidden"}, {"trail.", "trail", "."},
      {"dir.d/file", "dir.d/file", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BaseNameOf(c.name), c.base) << c.name;
    EXPECT_EQ(ExtensionWithDotOf(c.name), c.extension) << c.name;
  }

  qvtest::TempDir dir;
  const std::string folder = dir.Str() + "/";
  EXPECT_EQ(MakeOutputName(folder, "MyPhoto", ".png"), folder + "MyPhoto.png");
  qvtest::WriteFileText(dir / "MyPhoto.png", "x");
  qvtest::WriteFileText(dir / "MyPhoto_1.png", "x");
  EXPECT_EQ(MakeOutputName(folder, "MyPhoto", ".png"), folder + "MyPhoto_2.png");
  // A folder or a dangling link takes a name as well as a file does.
  fs::create_directory(dir / "MyPhoto_2.png");
  fs::create_symlink(dir / "nowhere", dir / "MyPhoto_3.png");
  EXPECT_EQ(MakeOutputName(folder, "MyPhoto", ".png"), folder + "MyPhoto_4.png");
}

TEST_P(RunTest, ConvertsCheckedItemsInListOrderWithThePipelineOptions) {
  std::vector<TRunItem> items = Sources({"a.bmp", "b.bmp", "c.bmp"});
  items[1].Checked = false;
  TConvertOptions options = Options(kTypeBmp);
  options.CheckBoxResize = true;
  options.RzSpinEditScale = 50;
  options.CheckBoxRotate = true;
  options.ComboBoxRote = 1;  // 90° clockwise

  const TRunResult result = RunConversion(options, items, nullptr, host_);
  EXPECT_EQ(result.Checked, 2);
  EXPECT_EQ(result.Converted, 2);
  EXPECT_TRUE(result.FailedFiles.empty());
  EXPECT_EQ(Outputs(), (std::vector<std::string>{"a.bmp", "c.bmp"}));
  // 4 × 2 turned clockwise is 2 × 4; half of that is 1 × 2.
  const auto a = qvtest::LoadImage(out_ / "a.bmp");
  EXPECT_EQ(a->Width(), 1);
  EXPECT_EQ(a->Height(), 2);

  // 200 units per checked item; every item's name shows, unchecked ones too.
  EXPECT_EQ(host_.panelTotal, 400);
  EXPECT_EQ(host_.labels, (std::vector<std::string>{"a.bmp", "b.bmp", "c.bmp"}));
  EXPECT_EQ(host_.labelPositions, (std::vector<int>{0, 200, 200}));
  EXPECT_EQ(host_.maxPosition, 400);
  EXPECT_EQ(host_.hideCount, 1);
  ASSERT_EQ(host_.shown.size(), 1U);
  EXPECT_EQ(host_.shown[0].Kind, TMessageKind::Information);
  EXPECT_EQ(host_.shown[0].Caption, "提示");
  EXPECT_EQ(host_.shown[0].Text, "文件转换成功");
}

TEST_P(RunTest, NeverOverwritesAndNumbersDuplicateBaseNames) {
  fs::create_directories(src_ / "x");
  fs::create_directories(src_ / "y");
  WriteBmp(src_ / "x" / "a.bmp", 2, 2, 10);
  WriteBmp(src_ / "y" / "a.bmp", 2, 2, 20);
  qvtest::WriteFileText(out_ / "a.bmp", "older file");
  const std::vector<TRunItem> items = {Item(src_ / "x" / "a.bmp"), Item(src_ / "y" / "a.bmp")};
  RunConversion(Options(kTypeBmp), items, nullptr, host_);
  EXPECT_EQ(Outputs(), (std::vector<std::string>{"a.bmp", "a_1.bmp", "a_2.bmp"}));
  EXPECT_EQ(qvtest::ReadFileText(out_ / "a.bmp"), "older file");
  EXPECT_EQ(qvtest::LoadImage(out_ / "a_1.bmp")->Pixel(0, 0).b, 10);
  EXPECT_EQ(qvtest::LoadImage(out_ / "a_2.bmp")->Pixel(0, 0).b, 20);
}

TEST_P(RunTest, ASourceDeletedDuringTheRunIsListed) {
  // Several at a time, a source may be read before the run shows the item before it.
  if (GetParam() != 1) GTEST_SKIP() << "one image at a time only";
  const std::vector<TRunItem> items = Sources({"one.bmp", "two.bmp", "three.bmp"});
  host_.onLabel = [&](const std::string& caption) {
    if (caption == "one.bmp") fs::remove(src_ / "two.bmp");
  };
  const TRunResult result = RunConversion(Options(kTypeBmp), items, nullptr, host_);
  EXPECT_EQ(Outputs(), (std::vector<std::string>{"one.bmp", "three.bmp"}));
  ASSERT_EQ(result.FailedFiles.size(), 1U);
  EXPECT_EQ(result.FailedFiles[0].Path, (src_ / "two.bmp").string());
  EXPECT_EQ(result.FailedFiles[0].Reason, "the file does not exist");
  ASSERT_EQ(host_.shown.size(), 1U);
  EXPECT_EQ(host_.shown[0].Kind, TMessageKind::Error);
  EXPECT_EQ(host_.shown[0].Caption, "错误");
  EXPECT_EQ(host_.shown[0].Text, FailText({src_ / "two.bmp"}));
  EXPECT_EQ(host_.shown[0].Text, "文件转换错误:\n" + (src_ / "two.bmp").string());
}

// A source whose processing cannot allocate its result is listed as failed ("too large") and
// nothing is written for it; a source that cannot be read is listed with the reader's kind.
TEST_P(RunTest, FailuresCarryTheirKind) {
  std::vector<TRunItem> items = Sources({"a.bmp", "b.bmp"});
  qvtest::WriteFileText(src_ / "text.bmp", "not a bitmap");
  items.push_back(Item(src_ / "text.bmp"));
  TConvertOptions options = Options(kTypeBmp);
  options.CheckBoxResize = true;
  options.RzSpinEditScale = 10000;  // 4 × 2 → 400 × 200
  qvtest::ScopedGlobalSettings settings;
  settings->MaxBitmapBytes = 100000;
  const TRunResult result = RunConversion(options, items, nullptr, host_);
  EXPECT_EQ(result.Converted, 0);
  ASSERT_EQ(result.FailedFiles.size(), 3U);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(result.FailedFiles[k].Kind, "too large") << k;
    EXPECT_FALSE(result.FailedFiles[k].Reason.empty());
  }
  EXPECT_EQ(result.FailedFiles[2].Kind, "truncated");  // shorter than a file header
  EXPECT_TRUE(Outputs().empty());
  EXPECT_EQ(host_.shown.at(0).Kind, TMessageKind::Error);
}

// A tagged source keeps its colour profile in JPEG and PNG outputs; grey outputs, which the
// colour profile cannot describe, carry none.
TEST_P(RunTest, TheSourceColourProfileGoesIntoTheOutput) {
  const std::vector<uint8_t> adobe = qv::AdobeRgbProfile();
  {
    TImBitmap picture(16, 8, im24RGB);
    for (int x = 0; x < 16; ++x) picture.SetPixel(x, 3, MakeRGB(200, 40, static_cast<uint8_t>(x)));
    TImageIO io(&picture);
    ASSERT_TRUE(io.Params().InputICCProfile.LoadFromBuffer(adobe.data(), adobe.size()));
    ASSERT_TRUE(io.SaveToFile((src_ / "tagged.jpg").string(), fmtJPEG));
  }
  struct Case {
    int type;
    int color;
    const char* output;
    bool profile;
  };
  const Case cases[] = {{kTypeJpeg, -1, "tagged.jpg", true},
                        {kTypePng, -1, "tagged.png", true},
                        {kTypeJpeg, kColorGray, "tagged.jpg", false},
                        {kTypePng, kColorGray, "tagged.png", false}};
  for (const Case& c : cases) {
    fs::remove_all(out_);
    fs::create_directories(out_);
    TConvertOptions options = Options(c.type);
    if (c.color >= 0) options.ComboBoxColor = c.color;
    const TRunResult result = RunConversion(options, {Item(src_ / "tagged.jpg")}, nullptr, host_);
    ASSERT_EQ(result.Converted, 1) << c.output;
    TImBitmap back;
    TImageIO reader(&back);
    ASSERT_TRUE(reader.LoadFromFile((out_ / c.output).string())) << c.output;
    EXPECT_EQ(reader.Params().InputICCProfile.Raw() == adobe, c.profile)
        << c.output << " " << c.color;
  }
}

TEST_P(RunTest, OriginalFormatKeepsTheSourceFormatOrFallsBackToJpeg) {
  const qv::ScopedCodecOverride cur({fmtCUR, ReadOnePixel, nullptr, nullptr, nullptr, nullptr, {}});
  const qv::ScopedCodecOverride png(
      {fmtPNG, ReadOnePixel, WritePngStandIn, nullptr, nullptr, nullptr, {}});
  const qv::ScopedCodecOverride jpeg(
      {fmtJPEG, nullptr, WriteJpegStandIn, nullptr, nullptr, nullptr, {}});
  qvtest::WriteFileText(src_ / "pointer.cur", "cursor");
  qvtest::WriteFileText(src_ / "shot.PNG", "png");
  WriteBmp(src_ / "pic.bmp", 2, 2);
  const std::vector<TRunItem> items = {Item(src_ / "pointer.cur"), Item(src_ / "shot.PNG"),
                                       Item(src_ / "pic.bmp")};
  const TRunResult result = RunConversion(Options(kTypeOriginal), items, nullptr, host_);
  EXPECT_EQ(result.Converted, 3);
  EXPECT_EQ(Outputs(), (std::vector<std::string>{"pic.bmp", "pointer.jpg", "shot.PNG"}));
  EXPECT_EQ(qvtest::ReadFileText(out_ / "pointer.jpg"),
            std::string("J") + char(80));  // quality 80
  EXPECT_EQ(qvtest::ReadFileText(out_ / "shot.PNG"), "PNG");
}

TEST_P(RunTest, MergedPdfIsNamedAfterTheFirstSourceWritten) {
  for (int type : {kTypePdf, kTypePs}) {
    const int format = kOutputItems[type].FormatId;
    const qv::ScopedCodecOverride document(
        {format, nullptr, nullptr, nullptr, nullptr, BeginLines, {}});
    fs::remove_all(out_);
    fs::create_directories(out_);
    host_ = RecordingHost();
    std::vector<TRunItem> items = Sources({"first.bmp", "second.bmp", "third.bmp"});
    fs::remove(src_ / "first.bmp");
    TConvertOptions options = Options(type);
    options.CheckBoxInOne = true;
    const TRunResult result = RunConversion(options, items, nullptr, host_);
    const std::string name = type == kTypePdf ? "second.pdf" : "second.ps";
    EXPECT_EQ(Outputs(), std::vector<std::string>{name});
    EXPECT_EQ(qvtest::ReadFileText(out_ / name), "begin\npage 20\npage 30\nend\n");
    EXPECT_EQ(result.Converted, 2);
    EXPECT_EQ(host_.shown.at(0).Text, FailText({src_ / "first.bmp"}));
  }
}

TEST_P(RunTest, MergedTiffAppendsEveryLaterImageAtTheEnd) {
  const qv::ScopedCodecOverride tiff({fmtTIFF, nullptr, nullptr, nullptr, InsertPage, nullptr, {}});
  TConvertOptions options = Options(kTypeTiff);
  options.CheckBoxInOne = true;
  RunConversion(options, Sources({"a.bmp", "b.bmp", "c.bmp"}), nullptr, host_);
  EXPECT_EQ(Outputs(), std::vector<std::string>{"a.tif"});
  EXPECT_EQ(qvtest::ReadFileText(out_ / "a.tif"), std::string({10, 20, 30}));
  EXPECT_EQ(gStandIns.appendIndexes, (std::vector<int>{1, 2}));

  // Without the merge box every source gets its own file; JPEG ignores the box.
  const qv::ScopedCodecOverride jpeg(
      {fmtJPEG, nullptr, WriteJpegStandIn, nullptr, nullptr, nullptr, {}});
  fs::remove(out_ / "a.tif");
  options.CheckBoxInOne = false;
  RunConversion(options, Sources({"a.bmp", "b.bmp"}), nullptr, host_);
  options = Options(kTypeJpeg);
  options.CheckBoxInOne = true;
  RunConversion(options, Sources({"a.bmp", "b.bmp"}), nullptr, host_);
  EXPECT_EQ(Outputs(), (std::vector<std::string>{"a.jpg", "a.tif", "b.jpg", "b.tif"}));
}

// A write that fails is a failed source, and the merged page number stays where it was.
TEST_P(RunTest, AFailedWriteIsAFailedSource) {
  const qv::ScopedCodecOverride tiff({fmtTIFF, nullptr, nullptr, nullptr, InsertPage, nullptr, {}});
  gStandIns.failWriteCall = 1;
  TConvertOptions options = Options(kTypeTiff);
  options.CheckBoxInOne = true;
  const TRunResult result =
      RunConversion(options, Sources({"a.bmp", "b.bmp", "c.bmp"}), nullptr, host_);
  EXPECT_EQ(result.Converted, 2);
  ASSERT_EQ(result.FailedFiles.size(), 1U);
  EXPECT_EQ(result.FailedFiles[0].Reason, "TIFF: disk full");
  // b created the file (named after it), c went to page index 1.
  EXPECT_EQ(Outputs(), std::vector<std::string>{"b.tif"});
  EXPECT_EQ(qvtest::ReadFileText(out_ / "b.tif"), std::string({20, 30}));
  EXPECT_EQ(gStandIns.appendIndexes, std::vector<int>{1});
  EXPECT_EQ(host_.shown.at(0).Text, FailText({src_ / "a.bmp"}));

  // A file of its own: nothing is left behind.
  const std::vector<TRunItem> items = Sources({"a.bmp"});
  const qv::ScopedCodecOverride bmp(
      {fmtBMP, qv::bmp::Read, FailingWrite, nullptr, nullptr, nullptr, {}});
  fs::remove(out_ / "b.tif");
  const TRunResult single = RunConversion(Options(kTypeBmp), items, nullptr, host_);
  EXPECT_EQ(single.Converted, 0);
  ASSERT_EQ(single.FailedFiles.size(), 1U);
  EXPECT_TRUE(Outputs().empty());
}

// An exception in one step fails that source only; the merged document is still finished.
TEST_P(RunTest, AnExceptionFailsOneSourceAndTheDocumentIsFinished) {
  const qv::ScopedCodecOverride pdf({fmtPDF, nullptr, nullptr, nullptr, nullptr, BeginLines, {}});
  TConvertOptions options = Options(kTypePdf);
  options.CheckBoxInOne = true;
  gStandIns.throwOnPage = 2;
  TRunResult result = RunConversion(options, Sources({"a.bmp", "b.bmp", "c.bmp"}), nullptr, host_);
  EXPECT_EQ(Outputs(), std::vector<std::string>{"a.pdf"});
  EXPECT_EQ(qvtest::ReadFileText(out_ / "a.pdf"), "begin\npage 10\npage 30\nend\n");
  ASSERT_EQ(result.FailedFiles.size(), 1U);
  EXPECT_EQ(result.FailedFiles[0].Path, (src_ / "b.bmp").string());
  EXPECT_EQ(result.FailedFiles[0].Reason, "unexpected error");

  // On the first page: the begun document is dropped and the next source begins its own.
  fs::remove(out_ / "a.pdf");
  gStandIns = StandIns();
  gStandIns.throwOnPage = 1;
  result = RunConversion(options, Sources({"a.bmp", "b.bmp"}), nullptr, host_);
  EXPECT_EQ(Outputs(), std::vector<std::string>{"b.pdf"});
  EXPECT_EQ(qvtest::ReadFileText(out_ / "b.pdf"), "begin\npage 20\nend\n");
  EXPECT_EQ(result.Converted, 1);

  // The merged TIFF being built (under its temporary name) vanishes after its first page:
  // appending raises, each later source fails on its own while the run goes on to the end
  // message, and the first page, lost with the file, is listed too.
  const qv::ScopedCodecOverride tiff({fmtTIFF, nullptr, nullptr, nullptr, InsertPage, nullptr, {}});
  fs::remove(out_ / "b.pdf");
  options.ComboBoxType = kTypeTiff;
  host_ = RecordingHost();
  host_.onLabel = [&](const std::string& caption) {
    if (caption != "b.bmp") return;
    for (const std::string& name : Outputs()) fs::remove(out_ / name);
  };
  result = RunConversion(options, Sources({"a.bmp", "b.bmp", "c.bmp"}), nullptr, host_);
  EXPECT_EQ(result.Converted, 0);
  ASSERT_EQ(result.FailedFiles.size(), 3U);
  EXPECT_NE(result.FailedFiles[1].Reason.find("cannot open file"), std::string::npos);
  EXPECT_NE(result.FailedFiles[2].Reason.find("no such file or directory"), std::string::npos);
  EXPECT_EQ(host_.shown.at(0).Text, FailText({src_ / "b.bmp", src_ / "c.bmp", src_ / "a.bmp"}));
  EXPECT_TRUE(Outputs().empty());
  EXPECT_EQ(host_.hideCount, 1);
}

// When the merged document cannot be finished, its pages are lost: their sources failed.
TEST_P(RunTest, ADocumentThatCannotBeFinishedFailsItsSources) {
  const qv::ScopedCodecOverride pdf({fmtPDF, nullptr, nullptr, nullptr, nullptr, BeginLines, {}});
  gStandIns.failFinish = true;
  TConvertOptions options = Options(kTypePdf);
  options.CheckBoxInOne = true;
  const TRunResult result = RunConversion(options, Sources({"a.bmp", "b.bmp"}), nullptr, host_);
  EXPECT_EQ(result.Converted, 0);
  EXPECT_EQ(result.FailedFiles.size(), 2U);
  EXPECT_TRUE(Outputs().empty());
  EXPECT_EQ(host_.shown.at(0).Text, FailText({src_ / "a.bmp", src_ / "b.bmp"}));
}

TEST_P(RunTest, CancelAnsweredNoThenYes) {
  const qv::ScopedCodecOverride pdf({fmtPDF, nullptr, nullptr, nullptr, nullptr, BeginLines, {}});
  TConvertOptions options = Options(kTypePdf);
  options.CheckBoxInOne = true;
  // Cancel pressed while a and c are converted; the first question is answered No.
  host_.onLabel = [&](const std::string& caption) {
    if (caption == "a.bmp" || caption == "c.bmp") host_.cancel = true;
  };
  host_.answers = {false, true};
  const TRunResult result =
      RunConversion(options, Sources({"a.bmp", "b.bmp", "c.bmp", "d.bmp"}), nullptr, host_);
  ASSERT_EQ(host_.questions.size(), 2U);
  EXPECT_EQ(host_.questions[0].Caption, "确认");
  EXPECT_EQ(host_.questions[0].Text, "确实要取消转换吗？");
  EXPECT_EQ(host_.labels, (std::vector<std::string>{"a.bmp", "b.bmp", "c.bmp"}));
  EXPECT_EQ(result.Converted, 3);
  EXPECT_TRUE(result.Cancelled);
  EXPECT_TRUE(host_.cancel);  // the flag stays set
  // The open document is finished with the pages written before the cancel.
  EXPECT_EQ(qvtest::ReadFileText(out_ / "a.pdf"), "begin\npage 10\npage 20\npage 30\nend\n");
  EXPECT_EQ(host_.shown.at(0).Kind, TMessageKind::Information);
  EXPECT_EQ(host_.shown.at(0).Text, "转换被取消");
}

TEST_P(RunTest, FailureWinsOverCancel) {
  std::vector<TRunItem> items = Sources({"a.bmp", "b.bmp"});
  fs::remove(src_ / "a.bmp");
  // Cancel pressed during the last item: every item was attempted, the flag is still set.
  host_.onLabel = [&](const std::string& caption) { host_.cancel = caption == "b.bmp"; };
  TRunResult result = RunConversion(Options(kTypeBmp), items, nullptr, host_);
  EXPECT_TRUE(host_.questions.empty());
  EXPECT_TRUE(result.Cancelled);
  EXPECT_EQ(host_.shown.at(0).Text, FailText({src_ / "a.bmp"}));

  WriteBmp(src_ / "a.bmp", 2, 2);
  host_ = RecordingHost();
  host_.onLabel = [&](const std::string& caption) { host_.cancel = caption == "b.bmp"; };
  result = RunConversion(Options(kTypeBmp), items, nullptr, host_);
  EXPECT_EQ(result.Converted, 2);
  EXPECT_EQ(host_.shown.at(0).Text, "转换被取消");
}

// A damaged GIF (an invalid LZW code after 16 rows) fails by default; with CheckBoxLenient it is
// converted as far as it was read, and the end message names it after the outcome.
TEST_P(RunTest, DamagedSourcesFailUnlessReadLeniently) {
  std::vector<TRunItem> items = Sources({"a.bmp", "b.bmp"});
  fs::copy_file(fs::path(QV_TEST_DATA) / "gif/bad/pillow-invalid-code.gif", src_ / "c.gif");
  items.insert(items.begin() + 1, Item(src_ / "c.gif"));
  TConvertOptions options = Options(kTypePng);
  TRunResult result = RunConversion(options, items, nullptr, host_);
  EXPECT_EQ(result.Converted, 2);
  ASSERT_EQ(result.FailedFiles.size(), 1U);
  EXPECT_EQ(result.FailedFiles[0].Kind, "corrupt");
  EXPECT_TRUE(result.Warnings.empty());
  EXPECT_EQ(host_.shown.at(0).Kind, TMessageKind::Error);

  fs::remove_all(out_);
  fs::create_directories(out_);
  host_ = RecordingHost();
  options.CheckBoxLenient = true;
  result = RunConversion(options, items, nullptr, host_);
  EXPECT_EQ(result.Converted, 3);
  EXPECT_TRUE(result.FailedFiles.empty());
  ASSERT_EQ(result.Warnings.size(), 1U);
  EXPECT_EQ(result.Warnings[0].Path, (src_ / "c.gif").string());
  EXPECT_EQ(result.Warnings[0].Text,
            "GIF: invalid LZW code in the data at byte 407: rows 17 to 30 of 30 left blank");
  ASSERT_EQ(host_.shown.size(), 1U);
  EXPECT_EQ(host_.shown[0].Kind, TMessageKind::Warning);
  EXPECT_EQ(host_.shown[0].Caption, "警告");
  EXPECT_EQ(host_.shown[0].Text, "文件转换成功\n\n" + host_.messages.Text("MS_Damaged") + ":\n" +
                                     (src_ / "c.gif").string());
  const auto written = qvtest::LoadImage(out_ / "c.png");
  ASSERT_EQ(written->Height(), 30);
  EXPECT_EQ(written->Alpha(5, 10), 255);
  EXPECT_EQ(written->Alpha(5, 20), 0);
}

// A file that takes the chosen name while the output is being written is never replaced.
TEST_P(RunTest, ANameTakenDuringTheWriteIsLeftAlone) {
  const std::vector<TRunItem> items = Sources({"a.bmp"});
  const qv::ScopedCodecOverride bmp(
      {fmtBMP, qv::bmp::Read, WriteWhileAnotherCreatesTheName, nullptr, nullptr, nullptr, {}});
  gIntruder = out_ / "a.bmp";
  const TRunResult result = RunConversion(Options(kTypeBmp), items, nullptr, host_);
  EXPECT_EQ(result.Converted, 1);
  EXPECT_EQ(Outputs(), (std::vector<std::string>{"a.bmp", "a_1.bmp"}));
  EXPECT_EQ(qvtest::ReadFileText(out_ / "a.bmp"), "theirs");
  EXPECT_EQ(qvtest::LoadImage(out_ / "a_1.bmp")->Width(), 4);
}

TEST_P(RunTest, KeptMetadataReachesTheWritersThatHoldIt) {
  const qv::ScopedCodecOverride jpeg(
      {fmtJPEG, ReadWithMetadata, WriteMetadataStandIn, nullptr, nullptr, nullptr, {}});
  const qv::ScopedCodecOverride bmp(
      {fmtBMP, ReadWithMetadata, WriteMetadataStandIn, nullptr, nullptr, nullptr, {}});
  qvtest::WriteFileText(src_ / "photo.jpg", "jpeg");
  const std::vector<TRunItem> items = {Item(src_ / "photo.jpg")};
  struct Case {
    int type;
    bool keep;
    bool rotate;
    const char* written;
    const char* reported;
  };
  // The colour profile goes with the pixels whatever the box says; the rest only when it is
  // checked, and only into formats that hold it. A turned picture states orientation 1 in EXIF
  // and XMP alike.
  const Case cases[] = {
      {kTypeJpeg, true, false, "WE6X6IC", "EXIF, XMP, IPTC, ICC profile"},
      {kTypeJpeg, false, false, "W---C", "ICC profile"},
      {kTypeJpeg, true, true, "WE1X1IC", "EXIF, XMP, IPTC, ICC profile"},
      {kTypeOriginal, true, false, "WE6X6IC", "EXIF, XMP, IPTC, ICC profile"},
      {kTypeBmp, true, false, "W----", ""},  // BMP holds none: its colours go to sRGB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + (c.keep ? " keep" : " strip") +
                 (c.rotate ? " turned" : ""));
    fs::remove_all(out_);
    fs::create_directories(out_);
    TConvertOptions options = Options(c.type);
    options.CheckBoxExif = c.keep;
    options.CheckBoxRotate = c.rotate;
    options.ComboBoxRote = 1;
    const TRunResult result = RunConversion(options, items, nullptr, host_);
    ASSERT_EQ(result.Converted, 1);
    ASSERT_EQ(result.Outputs.size(), 1U);
    EXPECT_EQ(qvtest::ReadFileText(result.Outputs[0].Output), c.written);
    EXPECT_EQ(result.Outputs[0].Metadata, c.reported);
  }
}

// ---- start command
// ------------------------------------------------------------------------------

TEST_P(RunTest, StartChecks) {
  TMessageTable messages;
  const std::vector<TRunItem> items = Sources({"a.bmp"});
  std::vector<TRunItem> unchecked = items;
  unchecked[0].Checked = false;
  TConvertOptions noFolder = Options(kTypeBmp);
  noFolder.ComboBoxPath = (dir_ / "missing").string();
  TConvertOptions noFormat = Options(-1);
  TConvertOptions empty = Options(kTypeBmp);
  empty.ComboBoxPath.clear();
  // Outputs beside their sources need no destination.
  TConvertOptions beside = noFolder;
  beside.SameFolder = true;
  struct Case {
    std::vector<TRunItem> items;
    TConvertOptions options;
    std::string message;
    TStartRefusal refusal;
  };
  const Case cases[] = {
      {{}, Options(kTypeBmp), "请先添加需要转换的源文件", TStartRefusal::NoSources},
      {unchecked, Options(kTypeBmp), "请钩选需要转换的源文件", TStartRefusal::NothingChecked},
      {items, empty, "请指定目的文件夹", TStartRefusal::NoDestination},
      // Quoted by appending: GCC 12 misjudges a literal + a temporary string (-Wrestrict).
      {items, noFolder, std::string("\"") + (dir_ / "missing").native() + "\"不存在！",
       TStartRefusal::MissingDestination},
      {items, noFormat, "请选择输出格式", TStartRefusal::NoFormat},
      {items, Options(kTypeBmp), "", TStartRefusal::None},
      {items, beside, "", TStartRefusal::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StartCheckMessage(c.items, c.options, messages), c.message);
    EXPECT_EQ(StartCheck(c.items, c.options), c.refusal) << c.message;
  }
  EXPECT_FALSE(fs::exists(dir_ / "missing"));  // never created
}

TEST_P(RunTest, StartConversionAsksFirstAndRecordsTheDestination) {
  const std::vector<TRunItem> items = Sources({"a.bmp"});
  std::vector<std::string> history = {"/elsewhere", out_.string()};
  host_.answers = {false};
  EXPECT_FALSE(StartConversion(Options(kTypeBmp), items, nullptr, host_, history));
  ASSERT_EQ(host_.questions.size(), 1U);
  EXPECT_EQ(host_.questions[0].Text, "将要进行文件转换，确实要这样执行吗？");
  EXPECT_EQ(host_.panelTotal, -1);  // nothing ran
  EXPECT_EQ(history.front(), "/elsewhere");

  host_.cancel = true;  // left from an earlier run
  const std::optional<TRunResult> result =
      StartConversion(Options(kTypeBmp), items, nullptr, host_, history);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->Converted, 1);
  EXPECT_FALSE(result->Cancelled);
  EXPECT_EQ(history, (std::vector<std::string>{out_.string(), "/elsewhere"}));

  // A refusal is an information box and nothing else.
  host_ = RecordingHost();
  EXPECT_FALSE(StartConversion(Options(kTypeBmp), {}, nullptr, host_, history));
  ASSERT_EQ(host_.shown.size(), 1U);
  EXPECT_EQ(host_.shown[0].Caption, "提示");
  EXPECT_TRUE(host_.questions.empty());
}

// Without an output format the run writes nothing and does not report success.
TEST_P(RunTest, ARunWithoutOutputFormatIsRefused) {
  for (int type : {-1, kOutputItemCount}) {
    host_ = RecordingHost();
    const TRunResult result = RunConversion(Options(type), Sources({"a.bmp"}), nullptr, host_);
    EXPECT_EQ(result.Converted, 0);
    EXPECT_TRUE(Outputs().empty());
    ASSERT_EQ(host_.shown.size(), 1U);
    EXPECT_EQ(host_.shown[0].Text, "请选择输出格式");
  }
}

// ---- several images at a time
// -------------------------------------------------------------------

// Every file of a folder with its bytes.
std::map<std::string, std::string> FolderContents(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] = qvtest::ReadFileText(entry.path());
  }
  return files;
}

// What a run showed and did, for comparing two runs.
struct RunRecord {
  std::map<std::string, std::string> files;
  std::vector<std::string> failed;  // path and reason
  int converted = 0;
  std::vector<std::string> labels;
  std::vector<std::string> shown;
  bool operator==(const RunRecord&) const = default;
};

class ParallelRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gStandIns = StandIns();
    fs::create_directories(src_ / "x");
    // Large enough that the resampler splits each image into bands.
    WriteBmp(src_ / "a.bmp", 400, 300, 10);
    WriteBmp(src_ / "b.bmp", 300, 410, 20);
    WriteBmp(src_ / "x" / "a.bmp", 256, 256, 30);
    WriteBmp(src_ / "d.bmp", 3, 5, 40);
    qvtest::WriteFileText(src_ / "bad.bmp", "BM not really a bitmap");
    TImBitmap png(7, 3, im24RGB);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 7; ++x) png.SetPixel(x, y, MakeRGB(1, static_cast<uint8_t>(x), 3));
    }
    TImageIO io(&png);
    ASSERT_TRUE(io.SaveToFile((src_ / "e.png").string(), fmtPNG));
    // A missing source and an unreadable one in the middle, two sources named a, an unchecked
    // item, and a name that is taken in the destination.
    items_ = {Item(src_ / "a.bmp"),        Item(src_ / "missing.bmp"), Item(src_ / "b.bmp"),
              Item(src_ / "bad.bmp"),      Item(src_ / "x" / "a.bmp"), Item(src_ / "e.png"),
              Item(src_ / "d.bmp", false), Item(src_ / "d.bmp")};
  }

  RunRecord Run(TConvertOptions options, int jobs, const std::vector<std::string>& taken = {}) {
    const fs::path out = dir_ / ("out" + std::to_string(++runs_));
    fs::create_directories(out);
    qvtest::WriteFileText(out / "b.png", "taken");
    qvtest::WriteFileText(out / "a.tif", "taken");
    for (const std::string& name : taken) qvtest::WriteFileText(out / name, "taken");
    options.ComboBoxPath = out.string();
    options.Jobs = jobs;
    gStandIns = StandIns();
    RecordingHost host;
    const TRunResult result = RunConversion(options, items_, nullptr, host);
    RunRecord record;
    record.files = FolderContents(out);
    for (const TFailedSource& failed : result.FailedFiles) {
      record.failed.push_back(failed.Path + "\t" + failed.Reason);
    }
    record.converted = result.Converted;
    record.labels = host.labels;
    for (const auto& shown : host.shown) record.shown.push_back(shown.Caption + "|" + shown.Text);
    EXPECT_EQ(host.hideCount, 1);
    return record;
  }

  qvtest::TempDir dir_;
  fs::path src_ = dir_ / "src";
  std::vector<TRunItem> items_;
  int runs_ = 0;
};

TEST_F(ParallelRunTest, OutputsAreTheSameWhateverTheNumberOfJobs) {
  const qv::ScopedCodecOverride tiff({fmtTIFF, nullptr, nullptr, nullptr, InsertPage, nullptr, {}});
  const qv::ScopedCodecOverride dcx({fmtDCX, nullptr, nullptr, nullptr, InsertPage, nullptr, {}});
  const qv::ScopedCodecOverride pdf({fmtPDF, nullptr, nullptr, nullptr, nullptr, BeginLines, {}});
  const qv::ScopedCodecOverride ps({fmtPS, nullptr, nullptr, nullptr, nullptr, BeginLines, {}});
  struct Case {
    int type;
    bool merge;
    int color;
  };
  const Case cases[] = {
      {kTypeBmp, false, kColorTrueColor},
      {kTypePng, false, kColorTrueColor},
      {kTypeJpeg, false, kColorTrueColor},
      {kTypeOriginal, false, 6},
      {kTypePng, false, 2},
      {kTypeTiff, false, kColorTrueColor},
      {kTypePdf, false, kColorTrueColor},
      {kTypeTiff, true, kColorTrueColor},
      {kTypeDcx, true, kColorGray},
      {kTypePdf, true, kColorTrueColor},
      {kTypePs, true, kColorBlackWhite},
      // Encoders with threads of their own, fewer when images go side by side.
      {kTypeWebp, false, kColorTrueColor},
      {kTypeAvif, false, kColorTrueColor},
      {kTypeJxl, false, kColorTrueColor},
  };
  for (const Case& c : cases) {
    TConvertOptions options;
    options.ComboBoxType = c.type;
    options.CheckBoxInOne = c.merge;
    options.ComboBoxColor = c.color;
    options.CheckBoxResize = true;
    options.RzSpinEditScale = 70;
    const RunRecord serial = Run(options, 1);
    const RunRecord parallel = Run(options, 4);
    const std::string what = std::string(kOutputItems[c.type].Text) + (c.merge ? " merged" : "");
    EXPECT_EQ(parallel, serial) << what;
    EXPECT_EQ(serial.failed.size(), 2U) << what;
    EXPECT_EQ(serial.labels.size(), items_.size()) << what;
  }
  // The names the serial run gave, for one case: existing files are kept, duplicates numbered.
  TConvertOptions options;
  options.ComboBoxType = kTypePng;
  const RunRecord png = Run(options, 4);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : png.files) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.png", "a.tif", "a_1.png", "b.png", "b_1.png",
                                             "d.png", "e.png"}));
  EXPECT_EQ(png.files.at("b.png"), "taken");
  EXPECT_EQ(qvtest::LoadImage(dir_ / ("out" + std::to_string(runs_)) / "b_1.png")->Width(), 300);
}

// The creation date and the random identifier of a PDF, and the creation date of a PostScript
// document, blanked: the rest of two documents written at different times must be the same.
std::string WithoutDates(std::string bytes) {
  auto blank = [&](const std::string& key, size_t length) {
    for (size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1)) {
      const size_t from = at + key.size();
      const size_t end = length != 0 ? from + length : bytes.find('\r', from);
      for (size_t i = from; i < end && i < bytes.size(); ++i) bytes[i] = '#';
    }
  };
  blank("/CreationDate (D:", 14);
  blank("/ID [", 69);
  blank("%%CreationDate: ", 0);
  return bytes;
}

// Merged documents with the real writers: the pages are encoded by the workers and placed in list
// order, so the documents are those of the serial run, byte for byte; with failing sources in the
// middle, names taken in the destination and JPEG data copied as it is beside encoded pages.
TEST_F(ParallelRunTest, MergedDocumentsAreTheSameWhateverTheNumberOfJobs) {
  {
    TImBitmap picture(40, 30, im24RGB);
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 40; ++x)
        picture.SetPixel(x, y, MakeRGB(uint8_t(x * 6), uint8_t(y * 8), 90));
    }
    TImageIO io(&picture);
    ASSERT_TRUE(io.SaveToFile((src_ / "f.jpg").string(), fmtJPEG));
  }
  items_.insert(items_.begin() + 2, Item(src_ / "f.jpg"));
  struct Case {
    int type;
    int list;  // position in the format's compression list
    int color;
    bool resize;
    const char* name;  // of the document
  };
  const Case cases[] = {
      {kTypeTiff, 5, kColorTrueColor, true, "a_1.tif"},   // LZW, a.tif is taken
      {kTypeTiff, 8, kColorGray, false, "a_1.tif"},       // Deflate
      {kTypeTiff, 6, kColorTrueColor, true, "a_1.tif"},   // JPEG
      {kTypeTiff, 4, kColorBlackWhite, true, "a_1.tif"},  // Group 4
      {kTypeTiff, 0, 6, false, "a_1.tif"},                // uncompressed, 256 colours
      {kTypeDcx, 0, kColorTrueColor, true, "a_1.dcx"},
      {kTypeDcx, 0, kColorBlackWhite, false, "a_1.dcx"},
      {kTypePdf, 4, kColorTrueColor, true, "a_1.pdf"},   // LZW
      {kTypePdf, 5, kColorTrueColor, false, "a_1.pdf"},  // JPEG, f.jpg copied as it is
      {kTypePdf, 3, kColorBlackWhite, true, "a_1.pdf"},  // Group 4
      {kTypePdf, 0, kColorGray, true, "a_1.pdf"},        // uncompressed
      {kTypePs, 3, kColorTrueColor, false, "a_1.ps"},    // JPEG, f.jpg copied as it is
      {kTypePs, 0, kColorTrueColor, true, "a_1.ps"},     // run-length
      {kTypePs, 1, kColorBlackWhite, true, "a_1.ps"},    // Group 4
  };
  for (const Case& c : cases) {
    TConvertOptions options;
    options.ComboBoxType = c.type;
    options.CheckBoxInOne = true;
    options.ComboBoxColor = c.color;
    options.CheckBoxResize = c.resize;
    options.RzSpinEditScale = 70;
    const TComList list = c.type == kTypeTiff  ? TComList::Tiff
                          : c.type == kTypePdf ? TComList::Pdf
                                               : TComList::Ps;
    options.ComIndex[static_cast<size_t>(list)] = c.list;
    const std::vector<std::string> taken = {"a.dcx", "a.pdf", "a.ps"};
    RunRecord serial = Run(options, 1, taken);
    RunRecord parallel = Run(options, 4, taken);
    const std::string what =
        std::string(kOutputItems[c.type].Text) + " list item " + std::to_string(c.list);
    ASSERT_EQ(serial.files.count(c.name), 1U) << what;
    for (RunRecord* record : {&serial, &parallel}) {
      for (auto& [name, bytes] : record->files) bytes = WithoutDates(bytes);
    }
    EXPECT_EQ(parallel.files.at(c.name).size(), serial.files.at(c.name).size()) << what;
    EXPECT_EQ(parallel, serial) << what;
    EXPECT_EQ(serial.converted, 6) << what;
    EXPECT_EQ(serial.failed.size(), 2U) << what;
  }
  // The merged TIFF holds the converted sources in list order.
  TConvertOptions options;
  options.ComboBoxType = kTypeTiff;
  options.CheckBoxInOne = true;
  options.ComIndex[static_cast<size_t>(TComList::Tiff)] = 5;
  Run(options, 4);
  const fs::path tiff = dir_ / ("out" + std::to_string(runs_)) / "a_1.tif";
  TImageIO reader;
  EXPECT_EQ(reader.FramesCount(tiff.string()), 6);
  const char* order[] = {"a.bmp", "f.jpg", "b.bmp", "x/a.bmp", "e.png", "d.bmp"};
  for (int page = 0; page < 6; ++page) {
    TImBitmap got;
    TImageIO io(&got);
    io.Params().SetPageIndex(page);
    ASSERT_TRUE(io.LoadFromFile(tiff.string())) << page;
    const auto source = qvtest::LoadImage(src_ / order[page]);
    ASSERT_EQ(got.Width(), source->Width()) << page;
    ASSERT_EQ(got.Height(), source->Height()) << page;
    EXPECT_EQ(got.Pixel(got.Width() - 1, got.Height() - 1),
              source->Pixel(source->Width() - 1, source->Height() - 1))
        << page;
  }
}

// An image larger than the limit runs alone; the outputs stay the same.
TEST_F(ParallelRunTest, LargeImagesRunAlone) {
  TConvertOptions options;
  options.ComboBoxType = kTypeBmp;
  const RunRecord serial = Run(options, 1);
  SetLargeImageBytes(100 * 100 * 4);  // a.bmp, b.bmp and x/a.bmp are large, d and e are not
  const RunRecord parallel = Run(options, 4);
  SetLargeImageBytes(0);
  EXPECT_EQ(parallel, serial);
}

// The working memory of an encoder that needs more than the pixels (JPEG XL's) counts against the
// limit: pictures that are not large as pixels go one at a time into JPEG XL (tiny ones still
// share).
std::atomic<int> gWriting{0};
std::atomic<int> gLargeBeside{0};  // large pictures written while another was being written
bool WriteNoting(qv::ByteWriter& out, TImBitmap& bitmap, TIOParams&, qv::Progress&) {
  const int now = ++gWriting;
  const bool large = bitmap.Width() >= 256;
  if (large && now != 1) ++gLargeBeside;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  if (large && gWriting.load() != 1) ++gLargeBeside;
  --gWriting;
  return out.Write("written", 7);
}

TEST_F(ParallelRunTest, EncoderMemoryCountsAgainstTheLimit) {
  const qv::ScopedCodecOverride writer({fmtJXL, nullptr, WriteNoting});
  TConvertOptions options;
  options.ComboBoxType = kTypeJxl;
  SetLargeImageBytes(400 * 410 * 4);  // no picture here is large as pixels alone
  gLargeBeside = 0;
  const RunRecord record = Run(options, 4);
  SetLargeImageBytes(0);
  EXPECT_EQ(record.converted, 5);
  EXPECT_EQ(gLargeBeside.load(), 0);
  const qv::FormatRow* jxl = qv::FindFormat(fmtJXL);
  ASSERT_NE(jxl, nullptr);
  EXPECT_GT(jxl->encoderBytesPerPixel, 4);
}

// Cancel under several jobs: the items already handed out are dropped, nothing of them is
// written, and what was committed is complete.
TEST_F(ParallelRunTest, CancelLeavesOnlyCompleteOutputs) {
  // Files of their own, a merged document of a stand-in writer, a merged TIFF of the real one.
  for (const int mode : {0, 1, 2}) {
    const bool merge = mode != 0;
    const bool tiff = mode == 2;
    const qv::ScopedCodecOverride pdf({fmtPDF, nullptr, nullptr, nullptr, nullptr, BeginLines, {}});
    const fs::path out = dir_ / ("out" + std::to_string(mode));
    fs::create_directories(out);
    TConvertOptions options;
    options.ComboBoxType = !merge ? kTypeBmp : tiff ? kTypeTiff : kTypePdf;
    options.CheckBoxInOne = merge;
    options.ComboBoxPath = out.string();
    options.Jobs = 4;
    RecordingHost host;
    host.onLabel = [&](const std::string& caption) {
      if (caption == "b.bmp") host.cancel = true;
    };
    host.answers = {true};
    const TRunResult result = RunConversion(options, items_, nullptr, host);
    EXPECT_TRUE(result.Cancelled);
    ASSERT_EQ(host.questions.size(), 1U);
    EXPECT_EQ(host.questions[0].Text, "确实要取消转换吗？");
    // a, the missing source and b were reached; the cancel was asked at bad.bmp.
    EXPECT_EQ(host.labels, (std::vector<std::string>{"a.bmp", "missing.bmp", "b.bmp"}));
    EXPECT_EQ(result.Converted, 2);
    const auto files = FolderContents(out);
    if (tiff) {
      // The document holds the two pages committed, whole.
      ASSERT_EQ(files.size(), 1U);
      const std::string name = (out / "a.tif").string();
      TImageIO reader;
      EXPECT_EQ(reader.FramesCount(name), 2);
      for (int page = 0; page < 2; ++page) {
        TImBitmap got;
        TImageIO io(&got);
        io.Params().SetPageIndex(page);
        ASSERT_TRUE(io.LoadFromFile(name)) << page;
        const auto source = qvtest::LoadImage(src_ / (page == 0 ? "a.bmp" : "b.bmp"));
        ASSERT_EQ(got.Width(), source->Width());
        ASSERT_EQ(got.Height(), source->Height());
        for (int y = 0; y < source->Height(); ++y) {
          ASSERT_EQ(std::memcmp(got.Scanline(y), source->Scanline(y),
                                static_cast<size_t>(source->Width()) * 3),
                    0)
              << page << " row " << y;
        }
      }
    } else if (merge) {
      ASSERT_EQ(files.size(), 1U);
      EXPECT_EQ(files.at("a.pdf"),
                "begin\npage " + std::to_string(qvtest::LoadImage(src_ / "a.bmp")->Pixel(0, 0).r) +
                    "\npage " + std::to_string(qvtest::LoadImage(src_ / "b.bmp")->Pixel(0, 0).r) +
                    "\nend\n");
    } else {
      ASSERT_EQ(files.size(), 2U);
      for (const char* name : {"a.bmp", "b.bmp"}) {
        ASSERT_TRUE(files.count(name)) << name;
        const auto written = qvtest::LoadImage(out / name);
        const auto source = qvtest::LoadImage(src_ / name);
        ASSERT_EQ(written->Width(), source->Width()) << name;
        ASSERT_EQ(written->Height(), source->Height()) << name;
        for (int y = 0; y < source->Height(); ++y) {
          ASSERT_EQ(std::memcmp(written->Scanline(y), source->Scanline(y),
                                static_cast<size_t>(source->Width()) * 3),
                    0)
              << name << " row " << y;
        }
      }
    }
  }
}

// Every item of the list gets its outcome, in list order, for the window's result column.
TEST_P(RunTest, EveryItemCarriesItsOutcome) {
  std::vector<TRunItem> items = Sources({"a.bmp", "b.bmp", "c.bmp", "d.bmp"});
  items[1].Checked = false;
  fs::remove(src_ / "c.bmp");
  qvtest::WriteFileText(out_ / "d.bmp", "taken");
  TConvertOptions options = Options(kTypeBmp);
  options.OnExists = 1;  // skip a taken name
  const TRunResult result = RunConversion(options, items, nullptr, host_);
  ASSERT_EQ(result.Items.size(), 4U);
  EXPECT_EQ(result.Items[0].Outcome, TItemOutcome::Converted);
  EXPECT_EQ(result.Items[0].Output, (out_ / "a.bmp").string());
  EXPECT_EQ(result.Items[1].Outcome, TItemOutcome::NotDone);
  EXPECT_EQ(result.Items[2].Outcome, TItemOutcome::Failed);
  EXPECT_EQ(result.Items[2].Reason, "the file does not exist");
  EXPECT_EQ(result.Items[3].Outcome, TItemOutcome::Skipped);
  EXPECT_EQ(result.Items[3].Output, (out_ / "d.bmp").string());
  EXPECT_EQ(result.NotDone(), 0);
  // The count went up by one per checked item.
  EXPECT_EQ(host_.counts, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(host_.countTotal, 3);

  // A cancel leaves the rest not done.
  RecordingHost cancelling;
  cancelling.onLabel = [&cancelling](const std::string& caption) {
    if (caption == "b.bmp") cancelling.cancel = true;
  };
  WriteBmp(src_ / "c.bmp", 2, 2);
  items[1].Checked = true;
  const TRunResult cancelled = RunConversion(Options(kTypeBmp), items, nullptr, cancelling);
  EXPECT_TRUE(cancelled.Cancelled);
  EXPECT_EQ(cancelled.Converted, 2);  // a, and b during which the cancel came
  EXPECT_EQ(cancelled.NotDone(), 2);
  EXPECT_EQ(cancelled.Items[2].Outcome, TItemOutcome::NotDone);
}

TEST_P(RunTest, SameFolderWritesBesideEachSource) {
  fs::create_directories(src_ / "x");
  fs::create_directories(src_ / "y");
  WriteBmp(src_ / "x" / "a.bmp", 2, 2, 10);
  WriteBmp(src_ / "y" / "b.bmp", 2, 2, 20);
  TConvertOptions options = Options(kTypePng);
  options.SameFolder = true;
  options.ComboBoxPath.clear();
  std::vector<std::string> history = {"/kept"};
  const std::optional<TRunResult> result = StartConversion(
      options, {Item(src_ / "x" / "a.bmp"), Item(src_ / "y" / "b.bmp")}, nullptr, host_, history);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->Converted, 2);
  EXPECT_TRUE(fs::exists(src_ / "x" / "a.png"));
  EXPECT_TRUE(fs::exists(src_ / "y" / "b.png"));
  EXPECT_TRUE(Outputs().empty());
  EXPECT_EQ(history, std::vector<std::string>{"/kept"});  // no destination was used
}

// A reader that takes its time and says how far it has come, so that the bar can follow the
// workers within an image.
bool ReadSlowly(qv::ByteReader& in, TImBitmap& bitmap, TIOParams& params, qv::Progress& progress,
                bool paramsOnly) {
  if (paramsOnly) return qv::bmp::Read(in, bitmap, params, progress, true);
  for (int percent : {10, 35, 60, 85}) {
    progress.Report(percent);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  qv::Progress quiet;  // the reader's own percents would start again from 0
  const bool read = qv::bmp::Read(in, bitmap, params, quiet, false);
  progress.Report(100);
  return read;
}

TEST_P(RunTest, TheBarFollowsTheWorkersAndNeverGoesBack) {
  const qv::ScopedCodecOverride bmp(
      {fmtBMP, ReadSlowly, qv::bmp::Write, nullptr, nullptr, nullptr, {}});
  const std::vector<TRunItem> items = Sources({"a.bmp", "b.bmp", "c.bmp", "d.bmp"});
  const TRunResult result = RunConversion(Options(kTypeBmp), items, nullptr, host_);
  EXPECT_EQ(result.Converted, 4);
  EXPECT_EQ(host_.counts, (std::vector<int>{0, 1, 2, 3, 4}));
  // Positions within an item's loading show, not only whole items.
  EXPECT_TRUE(std::any_of(host_.positions.begin(), host_.positions.end(),
                          [](int p) { return p % 100 != 0; }));
  EXPECT_EQ(host_.maxPosition, 800);
  // Apart from the label of the next item, which comes with the items done, the bar only grows.
  int highest = 0;
  for (size_t i = 0; i < host_.positions.size(); ++i) {
    const int p = host_.positions[i];
    const bool label = std::find(host_.labelPositions.begin(), host_.labelPositions.end(), p) !=
                       host_.labelPositions.end();
    if (!label) {
      EXPECT_GE(p, highest) << "step " << i;
    }
    highest = std::max(highest, p);
  }
}

TEST(PlannedOutputName, TheFirstCheckedItemAsTheRunWouldName) {
  qvtest::TempDir dir;
  std::vector<TRunItem> items = {Item(dir / "a.bmp", false), Item(dir / "b.bmp")};
  TConvertOptions options;
  options.ComboBoxType = kTypePng;
  options.ComboBoxPath = (dir / "out").string();
  options.NamePattern = "%n-%i";
  fs::create_directories(dir / "out");
  EXPECT_EQ(PlannedOutputName(options, items), (dir / "out" / "b-2.png").string());
  qvtest::WriteFileText(dir / "out" / "b-2.png", "x");
  EXPECT_EQ(PlannedOutputName(options, items), (dir / "out" / "b-2_1.png").string());
  options.OnExists = 2;  // overwrite
  EXPECT_EQ(PlannedOutputName(options, items), (dir / "out" / "b-2.png").string());
  options.SameFolder = true;
  options.NamePattern.clear();
  options.ComboBoxType = kTypeOriginal;
  EXPECT_EQ(PlannedOutputName(options, items), (dir / "b.bmp").string());
  items[1].Checked = false;
  EXPECT_EQ(PlannedOutputName(options, items), "");
}

INSTANTIATE_TEST_SUITE_P(Jobs, RunTest, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& jobs) {
                           return "Jobs" + std::to_string(jobs.param);
                         });

// ---- loading
// ------------------------------------------------------------------------------------

TEST(EndMessage, DamagedSourcesFollowTheOutcome) {
  const TMessageTable messages;
  TRunResult result;
  result.Converted = 2;
  result.Warnings = {{"/p/a.gif", "GIF: invalid LZW code"}, {"/p/b.jpg", "JPEG: data end early"}};
  const std::string damaged = "\n\n" + messages.Text("MS_Damaged") + ":\n/p/a.gif\n/p/b.jpg";
  const std::string damagedDetail =
      "/p/a.gif \u2014 GIF: invalid LZW code\n/p/b.jpg \u2014 JPEG: data end early";
  TEndMessage end = EndMessage(result, messages);
  EXPECT_EQ(end.Kind, TMessageKind::Warning);
  EXPECT_EQ(end.Caption, messages.Text("MS_Warning"));
  EXPECT_EQ(end.Text, messages.Text("MS_Succeed") + damaged);
  EXPECT_EQ(end.Detail, damagedDetail);

  result.Cancelled = true;
  end = EndMessage(result, messages);
  EXPECT_EQ(end.Kind, TMessageKind::Information);
  EXPECT_EQ(end.Text, messages.Text("MS_Canceled") + damaged);

  result.FailedFiles = {{"/p/c.png", "PNG: CRC error", "corrupt"}};
  end = EndMessage(result, messages);
  EXPECT_EQ(end.Kind, TMessageKind::Error);
  EXPECT_EQ(end.Text, messages.Text("MS_Fail") + ":\n/p/c.png" + damaged);
  EXPECT_EQ(end.Detail, "/p/c.png \u2014 PNG: CRC error\n" + damagedDetail);

  // Without damaged sources the messages are as they always were.
  result.Warnings.clear();
  EXPECT_EQ(EndMessage(result, messages).Text, messages.Text("MS_Fail") + ":\n/p/c.png");
  EXPECT_EQ(EndMessage(result, messages).Detail, "/p/c.png \u2014 PNG: CRC error");
}

TEST(LoadSourceImage, ConversionAndPreviewModes) {
  qvtest::TempDir dir;
  WriteBmp(dir / "wide.bmp", 1000, 400);
  TImBitmap bitmap;
  int w = 0, h = 0;
  ASSERT_TRUE(LoadSourceImage((dir / "wide.bmp").string(), bitmap, w, h, false, 0));
  EXPECT_EQ(bitmap.Width(), 1000);
  EXPECT_EQ(w, 1000);
  EXPECT_EQ(h, 400);

  // Preview: fitted into 500 × 500; the stored size is still the source's.
  TImageIO reader;
  int calls = 0;
  reader.OnProgress = [&calls](TImageIO&, int) { ++calls; };
  std::vector<int> percents;
  TImBitmap preview;
  ASSERT_TRUE(LoadSourceImage((dir / "wide.bmp").string(), preview, w, h, true, 0, &reader,
                              [&percents](int percent) { percents.push_back(percent); }));
  EXPECT_EQ(preview.Width(), 500);
  EXPECT_EQ(preview.Height(), 200);
  EXPECT_EQ(w, 1000);
  EXPECT_EQ(h, 400);
  EXPECT_FALSE(percents.empty());
  EXPECT_EQ(calls, 0);
  EXPECT_NE(reader.Bitmap(), &preview);  // detached again
  ASSERT_TRUE(reader.OnProgress);        // and the reader's own handler is back

  EXPECT_FALSE(LoadSourceImage((dir / "missing.bmp").string(), bitmap, w, h, true, 0));
}

TEST(LoadSourceImage, PreviewDecodesHeifAndWebpAtReducedSize) {
  // Both sources are 800 × 600; the HEIC holds a 560 × 420 thumbnail.
  struct Case {
    const char* file;
    int decodedWidth, decodedHeight;  // what the reader decoded before the preview's resampling
  };
  const Case cases[] = {{"heif/good/large-thumb.heic", 560, 420},
                        {"webp/good/large.webp", 500, 375}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = (std::filesystem::path(QV_TEST_DATA) / c.file).string();
    TImageIO reader;
    TImBitmap preview;
    int w = 0, h = 0;
    ASSERT_TRUE(LoadSourceImage(file, preview, w, h, true, 0, &reader));
    EXPECT_EQ(reader.Params().Width, c.decodedWidth);
    EXPECT_EQ(reader.Params().Height, c.decodedHeight);
    EXPECT_EQ(preview.Width(), 500);
    EXPECT_EQ(preview.Height(), 375);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
  }
}

}  // namespace

// ---- JPEG sources on JPEG-coded document pages
// ---------------------------------------------------

// A JPEG source that the options leave as it is goes into a JPEG-coded PDF or PostScript page as
// its own bytes; any change of its pixels decodes and encodes it as usual.
TEST_P(RunTest, UnchangedJpegSourcesAreCopiedIntoDocuments) {
  std::vector<std::string> jpegs;
  std::vector<TRunItem> items;
  for (const char* name : {"a.jpg", "b.jpg"}) {
    TImBitmap picture(24, 16, im24RGB);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 24; ++x) {
        picture.SetPixel(x, y, TRGB{uint8_t(x * 10), uint8_t(y * 15), uint8_t(name[0] * 2)});
      }
    }
    qv::ByteWriter out;
    qv::Progress progress;
    TIOParams params;
    ASSERT_TRUE(qv::jpeg::Write(out, picture, params, progress));
    jpegs.emplace_back(out.Bytes().begin(), out.Bytes().end());
    qvtest::WriteFileText(src_ / name, jpegs.back());
    items.push_back(Item(src_ / name));
  }
  // How the page data of each source shows in the document.
  auto shown = [](const std::string& jpeg, bool pdf) {
    if (pdf) return jpeg;
    std::string text;
    int64_t count = 0;
    qv::postscript::Ascii85Encode(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), text,
                                  count);
    return text;
  };
  for (const int type : {kTypePdf, kTypePs}) {
    const bool pdf = type == kTypePdf;
    const std::string name = pdf ? "a.pdf" : "a.ps";
    for (const bool merge : {true, false}) {
      for (const bool turn : {false, true}) {
        SCOPED_TRACE(name + (merge ? " merged" : " single") + (turn ? " turned" : ""));
        TConvertOptions options = Options(type);
        options.CheckBoxInOne = merge;
        options.CheckBoxRotate = turn;
        options.ComboBoxRote = 2;
        const TRunResult result = RunConversion(options, items, nullptr, host_);
        EXPECT_EQ(result.Converted, 2);
        const std::string file = qvtest::ReadFileText(out_ / name);
        const std::string second =
            merge ? file : qvtest::ReadFileText(out_ / (pdf ? "b.pdf" : "b.ps"));
        EXPECT_EQ(file.find(shown(jpegs[0], pdf)) != std::string::npos, !turn);
        EXPECT_EQ(second.find(shown(jpegs[1], pdf)) != std::string::npos, !turn);
        EXPECT_NE(file.find(pdf ? "/Filter /DCTDecode" : "/DCTDecode filter"), std::string::npos);
        for (const auto& entry : fs::directory_iterator(out_)) fs::remove(entry.path());
      }
    }
  }
}
