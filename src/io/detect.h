// Content detection: which format a stream or file holds.
#pragma once

#include <string>

namespace qv {
class ByteReader;
}

// Format id of the bytes from the reader's position on (0 when nothing matches). The probes run
// in a fixed order — stream headers, GIF, PCX, BMP, TIFF and its camera-raw relatives, then PNG,
// DICOM, icons, TGA, PXM, JPEG 2000, AVI, DCX, metafiles, PSD and the vector files, then JPEG by
// its start-of-image marker, then formats registered at run time. The position is left as it was.
int FindStreamFormat(qv::ByteReader& in);

// Format of a file. 0 when the name is empty or the file does not exist. Content and extension
// are both looked at: a camera-raw extension on TIFF content gives camera raw; a format
// registered at run time wins by its extension. Then `mode` 0 gives the content's format; 1 keeps
// it only when the extension agrees (icons and cursors either way); 2 gives the content's format,
// or the extension's when the content says nothing.
int FindFileFormat(const std::string& fileName, int mode);
