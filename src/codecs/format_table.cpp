/*
 * Holds the static table of format rows and answers lookups in it by format id, with test
 * overrides layered on top. ScopedCodecOverride copies a format's current row into itself, swaps
 * in the codec functions of a CodecEntry, and files a pointer to that copy in a process-wide map
 * keyed by format id. FindFormat checks that map before the table, so every caller that looks rows
 * up by id sees the override while it lives. FormatRows hands out the table itself and so never
 * shows overrides. The destructor puts back whichever override was in force before, or removes the
 * entry.
 */
#include "codecs/format_table.h"

#include <map>

#include "codecs/avif.h"
#include "codecs/bmp.h"
#include "codecs/camera_raw.h"
#include "codecs/dds.h"
#include "codecs/gif.h"
#include "codecs/gif_lzw.h"
#include "codecs/heif.h"
#include "codecs/ico.h"
#include "codecs/jpeg.h"
#include "codecs/jpeg2000.h"
#include "codecs/jxl.h"
#include "codecs/jxr.h"
#include "codecs/metafile.h"
#include "codecs/objects_probe.h"
#include "codecs/pcx.h"
#include "codecs/pdf.h"
#include "codecs/pdf_page_count.h"
#include "codecs/png.h"
#include "codecs/postscript.h"
#include "codecs/psd.h"
#include "codecs/pxm.h"
#include "codecs/raw_bitmap.h"
#include "codecs/signatures.h"
#include "codecs/tga.h"
#include "codecs/tiff.h"
#include "codecs/tiff_lzw.h"
#include "codecs/wbmp.h"
#include "codecs/webp.h"
#include "image/global_settings.h"

