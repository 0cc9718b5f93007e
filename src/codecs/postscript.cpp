/*
 * Writes a PostScript document in three steps, and the calls must come in this order:
 * BeginDocumentAt writes the DSC header and records where its "%%Pages:" line starts;
 * TImPSDocument adds pages one by one; Finish appends the trailer. Each page is built whole in
 * memory as operator lines followed by ASCII85 text, either by EncodePsPage from a bitmap or by
 * AddJpegPage from JPEG data. WritePage then appends the page and seeks back to rewrite the page
 * count in place. The pixel format and PsCompression decide the coding: JPEG, run-length rows per
 * channel, CCITT, or run-length bits.
 */
#include "codecs/postscript.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/page_data.h"
#include "image/bitmap.h"
#include "image/file_time.h"
#include "image/io_params.h"

namespace qv::postscript {

namespace {

// Line end used by the lines built here; PagesLine and BeginDataLine spell it out in their
// formats.
constexpr const char* kEol = "\r\n";

// "%%Pages: " and the count left-aligned in six characters.
std::string PagesLine(int count) {
  char line[32];
  // The field is six characters wide, so the line stays 17 bytes for any count of up to six
  // digits: "%%Pages: 0     " and "%%Pages: 12    " both fill it, and the in-place rewrite covers
  // exactly the old line.
  std::snprintf(line, sizeof line, "%%%%Pages: %-6d\r\n", count);
  return line;
}

// `count` is the number of ASCII85 characters, without line breaks and "~>", as Ascii85Encode
// counts them.
std::string BeginDataLine(int64_t count) {
  return "%%BeginData:      " + std::to_string(count) + " ASCII Bytes\r\n";
}

}  // namespace

void Ascii85Encode(const uint8_t* data, std::size_t length, std::string& out, int64_t& count) {
  // Only a capacity hint: five characters per four bytes, two per line break, plus slack.
  out.reserve(out.size() + length / 4 * 5 + length / 60 * 2 + 16);
  int line = 0;
  // `line` counts the characters since the last break; 15 groups of five reach 75, which is more
  // than 74, so a full line holds 75 characters.
  auto afterGroup = [&](int chars) {
    line += chars;
    count += chars;
    if (line > 74) {
      out += kEol;
      line = 0;
    }
  };
  std::size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    const uint32_t v = (uint32_t{data[i]} << 24) | (uint32_t{data[i + 1]} << 16) |
                       (uint32_t{data[i + 2]} << 8) | uint32_t{data[i + 3]};
    // Only full groups can become 'z'; a last partial group is always written as digits.
    if (v == 0) {
      out += 'z';
      afterGroup(1);
      continue;
    }
    char group[5];
    uint32_t rest = v;
    // Base-85 digits, most significant first, offset from '!'; v = 1 gives "!!!!\"".
    for (int k = 4; k >= 0; --k) {
      group[k] = static_cast<char>('!' + rest % 85);
      rest /= 85;
    }
    out.append(group, 5);
    afterGroup(5);
  }
  // The last k bytes are padded with zeros to four and encoded, and only k + 1 digits are kept;
  // one byte 0xFF gives v = 0xFF000000 and two characters.
  if (const std::size_t k = length - i; k > 0) {
    uint32_t v = 0;
    for (std::size_t b = 0; b < 4; ++b) v = (v << 8) | (b < k ? data[i + b] : 0u);
    char group[5];
    for (int d = 4; d >= 0; --d) {
      group[d] = static_cast<char>('!' + v % 85);
      v /= 85;
    }
    out.append(group, k + 1);
    afterGroup(static_cast<int>(k + 1));
  }
  // End-of-data marker of the ASCII85Decode filter; it is not added to `count`.
  out += "~>";
  out += kEol;
}

std::string TitleText(const std::string& title) {
  // A title that starts with '(' is escaped even when it is printable, so a plain title can never
  // be taken for a string; "(draft)" becomes "(\(draft\))".
  const bool plain =
      !title.empty() && title[0] != '(' &&
      std::all_of(title.begin(), title.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
  if (plain || title.empty()) return title;
  std::string out = "(";
  for (const char ch : title) {
    const auto c = static_cast<uint8_t>(ch);
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c <= 0x7E) {
      out += ch;
    } else {
      char octal[8];
      // Each byte outside printable ASCII becomes a three-digit octal escape, for example 0xC3
      // becomes "\303".
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    }
  }
  return out + ")";
}

