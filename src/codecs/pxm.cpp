/*
 * Reads and writes the P1 to P6 family of images: bilevel, grey and colour, as text (P1 to P3) or
 * binary (P4 to P6) samples. Reading runs the Tokenizer over the header, which also collects
 * comments into params.PxmComments, and Number parses the width, height and maximum. Rows then
 * decode into im1g or im24RGB, or into im16g or imRGB48 for binary samples above 255 when
 * NativePixelFormat is set. Writing picks P4, P5 or P6 from the pixel format and the BitsPerSample
 * and SamplesPerPixel in params, and emits the stored comments in the header. IsPxm is the content
 * test, run from offset 0.
 */
#include "codecs/pxm.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "image/bitmap.h"
#include "image/color_convert.h"
#include "image/global_settings.h"
#include "image/io_params.h"

namespace qv::pxm {

namespace {

// Signs and dots separate tokens, so "-1" yields the token "1" and "1.5" yields "1" and then "5".
bool IsTokenChar(int c) {
  return std::isalnum(c) != 0;
}

// Reads the header tokens: runs of letters and digits; anything else separates them, and "#"
// starts a comment running to the end of the line. The character after a token is consumed (for
// the last token of the header, that is the single blank before binary data).
class Tokenizer {
 public:
  // Keeps references to the reader and the comment list, so both must outlive the tokenizer;
  // comments are appended, never replaced.
  Tokenizer(ByteReader& in, TIOStrings& comments) : in_(in), comments_(comments) {}

  // The next token, or "" at the end of the input.
  std::string Next() {
    std::string token;
    while (!in_.AtEnd()) {
      const int c = in_.U8();
      if (c == '#') {
        std::string comment;
        while (!in_.AtEnd()) {
          const int d = in_.U8();
          // The line-end byte is consumed but not stored; in a CR LF pair the LF is left and later
          // acts as a separator.
          if (d == '\n' || d == '\r') break;
          comment.push_back(static_cast<char>(d));
        }
        // "# text" is how comments are written; the blank after "#" is not part of the text.
        if (!comment.empty() && comment[0] == ' ') comment.erase(0, 1);
        comments_.push_back(comment);
        // A "#" right after a token ends it, so "255#x" yields "255" once the comment has been
        // stored.
        if (!token.empty()) return token;
      } else if (IsTokenChar(c)) {
        token.push_back(static_cast<char>(c));
        // Long runs cannot be a number we use; keep reading the run but not storing it.
        if (token.size() > 32) token.resize(32);
      } else if (!token.empty()) {
        // The separator is already consumed here, which is why binary data starts right after the
        // one byte that follows the last header token.
        return token;
      }
    }
    // A token that runs to the end of input is returned as it stands; "" means none, which Number
    // turns into -1.
    return token;
  }

