/*
 * Loads and saves one bitmap through the format table and the registry, keeping failure, warning
 * and progress in state shared by every operation. Most operations start with BeginOperation,
 * which clears failure_ and warning_ and sets aborting_. Fail keeps only the first reason, and
 * Guard wraps each codec call so that exceptions and silent false returns become failures.
 * EndOperation or FinishWork ends the operation and calls OnFinishWork. Loads go from extension or
 * content detection through ReadWithCodec to ReadFormat. Single images are saved through
 * WriteWithCodec, TIFF and DCX through container inserters, and PDF and PostScript through an
 * OpenDocument held across Begin, Add and Finish calls.
 */
#include "io/image_io.h"

#include <cctype>
#include <new>
#include <string>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/format_table.h"
#include "codecs/gif.h"
#include "codecs/page_data.h"
#include "image/file_error.h"
#include "io/detect.h"
#include "io/format_registry.h"
#include "io/square_pixels.h"
#include "io/stream_header.h"

namespace {

bool IsVideoExtension(const std::string& fileName) {
  // The check ignores case, so "clip.Mpeg" counts as video.
  std::string ext = ExtensionOf(fileName);
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext == "AVI" || ext == "MPE" || ext == "MPG" || ext == "MPEG" || ext == "WMV";
}

std::string FormatText(int format) {
  const char* name = qv::FormatShortName(format);
  // A format without a short name reads as "format 7" for id 7.
  return name != nullptr ? std::string(name) : "format " + std::to_string(format);
}

// The codec hooks (the LZW coders) go into the global settings before the first parameter record
// of this object copies them.
std::unique_ptr<TImBitmap> SetUpAndMakeBitmap() {
  qv::InstallCodecHooks();
  return std::make_unique<TImBitmap>();
}

}  // namespace

// A PDF or PostScript document between Begin…Document and Finish…Document. The output outlives
// the document writer that writes into it.
struct TImageIO::OpenDocument {
  // Declared before writer, so it is destroyed after it, since members are destroyed in reverse
  // order.
  qv::ByteWriter out;
  std::unique_ptr<qv::DocumentWriter> writer;
  int format = fmtUnknown;
};

// params_ gets a function that reads bitmap_ at call time, so it follows later AttachBitmap and
// DetachBitmap calls.
TImageIO::TImageIO()
    : own_(SetUpAndMakeBitmap()),
      bitmap_(own_.get()),
      params_(this, [](const TImageIO* io) { return io->bitmap_; }) {}

// Delegating to the default constructor installs the codec hooks and creates the owned bitmap even
// when a bitmap is supplied; a null bitmap leaves the owned one in use.
TImageIO::TImageIO(TImBitmap* bitmap) : TImageIO() {
  AttachBitmap(bitmap);
}

TImageIO::~TImageIO() {
  // A document still open is finished, so that it is complete on disk.
  try {
    // Exceptions are swallowed because one escaping a destructor calls std::terminate. Finishing a
    // slot with no document returns at once.
    FinishPSDocument();
    FinishPDFDocument();
  } catch (...) {
  }
}

void TImageIO::AttachBitmap(TImBitmap* bitmap) {
  // A null pointer is ignored and the current bitmap stays.
  if (bitmap != nullptr) bitmap_ = bitmap;
}

void TImageIO::DetachBitmap() {
  // The attached bitmap is not owned, so going back to own_ only drops the reference to it.
  bitmap_ = own_.get();
}

TIOParams& TImageIO::Params() {
  // Reads and writes go to the bitmap's own record when it has one, else to this object's record.
  // Which one is used can change with AttachBitmap.
  return bitmap_->HasParams() ? bitmap_->Params() : params_;
}

// ---- helpers ------------------------------------------------------------------------------------

bool TImageIO::BeginOperation(bool aborting) {
  // Passing true starts in the aborting state; those callers clear aborting_ once their
  // preconditions hold, or hand over to an operation that starts again with false.
  aborting_ = aborting;
  failure_.Clear();
  warning_.Clear();
  return true;
}

void TImageIO::FinishWork() {
  if (OnFinishWork) OnFinishWork(*this);
}

bool TImageIO::EndOperation(const std::string* fileName, int format) {
  // Name and format are recorded even after a failure; the result is !aborting_.
  if (fileName != nullptr) Params().FileName = *fileName;
  Params().FileType = format;
  FinishWork();
  return !aborting_;
}

