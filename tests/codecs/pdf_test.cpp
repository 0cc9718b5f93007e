// The PDF writer: object forms, the fit of the image on the paper, the object numbering and
// dictionaries of whole documents, every compression code, soft masks, the information texts;
// every document is checked by qpdf and its pages rendered by poppler to the source's pixels.
#include "codecs/pdf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/document_tools.h"
#include "codecs/jpeg.h"
#include "codecs/page_data.h"
#include "image/bitmap.h"
#include "image/io_params.h"
#include "io/image_io.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace qv::pdf;

namespace {

// Serializes one object into a string through its own WriteTo.
std::string Text(const TImPDFObject& object) {
  std::string out;
  object.WriteTo(out);
  return out;
}

// Writes a document of the given pages through TImageIO and checks it with qpdf.
std::string SavePdf(const fs::path& path, std::vector<TImBitmap*> pages,
                    const std::function<void(TIOParams&)>& set = {}) {
  // Each page is attached, the setter (if any) adjusts the parameters, and the page is added. The
  // finished file must pass qpdf --check with exit status 0 before its text is returned.
  TImageIO io;
  EXPECT_TRUE(io.BeginPDFDocument(path.string()));
  for (TImBitmap* page : pages) {
    io.AttachBitmap(page);
    if (set) set(io.Params());
    EXPECT_TRUE(io.AddPDFPage()) << io.LastFailure().ToString();
  }
  EXPECT_TRUE(io.FinishPDFDocument()) << io.LastFailure().ToString();
  const qvtest::ToolResult check = qvtest::RunTool("qpdf --check " + qvtest::Quote(path.string()));
  EXPECT_EQ(check.status, 0) << check.output;
  return qvtest::ReadFileText(path);
}

// The text of object `number` of a document we wrote ("" when the cross references do not lead
// to "number 0 obj").
std::string ObjectText(const std::string& file, int number) {
  // Searched from the end, so the last cross-reference table is the one used.
  const size_t xref = file.rfind("\nxref\n");
  if (xref == std::string::npos) return "";
  // Skips the subsection line after "xref" (such as "0 8"). Each entry is 20 bytes and entry 0 is
  // the free one, so object n's entry starts 20 × n bytes further on.
  const size_t entry = file.find('\n', xref + 6) + 1 + 20 * static_cast<size_t>(number);
  // The first 10 characters of an entry are the object's byte offset.
  const long long offset = std::atoll(file.substr(entry, 10).c_str());
  const std::string head = std::to_string(number) + " 0 obj\n";
  // An offset that does not land on the object's header gives "".
  if (file.compare(static_cast<size_t>(offset), head.size(), head) != 0) return "";
  const size_t start = static_cast<size_t>(offset) + head.size();
  const size_t end = file.find("\nendobj\n", start);
  return file.substr(start, end - start);
}

}  // namespace

TEST(PdfObjects, TextForms) {
  // References are written with generation 0.
  EXPECT_EQ(Text(TImPDFRefObject(12)), "12 0 R");
  EXPECT_EQ(Text(TImPDFIntegerObject(-7)), "-7");
  EXPECT_EQ(Text(TImPDFBooleanObject(false)), "false");
  // Whole numbers drop the point; other values keep two decimals.
  const std::pair<double, const char*> reals[] = {
      {1.0, "1"}, {297.5, "297.50"}, {-0.5, "-0.50"}, {0.125, "0.12"}, {693.5, "693.50"}};
  for (const auto& [value, text] : reals) EXPECT_EQ(Text(TImPDFRealObject(value)), text) << value;
  // Parentheses and the backslash are escaped with a backslash, and control characters with their
  // letter escapes.
  EXPECT_EQ(Text(TImPDFStringObject("a(b)c\\d\b\t\n\f\r")), "(a\\(b\\)c\\\\d\\b\\t\\n\\f\\r)");
  // Spaces, '#', delimiters and bytes outside printable ASCII become '#' followed by two
  // upper-case hex digits.
  const std::pair<const char*, const char*> names[] = {{"lm0", "/lm0"},
                                                       {"a b", "/a#20b"},
                                                       {"x#y", "/x#23y"},
                                                       {"a/b(c)", "/a#2Fb#28c#29"},
                                                       {"\xE9t\x7F", "/#E9t#7F"}};
  for (const auto& [name, text] : names) EXPECT_EQ(Text(TImPDFNameObject(name)), text) << name;
  TImPDFArrayObject array;
  array.Add(std::make_unique<TImPDFIntegerObject>(0)).Add(std::make_unique<TImPDFNameObject>("A"));
  // Every element is followed by a space, including the last.
  EXPECT_EQ(Text(array), "[0 /A ]");
  TImPDFDictionaryObject dict;
  dict.Set("Type", std::make_unique<TImPDFNameObject>("Page"));
  dict.Set("Count", std::make_unique<TImPDFIntegerObject>(2));
  // Prepend puts the key first. Set on an existing key keeps its position and replaces the value,
  // so Count stays after Type.
  dict.Prepend("First", std::make_unique<TImPDFBooleanObject>(true));
  dict.Set("Count", std::make_unique<TImPDFIntegerObject>(3));  // replaced in place
  EXPECT_EQ(Text(dict), "<< /First true\n/Type /Page\n/Count 3\n>>");
  // Numbers keep their point whatever the locale says.
  EXPECT_EQ(FixedTwo(1234.567), "1234.57");
  // A value that rounds to zero loses its sign.
  EXPECT_EQ(FixedTwo(-0.001), "0.00");
}

