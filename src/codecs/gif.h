// GIF (format id 2, extension GIF): GIF87a and GIF89a files read frame by frame, animation frames
// composed onto the logical screen with their disposal methods, single-frame files written with
// one graphic control and one comment extension. The LZW coding itself goes through the hooks of
// TIOParams (codecs/gif_lzw.h).
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/codec.h"

// Reads frame GifImageIndex of the GIF at the reader's position (clamped to the last frame) into
// `bitmap` and `params`, counting every frame into `*imageCount`. Unless `ignoreTransparency`, a
// frame with a transparent index puts its mask (im8g, 0 where transparent) into `*mask`.
// `paramsOnly`: fill `params`, decode no pixels.
bool ReadGifStream(qv::ByteReader& in, TImBitmap& bitmap, int* imageCount, bool ignoreTransparency,
                   std::unique_ptr<TImBitmap>* mask, bool paramsOnly, qv::Progress& progress,
                   TIOParams& params);

// Writes `bitmap` as a complete single-frame GIF (header, one frame, trailer) as `params` asks
// (BitsPerSample, GifVersion, GifDelayTime, GifDisposal, GifInterlaced, GifComments, ...). An
// image with an alpha channel gets a transparent index for every pixel whose alpha is not 255.
bool WriteGifStream(qv::ByteWriter& out, TImBitmap& bitmap, TIOParams& params,
                    qv::Progress& progress);

namespace qv::gif {

// "GIF" and a screen descriptor.
bool IsGif(ByteReader& in);

// The GIF load of the I/O dispatch: frames 0 … GifImageIndex composed onto the screen (or, with
// GifFrameOnly or a single frame, the chosen frame alone), transparency as the alpha channel.
bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly);
bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress);
// The colour behind the picture that a GIF load hands to the I/O object: the frame's transparent
// colour when it has one, else the screen's background colour.
TRGB BackgroundOf(const TIOParams& params);
// Number of frames, 0 when the file cannot be read.
int CountFrames(ByteReader& in);

}  // namespace qv::gif