bool TImageIO::Fail(qv::FailKind kind, int format, const std::string& what) {
  aborting_ = true;
  // A later failure still sets aborting_ but keeps the first reason. Returning false lets callers
  // write return Fail(...).
  if (failure_.Empty()) failure_ = qv::CodecFailure{kind, format, what, -1};
  return false;
}

std::unique_ptr<qv::Progress> TImageIO::MakeProgress() {
  // The progress object shares aborting_, failure_ and warning_ with this object, so a codec can
  // cancel or report failures and warnings. Each percent is passed to OnProgress.
  return std::make_unique<qv::Progress>(
      &aborting_, &failure_,
      [this](int percent) {
        if (OnProgress) OnProgress(*this, percent);
      },
      &warning_);
}

// Runs a codec call; exceptions from a codec (a bug, or memory running out) become a failure. A
// codec that returns false without saying why still fails the operation.
bool TImageIO::Guard(int format, const char* failed, const std::function<bool()>& call) {
  bool ok = false;
  try {
    ok = call();
  } catch (const std::bad_alloc&) {
    Fail(qv::FailKind::kTooLarge, format, "out of memory");
  } catch (const std::exception& e) {
    Fail(qv::FailKind::kInternal, format, e.what());
  }
  // The generic text is used only when nothing has set aborting_, so a codec that recorded its own
  // reason keeps it. A true return after a cancellation still fails, because the result is
  // !aborting_.
  if (!ok && !aborting_) Fail(qv::FailKind::kInternal, format, failed);
  return !aborting_;
}

// A stream header of this format in front of the data bounds the read to the data it announces,
// and the reader is left after them.
bool TImageIO::ReadWithCodec(qv::ByteReader& in, int format, bool paramsOnly) {
  qv::streamheader::Header header;
  // With no header, or one of another format, the reader is handed on unchanged.
  if (!qv::streamheader::Peek(in, header) || header.format != format) {
    return ReadFormat(in, format, paramsOnly);
  }
  in.Skip(header.size);
  // For example, a header announcing 1000 bytes with 600 left fails as truncated.
  if (header.length > in.Remaining()) {
    return Fail(qv::FailKind::kTruncated, format,
                "the stream header announces " + std::to_string(header.length) + " bytes, " +
                    std::to_string(in.Remaining()) + " follow");
  }
  // A negative length stands for all remaining bytes.
  qv::ByteReader data = in.Take(header.length < 0 ? in.Remaining() : header.length);
  return ReadFormat(data, format, paramsOnly);
}

bool TImageIO::ReadFormat(qv::ByteReader& in, int format, bool paramsOnly) {
  const TImFileFormatInfo* info = qv::FormatRegistry::Instance().Find(format);
  if (info == nullptr) {
    // An id with no entry and an entry with no reader are reported with separate messages.
    return Fail(qv::FailKind::kUnsupported, format, FormatText(format) + " is not registered");
  }
  const qv::ReadFn read = info->Reader();
  if (read == nullptr) {
    return Fail(qv::FailKind::kUnsupported, format, FormatText(format) + " cannot be read");
  }

  Params().ResetInfo(0);
  // Only full reads drop the alpha channel, so a header-only read leaves the pixels untouched.
  if (!paramsOnly) bitmap_->RemoveAlphaChannel(false);
  auto progress = MakeProgress();
  const bool ok = Guard(format, "the image could not be read",
                        [&] { return read(in, *bitmap_, Params(), *progress, paramsOnly); });
  // A header-only read stops before the GIF background and DPI steps.
  if (!ok || paramsOnly) return ok;
  if (format == fmtGIF) Background = RGBToColor(qv::gif::BackgroundOf(Params()));
  // MakePixelsSquare runs only after a full read that succeeded.
  if (AutoAdjustDPI) qv::MakePixelsSquare(*bitmap_, Params());
  return true;
}

bool TImageIO::MakeConsistent(int format) {
  // A missing bitmap throws EImException. Otherwise the bitmap is converted to a pixel format the
  // row's writer accepts, and an id without a row leaves it as it is.
  if (bitmap_ == nullptr) throw EImException("Active layer does not contain bitmap");
  if (const qv::FormatRow* row = qv::FindFormat(format)) {
    bitmap_->EnsurePixelFormat(row->writerFormats);
  }
  return true;
}

