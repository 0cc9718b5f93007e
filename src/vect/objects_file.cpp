// The objects file: a pointer to the object section, the layer section (the canvas bitmap as a
// zlib-compressed raw record) and the object section (shared bitmaps as PNG streams, then the
// object records in one zlib stream).
//
// Reading checks every count, size and index against the bytes left and against the limits of a
// text watermark, and changes nothing in the view unless the whole file was read.
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "codecs/png.h"
#include "codecs/raw_bitmap.h"
#include "image/file_error.h"
#include "image/io_params.h"
#include "proc/rounding.h"
#include "vect/text_objects.h"

namespace {

// The reader and writer use only the 13 characters of this literal, never the terminating NUL of
// the array.
constexpr char kLayerMagic[] = "LAYEREDCANVAS";  // 13 bytes on file
// The writer stamps every layer section and layer record with this number; the reader refuses any
// version below it.
constexpr int32_t kLayerVersion = 9010;
// The bound on both canvas sides in the section header, and the maxSide given to the raw bitmap
// reader for each image layer.
constexpr int kMaxCanvasSide = 500;
constexpr int kMaxLayers = 64;
constexpr int kMaxSharedBitmaps = 1024;
// A file larger than 64 MiB is refused before any byte of it is read.
constexpr int64_t kMaxFileBytes = 64 << 20;
// The upper bound on the inflated object records, checked as each 64 KiB chunk arrives, so a small
// stream cannot expand without limit.
constexpr int64_t kMaxInflatedObjects = 32 << 20;
// The same kind of bound, 8 MiB, for one compressed layer bitmap.
constexpr int64_t kMaxInflatedBitmap = 8 << 20;
// Longest text of an object or layer name, in UTF-16 code units: far beyond any watermark, and
// short enough to measure and draw at once.
constexpr int32_t kMaxTextUnits = 1 << 16;
// Bytes of the smallest object record (common fields and TextEditable).
constexpr int64_t kMinObjectRecord = 89;

// --- writing ---------------------------------------------------------------------------------

void F64(qv::ByteWriter& out, double v) {
  // The double's bit pattern goes out as two little-endian 32-bit words, low word first. Together
  // they form the 8-byte little-endian value that In::F64 reads back with one U64LE. For 1.0 the
  // low word is 0 and the high word is 0x3FF00000.
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  out.U32LE(static_cast<uint32_t>(bits));
  out.U32LE(static_cast<uint32_t>(bits >> 32));
}

// A count of UTF-16 code units comes first, then each unit as two bytes. A 5-unit name therefore
// takes 4 + 10 bytes.
void WideText(qv::ByteWriter& out, const std::u16string& text) {
  out.I32LE(static_cast<int32_t>(text.size()));
  for (char16_t c : text) out.U16LE(c);
}

// The field order here must match In::Shadow exactly, ending with the colour stored as b, g, r.
void Shadow(qv::ByteWriter& out, const TImVSoftShadow& s) {
  out.U8(s.Enabled);
  F64(out, s.Radius);
  out.I32LE(s.OffsetX);
  out.I32LE(s.OffsetY);
  out.I32LE(s.Intensity);
  out.U8(s.Color.b);
  out.U8(s.Color.g);
  out.U8(s.Color.r);
}

// A flag byte of 0 means no font. A flag of 1 is followed by exactly TImLogFont::kSize bytes,
// which In::FontBlock reads back.
void FontBlock(qv::ByteWriter& out, const std::optional<TImLogFont>& font) {
  if (!font) {
    out.U8(0);
    return;
  }
  out.U8(1);
  uint8_t bytes[TImLogFont::kSize];
  font->SaveTo(bytes);
  out.Write(bytes, TImLogFont::kSize);
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw) {
  // compressBound gives the largest size compress2 can produce. The buffer is sized to that first
  // and then trimmed to the size actually written.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(size);
  if (compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK)
    throw EImException("Cannot compress the objects");
  packed.resize(size);
  return packed;
}

// One record is written in the layout ReadLayerRecord expects. A 4-byte size placeholder is
// written first and filled in at the end.
void LayerRecord(qv::ByteWriter& out, TImLayer& layer, int32_t selector) {
  const int64_t start = out.Tell();
  // This placeholder is overwritten below with the record's full length, which includes these 4
  // bytes. The reader uses that length to find the next record.
  out.I32LE(0);
  out.I32LE(kLayerVersion);
  out.I32LE(layer.Kind);
  out.Write(layer.Guid.data(), 16);
  // qv::RoundEven turns the stored position into the int32 that the reader loads back into PosX
  // and PosY.
  out.I32LE(static_cast<int32_t>(qv::RoundEven(layer.PosX)));
  out.I32LE(static_cast<int32_t>(qv::RoundEven(layer.PosY)));
  out.Write(layer.Flags1.data(), 3);
  out.I32LE(layer.Transparency);
  F64(out, layer.Settings1[0]);
  F64(out, layer.Settings1[1]);
  // For an image layer with a non-empty bitmap, the width and height are taken from the bitmap.
  // Any other layer writes the stored size it was read with.
  const bool hasBitmap = layer.Kind == 0 && layer.Bitmap && !layer.Bitmap->IsEmpty();
  out.I32LE(hasBitmap ? layer.Bitmap->Width() : layer.StoredWidth);
  out.I32LE(hasBitmap ? layer.Bitmap->Height() : layer.StoredHeight);
  for (int32_t v : layer.Rect) out.I32LE(v);
  out.Write(layer.Flags2.data(), 3);
  out.I32LE(static_cast<int32_t>(layer.UserData.size()));
  out.Write(layer.UserData.data(), static_cast<int64_t>(layer.UserData.size()));
  WideText(out, layer.Name);
  out.Write(layer.Flags3.data(), 3);
  for (double v : layer.Settings2) F64(out, v);
  out.Write(layer.Settings3.data(), static_cast<int64_t>(layer.Settings3.size()));
  Shadow(out, layer.Shadow);
  Shadow(out, layer.Shadow2);
  if (layer.Kind == 0) {
    out.Write(layer.ImageSettings.data(), 24);
    out.Write(layer.ImageFlags.data(), 2);
    // A bitmap 1 pixel wide or less is written as absent: flag 0 and no bytes.
    const bool present = hasBitmap && layer.Bitmap->Width() > 1;
    out.U8(present ? 1 : 0);
    out.I32LE(selector);
    if (present) {
      qv::ByteWriter raw;
      qv::raw_bitmap::WriteRecord(raw, *layer.Bitmap, layer.BufferSettings);
      // Selector −2 stores the raw record as it is. Any other selector deflates it.
      // SaveLayerSection has already narrowed the selector to −1 or −2.
      if (selector == -2) {
        out.I32LE(static_cast<int32_t>(raw.Bytes().size()));
        out.Write(raw.Bytes().data(), static_cast<int64_t>(raw.Bytes().size()));
      } else {
        const std::vector<uint8_t> packed = Deflate(raw.Bytes());
        out.I32LE(static_cast<int32_t>(packed.size()));
        out.Write(packed.data(), static_cast<int64_t>(packed.size()));
      }
    }
  } else {
    // A non-image layer writes back the bytes ReadLayerRecord kept for it unread, so those layers
    // survive a load and save unchanged.
    out.Write(layer.KindBytes.data(), static_cast<int64_t>(layer.KindBytes.size()));
  }
  const int64_t end = out.Tell();
  out.Seek(start);
  // The length is end − start, so it includes the size field itself. A record whose size field
  // holds 120 ends 120 bytes after that field starts.
  out.I32LE(static_cast<int32_t>(end - start));
  out.Seek(end);
}

// Writes one object in the order ReadCommonFields and ReadObjectRecord read it. Any field added
// here must be added there in the same place and for the same kinds.
void ObjectRecord(qv::ByteWriter& out, int32_t hobj, const TImVObject& o) {
  out.I32LE(hobj);
  out.I32LE(o.Left);
  out.I32LE(o.Top);
  out.I32LE(o.Right);
  out.I32LE(o.Bottom);
  out.U8(o.Kind);
  out.U8(o.KeepAspect);
  out.U8(o.BlendMode);
  out.U32LE(o.LayerIndex);
  out.I32LE(o.GroupId);
  // An object without a soft shadow still writes a full default shadow, because the reader always
  // expects one.
  Shadow(out, o.SoftShadow ? *o.SoftShadow : TImVSoftShadow{});
  out.I32LE(static_cast<int32_t>(o.Name.size()));
  // The name is written as bytes after a byte count, not as UTF-16 like the texts.
  out.Write(o.Name);
  out.I32LE(o.Tag);
  out.U32LE(o.PenColor);
  out.U8(o.PenStyle);
  out.I32LE(o.PenWidth);
  out.U32LE(o.BrushColor);
  out.U8(o.BrushStyle);
  out.U8(o.Options);
  out.I32LE(o.Transparency);
  out.U8(o.BlendBackground);
  out.U8(o.TextQuality);
  out.I32LE(static_cast<int32_t>(o.UserData.size()));
  out.Write(o.UserData.data(), static_cast<int64_t>(o.UserData.size()));
  // The kind-specific blocks follow in a fixed order. A line-label object writes its label block,
  // its line-end block and its text block, in that order.
  const uint8_t k = o.Kind;
  if (k == iekLINELABEL) {
    out.U32LE(o.LabelColor);
    out.Write(o.LabelOptions.data(), 3);
  }
  if (k == iekLINE || k == iekLINELABEL) {
    out.Write(o.LineEndShape.data(), 2);
    out.I32LE(o.LineEndWidth);
    out.I32LE(o.LineEndHeight);
  }
  if (k == iekARC) {
    F64(out, o.ArcStart);
    F64(out, o.ArcEnd);
  }
  if (k == iekBITMAP) {
    out.I32LE(o.BitmapIndex);
    out.U8(o.BitmapOption);
    WideText(out, o.Text);
  }
  if (k == iekTEXT || k == iekLINELABEL || k == iekEXTENDED) {
    out.U8(o.TextAlign);
    out.U8(o.TextAutoSize);
    WideText(out, o.Text);
    FontBlock(out, o.Font);
    out.I32LE(static_cast<int32_t>(o.PathPoints.size()));
    if (!o.PathPoints.empty()) {
      for (const TDPoint& p : o.PathPoints) {
        F64(out, p.x);
        F64(out, p.y);
      }
      out.I32LE(o.PathOffset);
      out.U8(o.PathOption);
    }
    out.U8(o.TextMirrorAt180);
  }
  if (k == iekMEMO) {
    WideText(out, o.Text);
    FontBlock(out, o.Font);
    out.U8(o.MemoCharData ? 1 : 0);
    if (o.MemoCharData) {
      // One value per code unit of the text.
      for (size_t i = 0; i < o.Text.size(); ++i)
        out.I32LE(i < o.MemoCharData->size() ? (*o.MemoCharData)[i] : 0);
    }
    // Only whole 280-byte paragraph entries are written. With 600 bytes held, the count is 2 and
    // 560 bytes go out, so the reader's 280-byte unit stays consistent.
    out.I32LE(static_cast<int32_t>(o.MemoParagraphs.size() / 280));
    out.Write(o.MemoParagraphs.data(), static_cast<int64_t>(o.MemoParagraphs.size() / 280 * 280));
    out.U8(o.MemoOption);
    out.U8(o.TextAutoSize);
    out.I32LE(o.MemoValue1);
    out.U32LE(o.MemoBorderColor);
    out.U8(o.MemoBorderStyle);
    out.U8(o.TextAlign);
    out.I32LE(o.MemoValue2);
    out.U8(o.MemoHasBackground);
    if (o.MemoHasBackground != 0) {
      out.I32LE(o.MemoBitmapIndex);
      out.U8(o.MemoBitmapOption);
    }
    for (double v : o.MemoMargins) F64(out, v);
    out.U8(o.MemoFillStyle);
  }
  // TextEditable is written for every kind, between the text and memo blocks and the trailing
  // blocks.
  out.U8(o.TextEditable);
  if (k == iekRULER) {
    out.U8(o.RulerUnit);
    out.U8(o.RulerDigits);
    FontBlock(out, o.Font);
  }
  if (k == iekPOLYLINE) {
    out.I32LE(static_cast<int32_t>(o.PolyPoints.size()));
    for (const TIPoint& p : o.PolyPoints) {
      out.I32LE(p.x);
      out.I32LE(p.y);
    }
    for (int32_t v : o.PolyBox) out.I32LE(v);
    out.U8(o.PolyOption);
  }
  if (k == iekANGLE) {
    for (const TIPoint& p : o.AnglePoints) {
      out.I32LE(p.x);
      out.I32LE(p.y);
    }
    FontBlock(out, o.Font);
  }
  // The extension mark is always 0 on save, so the reader never finds an extension object in a
  // file written here.
  if (k == iekEXTENDED) out.U8(0);  // no extension object
}

// --- reading ---------------------------------------------------------------------------------

// A failure with its reason; thrown inside the reader and turned into `false` at the top.
struct ReadError {
  // Carries the failure reason that LoadObjectsFromBytes copies into ReadFailure.
  std::string what;
};

// Every check in the reader leaves through here. One catch at the top then stops the read before
// the view is touched.
[[noreturn]] void Refuse(const std::string& what) {
  throw ReadError{what};
}

// A checked reader. Each read first confirms that enough bytes remain, then delegates to
// qv::ByteReader. Running short becomes a ReadError instead of a short read.
class In {
 public:
  explicit In(qv::ByteReader reader) : r_(std::move(reader)) {}
  qv::ByteReader& Reader() { return r_; }
  int64_t Remaining() const { return r_.Remaining(); }
  int64_t Tell() const { return r_.Tell(); }
  // A negative count is refused as well, so a corrupt size cannot turn into a huge allocation or a
  // backward read.
  void Need(int64_t count, const char* what) {
    if (count < 0 || count > r_.Remaining()) Refuse(std::string(what) + " cut off");
  }
  uint8_t U8() {
    Need(1, "record");
    return r_.U8();
  }
  int32_t I32() {
    Need(4, "record");
    return r_.I32LE();
  }
  uint32_t U32() {
    Need(4, "record");
    return r_.U32LE();
  }
  double F64() {
    Need(8, "record");
    const uint64_t bits = r_.U64LE();
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
  }
  template <size_t N>
  void Bytes(std::array<uint8_t, N>& out) {
    Need(static_cast<int64_t>(N), "record");
    r_.Read(out.data(), static_cast<int64_t>(N));
  }
  std::vector<uint8_t> Bytes(int64_t count, const char* what) {
    Need(count, what);
    std::vector<uint8_t> out;
    r_.ReadBytes(out, count);
    return out;
  }
  // Counts are checked against the bytes left: each counted item takes `unit` bytes.
  int32_t Count(int64_t unit, const char* what) {
    const int32_t n = I32();
    // A unit of 0 skips the byte check and leaves only the sign check.
    if (n < 0 || (unit > 0 && n > r_.Remaining() / unit)) Refuse(std::string("bad ") + what);
    return n;
  }
  std::u16string WideText(const char* what) {
    // Count(2) has already made sure that 2·n bytes remain, so the unchecked U16LE reads in the
    // loop stay inside the data.
    const int32_t n = Count(2, what);
    if (n > kMaxTextUnits) Refuse(std::string(what) + " too long");
    std::u16string text(static_cast<size_t>(n), u'\0');
    for (int32_t i = 0; i < n; ++i) text[static_cast<size_t>(i)] = r_.U16LE();
    return text;
  }
  TImVSoftShadow Shadow() {
    TImVSoftShadow s;
    s.Enabled = U8();
    s.Radius = F64();
    s.OffsetX = I32();
    s.OffsetY = I32();
    s.Intensity = I32();
    s.Color.b = U8();
    s.Color.g = U8();
    s.Color.r = U8();
    return s;
  }
  std::optional<TImLogFont> FontBlock() {
    const uint8_t present = U8();
    // Flag 0 means no font and 1 means a font follows. Any other value is treated as corruption
    // rather than read as a font.
    if (present == 0) return std::nullopt;
    if (present != 1) Refuse("bad font block");
    const std::vector<uint8_t> bytes = Bytes(TImLogFont::kSize, "font");
    return TImLogFont::LoadFrom(bytes.data());
  }

