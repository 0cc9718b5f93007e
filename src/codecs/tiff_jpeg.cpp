/*
 * Wraps libjpeg to decode the JPEG data of a TIFF strip or tile, joined to its JPEGTables stream,
 * into a caller's sample buffer, and to encode a whole page as one stream appended to a vector.
 * Each run of libjpeg calls goes through Protected, which sets a jump point in CallProtected;
 * ErrorExit longjmps back there with the formatted message, and the caller then returns false.
 * EmitMessage records how many rows came before the data ended early. CountScans, installed as the
 * progress monitor, stops streams that have too many scans. Once the decompressor or compressor
 * exists, every return path destroys it, and Encode frees the memory buffer that libjpeg grew.
 */
#include "codecs/tiff_jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <jerror.h>
#include <jpeglib.h>

namespace qv::tiffjpeg {

namespace {

// Errors leave libjpeg by longjmp to the setjmp of CallProtected; only C frames and the
// destructor-free lambdas below lie between the two.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  // Rows decoded from the data before they ended (libjpeg fills the rest), -1 while they last.
  int rowsBeforeEnd = -1;
};

// Casting the error pointer back to an ErrorManager works because pub is its first member. The
// message is formatted into the struct, and the longjmp returns to the setjmp in CallProtected, so
// this never returns to libjpeg.
[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings are passed over, but for the end of the data: the rows whose blocks were all read by
// then are noted. In a later scan of a progressive stream every row has been read once.
void EmitMessage(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  // Level -1 marks a warning. Only the first premature-end warning of a decompressor is kept, so
  // later repeats do not change the count.
  if (level != -1 || cinfo->err->msg_code != JWRN_JPEG_EOF || !cinfo->is_decompressor ||
      err->rowsBeforeEnd >= 0) {
    return;
  }
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  // In the first scan, the finished rows are the iMCU rows read times the rows each covers:
  // input_iMCU_row 3 with max_v_samp_factor 2 gives 3 × 2 × 8 = 48. The min caps a partial last
  // iMCU row at the image height.
  const int rows = d->input_scan_number > 1
                       ? static_cast<int>(d->image_height)
                       : static_cast<int>(d->input_iMCU_row) * d->max_v_samp_factor * DCTSIZE;
  err->rowsBeforeEnd = std::min(rows, static_cast<int>(d->image_height));
}
// Replaces libjpeg's default output, which prints messages to stderr, with nothing.
void OutputMessage(j_common_ptr) {}

void InitErrors(ErrorManager& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.emit_message = EmitMessage;
  err.pub.output_message = OutputMessage;
  err.message[0] = '\0';
}

// Kept out of line so that setjmp has a frame of its own for the longjmp to return to. setjmp
// returns nonzero only when ErrorExit jumped here, and the call then counts as failed.
[[gnu::noinline]] bool CallProtected(ErrorManager& err, void (*call)(void*), void* context) {
  if (setjmp(err.jump) != 0) return false;
  call(context);
  return true;
}

// Turns any callable into the function pointer and context that CallProtected takes: a captureless
// lambda casts the context back to F and calls it.
template <class F>
bool Protected(ErrorManager& err, F&& f) {
  return CallProtected(
      err, [](void* c) { (*static_cast<std::remove_reference_t<F>*>(c))(); }, &f);
}

// Scans beyond this many are refused (a progressive stream of a small strip needs few).
constexpr int kMaxScans = 200;

// libjpeg calls this while decoding. Once input_scan_number passes kMaxScans, the decode stops
// with JERR_NOTIMPL through ErrorExit.
void CountScans(j_common_ptr cinfo) {
  if (cinfo->is_decompressor) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans) ERREXIT(cinfo, JERR_NOTIMPL);
  }
}

}  // namespace

