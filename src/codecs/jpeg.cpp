#include "codecs/jpeg.h"

#include "codecs/iptc.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>
#include <cstddef>
#include <cstdio>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/exif.h"
#include "codecs/signatures.h"
#include "image/bitmap.h"
#include "image/color_convert.h"
#include "image/color_management.h"
#include "image/global_settings.h"
#include "image/io_params.h"
#include "image/orientation.h"

namespace qv::jpeg {

namespace {

constexpr int kSearchWindow = 150;
constexpr int64_t kInputChunk = 65536;
constexpr size_t kOutputChunk = 65536;
// A hostile progressive stream can hold thousands of tiny scans that each cost a pass over the
// image; real files have a dozen or so.
constexpr int kMaxScans = 500;
// Largest marker payload a segment can carry (the 16-bit length counts its own two bytes).
constexpr size_t kMaxMarkerPayload = 65533;
constexpr uint8_t kApp0 = 0xE0, kApp1 = 0xE1, kApp2 = 0xE2, kApp13 = 0xED, kApp14 = 0xEE;

constexpr char kIccSignature[] = "ICC_PROFILE";  // followed by a NUL: 12 bytes
constexpr size_t kIccHeader = 14;                // signature, chunk number, chunk count
constexpr size_t kIccChunk = 32000;
constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";  // followed by a NUL
constexpr char kAnnotationSignature[] = "Annotations";            // followed by a NUL
constexpr char kPhotoshopSignature[] = "Photoshop 3.0";           // followed by a NUL
constexpr uint16_t kIptcResource = 0x0404;

// ---- libjpeg plumbing
// ----------------------------------------------------------------------------
//
// Errors leave libjpeg by longjmp to the setjmp of CallProtected. Everything that may be running
// between the two is C: libjpeg itself, the callbacks below, and the small lambdas passed to
// Protected, which hold no objects with destructors while they call into libjpeg.

struct ErrorManager {
  jpeg_error_mgr pub;  // first, so that the library's pointer is ours
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  int warnings;
  int lastWarning;
  // The entropy decoder needed bits beyond the data it was given (a cut or damaged scan).
  bool hitMarker;
};

[[noreturn]] void Bail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::longjmp(err->jump, 1);
}

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  Bail(cinfo);
}

void EmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  ++err->warnings;
  ++err->pub.num_warnings;
  err->lastWarning = err->pub.msg_code;
  if (err->pub.msg_code == JWRN_HIT_MARKER) err->hitMarker = true;
}

void OutputMessage(j_common_ptr) {}

void InitErrors(ErrorManager& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.emit_message = EmitMessage;
  err.pub.output_message = OutputMessage;
  err.message[0] = '\0';
  err.warnings = 0;
  err.lastWarning = 0;
  err.hitMarker = false;
}

[[gnu::noinline]] bool CallProtected(ErrorManager& err, void (*call)(void*), void* context) {
  if (setjmp(err.jump) != 0) return false;
  call(context);
  return true;
}

template <class F>
bool Protected(ErrorManager& err, F&& f) {
  return CallProtected(
      err, [](void* c) { (*static_cast<std::remove_reference_t<F>*>(c))(); }, &f);
}

// Scan limit and cancelling, checked by the library as it goes.
struct Monitor {
  jpeg_progress_mgr pub;
  const Progress* progress;
};

void MonitorProgress(j_common_ptr cinfo) {
  auto* monitor = reinterpret_cast<Monitor*>(cinfo->progress);
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (cinfo->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
    std::snprintf(err->message, sizeof err->message, "more than %d scans", kMaxScans);
    Bail(cinfo);
  }
  if (monitor->progress != nullptr && monitor->progress->Aborting()) {
    std::snprintf(err->message, sizeof err->message, "cancelled");
    Bail(cinfo);
  }
}

// Input from a ByteReader, a chunk at a time; the end of the data reads as an end-of-image marker
// (with a warning), as the library's own sources do, so that the decoder stops cleanly. Whether
// that happened is remembered: the reader then decides whether the image was cut off.
struct Source {
  jpeg_source_mgr pub;
  ByteReader* in;
  JOCTET eoi[2];
  int endsFed;  // end-of-image markers made up because the data ran out
};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr cinfo) {
  auto* s = reinterpret_cast<Source*>(cinfo->src);
  const int64_t n = std::min(s->in->Remaining(), kInputChunk);
  const uint8_t* data = n > 0 ? s->in->ReadSpan(n) : nullptr;
  if (data == nullptr) {
    ++s->endsFed;
    WARNMS(cinfo, JWRN_JPEG_EOF);
    s->eoi[0] = 0xFF;
    s->eoi[1] = JPEG_EOI;
    s->pub.next_input_byte = s->eoi;
    s->pub.bytes_in_buffer = 2;
    return TRUE;
  }
  s->pub.next_input_byte = data;
  s->pub.bytes_in_buffer = static_cast<size_t>(n);
  return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long count) {
  auto* s = reinterpret_cast<Source*>(cinfo->src);
  if (count <= 0) return;
  const auto n = static_cast<size_t>(count);
  if (n <= s->pub.bytes_in_buffer) {
    s->pub.next_input_byte += n;
    s->pub.bytes_in_buffer -= n;
    return;
  }
  const int64_t rest = static_cast<int64_t>(n - s->pub.bytes_in_buffer);
  s->pub.bytes_in_buffer = 0;
  s->in->Skip(std::min(rest, s->in->Remaining()));
}

// Output into a ByteWriter through a buffer.
struct Destination {
  jpeg_destination_mgr pub;
  ByteWriter* out;
  JOCTET* buffer;
};

void InitDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kOutputChunk;
}

boolean EmptyOutput(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  d->out->Write(d->buffer, static_cast<int64_t>(kOutputChunk));
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kOutputChunk;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  d->out->Write(d->buffer, static_cast<int64_t>(kOutputChunk - d->pub.free_in_buffer));
}

// A decompressor with its managers; destroyed with the object.
struct Decoder {
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  Source source{};
  Monitor monitor{};
  bool created = false;

