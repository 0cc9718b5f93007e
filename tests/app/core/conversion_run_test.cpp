// The conversion run: list order, naming, original-format mode, the write table with its merged
// documents, progress, cancelling, the end message, and the faults it must not have (unchecked
// writes, exceptions that end the batch, a run without output format, replaced files).
#include "app/core/conversion_run.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/core/output_options.h"
#include "codecs/bmp.h"
#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "image/color_management.h"
#include "io/codec_table.h"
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
  bool failExif = false;
  int writes = 0;
  int pages = 0;
  int exifRewrites = 0;
} gStandIns;

bool ReadOnePixel(qv::ByteReader&, TImBitmap& bitmap, TIOParams& params, qv::Progress& progress,
                  bool paramsOnly) {
  params.Width = params.Height = params.OriginalWidth = params.OriginalHeight = 1;
  if (!paramsOnly && !bitmap.Allocate(1, 1, im24RGB))
    return progress.Fail(qv::FailKind::kTooLarge, fmtPNG, "allocation");
  return true;
}
bool ReadWithExif(qv::ByteReader& in, TImBitmap& bitmap, TIOParams& params, qv::Progress& progress,
                  bool paramsOnly) {
  params.HasExif = true;
  return ReadOnePixel(in, bitmap, params, progress, paramsOnly);
}
// "J" and the JPEG quality asked for.
bool WriteJpegStandIn(qv::ByteWriter& out, TImBitmap&, TIOParams& params, qv::Progress&) {
  return out.U8('J') && out.U8(static_cast<uint8_t>(params.JpegQuality));
}
bool WritePngStandIn(qv::ByteWriter& out, TImBitmap&, TIOParams&, qv::Progress&) {
  return out.Write("PNG");
}
bool RewriteExifStandIn(qv::ByteReader& in, qv::ByteWriter& out, TIOParams&,
                        qv::Progress& progress) {
  ++gStandIns.exifRewrites;
  if (gStandIns.failExif)
    return progress.Fail(qv::FailKind::kInternal, fmtJPEG, "no room for EXIF");
  std::vector<uint8_t> bytes;
  in.ReadBytes(bytes, in.Size());
  return out.Write("EXIF") && out.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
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

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gStandIns = StandIns();
    fs::create_directories(src_);
    fs::create_directories(out_);
  }

  TConvertOptions Options(int type) const {
    TConvertOptions options;
    options.ComboBoxType = type;
    options.ComboBoxPath = out_.string();
    return options;
  }
  // Names in the destination, sorted.
  std::vector<std::string> Outputs() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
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
    for (const fs::path& path : failed) text += "\n" + path.string();
    return text;
  }

  qvtest::TempDir dir_;
  fs::path src_ = dir_ / "src";
  fs::path out_ = dir_ / "out";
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

