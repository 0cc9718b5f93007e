// The PostScript writer: the header and its page count rewritten in place, the page lines of the
// fit, ASCII85 blocks and their line breaks, every compression code rendered by Ghostscript to the
// source's pixels, and the document structure every file must keep.
#include "codecs/postscript.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/byte_writer.h"
#include "codecs/document_tools.h"
#include "codecs/jpeg.h"
#include "image/bitmap.h"
#include "image/io_params.h"
#include "io/image_io.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace qv::postscript;

namespace {

// Splits only at CR LF; a last piece without one gets "<no CR LF>" appended so it fails any exact
// comparison, and a lone LF stays inside its line. Text ending in CR LF yields no empty last line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one past each hit, so overlapping matches are each counted.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The structure every document must keep: 7-bit text in CR LF lines of at most 255 characters,
// the header comments in order with the page count equal to the pages, pages numbered 1 1, 2 2, …,
// each with its data between BeginData and EndData and a showpage, and the trailer at the end.
void ExpectDocumentStructure(const std::string& file, int pages) {
  for (const char c : file) {
    // Only printable ASCII, CR and LF pass; bytes above 0x7E fail whether char is signed or not.
    ASSERT_TRUE((c >= 0x20 && c <= 0x7E) || c == '\r' || c == '\n') << int(c);
  }
  // The first LF must follow a CR directly: its position is one past the first CR LF.
  EXPECT_EQ(file.find('\n'), file.find("\r\n") + 1);
  const std::vector<std::string> lines = Lines(file);
  // Nine header lines and at least the trailer and EOF lines.
  ASSERT_GE(lines.size(), 11U);
  EXPECT_EQ(lines[0], "%!PS-Adobe-3.0");
  EXPECT_EQ(lines[1], "%%Creator: Quorvane");
  EXPECT_EQ(lines[2].rfind("%%Title: ", 0), 0U);
  EXPECT_EQ(lines[3].rfind("%%CreationDate: ", 0), 0U);
  EXPECT_EQ(lines[4], "%%DocumentData: Clean7Bit");
  EXPECT_EQ(lines[5], "%%LanguageLevel: 2");
  std::string count = std::to_string(pages);
  // The page count is padded with spaces to six characters, a fixed width that lets the count be
  // rewritten in place: 3 becomes "3     ".
  count.resize(6, ' ');
  EXPECT_EQ(lines[6], "%%Pages: " + count);
  EXPECT_EQ(lines[7].rfind("%%BoundingBox: 0 0 ", 0), 0U);
  EXPECT_EQ(lines[8], "%%EndComments");
  int page = 0;
  bool inData = false;
  for (size_t i = 9; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    EXPECT_LE(line.size(), 255U);
    if (line.rfind("%%Page: ", 0) == 0) {
      ++page;
      EXPECT_FALSE(inData);
      EXPECT_EQ(line, "%%Page: " + std::to_string(page) + " " + std::to_string(page));
    } else if (line.rfind("%%BeginData:", 0) == 0) {
      EXPECT_FALSE(inData);
      inData = true;
    } else if (line == "%%EndData") {
      EXPECT_TRUE(inData);
      inData = false;
      // showpage must be the very next line after each EndData.
      EXPECT_EQ(lines[i + 1], "showpage");
    }
  }
  EXPECT_EQ(page, pages);
  EXPECT_EQ(lines[lines.size() - 2], "%%Trailer");
  EXPECT_EQ(lines.back(), "%%EOF");
}

// set runs before the document is opened and again after each bitmap is attached, so settings
// apply to the header and to every page; the finished file must hold exactly pages.size() pages.
std::string SavePs(const fs::path& path, std::vector<TImBitmap*> pages,
                   const std::function<void(TIOParams&)>& set = {}) {
  TImageIO io;
  if (set) set(io.Params());
  EXPECT_TRUE(io.BeginPSDocument(path.string()));
  for (TImBitmap* page : pages) {
    io.AttachBitmap(page);
    if (set) set(io.Params());
    EXPECT_TRUE(io.AddPSPage()) << io.LastFailure().ToString();
  }
  EXPECT_TRUE(io.FinishPSDocument()) << io.LastFailure().ToString();
  const std::string file = qvtest::ReadFileText(path);
  ExpectDocumentStructure(file, static_cast<int>(pages.size()));
  return file;
}

}  // namespace

