/*
 * Gathers what the PDF and PostScript page writers call: the start checks of a page, fitting an
 * image to the paper, and run-length, CCITT, LZW, Flate and JPEG coders for page data. The coders
 * fill or append to a byte vector from a TImBitmap's scanlines, turning the stored blue, green,
 * red pixels into red, green, blue for LZW and RgbRows. InspectJpeg and TakeJpegData decide
 * whether a JPEG file can be placed as it is, and then read it whole.
 */
#include "codecs/page_data.h"

#include <libdeflate.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/ccitt.h"
#include "codecs/jpeg.h"
#include "codecs/png_idat.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"

namespace qv::pagedata {

namespace {

int64_t TruncatedSide(int side, double scale) {
  // The product in extended precision: 1000 × (595 / 1000) stays just below 595 and truncates to
  // 594, where a double product would round up to 595.
  const long double product = static_cast<long double>(side) * static_cast<long double>(scale);
  // A product below 1 still gives a side of 1, and so do zero and negative areas.
  if (!(product >= 1.0L)) return 1;  // also NaN
  // Large products are capped at 9e15 so the conversion to int64_t stays in range.
  if (product >= 9.0e15L) return static_cast<int64_t>(9.0e15);
  return static_cast<int64_t>(product);
}

}  // namespace

bool StartImagePage(TImBitmap& bitmap, TIOParams& params, Progress& progress, int format,
                    ImagePage& page) {
  if (bitmap.IsEmpty()) {
    page.empty = true;
    return true;
  }
  const TImPixelFormat pixels = bitmap.PixelFormat();
  if (pixels != im24RGB && pixels != im1g) {
    return progress.Fail(FailKind::kInternal, format, "page is neither 24-bit nor 1-bit");
  }
  params.BitsPerSample = pixels == im1g ? 1 : 8;
  params.SamplesPerPixel = pixels == im1g ? 1 : 3;
  page.width = bitmap.Width();
  page.height = bitmap.Height();
  return true;
}

DrawnSize Fit(int width, int height, double availWidth, double availHeight) {
  // Returning {} gives the DrawnSize defaults, 1 × 1.
  if (width < 1 || height < 1) return {};
  // The smaller ratio keeps both sides inside the area: 1000 × 800 in 595 × 842 points gives 0.595
  // against 1.0525, so the width governs.
  const double scale = std::min(availHeight / height, availWidth / width);
  return {TruncatedSide(width, scale), TruncatedSide(height, scale)};
}

void RunLengthEncode(const uint8_t* data, std::size_t length, std::vector<uint8_t>& out) {
  // The worst case is all literals: one control byte per 128 data bytes, one more for a short last
  // stretch, and one for the end code.
  out.reserve(out.size() + length + length / 128 + 2);
  std::size_t j = 0;
  while (j < length) {
    std::size_t run = 1;
    while (j + run < length && run < 128 && data[j + run] == data[j]) ++run;
    if (run >= 2) {
      // A run of 2 gives control 255 and a run of 128 gives 129, which leaves 128 free for the end
      // code.
      out.push_back(static_cast<uint8_t>(257 - run));
      out.push_back(data[j]);
      j += run;
      continue;
    }
    // A literal stretch ends before the first byte that repeats its predecessor.
    std::size_t k = j + 1;
    while (k < length && k - j < 128 && data[k] != data[k - 1]) ++k;
    // The stretch holds 1 to 128 bytes, so its control k - j - 1 lies in 0 … 127.
    out.push_back(static_cast<uint8_t>(k - j - 1));
    out.insert(out.end(), data + j, data + k);
    j = k;
  }
  // The end code is written even when length is zero.
  out.push_back(128);
}

std::vector<uint8_t> JoinBitRows(TImBitmap& bitmap) {
  // A width of 10 pixels gives (10 + 7) / 8 = 2 bytes. Only these bytes of each scanline are
  // copied, so the rows sit back to back.
  const std::size_t rowBytes = (static_cast<std::size_t>(bitmap.Width()) + 7) / 8;
  std::vector<uint8_t> rows(rowBytes * static_cast<std::size_t>(bitmap.Height()));
  for (int y = 0; y < bitmap.Height(); ++y) {
    std::copy_n(bitmap.Scanline(y), rowBytes,
                rows.begin() + static_cast<std::ptrdiff_t>(y * rowBytes));
  }
  return rows;
}

bool EncodeCcitt(TImBitmap& bitmap, bool group4, std::vector<uint8_t>& out) {
  const std::vector<uint8_t> rows = JoinBitRows(bitmap);
  const std::ptrdiff_t stride = (bitmap.Width() + 7) / 8;
  ccitt::Options options;
  if (group4) {
    options.scheme = ccitt::Scheme::kGroup4;
  } else {
    // One one-dimensional row, then two-dimensional rows to the end, each after an EOL.
    options.scheme = ccitt::Scheme::kGroup3_2D;
    // With the height as k, no second one-dimensional row occurs; the max keeps k at 1 or more for
    // a bitmap with no rows.
    options.k = std::max(bitmap.Height(), 1);
    options.eol = true;
  }
  options.byteAlignEol = false;
  options.endOfBlock = false;
  // Bytes already in out are left alone; success and padding are measured from this mark.
  const std::size_t start = out.size();
  ccitt::Encode(rows.data(), bitmap.Width(), bitmap.Height(), stride, options, out);
  if (out.size() == start) return false;
  while ((out.size() - start) % 4 != 0) out.push_back(0);
  return true;
}

bool EncodeLzw(TImBitmap& bitmap, TIOParams& params, Progress& progress, int format,
               std::vector<uint8_t>& out) {
  TImTiffLzwEncodeProc encode = params.TiffLzwEncoder;
  if (encode == nullptr) encode = TImGlobalSettings::Instance().TiffLzwEncoder;
  if (encode == nullptr) {
    return progress.Fail(FailKind::kUnsupported, format, "no LZW encoder is installed");
  }
  const bool colour = bitmap.PixelFormat() == im24RGB;
  const int64_t rowLen = colour ? int64_t{3} * bitmap.Width() : (bitmap.Width() + 7) / 8;
  std::vector<uint8_t> row(static_cast<std::size_t>(rowLen));
  void* state = nullptr;
  progress.SetUnits(bitmap.Height());
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* line = bitmap.Scanline(y);
    if (colour) {
      for (int x = 0; x < bitmap.Width(); ++x) {
        // Scanlines hold blue, green, red, while the LZW data take red, green, blue.
        row[3 * x] = line[3 * x + 2];
        row[3 * x + 1] = line[3 * x + 1];
        row[3 * x + 2] = line[3 * x];
      }
    } else {
      std::copy_n(line, rowLen, row.begin());
    }
    encode(row.data(), rowLen, &out, &state);
    progress.ReportUnits(y + 1);
    if (progress.Aborting()) {
      // The call with no data ends the encoder's run on state. It is made on cancel as well as
      // after the last row.
      encode(nullptr, 0, &out, &state);
      return progress.Fail(FailKind::kCancelled, format, "cancelled");
    }
  }
  encode(nullptr, 0, &out, &state);
  return true;
}

