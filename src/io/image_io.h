// TImageIO: every load and save goes through one of these. It holds a bitmap (its own, or one
// attached by the caller) and a TIOParams, finds the format of a source (by extension, then by
// content), calls the codec of that format with a progress record, and reports failure through its
// aborting flag, with a short reason in LastFailure().
//
// Merged documents: TIFF and DCX are built by WriteTIFF/WriteDCX for the first page and
// AppendTIFFPage/AppendDCXPage for every further one (each call reopens the file); PDF and
// PostScript by Begin…Document, Add…Page for every page and Finish…Document, with the open document
// kept in this object. Destroying the object finishes an open PDF or PostScript document.
//
// Files are written under a temporary name and take their final name only when the writer
// succeeded, so a failed save leaves no half-written file and an older file of that name intact.
// With NextFreeName set they never replace a file at all (see there).
// Failing to create the output raises EImException; everything else fails through the flag.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codecs/codec.h"
#include "image/bitmap.h"
#include "image/io_params.h"

namespace qv {
class ByteReader;
class ByteWriter;
class DocumentWriter;
class EncodedPage;
}  // namespace qv

class TImageIO {
 public:
  TImageIO();
  // Works on `bitmap` (kept by the caller) from the start.
  explicit TImageIO(TImBitmap* bitmap);
  ~TImageIO();
  TImageIO(const TImageIO&) = delete;
  TImageIO& operator=(const TImageIO&) = delete;

  // ---- bitmap and parameters -------------------------------------------------------------------
  TImBitmap* Bitmap() const { return bitmap_; }
  // Works on `bitmap` from now on (the caller keeps it); nullptr keeps the current one.
  void AttachBitmap(TImBitmap* bitmap);
  // Goes back to the object's own bitmap.
  void DetachBitmap();
  // The parameters of the attached bitmap when it carries its own, else this object's.
  TIOParams& Params();

  // ---- state and events ------------------------------------------------------------------------
  // Set when the last operation failed (or a progress handler asked to stop).
  bool Aborting() const { return aborting_; }
  void SetAborting(bool value) { aborting_ = value; }
  // Why the last operation failed (empty after a success).
  const qv::CodecFailure& LastFailure() const { return failure_; }
  // What the last load read past (empty when nothing): a damaged image kept as far as it could be
  // decoded with Params().LenientRead, and which rows were left blank.
  const qv::CodecFailure& LastWarning() const { return warning_; }

  // Percent done, as the codec advances. A handler may call SetAborting(true) to cancel.
  std::function<void(TImageIO& sender, int percent)> OnProgress;
  // At the end of every load and save, successful or not.
  std::function<void(TImageIO& sender)> OnFinishWork;

  // When set, the files this object creates (SaveToFile, WriteTIFF/WriteDCX, Begin…Document)
  // never replace an existing file: if the name is taken when the finished file is put in place,
  // this gives the next name to try (an empty name gives up and the save fails). Params().FileName
  // then holds the name the file took. Unset, a file of that name is replaced.
  std::function<std::string(const std::string& taken)> NextFreeName;

  // When set, SaveToStream writes a 12-byte header in front of JPEG, PCX and TIFF data: a tag
  // ("JFIF", "PCX2", "TIFF") and the length of the data that follow, so that images can follow
  // one another in one stream and content detection knows each (io/stream_header.h). Loading
  // reads such a header wherever it finds one, whatever this flag: the image is read within the
  // length it gives, and the stream is left after the data.
  bool StreamHeaders = false;
  // When set, a load whose horizontal and vertical resolutions differ (a fax page at 204 × 98 DPI)
  // stretches the picture along the axis of the lower one until both are the higher one, so that
  // its pixels are square (io/square_pixels.h).
  bool AutoAdjustDPI = false;
  // Colour behind transparent areas. A GIF load sets it to the frame's transparent colour when
  // the frame has one, else to the screen's background colour.
  TColor Background = 0;
  // Readers may deliver im8p, im8g, im16g, imCMYK instead of im24RGB (kept in Params()).
  bool NativePixelFormat() { return Params().NativePixelFormat; }
  void SetNativePixelFormat(bool value) { Params().NativePixelFormat = value; }