TEST(PostScriptAscii85, Blocks) {
  const struct Case {
    std::vector<uint8_t> in;
    std::string out;
    int64_t count;
  } cases[] = {
      {{}, "~>\r\n", 0},
      {{0, 0, 0, 0}, "z~>\r\n", 1},
      {{0}, "!!~>\r\n", 2},
      {{0, 0, 0, 0, 0}, "z!!~>\r\n", 3},
      {{'M', 'a', 'n', ' '}, "9jqo^~>\r\n", 5},
      {{'s', 'u', 'r', 'e', '.'}, "F*2M7/c~>\r\n", 7},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "s8W-!~>\r\n", 5},
  };
  for (const Case& c : cases) {
    std::string out;
    int64_t count = 0;
    // Characters are appended to out and their number added to count, excluding line breaks and
    // the closing "~>": a partial group of n bytes gives n + 1 characters, four zero bytes give
    // one "z".
    Ascii85Encode(c.in.data(), c.in.size(), out, count);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(count, c.count);
  }
  // 60 bytes are 75 characters: one line break after the 75th, then the end.
  std::vector<uint8_t> sixty(60, 0x41);
  std::string out;
  int64_t count = 0;
  Ascii85Encode(sixty.data(), sixty.size(), out, count);
  // The expected text is out's own first 75 characters, so only the break after them and the
  // ending are checked.
  EXPECT_EQ(out, std::string(75, ' ').replace(0, 75, out.substr(0, 75)) + "\r\n~>\r\n");
  EXPECT_EQ(out.find("\r\n"), 75U);
  EXPECT_EQ(count, 75);
  // Groups of "z" fill a line to 75 characters as well; a group that passes 74 ends the line.
  std::vector<uint8_t> mixed(4 * 74, 0);
  mixed.insert(mixed.end(), {1, 2, 3, 4, 5, 6, 7, 8});
  out.clear();
  count = 0;
  Ascii85Encode(mixed.data(), mixed.size(), out, count);
  // 74 "z" fill the line to 74 characters, the next 5-character group is written whole, and only
  // then comes the break; count 84 is 74 + 5 + 5.
  EXPECT_EQ(out.substr(0, 81), std::string(74, 'z') + out.substr(74, 5) + "\r\n");
  EXPECT_EQ(count, 84);
}

TEST(PostScriptHeader, TitleAndDate) {
  const std::pair<std::string, std::string> titles[] = {
      {"No Title", "No Title"},
      {"", ""},
      {"a (b) \\ c", "a (b) \\ c"},
      {"(a", "(\\(a)"},
      {"line\r\n%%EOF", "(line\\015\\012%%EOF)"},
      {"\xE6\x89\xAB", "(\\346\\211\\253)"},
  };
  // Plain titles, with balanced parentheses and backslashes, pass unchanged; an unbalanced
  // parenthesis, CR LF or bytes above 0x7E bring parentheses around the title and octal escapes.
  for (const auto& [title, text] : titles) EXPECT_EQ(TitleText(title), text) << title;
  // CreationDate formats local time, so the zone is set to UTC to make the expected strings hold.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(CreationDate(1796000000), "Mon Nov 30 00:53:20 2026");
  EXPECT_EQ(CreationDate(1778112000), "Thu May 07 00:00:00 2026");

  TIOParams params;
  qv::ByteWriter out;
  qv::Progress progress;
  // A fixed moment makes the whole header exact; default parameters give the title "No Title", a
  // bounding box of 594 by 841 and a zero count padded to six characters.
  auto document = BeginDocumentAt(out, params, progress, 1796000000);
  ASSERT_NE(document, nullptr);
  const std::string head(out.Bytes().begin(), out.Bytes().end());
  EXPECT_EQ(head,
            "%!PS-Adobe-3.0\r\n%%Creator: Quorvane\r\n%%Title: No Title\r\n"
            "%%CreationDate: Mon Nov 30 00:53:20 2026\r\n%%DocumentData: Clean7Bit\r\n"
            "%%LanguageLevel: 2\r\n%%Pages: 0     \r\n%%BoundingBox: 0 0 594 841\r\n"
            "%%EndComments\r\n");
}

