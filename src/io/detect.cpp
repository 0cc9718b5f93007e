#include "io/detect.h"

#include <sys/stat.h>

#include <cctype>
#include <exception>

#include "codecs/byte_reader.h"
#include "codecs/codec.h"
#include "codecs/signatures.h"
#include "io/format_registry.h"

namespace {

using qv::ByteReader;
namespace sig = qv::signature;

int DetectStream(ByteReader& in) {
  // Every probe sees its own view from the current position, so none can move the caller's
  // position or leave a failure behind for the next.
  auto probe = [&](bool (*test)(ByteReader&)) {
    ByteReader view = in.Sub(in.Tell(), in.Remaining());
    return test(view);
  };
  if (probe(sig::IsJfifStreamHeader)) return fmtJPEG;
  if (probe(sig::IsGif)) return fmtGIF;
  if (probe(sig::IsPcxStreamHeader)) return fmtPCX;
  if (probe(sig::IsBmp)) return fmtBMP;
  if (probe(sig::IsPcx)) return fmtPCX;
  if (probe(sig::IsTiffStreamHeader)) return fmtTIFF;
  if (probe(sig::IsHdPhoto)) return fmtHDP;
  ByteReader tiffView = in.Sub(in.Tell(), in.Remaining());
  if (sig::ClassifyTiff(tiffView) == sig::TiffKind::kTiff) {
    return probe(sig::IsRawHeader) ? fmtRAW : fmtTIFF;
  }
  // Camera-raw TIFF variants go on: only a camera-raw decoder would claim them (step below).
  struct Probe {
    bool (*test)(ByteReader&);
    int format;
  };
  static const Probe kLater[] = {
      {sig::IsPng, fmtPNG},    {sig::IsDicom, fmtDICOM}, {sig::IsIcon, fmtICO},
      {sig::IsCursor, fmtCUR}, {sig::IsTga, fmtTGA},     {sig::IsPxm, fmtPXM},
      {sig::IsJp2, fmtJP2},    {sig::IsJ2k, fmtJ2K},     {sig::IsAvi, fmtAVI},
      {sig::IsDcx, fmtDCX},    {sig::IsWmf, fmtWMF},     {sig::IsEmf, fmtEMF},
      {sig::IsPsd, fmtPSD},    {sig::IsVof, fmtVOF},     {sig::IsLyr, fmtLYR},
      {sig::IsAll, fmtALL},
  };
  for (const Probe& p : kLater) {
    if (probe(p.test)) return p.format;
  }
  if (!probe(sig::IsRawHeader)) {
    ByteReader view = in.Sub(in.Tell(), in.Remaining());
    if (sig::FindJpegStart(view) >= 0) return fmtJPEG;
  }
  for (const TImFileFormatInfo& info : qv::FormatRegistry::Instance().Entries()) {
    if (!info.InternalFormat && info.TestFunction != nullptr && probe(info.TestFunction)) {
      return info.FileType;
    }
  }
  // No camera-raw decoder and no system imaging codecs on this platform: nothing else to ask.
  return fmtUnknown;
}

bool FileExists(const std::string& name) {
  struct stat st {};
  return stat(name.c_str(), &st) == 0;
}

std::string LowerExtension(const std::string& fileName) {
  std::string ext = ExtensionOf(fileName);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

int FindStreamFormat(ByteReader& in) {
  try {
    return DetectStream(in);
  } catch (const std::exception&) {
    return fmtUnknown;
  }
}

int FindFileFormat(const std::string& fileName, int mode) {
  if (fileName.empty() || !FileExists(fileName)) return fmtUnknown;
  int content = fmtUnknown;
  ByteReader in;
  if (in.OpenFile(fileName)) content = FindStreamFormat(in);
  const int byExtension = FormatFromFileName(fileName);
  const TImFileFormatInfo* entry = qv::FormatRegistry::Instance().Find(byExtension);
  if (byExtension == fmtRAW && (content == fmtTIFF || (content == fmtOTHER && mode != 0))) {
    return fmtRAW;
  }
  if (entry != nullptr && !entry->InternalFormat) return byExtension;
  switch (mode) {
    case 0:
      return content;
    case 1:
      if (entry == nullptr) {
        return content == fmtAVI && LowerExtension(fileName) == "avi" ? fmtAVI : fmtUnknown;
      }
      if (content == byExtension) return content;
      if ((content == fmtICO || content == fmtCUR) &&
          (byExtension == fmtICO || byExtension == fmtCUR)) {
        return byExtension;
      }
      return fmtUnknown;
    default:
      return content != fmtUnknown ? content : byExtension;
  }
}