 private:
  qv::ByteReader r_;
};

// Inflates a complete zlib stream in 64 KiB chunks. Output is refused once it would pass `limit`,
// and so is a stream that stops before its end marker.
std::vector<uint8_t> Inflate(const uint8_t* data, int64_t size, int64_t limit, const char* what) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) Refuse("zlib");
  std::vector<uint8_t> out;
  uint8_t chunk[65536];
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(std::min<int64_t>(size, UINT32_MAX));
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = chunk;
    z.avail_out = sizeof(chunk);
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      Refuse(std::string(what) + ": bad zlib stream");
    }
    const size_t got = sizeof(chunk) - z.avail_out;
    // The size is checked before each chunk is appended. With an 8 MiB limit, the chunk that would
    // take the output past 8 MiB is refused and never stored.
    if (static_cast<int64_t>(out.size() + got) > limit) {
      inflateEnd(&z);
      Refuse(std::string(what) + ": too large");
    }
    out.insert(out.end(), chunk, chunk + got);
    // Z_OK with no new output and no input left means the stream ends early. Without this check
    // the loop would run forever.
    if (rc == Z_OK && got == 0 && z.avail_in == 0) {
      inflateEnd(&z);
      Refuse(std::string(what) + ": zlib stream cut off");
    }
  }
  // Every exit from the loop, whether by success or by Refuse, releases the zlib state before
  // leaving.
  inflateEnd(&z);
  return out;
}