// Under SOURCE_DATE_EPOCH the creation date is that moment in UTC, whatever the local zone.
TEST(PostScriptHeader, SourceDateEpochDate) {
  // JST-9 is nine hours ahead of UTC, which is the gap between the two dates checked at the end.
  qvtest::ScopedEnv zone("TZ", "JST-9");
  tzset();
  TIOParams params;
  auto head = [&]() {
    qv::ByteWriter out;
    qv::Progress progress;
    EXPECT_NE(BeginDocument(out, params, progress), nullptr);
    return std::string(out.Bytes().begin(), out.Bytes().end());
  };
  {
    // ScopedEnv restores the variable when its block ends, so the CreationDate calls below run
    // without it.
    qvtest::ScopedEnv epoch("SOURCE_DATE_EPOCH", "1796000000");
    EXPECT_NE(head().find("\r\n%%CreationDate: Mon Nov 30 00:53:20 2026\r\n"), std::string::npos);
  }
  EXPECT_EQ(CreationDate(1796000000), "Mon Nov 30 09:53:20 2026");  // local time without it
  // The second argument formats the same moment in UTC.
  EXPECT_EQ(CreationDate(1796000000, true), "Mon Nov 30 00:53:20 2026");
}

TEST(PostScriptDocument, PagesAreCountedInPlace) {
  qvtest::TempDir dir;
  // Three pages of different sizes and formats, one of them 1-bit.
  TImBitmap a(3, 2, im24RGB), b(8, 1, im1g), c(2, 2, im24RGB);
  const std::string file =
      SavePs(dir / "three.ps", {&a, &b, &c}, [](TIOParams& p) { p.PsCompression = 0; });
  EXPECT_NE(file.find("\r\n%%Pages: 3     \r\n"), std::string::npos);
  EXPECT_EQ(Count(file, "%%Page: "), 3U);

  // The count is in place after every page: the document is readable before it is finished.
  TImageIO io(&a);
  io.Params().PsCompression = 0;
  ASSERT_TRUE(io.BeginPSDocument((dir / "open.ps").string()));
  ASSERT_TRUE(io.AddPSPage());
  ASSERT_TRUE(io.AddPSPage());
  TImBitmap empty;
  io.AttachBitmap(&empty);
  // An empty bitmap is accepted but adds no page, so this document holds two.
  ASSERT_TRUE(io.AddPSPage());  // an empty bitmap adds nothing
  ASSERT_TRUE(io.FinishPSDocument());
  ExpectDocumentStructure(qvtest::ReadFileText(dir / "open.ps"), 2);
}

TEST(PostScriptDocument, PageLinesOfTheFit) {
  qvtest::TempDir dir;
  // Twice as wide as tall, so the fit takes the full 595 of the width and 595 × 595 / 1190 = 297.5
  // of the height, written as 297; the translate to 842 and the negative scale put the first row
  // at the top.
  TImBitmap wide(1190, 595, im24RGB);
  const std::string file =
      SavePs(dir / "wide.ps", {&wide}, [](TIOParams& p) { p.PsCompression = 0; });
  EXPECT_NE(file.find("%%Page: 1 1\r\n0 842 translate\r\n595 -297 scale\r\n1190 595 8\r\n"
                      "[ 1190 0 0 595 0 0 ]\r\n/rstr 1190 string def\r\n/gstr 1190 string def\r\n"
                      "/bstr 1190 string def\r\n"
                      "{currentfile /ASCII85Decode filter /RunLengthDecode filter rstr readstring "
                      "pop}\r\n"
                      "{currentfile /ASCII85Decode filter /RunLengthDecode filter gstr readstring "
                      "pop}\r\n"
                      "{currentfile /ASCII85Decode filter /RunLengthDecode filter bstr readstring "
                      "pop}\r\ntrue 3\r\n%%BeginData:      "),
            std::string::npos);
  // Three run-length blocks per row: every row of zeros is (129, 0) ×9, (255, 0), 128 — 21 bytes.
  EXPECT_EQ(Count(file, "~>"), 3U * 595);
  const size_t begin = file.find("%%BeginData:      ");
  // 18 is the length of "%%BeginData:" and its six padding spaces; the character count starts
  // there.
  const int64_t count = std::atoll(file.c_str() + begin + 18);
  // Per block, 21 bytes are five full groups of 5 characters and one byte as 2: 25 + 2 = 27, for
  // three blocks in each of 595 rows.
  EXPECT_EQ(count, 3 * 595 * 27);  // 21 bytes: five groups and a last group of one byte
  EXPECT_NE(file.find(" ASCII Bytes\r\ncolorimage\r\n", begin), std::string::npos);
}

