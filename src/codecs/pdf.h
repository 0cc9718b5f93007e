// PDF output (format id 18, written only): PDF 1.4 documents with one image per page, for one
// image or built page by page across a run.
//
// Objects are numbered in the order they are made: 1 the catalog, 2 the resources shared by every
// page (the images as lm0, lm1, … and the opacity state GSF255), 3 the information dictionary; then
// per page its content stream, its page dictionary, a soft mask when the image has alpha, and the
// image; the page tree last. Image data (uncompressed, run-length, CCITT Group 4 or Group 3 2-D,
// JPEG, LZW or Flate by PdfCompression) and the content stream go to the file as soon as a page is added,
// so a long document holds no pixels in memory; the small dictionaries, the page tree, the cross
// references and the trailer are written when the document is finished.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codecs/codec.h"

namespace qv::pdf {

// PdfCompression beyond the codes 0 (none) to 5 (LZW): Flate with PNG predictor rows, for colour,
// grey (one sample a pixel when every pixel is grey), 1-bit pages and soft masks alike.
inline constexpr int kPdfFlate = 6;

// ---- objects ------------------------------------------------------------------------------------

// One PDF object. Registered objects (the numbered ones) carry their number and the file offset
// where they were written.
class TImPDFObject {
 public:
  virtual ~TImPDFObject() = default;
  // Appends the object's text form.
  virtual void WriteTo(std::string& out) const = 0;

  int Number = 0;
  int64_t Offset = -1;  // -1 until written
  bool OwnedByBuilder = false;
};

class TImPDFRefObject : public TImPDFObject {
 public:
  explicit TImPDFRefObject(int number) : ObjectNumber(number) {}
  void WriteTo(std::string& out) const override;
  int ObjectNumber;
  int Generation = 0;
};

class TImPDFIntegerObject : public TImPDFObject {
 public:
  explicit TImPDFIntegerObject(int64_t value) : Value(value) {}
  void WriteTo(std::string& out) const override;
  int64_t Value;
};

// Whole numbers as integers, others fixed-point with two decimals; always a point.
class TImPDFRealObject : public TImPDFObject {
 public:
  explicit TImPDFRealObject(double value) : Value(value) {}
  void WriteTo(std::string& out) const override;
  double Value;
};

class TImPDFBooleanObject : public TImPDFObject {
 public:
  explicit TImPDFBooleanObject(bool value) : Value(value) {}
  void WriteTo(std::string& out) const override;
  bool Value;
};

// A literal string of bytes in parentheses, with \b \t \n \f \r \( \) \\ escaped.
class TImPDFStringObject : public TImPDFObject {
 public:
  explicit TImPDFStringObject(std::string value) : Value(std::move(value)) {}
  void WriteTo(std::string& out) const override;
  std::string Value;
};

// "/" and the name; bytes outside "!" … "~", the number sign and the delimiters as #XX.
class TImPDFNameObject : public TImPDFObject {
 public:
  explicit TImPDFNameObject(std::string value) : Value(std::move(value)) {}
  void WriteTo(std::string& out) const override;
  std::string Value;
};

// "[" + each element and a space + "]".
class TImPDFArrayObject : public TImPDFObject {
 public:
  void WriteTo(std::string& out) const override;
  TImPDFArrayObject& Add(std::unique_ptr<TImPDFObject> item);
  std::vector<std::unique_ptr<TImPDFObject>> Items;
};

// "<< " + "/key value" and a line feed per entry + ">>", entries in the order they were set.
class TImPDFDictionaryObject : public TImPDFObject {
 public:
  void WriteTo(std::string& out) const override;
  // Replaces the value of `key`, or appends the entry.
  TImPDFDictionaryObject& Set(const std::string& key, std::unique_ptr<TImPDFObject> value);
  // Inserts the entry before every other one.
  TImPDFDictionaryObject& Prepend(const std::string& key, std::unique_ptr<TImPDFObject> value);
  TImPDFObject* Find(const std::string& key) const;
  std::vector<std::pair<std::string, std::unique_ptr<TImPDFObject>>> Entries;
};

// A dictionary (made with its Length entry) and data: written as the dictionary with Length set
// to the data size, "\nstream\n", the bytes and "\nendstream".
class TImPDFStreamObject : public TImPDFObject {
 public:
  TImPDFStreamObject();
  void WriteTo(std::string& out) const override;
  TImPDFDictionaryObject Dictionary;
  std::vector<uint8_t> Data;
};

// The text form of a number with two decimals and a point ("297.50", "-0.50").
std::string FixedTwo(double value);
// The trailer's identifier: 16 random bytes as "<" 32 lower-case hex digits ">".
std::string NewDocumentId();
// "D:yyyymmddhhmmss" of a time (local time, or UTC).
std::string PdfDate(int64_t unixSeconds, bool utc = false);
// The identifier of a document written under SOURCE_DATE_EPOCH: its bytes up to the trailer, as
// their CRC-32, Adler-32 and length, in 32 lower-case hex digits between "<" and ">".
std::string DocumentIdOf(uint32_t crc, uint32_t adler, uint64_t length);
// A text of the information dictionary as PDF bytes: ASCII as it is, other UTF-8 text as UTF-16BE
// with its byte-order mark (invalid sequences become U+FFFD).
std::string PdfText(const std::string& utf8);

// ---- the document -------------------------------------------------------------------------------

// Builds a document into `out`, which it writes from Begin on. Finish writes the rest.
class TImPDFBuilder : public DocumentWriter {
 public:
  // `start` is the position of the document's first byte in `out` (offsets count from there).
  TImPDFBuilder(ByteWriter& out, int64_t start);
  ~TImPDFBuilder() override;

