/*
 * Gathers the EXIF block, XMP packet and ICC profile that a container writer embeds, taking each
 * from the writer's TIOParams and returning them in one EmbeddedMetadata.
 */
#include "codecs/embedded_metadata.h"

#include "codecs/exif.h"
#include "codecs/xmp.h"
#include "image/icc.h"
#include "image/io_params.h"

namespace qv {

EmbeddedMetadata MetadataToEmbed(TIOParams& params, bool containerTurns, bool greySamples) {
  EmbeddedMetadata metadata;
  if (params.HasExif) {
    const int orientation = params.ExifOrientation;
    // The orientation is forced to 1 only while the block is built and restored right after, so
    // `params` ends as it began apart from ExifNote.
    if (containerTurns) params.ExifOrientation = 1;
    std::vector<uint8_t> block = exif::BuildExif(params, &params.ExifNote);
    params.ExifOrientation = orientation;
    if (block.size() > exif::kHeaderSize) {
      metadata.exif.assign(block.begin() + static_cast<std::ptrdiff_t>(exif::kHeaderSize),
                           block.end());
    }
  }
  metadata.xmp = containerTurns && params.ExifOrientation > 1
                     ? xmp::WithOrientation(params.Xmp(), 1)
                     : params.Xmp();
  const TImICC& profile = params.InputICCProfile;
  // The profile is kept only when its colour space fits the stored samples and its bytes differ
  // from the default profile.
  if (profile.IsValid() && profile.ColorSpace() == (greySamples ? kIccSigGray : kIccSigRgb) &&
      profile.Raw() != params.DefaultICCProfile.Raw()) {
    metadata.icc = profile.Raw();
  }
  return metadata;
}

}  // namespace qv