std::string CreationDate(int64_t unixSeconds, bool utc) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm tm = FileTimeFields({unixSeconds, utc});
  char text[48];
  // The remainders keep the table indexes in range; tm_year counts from 1900.
  std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d", kDays[tm.tm_wday % 7],
                kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                tm.tm_year + 1900);
  return text;
}

TImPSDocument::TImPSDocument(ByteWriter& out, int64_t pagesLine)
    : out_(out), pagesLine_(pagesLine) {}

bool TImPSDocument::WritePage(int width, int height, int bits, TIOParams& params,
                              const std::string& body, Progress& progress) {
  // pages_ becomes n only after the writes succeed.
  const int n = pages_ + 1;
  const int pw = params.PsPaperWidth, ph = params.PsPaperHeight;
  const pagedata::DrawnSize drawn = pagedata::Fit(width, height, pw, ph);
  std::string head;
  head += "%%Page: " + std::to_string(n) + " " + std::to_string(n) + kEol;
  // Moving the origin to the paper's top and scaling with a negative height puts the image's first
  // row at the top-left corner, drawn at the size that Fit chose.
  head += "0 " + std::to_string(ph) + " translate" + kEol;
  head += std::to_string(drawn.width) + " -" + std::to_string(drawn.height) + " scale" + kEol;
  // Width, height and bits, then the matrix that maps the image onto the unit square; these are
  // the operands that the body's image or colorimage operator uses.
  head += std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(bits) + kEol;
  head += "[ " + std::to_string(width) + " 0 0 " + std::to_string(height) + " 0 0 ]" + kEol;
  out_.Write(head);
  out_.Write(body);
  // %%EndData closes the %%BeginData block that the body's lines open.
  out_.Write(std::string("%%EndData") + kEol + "showpage" + kEol);
  // The count goes in once the page is whole; its field keeps the line's length.
  const int64_t end = out_.Tell();
  out_.Seek(pagesLine_);
  out_.Write(PagesLine(n));
  out_.Seek(end);
  // One check after all the writes of the page.
  if (out_.Failed()) return progress.Fail(FailKind::kIo, fmtPS, "cannot write the file");
  pages_ = n;
  return true;
}

namespace {

// A page made apart from the document: its size, depth and its operator lines with the ASCII85
// data (which do not depend on where the page lands).
struct PsPage : pagedata::ImagePage {
  // Set by EncodePsPage: 8 for im24RGB pages, 1 for any other format.
  int bits = 8;
  std::string body;
};

// The ASCII85 text of a page's coded data, its length in characters, and the operator lines
// that come before it.
struct PsData {
  std::string text;
  int64_t count = 0;
  std::string lines;
};

// The lines of a colour image whose data is a JPEG stream of `components` components.
std::string DctImageLines(int components, int64_t count) {
  // "false n" tells colorimage to read one data source holding all n components, decoded from JPEG
  // after ASCII85.
  return std::string("currentfile /ASCII85Decode filter << >> /DCTDecode filter") + kEol +
         "false " + std::to_string(components) + kEol + BeginDataLine(count) + "colorimage" + kEol;
}

// A colour page coded as JPEG.
bool CodeJpegPage(TImBitmap& bitmap, TIOParams& params, Progress& progress, PsData& data) {
  std::vector<uint8_t> jpeg;
  if (!pagedata::EncodeJpeg(bitmap, params, progress, jpeg)) return false;
  pagedata::JpegFrame frame;
  ByteReader check = ByteReader::FromMemory(jpeg.data(), jpeg.size());
  // When the frame cannot be inspected, three components are assumed.
  const int components = pagedata::InspectJpeg(check, frame) ? frame.components : 3;
  Ascii85Encode(jpeg.data(), jpeg.size(), data.text, data.count);
  data.lines = DctImageLines(components, data.count);
  return true;
}

// A colour page as run-length coded red, green and blue lines, row by row.
bool CodeColourPage(TImBitmap& bitmap, Progress& progress, PsData& data) {
  const int width = bitmap.Width();
  std::vector<uint8_t> channel(static_cast<std::size_t>(width)), coded;
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* line = bitmap.Scanline(y);
    // Each row gives three separate ASCII85 blocks, each closed by "~>", and `count` adds up all
    // of them.
    for (const int offset : {2, 1, 0}) {  // red, green, blue of blue-green-red pixels
      for (int x = 0; x < width; ++x) channel[static_cast<std::size_t>(x)] = line[3 * x + offset];
      coded.clear();
      pagedata::RunLengthEncode(channel.data(), channel.size(), coded);
      Ascii85Encode(coded.data(), coded.size(), data.text, data.count);
    }
    progress.ReportUnits(y + 1);
    if (progress.Aborting()) return progress.Fail(FailKind::kCancelled, fmtPS, "cancelled");
  }
  const std::string w = std::to_string(width);
  for (const char* name : {"/rstr ", "/gstr ", "/bstr "})
    data.lines += name + w + " string def" + kEol;
  for (const char* name : {"rstr", "gstr", "bstr"}) {
    // Each call of a procedure opens a new decode filter on currentfile and reads one width-byte
    // channel row into its string, so one call consumes one of the blocks written above.
    data.lines += std::string("{currentfile /ASCII85Decode filter /RunLengthDecode filter ") +
                  name + " readstring pop}" + kEol;
  }
  // "true 3" selects the three procedures as separate data sources for red, green and blue.
  data.lines += std::string("true 3") + kEol + BeginDataLine(data.count) + "colorimage" + kEol;
  return true;
}