void ReadRawBitmap(In& in, TImLayer& layer) {
  auto bitmap = std::make_unique<TImBitmap>();
  qv::raw_bitmap::RecordHeader header;
  qv::raw_bitmap::RecordOptions options;
  // The raw record is read into memory only, keeping its row alignment. Each side is bounded by
  // kMaxCanvasSide.
  options.keepRowAlign = true;
  options.memoryOnly = true;
  options.maxSide = kMaxCanvasSide;
  qv::Progress progress;
  if (!qv::raw_bitmap::ReadRecord(in.Reader(), *bitmap, header, options, progress, fmtALL))
    Refuse(progress.Failure().what);
  // The buffer settings from the record header are kept, so LayerRecord can write them back
  // through WriteRecord.
  layer.BufferSettings = header.held;
  // The bitmap is attached to the layer only after a successful read. On failure Refuse has
  // already thrown.
  layer.Bitmap = std::move(bitmap);
}

// Reads one layer record inside a sub-reader bounded by the record's own size. A field that runs
// past the record is refused instead of being read from the next one.
TImLayer ReadLayerRecord(In& section, int32_t selector) {
  const int64_t start = section.Tell();
  const int32_t size = section.I32();
  // The 4 bytes of the size field have already been consumed, so the rest of the record needs size
  // − 4 bytes. At least 8 bytes are required in all.
  if (size < 8 || size - 4 > section.Remaining()) Refuse("bad layer record size");
  In in(section.Reader().Sub(start, size));
  // The sub-reader covers the record from its size field onward. Skipping 4 bytes brings it to the
  // version.
  in.Reader().Skip(4);
  // The outer reader moves to the next record now. Record size 120 at offset 40 puts it at 160,
  // however much of the record the fields below consume.
  section.Reader().Seek(start + size);
  TImLayer layer;
  if (in.I32() < kLayerVersion) Refuse("unsupported layer record version");
  layer.Kind = in.I32();
  if (layer.Kind < 0 || layer.Kind > 5) Refuse("bad layer kind");
  in.Bytes(layer.Guid);
  layer.PosX = in.I32();
  layer.PosY = in.I32();
  in.Bytes(layer.Flags1);
  layer.Transparency = in.I32();
  if (layer.Transparency < 0 || layer.Transparency > 255) Refuse("bad layer transparency");
  layer.Settings1[0] = in.F64();
  layer.Settings1[1] = in.F64();
  layer.StoredWidth = in.I32();
  layer.StoredHeight = in.I32();
  for (int32_t& v : layer.Rect) v = in.I32();
  in.Bytes(layer.Flags2);
  const int32_t userLength = in.Count(1, "layer user data");
  layer.UserData = in.Bytes(userLength, "layer user data");
  layer.Name = in.WideText("layer name");
  in.Bytes(layer.Flags3);
  for (double& v : layer.Settings2) v = in.F64();
  in.Bytes(layer.Settings3);
  layer.Shadow = in.Shadow();
  layer.Shadow2 = in.Shadow();
  // Layers of kinds 1 to 5 keep everything after the shadows as opaque bytes and get an empty
  // bitmap. Only kind 0 is decoded further.
  if (layer.Kind != 0) {
    layer.KindBytes = in.Bytes(in.Remaining(), "layer");
    layer.Bitmap = std::make_unique<TImBitmap>();
    return layer;
  }
  in.Bytes(layer.ImageSettings);
  in.Bytes(layer.ImageFlags);
  const uint8_t present = in.U8();
  // The storage selector is read even when no bitmap follows, matching the writer, which always
  // writes it.
  const int32_t used = in.I32();
  if (present == 0) return layer;
  if (present != 1) Refuse("bad bitmap flag");
  // The record's selector must equal the section's, with one accepted mismatch: section 1 with
  // record 8.
  if (used != selector && !(selector == 1 && used == 8)) Refuse("bad storage selector");
  // Only the raw storages are decoded: −1 (deflated) and −2 (plain). Image formats are refused.
  if (used != -1 && used != -2) Refuse("unsupported layer bitmap storage");
  const int32_t length = in.Count(1, "layer bitmap");
  const std::vector<uint8_t> stored = in.Bytes(length, "layer bitmap");
  if (used == -1) {
    const std::vector<uint8_t> raw =
        Inflate(stored.data(), length, kMaxInflatedBitmap, "layer bitmap");
    In rawIn(qv::ByteReader::FromMemory(raw.data(), raw.size()));
    ReadRawBitmap(rawIn, layer);
  } else {
    In rawIn(qv::ByteReader::FromMemory(stored.data(), stored.size()));
    ReadRawBitmap(rawIn, layer);
  }
  // The size written in the record is replaced by the size of the bitmap actually decoded.
  if (layer.Bitmap->Width() != layer.StoredWidth || layer.Bitmap->Height() != layer.StoredHeight) {
    // The bitmap decides the size of an image layer.
    layer.StoredWidth = layer.Bitmap->Width();
    layer.StoredHeight = layer.Bitmap->Height();
  }
  return layer;
}