TEST(PdfObjects, InformationTextsAndDates) {
  // ASCII text passes unchanged; escaping is left to the string object.
  EXPECT_EQ(PdfText("Plain (a) \\ b"), "Plain (a) \\ b");
  // Other text becomes UTF-16 big-endian behind the FE FF byte-order mark.
  EXPECT_EQ(PdfText("\xE6\xA0\x87"), std::string("\xFE\xFF\x68\x07", 4));              // U+6807
  // Code points above U+FFFF become a surrogate pair.
  EXPECT_EQ(PdfText("\xF0\x9F\x98\x80"), std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6));  // U+1F600
  // The byte that cannot be decoded becomes U+FFFD.
  EXPECT_EQ(PdfText("a\xFF"), std::string("\xFE\xFF\x00"
                                          "a\xFF\xFD",
                                          6));  // invalid byte
  // PdfDate formats in the local zone, so the zone is set to UTC to get a fixed result.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(PdfDate(1796000000), "D:20261130005320");
}

TEST(PdfFit, DrawnSizes) {
  struct Case {
    int w, h;
    double availW, availH;
    int64_t dw, dh;
  } cases[] = {
      {1190, 595, 595, 842, 595, 297},  // 297.5 truncated
      {1000, 500, 595, 842, 594, 297},  // 1000 × (595 / 1000) is just below 595
      {100, 50, 595, 842, 595, 297},    // scaled up
      {1, 20000, 595, 842, 1, 841},     // at least 1; 20000 × (842 / 20000) is just below 842
      {40, 30, -10, -10, 1, 1},         // no area left by the margins
      {40, 30, 0, 0, 1, 1},
  };
  // Fit keeps the aspect ratio and truncates: 1190 × 595 into 595 × 842 scales by min(595 / 1190,
  // 842 / 595) = 0.5, giving 595 × 297.5, stored as 297. Neither side drops below 1, even when the
  // margins leave no area.
  for (const Case& c : cases) {
    const qv::pagedata::DrawnSize d = qv::pagedata::Fit(c.w, c.h, c.availW, c.availH);
    EXPECT_EQ(d.width, c.dw) << c.w << "x" << c.h;
    EXPECT_EQ(d.height, c.dh) << c.w << "x" << c.h;
  }
}

// The decoder's rule: a length byte n up to 127 copies the next n + 1 bytes, n from 129 up repeats
// the next byte 257 - n times, and 128 ends the data. So 255 5 is two 5s, and empty input gives
// only 128.
TEST(PdfRunLength, Codes) {
  using Bytes = std::vector<uint8_t>;
  // 130 equal bytes and 130 distinct ones, both more than the 128 bytes one code can hold.
  Bytes long_run(130, 7), literal;
  for (int i = 0; i < 130; ++i) literal.push_back(static_cast<uint8_t>(i));
  Bytes literalCode = {127};
  literalCode.insert(literalCode.end(), literal.begin(), literal.begin() + 128);
  // The 130-byte literal is 127 (128 bytes), then 1 for the last two bytes, 128 and 129, then the
  // end mark.
  literalCode.insert(literalCode.end(), {1, 128, 129, 128});
  const struct Case {
    Bytes in, out;
  } cases[] = {
      {{}, {128}},
      {{5}, {0, 5, 128}},
      {{5, 5}, {255, 5, 128}},
      {{1, 2, 3, 3, 3, 4}, {2, 1, 2, 3, 255, 3, 0, 4, 128}},  // a literal may end on a run
      {{1, 2, 2}, {1, 1, 2, 0, 2, 128}},
      {long_run, {129, 7, 255, 7, 128}},
      {literal, literalCode},
  };
  // In {1, 2, 2} the pair after a literal stays literal: 1 1 2 carries 1 and 2, then 0 2 the last
  // 2. The long run becomes 129 7 (128 sevens) and 255 7 (two).
  for (const Case& c : cases) {
    Bytes out;
    qv::pagedata::RunLengthEncode(c.in.data(), c.in.size(), out);
    EXPECT_EQ(out, c.out) << c.in.size() << " bytes";
  }
}