bool TImageIO::WriteWithCodec(qv::ByteWriter& out, int format) {
  // A pending JPEG file is written in place of the bitmap.
  if (!JpegPageSource.empty()) return WriteFromJpeg(out, format);
  const TImFileFormatInfo* info = qv::FormatRegistry::Instance().Find(format);
  qv::WriteFn write = nullptr;
  if (info != nullptr) {
    write = info->Writer();
  } else if (const qv::FormatRow* row = qv::FindFormat(format)) {
    write = row->write;  // ids that are not registered (never in the save chain's results)
  }
  if (write == nullptr) {
    return Fail(qv::FailKind::kUnsupported, format, FormatText(format) + " cannot be written");
  }
  // Run-time writers only ever get 24-bit RGB or 1-bit bitmaps; any other pixel format is
  // converted first.
  if (info != nullptr && !info->InternalFormat && bitmap_->PixelFormat() != im24RGB &&
      bitmap_->PixelFormat() != im1g) {
    bitmap_->ConvertTo(im24RGB);
  }
  MakeConsistent(format);
  auto progress = MakeProgress();
  Guard(format, "the image could not be written",
        [&] { return write(out, *bitmap_, Params(), *progress); });
  // A writer that stopped because the file could not be written: that is the reason to give.
  if (aborting_ && out.Failed() && out.SystemError() != 0) {
    // This replaces the reason the codec gave, unlike Fail, which keeps the first one.
    failure_ = qv::CodecFailure{qv::FailKind::kIo, format, WriteFailureText(out.SystemError()), -1};
  }
  return !aborting_;
}

bool TImageIO::WriteFromJpeg(qv::ByteWriter& out, int format) {
  const std::string jpegFile = std::move(JpegPageSource);
  // The source is used at most once, even if the write fails; clear() leaves a known empty string
  // after the move.
  JpegPageSource.clear();
  const qv::FormatRow* codec = qv::FindFormat(format);
  if (codec == nullptr || codec->writeFromJpeg == nullptr) {
    return Fail(qv::FailKind::kUnsupported, format,
                FormatText(format) + " cannot be written from JPEG data");
  }
  qv::ByteReader in;
  // Open failures are reported against fmtJPEG, the source's format.
  if (!in.OpenFile(jpegFile)) return Fail(qv::FailKind::kIo, fmtJPEG, "cannot open the file");
  auto progress = MakeProgress();
  return Guard(format, "the image could not be written",
               [&] { return codec->writeFromJpeg(in, out, Params(), *progress); });
}

// ---- loading ------------------------------------------------------------------------------------

bool TImageIO::LoadFromFile(const std::string& fileName, bool fallback) {
  BeginOperation(true);
  // The check runs before any extension or content test, so a URL never reaches a reader.
  if (fileName.find("://") != std::string::npos) {
    // Sources are local files; downloading is not part of this system.
    Fail(qv::FailKind::kUnsupported, fmtUnknown, "cannot load from an address");
    FinishWork();
    return false;
  }
  std::string ext = ExtensionOf(fileName);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // "avi" maps straight to fmtAVI, bypassing the registry.
  const int byExtension = ext == "avi" ? fmtAVI : ::FormatFromFileName(fileName);
  bool result = false;
  if (byExtension != fmtUnknown) result = LoadFromFileFormat(fileName, byExtension);
  int byContent = fmtUnknown;
  // Without fallback, a failed read by extension is final.
  if (!result && fallback) {
    byContent = ::FindFileFormat(fileName, 0);
    // A second try only for another format the content names; when the content names none, the
    // first reader's reason stands.
    if (byContent != fmtUnknown && byContent != byExtension) {
      result = LoadFromFileFormat(fileName, byContent);
    }
  }
  // For example, "notes.txt" holding text gets no format by extension or by content and fails as
  // "not a picture file".
  if (byExtension == fmtUnknown && byContent == fmtUnknown) {
    Fail(qv::FailKind::kUnsupported, fmtUnknown, "not a picture file");
    FinishWork();
  }
  return result;
}

