// Small edits of XMP packets (the RDF/XML text that JPEG APP1, PNG iTXt, TIFF tag 700 and PSD
// resource 1060 carry) without a full XML parser: the packet is kept as it is, byte for byte,
// except for the value changed.
#pragma once

#include <string>

namespace qv::xmp {

// The tiff:Orientation value of the packet (an attribute tiff:Orientation="6" or an element
// <tiff:Orientation>6</tiff:Orientation>), or 0 when it has none.
int Orientation(const std::string& packet);

// The packet with its tiff:Orientation value replaced by `orientation` (1 … 8). A packet without
// the property comes back unchanged: the EXIF block, which every reader consults first, says it.
std::string WithOrientation(const std::string& packet, int orientation);

}  // namespace qv::xmp