struct LayerSection {
  int32_t width = 0, height = 0;
  std::u16string description;
  std::vector<TImLayer> layers;
};

// Reads the layer section: its header, an optional thumbnail that is skipped, and `count` layer
// records.
LayerSection ReadLayerSection(In& in) {
  LayerSection out;
  const std::vector<uint8_t> magic = in.Bytes(13, "layer section");
  if (std::memcmp(magic.data(), kLayerMagic, 13) != 0) Refuse("no layer section");
  const int32_t version = in.I32();
  if (version < kLayerVersion) Refuse("unsupported layer section version");
  const int32_t selector = in.I32();
  const int32_t count = in.I32();
  // At least one layer is required, because the first one must be the canvas, and at most
  // kMaxLayers.
  if (count < 1 || count > kMaxLayers) Refuse("bad layer count");
  out.width = in.I32();
  out.height = in.I32();
  if (out.width < 0 || out.height < 0 || out.width > kMaxCanvasSide || out.height > kMaxCanvasSide)
    Refuse("canvas size out of range");
  out.description = in.WideText("description");
  // The writer always puts 1 in this byte, and the reader does not check it.
  in.U8();
  const uint8_t thumbnail = in.U8();
  if (thumbnail == 1) {
    const int64_t start = in.Tell();
    const int32_t size = in.I32();
    // The thumbnail size counts its own 4-byte field, as layer record sizes do, so the reader
    // jumps to start + size.
    if (size < 4 || size - 4 > in.Remaining()) Refuse("bad thumbnail size");
    in.Reader().Seek(start + size);
  } else if (thumbnail != 0) {
    Refuse("bad thumbnail flag");
  }
  for (int32_t i = 0; i < count; ++i) out.layers.push_back(ReadLayerRecord(in, selector));
  // LoadObjectsFromBytes moves this first layer into layers_.front(), so it must be an image
  // layer.
  if (out.layers.front().Kind != 0) Refuse("the first layer is not the canvas");
  return out;
}