TEST(PdfDocument, OnePageByteForByte) {
  // A 2 × 1 colour page on paper of its own size, uncompressed, at a fixed date.
  setenv("TZ", "UTC", 1);
  tzset();
  TImBitmap bitmap(2, 1, im24RGB);
  bitmap.SetPixel(0, 0, TRGB{0, 0, 255});
  bitmap.SetPixel(1, 0, TRGB{255, 128, 0});
  TIOParams params;
  // Paper width 0 makes the paper the size of the image; compression 0 stores the samples
  // uncompressed.
  params.PdfPaperWidth = 0;
  params.PdfCompression = 0;
  params.PdfTitle = "T";
  qv::ByteWriter out;
  qv::Progress progress;
  auto document = BeginDocument(out, params, progress);
  ASSERT_NE(document, nullptr);
  ASSERT_TRUE(document->AddPage(bitmap, params, progress));
  // A fixed time is passed to Finish so the creation date is known.
  ASSERT_TRUE(static_cast<TImPDFBuilder&>(*document).Finish(params, progress, 1796000000));
  std::string file(out.Bytes().begin(), out.Bytes().end());
  // The identifier is random: 32 lower-case hex digits, twice the same.
  const size_t id = file.find("/ID [<");
  ASSERT_NE(id, std::string::npos);
  // The digits follow "/ID [<".
  const std::string digits = file.substr(id + 6, 32);
  EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(file.substr(id + 38, 37), "> <" + digits + ">]");
  // From the first '<' through the second run of digits (1 + 32 + 3 + 32 + 1 = 69 characters), the
  // random identifier is replaced by placeholders so the rest can be compared exactly.
  file.replace(id + 5, 2 * 34 + 1, "<ID> <ID>");
  // The image object is written first. Its 6 stream bytes are the two pixels, three bytes each, in
  // red, green, blue order.
  const std::string image =
      std::string(
          "6 0 obj\n<< /Type /XObject\n/Subtype /Image\n/Length 6\n/ColorSpace /DeviceRGB\n"
          "/BitsPerComponent 8\n/Width 2\n/Height 1\n>>\nstream\n") +
      std::string("\xFF\x00\x00\x00\x80\xFF", 6) + "\nendstream\nendobj\n";
  // The content moves to the centre of the drawn area (1, 0.5), scales the unit square to 2 × 1,
  // shifts it back by half a unit, then draws the image through graphics state GSF255, whose /ca
  // is 1.
  const std::string content =
      "4 0 obj\n<< /Length 100\n>>\nstream\n\nq\n1. 0. 0. 1. 1.00 0.50 cm\n2.00 0. 0. 1.00 0. 0. "
      "cm\n1. 0. 0. 1. -0.50 -0.50 cm\n/GSF255 gs\n/lm0 Do\nQ\nendstream\nendobj\n";
  // The other objects follow in number order; page object 5 points at resources 2, content 4 and
  // the page tree 7.
  const std::string rest =
      "1 0 obj\n<< /Type /Catalog\n/Pages 7 0 R\n>>\nendobj\n"
      "2 0 obj\n<< /ProcSet [/PDF /ImageB ]\n/XObject << /lm0 6 0 R\n>>\n/Font << >>\n"
      "/ExtGState << /GSF255 << /ca 1\n>>\n>>\n>>\nendobj\n"
      "3 0 obj\n<< /Title (T)\n/CreationDate (D:20261130005320)\n>>\nendobj\n"
      "5 0 obj\n<< /Type /Page\n/Resources 2 0 R\n/MediaBox [0 0 2 1 ]\n/Contents 4 0 R\n"
      "/Parent 7 0 R\n>>\nendobj\n"
      "7 0 obj\n<< /Type /Pages\n/Kids [5 0 R ]\n/Count 1\n>>\nendobj\n";
  const std::string header = std::string("%PDF-1.4\n%\xC8\xD2\xF0\xFE\n", 15);
  std::string expected = header + image + content + rest;
  // Offsets of the objects 1 … 7 in the file above.
  auto at = [&](int n) { return expected.find(std::to_string(n) + " 0 obj\n"); };
  const size_t xref = expected.size();
  char line[32];
  // Entry 0 heads the free list; the 8 entries cover objects 0 to 7.
  expected += "xref\n0 8\n0000000000 65535 f \n";
  for (int n = 1; n <= 7; ++n) {
    // Each entry is a 10-digit offset, generation 00000 and 'n', 20 bytes with the line end.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", at(n));
    expected += line;
  }
  // Size 8 counts objects 0 to 7; startxref gives the offset of the xref table.
  expected += "trailer\n<< /Size 8\n/Root 1 0 R\n/Info 3 0 R\n/ID [<ID> <ID>]>>\nstartxref\n" +
              std::to_string(xref) + "\n%%EOF\n";
  EXPECT_EQ(file, expected);
}

TEST(PdfDocument, TwoPagesNumberingAndPlacement) {
  qvtest::TempDir dir;
  TImBitmap wide(1190, 595, im24RGB), half(1000, 500, im24RGB);
  // Compression 0 leaves the streams as searchable text.
  const std::string file =
      SavePdf(dir / "two.pdf", {&wide, &half}, [](TIOParams& p) { p.PdfCompression = 0; });
  // 1 catalog, 2 resources, 3 information, then content, page and image of each page, the tree.
  EXPECT_EQ(ObjectText(file, 1), "<< /Type /Catalog\n/Pages 10 0 R\n>>");
  // The resources object is shared by both pages and names both images, lm0 and lm1.
  EXPECT_EQ(ObjectText(file, 2).rfind(
                "<< /ProcSet [/PDF /ImageB ]\n/XObject << /lm0 6 0 R\n/lm1 9 0 R\n", 0),
            0U);
  // The default paper is 595 × 842. The 1190 × 595 image, drawn 595 × 297, is centred at x 297.5
  // and y 842 - 297 / 2 = 693.5, at the top of the page.
  EXPECT_EQ(ObjectText(file, 5),
            "<< /Type /Page\n/Resources 2 0 R\n/MediaBox [0 0 595 842 ]\n/Contents 4 0 R\n"
            "/Parent 10 0 R\n>>");
  EXPECT_EQ(
      ObjectText(file, 8).rfind("<< /Type /Page\n/Resources 2 0 R\n/MediaBox [0 0 595 842 ]\n", 0),
      0U);
  // The tree lists page objects 5 and 8.
  EXPECT_EQ(ObjectText(file, 10), "<< /Type /Pages\n/Kids [5 0 R 8 0 R ]\n/Count 2\n>>");
  // Size 11 counts objects 1 to 10 plus the free entry 0.
  EXPECT_NE(file.find("/Size 11\n"), std::string::npos);
  EXPECT_EQ(ObjectText(file, 6).substr(0, 26), "<< /Type /XObject\n/Subtype");
  // Scale 0.5: drawn 595 × 297 at the top of the page.
  EXPECT_NE(ObjectText(file, 4).find("\nq\n1. 0. 0. 1. 297.50 693.50 cm\n595.00 0. 0. 297.00 0. 0. "
                                     "cm\n1. 0. 0. 1. -0.50 -0.50 cm\n/GSF255 gs\n/lm0 Do\nQ"),
            std::string::npos);
  // 1000 × 500: 594 × 297, not 595.
  EXPECT_NE(ObjectText(file, 7).find("\n594.00 0. 0. 297.00 0. 0. cm\n"), std::string::npos);
  // A fresh TImageIO counts the pages of the written file.
  TImageIO counter;
  EXPECT_EQ(counter.FramesCount((dir / "two.pdf").string()), 2);
  // pdfinfo reads the page count independently.
  const qvtest::ToolResult info =
      qvtest::RunTool("pdfinfo " + qvtest::Quote((dir / "two.pdf").string()));
  EXPECT_NE(info.output.find("Pages:           2"), std::string::npos) << info.output;
}