 private:
  ByteReader& in_;
  TIOStrings& comments_;
};

// A decimal token as a number, or -1 when it is not one (or too large to matter).
int64_t Number(const std::string& token) {
  // At most 12 digits stay below 10^12, so v * 10 cannot overflow int64.
  if (token.empty() || token.size() > 12) return -1;
  int64_t v = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Reads the next decimal number of the text variants; -1 at the end of the input. Anything that is
// not a digit separates numbers.
int64_t TextNumber(ByteReader& in) {
  int64_t v = -1;
  while (!in.AtEnd()) {
    const int c = in.U8();
    if (c >= '0' && c <= '9') {
      // Capping at 2^40 lets digit runs of any length go on without overflow, because 2^40 * 10 +
      // 9 still fits.
      v = std::min<int64_t>((v < 0 ? 0 : v * 10) + (c - '0'), int64_t{1} << 40);
    } else if (c == '#' && v < 0) {
      while (!in.AtEnd() && in.U8() != '\n') {
      }
    } else if (v >= 0) {
      return v;
    }
  }
  return v;
}

// value × full ÷ maximum, rounded; values above the maximum count as the maximum.
inline uint32_t Scale(uint32_t value, uint32_t maximum, uint32_t full) {
  // Example: Scale(1, 3, 255) = (255 + 1) / 3 = 85, and Scale(300, 255, 255) = 255. Below the
  // maximum, value * full + maximum / 2 stays under 2^32 even for 65534 × 65535.
  if (value >= maximum) return full;
  return (value * full + maximum / 2) / maximum;
}

}  // namespace

bool ReadPxmStream(ByteReader& in, TImBitmap& bitmap, TIOParams& params, bool paramsOnly,
                   Progress& progress) {
  const int64_t start = in.Tell();
  auto fail = [&](FailKind kind, std::string_view what, int64_t at) {
    // Offsets are relative to the stream start; adding Origin() reports an absolute position.
    return progress.Fail(kind, fmtPXM, what, in.Origin() + at);
  };
  progress.Report(0);
  // Cleared so that a second read into the same params does not append to old comments.
  params.PxmComments.clear();
  Tokenizer tokens(in, params.PxmComments);
  const std::string magic = tokens.Next();
  // The magic must be exactly two characters, so "P7" and "P61" are both rejected.
  if (magic.size() != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6')
    return fail(FailKind::kCorrupt, "no P1 … P6 magic", start);
  const int kind = magic[1] - '0';
  const int64_t width = Number(tokens.Next());
  const int64_t height = Number(tokens.Next());
  if (width <= 0 || height <= 0) return fail(FailKind::kCorrupt, "invalid image size", in.Tell());
  int64_t maximum = 1;
  // P1 and P4 have no maximum field, so maximum stays 1.
  if (kind != 1 && kind != 4) {
    maximum = Number(tokens.Next());
    if (maximum < 1 || maximum > 65535)
      return fail(FailKind::kCorrupt, "maximum value outside 1 … 65535", in.Tell());
  }
  const bool bilevel = kind == 1 || kind == 4;
  const bool colour = kind == 3 || kind == 6;
  const bool wide = maximum > 255;
  params.Width = params.OriginalWidth = static_cast<int>(std::min<int64_t>(width, INT32_MAX));
  params.Height = params.OriginalHeight = static_cast<int>(std::min<int64_t>(height, INT32_MAX));
  // Only binary variants report 16 bits; wide text variants report 8, because they are always
  // decoded to 8-bit samples.
  params.BitsPerSample = bilevel ? 1 : (wide && kind >= 5) ? 16 : 8;
  params.SamplesPerPixel = colour ? 3 : 1;
  const TImGlobalSettings& settings = TImGlobalSettings::Instance();
  params.SetDpiX(settings.DefaultDpiX);
  params.SetDpiY(settings.DefaultDpiY);
  params.SetImageCount(1);
  params.ColorMap.clear();
  params.ColorMapCount = 0;
  if (paramsOnly) return true;

  TImPixelFormat format = bilevel ? im1g : im24RGB;
  if (wide && params.NativePixelFormat && kind == 5) format = im16g;
  if (wide && params.NativePixelFormat && kind == 6) format = imRGB48;
  if (!CheckImageSize(progress, fmtPXM, width, height, format)) return false;
  // Bytes the pixels need at least: binary rows exactly, text at least one character a sample.
  const int samples = colour ? 3 : 1;
  // P4 packs eight pixels a byte (width 10 gives 2 bytes); for the text variants rowBytes only
  // sizes an unused buffer.
  const int64_t rowBytes = kind == 4 ? (width + 7) / 8 : width * samples * (wide ? 2 : 1);
  const int64_t needed =
      kind >= 4 ? rowBytes * height : width * height * samples * (kind == 1 ? 1 : 2) - 1;
  if (!CheckDataAvailable(progress, fmtPXM, needed, in.Remaining(), in.Origin() + in.Tell()))
    return false;
  if (!bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), format))
    return fail(FailKind::kTooLarge, "cannot allocate the image", in.Tell());