// Length of the PNG stream at the reader's position: signature and chunks up to IEND.
int64_t PngStreamLength(qv::ByteReader& r) {
  // Finds where the PNG stream ends by walking its chunks, then returns to the start so the caller
  // can Take exactly that many bytes.
  const int64_t start = r.Tell();
  uint8_t sig[8];
  static constexpr uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // Peek checks the 8-byte PNG signature without moving the reader.
  if (r.Peek(sig, 8) != 8 || std::memcmp(sig, kSig, 8) != 0) Refuse("bad shared bitmap");
  int64_t pos = start + 8;
  for (;;) {
    if (!r.Seek(pos)) Refuse("shared bitmap cut off");
    const uint32_t length = r.U32BE();
    const uint32_t type = r.U32BE();
    // PNG chunk lengths may not exceed 2^31 − 1. A larger value is treated as a cut-off stream
    // rather than added to pos.
    if (r.Failed() || length > 0x7FFFFFFFu) Refuse("shared bitmap cut off");
    // Each chunk takes 12 bytes beyond its data: length, type and CRC. A 13-byte IHDR moves pos
    // forward by 25.
    pos += 12 + static_cast<int64_t>(length);
    if (pos > r.Size()) Refuse("shared bitmap cut off");
    if (type == 0x49454E44u) break;  // IEND
  }
  r.Seek(start);
  return pos - start;
}

// The fields every object record starts with, up to the user data.
void ReadCommonFields(In& in, TImVObject& o) {
  // The handle index written by ObjectRecord is read and discarded.
  in.I32();  // handle when written
  o.Left = in.I32();
  o.Top = in.I32();
  o.Right = in.I32();
  o.Bottom = in.I32();
  o.Kind = in.U8();
  // Kinds above iekEXTENDED are refused, so the kind tests below only ever see known kinds.
  if (o.Kind > iekEXTENDED) Refuse("bad object kind");
  o.KeepAspect = in.U8();
  o.BlendMode = in.U8();
  o.LayerIndex = in.U32();
  o.GroupId = in.I32();
  *o.SoftShadow = in.Shadow();
  const int32_t nameLength = in.Count(1, "object name");
  const std::vector<uint8_t> name = in.Bytes(nameLength, "object name");
  // The name's bytes are copied one per character, as the writer stored them.
  o.Name.assign(name.begin(), name.end());
  o.Tag = in.I32();
  o.PenColor = in.U32();
  o.PenStyle = in.U8();
  o.PenWidth = in.I32();
  o.BrushColor = in.U32();
  o.BrushStyle = in.U8();
  o.Options = in.U8();
  o.Transparency = in.I32();
  o.BlendBackground = in.U8();
  o.TextQuality = in.U8();
  const int32_t userLength = in.Count(1, "user data");
  o.UserData = in.Bytes(userLength, "user data");
}

// The text block of text, line-label and extension objects: alignment, text, font, text path.
void ReadTextBlock(In& in, TImVObject& o) {
  o.TextAlign = in.U8();
  o.TextAutoSize = in.U8();
  o.Text = in.WideText("text");
  o.Font = in.FontBlock();
  // Each path point is two doubles, 16 bytes, which is the unit used to check the count.
  const int32_t points = in.Count(16, "path points");
  if (points > 0) {
    o.PathPoints.resize(static_cast<size_t>(points));
    for (TDPoint& p : o.PathPoints) {
      p.x = in.F64();
      p.y = in.F64();
    }
    // The offset and option are present only when there is at least one point, as in ObjectRecord.
    o.PathOffset = in.I32();
    o.PathOption = in.U8();
  }
  o.TextMirrorAt180 = in.U8();
}