TEST(PdfDocument, PaperOfTheImageSizeAndMargins) {
  qvtest::TempDir dir;
  TImBitmap wide(1190, 595, im24RGB);
  struct Case {
    int paperWidth, margin;
    const char* mediaBox;
    const char* placement;
  } cases[] = {
      {0, 0, "[0 0 1190 595 ]", "1. 0. 0. 1. 595.00 297.50 cm\n1190.00 0. 0. 595.00 0. 0. cm"},
      {0, 10, "[0 0 1210 615 ]", "1. 0. 0. 1. 605.00 307.50 cm\n1190.00 0. 0. 595.00 0. 0. cm"},
      // A margin larger than the paper: a 1 × 1 image off the page, still a sound document.
      {595, 700, "[0 0 595 842 ]", "1. 0. 0. 1. 700.50 141.50 cm\n1.00 0. 0. 1.00 0. 0. cm"},
  };
  // With paper width 0 the paper is the image plus the margin on each side: 1190 + 2 × 10 = 1210
  // by 615, centre 605, 307.5. A 700 margin on 595 × 842 leaves no area, so the drawn size drops
  // to 1 × 1, centred at 700 + 0.5 across and 842 - 700 - 0.5 = 141.5 up.
  for (const Case& c : cases) {
    // Each case overwrites the same path.
    const std::string file = SavePdf(dir / "paper.pdf", {&wide}, [&](TIOParams& p) {
      p.PdfCompression = 0;
      p.PdfPaperWidth = c.paperWidth;
      p.PdfMargin = c.margin;
    });
    EXPECT_NE(ObjectText(file, 5).find(c.mediaBox), std::string::npos) << c.mediaBox;
    EXPECT_NE(ObjectText(file, 4).find(c.placement), std::string::npos) << ObjectText(file, 4);
  }
}