  Decoder(ByteReader& in, const Progress& progress) {
    InitErrors(err);
    cinfo.err = &err.pub;
    source.in = &in;
    source.pub.init_source = InitSource;
    source.pub.fill_input_buffer = FillInput;
    source.pub.skip_input_data = SkipInput;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = TermSource;
    monitor.pub.progress_monitor = MonitorProgress;
    monitor.progress = &progress;
  }
  ~Decoder() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
};

struct Encoder {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  Destination destination{};
  std::vector<JOCTET> buffer;
  bool created = false;

  explicit Encoder(ByteWriter& out) : buffer(kOutputChunk) {
    InitErrors(err);
    cinfo.err = &err.pub;
    destination.out = &out;
    destination.buffer = buffer.data();
    destination.pub.init_destination = InitDestination;
    destination.pub.empty_output_buffer = EmptyOutput;
    destination.pub.term_destination = TermDestination;
  }
  ~Encoder() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
};

// ---- markers
// -------------------------------------------------------------------------------------

bool StartsWith(const TIOBytes& data, const char* signature, size_t length) {
  return data.size() >= length && std::memcmp(data.data(), signature, length) == 0;
}

bool IsIccChunk(const TImJpegMarker& m) {
  return m.Code == kApp2 && StartsWith(m.Data, kIccSignature, sizeof kIccSignature) &&
         m.Data.size() >= kIccHeader;
}
bool IsExif(const TImJpegMarker& m) {
  return m.Code == kApp1 && exif::IsExifPayload(m.Data.data(), m.Data.size());
}
bool IsXmp(const TImJpegMarker& m) {
  return m.Code == kApp1 && StartsWith(m.Data, kXmpSignature, sizeof kXmpSignature);
}
bool IsAnnotation(const TImJpegMarker& m) {
  return m.Code == kApp1 && StartsWith(m.Data, kAnnotationSignature, sizeof kAnnotationSignature);
}

// Joins the ICC chunks of the markers. A chunk number outside 1 … count, a count that differs
// between chunks, a number seen twice or a missing chunk drops the profile.
TIOBytes JoinIccChunks(const std::vector<TImJpegMarker>& markers) {
  std::vector<const TImJpegMarker*> chunks;
  int count = -1;
  for (const TImJpegMarker& m : markers) {
    if (!IsIccChunk(m)) continue;
    const int number = m.Data[12], total = m.Data[13];
    if (count == -1) {
      count = total;
      chunks.assign(static_cast<size_t>(count), nullptr);
    }
    if (total != count || number < 1 || number > count) return {};
    if (chunks[static_cast<size_t>(number - 1)] != nullptr) return {};
    chunks[static_cast<size_t>(number - 1)] = &m;
  }
  TIOBytes profile;
  for (const TImJpegMarker* chunk : chunks) {
    if (chunk == nullptr) return {};
    profile.insert(profile.end(), chunk->Data.begin() + kIccHeader, chunk->Data.end());
  }
  return profile;
}

// Photoshop image resources of an APP13 payload: (id, data) in file order.
struct Resource {
  uint16_t id = 0;
  TIOBytes name;  // the Pascal name bytes with their padding, as stored
  TIOBytes data;
};

bool ParseResources(const TIOBytes& payload, std::vector<Resource>* resources) {
  if (!StartsWith(payload, kPhotoshopSignature, sizeof kPhotoshopSignature)) return false;
  size_t at = sizeof kPhotoshopSignature;
  const size_t n = payload.size();
  while (at + 4 <= n && std::memcmp(&payload[at], "8BIM", 4) == 0) {
    at += 4;
    if (at + 3 > n) return false;
    Resource r;
    r.id = static_cast<uint16_t>(payload[at] << 8 | payload[at + 1]);
    at += 2;
    size_t nameLength = 1 + payload[at];
    nameLength += nameLength & 1;
    if (at + nameLength + 4 > n) return false;
    r.name.assign(payload.begin() + static_cast<std::ptrdiff_t>(at),
                  payload.begin() + static_cast<std::ptrdiff_t>(at + nameLength));
    at += nameLength;
    const uint32_t size = static_cast<uint32_t>(payload[at]) << 24 | payload[at + 1] << 16 |
                          payload[at + 2] << 8 | payload[at + 3];
    at += 4;
    if (size > n - at) return false;
    r.data.assign(payload.begin() + static_cast<std::ptrdiff_t>(at),
                  payload.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size + (size & 1);
    resources->push_back(std::move(r));
  }
  return true;
}

TIOBytes EncodeResources(const std::vector<Resource>& resources) {
  TIOBytes out(kPhotoshopSignature, kPhotoshopSignature + sizeof kPhotoshopSignature);
  for (const Resource& r : resources) {
    out.insert(out.end(),
               {'8', 'B', 'I', 'M', static_cast<uint8_t>(r.id >> 8), static_cast<uint8_t>(r.id)});
    if (r.name.empty()) {
      out.insert(out.end(), {0, 0});
    } else {
      out.insert(out.end(), r.name.begin(), r.name.end());
    }
    const auto size = static_cast<uint32_t>(r.data.size());
    out.insert(out.end(), {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                           static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)});
    out.insert(out.end(), r.data.begin(), r.data.end());
    if (size & 1) out.push_back(0);
  }
  return out;
}

// The IPTC items of an APP13 payload; false when it holds none.
bool IptcOfApp13(const TIOBytes& payload, std::vector<TImIptcItem>* items) {
  std::vector<Resource> resources;
  ParseResources(payload, &resources);
  for (const Resource& r : resources) {
    if (r.id == kIptcResource) return iptc::Parse(r.data, items);
  }
  return false;
}

// Replaces the first marker `match` accepts with `payload` (code `code`), or appends it; an empty
// payload removes that marker.
template <class Match>
void ReplaceMarker(std::vector<TImJpegMarker>& markers, uint8_t code, Match match,
                   TIOBytes payload) {
  auto it = std::find_if(markers.begin(), markers.end(), match);
  if (it != markers.end()) markers.erase(it);
  if (payload.empty()) return;
  markers.push_back(TImJpegMarker{code, std::move(payload)});
}