bool TImageIO::LoadFromFileFormat(const std::string& fileName, int format) {
  BeginOperation(false);
  // An empty name ends through FinishWork without EndOperation, so Params keeps its previous name
  // and type.
  if (fileName.empty()) {
    Fail(qv::FailKind::kInternal, format, "no file name");
  } else {
    // Format 0 means the content decides (mode 0: the content's own format).
    if (format == fmtUnknown) format = ::FindFileFormat(fileName, 0);
    qv::ByteReader in;
    if (format == fmtUnknown) {
      Fail(qv::FailKind::kUnsupported, fmtUnknown, "not a picture file");
    } else if (qv::FormatRegistry::Instance().Find(format) == nullptr &&
               IsVideoExtension(fileName)) {
      Fail(qv::FailKind::kUnsupported, format, "video files are not read");
    } else if (!in.OpenFile(fileName)) {
      Fail(qv::FailKind::kIo, format, "cannot open the file");
    } else {
      ReadWithCodec(in, format, false);
    }
    return EndOperation(&fileName, format);
  }
  FinishWork();
  return false;
}

bool TImageIO::LoadFromStream(qv::ByteReader& in, int format) {
  BeginOperation(false);
  // Detection leaves the reader's position unchanged, so the codec reads from the same place.
  if (format == fmtUnknown) format = ::FindStreamFormat(in);
  if (format == fmtUnknown) {
    Fail(qv::FailKind::kUnsupported, fmtUnknown, "not a picture file");
    FinishWork();
    return false;
  }
  ReadWithCodec(in, format, false);
  return EndOperation(nullptr, format);
}

bool TImageIO::ReadHeader(const std::string& fileName, bool useExtension) {
  BeginOperation(false);
  // With useExtension only the name counts; otherwise mode 2 uses the content and falls back to
  // the extension.
  const int format = useExtension ? ::FormatFromFileName(fileName) : ::FindFileFormat(fileName, 2);
  qv::ByteReader in;
  if (format == fmtUnknown) {
    Fail(qv::FailKind::kUnsupported, fmtUnknown, "not a picture file");
  } else if (!in.OpenFile(fileName, 8192)) {
    Fail(qv::FailKind::kIo, format, "cannot open the file");
  } else {
    // FileType is set before the read so the codec can see it. After a failure it goes back to 0,
    // while FileName is recorded either way.
    Params().FileType = format;
    ReadWithCodec(in, format, true);
  }
  if (aborting_) Params().FileType = fmtUnknown;
  Params().FileName = fileName;
  FinishWork();
  return !aborting_;
}

// ---- saving -------------------------------------------------------------------------------------

bool TImageIO::SaveToFile(const std::string& fileName, int format) {
  // An empty name returns false without starting an operation, so failure_ keeps the previous
  // reason.
  if (fileName.empty()) return false;
  // A format of 0 or less is chosen from the extension, then from the last FileType, then JPEG.
  // For example, "out.xyz" after loading a PNG writes PNG data into out.xyz.
  if (format <= 0) {
    format = SaveFormatFromExtension(ExtensionOf(fileName));
    if (format == fmtUnknown) format = Params().FileType;
    if (format <= 0) format = fmtJPEG;
  }
  // These formats run their own operations, so nothing below applies to them.
  switch (format) {
    case fmtTIFF:
      return WriteTIFF(fileName);
    case fmtDCX:
      return WriteDCX(fileName);
    case fmtPS:
    case fmtPDF:
      return SaveDocument(fileName, format);
    default:
      break;
  }
  BeginOperation(false);
  const TImFileFormatInfo* info = qv::FormatRegistry::Instance().Find(format);
  std::string writtenName = fileName;
  if (info == nullptr || !info->CanWrite()) {
    // Nothing is created for a format that cannot be written.
    Fail(qv::FailKind::kUnsupported, format, FormatText(format) + " cannot be written");
  } else {
    // The reported name is out.FinalPath(), the file actually created, which NextFreeName can make
    // differ from fileName.
    qv::ByteWriter out = qv::ByteWriter::CreateFile(fileName, NextFreeName);
    // Commit runs only after a successful write, and its error text comes from the system error.
    if (WriteWithCodec(out, format) && !out.Commit())
      Fail(qv::FailKind::kIo, format, WriteFailureText(out.SystemError()));
    writtenName = out.FinalPath();
  }
  return EndOperation(&writtenName, format);
}

bool TImageIO::SaveToStream(qv::ByteWriter& out, int format) {
  BeginOperation(false);
  // Headers are written only when StreamHeaders is set and the format has a tag.
  if (StreamHeaders && qv::streamheader::HasTag(format)) {
    // The length goes first: the image is coded into memory, then written behind its header.
    qv::ByteWriter data;
    // The header holds the length, so the image is coded into memory first.
    if (WriteWithCodec(data, format) && !qv::streamheader::Write(out, format, data.Bytes())) {
      Fail(qv::FailKind::kIo, format, "cannot write the stream");
    }
  } else {
    WriteWithCodec(out, format);
  }
  return EndOperation(nullptr, format);
}