// A 1-bit page as CCITT Group 4 (code 1) or Group 3 two-dimensional (code 2).
bool CodeCcittPage(TImBitmap& bitmap, int code, Progress& progress, PsData& data) {
  std::vector<uint8_t> coded;
  if (!pagedata::EncodeCcitt(bitmap, code == 1, coded)) {
    return progress.Fail(FailKind::kUnsupported, fmtPS, "no CCITT encoder is available");
  }
  Ascii85Encode(coded.data(), coded.size(), data.text, data.count);
  // /K -1 selects Group 4, and /K 1 selects Group 3 with two-dimensional coding.
  data.lines = std::string("currentfile /ASCII85Decode filter << /K ") + (code == 1 ? "-1" : "1") +
               " /BlackIs1 true /Columns " + std::to_string(bitmap.Width()) + " /Rows " +
               std::to_string(bitmap.Height()) +
               " /EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >> "
               "/CCITTFaxDecode filter" +
               kEol + BeginDataLine(data.count) + "image" + kEol;
  return true;
}

// A 1-bit page run-length coded (also for code 3: JPEG has no 1-bit form).
void CodeBitsPage(TImBitmap& bitmap, PsData& data) {
  // All rows are joined into one buffer and coded as a single run-length block, unlike colour
  // pages, which are coded row by row.
  const std::vector<uint8_t> rows = pagedata::JoinBitRows(bitmap);
  std::vector<uint8_t> coded;
  pagedata::RunLengthEncode(rows.data(), rows.size(), coded);
  Ascii85Encode(coded.data(), coded.size(), data.text, data.count);
  data.lines = std::string("currentfile /ASCII85Decode filter /RunLengthDecode filter") + kEol +
               BeginDataLine(data.count) + "image" + kEol;
}

// The operator lines and the ASCII85 text of the page, made in memory before any of it is
// written, so a page that fails leaves the document as it was.
bool EncodePsPage(TImBitmap& bitmap, TIOParams& params, Progress& progress, PsPage& page) {
  if (!pagedata::StartImagePage(bitmap, params, progress, fmtPS, page)) return false;
  if (page.empty) return true;
  const bool colour = bitmap.PixelFormat() == im24RGB;
  const int code = params.PsCompression;
  PsData data;
  // The estimate is half a byte per pixel plus 1024, capped at 8 MiB; a 1000 × 1000 page reserves
  // 501024 bytes.
  data.text.reserve(std::min<std::size_t>(
      std::size_t{8} << 20, static_cast<std::size_t>(page.width) * page.height / 2 + 1024));
  progress.SetUnits(page.height);
  // JPEG is used only for im24RGB with code 3; codes 1 and 2 use CCITT only on pages in other
  // formats, and every remaining case is run-length coded.
  if (colour && code == 3) {
    if (!CodeJpegPage(bitmap, params, progress, data)) return false;
  } else if (colour) {
    if (!CodeColourPage(bitmap, progress, data)) return false;
  } else if (code == 1 || code == 2) {
    if (!CodeCcittPage(bitmap, code, progress, data)) return false;
  } else {
    CodeBitsPage(bitmap, data);
  }
  page.bits = colour ? 8 : 1;
  // The lines end with the operator that reads currentfile, so the data text must follow right
  // after them.
  page.body = data.lines + data.text;
  return true;
}

}  // namespace

