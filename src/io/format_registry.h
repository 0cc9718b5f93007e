// The format registry: every format id with its name, extensions and capabilities, in one ordered
// list filled once at first use from the table of formats (codecs/format_table.h). The registry
// answers "which format is this extension", "can this format be read or written" and "what are
// the extensions of this format"; TImageIO does the work with the functions of the table's rows.
//
// Formats registered at run time with InternalFormat = false are read, written and detected
// through the three functions of their entry.
#pragma once

#include <string>
#include <vector>

#include "codecs/codec.h"
#include "codecs/format_table.h"

struct TImFileFormatInfo {
  int FileType = 0;
  std::string FullName;
  // Upper case, separated by ";", no dots: "BMP;DIB;RLE".
  std::string Extensions;
  // Internal formats are served by their row of the table of formats; the three functions below
  // belong to formats registered at run time.
  bool InternalFormat = true;
  // Pages of the options dialog (a bit set).
  int DialogPage = 0;
  qv::ReadFn ReadFunction = nullptr;
  qv::WriteFn WriteFunction = nullptr;
  qv::SignatureFn TestFunction = nullptr;

  // The reader and writer that serve this format (for internal formats, those of its row).
  qv::ReadFn Reader() const;
  qv::WriteFn Writer() const;
  bool CanRead() const { return Reader() != nullptr; }
  // Also true for containers and documents written page by page (TIFF, DCX, PDF, PostScript).
  bool CanWrite() const;
};

namespace qv {

class FormatRegistry {
 public:
  // The process-wide registry, filled with the built-in formats on first use.
  static FormatRegistry& Instance();

  const std::vector<TImFileFormatInfo>& Entries() const { return entries_; }
  // The entry of a format id, or nullptr (linear, in registration order).
  const TImFileFormatInfo* Find(int fileType) const;
  // Adds a format at the end; an entry of the same id is replaced in place.
  void Register(const TImFileFormatInfo& info);
  // Removes the entry of a format id.
  void Remove(int fileType);

  // Extensions of a format: how many, the i-th (upper case), the first in lower case.
  int ExtensionCount(int fileType) const;
  std::string Extension(int fileType, int index) const;
  std::string FirstExtension(int fileType) const;

  // Extensions served by the system imaging codecs ("*.EXT;*.EXT"); empty on this platform.
  std::string SystemCodecExtensions;

 private:
  FormatRegistry();
  std::vector<TImFileFormatInfo> entries_;
};

}  // namespace qv

// Format id of an extension ("jpg", ".JPG"): the system-codec list first (99), then the registry
// in registration order; 0 when no entry has it.
int FormatFromExtension(const std::string& extension);
// FormatFromExtension of the extension of a file name.
int FormatFromFileName(const std::string& fileName);
// The extension chain of SaveToFile: a fixed list tested in order, which also knows "WIN" for TGA
// and "PDFA"/"EPDF" for PDF (but not "PIX" or "XIF"). "AVI" gives 15 only with `allowAvi`.
int SaveFormatFromExtension(const std::string& extension, bool allowAvi = false);
// The extension of a file name without the dot ("" when there is none).
std::string ExtensionOf(const std::string& fileName);