  // ---- loading ---------------------------------------------------------------------------------
  // Loads page Params().PageIndex() of a file: format by extension, and with `fallback` by
  // content when that fails. True on success.
  bool LoadFromFile(const std::string& fileName, bool fallback = true);
  // Loads with a known format id (0: by content).
  bool LoadFromFileFormat(const std::string& fileName, int format);
  // Loads from the reader's position (format 0: by content, a stream header included).
  bool LoadFromStream(qv::ByteReader& in, int format = fmtUnknown);
  bool LoadFromFileBMP(const std::string& fileName) { return LoadFromFileFormat(fileName, fmtBMP); }
  bool LoadFromFilePNG(const std::string& fileName) { return LoadFromFileFormat(fileName, fmtPNG); }
  // Fills only Params() (size, depth, resolution, page count, metadata), decoding no pixels. The
  // format comes from the extension when `useExtension`, else from the content (or the extension
  // when the content says nothing). False, with FileType 0, when the file cannot be read.
  bool ReadHeader(const std::string& fileName, bool useExtension = false);

  // ---- saving ----------------------------------------------------------------------------------
  // Saves in format `format`, or (0 or negative) the one the name's extension says, else
  // Params().FileType, else JPEG. True unless the aborting flag is set.
  bool SaveToFile(const std::string& fileName, int format = fmtUnknown);
  // Saves at the writer's position (with a stream header when StreamHeaders is set).
  bool SaveToStream(qv::ByteWriter& out, int format);
  // Encodes into `bytes` exactly the file SaveToFile would write in format `format` (a TIFF or
  // DCX of one page, a one-page PDF or PostScript document included), creating no file. Lets
  // the encoding run apart from choosing the name and placing the file.
  bool SaveToMemory(std::vector<uint8_t>& bytes, int format);
  bool SaveToFileBMP(const std::string& fileName) { return SaveToFile(fileName, fmtBMP); }
  bool SaveToFilePNG(const std::string& fileName) { return SaveToFile(fileName, fmtPNG); }
  bool SaveToFileJpeg(const std::string& fileName) { return SaveToFile(fileName, fmtJPEG); }

  // ---- pages and merged documents --------------------------------------------------------------
  // Pages or frames of a file (1 for single-image formats).
  int FramesCount(const std::string& fileName);
  // A new one-page TIFF / DCX file (replacing any file of that name).
  bool WriteTIFF(const std::string& fileName);
  bool WriteDCX(const std::string& fileName);
  // Inserts the bitmap into an existing TIFF / DCX file at Params().PageIndex().
  bool AppendTIFFPage(const std::string& fileName);
  bool AppendDCXPage(const std::string& fileName);
  // PostScript and PDF documents built page by page. Add…Page converts the bitmap in place to
  // im24RGB unless it is im24RGB or im1g. Finish…Document does nothing when none is open.
  bool BeginPSDocument(const std::string& fileName);
  bool AddPSPage();
  bool FinishPSDocument();
  bool BeginPDFDocument(const std::string& fileName);
  bool AddPDFPage();
  bool FinishPDFDocument();
  // A JPEG file whose data the next PDF or PostScript page (Add…Page, or SaveToFile in either
  // format) takes as it is, in place of the bitmap: no decoding, no second encoding. That page
  // clears it. The document must code its pages as JPEG and the file must pass CanCopyJpegPage;
  // otherwise the page fails. A format whose row writes from JPEG data (JPEG XL) takes it the same
  // way in the next SaveToFile or SaveToMemory; other formats then fail.
  std::string JpegPageSource;
  // True when the file is a JPEG stream that a page can take as it is (8-bit grey or colour,
  // Huffman coded, shown by a document's JPEG filter as our decoder shows it).
  static bool CanCopyJpegPage(const std::string& fileName);
  // Pages encoded apart from placing them, so that several can be encoded at once and placed in
  // order. True when pages of `format` (TIFF, DCX, PDF, PostScript) can be encoded so.
  static bool CanEncodePages(int format);
  // Encodes the bitmap with Params() as the next WriteTIFF/AppendTIFFPage, WriteDCX/
  // AppendDCXPage, AddPDFPage or AddPSPage would write it (the bitmap made consistent first, and
  // for PDF and PostScript converted as Add…Page does). Creates no file and touches no open
  // document. nullptr on failure, with the aborting flag set.
  std::unique_ptr<qv::EncodedPage> EncodePage(int format);
  // A page made by EncodePage that the next WriteTIFF/AppendTIFFPage, WriteDCX/AppendDCXPage,
  // AddPDFPage or AddPSPage places in place of the bitmap. That call clears it. The bytes written
  // are those the call would write for the bitmap the page was made from.
  std::unique_ptr<qv::EncodedPage> PageToPlace;
  // The name the last document finished by Finish…Document took ("" when it failed).
  const std::string& FinishedDocumentName() const { return finishedDocumentName_; }
  // Drop an open document without finishing it; nothing of it is left on disk.
  void AbandonPSDocument();
  void AbandonPDFDocument();

