/*
 * Keeps the process-wide list of format entries and maps extensions to format ids. The constructor
 * copies the rows of the format table into entries. Register replaces an entry of the same id in
 * place or appends a new one, so lookups by id and by extension follow that order. Internal
 * entries look up their reader and writer in the table row on each call, while run-time entries
 * carry their own functions. Extension lists are ';'-separated strings that are split when needed
 * and matched in upper case.
 */
#include "io/format_registry.h"

#include <algorithm>
#include <cctype>

namespace {

std::string Upper(std::string s) {
  // The char goes through unsigned char because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> items;
  size_t begin = 0;
  // Empty items are dropped: "" gives nothing and "A;;B;" gives {"A","B"}. Looping while begin <=
  // size takes the last item even without a trailing ';'. For "BMP;DIB", end is 3, then npos
  // clamped to 7 takes "DIB", then begin becomes 8 and the loop stops.
  while (begin <= list.size()) {
    const size_t end = std::min(list.find(';', begin), list.size());
    if (end > begin) items.push_back(list.substr(begin, end - begin));
    begin = end + 1;
  }
  return items;
}

// True when `extension` (upper case, no dot) is one of the "*.EXT;*.EXT" patterns.
bool InPatternList(const std::string& extension, const char* patterns) {
  for (const std::string& item : Split(patterns)) {
    // The two-character "*." prefix is skipped and the rest must equal the whole extension, so
    // "*.JPEG" matches "JPEG" but not "JPE".
    if (item.size() > 2 && item.compare(2, std::string::npos, extension) == 0) return true;
  }
  return false;
}

// One link of the save chain: any of these extensions gives fmtRAW.
const char kCameraRawPatterns[] =
    "*.CRW;*.CR2;*.CR3;*.DNG;*.NEF;*.RAW;*.RAF;*.X3F;*.ORF;*.SRF;*.MRW;*.DCR;*.BAY;*.PEF;*.SR2;"
    "*.ARW;*.KDC;*.MEF;*.3FR;*.K25;*.ERF;*.CAM;*.CS1;*.DC2;*.DCS;*.FFF;*.MDC;*.MOS;*.NRW;*.PTX;"
    "*.PXN;*.RDC;*.RW2;*.RWL;*.IIQ;*.SRW";

}  // namespace

namespace qv {

FormatRegistry& FormatRegistry::Instance() {
  // A function-local static is built on the first call, and C++ makes that initialization happen
  // once.
  static FormatRegistry registry;
  return registry;
}

FormatRegistry::FormatRegistry() {
  for (const FormatRow& row : FormatRows()) {
    // A row flagged onlyWithReader gets no entry unless it has a reader, so it is neither found by
    // id nor by extension.
    if (row.onlyWithReader && row.read == nullptr) continue;
    TImFileFormatInfo info;
    info.FileType = row.id;
    info.FullName = row.fullName;
    info.Extensions = row.extensions;
    // Internal entries copy no functions; Reader and Writer fetch them from the row on each call.
    info.InternalFormat = true;
    info.DialogPage = row.dialogPages;
    entries_.push_back(std::move(info));
  }
}

const TImFileFormatInfo* FormatRegistry::Find(int fileType) const {
  for (const TImFileFormatInfo& info : entries_) {
    if (info.FileType == fileType) return &info;
  }
  return nullptr;
}

void FormatRegistry::Register(const TImFileFormatInfo& info) {
  // Replacing in place keeps the entry's position, which decides extension lookups.
  for (TImFileFormatInfo& existing : entries_) {
    if (existing.FileType == info.FileType) {
      existing = info;
      return;
    }
  }
  entries_.push_back(info);
}

void FormatRegistry::Remove(int fileType) {
  // Every entry of the id is removed; an unknown id changes nothing.
  std::erase_if(entries_, [&](const TImFileFormatInfo& e) { return e.FileType == fileType; });
}

int FormatRegistry::ExtensionCount(int fileType) const {
  const TImFileFormatInfo* info = Find(fileType);
  // Empty pieces of the list are not counted; an unknown id gives 0.
  return info == nullptr ? 0 : static_cast<int>(Split(info->Extensions).size());
}

std::string FormatRegistry::Extension(int fileType, int index) const {
  const TImFileFormatInfo* info = Find(fileType);
  if (info == nullptr) return std::string();
  const std::vector<std::string> items = Split(info->Extensions);
  // An index out of range, or an unknown id, gives an empty string.
  return index >= 0 && index < static_cast<int>(items.size()) ? items[index] : std::string();
}

std::string FormatRegistry::FirstExtension(int fileType) const {
  // For "BMP;DIB;RLE" this gives "bmp".
  return Lower(Extension(fileType, 0));
}

}  // namespace qv

qv::ReadFn TImFileFormatInfo::Reader() const {
  // A row missing from the table gives nullptr, which makes CanRead false.
  if (!InternalFormat) return ReadFunction;
  const qv::FormatRow* row = qv::FindFormat(FileType);
  return row != nullptr ? row->read : nullptr;
}

