// The metadata the writers of WebP, HEIC, AVIF and JPEG XL files embed beside the pixels, taken
// from the writer's parameters in one place: the EXIF fields (HasExif), the XMP packet (Xmp()) and
// the colour profile (InputICCProfile). What a picture carries gets there through the run's
// CarryMetadata (app/core/output_options.h); a writer only asks MetadataToEmbed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TIOParams;

namespace qv {

struct EmbeddedMetadata {
  // The EXIF block as these containers hold it: the TIFF structure ("II*\0" …) without the
  // "Exif\0\0" that precedes it in a JPEG APP1 segment. Empty without EXIF, or when the block
  // would exceed what one JPEG segment holds (the limit of BuildExif).
  std::vector<uint8_t> exif;
  std::string xmp;  // the XMP packet, or empty
  // An ICC profile of the samples the writer stores (RGB, or grey where asked), unless it is the
  // sRGB profile every reader assumes anyway.
  std::vector<uint8_t> icc;

  bool Empty() const { return exif.empty() && xmp.empty() && icc.empty(); }
};

// The metadata of `params` to embed (ExifNote tells what the EXIF block left out). Containers that
// turn the picture themselves (`containerTurns`: HEIF's rotation and mirroring, set from the EXIF
// orientation) get orientation 1 in the EXIF block and the XMP packet, so that no reader turns the
// picture twice. `greySamples`: the writer stores grey samples, so only a grey profile fits them.
EmbeddedMetadata MetadataToEmbed(TIOParams& params, bool containerTurns = false,
                                 bool greySamples = false);

}  // namespace qv