bool TImageIO::SaveToMemory(std::vector<uint8_t>& bytes, int format) {
  bytes.clear();
  // An empty file name makes BeginDocument keep the document in memory, and FinishDocument then
  // hands over its bytes.
  if (format == fmtPS || format == fmtPDF) {
    // As SaveDocument, into memory.
    std::unique_ptr<OpenDocument> document;
    if (BeginDocument(document, std::string(), format) && AddDocumentPage(document, format)) {
      FinishDocument(document, nullptr, &bytes);
    } else {
      AbandonDocument(document);
    }
    return EndOperation(nullptr, format);
  }
  qv::ByteWriter out;
  if (format == fmtTIFF || format == fmtDCX) {
    // As WriteContainer, into memory.
    BeginOperation(true);
    // aborting_ stays true until the codec is found and the bitmap made consistent, and is then
    // cleared for the insert.
    const qv::FormatRow* codec = qv::FindFormat(format);
    if (codec == nullptr || codec->insertPage == nullptr) {
      Fail(qv::FailKind::kUnsupported, format, FormatText(format) + " cannot be written");
      FinishWork();
      return false;
    }
    auto progress = MakeProgress();
    MakeConsistent(format);
    aborting_ = false;
    // An empty reader stands for no existing file, so the page starts a new container.
    qv::ByteReader none;
    Guard(format, "the page could not be written",
          [&] { return codec->insertPage(none, out, *bitmap_, Params(), *progress); });
  } else {
    // As SaveToFile, into memory.
    BeginOperation(false);
    const TImFileFormatInfo* info = qv::FormatRegistry::Instance().Find(format);
    if (info == nullptr || !info->CanWrite()) {
      Fail(qv::FailKind::kUnsupported, format, FormatText(format) + " cannot be written");
    } else {
      WriteWithCodec(out, format);
    }
  }
  // bytes was cleared at the start, so it stays empty after any failure.
  if (!aborting_) bytes = out.TakeBytes();
  return EndOperation(nullptr, format);
}

// ---- multi-page files ---------------------------------------------------------------------------

int TImageIO::FramesCount(const std::string& fileName) {
  const int format = ::FindFileFormat(fileName, 2);
  const qv::FormatRow* codec = qv::FindFormat(format);
  // A format whose row has no page counter, or that has no row, counts as one page without the
  // file being opened. An open failure or a thrown exception gives 0.
  if (codec == nullptr || codec->pageCount == nullptr) return 1;
  qv::ByteReader in;
  if (!in.OpenFile(fileName, 8192)) return 0;
  try {
    return codec->pageCount(in);
  } catch (const std::exception&) {
    return 0;
  }
}

namespace {

// Document pages (PDF, PostScript) are coded from 24-bit colour or 1-bit black and white.
void ToDocumentPixels(TImBitmap& bitmap) {
  if (bitmap.PixelFormat() != im24RGB && bitmap.PixelFormat() != im1g) bitmap.ConvertTo(im24RGB);
}

}  // namespace

// The inserter for the next page of a container: the one of a page encoded apart when one waits
// (taken from PageToPlace), else the bitmap's. Empty when the format has none.
std::function<bool(qv::ByteReader&, qv::ByteWriter&, qv::Progress&)> TImageIO::ContainerInserter(
    int format) {
  const qv::FormatRow* codec = qv::FindFormat(format);
  if (PageToPlace) {
    // A shared_ptr is used because std::function needs a copyable lambda, and capturing a
    // unique_ptr would make it move-only. PageToPlace is used up even when it is rejected.
    std::shared_ptr<qv::EncodedPage> page(std::move(PageToPlace));
    // A page encoded for another format is not placed, and the caller reports the format as not
    // writable.
    if (codec == nullptr || codec->insertEncodedPage == nullptr || page->format != format)
      return {};
    return [this, codec, page](qv::ByteReader& existing, qv::ByteWriter& out, qv::Progress& p) {
      return codec->insertEncodedPage(existing, out, *page, Params(), p);
    };
  }
  if (codec == nullptr || codec->insertPage == nullptr) return {};
  // The bitmap is made consistent now, before the caller opens any file.
  MakeConsistent(format);
  return [this, codec](qv::ByteReader& existing, qv::ByteWriter& out, qv::Progress& p) {
    return codec->insertPage(existing, out, *bitmap_, Params(), p);
  };
}

