// Writes the seed corpora of fuzz_jpeg and fuzz_exif with the project's own JPEG writer:
//   make_jpeg_seeds FUZZ_FOLDER
// The seeds are committed; this program documents them and makes them again when needed. Each is
// a few hundred bytes: small images in every stored colour space, progressive, with EXIF (GPS and
// a thumbnail), ICC chunks, IPTC, XMP and a comment.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "codecs/exif.h"
#include "codecs/jpeg.h"
#include "image/bitmap.h"
#include "image/io_params.h"

namespace {

void Save(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void Picture(TImBitmap& b, int w, int h) {
  b.Allocate(w, h, im24RGB);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      b.SetPixel(x, y, MakeRGB(static_cast<uint8_t>(x * 30), static_cast<uint8_t>(y * 30), 128));
    }
  }
}

std::vector<uint8_t> Jpeg(TImBitmap& b, TIOParams& p) {
  qv::ByteWriter out;
  qv::Progress progress;
  qv::jpeg::Write(out, b, p, progress);
  return out.TakeBytes();
}

void FullExif(TIOParams& p) {
  p.HasExif = true;
  p.ExifMake = "Maker";
  p.ExifModel = "Model";
  p.ExifOrientation = 6;
  p.ExifDateTime = "2024:01:02 03:04:05";
  p.ExifXPTitle = "Title";
  p.ExifExposureTime = 0.004;
  p.ExifFNumber = 2.8;
  p.ExifISOSpeedRatings = {100, -1};
  p.ExifVersion = "0230";
  p.ExifUserComment = "comment";
  p.ExifUserCommentCode = "ASCII";
  p.ExifInteropIndex = "R98";
  p.ExifTags = {33434, 33437, 34855, 36864, 37510};
  p.GpsLatitudeRef = "N";
  p.GpsLatitudeDegrees = 48;
  p.GpsLatitudeMinutes = 8;
  p.GpsLatitudeSeconds = 30.5;
  p.GpsAltitude = 519;
  p.GpsDateStamp = "2024:01:02";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string jpegDir = std::string(argv[1]) + "/corpus/fuzz_jpeg/";
  const std::string exifDir = std::string(argv[1]) + "/corpus/fuzz_exif/";
  TImBitmap b;
  Picture(b, 8, 8);
  const char* names[] = {"rgb.jpg", "grey.jpg", "ycbcr.jpg", "cmyk.jpg", "ycck.jpg"};
  for (int cs = 0; cs < 5; ++cs) {
    TIOParams p;
    p.JpegColorSpace = cs;
    p.JpegQuality = 50;
    Save(jpegDir + names[cs], Jpeg(b, p));
  }
  {
    TIOParams p;
    p.JpegProgressive = true;
    p.JpegChromaSubsampling = 0;
    Picture(b, 17, 9);
    Save(jpegDir + "progressive-2x1.jpg", Jpeg(b, p));
  }
  {
    TIOParams p;
    FullExif(p);
    p.ExifThumbnail = std::make_unique<TImBitmap>();
    Picture(*p.ExifThumbnail, 4, 3);
    p.JpegMarkers.push_back(TImJpegMarker{0xFE, {'h', 'i'}});
    p.IptcItems.push_back(TImIptcItem{2, 5, {'o', 'b', 'j'}});
    p.IptcUserChanged = true;
    p.SetXmp("<x:xmpmeta/>");
    Picture(b, 8, 8);
    const std::vector<uint8_t> jpeg = Jpeg(b, p);
    Save(jpegDir + "exif-iptc-xmp.jpg", jpeg);
    const std::vector<uint8_t> block = qv::exif::BuildExif(p);
    Save(exifDir + "gps-thumbnail.tif", std::vector<uint8_t>(block.begin() + 6, block.end()));
    p.ExifThumbnail.reset();
    const std::vector<uint8_t> plain = qv::exif::BuildExif(p);
    Save(exifDir + "gps.tif", std::vector<uint8_t>(plain.begin() + 6, plain.end()));
  }
  {
    // A profile in two chunks (the writer splits at 32000 bytes; these chunks are made by hand).
    TIOParams p;
    std::vector<uint8_t> a = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 2, 'a'};
    std::vector<uint8_t> c = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 2, 2, 'b'};
    p.JpegMarkers.push_back(TImJpegMarker{0xE2, a});
    p.JpegMarkers.push_back(TImJpegMarker{0xE2, c});
    Save(jpegDir + "icc-chunks.jpg", Jpeg(b, p));
  }
  // A big-endian EXIF structure with one ASCII entry and an EXIF directory.
  const std::vector<uint8_t> motorola = {
      'M',  'M',  0, 42, 0, 0, 0, 8,                                 // header
      0,    2,                                                       // two entries
      1,    15,   0, 2,  0, 0, 0, 4, 'A', 'B', 'C', 0,               // 271 make "ABC"
      0x87, 0x69, 0, 4,  0, 0, 0, 1, 0,   0,   0,   38,              // 34665 EXIF directory
      0,    0,    0, 0,                                              // no IFD 1
      0,    1,                                                       // one entry
      0x82, 0x9D, 0, 5,  0, 0, 0, 1, 0,   0,   0,   56, 0, 0, 0, 0,  // 33437 F-number
      0,    0,    0, 28, 0, 0, 0, 10};                               // 2.8
  Save(exifDir + "big-endian.tif", motorola);
  std::puts("seeds written");
  return 0;
}