  // Adds `bitmap` (im24RGB or im1g; an empty bitmap adds nothing) as a page with the paper, margin
  // and compression of `params`.
  bool AddPage(TImBitmap& bitmap, TIOParams& params, Progress& progress) override;
  // Adds a page whose image is the JPEG stream of `jpeg` copied as it is (see
  // pagedata::InspectJpeg); only when PdfCompression codes colour pages as JPEG.
  bool AddJpegPage(ByteReader& jpeg, TIOParams& params, Progress& progress) override;
  // Adds a page made by EncodePage.
  bool AddEncodedPage(EncodedPage& page, TIOParams& params, Progress& progress) override;
  // The information dictionary from the Pdf… texts of `params`, the page tree, the cross
  // references and the trailer. `now` (seconds since 1970) is the creation date; 0 means now, or
  // SOURCE_DATE_EPOCH when it is set: then the date is in UTC and the identifier is made from the
  // document's bytes (see DocumentIdOf), so the same pages give the same file.
  bool Finish(TIOParams& params, Progress& progress) override;
  bool Finish(TIOParams& params, Progress& progress, int64_t now);

  int PageCount() const { return static_cast<int>(pages_.size()); }

 private:
  struct Page;
  int Register(std::unique_ptr<TImPDFObject> object);
  TImPDFObject& Object(int number) { return *objects_[static_cast<std::size_t>(number - 1)]; }
  // Writes a registered object to the file now and drops its data.
  bool WriteObject(int number);
  // Writes to the file, and adds the bytes to the digest.
  void Write(const void* data, std::size_t size);
  // Adds bytes to the digest the identifier is made from under SOURCE_DATE_EPOCH.
  void Digest(const void* data, std::size_t size);
  // Steps shared by both kinds of page: the page and its content; `makeImage` registers the
  // image (and its mask) and returns the image's object number, or 0 on failure.
  bool AddImagePage(int width, int height, TIOParams& params, Progress& progress,
                    const std::function<int()>& makeImage);
  // Registers an image stream (or soft mask) with its data, lists it among the images and writes
  // it now; its object number, or 0 on failure.
  int WriteImageObject(std::unique_ptr<TImPDFStreamObject> image, Progress& progress);
  // Makes the colour space of `image` an ICCBased one of `profile` (nothing for an empty one). A
  // profile is written once, as a compressed stream, when a page first uses it; pages with the
  // same profile share it. False when it cannot be written.
  bool UseProfile(TImPDFDictionaryObject& image, const std::vector<uint8_t>& profile,
                  Progress& progress);

  ByteWriter& out_;
  int64_t start_;
  std::vector<std::unique_ptr<TImPDFObject>> objects_;  // by number - 1
  std::vector<int> pages_;                              // page dictionaries
  std::vector<int> images_;                             // image streams and soft masks
  struct WrittenProfile {
    std::vector<uint8_t> bytes;
    int number;                  // its stream's object number
    const TImPDFObject* object;  // that object, while the document holds it
  };
  std::vector<WrittenProfile> profiles_;
  bool fillOpacity_[256] = {};
  bool strokeOpacity_[256] = {};
  bool failed_ = false;
  // The digest of the bytes written, kept only when SOURCE_DATE_EPOCH was set at the start.
  bool digest_ = false;
  uint32_t digestCrc_ = 0;
  uint32_t digestAdler_ = 1;
  uint64_t digestLength_ = 0;
};

// The page AddPage would add, made apart from any document (for AddEncodedPage).
std::unique_ptr<EncodedPage> EncodePage(TImBitmap& bitmap, TIOParams& params, Progress& progress);

// The document writer of the codec table: writes the file header and returns the builder.
std::unique_ptr<DocumentWriter> BeginDocument(ByteWriter& out, TIOParams& params,
                                              Progress& progress);

}  // namespace qv::pdf