// Reads the metadata of the saved markers into `params`. `noJfifResolution`: the JFIF density said
// nothing real, so an EXIF resolution takes its place.
void ReadMetadata(TIOParams& params, bool noJfifResolution) {
  const TImGlobalSettings& settings = TImGlobalSettings::Instance();
  bool iptcDone = false, exifDone = false, xmpDone = false, annotationsDone = false;
  for (const TImJpegMarker& m : params.JpegMarkers) {
    if (m.Code == kApp13 && !iptcDone) {
      std::vector<TImIptcItem> items;
      if (IptcOfApp13(m.Data, &items)) {
        params.IptcItems = std::move(items);
        params.IptcUserChanged = false;
        iptcDone = true;
      }
    } else if (IsExif(m) && !exifDone) {
      exif::Resolution resolution;
      if (exif::ParseExif(m.Data.data(), m.Data.size(), params, &resolution)) {
        exifDone = true;
        if (noJfifResolution && resolution.x > 0 && resolution.y > 0) {
          const double factor = resolution.unit == 3 ? 2.54 : 1.0;
          params.SetDpiX(static_cast<int>(std::min(resolution.x * factor, 2147483647.0)));
          params.SetDpiY(static_cast<int>(std::min(resolution.y * factor, 2147483647.0)));
        }
      }
    } else if (IsXmp(m) && !xmpDone) {
      params.SetXmp(std::string(m.Data.begin() + sizeof kXmpSignature, m.Data.end()));
      xmpDone = true;
    } else if (IsAnnotation(m) && !annotationsDone) {
      params.Annotations.assign(m.Data.begin() + sizeof kAnnotationSignature, m.Data.end());
      annotationsDone = true;
    }
  }
  if (params.ExifInteropIndex == "R03" && !params.InputICCProfile.IsValid() &&
      settings.ApplyEmbeddedProfiles) {
    const std::vector<uint8_t> adobe = AdobeRgbProfile();
    params.InputICCProfile.LoadFromBuffer(adobe.data(), adobe.size());
  }
}

// Divisor of the reduced decoding: 1, 2, 4 or 8.
int ScaleDivisor(const TIOParams& params, int64_t width, int64_t height) {
  switch (params.JpegScale) {
    case 0:
      if (params.Width > 0 && params.Height > 0) {
        for (int n = 3; n > 0; --n) {
          if ((width >> n) >= params.Width && (height >> n) >= params.Height) return 1 << n;
        }
      }
      return 1;
    case 2:
      return 2;
    case 3:
      return 4;
    case 4:
      return 8;
    default:
      return 1;
  }
}

J_DCT_METHOD DctMethod(int method) {
  switch (method) {
    case 1:
      return JDCT_IFAST;
    case 2:
      return JDCT_FLOAT;
    default:
      return JDCT_ISLOW;
  }
}

}  // namespace

// ---- reading
// -------------------------------------------------------------------------------------
//
// The header pass (the decoder set up and the header read; resolution, markers and metadata; the
// colour space and the scale chosen), the limits before any pixel, the start of decoding with the
// image allocated, the rows, and what follows them (the cut-off check, the profile, orientation).

namespace {

// One JPEG read: the input, the decoder and what the header pass chose.
struct JpegRead {
  JpegRead(ByteReader& input, Progress& report, int64_t start)
      : in(input), progress(report), d(input, report), soi(start) {}

  ByteReader& in;
  Progress& progress;
  Decoder d;
  int64_t soi;  // where the stream starts in the reader
  TImPixelFormat format = im24RGB;
  int width = 0, height = 0;  // of the decoded (possibly reduced) image