// Every compression code renders to the source's pixels (JPEG within its error). The pages that
// need the CCITT coder or the LZW encoder run in tests of their own, skipped while these are
// missing.
enum class Coder { kOwn, kCcitt, kLzw };
// Each case saves one page on paper the size of its picture, so the rendered page has the
// picture's pixel size; cases for another coder are skipped.
static void RenderEveryCode(Coder coder) {
  qvtest::TempDir dir;
  TImBitmap colour, smooth, bits;
  qvtest::MakeColourPicture(colour, 61, 23);
  qvtest::MakeSmoothPicture(smooth, 64, 48);
  qvtest::MakeBitPicture(bits, 45, 19);
  struct Case {
    TImBitmap* picture;
    int code;
    const char* filter;  // in the image dictionary ("" none)
    // The largest allowed channel difference after rendering; only the JPEG case allows any.
    int tolerance;
    Coder coder;
  } cases[] = {
      {&colour, 0, "", 0, Coder::kOwn},
      {&colour, 1, "", 0, Coder::kOwn},
      {&colour, 2, "", 0, Coder::kOwn},
      {&colour, 3, "", 0, Coder::kOwn},
      {&smooth, 4, "/Filter /DCTDecode\n/ColorSpace /DeviceRGB", 6, Coder::kOwn},
      {&colour, 5, "/Filter /LZWDecode\n/ColorSpace /DeviceRGB", 0, Coder::kLzw},
      {&bits, 0, "", 0, Coder::kOwn},
      {&bits, 1, "/Filter [/RunLengthDecode ]\n/ColorSpace /DeviceGray", 0, Coder::kOwn},
      {&bits, 2,
       "/Filter /CCITTFaxDecode\n/DecodeParms << /K -1\n/BlackIs1 true\n/Columns 45\n/Rows 19\n"
       "/EndOfLine false\n/Uncompressed true\n/EncodedByteAlign false\n/EndOfBlock false\n>>",
       0, Coder::kCcitt},
      {&bits, 3, "/DecodeParms << /K 1\n", 0, Coder::kCcitt},
      {&bits, 4, "/DecodeParms << /K 1\n", 0, Coder::kCcitt},
      {&bits, 5, "/Filter /LZWDecode\n/ColorSpace /DeviceGray\n/BitsPerComponent 1", 0,
       Coder::kLzw},
      {&colour, kPdfFlate,
       "/Filter /FlateDecode\n/DecodeParms << /Predictor 15\n/Colors 3\n/BitsPerComponent 8\n"
       "/Columns 61\n>>\n/ColorSpace /DeviceRGB\n/BitsPerComponent 8",
       0, Coder::kOwn},
      {&smooth, kPdfFlate, "/Colors 3\n", 0, Coder::kOwn},
      {&bits, kPdfFlate,
       "/Filter /FlateDecode\n/DecodeParms << /Predictor 15\n/Colors 1\n/BitsPerComponent 1\n"
       "/Columns 45\n>>\n/ColorSpace /DeviceGray\n/BitsPerComponent 1",
       0, Coder::kOwn},
  };
  // A filter text of "" is found in any object, so those cases check no filter. Several texts are
  // only fragments matched anywhere in the image object. For the 1-bit picture, codes 3 and 4
  // expect the same "/K 1", because code 4 has no 1-bit JPEG form and is written as Group 3 2-D.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(PixelFormatName(c.picture->PixelFormat())) + " code " +
                 std::to_string(c.code));
    if (c.coder != coder) continue;
    const fs::path path = dir / "page.pdf";
    const std::string file = SavePdf(path, {c.picture}, [&](TIOParams& p) {
      p.PdfCompression = c.code;
      p.PdfPaperWidth = 0;
      p.JpegQuality = 95;
    });
    // The first 300 characters of the image object are printed on a mismatch.
    EXPECT_NE(ObjectText(file, 6).find(c.filter), std::string::npos)
        << ObjectText(file, 6).substr(0, 300);
    qvtest::Rendered page;
    ASSERT_TRUE(qvtest::RenderPdfPage(path, 1, page));
    ASSERT_EQ(page.width, c.picture->Width());
    ASSERT_EQ(page.height, c.picture->Height());
    // MaxDifference compares the rendered page with the source picture.
    EXPECT_LE(qvtest::MaxDifference(page, *c.picture), c.tolerance);
  }
}

TEST(PdfDocument, CompressionCodesRenderTheSourcePixels) {
  RenderEveryCode(Coder::kOwn);
}
TEST(PdfDocument, CcittPagesRenderTheSourcePixels) {
  // Skipped while the helper reports no CCITT coder.
  if (!qvtest::HaveCcittEncoder()) GTEST_SKIP() << "no CCITT coder yet";
  RenderEveryCode(Coder::kCcitt);
}
TEST(PdfDocument, LzwPagesRenderTheSourcePixels) {
  if (!qvtest::HaveLzwEncoder()) GTEST_SKIP() << "no LZW encoder installed yet";
  RenderEveryCode(Coder::kLzw);
}

TEST(PdfDocument, PagesThatNeedAMissingCoderFailAndLeaveTheDocumentSound) {
  // Runs only while at least one coder is missing.
  if (qvtest::HaveCcittEncoder() && qvtest::HaveLzwEncoder()) GTEST_SKIP() << "all coders present";
  qvtest::TempDir dir;
  TImBitmap colour(10, 10, im24RGB), bits(16, 4, im1g);
  TImageIO io;
  const fs::path path = dir / "doc.pdf";
  ASSERT_TRUE(io.BeginPDFDocument(path.string()));
  io.AttachBitmap(&colour);
  io.Params().PdfCompression = 0;
  // Uncompressed, so this first page can be written whatever coders are present.
  ASSERT_TRUE(io.AddPDFPage());
  if (!qvtest::HaveCcittEncoder()) {
    io.AttachBitmap(&bits);
    // Code 4 on a 1-bit page becomes code 3, which needs the CCITT coder.
    io.Params().PdfCompression = 4;
    EXPECT_FALSE(io.AddPDFPage());
    EXPECT_EQ(io.Params().PdfCompression, 3);  // JPEG has no 1-bit form: Group 3 2-D instead
    EXPECT_EQ(io.LastFailure().kind, qv::FailKind::kUnsupported);
  }
  if (!qvtest::HaveLzwEncoder()) {
    io.AttachBitmap(&colour);
    io.Params().PdfCompression = 5;
    EXPECT_FALSE(io.AddPDFPage());
    EXPECT_EQ(io.LastFailure().kind, qv::FailKind::kUnsupported);
    EXPECT_EQ(io.LastFailure().what, "no LZW encoder is installed");
  }
  // Pages that failed are not added, so with this closing page the document holds 2.
  io.AttachBitmap(&colour);
  io.Params().PdfCompression = 0;
  ASSERT_TRUE(io.AddPDFPage());
  ASSERT_TRUE(io.FinishPDFDocument());
  const qvtest::ToolResult check = qvtest::RunTool("qpdf --check " + qvtest::Quote(path.string()));
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_EQ(io.FramesCount(path.string()), 2);

  // A single file whose only page fails is not created.
  io.Params().PdfCompression = 5;
  if (!qvtest::HaveLzwEncoder()) {
    EXPECT_FALSE(io.SaveToFile((dir / "single.pdf").string()));
    // No partial file is left behind.
    EXPECT_FALSE(fs::exists(dir / "single.pdf"));
  }
}

