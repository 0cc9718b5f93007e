// Fuzz target of content detection, and of the PDF page count scan that reads whole files.
#include <cstddef>
#include <cstdint>

#include "codecs/byte_reader.h"
#include "codecs/pdf_page_count.h"
#include "io/detect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::ByteReader in = qv::ByteReader::FromMemory(data, size);
  const int format = FindStreamFormat(in);
  if (in.Tell() != 0 || in.Failed()) __builtin_trap();  // detection leaves the reader as it was
  if (format < 0 || format > 99) __builtin_trap();
  // Detection from a later position sees only the bytes from there on.
  if (size > 3) {
    in.Seek(3);
    FindStreamFormat(in);
    if (in.Tell() != 3) __builtin_trap();
  }
  qv::ByteReader pdf = qv::ByteReader::FromMemory(data, size);
  if (qv::CountPdfPages(pdf) < 0) __builtin_trap();
  return 0;
}
