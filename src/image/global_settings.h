// Process-wide defaults shared by the image buffer, the I/O parameters and the codecs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// LZW coders of GIF and TIFF: hooks filled by qv::InstallCodecHooks (at TImageIO's start-up) and
// copied into every TIOParams when it is reset, so a caller can put its own coder in their place.
//
// GIF: the codec hands the coder its view of the frame being read or written (defined by the GIF
// codec); the coder returns false when the data cannot be decoded.
struct TImGifLzwContext;
using TImGifLzwDecodeProc = bool (*)(TImGifLzwContext& context);
using TImGifLzwEncodeProc = bool (*)(TImGifLzwContext& context);
// TIFF, one row per call. Decoder: (coded strip data, its length, row length, state slot, fill
// order) -> the next decoded row, or nullptr when decoding failed; called with no data to release
// the state. Encoder: (row, row length, output, state slot); the first call creates the state, a
// call without a row writes the pending code and the end code and releases the state.
using TImTiffLzwDecodeProc = const uint8_t* (*)(const uint8_t* data, std::size_t dataLen,
                                                int64_t rowLen, void** state, int fillOrder);
using TImTiffLzwEncodeProc = void (*)(const uint8_t* row, int64_t rowLen, std::vector<uint8_t>* out,
                                      void** state);

// Defaults of the per-format parameters, copied into a TIOParams whenever it is reset.
struct TImParamDefaults {
  bool AdjustOrientation = false;
  bool RawHalfSize = false;
  int JpegQuality = 80;
  int JpegDCTMethod = 0;
  int JpegScale = 1;
  int RawMaxWidth = 800;
  int RawMaxHeight = 800;
  bool RawAutoAdjustColors = false;
  bool RawUseCameraWB = false;
  bool SystemCodecEnabled = false;
};

class TImGlobalSettings {
 public:
  // The single instance, created on first use.
  static TImGlobalSettings& Instance();

  int DefaultDpiX = 300;
  int DefaultDpiY = 300;

  // Grey = (red × GreyWeightRed + green × GreyWeightGreen + blue × GreyWeightBlue) div 100.
  int GreyWeightRed = 21;
  int GreyWeightGreen = 71;
  int GreyWeightBlue = 8;

  // Pixel stores larger than this many bytes go to a temporary file; negative means "physical
  // memory ÷ 1.1".
  int64_t BitmapMinFileSize = -1;
  bool FileFallback = true;
  bool AllowSegmentedMemory = true;
  std::string TempFolder;

  // Largest pixel store, in bytes, a bitmap may ask for (pixels plus row padding). Sizes read
  // from files are checked against this before anything is allocated. Negative (the default)
  // means what this machine can hold: see BitmapByteLimit. Tests and fuzzers set a small value.
  int64_t MaxBitmapBytes = -1;

  // The largest store one bitmap may have: MaxBitmapBytes when it is 0 or more, else the larger
  // of the physical memory and the free disk of the temporary folder (for the file-backed store),
  // within half the address space the process may have.
  int64_t BitmapByteLimit() const;
  // The largest store one bitmap may take in memory: MaxBitmapBytes when it is 0 or more, else
  // the physical memory, and at most half the address space the process may have (so that a
  // second image, a writer's copy, still fits). Larger stores live in a temporary file, so that
  // no allocation passes the kernel's overcommit check only to end in the out-of-memory killer.
  int64_t MemoryByteLimit() const;
  // The machine's side of the two limits (whatever MaxBitmapBytes says).
  static int64_t PhysicalBytes();
  static int64_t AddressSpaceBytes();

  // Raster size of drawn vector pictures (metafiles): at most this many pixels and this long a
  // side.
  int64_t MetafileMaxPixels = 64000000;
  int MetafileMaxSide = 8000;

  bool ColorManagedConversion = true;
  bool ApplyEmbeddedProfiles = false;

  // Quantizer choice for reductions to a palette: -1 automatic, 0 neural net, 1 median cut.
  int QuantizerAlgorithm = -1;
  // Neural-net sampling quality: -1 automatic, else 0 … 100.
  int QuantizerQuality = -1;

  TImGifLzwDecodeProc GifLzwDecoder = nullptr;
  TImGifLzwEncodeProc GifLzwEncoder = nullptr;
  TImTiffLzwDecodeProc TiffLzwDecoder = nullptr;
  TImTiffLzwEncodeProc TiffLzwEncoder = nullptr;

  TImParamDefaults ParamDefaults;

 private:
  TImGlobalSettings() = default;
};

// Widest or tallest image any bitmap accepts.
inline constexpr int kMaxBitmapDimension = 1 << 20;