  const auto max = static_cast<uint32_t>(maximum);
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  progress.SetUnits(height);
  for (int y = 0; y < height; ++y) {
    if (progress.Aborting()) return false;
    uint8_t* dst = bitmap.Scanline(y);
    if (kind == 1) {
      for (int64_t x = 0; x < width; ++x) {
        int c = 0;
        // Every byte other than '0' or '1' is skipped.
        while (!in.AtEnd() && (c = in.U8()) != '0' && c != '1') {
        }
        if (c != '0' && c != '1')
          return fail(FailKind::kTruncated, "pixel data truncated", in.Tell());
        // Only bits are set here, never cleared; a '0' pixel sets its bit.
        if (c == '0') dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
    } else if (kind == 2 || kind == 3) {
      for (int64_t x = 0; x < width; ++x) {
        uint8_t bgr[3];
        for (int s = 0; s < samples; ++s) {
          const int64_t v = TextNumber(in);
          if (v < 0) return fail(FailKind::kTruncated, "pixel data truncated", in.Tell());
          // File samples arrive as red, green, blue and are stored in reverse, giving blue, green,
          // red in the scanline; std::min keeps the value within uint32 for Scale.
          bgr[2 - s] =
              static_cast<uint8_t>(Scale(static_cast<uint32_t>(std::min(v, maximum)), max, 255));
        }
        if (samples == 1) bgr[0] = bgr[1] = bgr[2];
        std::memcpy(dst + 3 * x, bgr, 3);
      }
    } else {
      if (!in.Read(row.data(), rowBytes))
        return fail(FailKind::kTruncated, "pixel data truncated", in.Tell());
      if (kind == 4) {
        // Bits are inverted just as in P1, padding bits included.
        for (int64_t i = 0; i < rowBytes; ++i) dst[i] = static_cast<uint8_t>(~row[i]);
      } else if (!wide) {
        // One byte per sample: red, green, blue or grey.
        for (int64_t x = 0; x < width; ++x) {
          uint8_t bgr[3];
          for (int s = 0; s < samples; ++s) {
            const uint8_t v = row[x * samples + s];
            // At maximum 255 the byte is copied as is; otherwise Scale maps it, and values above
            // the maximum become 255.
            bgr[2 - s] = max == 255 ? v : static_cast<uint8_t>(Scale(v, max, 255));
          }
          if (samples == 1) bgr[0] = bgr[1] = bgr[2];
          std::memcpy(dst + 3 * x, bgr, 3);
        }
      } else {
        // Big-endian 16-bit samples.
        for (int64_t x = 0; x < width; ++x) {
          uint16_t v[3];
          for (int s = 0; s < samples; ++s) {
            const uint8_t* p = row.data() + 2 * (x * samples + s);
            v[s] = static_cast<uint16_t>(p[0] << 8 | p[1]);
          }
          // Native formats keep the file sample order and store each 16-bit value low byte first,
          // scaled to 65535.
          if (format == im16g || format == imRGB48) {
            for (int s = 0; s < samples; ++s) {
              const auto w = static_cast<uint16_t>(Scale(v[s], max, 65535));
              dst[2 * (x * samples + s)] = static_cast<uint8_t>(w);
              dst[2 * (x * samples + s) + 1] = static_cast<uint8_t>(w >> 8);
            }
          } else {
            uint8_t bgr[3];
            for (int s = 0; s < samples; ++s) {
              // Full-range samples keep their high byte; others are scaled.
              bgr[2 - s] = max == 65535 && colour ? static_cast<uint8_t>(v[s] >> 8)
                                                  : static_cast<uint8_t>(Scale(v[s], max, 255));
            }
            if (samples == 1) bgr[0] = bgr[1] = bgr[2];
            std::memcpy(dst + 3 * x, bgr, 3);
          }
        }
      }
    }
    progress.ReportUnits(y + 1);
  }
  bitmap.Changed();
  progress.Report(100);
  return true;
}

bool WritePxmStream(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  if (bitmap.IsEmpty())
    return progress.Fail(FailKind::kInternal, fmtPXM, "nothing to write: the image is empty");
  const int width = bitmap.Width(), height = bitmap.Height();
  const TImPixelFormat format = bitmap.PixelFormat();
  int kind = 6;
  bool wide = false;
  // A 1-bit single-sample source in params selects P4 even when the bitmap is not im1g.
  if (format == im1g || (params.BitsPerSample == 1 && params.SamplesPerPixel == 1)) {
    kind = 4;
  } else if (params.BitsPerSample == 8 && params.SamplesPerPixel == 1) {
    kind = 5;
  } else if (format == imRGB48 ||
             (format == im24RGB && params.BitsPerSample == 16 && params.SamplesPerPixel == 3)) {
    wide = true;
  }
  std::string header = "P";
  header += std::to_string(kind) + " ";
  // Each comment gets its own "# " line; the reader strips that one blank, so comments read back
  // unchanged.
  for (const std::string& comment : params.PxmComments) header += "\n# " + comment + "\n";
  header += std::to_string(width) + " " + std::to_string(height);
  if (kind != 4) header += wide ? " 65535" : " 255";
  // Exactly one byte follows the last header token, matching the single separator the reader
  // consumes before binary data.
  header += "\n";
  out.Write(header);

  TImBitmap bits;
  const TImBitmap* bitImage = &bitmap;
  // The conversion works on a copy, so the caller's bitmap keeps its format.
  if (kind == 4 && format != im1g) {
    bits.Assign(&bitmap, false);
    bits.ConvertTo(im1g);
    bitImage = &bits;
  }
  const RowConvertContext context = RowContextOf(bitmap);
  const GreyWeights weights = GreyWeights::Current();
  std::vector<uint8_t> bgr(static_cast<size_t>(width) * 3);
  std::vector<uint8_t> row;
  progress.SetUnits(height);
  for (int y = 0; y < height; ++y) {
    if (progress.Aborting()) return false;
    row.clear();
    if (kind == 4) {
      const uint8_t* src = bitImage->Scanline(y);
      const int bytes = (width + 7) / 8;
      for (int i = 0; i < bytes; ++i) row.push_back(static_cast<uint8_t>(~src[i]));
      // Padding bits are cleared after inversion: width 10 gives mask 0xFF << 6 = 0xC0, keeping 2
      // bits.
      if (width % 8 != 0) row.back() &= static_cast<uint8_t>(0xFF << (8 - width % 8));
    } else if (format == imRGB48 && wide) {
      const uint8_t* src = bitmap.Scanline(y);
      // Low-byte-first samples are swapped to big-endian, in stored order.
      for (int i = 0; i < width * 3; ++i) {
        row.push_back(src[2 * i + 1]);
        row.push_back(src[2 * i]);
      }
    } else {
      const uint8_t* colors = bitmap.Scanline(y);
      if (format != im24RGB) {
        RowToBGR(format, colors, bgr.data(), width, context);
        colors = bgr.data();
      }
      for (int x = 0; x < width; ++x) {
        const uint8_t* c = colors + 3 * x;
        if (kind == 5) {
          // Exact greys are kept; other colours take the weighted grey of red, green and blue,
          // clamped to 0 … 255.
          row.push_back(
              c[0] == c[1] && c[1] == c[2]
                  ? c[0]
                  : static_cast<uint8_t>(std::clamp(weights.Grey(c[2], c[1], c[0]), 0, 255)));
        } else {
          // Walking s from 2 down turns the blue, green, red scanline into red, green, blue file
          // order.
          for (int s = 2; s >= 0; --s) {
            row.push_back(c[s]);
            // Example: 0x80 becomes 0x8080, so 255 maps exactly to 65535.
            if (wide) row.push_back(c[s]);  // × 257: the same byte twice
          }
        }
      }
    }
    out.Write(row.data(), static_cast<int64_t>(row.size()));
    progress.ReportUnits(y + 1);
  }
  // Write errors are checked once, after all rows.
  if (out.Failed()) return progress.Fail(FailKind::kIo, fmtPXM, "write error");
  progress.Report(100);
  return true;
}

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly) {
  // The format carries no alpha, so any alpha channel left over from an earlier image is dropped
  // first.
  if (!paramsOnly) bitmap.RemoveAlphaChannel();
  return ReadPxmStream(in, bitmap, params, paramsOnly, progress);
}

bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress) {
  return WritePxmStream(out, bitmap, params, progress);
}

bool IsPxm(ByteReader& in) {
  uint8_t h[1024];
  if (!in.Seek(0)) return false;
  const int64_t n = in.Peek(h, sizeof h);
  // The third byte must be white space, so "P6#…" is rejected.
  if (n < 3 || h[0] != 'P' || h[1] < '1' || h[1] > '6' || !std::isspace(h[2])) return false;
  // Width and height: two runs of digits separated by white space or comments.
  int numbers = 0;
  int64_t i = 2;
  // Only the first 1024 bytes are checked, so comments that push width and height past them make
  // the test fail.
  while (i < n && numbers < 2) {
    if (h[i] == '#') {
      while (i < n && h[i] != '\n' && h[i] != '\r') ++i;
    } else if (std::isspace(h[i])) {
      ++i;
    } else if (std::isdigit(h[i])) {
      while (i < n && std::isdigit(h[i])) ++i;
      ++numbers;
    } else {
      // Any other character, such as a sign or letter, rejects the content.
      return false;
    }
  }
  return numbers == 2;
}

}  // namespace qv::pxm
