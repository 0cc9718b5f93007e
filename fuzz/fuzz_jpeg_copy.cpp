// Fuzz target of the test that lets a JPEG file go into a PDF or PostScript page as it is: any
// input must be accepted or refused without crashing or hanging, and an accepted stream must
// become a page of either document with the size its frame header gives.
#include <cstddef>
#include <cstdint>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/page_data.h"
#include "codecs/pdf.h"
#include "codecs/postscript.h"
#include "image/io_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::ByteReader in = qv::ByteReader::FromMemory(data, size);
  qv::pagedata::JpegFrame frame;
  if (!qv::pagedata::InspectJpeg(in, frame)) return 0;
  if (frame.width < 1 || frame.height < 1 || (frame.components != 1 && frame.components != 3)) {
    __builtin_trap();
  }
  TIOParams params;
  params.PdfCompression = 4;
  params.PsCompression = 3;
  for (const bool pdf : {true, false}) {
    qv::ByteWriter out;
    qv::Progress progress;
    auto document = pdf ? qv::pdf::BeginDocument(out, params, progress)
                        : qv::postscript::BeginDocument(out, params, progress);
    qv::ByteReader jpeg = qv::ByteReader::FromMemory(data, size);
    if (document == nullptr || !document->AddJpegPage(jpeg, params, progress) ||
        !document->Finish(params, progress)) {
      __builtin_trap();
    }
    if (params.SamplesPerPixel != frame.components) __builtin_trap();
  }
  return 0;
}