// Every compression code renders to the source's pixels (JPEG within its error); the CCITT pages
// (`ccitt` true) in a test of their own, skipped while the coder is missing.
static void RenderEveryCode(bool ccitt) {
  qvtest::TempDir dir;
  TImBitmap colour, smooth, bits, wideRow;
  qvtest::MakeColourPicture(colour, 61, 23);
  qvtest::MakeSmoothPicture(smooth, 64, 48);
  qvtest::MakeBitPicture(bits, 45, 19);
  qvtest::MakeColourPicture(wideRow, 3000, 4);  // rows longer than a filter's buffer
  // Code 3 on a 1-bit picture yields run-length data, not JPEG; codes 1 and 2 on it give CCITT
  // with K −1 and K 1.
  struct Case {
    TImBitmap* picture;
    int code;
    const char* filter;
    int tolerance;
    bool ccitt;
  } cases[] = {
      {&colour, 0, "readstring pop}\r\ntrue 3\r\n", 0, false},
      {&colour, 1, "readstring pop}\r\ntrue 3\r\n", 0, false},
      {&wideRow, 2, "readstring pop}\r\ntrue 3\r\n", 0, false},
      {&smooth, 3,
       "currentfile /ASCII85Decode filter << >> /DCTDecode filter\r\nfalse 3\r\n%%BeginData:", 6,
       false},
      {&bits, 0, "currentfile /ASCII85Decode filter /RunLengthDecode filter\r\n%%BeginData:", 0,
       false},
      {&bits, 3, "currentfile /ASCII85Decode filter /RunLengthDecode filter\r\n%%BeginData:", 0,
       false},
      {&bits, 1,
       "currentfile /ASCII85Decode filter << /K -1 /BlackIs1 true /Columns 45 /Rows 19 /EndOfLine "
       "false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >> /CCITTFaxDecode "
       "filter\r\n%%BeginData:",
       0, true},
      {&bits, 2, "currentfile /ASCII85Decode filter << /K 1 /BlackIs1 true /Columns 45 ", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(PixelFormatName(c.picture->PixelFormat())) + " code " +
                 std::to_string(c.code));
    // Cases of the other kind are skipped after the trace is set, so each test runs only its own
    // half of the table.
    if (c.ccitt != ccitt) continue;
    const int w = c.picture->Width(), h = c.picture->Height();
    const fs::path path = dir / "page.ps";
    const std::string file = SavePs(path, {c.picture}, [&](TIOParams& p) {
      p.PsCompression = c.code;
      p.PsPaperWidth = w;
      p.PsPaperHeight = h;
      p.JpegQuality = 95;
    });
    EXPECT_NE(file.find(c.filter), std::string::npos);
    qvtest::Rendered page;
    ASSERT_TRUE(qvtest::RenderPostScriptPage(path, w, h, 1, page));
    ASSERT_EQ(page.width, w);
    ASSERT_EQ(page.height, h);
    // Tolerance 0 for the lossless codes, 6 for JPEG at quality 95.
    EXPECT_LE(qvtest::MaxDifference(page, *c.picture), c.tolerance);
  }
}

TEST(PostScriptDocument, CompressionCodesRenderTheSourcePixels) {
  RenderEveryCode(false);
}
TEST(PostScriptDocument, CcittPagesRenderTheSourcePixels) {
  if (!qvtest::HaveCcittEncoder()) GTEST_SKIP() << "no CCITT coder yet";
  RenderEveryCode(true);
}

TEST(PostScriptDocument, MissingCcittCoderFailsThePageOnly) {
  // Without a coder, code 1 fails only that page with kUnsupported; the document stays open, a
  // run-length page is added, and the finished file has one page.
  if (qvtest::HaveCcittEncoder()) GTEST_SKIP() << "the CCITT coder is present";
  qvtest::TempDir dir;
  TImBitmap bits(16, 4, im1g);
  TImageIO io(&bits);
  io.Params().PsCompression = 1;
  const fs::path path = dir / "fax.ps";
  ASSERT_TRUE(io.BeginPSDocument(path.string()));
  EXPECT_FALSE(io.AddPSPage());
  EXPECT_EQ(io.LastFailure().kind, qv::FailKind::kUnsupported);
  io.Params().PsCompression = 0;
  ASSERT_TRUE(io.AddPSPage());
  ASSERT_TRUE(io.FinishPSDocument());
  ExpectDocumentStructure(qvtest::ReadFileText(path), 1);
}