namespace qv {

namespace {

namespace sig = signature;

// Camera-raw extensions (the registry's list; the save chain uses the same).
#define QV_CAMERA_RAW_EXTENSIONS                                                                 \
  "CRW;CR2;CR3;DNG;NEF;RAW;RAF;X3F;ORF;SRF;MRW;DCR;BAY;PEF;SR2;ARW;KDC;MEF;3FR;K25;ERF;CAM;CS1;" \
  "DC2;DCS;FFF;MDC;MOS;NRW;PTX;PXN;RDC;RW2;RWL;IIQ;SRW"

// One row per format, in registration order (a new format's row goes at the end). HD Photo (29),
// DDS (32), HEIF (33), WebP (34) and the other system formats (99) are registered only when a
// library reads them; the formats beyond those (AVIF 35, JPEG XL 36) follow in the order of their
// ids. A row names only what it has: every other field keeps its empty default.
constexpr FormatRow kFormatRows[] = {
    {.id = fmtTIFF,
     .shortName = "TIFF",
     .fullName = "TIFF Image",
     .extensions = "TIFF;TIF;FAX;G3N;G3F;XIF",
     .dialogPages = 8,
     .read = tiff::Read,
     .write = tiff::Write,
     .pageCount = tiff::PageCount,
     .insertPage = tiff::InsertPage,
     .encodePage = tiff::EncodePage,
     .insertEncodedPage = tiff::InsertEncodedPage},
    {.id = fmtGIF,
     .shortName = "GIF",
     .fullName = "GIF Image",
     .extensions = "GIF",
     .dialogPages = 16,
     .probe = gif::IsGif,
     .read = gif::Read,
     .write = gif::Write,
     .pageCount = gif::CountFrames},
    {.id = fmtJPEG,
     .shortName = "JPEG",
     .fullName = "JPEG Image",
     .extensions = "JPEG;JPG;JPE;JIF;JFIF",
     .dialogPages = 4,
     .read = jpeg::Read,
     .write = jpeg::Write,
     .writerFormats = {im24RGB, im1g},
     .rewriteExif = jpeg::RewriteExif},
    {.id = fmtPCX,
     .shortName = "PCX",
     .fullName = "PaintBrush",
     .extensions = "PCX",
     .dialogPages = 64,
     .probe = pcx::IsPcx,
     .read = pcx::Read,
     .write = pcx::Write},
    {.id = fmtBMP,
     .shortName = "BMP",
     .fullName = "Windows Bitmap",
     .extensions = "BMP;DIB;RLE",
     .dialogPages = 32,
     .probe = bmp::IsBmp,
     .read = bmp::Read,
     .write = bmp::Write},
    // A bitmap as held in memory (the record of the objects file's canvas); no extension.
    {.id = fmtBMPRAW,
     .shortName = "BMPRAW",
     .fullName = "Raw Bitmap",
     .probe = raw_bitmap::IsRawBitmap,
     .read = raw_bitmap::Read,
     .write = raw_bitmap::Write},
    {.id = fmtICO,
     .shortName = "ICO",
     .fullName = "Windows Icon",
     .extensions = "ICO",
     .probe = ico::IsIcon,
     .read = ico::Read,
     .write = ico::Write,
     .pageCount = ico::PageCount},
    {.id = fmtCUR,
     .shortName = "CUR",
     .fullName = "Windows Cursor",
     .extensions = "CUR",
     .probe = ico::IsCursor,
     .read = ico::ReadCur,
     .pageCount = ico::PageCount},
    {.id = fmtPNG,
     .shortName = "PNG",
     .fullName = "Portable Network Graphics",
     .extensions = "PNG",
     .dialogPages = 128,
     .probe = png::IsPng,
     .read = png::Read,
     .write = png::Write},
    {.id = fmtDICOM,
     .shortName = "DICOM",
     .fullName = "DICOM Medical Image",
     .extensions = "DICOM;DCM;DIC;V2",
     .probe = sig::IsDicom},
    {.id = fmtWMF,
     .shortName = "WMF",
     .fullName = "Windows Metafile",
     .extensions = "WMF",
     .probe = metafile::IsWmf,
     .read = metafile::Read},
    {.id = fmtEMF,
     .shortName = "EMF",
     .fullName = "Enhanced Metafile",
     .extensions = "EMF",
     .probe = metafile::IsEmf,
     .read = metafile::Read},
    {.id = fmtTGA,
     .shortName = "TGA",
     .fullName = "Targa Image",
     .extensions = "TARGA;TGA;VDA;ICB;VST;PIX",
     .dialogPages = 256,
     .probe = tga::IsTga,
     .read = tga::Read,
     .write = tga::Write,
     .writerFormats = {im24RGB, im1g}},
    {.id = fmtPXM,
     .shortName = "PXM",
     .fullName = "Portable Pixmap",
     .extensions = "PXM;PPM;PGM;PBM",
     .probe = pxm::IsPxm,
     .read = pxm::Read,
     .write = pxm::Write},
    // WBMP has a probe but no place in content detection: its header is too weak to claim a file.
    {.id = fmtWBMP,
     .shortName = "WBMP",
     .fullName = "Wireless Bitmap",
     .extensions = "WBMP",
     .probe = wbmp::IsWbmp,
     .read = wbmp::Read,
     .write = wbmp::Write},
    {.id = fmtJP2,
     .shortName = "JP2",
     .fullName = "JPEG2000",
     .extensions = "JP2",
     .dialogPages = 512,
     .probe = jpeg2000::IsJp2,
     .read = jpeg2000::Read,
     .write = jpeg2000::WriteJp2,
     .writerFormats = {im1g, im8g, im16g, im24RGB, imRGB48}},
    {.id = fmtJ2K,
     .shortName = "J2K",
     .fullName = "JPEG2000 Code Stream",
     .extensions = "J2K;JPC;J2C",
     .dialogPages = 512,
     .probe = jpeg2000::IsJ2k,
     .read = jpeg2000::Read,
     .write = jpeg2000::WriteJ2k,
     .writerFormats = {im1g, im8g, im16g, im24RGB, imRGB48}},
    {.id = fmtPS,
     .shortName = "PS",
     .fullName = "PostScript",
     .extensions = "PS;EPS",
     .beginDocument = postscript::BeginDocument,
     .writerFormats = {im24RGB, im1g},
     .encodePage = postscript::EncodePage},
    {.id = fmtPDF,
     .shortName = "PDF",
     .fullName = "Adobe PDF",
     .extensions = "PDF",
     .pageCount = CountPdfPages,
     .beginDocument = pdf::BeginDocument,
     .writerFormats = {im24RGB, im1g},
     .encodePage = pdf::EncodePage},
    {.id = fmtDCX,
     .shortName = "DCX",
     .fullName = "Multipage PCX",
     .extensions = "DCX",
     .probe = dcx::IsDcx,
     .read = dcx::Read,
     .pageCount = dcx::CountPages,
     .insertPage = dcx::InsertPage,
     .encodePage = dcx::EncodePage,
     .insertEncodedPage = dcx::InsertEncodedPage},
    {.id = fmtRAW,
     .shortName = "RAW",
     .fullName = "Camera Raw Image",
     .extensions = QV_CAMERA_RAW_EXTENSIONS,
     // The decoder's own test; it may read the whole input, so detection asks it last.
     .probe = camera_raw::IsCameraRaw,
     .read = camera_raw::Read},
    {.id = fmtPSD,
     .shortName = "PSD",
     .fullName = "Photoshop PSD",
     .extensions = "PSD;PSB",
     .probe = psd::IsPsd,
     .read = psd::Read,
     .write = psd::Write},
    {.id = fmtVOF,
     .shortName = "VOF",
     .fullName = "Vector Objects File",
     .extensions = "VOF",
     .probe = sig::IsVof},
    {.id = fmtALL,
     .shortName = "ALL",
     .fullName = "Vector Advanced File",
     .extensions = "ALL",
     .probe = objects::IsAll},
    {.id = fmtLYR,
     .shortName = "LYR",
     .fullName = "Layered Image",
     .extensions = "LYR",
     .probe = sig::IsLyr},
    {.id = fmtHDP,
     .shortName = "HDP",
     .fullName = "Microsoft HD Photo",
     .extensions = "WDP;HDP;JXR",
     .onlyWithReader = true,
     .probe = sig::IsHdPhoto,
     .read = jxr::Read},
    {.id = fmtSVG, .shortName = "SVG", .fullName = "Scalable Vector Graphics", .extensions = "SVG"},
    {.id = fmtDDS,
     .shortName = "DDS",
     .fullName = "DirectDraw Surface",
     .extensions = "DDS",
     .onlyWithReader = true,
     .probe = dds::IsDds,
     .read = dds::Read},
    {.id = fmtHEIF,
     .shortName = "HEIF",
     .fullName = "High Efficiency Image File",
     // AVIF shares the container and the reader.
     .extensions = "HEIC;HEIF;HEICS;AVCS;HEIFS;AVIF",
     .onlyWithReader = true,
     .probe = heif::IsHeif,
     .read = heif::Read,
     .write = heif::Write,  // HEIC
     .pageCount = heif::PageCount,
     .writerFormats = {im24RGB}},
    {.id = fmtWEBP,
     .shortName = "WEBP",
     .fullName = "WebP",
     .extensions = "WEBP",
     .onlyWithReader = true,
     .probe = webp::IsWebp,
     .read = webp::Read,
     .write = webp::Write,
     .pageCount = webp::PageCount,
     .writerFormats = {im24RGB}},
    // Written only: AVIF files are read as HEIF (the row above lists their extension first, so
    // loading by extension and content detection stay with the HEIF reader).
    {.id = fmtAVIF,
     .shortName = "AVIF",
     .fullName = "AV1 Image File",
     .extensions = "AVIF",
     .write = avif::Write,
     .writerFormats = {im24RGB}},
    {.id = fmtJXL,
     .shortName = "JXL",
     .fullName = "JPEG XL",
     .extensions = "JXL",
     .probe = jxl::IsJxl,
     .read = jxl::Read,
     .write = jxl::Write,
     .pageCount = jxl::PageCount,
     .writerFormats = {im24RGB, im8g, imRGB48, im16g},
     .writeFromJpeg = jxl::WriteFromJpeg,
     // libjxl: about 45 bytes a pixel coding pixels, 27 recompressing JPEG data (peak resident
     // size of a 3000 x 2000 photo).
     .encoderBytesPerPixel = 48},
    // Video ids are never registered; their rows exist for names and probes only.
};

// Rows replaced by ScopedCodecOverride, by format.
std::map<int, const FormatRow*>& Overrides() {
  // A function-local static is built on first use, so an override constructed during another
  // translation unit's static initialisation still finds a ready map. Each value points at the
  // row_ member of a live ScopedCodecOverride, not at a table row.
  static std::map<int, const FormatRow*> overrides;
  return overrides;
}

}  // namespace

// The span covers kFormatRows directly, in registration order; rows replaced by
// ScopedCodecOverride do not appear here, only through FindFormat.
std::span<const FormatRow> FormatRows() {
  return kFormatRows;
}

const FormatRow* FindFormat(int id) {
  if (auto it = Overrides().find(id); it != Overrides().end()) return it->second;
  // Linear scan returning the first row whose id matches; with about thirty rows this costs
  // little, and an id absent from the table (and from the overrides) yields nullptr.
  for (const FormatRow& row : kFormatRows) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

const char* FormatShortName(int id) {
  // These ids get fixed names before any lookup, so they have a name whether or not a row exists
  // for them.
  switch (id) {
    case fmtAVI:
      return "AVI";
    case fmtWMV:
      return "WMV";
    case fmtMPEG:
      return "MPEG";
    case fmtOTHER:
      return "system codec";
    default:
      break;
  }
  // For example FormatShortName(fmtBMP) finds the BMP row and returns "BMP". An override built
  // without a base row keeps the default empty shortName, so its id yields "" rather than nullptr.
  const FormatRow* row = FindFormat(id);
  return row != nullptr ? row->shortName : nullptr;
}

void InstallCodecHooks() {
  // Both installers receive the singleton settings, whose hooks later parameter records copy;
  // calling this after such records exist leaves those records without the coders.
  TImGlobalSettings& settings = TImGlobalSettings::Instance();
  gif::InstallGifLzw(settings);
  InstallTiffLzwCoders(settings);
}

ScopedCodecOverride::ScopedCodecOverride(const CodecEntry& entry) : format_(entry.format) {
  // The lookup runs before this object registers itself, so base is the table row or, for nested
  // overrides of one format, the row of the override currently in force; names, extensions, probe,
  // dialogPages, onlyWithReader and encoderBytesPerPixel are inherited from it.
  const FormatRow* base = FindFormat(format_);
  // Remembers the override this one shadows, so the destructor can reinstate it. count() guards
  // the operator[] lookup, which would otherwise insert an entry.
  previous_ = Overrides().count(format_) != 0 ? Overrides()[format_] : nullptr;
  // Without a base row, row_ keeps the FormatRow defaults: empty names, no extensions and no
  // probe.
  if (base != nullptr) row_ = *base;
  // Set explicitly because a row with no base would otherwise keep fmtUnknown, and FindFormat
  // callers may read the id from the row they get.
  row_.id = static_cast<TImFileFormat>(format_);
  // Every codec field is taken from the entry, nulls included: an entry that sets only read leaves
  // the format with no writer, page counter or EXIF rewriter while the override lives, since a
  // capability is a non-null function.
  row_.read = entry.read;
  row_.write = entry.write;
  row_.pageCount = entry.pageCount;
  row_.insertPage = entry.insertPage;
  row_.beginDocument = entry.beginDocument;
  row_.writerFormats = entry.writerFormats;
  row_.rewriteExif = entry.rewriteExif;
  row_.encodePage = entry.encodePage;
  row_.insertEncodedPage = entry.insertEncodedPage;
  row_.writeFromJpeg = entry.writeFromJpeg;
  // The map stores the address of row_, which is why copying and assignment are deleted: a copy
  // would move the row away from the pointer registered here.
  Overrides()[format_] = &row_;
}

ScopedCodecOverride::~ScopedCodecOverride() {
  // Restoring the shadowed pointer, rather than erasing, lets nested overrides of one format
  // unwind when destroyed in the reverse order of their construction, each putting back the row
  // that was in force before it.
  if (previous_ != nullptr) {
    Overrides()[format_] = previous_;
  } else {
    // With no earlier override, erasing makes FindFormat fall back to the table row again.
    Overrides().erase(format_);
  }
}

}  // namespace qv
