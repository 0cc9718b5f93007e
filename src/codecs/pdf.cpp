/*
 * Builds a PDF document one image page at a time and writes it to a ByteWriter as it goes. The
 * object classes turn themselves into PDF syntax. TImPDFBuilder numbers each object and writes it
 * out, page content and images at once, and keeps each object's file offset. The constructor
 * registers objects 1, 2 and 3: the catalog, the resources every page shares, and the information
 * dictionary. Pages are either coded apart with EncodePage and placed with AddEncodedPage, or
 * coded and placed by AddPage or AddJpegPage. BeginDocument writes the header and gives the
 * builder, and Finish, called last, writes the page tree, every object not yet written, the
 * cross-reference table and the trailer.
 */
#include "codecs/pdf.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>

#include <zlib.h>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/page_data.h"
#include "image/bitmap.h"
#include "image/file_time.h"
#include "image/io_params.h"

namespace qv::pdf {

namespace {

// Small helpers that wrap a value as an owned PDF object, ready for Set or Add.
std::unique_ptr<TImPDFObject> Name(std::string name) {
  return std::make_unique<TImPDFNameObject>(std::move(name));
}
std::unique_ptr<TImPDFObject> Int(int64_t value) {
  return std::make_unique<TImPDFIntegerObject>(value);
}
std::unique_ptr<TImPDFObject> Ref(int number) {
  return std::make_unique<TImPDFRefObject>(number);
}
std::unique_ptr<TImPDFObject> Bool(bool value) {
  return std::make_unique<TImPDFBooleanObject>(value);
}

// Writes the number in decimal with no padding; 24 characters hold any int64_t, whose longest form
// has 20 characters with its sign.
void AppendInt(std::string& out, int64_t value) {
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

// Characters that cannot appear as themselves inside a name. '#' is among them because it begins
// an escape.
bool IsNameDelimiter(uint8_t c) {
  switch (c) {
    case '#':
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
    case '%':
      return true;
    default:
      return false;
  }
}

// The decoded code points of UTF-8 text; an invalid sequence gives U+FFFD and resumes at the next
// byte.
std::vector<char32_t> DecodeUtf8(const std::string& text) {
  std::vector<char32_t> out;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const uint8_t c = p[i];
    int extra = 0;
    char32_t value = 0;
    if (c < 0x80) {
      value = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      value = c & 0x07;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // All `extra` continuation bytes must lie before the end: with i = n - 2 and extra = 2, i + 2
    // < n fails and the lead byte becomes U+FFFD.
    bool valid = i + static_cast<std::size_t>(extra) < n;
    for (int k = 1; valid && k <= extra; ++k) {
      const uint8_t t = p[i + static_cast<std::size_t>(k)];
      if ((t & 0xC0) != 0x80) {
        valid = false;
      } else {
        value = (value << 6) | (t & 0x3F);
      }
    }
    // The smallest value each length may encode, which rejects overlong forms. E0 80 80 decodes to
    // 0, below 0x800, so it gives U+FFFD, as do values past U+10FFFF and UTF-16 surrogates.
    const char32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
    if (!valid || value < minimum[extra] || value > 0x10FFFF ||
        (value >= 0xD800 && value <= 0xDFFF)) {
      out.push_back(0xFFFD);
      // Only the lead byte is consumed, so the bytes after it are examined again as possible
      // starts.
      ++i;
      continue;
    }
    out.push_back(value);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

}  // namespace

// ---- objects ------------------------------------------------------------------------------------

void TImPDFRefObject::WriteTo(std::string& out) const {
  // A reference in the form "number generation R", for example "5 0 R".
  AppendInt(out, ObjectNumber);
  out += ' ';
  AppendInt(out, Generation);
  out += " R";
}

void TImPDFIntegerObject::WriteTo(std::string& out) const {
  AppendInt(out, Value);
}

void TImPDFRealObject::WriteTo(std::string& out) const {
  // A whole value is written as an integer, so 3.0 gives "3" while 0.5 gives "0.50". The bound
  // keeps the cast to int64_t exact.
  if (std::isfinite(Value) && Value == std::trunc(Value) && std::fabs(Value) < 9.0e15) {
    AppendInt(out, static_cast<int64_t>(Value));
  } else {
    out += FixedTwo(Value);
  }
}

void TImPDFBooleanObject::WriteTo(std::string& out) const {
  out += Value ? "true" : "false";
}

// A literal string: the control characters, parentheses and backslash are escaped. Every other
// byte is copied as it is, including the high bytes of the UTF-16 text that PdfText makes.
void TImPDFStringObject::WriteTo(std::string& out) const {
  out += '(';
  for (const char c : Value) {
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '(':
        out += "\\(";
        break;
      case ')':
        out += "\\)";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  out += ')';
}

void TImPDFNameObject::WriteTo(std::string& out) const {
  static const char kHex[] = "0123456789ABCDEF";
  out += '/';
  for (const char ch : Value) {
    const auto c = static_cast<uint8_t>(ch);
    // Bytes outside '!' to '~', and delimiters, become '#' and two upper-case hex digits: a space
    // gives "#20" and '/' gives "#2F".
    if (c < '!' || c > '~' || IsNameDelimiter(c)) {
      out += '#';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
}

// Each item is followed by a space, so a media box comes out as "[0 0 612 792 ]".
void TImPDFArrayObject::WriteTo(std::string& out) const {
  out += '[';
  for (const auto& item : Items) {
    item->WriteTo(out);
    out += ' ';
  }
  out += ']';
}

TImPDFArrayObject& TImPDFArrayObject::Add(std::unique_ptr<TImPDFObject> item) {
  Items.push_back(std::move(item));
  return *this;
}

// Keys are written straight after '/', without the escaping that TImPDFNameObject applies. Entries
// come out in stored order, one per line.
void TImPDFDictionaryObject::WriteTo(std::string& out) const {
  out += "<< ";
  for (const auto& [key, value] : Entries) {
    out += '/';
    out += key;
    out += ' ';
    value->WriteTo(out);
    out += '\n';
  }
  out += ">>";
}

// Replacing an existing key keeps its place, and a new key goes at the end. This keeps the output
// order stable.
TImPDFDictionaryObject& TImPDFDictionaryObject::Set(const std::string& key,
                                                    std::unique_ptr<TImPDFObject> value) {
  for (auto& entry : Entries) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return *this;
    }
  }
  Entries.emplace_back(key, std::move(value));
  return *this;
}

// Unlike Set, this does not look for an existing entry before inserting at the front.
TImPDFDictionaryObject& TImPDFDictionaryObject::Prepend(const std::string& key,
                                                        std::unique_ptr<TImPDFObject> value) {
  Entries.emplace(Entries.begin(), key, std::move(value));
  return *this;
}

// A linear search that returns a pointer to the value, which the dictionary still owns, or null
// when the key is absent.
TImPDFObject* TImPDFDictionaryObject::Find(const std::string& key) const {
  for (const auto& entry : Entries) {
    if (entry.first == key) return entry.second.get();
  }
  return nullptr;
}

TImPDFStreamObject::TImPDFStreamObject() {
  // Length is the first entry, and entries set later follow it. WriteObject replaces the 0 with
  // the real data size.
  Dictionary.Set("Length", Int(0));
}

void TImPDFStreamObject::WriteTo(std::string& out) const {
  // Only the dictionary and the keywords: the builder writes the data itself (see WriteObject).
  Dictionary.WriteTo(out);
  out += "\nstream\n";
  out.append(reinterpret_cast<const char*>(Data.data()), Data.size());
  out += "\nendstream";
}

// Two decimals in fixed notation, with a non-finite value written as 0. A small negative value
// such as -0.001 would print "-0.00", which is changed to "0.00".
std::string FixedTwo(double value) {
  if (!std::isfinite(value)) value = 0;
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
  if (result.ec != std::errc()) return "0.00";
  std::string s(text, result.ptr);
  if (s == "-0.00") s = "0.00";
  return s;
}

// Four random 32-bit words, each written as 8 lower-case hex digits: a PDF hex string of 32 digits
// in angle brackets.
std::string NewDocumentId() {
  static const char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string id = "<";
  for (int i = 0; i < 4; ++i) {
    const uint32_t word = device();
    for (int shift = 28; shift >= 0; shift -= 4) id += kHex[(word >> shift) & 15];
  }
  return id + ">";
}

// The same shape as NewDocumentId: 8 hex digits of the CRC, 8 of the Adler checksum and 16 of the
// byte count.
std::string DocumentIdOf(uint32_t crc, uint32_t adler, uint64_t length) {
  char text[40];
  std::snprintf(text, sizeof text, "<%08x%08x%016llx>", crc, adler,
                static_cast<unsigned long long>(length));
  return text;
}

// The PDF date form "D:YYYYMMDDHHmmSS", with no time-zone suffix.
std::string PdfDate(int64_t unixSeconds, bool utc) {
  const std::tm tm = FileTimeFields({unixSeconds, utc});
  char text[80];  // room for any int in each field, so nothing is cut
  std::snprintf(text, sizeof text, "D:%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string PdfText(const std::string& utf8) {
  // Pure ASCII is kept as it is. Anything else becomes UTF-16BE after the FE FF byte-order mark.
  if (std::all_of(utf8.begin(), utf8.end(),
                  [](char c) { return static_cast<uint8_t>(c) < 0x80; })) {
    return utf8;
  }
  std::string out = "\xFE\xFF";
  auto unit = [&out](char32_t u) {
    out += static_cast<char>((u >> 8) & 0xFF);
    out += static_cast<char>(u & 0xFF);
  };
  for (char32_t c : DecodeUtf8(utf8)) {
    // A code point above the BMP is split into a surrogate pair. For U+1F600, c becomes 0xF600,
    // giving 0xD83D and 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(0xD800 + (c >> 10));
      unit(0xDC00 + (c & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

// ---- the document -------------------------------------------------------------------------------

TImPDFBuilder::TImPDFBuilder(ByteWriter& out, int64_t start)
    : out_(out), start_(start), digest_(SourceDateEpoch().has_value()) {
  // The registration order fixes the numbers: 1 is the catalog, 2 the shared resources and 3 the
  // information. AddImagePage and Finish refer to these numbers directly. digest_ is on only when
  // SourceDateEpoch has a value.
  auto catalog = std::make_unique<TImPDFDictionaryObject>();
  catalog->Set("Type", Name("Catalog"));
  Register(std::move(catalog));

  auto resources = std::make_unique<TImPDFDictionaryObject>();
  auto procSet = std::make_unique<TImPDFArrayObject>();
  procSet->Add(Name("PDF")).Add(Name("ImageB"));
  resources->Set("ProcSet", std::move(procSet));
  resources->Set("XObject", std::make_unique<TImPDFDictionaryObject>());
  resources->Set("Font", std::make_unique<TImPDFDictionaryObject>());
  resources->Set("ExtGState", std::make_unique<TImPDFDictionaryObject>());
  resources->OwnedByBuilder = true;
  Register(std::move(resources));

  Register(std::make_unique<TImPDFDictionaryObject>());  // information
}

TImPDFBuilder::~TImPDFBuilder() = default;

// An object's number is its 1-based position in objects_. Rolling back with resize depends on
// this. Offset -1 marks an object that Finish still has to write.
int TImPDFBuilder::Register(std::unique_ptr<TImPDFObject> object) {
  objects_.push_back(std::move(object));
  objects_.back()->Number = static_cast<int>(objects_.size());
  objects_.back()->Offset = -1;  // not in the file yet
  return objects_.back()->Number;
}

bool TImPDFBuilder::WriteObject(int number) {
  TImPDFObject& object = Object(number);
  // The offset is measured from start_, the position of the "%PDF" header, so the cross-reference
  // table stays right when the document does not begin at position 0.
  object.Offset = out_.Tell() - start_;
  std::string text;
  AppendInt(text, number);
  text += " 0 obj\n";
  if (auto* stream = dynamic_cast<TImPDFStreamObject*>(&object)) {
    // Length is set to the real data size before the dictionary is turned into text.
    stream->Dictionary.Set("Length", Int(static_cast<int64_t>(stream->Data.size())));
    stream->Dictionary.WriteTo(text);
    text += "\nstream\n";
    Write(text.data(), text.size());
    Write(stream->Data.data(), stream->Data.size());
    // 18 is the length of "\nendstream\nendobj\n".
    Write("\nendstream\nendobj\n", 18);
    // The data is in the file now: a long document keeps none of it.
    std::vector<uint8_t>().swap(stream->Data);
  } else {
    object.WriteTo(text);
    text += "\nendobj\n";
    Write(text.data(), text.size());
  }
  // failed_ is sticky: once a write fails, every later call on the builder reports an I/O failure.
  if (out_.Failed()) failed_ = true;
  return !failed_;
}

// Every byte of every object passes through Digest, so a digest-based identifier depends on all of
// them.
void TImPDFBuilder::Write(const void* data, std::size_t size) {
  out_.Write(data, static_cast<int64_t>(size));
  Digest(data, size);
}

void TImPDFBuilder::Digest(const void* data, std::size_t size) {
  if (!digest_) return;
  // zlib counts in 32-bit lengths.
  const auto* bytes = static_cast<const Bytef*>(data);
  for (std::size_t done = 0; done < size;) {
    // Each zlib call gets at most 2^30 bytes, so the length always fits in uInt.
    const auto part = static_cast<uInt>(std::min<std::size_t>(size - done, 1U << 30));
    digestCrc_ = static_cast<uint32_t>(crc32(digestCrc_, bytes + done, part));
    digestAdler_ = static_cast<uint32_t>(adler32(digestAdler_, bytes + done, part));
    done += part;
  }
  digestLength_ += size;
}

// The number joins images_ before the write, and its index there gives the resource name
// "lm<index>". It returns 0 on failure, which the callbacks of AddImagePage pass on as failure.
int TImPDFBuilder::WriteImageObject(std::unique_ptr<TImPDFStreamObject> image, Progress& progress) {
  const int number = Register(std::move(image));
  images_.push_back(number);
  if (!WriteObject(number)) {
    progress.Fail(FailKind::kIo, fmtPDF, "cannot write the file");
    return 0;
  }
  return number;
}

bool TImPDFBuilder::AddImagePage(int width, int height, TIOParams& params, Progress& progress,
                                 const std::function<int()>& makeImage) {
  if (failed_) return progress.Fail(FailKind::kIo, fmtPDF, "cannot write the file");
  const double m = params.PdfMargin;
  double pw = params.PdfPaperWidth, ph = params.PdfPaperHeight;
  // Without a paper size, the page is the image plus the margin on each side: a 100 by 50 image
  // with a margin of 10 gives a 120 by 70 page.
  if (pw < 1 || ph < 1) {
    pw = width + 2 * m;
    ph = height + 2 * m;
  }
  // pagedata::Fit chooses the drawn size for the area inside the margins.
  const pagedata::DrawnSize drawn = pagedata::Fit(width, height, pw - 2 * m, ph - 2 * m);

  // What a failed page leaves behind is taken back, so the document stays whole.
  const std::size_t objectCount = objects_.size(), imageCount = images_.size();
  // The content stream and the page are registered before makeImage runs. The image objects it
  // writes therefore get higher numbers.
  const int contentNumber = Register(std::make_unique<TImPDFStreamObject>());
  auto page = std::make_unique<TImPDFDictionaryObject>();
  page->Set("Type", Name("Page"));
  page->Set("Resources", Ref(2));
  auto mediaBox = std::make_unique<TImPDFArrayObject>();
  // The page size in whole points (a paper size is whole; an automatic one may not be).
  mediaBox->Add(Int(0))
      .Add(Int(0))
      .Add(Int(static_cast<int64_t>(pw)))
      .Add(Int(static_cast<int64_t>(ph)));
  page->Set("MediaBox", std::move(mediaBox));
  page->Set("Contents", Ref(contentNumber));
  const int pageNumber = Register(std::move(page));

  // makeImage writes the image objects and returns the image's number, or 0. On 0, resize drops
  // the content stream, the page and anything the callback registered, together with their images_
  // entries.
  const int imageNumber = makeImage();
  if (imageNumber == 0) {
    objects_.resize(objectCount);
    images_.resize(imageCount);
    return false;
  }
  pages_.push_back(pageNumber);
  const int imageIndex = static_cast<int>(images_.size()) - 1;

  // The image fills the drawn rectangle, its top-left corner at (m, m) from the page's top left.
  const double w = static_cast<double>(drawn.width), h = static_cast<double>(drawn.height);
  // PDF's origin is at the bottom left, so the top margin lies at ph - m.
  const double top = ph - m;
  // The opacity is always 255 here, so the state is "GSF255", with ca 1.
  const int opacity = std::clamp(static_cast<int>(std::trunc(1.0 * 255)), 0, 255);
  const std::string stateName = "GSF" + std::to_string(opacity);
  const std::string imageName = "lm" + std::to_string(imageIndex);
  std::string content;
  content += "\nq";
  // These three matrices move the origin to the centre of the drawn rectangle, scale the unit
  // square to w by h, then shift it by half. With m = 10, w = 100, h = 50 and ph = 70, the centre
  // is (60, 35), and the image covers x 10 to 110 and y 10 to 60.
  content += "\n1. 0. 0. 1. " + FixedTwo(m + w * 0.5) + " " + FixedTwo(top - h * 0.5) + " cm";
  content += "\n" + FixedTwo(w) + " 0. 0. " + FixedTwo(h) + " 0. 0. cm";
  content += "\n1. 0. 0. 1. " + FixedTwo(-0.5) + " " + FixedTwo(-0.5) + " cm";
  content += "\n/" + stateName + " gs";
  content += "\n/" + imageName + " Do";
  content += "\nQ";
  auto& contentStream = static_cast<TImPDFStreamObject&>(Object(contentNumber));
  contentStream.Data.assign(content.begin(), content.end());
  // The content is written at once. The page dictionary waits for Finish, which adds its Parent
  // entry.
  if (!WriteObject(contentNumber))
    return progress.Fail(FailKind::kIo, fmtPDF, "cannot write the file");

  auto& resources = static_cast<TImPDFDictionaryObject&>(Object(2));
  // fillOpacity_ is indexed by opacity, so each graphics state is added to the resources only
  // once.
  if (!fillOpacity_[opacity]) {
    fillOpacity_[opacity] = true;
    auto state = std::make_unique<TImPDFDictionaryObject>();
    state->Set("ca", std::make_unique<TImPDFRealObject>(opacity / 255.0));
    static_cast<TImPDFDictionaryObject*>(resources.Find("ExtGState"))
        ->Set(stateName, std::move(state));
  }
  // Every page shares resources object 2, so image names must be unique across the whole document.
  // The index into images_ makes them so.
  static_cast<TImPDFDictionaryObject*>(resources.Find("XObject"))->Set(imageName, Ref(imageNumber));
  return true;
}

namespace {

// A page made apart from the document: its image (and soft mask) objects with their coded data,
// not yet numbered. Placing it numbers and writes them.
struct PdfPage : pagedata::ImagePage {
  // Moved out when written, so a page's mask and image each reach the file at most once.
  std::unique_ptr<TImPDFStreamObject> mask;  // alpha as a soft mask, or none
  std::unique_ptr<TImPDFStreamObject> image;
  std::vector<uint8_t> profile;  // the colour profile of the image's samples, or none
};

// The colour profile of `params` when it describes samples of `components` colour components
// (grey, RGB or CMYK) and is not the sRGB that readers assume for device colours anyway.
std::vector<uint8_t> ProfileOfSamples(const TIOParams& params, int components) {
  const TImICC& profile = params.InputICCProfile;
  // Only 1, 3 and 4 components have a profile space. Any other count, an invalid profile, a
  // mismatched space or the default profile gives no profile.
  const uint32_t space = components == 1   ? kIccSigGray
                         : components == 3 ? kIccSigRgb
                         : components == 4 ? kIccSigCmyk
                                           : 0;
  if (space == 0 || !profile.IsValid() || profile.ColorSpace() != space ||
      profile.Raw() == params.DefaultICCProfile.Raw()) {
    return {};
  }
  return profile.Raw();
}

// Flate code with PNG predictor rows of `rows` (`colors` samples of `bits` bits a pixel, `width`
// pixels a row) into `data`, and the filter entries of the stream's dictionary.
void FlateImage(std::vector<uint8_t>& rows, int width, int height, int colors, int bits,
                std::vector<uint8_t>& data, TImPDFDictionaryObject& dict) {
  // A row is rounded up to whole bytes: 10 pixels of one 1-bit colour take 2 bytes. At least 1 is
  // passed as the bytes per pixel, so 1-bit rows use 1. The DecodeParms entries record the same
  // values, so a reader can undo predictor 15.
  const int64_t rowBytes = (int64_t{width} * colors * bits + 7) / 8;
  pagedata::EncodeFlate(rows, height, rowBytes, std::max(1, colors * bits / 8), data);
  dict.Set("Filter", Name("FlateDecode"));
  auto parms = std::make_unique<TImPDFDictionaryObject>();
  parms->Set("Predictor", Int(15));
  parms->Set("Colors", Int(colors));
  parms->Set("BitsPerComponent", Int(bits));
  parms->Set("Columns", Int(width));
  dict.Set("DecodeParms", std::move(parms));
}

// The rows of an im24RGB bitmap whose pixels are all grey, one byte a pixel.
std::vector<uint8_t> GreyRows(const TImBitmap& bitmap) {
  const auto width = static_cast<std::size_t>(bitmap.Width());
  std::vector<uint8_t> rows(width * static_cast<std::size_t>(bitmap.Height()));
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* p = bitmap.Scanline(y);
    uint8_t* o = rows.data() + width * static_cast<std::size_t>(y);
    // Only the first byte of each 3-byte pixel is taken. This works because IsGrey found all three
    // channels equal.
    for (std::size_t x = 0; x < width; ++x) o[x] = p[3 * x];
  }
  return rows;
}

// Type and Subtype go before the stream's Length, the size after what the coding set.
void MakeImageXObject(TImPDFDictionaryObject& dict, int width, int height) {
  // Subtype is prepended, then Type, so Type comes first and both precede Length. Width and Height
  // follow the entries the coding set.
  dict.Prepend("Subtype", Name("Image"));
  dict.Prepend("Type", Name("XObject"));
  dict.Set("Width", Int(width));
  dict.Set("Height", Int(height));
}

// A colour page's data and the entries of its coding: LZW (code 5), JPEG (code 4), Flate
// (kPdfFlate; one sample a pixel when every pixel is grey) or the plain red, green, blue rows.
bool CodeColourPage(TImBitmap& bitmap, TIOParams& params, Progress& progress,
                    TImPDFDictionaryObject& dict, std::vector<uint8_t>& data) {
  const int code = params.PdfCompression;
  if (code == 5) {
    if (!pagedata::EncodeLzw(bitmap, params, progress, fmtPDF, data)) return false;
    dict.Set("Filter", Name("LZWDecode"));
    dict.Set("ColorSpace", Name("DeviceRGB"));
  } else if (code == 4) {
    if (!pagedata::EncodeJpeg(bitmap, params, progress, data)) return false;
    dict.Set("Filter", Name("DCTDecode"));
    // JpegColorSpace 1 marks a grey JPEG, described as DeviceGray.
    dict.Set("ColorSpace", Name(params.JpegColorSpace == 1 ? "DeviceGray" : "DeviceRGB"));
  } else if (code == kPdfFlate) {
    const bool grey = pagedata::IsGrey(bitmap);
    std::vector<uint8_t> rows;
    if (grey) {
      rows = GreyRows(bitmap);
    } else {
      pagedata::RgbRows(bitmap, progress, rows);
    }
    FlateImage(rows, bitmap.Width(), bitmap.Height(), grey ? 1 : 3, 8, data, dict);
    dict.Set("ColorSpace", Name(grey ? "DeviceGray" : "DeviceRGB"));
  } else {
    pagedata::RgbRows(bitmap, progress, data);
    dict.Set("ColorSpace", Name("DeviceRGB"));
  }
  // Every colour coding here has 8 bits a component.
  dict.Set("BitsPerComponent", Int(8));
  return true;
}

// The decoding parameters of CCITT data as pagedata::EncodeCcitt codes it.
std::unique_ptr<TImPDFDictionaryObject> CcittParms(bool group4, int width, int height) {
  auto parms = std::make_unique<TImPDFDictionaryObject>();
  // K -1 selects Group 4 and K 1 mixed one- and two-dimensional Group 3. BlackIs1 means 1 bits are
  // black.
  parms->Set("K", Int(group4 ? -1 : 1));
  parms->Set("BlackIs1", Bool(true));
  parms->Set("Columns", Int(width));
  parms->Set("Rows", Int(height));
  parms->Set("EndOfLine", Bool(false));
  parms->Set("Uncompressed", Bool(true));
  parms->Set("EncodedByteAlign", Bool(false));
  parms->Set("EndOfBlock", Bool(false));
  return parms;
}

// A 1-bit page's data and the entries of its coding: run-length (code 1), CCITT Group 4 (2) or
// Group 3 two-dimensional (3), LZW (5), Flate (kPdfFlate), or the rows as they are.
bool CodeBitsPage(TImBitmap& bitmap, TIOParams& params, Progress& progress,
                  TImPDFDictionaryObject& dict, std::vector<uint8_t>& data) {
  const int code = params.PdfCompression;
  if (code == 1) {
    // The run-length Filter is given as an array with a single entry.
    const std::vector<uint8_t> rows = pagedata::JoinBitRows(bitmap);
    pagedata::RunLengthEncode(rows.data(), rows.size(), data);
    auto filter = std::make_unique<TImPDFArrayObject>();
    filter->Add(Name("RunLengthDecode"));
    dict.Set("Filter", std::move(filter));
  } else if (code == 2 || code == 3) {
    // A false return from EncodeCcitt is reported as an unsupported feature, not as an I/O error.
    if (!pagedata::EncodeCcitt(bitmap, code == 2, data)) {
      return progress.Fail(FailKind::kUnsupported, fmtPDF, "no CCITT encoder is available");
    }
    dict.Set("Filter", Name("CCITTFaxDecode"));
    dict.Set("DecodeParms", CcittParms(code == 2, bitmap.Width(), bitmap.Height()));
  } else if (code == 5) {
    if (!pagedata::EncodeLzw(bitmap, params, progress, fmtPDF, data)) return false;
    dict.Set("Filter", Name("LZWDecode"));
  } else if (code == kPdfFlate) {
    std::vector<uint8_t> rows = pagedata::JoinBitRows(bitmap);
    FlateImage(rows, bitmap.Width(), bitmap.Height(), 1, 1, data, dict);
  } else {
    data = pagedata::JoinBitRows(bitmap);
  }
  dict.Set("ColorSpace", Name("DeviceGray"));
  dict.Set("BitsPerComponent", Int(1));
  return true;
}

// The alpha channel as an 8-bit grey soft mask, Flate-coded when the pages are.
std::unique_ptr<TImPDFStreamObject> SoftMask(const TImBitmap& alpha, int width, int height,
                                             bool flate) {
  // Takes `width` bytes from each alpha scanline, giving one 8-bit grey sample a pixel.
  std::vector<uint8_t> mask(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    std::copy_n(alpha.Scanline(y), width, mask.begin() + static_cast<std::ptrdiff_t>(y) * width);
  }
  auto soft = std::make_unique<TImPDFStreamObject>();
  soft->Dictionary.Set("Type", Name("XObject"));
  soft->Dictionary.Set("Subtype", Name("Image"));
  soft->Dictionary.Set("ColorSpace", Name("DeviceGray"));
  soft->Dictionary.Set("BitsPerComponent", Int(8));
  soft->Dictionary.Set("Width", Int(width));
  soft->Dictionary.Set("Height", Int(height));
  if (flate) {
    std::vector<uint8_t> coded;
    FlateImage(mask, width, height, 1, 8, coded, soft->Dictionary);
    mask = std::move(coded);
  }
  soft->Data = std::move(mask);
  return soft;
}

bool EncodePdfPage(TImBitmap& bitmap, TIOParams& params, Progress& progress, PdfPage& page) {
  // StartImagePage sets the page's size and `empty`. An empty page gets no objects, and
  // AddEncodedPage accepts it as done.
  if (!pagedata::StartImagePage(bitmap, params, progress, fmtPDF, page)) return false;
  if (page.empty) return true;
  const bool colour = bitmap.PixelFormat() == im24RGB;
  // A bitmap that is not RGB cannot be coded as JPEG, so code 4 becomes 3, CCITT Group 3. The
  // change stays in `params` for the checks below and for later pages.
  if (!colour && params.PdfCompression == 4) params.PdfCompression = 3;
  std::vector<uint8_t> data;
  auto image = std::make_unique<TImPDFStreamObject>();
  const bool coded = colour ? CodeColourPage(bitmap, params, progress, image->Dictionary, data)
                            : CodeBitsPage(bitmap, params, progress, image->Dictionary, data);
  if (!coded) return false;
  // Cancellation is checked once coding is complete, before the mask is made.
  if (progress.Aborting()) return progress.Fail(FailKind::kCancelled, fmtPDF, "cancelled");
  const TImBitmap* alpha = colour ? bitmap.AlphaChannelIfAny() : nullptr;
  if (alpha != nullptr) {
    // The mask is Flate-coded only when the page is.
    page.mask = SoftMask(*alpha, page.width, page.height, params.PdfCompression == kPdfFlate);
  }
  MakeImageXObject(image->Dictionary, page.width, page.height);
  image->Data = std::move(data);
  page.image = std::move(image);
  if (colour) {
    // A grey JPEG has one sample a pixel, so its profile must be a grey one.
    const bool greyJpeg = params.PdfCompression == 4 && params.JpegColorSpace == 1;
    page.profile = ProfileOfSamples(params, greyJpeg ? 1 : 3);
  }
  return true;
}

}  // namespace

// Returns null when coding fails; the failure is already reported through `progress`.
std::unique_ptr<EncodedPage> EncodePage(TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  auto page = std::make_unique<PdfPage>();
  if (!EncodePdfPage(bitmap, params, progress, *page)) return nullptr;
  return page;
}

bool TImPDFBuilder::AddPage(TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  PdfPage page;
  if (!EncodePdfPage(bitmap, params, progress, page)) return false;
  return AddEncodedPage(page, params, progress);
}

bool TImPDFBuilder::AddEncodedPage(EncodedPage& encoded, TIOParams& params, Progress& progress) {
  // Only a PdfPage made in this file is accepted. After a successful placement its image has been
  // moved out, so placing the same page twice fails here.
  auto* page = dynamic_cast<PdfPage*>(&encoded);
  if (page == nullptr || (!page->empty && !page->image)) {
    return progress.Fail(FailKind::kInternal, fmtPDF, "not a PDF page");
  }
  if (page->empty) return true;
  return AddImagePage(page->width, page->height, params, progress, [&]() -> int {
    // The profile and mask are written first, so the image's dictionary holds their references
    // when the image itself is written.
    if (!UseProfile(page->image->Dictionary, page->profile, progress)) return 0;
    if (page->mask) {
      const int maskNumber = WriteImageObject(std::move(page->mask), progress);
      if (maskNumber == 0) return 0;
      page->image->Dictionary.Set("SMask", Ref(maskNumber));
    }
    return WriteImageObject(std::move(page->image), progress);
  });
}

bool TImPDFBuilder::AddJpegPage(ByteReader& jpeg, TIOParams& params, Progress& progress) {
  pagedata::JpegFrame frame;
  std::vector<uint8_t> data;
  if (!pagedata::TakeJpegData(jpeg, params.PdfCompression == 4, fmtPDF, params, progress, frame,
                              data)) {
    return false;
  }
  return AddImagePage(frame.width, frame.height, params, progress, [&]() -> int {
    auto image = std::make_unique<TImPDFStreamObject>();
    TImPDFDictionaryObject& dict = image->Dictionary;
    dict.Set("Filter", Name("DCTDecode"));
    dict.Set("ColorSpace", Name(frame.components == 1 ? "DeviceGray" : "DeviceRGB"));
    dict.Set("BitsPerComponent", Int(8));
    MakeImageXObject(dict, frame.width, frame.height);
    // The profile must match the JPEG frame's component count.
    if (!UseProfile(dict, ProfileOfSamples(params, frame.components), progress)) return 0;
    image->Data = std::move(data);
    return WriteImageObject(std::move(image), progress);
  });
}

bool TImPDFBuilder::UseProfile(TImPDFDictionaryObject& image, const std::vector<uint8_t>& profile,
                               Progress& progress) {
  // An empty profile leaves the ColorSpace that the coding set.
  if (profile.empty()) return true;
  // A profile written for a page that failed afterwards is no longer in the document: its number
  // may have gone to another object since.
  std::erase_if(profiles_, [this](const WrittenProfile& p) {
    // An entry is stale when a rollback removed its number, or when the number now belongs to a
    // different object.
    return p.number > static_cast<int>(objects_.size()) || &Object(p.number) != p.object;
  });
  int number = 0;
  for (const WrittenProfile& written : profiles_) {
    // Identical profile bytes reuse the earlier stream, so each distinct profile is written only
    // once.
    if (written.bytes == profile) number = written.number;
  }
  if (number == 0) {
    TImICC icc;
    icc.LoadFromBuffer(profile.data(), profile.size());
    const uint32_t space = icc.ColorSpace();
    // N comes from the profile's own space. Any space other than grey or CMYK counts as 3
    // components.
    const int components = space == kIccSigGray ? 1 : space == kIccSigCmyk ? 4 : 3;
    auto stream = std::make_unique<TImPDFStreamObject>();
    stream->Dictionary.Set("N", Int(components));
    stream->Dictionary.Set("Alternate", Name(components == 1   ? "DeviceGray"
                                             : components == 4 ? "DeviceCMYK"
                                                               : "DeviceRGB"));
    // The buffer is sized by compressBound. If compression fails, the raw profile is stored
    // without a Filter entry.
    uLongf size = compressBound(static_cast<uLong>(profile.size()));
    stream->Data.resize(size);
    if (compress2(stream->Data.data(), &size, profile.data(), static_cast<uLong>(profile.size()),
                  Z_BEST_COMPRESSION) == Z_OK) {
      stream->Data.resize(size);
      stream->Dictionary.Set("Filter", Name("FlateDecode"));
    } else {
      stream->Data = profile;
    }
    number = Register(std::move(stream));
    if (!WriteObject(number)) {
      progress.Fail(FailKind::kIo, fmtPDF, "cannot write the file");
      return false;
    }
    // The object's address is kept, so the check above can tell whether the number has been
    // reused.
    profiles_.push_back({profile, number, &Object(number)});
  }
  auto space = std::make_unique<TImPDFArrayObject>();
  space->Add(Name("ICCBased")).Add(Ref(number));
  image.Set("ColorSpace", std::move(space));
  return true;
}

bool TImPDFBuilder::Finish(TIOParams& params, Progress& progress) {
  // A time of 0 means the current time.
  return Finish(params, progress, 0);
}

bool TImPDFBuilder::Finish(TIOParams& params, Progress& progress, int64_t now) {
  if (failed_) return progress.Fail(FailKind::kIo, fmtPDF, "cannot write the file");
  auto& info = static_cast<TImPDFDictionaryObject&>(Object(3));
  const std::pair<const char*, const std::string*> texts[] = {
      {"Title", &params.PdfTitle},     {"Author", &params.PdfAuthor},
      {"Subject", &params.PdfSubject}, {"Keywords", &params.PdfKeywords},
      {"Creator", &params.PdfCreator}, {"Producer", &params.PdfProducer},
  };
  for (const auto& [key, text] : texts) {
    // Empty fields are left out; the others pass through PdfText.
    if (!text->empty()) info.Set(key, std::make_unique<TImPDFStringObject>(PdfText(*text)));
  }
  const TFileTime date = now != 0 ? TFileTime{now, false} : FileTimeNow();
  info.Set("CreationDate", std::make_unique<TImPDFStringObject>(PdfDate(date.Seconds, date.Fixed)));

  // The page tree is registered last, so its number is the highest. Each page then receives its
  // Parent reference.
  auto tree = std::make_unique<TImPDFDictionaryObject>();
  tree->Set("Type", Name("Pages"));
  auto kids = std::make_unique<TImPDFArrayObject>();
  for (const int page : pages_) kids->Add(Ref(page));
  tree->Set("Kids", std::move(kids));
  tree->Set("Count", Int(static_cast<int64_t>(pages_.size())));
  const int treeNumber = Register(std::move(tree));
  for (const int page : pages_) {
    static_cast<TImPDFDictionaryObject&>(Object(page)).Set("Parent", Ref(treeNumber));
  }
  static_cast<TImPDFDictionaryObject&>(Object(1)).Set("Pages", Ref(treeNumber));

  // What has not gone to the file with its page goes now, in number order.
  for (const auto& object : objects_) {
    // A failed write stops the loop. failed_ is set by then and is reported below.
    if (object->Offset < 0 && !WriteObject(object->Number)) break;
  }
  const int64_t xref = out_.Tell() - start_;
  // The count includes object 0, the head of the free list.
  const std::size_t size = objects_.size() + 1;
  std::string text = "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
  for (const auto& object : objects_) {
    char line[32];
    // Each entry is exactly 20 bytes: 10 digits of offset, a space, "00000", a space, "n", a space
    // and a newline.
    std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(object->Offset));
    text += line;
  }
  // Under SOURCE_DATE_EPOCH the identifier comes from what was written, so that the same job
  // gives the same file; otherwise it is new for every document.
  Digest(text.data(), text.size());
  // Under a fixed date the digest covers the cross-reference table too. It is used as both halves
  // of the ID.
  const std::string id = date.Fixed && digest_
                             ? DocumentIdOf(digestCrc_, digestAdler_, digestLength_)
                             : NewDocumentId();
  // Root 1 and Info 3 are the numbers the constructor gave the catalog and the information.
  text += "trailer\n<< /Size " + std::to_string(size) + "\n/Root 1 0 R\n/Info 3 0 R\n/ID [" + id +
          " " + id + "]>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  out_.Write(text);
  if (out_.Failed()) failed_ = true;
  if (failed_) return progress.Fail(FailKind::kIo, fmtPDF, "cannot write the file");
  return true;
}

std::unique_ptr<DocumentWriter> BeginDocument(ByteWriter& out, TIOParams& /*params*/,
                                              Progress& progress) {
  // The header, and a comment of four bytes above 127 that marks the file as binary.
  const int64_t start = out.Tell();
  // The builder's offsets are counted from `start`, where this header begins.
  out.Write("%PDF-1.4\n%\xC8\xD2\xF0\xFE\n");
  if (out.Failed()) {
    progress.Fail(FailKind::kIo, fmtPDF, "cannot write the file");
    return nullptr;
  }
  return std::make_unique<TImPDFBuilder>(out, start);
}

}  // namespace qv::pdf