bool Decode(const DecodeRequest& request, uint8_t* out, std::string* error, int* rowsBeforeEnd) {
  // Set to -1 first, so every early return reports that the data did not end early.
  if (rowsBeforeEnd != nullptr) *rowsBeforeEnd = -1;
  // The tables (without their end marker) and the data (without their start marker) as one
  // stream, so that one header read sees both.
  std::vector<uint8_t> stream;
  const uint8_t* data = request.data;
  std::size_t length = request.length;
  // Joining needs at least 4 bytes of tables and data that begin with the SOI marker FF D8.
  // Otherwise the data are decoded alone.
  if (request.tables != nullptr && request.tablesLen >= 4 && length >= 2 && data[0] == 0xFF &&
      data[1] == 0xD8) {
    std::size_t tablesLen = request.tablesLen;
    // A tables stream that ends in EOI (FF D9) would end the joined stream before the data. For
    // example, 300 bytes of tables become 298, followed by the data from their third byte on.
    if (request.tables[tablesLen - 2] == 0xFF && request.tables[tablesLen - 1] == 0xD9) {
      tablesLen -= 2;
    }
    stream.reserve(tablesLen + length);
    stream.insert(stream.end(), request.tables, request.tables + tablesLen);
    stream.insert(stream.end(), data + 2, data + length);
    data = stream.data();
    length = stream.size();
  }
  // Also checks the joined stream. Fewer than 4 bytes cannot hold both SOI and EOI.
  if (length < 4) {
    *error = "JPEG data too short";
    return false;
  }

  jpeg_decompress_struct cinfo;
  ErrorManager err;
  InitErrors(err);
  cinfo.err = &err.pub;
  jpeg_progress_mgr progressMgr;
  progressMgr.progress_monitor = CountScans;
  std::vector<JSAMPLE> row;
  // Set inside the protected call when the component count disagrees. It is kept apart from ok so
  // the error message can tell the two failures apart.
  bool componentsOk = true;
  const bool ok = Protected(err, [&] {
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &progressMgr;
    // data may point into stream, so stream has to outlive the decompressor.
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(length));
    jpeg_read_header(&cinfo, TRUE);
    // Photometric 0 and 1 both give grey output. For 2, 5 and 6, the stream's colour space is
    // forced only when the component count fits, so the TIFF tag overrides libjpeg's guess from
    // the markers; YCbCr is converted to RGB.
    switch (request.photometric) {
      case 1:
      case 0:
        cinfo.out_color_space = JCS_GRAYSCALE;
        break;
      case 2:
        cinfo.jpeg_color_space = cinfo.num_components == 3 ? JCS_RGB : cinfo.jpeg_color_space;
        cinfo.out_color_space = JCS_RGB;
        break;
      case 6:
        cinfo.jpeg_color_space = cinfo.num_components == 3 ? JCS_YCbCr : cinfo.jpeg_color_space;
        cinfo.out_color_space = JCS_RGB;
        break;
      case 5:
        cinfo.jpeg_color_space = cinfo.num_components == 4 ? JCS_CMYK : cinfo.jpeg_color_space;
        cinfo.out_color_space = JCS_CMYK;
        break;
      default:
        break;
    }
    jpeg_start_decompress(&cinfo);
    // Checked after jpeg_start_decompress, once output_components reflects the chosen
    // out_color_space. Rows of another width would not match the stride of out.
    if (cinfo.output_components != request.components) {
      componentsOk = false;
      jpeg_abort_decompress(&cinfo);
      return;
    }
  });
  if (!ok || !componentsOk) {
    *error = !ok ? err.message : "JPEG data with another number of components";
    // Runs on both failure paths, the error jump and the component mismatch.
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // outRow is the stride of out and jpegRow is the width of a decoded row; only the smaller is
  // copied. For example, width 100 with output_width 128 and 3 components copies 300 of 384 bytes.
  const std::size_t outRow = static_cast<std::size_t>(request.width) * request.components;
  const std::size_t jpegRow = static_cast<std::size_t>(cinfo.output_width) * request.components;
  row.resize(jpegRow);
  const std::size_t copy = std::min(outRow, jpegRow);
  const int height = request.height;
  JSAMPROW rowPtr = row.data();
  // Rows go one at a time through the scratch row. Rows at or past height are decoded but dropped,
  // so the stream is still read through to jpeg_finish_decompress.
  const bool rowsOk = Protected(err, [&] {
    while (cinfo.output_scanline < cinfo.output_height) {
      const JDIMENSION y = cinfo.output_scanline;
      jpeg_read_scanlines(&cinfo, &rowPtr, 1);
      if (y < static_cast<JDIMENSION>(height)) std::memcpy(out + y * outRow, row.data(), copy);
    }
    jpeg_finish_decompress(&cinfo);
  });
  if (!rowsOk) *error = err.message;
  // Reported even on failure, since the premature-end warning may have come before the error.
  if (rowsBeforeEnd != nullptr) *rowsBeforeEnd = err.rowsBeforeEnd;
  jpeg_destroy_decompress(&cinfo);
  return rowsOk;
}

bool Encode(const uint8_t* rows, int width, int height, int components, bool ycbcr, int quality,
            std::vector<uint8_t>& out, std::string* error) {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  InitErrors(err);
  cinfo.err = &err.pub;
  // jpeg_mem_dest allocates and grows this buffer. It is freed after the compressor is destroyed,
  // on both paths.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok = Protected(err, [&] {
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    // Any component count other than 1 or 4 is declared RGB.
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    if (components == 3) {
      jpeg_set_colorspace(&cinfo, ycbcr ? JCS_YCbCr : JCS_RGB);
      // Luma sampled 2 × 2 against the chroma's 1 × 1 gives the 2 × 2 chroma subsampling.
      if (ycbcr) {
        cinfo.comp_info[0].h_samp_factor = 2;
        cinfo.comp_info[0].v_samp_factor = 2;
      }
    } else if (components == 4) {
      jpeg_set_colorspace(&cinfo, JCS_CMYK);
    }
    // No JFIF or Adobe marker: the TIFF tags say what the samples are.
    cinfo.write_JFIF_header = FALSE;
    cinfo.write_Adobe_marker = FALSE;
    // Quality is clamped to 1..100, so 0 becomes 1 and 120 becomes 100. TRUE forces
    // baseline-compatible quantisation tables.
    jpeg_set_quality(&cinfo, quality < 1 ? 1 : quality > 100 ? 100 : quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      // Each row starts width × components bytes after the previous one. const_cast is needed
      // because jpeg_write_scanlines takes non-const row pointers.
      auto row = const_cast<JSAMPROW>(rows + static_cast<std::size_t>(cinfo.next_scanline) *
                                                 static_cast<std::size_t>(width) * components);
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
  });
  if (ok) {
    // The stream is appended after whatever out already holds.
    out.insert(out.end(), buffer, buffer + size);
  } else {
    *error = err.message;
  }
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return ok;
}

}  // namespace qv::tiffjpeg
