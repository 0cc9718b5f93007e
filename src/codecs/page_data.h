// What the PDF and PostScript writers share: the first step of every page (its checks), how an
// image is fitted onto the paper, the page data coders (run-length with its end-of-data code,
// CCITT, LZW through the TIFF hook, JPEG), and the test and the read that let a JPEG file go into
// a document as it is.
//
// A page goes the same way in both writers: EncodePage makes it apart from the document
// (StartImagePage, then the writer's own coding), AddEncodedPage places it (the writer's own
// page lines or objects, with the size from Fit), and AddPage is the two in a row; AddJpegPage
// places the data TakeJpegData read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/codec.h"

namespace qv::pagedata {

// A page of a PDF or PostScript document made apart from the document (the writer adds its coded
// data): its size, or nothing at all for an empty bitmap.
struct ImagePage : EncodedPage {
  bool empty = false;  // an empty bitmap adds no page
  int width = 0, height = 0;
};

// The first step of a page of `format` (fmtPDF, fmtPS): an empty bitmap makes an empty page
// (true, nothing more to code); otherwise the bitmap must be im24RGB or im1g (else false, through
// `progress`), the page gets its size and `params` its bits and samples.
bool StartImagePage(TImBitmap& bitmap, TIOParams& params, Progress& progress, int format,
                    ImagePage& page);

// Drawn size of a W × H image in an area of availW × availH points: the scale is the smaller of
// the two ratios, each side is the integer size times the scale in extended precision, truncated,
// and at least 1. An area of no size or less still gives 1 × 1.
struct DrawnSize {
  int64_t width = 1;
  int64_t height = 1;
};
DrawnSize Fit(int width, int height, double availWidth, double availHeight);

// Run-length code of the filter RunLengthDecode: runs of 2 to 128 equal bytes as (257 - run,
// byte), other stretches as (length - 1, bytes) of up to 128 bytes, then the end code 128.
void RunLengthEncode(const uint8_t* data, std::size_t length, std::vector<uint8_t>& out);

// The rows of an im1g bitmap as stored (1 white), ceil(W / 8) bytes each, joined.
std::vector<uint8_t> JoinBitRows(TImBitmap& bitmap);

// CCITT code of an im1g bitmap for a CCITTFaxDecode filter with BlackIs1 true: the rows go to the
// coder as stored, so the decoder's ones are the stored ones (white). Group 4, or Group 3 with
// two-dimensional rows after a first one-dimensional row, each row after an EOL. Padded with zero
// bytes to a multiple of 4. False when the coder produced nothing (it is not available).
bool EncodeCcitt(TImBitmap& bitmap, bool group4, std::vector<uint8_t>& out);

// LZW code (LZWDecode) of the rows of `bitmap` through the TIFF LZW encoder hook: im24RGB rows in
// red, green, blue order, im1g rows as stored. Fails with kUnsupported when no encoder is
// installed.
bool EncodeLzw(TImBitmap& bitmap, TIOParams& params, Progress& progress, int format,
               std::vector<uint8_t>& out);

// Rows of an im24RGB bitmap in red, green, blue order, top row first.
void RgbRows(TImBitmap& bitmap, Progress& progress, std::vector<uint8_t>& out);

// Flate code (FlateDecode, a zlib stream) of `height` rows of `rowBytes` bytes, each row filtered
// first with the PNG filter that suits it best (the smallest sum of absolute differences, the
// filter None among them), as DecodeParms << /Predictor 15 /Colors c /BitsPerComponent b
// /Columns w >> describe them. `bytesPerPixel` is the filter's pixel distance (1 below 8 bits a
// pixel). `rows` holds the rows one after another; it is filtered in place.
void EncodeFlate(std::vector<uint8_t>& rows, int height, int64_t rowBytes, int bytesPerPixel,
                 std::vector<uint8_t>& out);

// True when every pixel of an im24RGB bitmap has equal red, green and blue.
bool IsGrey(const TImBitmap& bitmap);

// JPEG stream of `bitmap` with the JPEG settings of `params`.
bool EncodeJpeg(TImBitmap& bitmap, TIOParams& params, Progress& progress,
                std::vector<uint8_t>& out);

// A JPEG stream that a DCTDecode filter shows exactly as our own decoder does, so that a document
// can take the stream as it is: 8-bit samples, Huffman coded (baseline, extended or progressive),
// one component (grey) or three (YCbCr; RGB only when an Adobe marker says so).
struct JpegFrame {
  int width = 0;
  int height = 0;
  int components = 0;
};
// Reads the markers from the reader's position up to the frame header. False (with `frame` left
// partly filled) for any other stream.
bool InspectJpeg(ByteReader& in, JpegFrame& frame);

// The stream of `jpeg` (the whole reader) for a page of `format` that takes it as it is: only
// when the document codes its pages as JPEG (`jpegPages`) and InspectJpeg accepts the stream.
// Fills `frame` and `data` and sets the bits and samples of `params`; false, through `progress`,
// otherwise.
bool TakeJpegData(ByteReader& jpeg, bool jpegPages, int format, TIOParams& params,
                  Progress& progress, JpegFrame& frame, std::vector<uint8_t>& data);

}  // namespace qv::pagedata