TEST_F(RunTest, ConvertsCheckedItemsInListOrderWithThePipelineOptions) {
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

TEST_F(RunTest, NeverOverwritesAndNumbersDuplicateBaseNames) {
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

TEST_F(RunTest, ASourceDeletedDuringTheRunIsListed) {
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
TEST_F(RunTest, FailuresCarryTheirKind) {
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
TEST_F(RunTest, TheSourceColourProfileGoesIntoTheOutput) {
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

TEST_F(RunTest, OriginalFormatKeepsTheSourceFormatOrFallsBackToJpeg) {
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
  EXPECT_EQ(qvtest::ReadFileText(out_ / "pointer.jpg"), std::string("J") + char(80));  // quality 80
  EXPECT_EQ(qvtest::ReadFileText(out_ / "shot.PNG"), "PNG");
}

TEST_F(RunTest, MergedPdfIsNamedAfterTheFirstSourceWritten) {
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

TEST_F(RunTest, MergedTiffAppendsEveryLaterImageAtTheEnd) {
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
TEST_F(RunTest, AFailedWriteIsAFailedSource) {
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
TEST_F(RunTest, AnExceptionFailsOneSourceAndTheDocumentIsFinished) {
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

  // The merged TIFF vanishes after its first page: appending raises, and each later source fails
  // on its own while the run goes on to the end message.
  const qv::ScopedCodecOverride tiff({fmtTIFF, nullptr, nullptr, nullptr, InsertPage, nullptr, {}});
  fs::remove(out_ / "b.pdf");
  options.ComboBoxType = kTypeTiff;
  host_ = RecordingHost();
  host_.onLabel = [&](const std::string& caption) {
    if (caption == "b.bmp") fs::remove(out_ / "a.tif");
  };
  result = RunConversion(options, Sources({"a.bmp", "b.bmp", "c.bmp"}), nullptr, host_);
  EXPECT_EQ(result.Converted, 1);
  ASSERT_EQ(result.FailedFiles.size(), 2U);
  EXPECT_NE(result.FailedFiles[1].Reason.find("Cannot open file"), std::string::npos);
  EXPECT_EQ(host_.shown.at(0).Text, FailText({src_ / "b.bmp", src_ / "c.bmp"}));
  EXPECT_EQ(host_.hideCount, 1);
}

// When the merged document cannot be finished, its pages are lost: their sources failed.
TEST_F(RunTest, ADocumentThatCannotBeFinishedFailsItsSources) {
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

TEST_F(RunTest, CancelAnsweredNoThenYes) {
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

TEST_F(RunTest, FailureWinsOverCancel) {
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

// A file that takes the chosen name while the output is being written is never replaced.
TEST_F(RunTest, ANameTakenDuringTheWriteIsLeftAlone) {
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

TEST_F(RunTest, KeepExifRewritesJpegOutputsAndChecksTheRewrite) {
  const qv::ScopedCodecOverride jpeg(
      {fmtJPEG, ReadWithExif, WriteJpegStandIn, nullptr, nullptr, nullptr, {}, RewriteExifStandIn});
  qvtest::WriteFileText(src_ / "photo.jpg", "jpeg");
  const std::vector<TRunItem> items = {Item(src_ / "photo.jpg")};
  TConvertOptions options = Options(kTypeJpeg);
  options.CheckBoxExif = true;
  options.ComIndex[static_cast<int>(TComList::Jpeg)] = 14;  // "80"
  EXPECT_EQ(RunConversion(options, items, nullptr, host_).Converted, 1);
  EXPECT_EQ(qvtest::ReadFileText(out_ / "photo.jpg"), std::string("EXIFJ") + char(80));

  // The box shows only for JPEG and the original format: with BMP nothing is rewritten.
  options.ComboBoxType = kTypeBmp;
  RunConversion(options, items, nullptr, host_);
  EXPECT_EQ(gStandIns.exifRewrites, 1);

  // A rewrite that fails is a failed source; the JPEG written stays.
  gStandIns.failExif = true;
  options.ComboBoxType = kTypeJpeg;
  const TRunResult result = RunConversion(options, items, nullptr, host_);
  EXPECT_EQ(result.Converted, 0);
  ASSERT_EQ(result.FailedFiles.size(), 1U);
  EXPECT_EQ(result.FailedFiles[0].Reason, "JPEG: no room for EXIF");
  EXPECT_EQ(qvtest::ReadFileText(out_ / "photo_1.jpg"), std::string("J") + char(80));
}

// ---- start command ------------------------------------------------------------------------------

TEST_F(RunTest, StartChecks) {
  TMessageTable messages;
  const std::vector<TRunItem> items = Sources({"a.bmp"});
  std::vector<TRunItem> unchecked = items;
  unchecked[0].Checked = false;
  TConvertOptions noFolder = Options(kTypeBmp);
  noFolder.ComboBoxPath = (dir_ / "missing").string();
  TConvertOptions noFormat = Options(-1);
  struct Case {
    std::vector<TRunItem> items;
    TConvertOptions options;
    std::string message;
  };
  const Case cases[] = {
      {{}, Options(kTypeBmp), "请先添加需要转换的源文件"},
      {unchecked, Options(kTypeBmp), "请钩选需要转换的源文件"},
      {items, noFolder, "\"" + (dir_ / "missing").string() + "\"不存在！"},
      {items, noFormat, "请选择输出格式"},
      {items, Options(kTypeBmp), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StartCheckMessage(c.items, c.options, messages), c.message);
  }
  EXPECT_FALSE(fs::exists(dir_ / "missing"));  // never created
}

TEST_F(RunTest, StartConversionAsksFirstAndRecordsTheDestination) {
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
TEST_F(RunTest, ARunWithoutOutputFormatIsRefused) {
  for (int type : {-1, kOutputItemCount}) {
    host_ = RecordingHost();
    const TRunResult result = RunConversion(Options(type), Sources({"a.bmp"}), nullptr, host_);
    EXPECT_EQ(result.Converted, 0);
    EXPECT_TRUE(Outputs().empty());
    ASSERT_EQ(host_.shown.size(), 1U);
    EXPECT_EQ(host_.shown[0].Text, "请选择输出格式");
  }
}

// ---- loading ------------------------------------------------------------------------------------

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

}  // namespace