// The memo block: text, font, per-character data, paragraphs, border, picture and margins.
void ReadMemoBlock(In& in, TImVObject& o) {
  o.Text = in.WideText("memo text");
  o.Font = in.FontBlock();
  const uint8_t charData = in.U8();
  if (charData == 1) {
    // All 4·n bytes of character data are checked before the vector is allocated. A bad text
    // length is caught here, not midway through the loop.
    in.Need(static_cast<int64_t>(o.Text.size()) * 4, "memo character data");
    std::vector<int32_t> values(o.Text.size());
    for (int32_t& v : values) v = in.I32();
    o.MemoCharData = std::move(values);
  } else if (charData != 0) {
    Refuse("bad memo character flag");
  }
  // The count is checked at 280 bytes per paragraph, so the product passed to Bytes stays within
  // the bytes left.
  const int32_t paragraphs = in.Count(280, "memo paragraphs");
  o.MemoParagraphs = in.Bytes(static_cast<int64_t>(paragraphs) * 280, "memo paragraphs");
  o.MemoOption = in.U8();
  o.TextAutoSize = in.U8();
  o.MemoValue1 = in.I32();
  o.MemoBorderColor = in.U32();
  o.MemoBorderStyle = in.U8();
  o.TextAlign = in.U8();
  o.MemoValue2 = in.I32();
  o.MemoHasBackground = in.U8();
  // The reader accepts only 0 and 1 here. The index and option follow only for 1.
  if (o.MemoHasBackground == 1) {
    o.MemoBitmapIndex = in.I32();
    o.MemoBitmapOption = in.U8();
  } else if (o.MemoHasBackground != 0) {
    Refuse("bad memo picture flag");
  }
  for (double& v : o.MemoMargins) v = in.F64();
  o.MemoFillStyle = in.U8();
}

// The blocks after TextEditable: ruler, polyline, angle, and the extension mark of kind 12 (a
// byte telling whether the extension object follows: then its class name, and `*extension` is
// set, its own bytes following with no size of their own).
void ReadTrailingBlocks(In& in, TImVObject& o, bool* extension) {
  const uint8_t k = o.Kind;
  if (k == iekRULER) {
    o.RulerUnit = in.U8();
    o.RulerDigits = in.U8();
    o.Font = in.FontBlock();
  }
  if (k == iekPOLYLINE) {
    // Each polyline point is two int32 values, 8 bytes.
    const int32_t points = in.Count(8, "polyline points");
    o.PolyPoints.resize(static_cast<size_t>(points));
    for (TIPoint& p : o.PolyPoints) {
      p.x = in.I32();
      p.y = in.I32();
    }
    for (int32_t& v : o.PolyBox) v = in.I32();
    o.PolyOption = in.U8();
  }
  if (k == iekANGLE) {
    for (TIPoint& p : o.AnglePoints) {
      p.x = in.I32();
      p.y = in.I32();
    }
    o.Font = in.FontBlock();
  }
  if (k == iekEXTENDED) {
    const uint8_t present = in.U8();
    if (present == 1) {
      const int32_t classLength = in.Count(1, "extension class name");
      // The extension's class name is read only to skip it.
      in.Bytes(classLength, "extension class name");
      *extension = true;
    } else if (present != 0) {
      Refuse("bad extension flag");
    }
  }
}

// Reads one object record: the common fields, then the blocks of its kind in their order.
TImVObject ReadObjectRecord(In& in, bool* extension) {
  TImVObject o;
  ReadCommonFields(in, o);
  const uint8_t k = o.Kind;
  if (k == iekLINELABEL) {
    o.LabelColor = in.U32();
    in.Bytes(o.LabelOptions);
  }
  if (k == iekLINE || k == iekLINELABEL) {
    in.Bytes(o.LineEndShape);
    o.LineEndWidth = in.I32();
    o.LineEndHeight = in.I32();
  }
  if (k == iekARC) {
    o.ArcStart = in.F64();
    o.ArcEnd = in.F64();
  }
  if (k == iekBITMAP) {
    o.BitmapIndex = in.I32();
    o.BitmapOption = in.U8();
    o.Text = in.WideText("text");
  }
  if (k == iekTEXT || k == iekLINELABEL || k == iekEXTENDED) ReadTextBlock(in, o);
  if (k == iekMEMO) ReadMemoBlock(in, o);
  o.TextEditable = in.U8();
  ReadTrailingBlocks(in, o, extension);
  return o;
}

struct ObjectSection {
  // MeasureScale as stored in the file, applied by LoadObjectsFromBytes.
  double scale = 1.0;
  std::vector<std::unique_ptr<TImBitmap>> bitmaps;  // null where the count was 0
  std::vector<TImVObject> objects;
};