void RgbRows(TImBitmap& bitmap, Progress& progress, std::vector<uint8_t>& out) {
  const std::size_t rowLen = 3 * static_cast<std::size_t>(bitmap.Width());
  const std::size_t start = out.size();
  out.resize(start + rowLen * static_cast<std::size_t>(bitmap.Height()));
  progress.SetUnits(bitmap.Height());
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* line = bitmap.Scanline(y);
    uint8_t* o = out.data() + start + rowLen * static_cast<std::size_t>(y);
    for (int x = 0; x < bitmap.Width(); ++x) {
      o[3 * x] = line[3 * x + 2];
      o[3 * x + 1] = line[3 * x + 1];
      o[3 * x + 2] = line[3 * x];
    }
    progress.ReportUnits(y + 1);
  }
}

void EncodeFlate(std::vector<uint8_t>& rows, int height, int64_t rowBytes, int bytesPerPixel,
                 std::vector<uint8_t>& out) {
  const auto length = static_cast<std::size_t>(rowBytes);
  // Each filtered row takes one extra byte for the PNG filter type, so a 10-byte row takes 11.
  std::vector<uint8_t> filtered((length + 1) * static_cast<std::size_t>(height));
  const std::vector<uint8_t> zeros(length, 0);
  std::vector<uint8_t> scratch(length);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = rows.data() + length * static_cast<std::size_t>(y);
    // The top row is filtered against a row of zeros, the way PNG treats the row above the first.
    const uint8_t* above = y == 0 ? zeros.data() : row - length;
    png::FilterRow(row, above, rowBytes, bytesPerPixel, png::kAllFilters,
                   filtered.data() + (length + 1) * static_cast<std::size_t>(y), scratch.data());
  }
  // Swapping with an empty vector releases the rows' memory before compression, so rows is empty
  // on return.
  std::vector<uint8_t>().swap(rows);
  struct Free {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
  };
  // Compression level 6 is used; a failed allocation becomes std::bad_alloc.
  const std::unique_ptr<libdeflate_compressor, Free> compressor(libdeflate_alloc_compressor(6));
  if (!compressor) throw std::bad_alloc();
  // out is sized to the bound and compressed into from its start, so any earlier contents are
  // overwritten. It is then trimmed to the stream's size.
  out.resize(libdeflate_zlib_compress_bound(compressor.get(), filtered.size()));
  const std::size_t size = libdeflate_zlib_compress(compressor.get(), filtered.data(),
                                                    filtered.size(), out.data(), out.size());
  out.resize(size);  // the bound always holds the stream
}

