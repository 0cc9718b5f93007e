// A stand-in document writer for the PDF and PostScript rows of the codec table: "begin", a line
// per page naming the page's pixel format, "end".
#pragma once

#include <memory>
#include <string>

#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "image/bitmap.h"

namespace qvtest {

class LineDocument : public qv::DocumentWriter {
 public:
  explicit LineDocument(qv::ByteWriter& out) : out_(out) { out_.Write("begin\n"); }
  bool AddPage(TImBitmap& bitmap, TIOParams&, qv::Progress&) override {
    return out_.Write("page " + std::string(PixelFormatName(bitmap.PixelFormat())) + "\n");
  }
  bool Finish(TIOParams&, qv::Progress&) override { return out_.Write("end\n"); }

 private:
  qv::ByteWriter& out_;
};
inline std::unique_ptr<qv::DocumentWriter> BeginLines(qv::ByteWriter& out, TIOParams&,
                                                      qv::Progress&) {
  return std::make_unique<LineDocument>(out);
}

}  // namespace qvtest