// Reads the object section: the header, the shared bitmaps as PNG streams, then all object records
// from one zlib stream that runs to the end of the data.
ObjectSection ReadObjectSection(In& in) {
  ObjectSection out;
  const std::vector<uint8_t> magic = in.Bytes(4, "object section");
  // A fourth character from '1' to 'W' identifies an object section of some version. Only 'W' is
  // read, so older versions get their own refusal message.
  if (std::memcmp(magic.data(), "VOF", 3) != 0 || magic[3] < '1' || magic[3] > 'W')
    Refuse("no object section");
  if (magic[3] != 'W') Refuse("unsupported object section version");
  // The writer fills in the section size, but the reader does not need it: the records run to the
  // end of the bytes.
  in.I32();  // section size
  out.scale = in.F64();
  // Every shared bitmap entry starts with a 4-byte reference count, which is the unit used to
  // check the count.
  const int32_t count = in.Count(4, "shared bitmap count");
  if (count > kMaxSharedBitmaps) Refuse("too many shared bitmaps");
  for (int32_t i = 0; i < count; ++i) {
    const int32_t refs = in.I32();
    if (refs <= 0) {
      // An entry with no references has no PNG. A null slot keeps the positions of the following
      // entries, so stored object indices still line up.
      out.bitmaps.push_back(nullptr);
      continue;
    }
    const int64_t length = PngStreamLength(in.Reader());
    // Take hands the PNG decoder exactly the measured stream and moves the section reader past it.
    qv::ByteReader png = in.Reader().Take(length);
    auto bitmap = std::make_unique<TImBitmap>();
    TIOParams params;
    qv::Progress progress;
    if (!qv::png::Read(png, *bitmap, params, progress, false))
      Refuse("bad shared bitmap: " + progress.Failure().what);
    out.bitmaps.push_back(std::move(bitmap));
  }
  const int64_t left = in.Remaining();
  const std::vector<uint8_t> packed = in.Bytes(left, "objects");
  // Everything after the shared bitmaps is the compressed record stream.
  const std::vector<uint8_t> raw = Inflate(packed.data(), left, kMaxInflatedObjects, "objects");
  In records(qv::ByteReader::FromMemory(raw.data(), raw.size()));
  // Each record takes at least kMinObjectRecord bytes, so a count larger than the inflated data
  // could hold is refused before anything is reserved.
  const int32_t objects = records.Count(kMinObjectRecord, "object count");
  out.objects.reserve(static_cast<size_t>(objects));
  for (int32_t i = 0; i < objects; ++i) {
    bool extension = false;
    TImVObject o = ReadObjectRecord(records, &extension);
    // Only objects of kinds below iekEXTENDED are kept. Extended records are read for their bytes
    // and then dropped.
    if (o.Kind != iekEXTENDED) {
      out.objects.push_back(std::move(o));
      continue;
    }
    // Objects of extension classes are passed over: nothing here draws them. An extension object's
    // own bytes carry no size; in the last record they run to the end of the records, anywhere
    // else they cannot be told from the record that follows.
    if (extension && i + 1 < objects) Refuse("an extension object is followed by other objects");
    // When the last record has an extension object, the rest of the stream belongs to it and is
    // skipped.
    if (extension) records.Reader().Skip(records.Remaining());
  }
  return out;
}

}  // namespace

// --- TVectorView -----------------------------------------------------------------------------

void TVectorView::CompactBitmaps() {
  // Maps each old index to its new one, with −1 for dropped entries. With reference counts [2, 0,
  // 1], the map is [0, −1, 1].
  std::vector<int32_t> map(bitmaps_.size(), -1);
  TImArrayOfTImVBitmap kept;
  for (size_t i = 0; i < bitmaps_.size(); ++i) {
    // An entry survives only if something references it and it still holds a bitmap.
    if (bitmaps_[i].refCount > 0 && bitmaps_[i].bitmap) {
      map[i] = static_cast<int32_t>(kept.size());
      kept.push_back(std::move(bitmaps_[i]));
    }
  }
  bitmaps_ = std::move(kept);
  // The template and the objects are renumbered through the map. An index outside the old table is
  // left as it is, and a dropped one becomes −1.
  auto renumber = [&](int32_t& index) {
    if (index >= 0 && static_cast<size_t>(index) < map.size())
      index = map[static_cast<size_t>(index)];
  };
  // The template's index is renumbered too, because SaveObjectSection compares it with the new
  // positions.
  renumber(template_.BitmapIndex);
  for (TImVObject& o : records_) {
    if (o.Kind == iekBITMAP) renumber(o.BitmapIndex);
    if (o.Kind == iekMEMO && o.MemoHasBackground != 0) renumber(o.MemoBitmapIndex);
  }
}

std::vector<uint8_t> TVectorView::SaveLayerSection(int32_t storageSelector) {
  // Layer bitmaps are stored as raw records, compressed (−1) or not (−2); a selector naming an
  // image format is written as −1, so that the file says what it holds.
  if (storageSelector != -2) storageSelector = -1;
  qv::ByteWriter out;
  out.Write(std::string_view(kLayerMagic, 13));
  out.I32LE(kLayerVersion);
  out.I32LE(storageSelector);
  out.I32LE(static_cast<int32_t>(layers_.size()));
  // The canvas size written in the header is the size of the first layer's bitmap, so that bitmap
  // must exist.
  const TImBitmap& canvas = *layers_.front().Bitmap;
  out.I32LE(canvas.Width());
  out.I32LE(canvas.Height());
  WideText(out, LayersDescription);
  // The first byte is not checked by the reader. A 0 thumbnail flag means no thumbnail data
  // follows.
  out.U8(1);
  out.U8(0);  // no thumbnail
  for (TImLayer& layer : layers_) LayerRecord(out, layer, storageSelector);
  return out.TakeBytes();
}

std::vector<uint8_t> TVectorView::SaveObjectSection() {
  // Compacting first makes the index stored in each record equal to the entry's position in the
  // table written below.
  CompactBitmaps();
  qv::ByteWriter out;
  out.Write("VOFW");
  out.I32LE(0);
  F64(out, MeasureScale);
  out.I32LE(static_cast<int32_t>(bitmaps_.size()));
  for (size_t i = 0; i < bitmaps_.size(); ++i) {
    TImVBitmap& entry = bitmaps_[i];
    // The template's own reference is not counted. A bitmap used only by the template is written
    // with count 0 and no PNG, and the reader keeps a null slot for it.
    const int32_t refs =
        entry.refCount - (template_.BitmapIndex == static_cast<int32_t>(i) ? 1 : 0);
    out.I32LE(refs);
    if (refs > 0) {
      TIOParams params;
      params.BitsPerSample = 8;
      params.SamplesPerPixel = 3;
      qv::Progress progress;
      if (!qv::png::Write(out, *entry.bitmap, params, progress))
        throw EImException("Cannot write a shared bitmap");
    }
  }
  // The records are built separately, starting with their count, because they go into the file as
  // one deflated stream.
  qv::ByteWriter records;
  records.I32LE(static_cast<int32_t>(drawing_.size()));
  for (int32_t hobj : drawing_) ObjectRecord(records, hobj, records_[static_cast<size_t>(hobj)]);
  const std::vector<uint8_t> packed = Deflate(records.Bytes());
  out.Write(packed.data(), static_cast<int64_t>(packed.size()));
  const int64_t end = out.Tell();
  // The section size at offset 4 is filled in once the end is known. It counts the whole section,
  // from the "VOFW" mark onward.
  out.Seek(4);
  out.I32LE(static_cast<int32_t>(end));
  out.Seek(end);
  return out.TakeBytes();
}