  // Position in the file of the first byte the decoder has not used.
  int64_t Position() const {
    return in.Origin() + in.Tell() - static_cast<int64_t>(d.source.pub.bytes_in_buffer);
  }
  // A failure of the library, with its message, where it stopped.
  bool Fail(FailKind kind, const char* what) {
    const std::string text =
        d.err.message[0] != '\0' ? std::string(what) + ": " + d.err.message : std::string(what);
    return progress.Fail(kind, fmtJPEG, text, Position());
  }
  // A failure of the stream as a whole, at its start.
  bool FailStream(FailKind kind, const char* what) {
    return progress.Fail(kind, fmtJPEG, what, in.Origin() + soi);
  }
};

// Creates the decompressor, keeps the COM and APPn markers and reads the header.
bool ReadJpegHeader(JpegRead& r) {
  const TImGlobalSettings& settings = TImGlobalSettings::Instance();
  const auto memoryLimit =
      static_cast<long>(std::min<int64_t>(settings.MemoryByteLimit(), LONG_MAX));
  Decoder& d = r.d;
  auto header = [&d, memoryLimit] {
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    d.cinfo.src = &d.source.pub;
    d.cinfo.progress = &d.monitor.pub;
    d.cinfo.mem->max_memory_to_use = memoryLimit;
    jpeg_save_markers(&d.cinfo, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&d.cinfo, JPEG_APP0 + m, 0xFFFF);
    jpeg_read_header(&d.cinfo, TRUE);
  };
  if (!Protected(d.err, header)) return r.Fail(FailKind::kCorrupt, "bad header");
  return true;
}

// Resolution from the JFIF header. Unit 0 gives only the aspect ratio of the pixels (cjpeg and
// many cameras write 1:1 there): no resolution, so an EXIF resolution or the default DPI takes
// its place, as it does for a density of 1 by 1. Returns whether that is so.
bool ReadJfifResolution(const jpeg_decompress_struct& c, TIOParams& params) {
  auto density = [&](int value) {
    switch (c.density_unit) {
      case 1:
        return value;
      case 2:
        return static_cast<int>(value * 2.54);
      default:
        return 0;
    }
  };
  params.SetDpiX(density(c.X_density));
  params.SetDpiY(density(c.Y_density));
  return c.density_unit == 0 || (c.X_density == 1 && c.Y_density == 1);
}

// The markers in stream order, but the first APP0 (the JFIF header); the ICC profile joined from
// its chunks.
void KeepMarkers(const jpeg_decompress_struct& c, TIOParams& params) {
  params.JpegMarkers.clear();
  bool firstApp0 = true;
  for (jpeg_saved_marker_ptr m = c.marker_list; m != nullptr; m = m->next) {
    if (m->marker == kApp0 && firstApp0) {
      firstApp0 = false;
      continue;
    }
    params.JpegMarkers.push_back(
        TImJpegMarker{m->marker, TIOBytes(m->data, m->data + m->data_length)});
  }
  const TIOBytes icc = JoinIccChunks(params.JpegMarkers);
  params.InputICCProfile.Clear();
  if (!icc.empty()) params.InputICCProfile.LoadFromBuffer(icc.data(), icc.size());
}

// The colour space of the stream and what the decoder delivers, the DCT method and the reduced
// decoding's scale. False for a colour space this reader does not know.
bool ChooseJpegOutput(JpegRead& r, TIOParams& params) {
  jpeg_decompress_struct& c = r.d.cinfo;
  params.SetImageCount(1);
  params.BitsPerSample = 8;
  const bool native = params.NativePixelFormat;
  switch (c.jpeg_color_space) {
    case JCS_GRAYSCALE:
      params.JpegColorSpace = 1;
      params.SamplesPerPixel = 1;
      r.format = native ? im8g : im24RGB;
      c.out_color_space = native ? JCS_GRAYSCALE : JCS_EXT_BGR;
      break;
    case JCS_RGB:
    case JCS_YCbCr:
      params.JpegColorSpace = c.jpeg_color_space == JCS_RGB ? 0 : 2;
      params.SamplesPerPixel = 3;
      c.out_color_space = JCS_EXT_BGR;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      params.JpegColorSpace = c.jpeg_color_space == JCS_CMYK ? 3 : 4;
      params.SamplesPerPixel = 4;
      r.format = native ? imCMYK : im24RGB;
      c.out_color_space = JCS_CMYK;
      break;
    default:
      return r.FailStream(FailKind::kUnsupported, "unsupported colour space");
  }
  c.dct_method = DctMethod(params.JpegDCTMethod);
  params.JpegProgressive = jpeg_has_multiple_scans(&c) != 0;
  params.OriginalWidth = static_cast<int>(c.image_width);
  params.OriginalHeight = static_cast<int>(c.image_height);
  const int divisor = ScaleDivisor(params, c.image_width, c.image_height);
  params.JpegScaleUsed = divisor;
  c.scale_num = 1;
  c.scale_denom = static_cast<unsigned>(divisor);
  return true;
}

// The header pass: everything the parameters say, without pixels.
bool ReadJpegParams(JpegRead& r, TIOParams& params, const ReadOptions& options) {
  if (!ReadJpegHeader(r)) return false;
  const bool noJfifResolution = ReadJfifResolution(r.d.cinfo, params);
  KeepMarkers(r.d.cinfo, params);
  if (options.metadata && params.ReadMetadata) ReadMetadata(params, noJfifResolution);
  if (params.DpiX() == 0 || params.DpiY() == 0) {
    const TImGlobalSettings& settings = TImGlobalSettings::Instance();
    params.SetDpiX(settings.DefaultDpiX);
    params.SetDpiY(settings.DefaultDpiY);
  }
  return ChooseJpegOutput(r, params);
}

// The limits before any pixel: a thumbnail's size, the decoded size, and the coded data the image
// needs at least.
bool CheckJpegPixels(JpegRead& r, const ReadOptions& options) {
  jpeg_decompress_struct& c = r.d.cinfo;
  if (options.maxSide > 0 && (c.image_width > static_cast<unsigned>(options.maxSide) ||
                              c.image_height > static_cast<unsigned>(options.maxSide))) {
    return r.FailStream(FailKind::kTooLarge, "thumbnail too large");
  }
  if (!Protected(r.d.err, [&d = r.d] { jpeg_calc_output_dimensions(&d.cinfo); })) {
    return r.Fail(FailKind::kCorrupt, "bad parameters");
  }
  r.width = static_cast<int>(c.output_width);
  r.height = static_cast<int>(c.output_height);
  if (!CheckImageSize(r.progress, fmtJPEG, r.width, r.height, r.format)) return false;
  // Every 8 × 8 block of the fullest component costs at least one bit of Huffman-coded data (a
  // progressive image's first DC scan alone takes that much); arithmetic coding can go far
  // below a bit per block, so it gets a much looser bound.
  const int64_t blocks = ((static_cast<int64_t>(c.image_width) + 7) / 8) *
                         ((static_cast<int64_t>(c.image_height) + 7) / 8);
  const int64_t available = r.in.Remaining() + static_cast<int64_t>(r.d.source.pub.bytes_in_buffer);
  return CheckCompressedAvailable(r.progress, fmtJPEG, blocks, c.arith_code ? 1024 : 8, available,
                                  r.Position());
}

// Starts decoding, through the embedded profile when asked for (colour rows only), and allocates
// the image.
bool StartJpegDecoding(JpegRead& r, TImBitmap& bitmap, TIOParams& params,
                       ProfileToSrgb& profileTransform) {
  const jpeg_decompress_struct& c = r.d.cinfo;
  const bool cmykStream = c.out_color_space == JCS_CMYK;
  if (TImGlobalSettings::Instance().ApplyEmbeddedProfiles && params.InputICCProfile.IsValid() &&
      r.format == im24RGB && (cmykStream || c.jpeg_color_space != JCS_GRAYSCALE)) {
    profileTransform.Create(params.InputICCProfile, cmykStream);
  }
  if (!Protected(r.d.err, [&d = r.d] { jpeg_start_decompress(&d.cinfo); }))
    return r.Fail(FailKind::kCorrupt, "bad data");
  params.Width = r.width;
  params.Height = r.height;
  if (!bitmap.Allocate(r.width, r.height, r.format)) {
    return r.FailStream(FailKind::kTooLarge, "cannot allocate the image");
  }
  return true;
}

// Where the decoded rows go: straight into the bitmap, or for CMYK into colour through a row of
// their own; through the embedded profile's transform when there is one.
struct JpegRows {
  TImBitmap& bitmap;
  int width = 0, height = 0;
  uint8_t* cmykRow = nullptr;  // CMYK rows becoming colour
  RowConvertContext context;
  const ProfileToSrgb* transform = nullptr;
  int done = 0;  // rows decoded
};

// Decodes the rows up to the last or until the decoder gives no more. Runs under Protected, so it
// holds no object with a destructor.
void DecodeJpegRows(jpeg_decompress_struct& c, JpegRows& rows, Progress& progress) {
  JSAMPROW pointers[16];
  const int width = rows.width, height = rows.height;
  while (static_cast<int>(c.output_scanline) < height && !progress.Aborting()) {
    const int y = static_cast<int>(c.output_scanline);
    if (rows.cmykRow != nullptr) {
      pointers[0] = rows.cmykRow;
      if (jpeg_read_scanlines(&c, pointers, 1) != 1) break;
      uint8_t* dst = rows.bitmap.Scanline(y);
      if (rows.transform != nullptr) {
        rows.transform->Apply(rows.cmykRow, dst, width);
      } else {
        RowToBGR(imCMYK, rows.cmykRow, dst, width, rows.context);
      }
      rows.done = y + 1;
    } else {
      const int n = std::min({16, height - y, static_cast<int>(c.rec_outbuf_height)});
      for (int k = 0; k < n; ++k) pointers[k] = rows.bitmap.Scanline(y + k);
      const int got =
          static_cast<int>(jpeg_read_scanlines(&c, pointers, static_cast<JDIMENSION>(n)));
      if (got <= 0) break;
      if (rows.transform != nullptr) {
        for (int k = 0; k < got; ++k) rows.transform->Apply(pointers[k], pointers[k], width);
      }
      rows.done = y + got;
    }
    progress.ReportUnits(rows.done);
  }
}

// The rows, then whether the image is whole. Cut off: rows are missing, or the data ran out while
// the decoder still needed it (inside a scan, or before the last scan of a progressive image).
// The library fills what is missing with grey and only warns; such an image is not the picture,
// so the load fails. Only a missing end-of-image marker after complete data is let through (with
// its warning).
bool DecodeJpegImage(JpegRead& r, TImBitmap& bitmap, TIOParams& params,
                     const ProfileToSrgb* transform) {
  Decoder& d = r.d;
  const bool convertCmyk = d.cinfo.out_color_space == JCS_CMYK && r.format == im24RGB;
  std::vector<uint8_t> cmykRow(convertCmyk ? static_cast<size_t>(r.width) * 4 : 0);
  JpegRows rows{.bitmap = bitmap,
                .width = r.width,
                .height = r.height,
                .cmykRow = convertCmyk ? cmykRow.data() : nullptr,
                .context = RowContextOf(bitmap),
                .transform = transform};
  // CMYK rows become colour through the stream's own CMYK profile when it has one.
  if (params.InputICCProfile.IsValid() && params.InputICCProfile.ColorSpace() == kIccSigCmyk) {
    rows.context.cmykProfile = &params.InputICCProfile;
  }
  r.progress.SetUnits(r.height);
  const bool decoded = Protected(d.err, [&] { DecodeJpegRows(d.cinfo, rows, r.progress); });
  bitmap.Changed();
  params.JpegWarningCount = d.err.warnings;
  params.JpegWarningCode = d.err.lastWarning;
  if (!decoded) return r.Fail(FailKind::kCorrupt, "bad data");
  if (r.progress.Aborting()) return false;
  const bool ranOut = d.source.endsFed > 0;
  if (rows.done < r.height || (ranOut && (d.err.hitMarker || jpeg_has_multiple_scans(&d.cinfo))))
    return r.progress.Fail(FailKind::kTruncated, fmtJPEG, "truncated image",
                           r.in.Origin() + r.in.Tell());
  // The image is complete; what follows it (up to the end-of-image marker) only adds warnings.
  Protected(d.err, [&d] { jpeg_finish_decompress(&d.cinfo); });
  params.JpegWarningCount = d.err.warnings;
  params.JpegWarningCode = d.err.lastWarning;
  return true;
}

// The profile after decoding: one that was applied no longer describes the pixels (they are sRGB
// now); one that does describe them goes with the bitmap (a CMYK stream decoded to colour no
// longer is CMYK). Then the EXIF orientation, when asked for.
void FinishJpegImage(TImBitmap& bitmap, TIOParams& params, TImPixelFormat format,
                     bool profileApplied) {
  if (profileApplied) {
    std::erase_if(params.JpegMarkers, [](const TImJpegMarker& m) { return m.Code == kApp2; });
    params.InputICCProfile.Clear();
  } else if (params.InputICCProfile.IsValid() &&
             (params.InputICCProfile.ColorSpace() == kIccSigCmyk) == (format == imCMYK)) {
    bitmap.ImageProfile() = params.InputICCProfile;
  }
  if (params.JpegEnableAdjustOrientation && params.ExifOrientation >= 2) {
    ApplyExifOrientation(bitmap, params.ExifOrientation);
    params.ExifOrientation = 1;
    params.Width = bitmap.Width();
    params.Height = bitmap.Height();
  }
}

}  // namespace