TEST(PostScriptDocument, HostileTitleAndSizes) {
  qvtest::TempDir dir;
  // The two extreme shapes, one pixel wide and one pixel tall.
  TImBitmap thin(1, 20000, im24RGB), wideBits(20000, 1, im1g);
  thin.Fill(0);
  const fs::path path = dir / "thin.ps";
  // JPEG for the colour page (20000 rows of run-length blocks take Ghostscript long to read),
  // run-length for the black-and-white one.
  TImageIO io(&thin);
  // Parentheses, a backslash, bytes above 0x7E, CR LF and an end-of-file comment must all end up
  // escaped on the one title line.
  io.Params().PsTitle = "Scan (1) \\ \xE6\x89\xAB\r\n%%EOF";
  ASSERT_TRUE(io.BeginPSDocument(path.string()));
  // Compression is set after the document is begun, so each page takes its own value.
  io.Params().PsCompression = 3;
  ASSERT_TRUE(io.AddPSPage());
  io.AttachBitmap(&wideBits);
  io.Params().PsCompression = 0;
  ASSERT_TRUE(io.AddPSPage());
  ASSERT_TRUE(io.FinishPSDocument());
  const std::string file = qvtest::ReadFileText(path);
  ExpectDocumentStructure(file, 2);
  EXPECT_NE(file.find("\r\n%%Title: (Scan \\(1\\) \\\\ \\346\\211\\253\\015\\012%%EOF)\r\n"),
            std::string::npos);
  // 20000 × (842 / 20000) is just below 842, and so is 20000 × (595 / 20000) below 595; the
  // narrow side is at least 1.
  EXPECT_NE(file.find("0 842 translate\r\n1 -841 scale\r\n1 20000 8\r\n"), std::string::npos);
  EXPECT_NE(file.find("0 842 translate\r\n594 -1 scale\r\n20000 1 1\r\n"), std::string::npos);
  const qvtest::ToolResult r = qvtest::RunTool(
      "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage " + qvtest::Quote(path.string()));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "");
}

TEST(PostScriptDocument, JpegPagesTakenAsTheyAre) {
  qvtest::TempDir dir;
  TImBitmap smooth;
  qvtest::MakeSmoothPicture(smooth, 48, 32);
  // Colour space 1 gives "false 1", one component, in the page text; 2 gives "false 3".
  for (int colorSpace : {2, 1}) {
    TIOParams jp;
    jp.JpegColorSpace = colorSpace;
    qv::ByteWriter encoded;
    qv::Progress progress;
    ASSERT_TRUE(qv::jpeg::WriteJpegStream(encoded, smooth, jp, progress));
    const fs::path source = dir / "source.jpg";
    qvtest::WriteFileText(source, std::string(encoded.Bytes().begin(), encoded.Bytes().end()));

    TImageIO io;
    io.Params().PsCompression = 3;
    io.Params().PsPaperWidth = 48;
    io.Params().PsPaperHeight = 32;
    // No bitmap is attached: the page's data come from the JPEG file at JpegPageSource.
    io.JpegPageSource = source.string();
    const fs::path path = dir / "copy.ps";
    ASSERT_TRUE(io.SaveToFile(path.string())) << io.LastFailure().ToString();
    const std::string file = qvtest::ReadFileText(path);
    ExpectDocumentStructure(file, 1);
    // The ASCII85 text of the file's bytes is the page's data.
    std::string text;
    int64_t count = 0;
    Ascii85Encode(encoded.Bytes().data(), encoded.Bytes().size(), text, count);
    // The BeginData count and the ASCII85 text of the source file's bytes must appear unchanged,
    // the text followed directly by EndData.
    EXPECT_NE(file.find(std::string("/DCTDecode filter\r\nfalse ") + (colorSpace == 1 ? "1" : "3") +
                        "\r\n%%BeginData:      " + std::to_string(count) +
                        " ASCII Bytes\r\ncolorimage\r\n" + text + "%%EndData\r\n"),
              std::string::npos);
    TImageIO reader;
    ASSERT_TRUE(reader.LoadFromFile(source.string()));
    qvtest::Rendered page;
    ASSERT_TRUE(qvtest::RenderPostScriptPage(path, 48, 32, 1, page));
    // The render is compared with the JPEG as decoded from the source file, not with the picture
    // it was encoded from, within 2.
    EXPECT_LE(qvtest::MaxDifference(page, *reader.Bitmap()), 2);
  }
}