std::vector<uint8_t> TVectorView::SaveObjectsToBytes(int32_t storageSelector) {
  const std::vector<uint8_t> layers = SaveLayerSection(storageSelector);
  const std::vector<uint8_t> objects = SaveObjectSection();
  std::vector<uint8_t> file;
  file.reserve(4 + layers.size() + objects.size());
  // The 4-byte little-endian pointer gives the offset of the object section: 4 for the pointer
  // plus the length of the layer section.
  const auto pointer = static_cast<uint32_t>(4 + layers.size());
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(pointer >> (8 * i)));
  file.insert(file.end(), layers.begin(), layers.end());
  file.insert(file.end(), objects.begin(), objects.end());
  return file;
}

void TVectorView::WriteObjectsFile(const std::string& fileName, int32_t storageSelector) {
  // An empty name writes nothing and reports nothing.
  if (fileName.empty()) return;
  const std::vector<uint8_t> bytes = SaveObjectsToBytes(storageSelector);
  qv::ByteWriter out = qv::ByteWriter::CreateFile(fileName);
  // The bytes count as written only if the write and the commit both succeed. Either failure
  // throws.
  if (!out.Write(bytes.data(), static_cast<int64_t>(bytes.size())) || !out.Commit())
    throw EImException("Cannot write " + fileName);
}

// Both sections are parsed into locals first. Any ReadError leaves the view unchanged and records
// the reason in ReadFailure.
bool TVectorView::LoadObjectsFromBytes(const std::vector<uint8_t>& bytes) {
  LayerSection layers;
  ObjectSection objects;
  try {
    In in(qv::ByteReader::FromMemory(bytes.data(), bytes.size()));
    const int32_t pointer = in.I32();
    layers = ReadLayerSection(in);
    // The pointer must lie between the end of the layer section and the end of the data. The
    // object section is then read from exactly that offset.
    if (pointer < in.Tell() || pointer > static_cast<int64_t>(bytes.size()))
      Refuse("bad object section offset");
    in.Reader().Seek(pointer);
    objects = ReadObjectSection(in);
  } catch (const ReadError& error) {
    ReadFailure = "not a readable objects file: " + error.what;
    return false;
  }

  // The whole file was read: replace the layers and the objects.
  layers_.front() = std::move(layers.layers.front());
  // The file's canvas replaces the first layer, and the file's other layers are appended after the
  // layers already present.
  for (size_t i = 1; i < layers.layers.size(); ++i) layers_.push_back(std::move(layers.layers[i]));
  LayersDescription = layers.description;
  LayeredWidth = layers.width;
  LayeredHeight = layers.height;
  work_.reset();

  RemoveAllObjects();
  const bool share = ShareBitmaps;
  // ShareBitmaps is forced on while the records are added, and the caller's setting is restored
  // afterwards.
  ShareBitmaps = true;
  MeasureScale = objects.scale;
  // The file's shared bitmaps are appended after the existing table with a reference count of 0.
  // Each file index is then shifted by `first`.
  const auto first = static_cast<int32_t>(bitmaps_.size());
  for (auto& bitmap : objects.bitmaps) bitmaps_.push_back(TImVBitmap{std::move(bitmap), 0});
  // With 3 bitmaps already present, file index 1 becomes 4. An index outside the file's table,
  // such as 7 when the file has 5 bitmaps, becomes −1.
  const auto shift = [&](int32_t index) {
    return index >= 0 && index < static_cast<int32_t>(objects.bitmaps.size()) ? index + first : -1;
  };
  for (TImVObject& o : objects.objects) {
    o.BitmapIndex = shift(o.BitmapIndex);
    // The picture index of a memo is shifted only when its picture flag is set, as in
    // CompactBitmaps.
    if (o.MemoHasBackground != 0) o.MemoBitmapIndex = shift(o.MemoBitmapIndex);
    AddObjectFromRecord(o);
  }
  ShareBitmaps = share;
  ReadFailure.clear();
  if (OnRedraw) OnRedraw();
  return true;
}

bool TVectorView::ReadObjectsFile(const std::string& fileName) {
  if (fileName.empty()) return false;
  qv::ByteReader file;
  // errno is cleared first, so a failed open reports only an error code set by this attempt, or no
  // code at all.
  errno = 0;
  if (!file.OpenFile(fileName)) {
    const int error = errno;
    ReadFailure = "cannot open " + fileName + (error != 0 ? ": " + SystemErrorText(error) : "");
    return false;
  }
  // The size limit is checked before any bytes are read into memory.
  if (file.Size() > kMaxFileBytes) {
    ReadFailure = fileName + " is too large for an objects file";
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!file.ReadBytes(bytes, file.Size())) {
    ReadFailure = "cannot read " + fileName;
    return false;
  }
  // FileName and FileType are changed only after the whole file has loaded.
  if (!LoadObjectsFromBytes(bytes)) return false;
  FileName = fileName;
  FileType = fmtALL;
  return true;
}
