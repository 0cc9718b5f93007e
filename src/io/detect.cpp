#include "io/detect.h"

#include <sys/stat.h>

#include <cctype>
#include <exception>

#include "codecs/byte_reader.h"
#include "codecs/codec.h"
#include "codecs/format_table.h"
#include "codecs/signatures.h"
#include "io/format_registry.h"

namespace {

using qv::ByteReader;
namespace sig = qv::signature;

// The fixed order of content detection. Most steps ask a format's row for its probe; a few are
// special: the stream headers written in front of an image, the TIFF step (which tells camera raw
// from TIFF), the search for a JPEG start of image, and the probes of formats registered at run
// time.
enum class Step { kRowProbe, kOwnProbe, kTiff, kJpegSearch, kRegistered };
struct DetectStep {
  Step step;
  TImFileFormat format = fmtUnknown;
  qv::SignatureFn probe = nullptr;  // kOwnProbe: stream headers, video, the PCX header
};
const DetectStep kDetectionOrder[] = {
    {Step::kOwnProbe, fmtJPEG, sig::IsJfifStreamHeader},
    {Step::kRowProbe, fmtGIF},
    {Step::kOwnProbe, fmtPCX, sig::IsPcxStreamHeader},
    {Step::kRowProbe, fmtBMP},
    {Step::kOwnProbe, fmtPCX, sig::IsPcxHeader},
    {Step::kOwnProbe, fmtTIFF, sig::IsTiffStreamHeader},
    {Step::kRowProbe, fmtHDP},
    {Step::kTiff, fmtTIFF},
    {Step::kRowProbe, fmtPNG},
    {Step::kRowProbe, fmtDICOM},
    {Step::kRowProbe, fmtICO},
    {Step::kRowProbe, fmtCUR},
    {Step::kRowProbe, fmtTGA},
    {Step::kRowProbe, fmtPXM},
    {Step::kRowProbe, fmtJP2},
    {Step::kRowProbe, fmtJ2K},
    {Step::kOwnProbe, fmtAVI, sig::IsAvi},
    {Step::kRowProbe, fmtDCX},
    {Step::kRowProbe, fmtWMF},
    {Step::kRowProbe, fmtEMF},
    {Step::kRowProbe, fmtPSD},
    {Step::kRowProbe, fmtVOF},
    {Step::kRowProbe, fmtLYR},
    {Step::kRowProbe, fmtALL},
    // Before the search for a JPEG start of image, which a bare codestream could hold.
    {Step::kRowProbe, fmtJXL},
    {Step::kJpegSearch, fmtJPEG},
    {Step::kRegistered},
    {Step::kRowProbe, fmtRAW},  // the camera-raw decoder's own test, when the library is there
    {Step::kRowProbe, fmtDDS},
    {Step::kRowProbe, fmtHEIF},
    {Step::kRowProbe, fmtWEBP},
    {Step::kRowProbe, fmtBMPRAW},  // raw bitmaps have no extension: their magic tells them
};

int DetectStream(ByteReader& in) {
  // Every probe sees its own view from the current position, so none can move the caller's
  // position or leave a failure behind for the next.
  auto probe = [&](qv::SignatureFn test) {
    if (test == nullptr) return false;
    ByteReader view = in.Sub(in.Tell(), in.Remaining());
    return test(view);
  };
  for (const DetectStep& step : kDetectionOrder) {
    switch (step.step) {
      case Step::kRowProbe: {
        const qv::FormatRow* row = qv::FindFormat(step.format);
        if (row != nullptr && probe(row->probe)) return step.format;
        break;
      }
      case Step::kOwnProbe:
        if (probe(step.probe)) return step.format;
        break;
      case Step::kTiff: {
        // Camera-raw TIFF variants go on: only a camera-raw decoder would claim them.
        ByteReader view = in.Sub(in.Tell(), in.Remaining());
        if (sig::ClassifyTiff(view) == sig::TiffKind::kTiff) {
          return probe(sig::IsRawHeader) ? fmtRAW : fmtTIFF;
        }
        break;
      }
      case Step::kJpegSearch:
        if (!probe(sig::IsRawHeader)) {
          ByteReader view = in.Sub(in.Tell(), in.Remaining());
          if (sig::FindJpegStart(view) >= 0) return fmtJPEG;
        }
        break;
      case Step::kRegistered:
        for (const TImFileFormatInfo& info : qv::FormatRegistry::Instance().Entries()) {
          if (!info.InternalFormat && probe(info.TestFunction)) return info.FileType;
        }
        break;
    }
  }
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