std::unique_ptr<EncodedPage> EncodePage(TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  // AddEncodedPage later recovers the PsPage through a dynamic_cast.
  auto page = std::make_unique<PsPage>();
  if (!EncodePsPage(bitmap, params, progress, *page)) return nullptr;
  return page;
}

bool TImPSDocument::AddPage(TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  PsPage page;
  if (!EncodePsPage(bitmap, params, progress, page)) return false;
  return AddEncodedPage(page, params, progress);
}

bool TImPSDocument::AddEncodedPage(EncodedPage& encoded, TIOParams& params, Progress& progress) {
  // A page made by another codec's EncodePage fails here.
  auto* page = dynamic_cast<PsPage*>(&encoded);
  if (page == nullptr) return progress.Fail(FailKind::kInternal, fmtPS, "not a PostScript page");
  // An empty page adds nothing and is not counted.
  if (page->empty) return true;
  return WritePage(page->width, page->height, page->bits, params, page->body, progress);
}

bool TImPSDocument::AddJpegPage(ByteReader& jpeg, TIOParams& params, Progress& progress) {
  pagedata::JpegFrame frame;
  std::vector<uint8_t> data;
  if (!pagedata::TakeJpegData(jpeg, params.PsCompression == 3, fmtPS, params, progress, frame,
                              data)) {
    return false;
  }
  std::string text;
  int64_t count = 0;
  Ascii85Encode(data.data(), data.size(), text, count);
  // The JPEG data are written unchanged, apart from the ASCII85 coding, and take the same operator
  // lines as JPEG-coded colour pages.
  return WritePage(frame.width, frame.height, 8, params,
                   DctImageLines(frame.components, count) + text, progress);
}

bool TImPSDocument::Finish(TIOParams& /*params*/, Progress& progress) {
  // The page count needs no update here, because WritePage rewrites it after each page.
  out_.Write(std::string("%%Trailer") + kEol + "%%EOF" + kEol);
  if (out_.Failed()) return progress.Fail(FailKind::kIo, fmtPS, "cannot write the file");
  return true;
}

std::unique_ptr<DocumentWriter> BeginDocumentAt(ByteWriter& out, TIOParams& params,
                                                Progress& progress, int64_t now, bool utc) {
  std::string head;
  head += std::string("%!PS-Adobe-3.0") + kEol;
  head += std::string("%%Creator: Quorvane") + kEol;
  head += "%%Title: " + TitleText(params.PsTitle) + kEol;
  head += "%%CreationDate: " + CreationDate(now, utc) + kEol;
  head += std::string("%%DocumentData: Clean7Bit") + kEol;
  head += std::string("%%LanguageLevel: 2") + kEol;
  // The header is written in one piece, so the line's position is the writer's current position
  // plus the bytes that come before it; if the writer stands at 0 and those lines take 150 bytes,
  // pagesLine is 150.
  const int64_t pagesLine = out.Tell() + static_cast<int64_t>(head.size());
  head += PagesLine(0);
  // The box runs from 0 to the paper size minus one in each direction.
  head += "%%BoundingBox: 0 0 " + std::to_string(params.PsPaperWidth - 1) + " " +
          std::to_string(params.PsPaperHeight - 1) + kEol;
  head += std::string("%%EndComments") + kEol;
  out.Write(head);
  if (out.Failed()) {
    progress.Fail(FailKind::kIo, fmtPS, "cannot write the file");
    return nullptr;
  }
  return std::make_unique<TImPSDocument>(out, pagesLine);
}

std::unique_ptr<DocumentWriter> BeginDocument(ByteWriter& out, TIOParams& params,
                                              Progress& progress) {
  const TFileTime now = FileTimeNow();
  // Fixed is passed as the `utc` flag of the creation date.
  return BeginDocumentAt(out, params, progress, now.Seconds, now.Fixed);
}

}  // namespace qv::postscript