TEST(PdfDocument, AlphaBecomesASoftMask) {
  qvtest::TempDir dir;
  TImBitmap picture;
  qvtest::MakeColourPicture(picture, 20, 10);
  TImBitmap* alpha = picture.AlphaChannel();
  for (int y = 0; y < 10; ++y) {
    // Alpha bytes are indexed by x, one per pixel: the left half is opaque and the right half
    // fully transparent.
    for (int x = 0; x < 20; ++x) alpha->Scanline(y)[x] = static_cast<uint8_t>(x < 10 ? 255 : 0);
  }
  const fs::path path = dir / "alpha.pdf";
  const std::string file = SavePdf(path, {&picture}, [](TIOParams& p) {
    p.PdfCompression = 0;
    p.PdfPaperWidth = 0;
  });
  // The mask before the image; the image is lm1 (the mask counts in the image list).
  EXPECT_EQ(ObjectText(file, 6).rfind("<< /Length 200\n/Type /XObject\n/Subtype /Image\n"
                                      "/ColorSpace /DeviceGray\n/BitsPerComponent 8\n/Width 20\n"
                                      "/Height 10\n>>",
                                      0),
            0U);
  // Length 200 is 20 × 10 one-byte grey samples; the image object names the mask, object 6, as its
  // soft mask.
  EXPECT_NE(ObjectText(file, 7).find("/Width 20\n/Height 10\n/SMask 6 0 R\n>>"), std::string::npos);
  // Only lm1 appears among the page's images, and only lm1 is drawn.
  EXPECT_NE(ObjectText(file, 2).find("/XObject << /lm1 7 0 R\n>>"), std::string::npos);
  EXPECT_NE(ObjectText(file, 4).find("/lm1 Do"), std::string::npos);
  qvtest::Rendered page;
  ASSERT_TRUE(qvtest::RenderPdfPage(path, 1, page));
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 20; ++x) {
      const TRGB c = picture.Pixel(x, y);
      const uint8_t* p = page.At(x, y);
      // Opaque pixels render exactly the source colour.
      if (x < 10) {
        EXPECT_EQ(p[0], c.r) << x << "," << y;
        EXPECT_EQ(p[1], c.g);
        EXPECT_EQ(p[2], c.b);
      } else {
        EXPECT_EQ(p[0] + p[1] + p[2], 3 * 255) << x << "," << y;  // transparent: the white paper
      }
    }
  }
}

// Flate pages hold the exact samples: poppler's pdfimages gives back every pixel of colour, grey
// (stored with one sample a pixel), 1-bit pages and the soft mask; the PNG predictor rows make a
// smooth picture smaller than the samples themselves.
TEST(PdfDocument, FlatePagesDecodeExactly) {
  // Skipped where the pdfimages tool is absent.
  if (!qvtest::HaveTool("pdfimages")) GTEST_SKIP() << "no pdfimages";
  qvtest::TempDir dir;
  TImBitmap colour, smooth, grey, bits;
  qvtest::MakeColourPicture(colour, 61, 23);
  qvtest::MakeSmoothPicture(smooth, 200, 150);
  qvtest::MakeSmoothPicture(grey, 37, 29);
  for (int y = 0; y < grey.Height(); ++y) {
    uint8_t* p = grey.Scanline(y);
    // Copies the first byte of each 3-byte pixel into the other two, making the picture grey so it
    // is stored with one sample per pixel.
    for (int x = 0; x < grey.Width(); ++x, p += 3) p[1] = p[2] = p[0];
  }
  qvtest::MakeBitPicture(bits, 45, 19);
  TImBitmap* alpha = colour.AlphaChannel();
  for (int y = 0; y < colour.Height(); ++y) {
    // Alpha rises by 4 per column, from 0 to 240 over the 61 columns.
    for (int x = 0; x < colour.Width(); ++x) alpha->Scanline(y)[x] = static_cast<uint8_t>(x * 4);
  }
  const fs::path path = dir / "flate.pdf";
  const std::string file = SavePdf(path, {&colour, &smooth, &grey, &bits}, [](TIOParams& p) {
    p.PdfCompression = kPdfFlate;
    p.PdfPaperWidth = 0;
  });
  // The grey page is stored at 8 bits with one component.
  EXPECT_NE(file.find("/ColorSpace /DeviceGray\n/BitsPerComponent 8\n/Width 37"),
            std::string::npos);
  const qvtest::ToolResult list = qvtest::RunTool("pdfimages -list " + qvtest::Quote(path.string()));
  ASSERT_EQ(list.status, 0) << list.output;
  // The list must show a soft mask.
  EXPECT_NE(list.output.find("smask"), std::string::npos) << list.output;
  const qvtest::ToolResult extract = qvtest::RunTool(
      "pdfimages -png " + qvtest::Quote(path.string()) + " " + qvtest::Quote((dir / "x").string()));
  ASSERT_EQ(extract.status, 0) << extract.output;

  // In the order pdfimages lists them: the colour image and its soft mask, the smooth, grey and
  // 1-bit images.
  auto load = [&](int n) {
    // pdfimages numbers its output x-000.png, x-001.png and so on, in list order.
    char name[16];
    std::snprintf(name, sizeof name, "x-%03d.png", n);
    auto bitmap = std::make_unique<TImBitmap>();
    TImageIO io(bitmap.get());
    EXPECT_TRUE(io.LoadFromFile((dir / name).string())) << name;
    return bitmap;
  };
  auto samePixels = [](const TImBitmap& a, const TImBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int y = 0; y < a.Height(); ++y) {
      for (int x = 0; x < a.Width(); ++x) {
        if (!(a.Pixel(x, y) == b.Pixel(x, y))) return false;
      }
    }
    return true;
  };
  TImBitmap mask;
  mask.Assign(alpha, false);
  // The mask PNG is compared as 24-bit colour, so the alpha copy is converted first.
  ASSERT_TRUE(mask.ConvertTo(im24RGB));
  EXPECT_TRUE(samePixels(*load(1), mask));
  TImBitmap opaque;
  opaque.Assign(&colour, false);
  // The colour image comes out without its alpha, so the comparison copy drops it too.
  opaque.RemoveAlphaChannel();
  EXPECT_TRUE(samePixels(*load(0), opaque));
  EXPECT_TRUE(samePixels(*load(2), smooth));
  EXPECT_TRUE(samePixels(*load(3), grey));
  EXPECT_TRUE(samePixels(*load(4), bits));

  // The smooth picture's stream: far below its 90000 bytes of samples.
  const size_t length = ObjectText(file, 10).find("/Length ");
  ASSERT_NE(length, std::string::npos);
  // 200 × 150 × 3 = 90000 bytes uncompressed; the stream length must stay under 20000.
  EXPECT_LT(std::atoi(ObjectText(file, 10).c_str() + length + 8), 20000);
}