bool TImageIO::CanEncodePages(int format) {
  const qv::FormatRow* codec = qv::FindFormat(format);
  if (codec == nullptr || codec->encodePage == nullptr) return false;
  // Encoding pages is only of use when the format can place them, either in a document or in a
  // container.
  return codec->beginDocument != nullptr || codec->insertEncodedPage != nullptr;
}

std::unique_ptr<qv::EncodedPage> TImageIO::EncodePage(int format) {
  BeginOperation(false);
  std::unique_ptr<qv::EncodedPage> page;
  const qv::FormatRow* codec = qv::FindFormat(format);
  if (codec == nullptr || codec->encodePage == nullptr) {
    Fail(qv::FailKind::kUnsupported, format, FormatText(format) + " pages cannot be encoded");
    FinishWork();
    return page;
  }
  MakeConsistent(format);
  // Document formats also need 24-bit RGB or 1-bit pixels.
  if (codec->beginDocument != nullptr) ToDocumentPixels(*bitmap_);
  auto progress = MakeProgress();
  Guard(format, "the page could not be written", [&] {
    page = codec->encodePage(*bitmap_, Params(), *progress);
    return page != nullptr;
  });
  if (aborting_) {
    // After any failure the caller gets nullptr, never a partly encoded page.
    page.reset();
  } else {
    page->format = format;  // checked when the page is placed
  }
  FinishWork();
  return page;
}

bool TImageIO::WriteContainer(const std::string& fileName, int format) {
  // aborting_ is true until an inserter exists and is cleared just before the write, so an early
  // return reports a failure.
  BeginOperation(true);
  const auto insert = ContainerInserter(format);
  // An empty function means no inserter, or a waiting page of another format.
  if (!insert) {
    Fail(qv::FailKind::kUnsupported, format, FormatText(format) + " cannot be written");
    FinishWork();
    return false;
  }
  auto progress = MakeProgress();
  // The file is created only once an inserter is ready.
  qv::ByteWriter out = qv::ByteWriter::CreateFile(fileName, NextFreeName);
  aborting_ = false;
  qv::ByteReader none;
  Guard(format, "the page could not be written", [&] { return insert(none, out, *progress); });
  if (!aborting_ && !out.Commit())
    Fail(qv::FailKind::kIo, format, WriteFailureText(out.SystemError()));
  const std::string writtenName = out.FinalPath();
  return EndOperation(&writtenName, format);
}

bool TImageIO::AppendContainer(const std::string& fileName, int format) {
  BeginOperation(true);
  const auto insert = ContainerInserter(format);
  if (!insert) {
    Fail(qv::FailKind::kUnsupported, format, FormatText(format) + " cannot be written");
    FinishWork();
    return false;
  }
  qv::ByteWriter out = qv::ByteWriter::OpenForUpdate(fileName);
  qv::ByteReader existing;
  // An existing file that cannot be read throws EImException instead of recording a failure.
  if (!existing.OpenFile(fileName)) throw EImException("Cannot open file \"" + fileName + "\"");
  // The size before the insert is the point to cut back to.
  const int64_t size = out.Size();
  aborting_ = false;
  auto progress = MakeProgress();
  Guard(format, "the page could not be added", [&] { return insert(existing, out, *progress); });
  if (!out.Commit() && !aborting_)
    Fail(qv::FailKind::kIo, format, WriteFailureText(out.SystemError()));
  // A page that failed (or was cancelled) half-way leaves what it wrote past the old end, which
  // no page points to: the file is cut back to the pages it had.
  if (aborting_ && !out.Failed()) {
    // The cut-back happens only when the writer itself has not failed.
    out.Truncate(size);
    out.Commit();
  }
  FinishWork();
  return !aborting_;
}

bool TImageIO::WriteTIFF(const std::string& fileName) {
  return WriteContainer(fileName, fmtTIFF);
}
bool TImageIO::WriteDCX(const std::string& fileName) {
  return WriteContainer(fileName, fmtDCX);
}
bool TImageIO::AppendTIFFPage(const std::string& fileName) {
  return AppendContainer(fileName, fmtTIFF);
}
bool TImageIO::AppendDCXPage(const std::string& fileName) {
  return AppendContainer(fileName, fmtDCX);
}

