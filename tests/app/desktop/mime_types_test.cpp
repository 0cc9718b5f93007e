// The MIME types the desktop files get follow the format table: every format with a reader brings
// the types of its extensions, and a format that gains a reader joins the list.
#include "app/desktop/mime_types.h"

#include <gtest/gtest.h>

#include "codecs/format_table.h"

namespace {

bool ReadNothing(qv::ByteReader&, TImBitmap&, TIOParams&, qv::Progress&, bool) {
  return false;
}

TEST(ReadableMimeTypes, HoldTheTypesOfTheReadableFormatsOnly) {
  const QStringList types = qv::ReadableMimeTypes();
  for (const char* type :
       {"image/bmp", "image/jpeg", "image/png", "image/tiff", "image/gif", "image/jp2",
        "image/x-portable-pixmap", "image/vnd.microsoft.icon", "image/x-adobe-dng",
        "image/x-canon-cr2", "image/webp", "image/heif", "image/avif", "image/wmf", "image/emf",
        "image/jxl"}) {
    EXPECT_TRUE(types.contains(QLatin1String(type))) << type;
  }
  for (const QString& type : types) EXPECT_TRUE(type.startsWith("image/")) << type.toStdString();
  EXPECT_FALSE(types.contains(QStringLiteral("application/pdf")));  // written, not read
  EXPECT_FALSE(types.contains(QStringLiteral("image/svg+xml")));    // a row without a reader
  QStringList sorted = types;
  sorted.sort();
  sorted.removeDuplicates();
  EXPECT_EQ(types, sorted);
}

TEST(ReadableMimeTypes, AFormatThatGainsAReaderJoins) {
  qv::CodecEntry reader;
  reader.format = fmtSVG;
  reader.read = &ReadNothing;
  const qv::ScopedCodecOverride svg(reader);
  EXPECT_TRUE(qv::ReadableMimeTypes().contains(QStringLiteral("image/svg+xml")));
}

}  // namespace
