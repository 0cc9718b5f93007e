// Saving without ever replacing a file, dropping an unfinished document, and the EXIF rewrite of
// a written JPEG.
#include <gtest/gtest.h>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/format_table.h"
#include "io/image_io.h"
#include "io/line_document.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// Numbers "name" as "name.1", "name.1.1", …
std::string Next(const std::string& taken) {
  return taken + ".1";
}

TEST(ByteWriter, WithANameChooserNothingIsReplaced) {
  qvtest::TempDir dir;
  const std::string target = (dir / "out").string();
  {
    qv::ByteWriter plain = qv::ByteWriter::CreateFile(target);
    plain.Write("first");
    ASSERT_TRUE(plain.Commit());
  }
  // The name was free when the file was created, and taken when it was finished.
  qv::ByteWriter out = qv::ByteWriter::CreateFile((dir / "late").string(), Next);
  out.Write("mine");
  qvtest::WriteFileText(dir / "late", "theirs");
  qvtest::WriteFileText(dir / "late.1", "theirs too");
  ASSERT_TRUE(out.Commit());
  EXPECT_EQ(out.FinalPath(), (dir / "late.1.1").string());
  EXPECT_EQ(qvtest::ReadFileText(dir / "late"), "theirs");
  EXPECT_EQ(qvtest::ReadFileText(dir / "late.1"), "theirs too");
  EXPECT_EQ(qvtest::ReadFileText(dir / "late.1.1"), "mine");

  // A chooser that gives up fails the commit and leaves nothing behind.
  qv::ByteWriter refused =
      qv::ByteWriter::CreateFile(target, [](const std::string&) { return std::string(); });
  refused.Write("second");
  EXPECT_FALSE(refused.Commit());
  EXPECT_EQ(qvtest::ReadFileText(target), "first");
  EXPECT_EQ(dir.FileCount(), 4);  // out, late, late.1, late.1.1: no temporary file left

  // Without a chooser the name is replaced, as before.
  qv::ByteWriter replacing = qv::ByteWriter::CreateFile(target);
  replacing.Write("third");
  ASSERT_TRUE(replacing.Commit());
  EXPECT_EQ(qvtest::ReadFileText(target), "third");
}

bool WriteX(qv::ByteWriter& out, TImBitmap&, TIOParams&, qv::Progress&) {
  return out.Write("X");
}

TEST(ImageIO, NextFreeNameKeepsEveryExistingFile) {
  qvtest::TempDir dir;
  const qv::ScopedCodecOverride png({fmtPNG, nullptr, WriteX, nullptr, nullptr, nullptr, {}});
  const qv::ScopedCodecOverride pdf(
      {fmtPDF, nullptr, nullptr, nullptr, nullptr, qvtest::BeginLines, {}});
  TImBitmap bitmap(1, 1, im24RGB);
  TImageIO io(&bitmap);
  io.NextFreeName = Next;
  const std::string name = (dir / "a.png").string();
  qvtest::WriteFileText(name, "old");
  ASSERT_TRUE(io.SaveToFile(name, fmtPNG));
  EXPECT_EQ(io.Params().FileName, name + ".1");  // the name the file took
  EXPECT_EQ(qvtest::ReadFileText(name), "old");
  EXPECT_EQ(qvtest::ReadFileText(name + ".1"), "X");

  // A document takes its name when it is finished.
  const std::string document = (dir / "d.pdf").string();
  ASSERT_TRUE(io.BeginPDFDocument(document));
  ASSERT_TRUE(io.AddPDFPage());
  qvtest::WriteFileText(document, "old");
  ASSERT_TRUE(io.FinishPDFDocument());
  EXPECT_EQ(qvtest::ReadFileText(document), "old");
  EXPECT_EQ(qvtest::ReadFileText(document + ".1"), "begin\npage im24RGB\nend\n");
  // The same for a document of one page written by SaveToFile.
  ASSERT_TRUE(io.SaveToFile(document, fmtPDF));
  EXPECT_EQ(io.Params().FileName, document + ".1.1");

  // An abandoned document leaves nothing, and finishing afterwards does nothing.
  ASSERT_TRUE(io.BeginPDFDocument((dir / "dropped.pdf").string()));
  ASSERT_TRUE(io.AddPDFPage());
  io.AbandonPDFDocument();
  EXPECT_TRUE(io.FinishPDFDocument());
  EXPECT_EQ(dir.FileCount(), 5);
}

bool RewriteWithMark(qv::ByteReader& in, qv::ByteWriter& out, TIOParams& params,
                     qv::Progress& progress) {
  if (params.ExifMake.empty())
    return progress.Fail(qv::FailKind::kInternal, fmtJPEG, "nothing to write");
  std::vector<uint8_t> bytes;
  in.ReadBytes(bytes, in.Size());
  return out.Write(params.ExifMake) && out.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

TEST(ImageIO, CopyExifIntoJPEGFile) {
  qvtest::TempDir dir;
  const fs::path file = dir / "photo.jpg";
  qvtest::WriteFileText(file, "jpeg");
  TImageIO reader;
  EXPECT_FALSE(reader.CopyExifIntoJPEGFile(file.string()));  // no JPEG codec with a rewrite yet
  EXPECT_EQ(qvtest::ReadFileText(file), "jpeg");

  const qv::ScopedCodecOverride jpeg(
      {fmtJPEG, nullptr, nullptr, nullptr, nullptr, nullptr, {}, RewriteWithMark});
  EXPECT_FALSE(reader.CopyExifIntoJPEGFile(file.string()));
  EXPECT_EQ(reader.LastFailure().what, "nothing to write");
  EXPECT_EQ(qvtest::ReadFileText(file), "jpeg");  // a failed rewrite leaves the file as it was
  reader.Params().ExifMake = "Cam:";
  ASSERT_TRUE(reader.CopyExifIntoJPEGFile(file.string()));
  EXPECT_EQ(qvtest::ReadFileText(file), "Cam:jpeg");
  EXPECT_FALSE(reader.CopyExifIntoJPEGFile((dir / "missing.jpg").string()));
}

}  // namespace