bool ReadJpegStream(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
                    const ReadOptions& options) {
  params.JpegWarningCount = 0;
  params.JpegWarningCode = 0;
  const int64_t soi = signature::FindJpegStart(in, kSearchWindow);
  if (soi < 0)
    return progress.Fail(FailKind::kCorrupt, fmtJPEG, "no start of image", in.Origin() + in.Tell());
  in.Seek(soi);
  JpegRead r(in, progress, soi);
  if (!ReadJpegParams(r, params, options)) return false;
  if (options.paramsOnly) {
    params.Width = params.OriginalWidth;
    params.Height = params.OriginalHeight;
    return true;
  }
  if (!CheckJpegPixels(r, options)) return false;
  ProfileToSrgb profileTransform;
  if (!StartJpegDecoding(r, bitmap, params, profileTransform)) return false;
  const ProfileToSrgb* transform = profileTransform.Valid() ? &profileTransform : nullptr;
  if (!DecodeJpegImage(r, bitmap, params, transform)) return false;
  FinishJpegImage(bitmap, params, r.format, transform != nullptr);
  progress.Report(100);
  return true;
}

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly) {
  ReadOptions options;
  options.paramsOnly = paramsOnly;
  if (!params.JpegGetExifThumbnail || paramsOnly) {
    return ReadJpegStream(in, bitmap, params, progress, options);
  }
  // The EXIF thumbnail when there is one, else a reduced decode of about 300 × 300.
  const int64_t start = in.Tell();
  params.JpegGetExifThumbnail = false;
  ReadOptions header = options;
  header.paramsOnly = true;
  const bool ok = ReadJpegStream(in, bitmap, params, progress, header);
  params.JpegGetExifThumbnail = true;
  if (!ok) return false;
  if (params.ExifThumbnail && !params.ExifThumbnail->IsEmpty()) {
    // The thumbnail is kept as stored; as the image it is shown upright.
    bitmap.AssignImage(*params.ExifThumbnail);
    ApplyExifOrientation(bitmap, params.ExifOrientation);
    params.Width = bitmap.Width();
    params.Height = bitmap.Height();
    return true;
  }
  in.Seek(start);
  if (params.JpegScale != 1) return ReadJpegStream(in, bitmap, params, progress, options);
  const int scale = params.JpegScale;
  params.Width = params.Height = 300;
  params.JpegScale = 0;
  const bool decoded = ReadJpegStream(in, bitmap, params, progress, options);
  params.JpegScale = scale;
  return decoded;
}