bool IsGrey(const TImBitmap& bitmap) {
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* p = bitmap.Scanline(y);
    for (int x = 0; x < bitmap.Width(); ++x, p += 3) {
      if (p[0] != p[1] || p[1] != p[2]) return false;
    }
  }
  return true;
}

bool EncodeJpeg(TImBitmap& bitmap, TIOParams& params, Progress& progress,
                std::vector<uint8_t>& out) {
  ByteWriter memory;
  if (!jpeg::WriteJpegStream(memory, bitmap, params, progress)) return false;
  std::vector<uint8_t> bytes = memory.TakeBytes();
  if (out.empty()) {
    out = std::move(bytes);
  } else {
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return true;
}

bool TakeJpegData(ByteReader& jpeg, bool jpegPages, int format, TIOParams& params,
                  Progress& progress, JpegFrame& frame, std::vector<uint8_t>& data) {
  if (!jpegPages)
    return progress.Fail(FailKind::kUnsupported, format, "pages are not coded as JPEG");
  // InspectJpeg reads from the current position, so the reader is put at the start first. The
  // second seek rewinds it again to read the whole stream.
  jpeg.Seek(0);
  if (!InspectJpeg(jpeg, frame)) {
    // Faults of the stream itself are reported under fmtJPEG; a document not set for JPEG pages is
    // reported under its own format.
    return progress.Fail(FailKind::kUnsupported, fmtJPEG, "this JPEG stream cannot be copied");
  }
  jpeg.Seek(0);
  if (!jpeg.ReadBytes(data, jpeg.Size())) {
    return progress.Fail(FailKind::kIo, fmtJPEG, "cannot read the JPEG file");
  }
  params.BitsPerSample = 8;
  params.SamplesPerPixel = frame.components;
  return true;
}

bool InspectJpeg(ByteReader& in, JpegFrame& frame) {
  // The stream must open with FF D8, the start-of-image marker.
  if (in.U8() != 0xFF || in.U8() != 0xD8) return false;
  bool jfif = false;
  int adobeTransform = -1;
  // At most 10000 markers are read, and a failed read ends the walk.
  for (int markers = 0; markers < 10000 && !in.Failed(); ++markers) {
    if (in.U8() != 0xFF) return false;
    uint8_t code = in.U8();
    while (code == 0xFF && !in.Failed()) code = in.U8();  // fill bytes
    // Another start of image, an end of image, TEM or a restart marker before any frame header
    // makes the stream one this check does not accept.
    if (code == 0xD8 || code == 0xD9 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
      return false;  // no frame header before the data
    }
    // The length counts its own two bytes, so a value of 2 gives an empty segment.
    const int length = in.U16BE();
    if (length < 2 || in.Failed()) return false;
    ByteReader segment = in.Take(length - 2);
    if (segment.Size() != length - 2) return false;
    if (code == 0xE0 && segment.Size() >= 5) {
      uint8_t id[5];
      segment.Read(id, 5);
      jfif = id[0] == 'J' && id[1] == 'F' && id[2] == 'I' && id[3] == 'F' && id[4] == 0;
    } else if (code == 0xEE && segment.Size() >= 12) {
      uint8_t id[12];
      segment.Read(id, 12);
      if (id[0] == 'A' && id[1] == 'd' && id[2] == 'o' && id[3] == 'b' && id[4] == 'e') {
        adobeTransform = id[11];
      }
    } else if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) {
      // Huffman baseline, extended and progressive frames only.
      if (code != 0xC0 && code != 0xC1 && code != 0xC2) return false;
      // The frame header holds precision, height, width and component count, then three bytes per
      // component (id, sampling, table), of which only the id is kept.
      const int precision = segment.U8();
      frame.height = segment.U16BE();
      frame.width = segment.U16BE();
      frame.components = segment.U8();
      if (segment.Failed() || precision != 8 || frame.width < 1 || frame.height < 1) return false;
      if (frame.components == 1) return true;
      if (frame.components != 3) return false;
      uint8_t ids[3] = {};
      for (uint8_t& id : ids) {
        id = segment.U8();
        segment.Skip(2);
      }
      if (segment.Failed()) return false;
      // An Adobe transform of 0 or 1 (no transform or YCbCr) decides the answer; any other value
      // refuses the stream.
      if (adobeTransform >= 0) return adobeTransform <= 1;
      // Without either marker our decoder takes R, G, B component ids as RGB; a DCTDecode filter
      // would take them as YCbCr.
      return jfif || !(ids[0] == 'R' && ids[1] == 'G' && ids[2] == 'B');
    }
  }
  // This is reached after 10000 markers, or when the reader fails before any frame header.
  return false;
}

}  // namespace qv::pagedata