qv::WriteFn TImFileFormatInfo::Writer() const {
  if (!InternalFormat) return WriteFunction;
  const qv::FormatRow* row = qv::FindFormat(FileType);
  return row != nullptr ? row->write : nullptr;
}

bool TImFileFormatInfo::CanWrite() const {
  if (Writer() != nullptr) return true;
  if (!InternalFormat) return false;
  const qv::FormatRow* row = qv::FindFormat(FileType);
  // Internal formats without a single-image writer still count as writable when their row can
  // insert container pages or start a document.
  return row != nullptr && (row->insertPage != nullptr || row->beginDocument != nullptr);
}

std::string ExtensionOf(const std::string& fileName) {
  // Only '/' separates directories, so a dot before it is ignored: "a.b/c" gives "", "x.tar.gz"
  // gives "gz" and "name." gives "".
  const size_t slash = fileName.find_last_of('/');
  const size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  return fileName.substr(dot + 1);
}

int FormatFromExtension(const std::string& extension) {
  std::string ext = Lower(extension);
  // One leading dot is stripped, so "jpg", ".JPG" and "Jpg" agree.
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  if (ext.empty()) return fmtUnknown;
  const qv::FormatRegistry& registry = qv::FormatRegistry::Instance();
  const std::string upper = Upper(ext);
  if (!registry.SystemCodecExtensions.empty()) {
    // ".EXT;" within the list, which gets a ";" after its last pattern too.
    std::string needle(1, '.');
    needle += upper;
    needle += ';';
    if ((Upper(registry.SystemCodecExtensions) + ";").find(needle) != std::string::npos) {
      return fmtOTHER;
    }
  }
  // When two entries share an extension, the earlier entry wins.
  for (const TImFileFormatInfo& info : registry.Entries()) {
    for (const std::string& candidate : Split(info.Extensions)) {
      if (candidate == upper) return info.FileType;
    }
  }
  return fmtUnknown;
}

int FormatFromFileName(const std::string& fileName) {
  return FormatFromExtension(ExtensionOf(fileName));
}

int SaveFormatFromExtension(const std::string& extension, bool allowAvi) {
  std::string ext = Upper(extension);
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  if (ext.empty()) return fmtUnknown;
  const qv::FormatRegistry& registry = qv::FormatRegistry::Instance();
  // The system list uses "*.EXT" patterns; an empty list splits into nothing and matches no
  // extension.
  if (InPatternList(ext, Upper(registry.SystemCodecExtensions).c_str())) return fmtOTHER;
  struct Link {
    const char* patterns;
    int id;
  };
  static const Link kChain[] = {
      {"*.JPG;*.JPEG;*.JPE;*.JIF;*.JFIF", fmtJPEG},
      {"*.JP2", fmtJP2},
      {"*.J2K;*.JPC;*.J2C", fmtJ2K},
      {"*.PCX", fmtPCX},
      {"*.DCX", fmtDCX},
      {"*.GIF", fmtGIF},
      {"*.TIF;*.TIFF;*.FAX;*.G3F;*.G3N", fmtTIFF},
      {"*.PNG", fmtPNG},
      {"*.BMP;*.DIB;*.RLE", fmtBMP},
      {"*.TGA;*.TARGA;*.VDA;*.ICB;*.VST;*.WIN", fmtTGA},
      {"*.PXM;*.PBM;*.PGM;*.PPM", fmtPXM},
      {"*.ICO", fmtICO},
      {"*.WBMP", fmtWBMP},
      {"*.PS;*.EPS", fmtPS},
      {"*.PDF;*.PDFA;*.EPDF", fmtPDF},
      {"*.PSD;*.PSB", fmtPSD},
      {"*.WDP;*.JXR;*.HDP", fmtHDP},
      {"*.DDS", fmtDDS},
      {"*.HEIC;*.HEIF;*.HEICS;*.AVCS;*.HEIFS", fmtHEIF},
      {"*.WEBP", fmtWEBP},
      {"*.DCM;*.DIC;*.DICOM;*.V2", fmtDICOM},
      {"*.ALL", fmtALL},
      {"*.LYR", fmtLYR},
      {"*.CUR", fmtCUR},
      {"*.EMF", fmtEMF},
      {"*.WMF", fmtWMF},
      {"*.VOF", fmtVOF},
      {"*.SVG", fmtSVG},
      {kCameraRawPatterns, fmtRAW},
      {"*.AVIF", fmtAVIF},
      {"*.JXL", fmtJXL},
  };
  // The first link whose patterns contain the extension wins. A skipped PDF link lets the search
  // go on, and "PDF" matches no later link, so it ends as fmtUnknown.
  for (const Link& link : kChain) {
    if (!InPatternList(ext, link.patterns)) continue;
    // PDF only while a PDF entry is registered.
    if (link.id == fmtPDF && registry.Find(fmtPDF) == nullptr) continue;
    return link.id;
  }
  // AVI is outside the chain and is chosen only on request.
  if (allowAvi && ext == "AVI") return fmtAVI;
  return fmtUnknown;
}