// ---- writing
// -------------------------------------------------------------------------------------

void PrepareMarkers(TIOParams& params) {
  std::vector<TImJpegMarker>& markers = params.JpegMarkers;
  // IPTC: replaces the IPTC resource of the first APP13, keeping its other resources.
  if (params.IptcUserChanged || (!params.IptcItems.empty() && markers.empty())) {
    auto app13 = std::find_if(markers.begin(), markers.end(),
                              [](const TImJpegMarker& m) { return m.Code == kApp13; });
    std::vector<Resource> resources;
    if (app13 != markers.end()) ParseResources(app13->Data, &resources);
    std::erase_if(resources, [](const Resource& r) { return r.id == kIptcResource; });
    const TIOBytes iptc = iptc::Encode(params.IptcItems);
    if (!iptc.empty()) resources.push_back(Resource{kIptcResource, {}, iptc});
    ReplaceMarker(
        markers, kApp13, [](const TImJpegMarker& m) { return m.Code == kApp13; },
        resources.empty() ? TIOBytes() : EncodeResources(resources));
  }
  if (params.HasExif) {
    // A block too large for one segment is not written; the marker read with the image stays.
    TIOBytes block = exif::BuildExif(params, &params.ExifNote);
    if (!block.empty()) ReplaceMarker(markers, kApp1, IsExif, std::move(block));
  }
  {
    const std::string& xmp = params.Xmp();
    TIOBytes payload;
    if (!xmp.empty()) {
      payload.assign(kXmpSignature, kXmpSignature + sizeof kXmpSignature);
      payload.insert(payload.end(), xmp.begin(), xmp.end());
    }
    ReplaceMarker(markers, kApp1, IsXmp, std::move(payload));
  }
  {
    TIOBytes payload;
    if (!params.Annotations.empty()) {
      payload.assign(kAnnotationSignature, kAnnotationSignature + sizeof kAnnotationSignature);
      payload.insert(payload.end(), params.Annotations.begin(), params.Annotations.end());
    }
    ReplaceMarker(markers, kApp1, IsAnnotation, std::move(payload));
  }
}

namespace {

// The markers as they are written: ICC chunks of the profile to embed in place of the APP2
// markers, sorted by code (ICC chunks by number), the EXIF block first among the APP1 markers.
std::vector<TImJpegMarker> MarkersToWrite(const TIOParams& params) {
  std::vector<TImJpegMarker> markers = params.JpegMarkers;
  const TImICC& profile = params.InputICCProfile;
  // The profile must describe the stored samples: grey, colour (RGB and YCbCr) or CMYK.
  uint32_t wanted = kIccSigRgb;
  if (params.JpegColorSpace == 1) wanted = kIccSigGray;
  if (params.JpegColorSpace == 3 || params.JpegColorSpace == 4) wanted = kIccSigCmyk;
  if (profile.IsValid() && profile.ColorSpace() != wanted) {
    std::erase_if(markers, IsIccChunk);
  } else if (profile.IsValid() && profile.Raw() != params.DefaultICCProfile.Raw()) {
    std::erase_if(markers, [](const TImJpegMarker& m) { return m.Code == kApp2; });
    const TIOBytes& raw = profile.Raw();
    const size_t count = (raw.size() + kIccChunk - 1) / kIccChunk;
    if (count <= 255) {
      for (size_t k = 0; k < count; ++k) {
        TIOBytes data(kIccSignature, kIccSignature + sizeof kIccSignature);
        data.push_back(static_cast<uint8_t>(k + 1));
        data.push_back(static_cast<uint8_t>(count));
        const size_t from = k * kIccChunk, to = std::min(raw.size(), from + kIccChunk);
        data.insert(data.end(), raw.begin() + static_cast<std::ptrdiff_t>(from),
                    raw.begin() + static_cast<std::ptrdiff_t>(to));
        markers.push_back(TImJpegMarker{kApp2, std::move(data)});
      }
    }
  }
  std::stable_sort(markers.begin(), markers.end(),
                   [](const TImJpegMarker& a, const TImJpegMarker& b) {
                     if (a.Code != b.Code) return a.Code < b.Code;
                     if (IsIccChunk(a) && IsIccChunk(b)) return a.Data[12] < b.Data[12];
                     return false;
                   });
  auto exifMarker = std::find_if(markers.begin(), markers.end(), IsExif);
  if (exifMarker != markers.end()) {
    auto firstApp1 = std::find_if(markers.begin(), markers.end(),
                                  [](const TImJpegMarker& m) { return m.Code == kApp1; });
    std::rotate(firstApp1, exifMarker, exifMarker + 1);
  }
  std::erase_if(markers, [](const TImJpegMarker& m) {
    return m.Code == kApp14 || m.Data.size() > kMaxMarkerPayload;
  });
  return markers;
}

}  // namespace

