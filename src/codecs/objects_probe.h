// Content test of the objects file of the text-watermark editor (format id 27, extension ALL):
// the reader and writer live in vect/ (they need the object store); detection only needs this.
#pragma once

#include "codecs/byte_reader.h"

namespace qv::objects {

// The first int32 (the offset of the object section) does not exceed the file size, the layer
// section starts with "LAYEREDCANVAS", and at that offset stand "VOF" and a version character
// "1" … "W". The reader's position may move.
bool IsAll(ByteReader& in);

}  // namespace qv::objects