bool TImageIO::BeginDocument(std::unique_ptr<OpenDocument>& slot, const std::string& fileName,
                             int format) {
  // A document left open is finished before the next one starts.
  if (slot) FinishDocument(slot);
  BeginOperation(false);
  const qv::FormatRow* codec = qv::FindFormat(format);
  if (codec == nullptr || codec->beginDocument == nullptr) {
    return Fail(qv::FailKind::kUnsupported, format, FormatText(format) + " cannot be written");
  }
  auto document = std::make_unique<OpenDocument>();
  document->format = format;
  // Without a name, out stays the default writer that SaveToMemory reads its bytes from.
  if (!fileName.empty()) document->out = qv::ByteWriter::CreateFile(fileName, NextFreeName);
  auto progress = MakeProgress();
  if (!Guard(format, "the document could not be started", [&] {
        document->writer = codec->beginDocument(document->out, Params(), *progress);
        return document->writer != nullptr;
      })) {
    // The writer is released before its output is discarded, and the slot stays empty.
    document->writer.reset();
    document->out.Discard();
    return false;
  }
  // The slot is filled only after the document has started.
  slot = std::move(document);
  return true;
}

bool TImageIO::AddDocumentPage(std::unique_ptr<OpenDocument>& slot, int format) {
  BeginOperation(false);
  if (!slot) return Fail(qv::FailKind::kInternal, format, "no document is open");
  // Sources are tried in a fixed order: an encoded page, then a JPEG file, then the bitmap. Each
  // waiting source is used up by one call.
  if (PageToPlace) {
    const std::unique_ptr<qv::EncodedPage> page = std::move(PageToPlace);
    // A page of another format is used up and not placed.
    if (page->format != format)
      return Fail(qv::FailKind::kInternal, format, "a page of another format");
    auto progress = MakeProgress();
    return Guard(format, "the page could not be added",
                 [&] { return slot->writer->AddEncodedPage(*page, Params(), *progress); });
  }
  if (!JpegPageSource.empty()) {
    const std::string jpegFile = std::move(JpegPageSource);
    JpegPageSource.clear();
    qv::ByteReader in;
    if (!in.OpenFile(jpegFile)) return Fail(qv::FailKind::kIo, fmtJPEG, "cannot open the file");
    auto progress = MakeProgress();
    return Guard(format, "the page could not be added",
                 [&] { return slot->writer->AddJpegPage(in, Params(), *progress); });
  }
  MakeConsistent(format);
  ToDocumentPixels(*bitmap_);
  auto progress = MakeProgress();
  return Guard(format, "the page could not be added",
               [&] { return slot->writer->AddPage(*bitmap_, Params(), *progress); });
}

bool TImageIO::FinishDocument(std::unique_ptr<OpenDocument>& slot, std::string* writtenName,
                              std::vector<uint8_t>* bytes) {
  // An empty slot returns true without starting an operation, so the destructor's calls cost
  // nothing.
  if (!slot) return true;
  BeginOperation(false);
  // The slot is emptied first, so the document counts as closed even if finishing fails.
  std::unique_ptr<OpenDocument> document = std::move(slot);
  auto progress = MakeProgress();
  Guard(document->format, "the document could not be finished",
        [&] { return document->writer->Finish(Params(), *progress); });
  // The writer is released before the output is committed or discarded, since it writes into that
  // output.
  document->writer.reset();
  if (aborting_) {
    document->out.Discard();
  } else if (!document->out.Commit()) {
    Fail(qv::FailKind::kIo, document->format, WriteFailureText(document->out.SystemError()));
  }
  // finishedDocumentName_ is empty after a failure. writtenName gets the final path either way,
  // and bytes are handed over only on success.
  finishedDocumentName_ = aborting_ ? std::string() : document->out.FinalPath();
  if (writtenName != nullptr) *writtenName = document->out.FinalPath();
  if (bytes != nullptr && !aborting_) *bytes = document->out.TakeBytes();
  return !aborting_;
}

void TImageIO::AbandonDocument(std::unique_ptr<OpenDocument>& slot) {
  if (!slot) return;
  // The writer is dropped before the output is discarded; nothing is committed.
  slot->writer.reset();
  slot->out.Discard();
  slot.reset();
}

bool TImageIO::SaveDocument(const std::string& fileName, int format) {
  std::unique_ptr<OpenDocument> document;
  std::string writtenName = fileName;
  // This is a one-page document. The result comes from EndOperation, which reports !aborting_ as
  // the last step left it.
  if (BeginDocument(document, fileName, format) && AddDocumentPage(document, format)) {
    FinishDocument(document, &writtenName);
  } else {
    // The page failed: the document is dropped, not finished.
    AbandonDocument(document);
  }
  return EndOperation(&writtenName, format);
}