namespace {

// ---- writing: the passes ------------------------------------------------------------------------
//
// The image to code (a composed or converted copy where needed), the encoder's settings from the
// parameters, the encoder started with the markers written, the rows, and the end.

// What the encoder is set up with; plain data, as it is read under Protected.
struct EncoderSetup {
  J_COLOR_SPACE stored = JCS_RGB;
  bool cmyk = false;  // CMYK input (stored as CMYK or YCCK)
  int width = 0, height = 0, dpiX = 0, dpiY = 0, dct = 0, smooth = 0, quality = 0, subsampling = 0;
  bool optimize = false, progressive = false;
};

// The colour space stored (JpegColorSpace), the resolution (the default where none is set) and
// the coding options, each brought into its range.
EncoderSetup SetupOf(const TIOParams& params, int width, int height) {
  EncoderSetup setup;
  switch (params.JpegColorSpace) {
    case 1:
      setup.stored = JCS_GRAYSCALE;
      break;
    case 2:
      setup.stored = JCS_YCbCr;
      break;
    case 3:
      setup.stored = JCS_CMYK;
      setup.cmyk = true;
      break;
    case 4:
      setup.stored = JCS_YCCK;
      setup.cmyk = true;
      break;
    default:
      break;
  }
  const TImGlobalSettings& settings = TImGlobalSettings::Instance();
  const int dpiX = params.DpiX() > 0 ? params.DpiX() : settings.DefaultDpiX;
  const int dpiY = params.DpiY() > 0 ? params.DpiY() : settings.DefaultDpiY;
  setup.width = width;
  setup.height = height;
  setup.dpiX = std::clamp(dpiX, 1, 65535);
  setup.dpiY = std::clamp(dpiY, 1, 65535);
  setup.dct = params.JpegDCTMethod;
  setup.smooth = std::clamp(params.JpegSmooth, 0, 100);
  setup.quality = std::clamp(params.JpegQuality, 1, 100);
  setup.subsampling = params.JpegChromaSubsampling;
  setup.optimize = params.JpegOptimalHuffman;
  setup.progressive = params.JpegProgressive;
  return setup;
}

// Creates the compressor, sets it up, starts it and writes the markers. Runs under Protected.
void StartCompressor(Encoder& e, const EncoderSetup& setup,
                     const std::vector<TImJpegMarker>& markers) {
  jpeg_compress_struct& c = e.cinfo;
  jpeg_create_compress(&c);
  e.created = true;
  c.dest = &e.destination.pub;
  c.image_width = static_cast<JDIMENSION>(setup.width);
  c.image_height = static_cast<JDIMENSION>(setup.height);
  c.input_components = setup.cmyk ? 4 : 3;
  c.in_color_space = setup.cmyk ? JCS_CMYK : JCS_EXT_BGR;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, setup.stored);
  c.density_unit = 1;
  c.X_density = static_cast<UINT16>(setup.dpiX);
  c.Y_density = static_cast<UINT16>(setup.dpiY);
  c.dct_method = DctMethod(setup.dct);
  c.optimize_coding = setup.optimize ? TRUE : FALSE;
  c.smoothing_factor = setup.smooth;
  jpeg_set_quality(&c, setup.quality, TRUE);
  if (setup.stored == JCS_YCbCr) {
    const int h = setup.subsampling == 2 ? 1 : 2;
    const int v = setup.subsampling == 1 ? 2 : 1;
    c.comp_info[0].h_samp_factor = h;
    c.comp_info[0].v_samp_factor = v;
    for (int k = 1; k < 3; ++k) c.comp_info[k].h_samp_factor = c.comp_info[k].v_samp_factor = 1;
  }
  if (setup.cmyk) c.write_Adobe_marker = TRUE;
  if (setup.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  for (const TImJpegMarker& m : markers) {
    jpeg_write_marker(&c, m.Code, m.Data.data(), static_cast<unsigned>(m.Data.size()));
  }
}

// Where the rows come from: straight from the image (blue, green, red), or through a row for bits
// and for CMYK.
struct RowSource {
  const TImBitmap& image;
  const RowConvertContext context;
  bool bits = false;
  bool cmyk = false;
  uint8_t* bgr = nullptr;  // bits as blue, green, red
  uint8_t* cmykRow = nullptr;
};

// Codes the rows until the last or until the run is cancelled. Runs under Protected: holds no
// object with a destructor.
void CompressRows(jpeg_compress_struct& c, const RowSource& rows, Progress& progress) {
  JSAMPROW pointers[16];
  const int width = rows.image.Width(), height = rows.image.Height();
  while (static_cast<int>(c.next_scanline) < height && !progress.Aborting()) {
    const int y = static_cast<int>(c.next_scanline);
    int n = 1;
    if (rows.bits || rows.cmyk) {
      const uint8_t* src = rows.image.Scanline(y);
      if (rows.bits) {
        RowToBGR(im1g, src, rows.bgr, width, rows.context);
        src = rows.bgr;
      }
      if (rows.cmyk) {
        BGRToRow(imCMYK, src, rows.cmykRow, width, rows.context);
        pointers[0] = rows.cmykRow;
      } else {
        pointers[0] = rows.bgr;
      }
    } else {
      n = std::min(16, height - y);
      for (int k = 0; k < n; ++k) pointers[k] = const_cast<uint8_t*>(rows.image.Scanline(y + k));
    }
    jpeg_write_scanlines(&c, pointers, static_cast<JDIMENSION>(n));
    progress.ReportUnits(c.next_scanline);
  }
}

}  // namespace