// Under SOURCE_DATE_EPOCH the date is that moment in UTC and the identifier comes from the pages:
// the same pages give the same bytes, other pages another identifier.
TEST(PdfDocument, SourceDateEpochMakesTheSameBytes) {
  // A zone far from UTC shows the date does not follow the local zone.
  qvtest::ScopedEnv zone("TZ", "JST-9");
  tzset();
  // ScopedEnv sets the variable and restores it when the test ends.
  qvtest::ScopedEnv epoch("SOURCE_DATE_EPOCH", "1796000000");
  qvtest::TempDir dir;
  TImBitmap a, b;
  qvtest::MakeColourPicture(a, 30, 20);
  // One row taller, so the page differs from `a`.
  qvtest::MakeColourPicture(b, 30, 21);
  auto save = [&](const char* name, TImBitmap* page) {
    return SavePdf(dir / name, {page}, [](TIOParams& p) { p.PdfCompression = 0; });
  };
  const std::string first = save("1.pdf", &a);
  const std::string again = save("2.pdf", &a);
  const std::string other = save("3.pdf", &b);
  // The same page gives the same bytes, identifier included.
  EXPECT_EQ(first, again);
  EXPECT_NE(first.find("/CreationDate (D:20261130005320)"), std::string::npos);
  // The 69 characters after "/ID [": "<", 32 digits, "> <", 32 digits, ">".
  auto id = [](const std::string& file) { return file.substr(file.find("/ID [") + 5, 69); };
  EXPECT_NE(id(first), id(other));
  const std::string digits = id(first).substr(1, 32);
  EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(id(first), "<" + digits + "> <" + digits + ">");
}

TEST(PdfDocument, InformationTexts) {
  qvtest::TempDir dir;
  TImBitmap picture(4, 4, im24RGB);
  const fs::path path = dir / "info.pdf";
  // No text is set, so the information object must begin with the date.
  std::string file = SavePdf(path, {&picture}, [](TIOParams& p) { p.PdfCompression = 0; });
  EXPECT_EQ(ObjectText(file, 3).rfind("<< /CreationDate (D:2", 0), 0U)
      << "only the date when no text is set";

  file = SavePdf(path, {&picture}, [](TIOParams& p) {
    p.PdfCompression = 0;
    p.PdfTitle = "Scans (2) \\ \xE6\x89\xAB\xE6\x8F\x8F";  // "扫描"
    p.PdfAuthor = "A\nB";
    p.PdfKeywords = "k";
  });
  // The non-ASCII title is stored as UTF-16 big-endian after FE FF, so 'S' appears as a zero byte
  // followed by 'S'.
  EXPECT_EQ(ObjectText(file, 3).rfind(std::string("<< /Title (\xFE\xFF\0S\0c", 15), 0), 0U);
  // The newline is escaped as \n, and the texts come in the order Title, Author, Keywords, then
  // the date.
  EXPECT_NE(ObjectText(file, 3).find("/Author (A\\nB)\n/Keywords (k)\n/CreationDate (D:"),
            std::string::npos);
  const qvtest::ToolResult info = qvtest::RunTool("pdfinfo " + qvtest::Quote(path.string()));
  // pdfinfo decodes the title back to the original UTF-8 text.
  EXPECT_NE(info.output.find("Title:           Scans (2) \\ \xE6\x89\xAB\xE6\x8F\x8F\n"),
            std::string::npos)
      << info.output;
}