bool TImageIO::BeginPSDocument(const std::string& fileName) {
  return BeginDocument(psDocument_, fileName, fmtPS);
}
bool TImageIO::AddPSPage() {
  return AddDocumentPage(psDocument_, fmtPS);
}
bool TImageIO::FinishPSDocument() {
  return FinishDocument(psDocument_);
}
bool TImageIO::BeginPDFDocument(const std::string& fileName) {
  return BeginDocument(pdfDocument_, fileName, fmtPDF);
}
bool TImageIO::AddPDFPage() {
  return AddDocumentPage(pdfDocument_, fmtPDF);
}
bool TImageIO::FinishPDFDocument() {
  return FinishDocument(pdfDocument_);
}

bool TImageIO::CanCopyJpegPage(const std::string& fileName) {
  qv::ByteReader in;
  // No operation is started and failure_ is left as it is; the answer is whether InspectJpeg
  // accepts the file.
  if (!in.OpenFile(fileName, 8192)) return false;
  qv::pagedata::JpegFrame frame;
  return qv::pagedata::InspectJpeg(in, frame);
}

void TImageIO::AbandonPSDocument() {
  AbandonDocument(psDocument_);
}
void TImageIO::AbandonPDFDocument() {
  AbandonDocument(pdfDocument_);
}

// ---- EXIF ---------------------------------------------------------------------------------------

bool TImageIO::CopyExifIntoJPEGFile(const std::string& fileName) {
  BeginOperation(false);
  const qv::FormatRow* codec = qv::FindFormat(fmtJPEG);
  qv::ByteReader in;
  if (codec == nullptr || codec->rewriteExif == nullptr) {
    Fail(qv::FailKind::kInternal, fmtJPEG, "no EXIF writer for " + FormatText(fmtJPEG));
  } else if (!in.OpenFile(fileName)) {
    Fail(qv::FailKind::kIo, fmtJPEG, "cannot open the file");
  } else {
    // The whole rewritten file is built in memory, so the original is replaced only after the
    // rewrite succeeded.
    qv::ByteWriter rewritten;
    auto progress = MakeProgress();
    if (Guard(fmtJPEG, "the EXIF block could not be written",
              [&] { return codec->rewriteExif(in, rewritten, Params(), *progress); })) {
      // The file is this object's own output: replacing it is the point.
      qv::ByteWriter out = qv::ByteWriter::CreateFile(fileName);
      if (!out.Write(rewritten.Bytes().data(), rewritten.Size()) || !out.Commit()) {
        Fail(qv::FailKind::kIo, fmtJPEG, WriteFailureText(out.SystemError()));
      }
    }
  }
  FinishWork();
  return !aborting_;
}

// ---- lookups ------------------------------------------------------------------------------------

int TImageIO::FindFileFormat(const std::string& fileName, int mode) {
  // The leading :: is needed because these member names hide the free functions of the same names.
  return ::FindFileFormat(fileName, mode);
}
int TImageIO::FindStreamFormat(qv::ByteReader& in) {
  return ::FindStreamFormat(in);
}
int TImageIO::FormatFromExtension(const std::string& extension) {
  return ::FormatFromExtension(extension);
}
int TImageIO::FormatFromFileName(const std::string& fileName) {
  return ::FormatFromFileName(fileName);
}

int CountImagesInFile(const std::string& fileName) {
  // A temporary object is used, and constructing it installs the codec hooks.
  TImageIO io;
  return io.FramesCount(fileName);
}

bool IsReadableImageFile(const std::string& fileName) {
  if (IsVideoExtension(fileName)) return false;
  // 0 for a missing file, and for one whose content and extension both say nothing.
  const int detected = ::FindFileFormat(fileName, 2);
  if (detected == fmtUnknown) return false;
  const qv::FormatRegistry& registry = qv::FormatRegistry::Instance();
  // The extension's format is tried first, then the content's. For example, "a.png" holding JPEG
  // data is readable if either the PNG or the JPEG entry has a reader.
  for (int format : {::FormatFromFileName(fileName), detected}) {
    const TImFileFormatInfo* info = registry.Find(format);
    if (info != nullptr && info->CanRead()) return true;
  }
  return false;
}