bool WriteJpegStream(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  if (bitmap.IsEmpty() || bitmap.Height() == 0) {
    return progress.Fail(FailKind::kInternal, fmtJPEG, "nothing to write: the image is empty");
  }
  // A working copy when the image has alpha (composed over AlphaBackground) or another pixel
  // format.
  TImBitmap copy;
  const TImBitmap* image = &bitmap;
  const TImPixelFormat format = bitmap.PixelFormat();
  if (bitmap.HasAlphaChannel() || (format != im24RGB && format != im1g)) {
    copy.Assign(&bitmap, false);
    copy.ConvertTo(im24RGB);
    copy.RemoveAlphaChannel(true, RGBToColor(params.AlphaBackground));
    image = &copy;
  }
  const int width = image->Width(), height = image->Height();
  Encoder e(out);
  const EncoderSetup setup = SetupOf(params, width, height);
  const std::vector<TImJpegMarker> markers = MarkersToWrite(params);
  auto fail = [&](FailKind kind, const char* what) {
    const std::string text =
        e.err.message[0] != '\0' ? std::string(what) + ": " + e.err.message : std::string(what);
    return progress.Fail(kind, fmtJPEG, text);
  };
  if (!Protected(e.err, [&] { StartCompressor(e, setup, markers); }))
    return fail(FailKind::kInternal, "cannot start the encoder");

  const bool bits = image->PixelFormat() == im1g;
  std::vector<uint8_t> bgr(bits || setup.cmyk ? static_cast<size_t>(width) * 3 : 0);
  std::vector<uint8_t> cmyk(setup.cmyk ? static_cast<size_t>(width) * 4 : 0);
  const RowSource rows{.image = *image,
                       .context = RowContextOf(*image),
                       .bits = bits,
                       .cmyk = setup.cmyk,
                       .bgr = bgr.data(),
                       .cmykRow = cmyk.data()};
  progress.SetUnits(height);
  if (!Protected(e.err, [&] { CompressRows(e.cinfo, rows, progress); }))
    return fail(FailKind::kInternal, "cannot encode");
  if (progress.Aborting()) return false;
  if (!Protected(e.err, [&e] { jpeg_finish_compress(&e.cinfo); }))
    return fail(FailKind::kInternal, "cannot finish");
  if (out.Failed()) return progress.Fail(FailKind::kIo, fmtJPEG, "write error");
  return true;
}

bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  PrepareMarkers(params);
  return WriteJpegStream(out, bitmap, params, progress);
}

// ---- EXIF rewrite
// --------------------------------------------------------------------------------

bool RewriteExif(ByteReader& source, ByteWriter& destination, TIOParams& params,
                 Progress& progress) {
  TIOBytes in;
  if (!source.ReadBytes(in, source.Remaining())) {
    return progress.Fail(qv::FailKind::kIo, fmtJPEG, "cannot read the file");
  }
  TIOBytes exifBlock;
  if (params.HasExif) exifBlock = exif::BuildExif(params, &params.ExifNote);
  const size_t n = in.size();
  progress.SetUnits(static_cast<int64_t>(n));
  destination.Reserve(static_cast<int64_t>(n + exifBlock.size() + 4));
  bool inserted = false, metApp = false;
  auto insertExif = [&] {
    if (inserted) return;
    inserted = true;
    if (exifBlock.empty() || exifBlock.size() > exif::kMaxPayload) return;
    const size_t length = exifBlock.size() + 2;
    const uint8_t head[4] = {0xFF, kApp1, static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length)};
    destination.Write(head, 4);
    destination.Write(exifBlock.data(), static_cast<int64_t>(exifBlock.size()));
  };
  size_t at = 0;
  while (at < n) {
    // Bytes up to the next marker are copied as they are.
    const auto* ff = static_cast<const uint8_t*>(std::memchr(&in[at], 0xFF, n - at));
    const size_t next = ff == nullptr ? n : static_cast<size_t>(ff - in.data());
    destination.Write(&in[at], static_cast<int64_t>(next - at));
    at = next;
    if (at >= n) break;
    if (at + 1 >= n)
      return progress.Fail(qv::FailKind::kTruncated, fmtJPEG, "marker cut off",
                           static_cast<int64_t>(at));
    const uint8_t m = in[at + 1];
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      destination.Write(&in[at], 2);
      at += 2;
    } else if ((m >= 0x02 && m <= 0xBF) || m == 0xFF) {
      return progress.Fail(qv::FailKind::kCorrupt, fmtJPEG, "unexpected marker",
                           static_cast<int64_t>(at));
    } else if (m == 0xD9) {
      destination.Write(&in[at], static_cast<int64_t>(n - at));
      at = n;
    } else {
      if (at + 4 > n)
        return progress.Fail(qv::FailKind::kTruncated, fmtJPEG, "segment cut off",
                             static_cast<int64_t>(at));
      const size_t length = static_cast<size_t>(in[at + 2] << 8 | in[at + 3]);
      if (length < 2 || at + 2 + length > n) {
        return progress.Fail(qv::FailKind::kTruncated, fmtJPEG, "segment cut off",
                             static_cast<int64_t>(at));
      }
      const bool dropped = m == kApp1 && exif::IsExifPayload(&in[at + 4], length - 2);
      if (!dropped) destination.Write(&in[at], static_cast<int64_t>(2 + length));
      at += 2 + length;
      if (m == kApp0 || m == kApp1) {
        metApp = true;
        insertExif();
      }
    }
    progress.ReportUnits(static_cast<int64_t>(at));
  }
  if (destination.Failed()) return progress.Fail(qv::FailKind::kIo, fmtJPEG, "write error");
  return metApp;
}

}  // namespace qv::jpeg