TEST(PdfDocument, HostileSizesGiveSoundDocuments) {
  qvtest::TempDir dir;
  // A 1 × 20000 colour page and a 20000 × 1 one-bit page.
  TImBitmap thin(1, 20000, im24RGB), wideBits(20000, 1, im1g);
  thin.Fill(0);
  const fs::path path = dir / "thin.pdf";
  const std::string file = SavePdf(path, {&thin, &wideBits}, [](TIOParams& p) {
    p.PdfCompression = 1;  // colour uncompressed, black and white run-length
    // A margin of 5 leaves 585 × 832 on the default paper; the thin image is drawn 831 high and
    // stays at the minimum width of 1.
    p.PdfMargin = 5;
  });
  // 20000 × (832 / 20000) is just below 832.
  EXPECT_NE(ObjectText(file, 4).find("\n1.00 0. 0. 831.00 0. 0. cm\n"), std::string::npos)
      << ObjectText(file, 4);
  // Both pages render without a complaint (at a low resolution: only the soundness counts here).
  const qvtest::ToolResult render = qvtest::RunTool(
      "pdftoppm -r 9 " + qvtest::Quote(path.string()) + " " + qvtest::Quote((dir / "r").string()));
  // Exit status 0 and nothing printed count as a clean render.
  EXPECT_EQ(render.status, 0);
  EXPECT_EQ(render.output, "");
}

// A JPEG stream goes into the document byte for byte.
TEST(PdfDocument, JpegPagesTakenAsTheyAre) {
  qvtest::TempDir dir;
  TImBitmap smooth;
  qvtest::MakeSmoothPicture(smooth, 48, 32);
  // Colour space 1 gives a grey stream and 2 an RGB one, as the colour-space check below expects.
  for (int colorSpace : {2, 1}) {
    TIOParams jp;
    jp.JpegColorSpace = colorSpace;
    jp.JpegQuality = 90;
    qv::ByteWriter encoded;
    qv::Progress progress;
    ASSERT_TRUE(qv::jpeg::WriteJpegStream(encoded, smooth, jp, progress));
    const std::vector<uint8_t> jpeg = encoded.Bytes();
    const fs::path source = dir / "source.jpg";
    qvtest::WriteFileText(source, std::string(jpeg.begin(), jpeg.end()));
    // The written file must be accepted for copying.
    ASSERT_TRUE(TImageIO::CanCopyJpegPage(source.string()));

    TImageIO io;
    io.Params().PdfCompression = 4;
    io.Params().PdfPaperWidth = 0;
    // Setting JpegPageSource makes SaveToFile embed that file's stream; the field is cleared after
    // the save.
    io.JpegPageSource = source.string();
    const fs::path path = dir / "copy.pdf";
    ASSERT_TRUE(io.SaveToFile(path.string())) << io.LastFailure().ToString();
    EXPECT_TRUE(io.JpegPageSource.empty());
    const std::string file = qvtest::ReadFileText(path);
    const std::string image = ObjectText(file, 6);
    // The JPEG bytes appear unchanged inside the image object.
    EXPECT_NE(image.find(std::string(jpeg.begin(), jpeg.end())), std::string::npos);
    EXPECT_NE(image.find(colorSpace == 1 ? "/ColorSpace /DeviceGray" : "/ColorSpace /DeviceRGB"),
              std::string::npos);
    EXPECT_NE(image.find("/Width 48\n/Height 32\n"), std::string::npos);
    const qvtest::ToolResult check =
        qvtest::RunTool("qpdf --check " + qvtest::Quote(path.string()));
    EXPECT_EQ(check.status, 0) << check.output;
    // The page shows what our decoder makes of the file.
    TImageIO reader;
    ASSERT_TRUE(reader.LoadFromFile(source.string()));
    qvtest::Rendered page;
    ASSERT_TRUE(qvtest::RenderPdfPage(path, 1, page));
    // The page must match our own decoder's picture within 2 per channel.
    EXPECT_LE(qvtest::MaxDifference(page, *reader.Bitmap()), 2);
  }
  // Streams a document filter would show otherwise are refused.
  const struct {
    const char* what;
    std::string bytes;
  } refused[] = {
      {"not a JPEG", "PNG"},
      {"12-bit", std::string("\xFF\xD8\xFF\xC1\x00\x0B\x0C\x00\x10\x00\x10\x01\x01\x11\x00", 15)},
      {"lossless", std::string("\xFF\xD8\xFF\xC3\x00\x0B\x08\x00\x10\x00\x10\x01\x01\x11\x00", 15)},
      {"CMYK", std::string("\xFF\xD8\xFF\xC0\x00\x14\x08\x00\x10\x00\x10\x04\x01\x11\x00\x02\x11"
                           "\x00\x03\x11\x00\x04\x11\x00",
                           24)},
      {"RGB ids", std::string("\xFF\xD8\xFF\xC0\x00\x11\x08\x00\x10\x00\x10\x03R\x11\x00G\x11\x00"
                              "B\x11\x00",
                              21)},
      {"cut off", std::string("\xFF\xD8\xFF\xE0\x00\x40JFIF", 10)},
  };
  // InspectJpeg must reject each of these streams.
  for (const auto& r : refused) {
    qv::ByteReader in = qv::ByteReader::FromMemory(r.bytes.data(), r.bytes.size());
    qv::pagedata::JpegFrame frame;
    EXPECT_FALSE(qv::pagedata::InspectJpeg(in, frame)) << r.what;
  }
  // Without JPEG page coding the copy is refused and nothing is written.
  TImageIO io;
  // Compression 0 with a JPEG source set: the save is refused and no file is made.
  io.Params().PdfCompression = 0;
  io.JpegPageSource = (dir / "source.jpg").string();
  EXPECT_FALSE(io.SaveToFile((dir / "refused.pdf").string()));
  EXPECT_FALSE(fs::exists(dir / "refused.pdf"));
}