  // ---- EXIF ------------------------------------------------------------------------------------
  // Rewrites an existing JPEG file with the EXIF block of Params() (the file is read whole, the
  // rewritten stream is built in memory and replaces the file only when that succeeded).
  bool CopyExifIntoJPEGFile(const std::string& fileName);

  // ---- lookups ---------------------------------------------------------------------------------
  static int FindFileFormat(const std::string& fileName, int mode);
  static int FindStreamFormat(qv::ByteReader& in);
  static int FormatFromExtension(const std::string& extension);
  static int FormatFromFileName(const std::string& fileName);

 private:
  struct OpenDocument;

  bool BeginOperation(bool aborting);
  void FinishWork();
  // Records the file name (when given) and format in Params(), fires OnFinishWork and returns
  // the result.
  bool EndOperation(const std::string* fileName, int format);
  bool Fail(qv::FailKind kind, int format, const std::string& what);
  bool Guard(int format, const char* failed, const std::function<bool()>& call);
  std::unique_ptr<qv::Progress> MakeProgress();
  bool ReadWithCodec(qv::ByteReader& in, int format, bool paramsOnly);
  bool ReadFormat(qv::ByteReader& in, int format, bool paramsOnly);
  bool WriteWithCodec(qv::ByteWriter& out, int format);
  // WriteWithCodec's way for JpegPageSource: the format's writer from JPEG data.
  bool WriteFromJpeg(qv::ByteWriter& out, int format);
  bool MakeConsistent(int format);
  std::function<bool(qv::ByteReader&, qv::ByteWriter&, qv::Progress&)> ContainerInserter(
      int format);
  bool WriteContainer(const std::string& fileName, int format);
  bool AppendContainer(const std::string& fileName, int format);
  // An empty `fileName` builds the document in memory.
  bool BeginDocument(std::unique_ptr<OpenDocument>& slot, const std::string& fileName, int format);
  bool AddDocumentPage(std::unique_ptr<OpenDocument>& slot, int format);
  // `writtenName` (when given) receives the name the document took.
  // `bytes` (when given) receives a document built in memory.
  bool FinishDocument(std::unique_ptr<OpenDocument>& slot, std::string* writtenName = nullptr,
                      std::vector<uint8_t>* bytes = nullptr);
  static void AbandonDocument(std::unique_ptr<OpenDocument>& slot);
  bool SaveDocument(const std::string& fileName, int format);

  std::unique_ptr<TImBitmap> own_;
  TImBitmap* bitmap_;
  TIOParams params_;
  bool aborting_ = false;
  qv::CodecFailure failure_;
  qv::CodecFailure warning_;
  std::unique_ptr<OpenDocument> psDocument_;
  std::unique_ptr<OpenDocument> pdfDocument_;
  std::string finishedDocumentName_;
};

// Number of images in a file (as FramesCount does).
int CountImagesInFile(const std::string& fileName);
// True when the file exists and its extension or its content names a format that can be read
// (video files are not image files here).
bool IsReadableImageFile(const std::string& fileName);
