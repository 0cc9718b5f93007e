/*
 * Reads and writes the raw bitmap record, a direct dump of a TImBitmap's header, palette, rows and
 * optional alpha channel. WriteRecord lays the record out field by field. ReadRecord reverses it
 * in order: ReadHeader validates the fixed fields, ReadRows copies the pixel rows, and ReadAlpha
 * reads the trailing alpha section. The dispatch Read goes through the header twice: once to fill
 * the parameters through SetParams, then again from the same start inside ReadRecord. Every
 * failure goes through Fail, which reports the absolute input offset.
 */
#include "codecs/raw_bitmap.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"

namespace qv::raw_bitmap {

namespace {

constexpr char kMagic[] = "RAWBITMAPREC";  // 12 bytes on file
constexpr int kMagicSize = 12;

// The position reported is Origin plus Tell, so offsets count from the start of the whole input
// rather than from the reader's view.
bool Fail(ByteReader& in, Progress& progress, int format, FailKind kind, std::string_view what) {
  return progress.Fail(kind, format, what, in.Origin() + in.Tell());
}

// Reads `rows` rows of `fileRowLen` bytes into the bitmap's rows (of their own length, the rest of
// a longer row left 0).
bool ReadRows(ByteReader& in, TImBitmap& bitmap, int64_t fileRowLen, Progress& progress,
              int format) {
  const int64_t rowLen = bitmap.RowLen();
  // The whole block of fileRowLen × height bytes is checked before the loop, so a short input
  // fails before any row is copied.
  if (!CheckDataAvailable(progress, format, fileRowLen * bitmap.Height(), in.Remaining(),
                          in.Origin() + in.Tell())) {
    return false;
  }
  for (int y = 0; y < bitmap.Height(); ++y) {
    // ReadSpan consumes the full file row even when less is copied: with a bitmap row of 36 bytes
    // and a file row of 40, 36 bytes are copied and 4 are skipped.
    const uint8_t* src = in.ReadSpan(fileRowLen);
    if (src == nullptr) return Fail(in, progress, format, FailKind::kTruncated, "rows cut off");
    uint8_t* dst = bitmap.Scanline(y);
    std::memcpy(dst, src, static_cast<size_t>(std::min(rowLen, fileRowLen)));
    // When the bitmap row is longer than the file row, its tail is zeroed so no stale bytes
    // remain.
    if (rowLen > fileRowLen)
      std::memset(dst + fileRowLen, 0, static_cast<size_t>(rowLen - fileRowLen));
  }
  return true;
}

// The record's header up to its row alignment: palette, size, pixel format, PaletteUsed, the held
// settings.
bool ReadHeader(ByteReader& in, RecordHeader& h, std::vector<TRGB>& palette, int& paletteUsed,
                int& rowAlign, const RecordOptions& options, Progress& progress, int format) {
  char magic[kMagicSize];
  if (!in.Read(magic, kMagicSize))
    return Fail(in, progress, format, FailKind::kTruncated, "raw bitmap record cut off");
  if (std::memcmp(magic, kMagic, kMagicSize) != 0)
    return Fail(in, progress, format, FailKind::kCorrupt, "bad raw bitmap record");
  // Any version from 0 up is accepted; only negative versions are refused.
  if (in.I32LE() < 0)
    return Fail(in, progress, format, FailKind::kCorrupt, "bad raw bitmap version");
  const int32_t paletteCount = in.I32LE();
  // Counts below 0 or above 256 are refused; if the read itself failed, the truncation test after
  // the fixed fields catches it instead.
  if (!in.Failed() && (paletteCount < 0 || paletteCount > 256))
    return Fail(in, progress, format, FailKind::kCorrupt, "bad palette size");
  palette.resize(static_cast<size_t>(std::max(paletteCount, 0)));
  for (TRGB& c : palette) {
    c.b = in.U8();
    c.g = in.U8();
    c.r = in.U8();
  }
  h.width = in.I32LE();
  h.height = in.I32LE();
  const uint8_t pixelFormat = in.U8();
  in.U8();  // the bitmap's AlphaFull travels with its alpha channel
  paletteUsed = in.I32LE();
  in.Read(h.held.data(), static_cast<int64_t>(h.held.size()));
  rowAlign = in.I32LE();
  // This one test covers every read since the palette count.
  if (in.Failed())
    return Fail(in, progress, format, FailKind::kTruncated, "raw bitmap record cut off");
  // 0 and any value from kPixelFormatCount up are refused before the cast to TImPixelFormat.
  if (pixelFormat < 1 || pixelFormat >= kPixelFormatCount)
    return Fail(in, progress, format, FailKind::kCorrupt, "bad pixel format");
  h.format = static_cast<TImPixelFormat>(pixelFormat);
  // A maxSide of 0 sets no per-side limit here; CheckImageSize still applies the central limits.
  if (h.width < 1 || h.height < 1 ||
      (options.maxSide > 0 && (h.width > options.maxSide || h.height > options.maxSide))) {
    return Fail(in, progress, format, FailKind::kCorrupt, "image size out of range");
  }
  // The row alignment is counted in bits and must be a multiple of 8 from 8 to 1024: 32 passes, 12
  // fails.
  if (rowAlign < 8 || rowAlign > 1024 || rowAlign % 8 != 0)
    return Fail(in, progress, format, FailKind::kCorrupt, "bad row alignment");
  return CheckImageSize(progress, format, h.width, h.height, h.format);
}

// The alpha channel that may follow the rows: a flag, the rows (aligned to 32 bits), AlphaFull.
bool ReadAlpha(ByteReader& in, TImBitmap& bitmap, const RecordOptions& options, Progress& progress,
               int format) {
  const uint8_t present = in.U8();
  if (in.Failed()) return Fail(in, progress, format, FailKind::kTruncated, "alpha flag cut off");
  if (present == 0) return true;
  if (present != 1) return Fail(in, progress, format, FailKind::kCorrupt, "bad alpha flag");
  auto alpha = std::make_unique<TImBitmap>();
  // memoryOnly applies to the alpha bitmap as it does to the main one.
  if (options.memoryOnly) alpha->SetLocation(imMemory);
  if (!alpha->Allocate(bitmap.Width(), bitmap.Height(), im8g))
    return Fail(in, progress, format, FailKind::kTooLarge, "cannot allocate the alpha channel");
  // The file row length is taken as the new alpha bitmap's own RowLen, which must match the rows
  // WriteRecord wrote from the alpha channel.
  if (!ReadRows(in, *alpha, alpha->RowLen(), progress, format)) return false;
  alpha->AlphaFull = in.U8() != 0;
  if (in.Failed()) return Fail(in, progress, format, FailKind::kTruncated, "alpha channel cut off");
  // The alpha channel is handed over only after everything has been read; on failure the
  // unique_ptr frees it, and the bitmap keeps no alpha.
  bitmap.ReplaceAlphaChannel(std::move(alpha));
  return true;
}

void SetParams(const RecordHeader& h, const std::vector<TRGB>& palette, TIOParams& params) {
  params.Width = params.OriginalWidth = h.width;
  params.Height = params.OriginalHeight = h.height;
  params.SetImageCount(1);
  const TImGlobalSettings& settings = TImGlobalSettings::Instance();
  params.SetDpiX(settings.DefaultDpiX);
  params.SetDpiY(settings.DefaultDpiY);
  const int bits = PixelFormatBitCount(h.format);
  // Four channels for CMYK and 32-bit RGB, three for 24-bit, 48-bit and Lab, one for everything
  // else.
  const int channels = h.format == imCMYK || h.format == im32RGB                            ? 4
                       : h.format == im24RGB || h.format == imRGB48 || h.format == imCIELab ? 3
                                                                                            : 1;
  params.SamplesPerPixel = channels;
  // For example, a 24-bit format over 3 channels gives 8 bits per sample.
  params.BitsPerSample = bits / channels;
  params.ColorMap = palette;
  params.ColorMapCount = static_cast<int>(palette.size());
}

}  // namespace

// Nothing here checks for errors; the caller tests out.Failed afterwards.
void WriteRecord(ByteWriter& out, const TImBitmap& bitmap, const HeldSettings& held) {
  out.Write(std::string_view(kMagic, kMagicSize));
  out.I32LE(0);
  // Only im8p and im1g carry a palette; for other formats the count is 0, and the reader then
  // leaves the bitmap's palette as Allocate set it.
  const int paletteCount =
      (bitmap.PixelFormat() == im8p || bitmap.PixelFormat() == im1g) ? bitmap.PaletteLength() : 0;
  out.I32LE(paletteCount);
  for (int i = 0; i < paletteCount; ++i) {
    const TRGB c = bitmap.PaletteEntry(i);
    out.U8(c.b);
    out.U8(c.g);
    out.U8(c.r);
  }
  out.I32LE(bitmap.Width());
  out.I32LE(bitmap.Height());
  out.U8(bitmap.PixelFormat());
  const TImBitmap* alpha = bitmap.AlphaChannelIfAny();
  // 0 when there is no alpha channel; ReadHeader skips this byte, and ReadAlpha takes the copy
  // written after the alpha rows.
  out.U8(alpha != nullptr && alpha->AlphaFull ? 1 : 0);
  out.I32LE(bitmap.PaletteUsed());
  out.Write(held.data(), static_cast<int64_t>(held.size()));
  // RowAlign is written so the reader can compute the same row length as the RowLen used for the
  // rows below.
  out.I32LE(bitmap.RowAlign());
  for (int y = 0; y < bitmap.Height(); ++y) out.Write(bitmap.Scanline(y), bitmap.RowLen());
  out.U8(alpha != nullptr ? 1 : 0);
  if (alpha != nullptr) {
    for (int y = 0; y < alpha->Height(); ++y) out.Write(alpha->Scanline(y), alpha->RowLen());
    out.U8(alpha->AlphaFull ? 1 : 0);
  }
}

bool ReadRecord(ByteReader& in, TImBitmap& bitmap, RecordHeader& header,
                const RecordOptions& options, Progress& progress, int format) {
  std::vector<TRGB> palette;
  // These defaults are overwritten when ReadHeader succeeds.
  int paletteUsed = 256, rowAlign = 32;
  if (!ReadHeader(in, header, palette, paletteUsed, rowAlign, options, progress, format))
    return false;
  // With paramsOnly the bitmap is left untouched.
  if (options.paramsOnly) return true;
  // Removed first so a failed read cannot leave an old alpha channel; a new one comes only from
  // ReadAlpha.
  bitmap.RemoveAlphaChannel();
  if (options.memoryOnly) bitmap.SetLocation(imMemory);
  // Without keepRowAlign the bitmap uses 32 whatever the file says, and ReadRows bridges the
  // difference in row length.
  bitmap.SetRowAlign(options.keepRowAlign ? rowAlign : 32);
  if (!bitmap.Allocate(header.width, header.height, header.format))
    return Fail(in, progress, format, FailKind::kTooLarge, "cannot allocate the image");
  // The file's row length follows the record's own alignment, not the bitmap's.
  const int64_t fileRowLen = RowLength(header.width, PixelFormatBitCount(header.format), rowAlign);
  if (!ReadRows(in, bitmap, fileRowLen, progress, format)) return false;
  if (!palette.empty()) {
    bitmap.SetPaletteLength(static_cast<int>(palette.size()));
    for (size_t i = 0; i < palette.size(); ++i)
      bitmap.SetPaletteEntry(static_cast<int>(i), palette[i]);
  }
  // PaletteUsed is clamped to 0…256, so a value of 300 becomes 256.
  bitmap.SetPaletteUsed(std::clamp(paletteUsed, 0, 256));
  if (!ReadAlpha(in, bitmap, options, progress, format)) return false;
  bitmap.Changed();
  return true;
}

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly) {
  RecordHeader header;
  RecordOptions options;
  options.paramsOnly = paramsOnly;
  progress.Report(0);
  // The header alone first, so that the parameters are filled in both modes.
  const int64_t start = in.Tell();
  std::vector<TRGB> palette;
  // Both values are overwritten by ReadHeader; this pass keeps only header and palette.
  int paletteUsed = 0, rowAlign = 0;
  if (!ReadHeader(in, header, palette, paletteUsed, rowAlign, options, progress, fmtBMPRAW))
    return false;
  SetParams(header, palette, params);
  if (paramsOnly) return true;
  // Seeking back lets ReadRecord see the magic again, so the header is parsed a second time.
  in.Seek(start);
  if (!ReadRecord(in, bitmap, header, options, progress)) return false;
  // Formats other readers deliver only when asked for the file's own pixel format.
  if (!params.NativePixelFormat && bitmap.PixelFormat() != im24RGB && bitmap.PixelFormat() != im1g)
    bitmap.ConvertTo(im24RGB);
  progress.Report(100);
  return true;
}

// The parameters play no part, and the held settings are written as zeros.
bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& /*params*/, Progress& progress) {
  if (bitmap.IsEmpty())
    return progress.Fail(FailKind::kInternal, fmtBMPRAW, "nothing to write: the image is empty");
  WriteRecord(out, bitmap, HeldSettings{});
  if (out.Failed()) return progress.Fail(FailKind::kIo, fmtBMPRAW, "write error");
  progress.Report(100);
  return true;
}

bool IsRawBitmap(ByteReader& in) {
  char magic[kMagicSize];
  // The reader is sought to 0 whatever its position; only the 12 magic bytes are compared.
  return in.Seek(0) && in.Read(magic, kMagicSize) && std::memcmp(magic, kMagic, kMagicSize) == 0;
}

}  // namespace qv::raw_bitmap
