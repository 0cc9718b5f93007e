// Orientation edits of XMP packets: the value changes, every other byte stays.
#include "codecs/xmp.h"

#include <gtest/gtest.h>

namespace {

TEST(Xmp, OrientationReadAndReplacedInEveryForm) {
  struct Case {
    const char* packet;
    int orientation;    // as read
    const char* with3;  // the packet with orientation 3
  };
  const Case cases[] = {
      // exiftool's attribute form, and the element form of other writers.
      {"<rdf:Description tiff:Orientation='6' tiff:Make='x'/>", 6,
       "<rdf:Description tiff:Orientation='3' tiff:Make='x'/>"},
      {"<rdf:Description tiff:Orientation=\"8\"/>", 8, "<rdf:Description tiff:Orientation=\"3\"/>"},
      {"<a tiff:Orientation = \"6\" />", 6, "<a tiff:Orientation = \"3\" />"},
      {"<tiff:Orientation>6</tiff:Orientation>", 6, "<tiff:Orientation>3</tiff:Orientation>"},
      {"<tiff:Orientation> 5 </tiff:Orientation>", 5, "<tiff:Orientation> 3 </tiff:Orientation>"},
      // No such property (or only a longer name that starts the same): nothing changes.
      {"<rdf:Description dc:format='image/jpeg'/>", 0, "<rdf:Description dc:format='image/jpeg'/>"},
      {"<a tiff:OrientationX='6'/>", 0, "<a tiff:OrientationX='6'/>"},
      {"tiff:Orientation", 0, "tiff:Orientation"},
      {"<tiff:Orientation>abc</tiff:Orientation>", 0, "<tiff:Orientation>abc</tiff:Orientation>"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qv::xmp::Orientation(c.packet), c.orientation) << c.packet;
    EXPECT_EQ(qv::xmp::WithOrientation(c.packet, 3), c.with3) << c.packet;
  }
  // Values outside 1 … 8 change nothing.
  EXPECT_EQ(qv::xmp::WithOrientation("<a tiff:Orientation='6'/>", 0), "<a tiff:Orientation='6'/>");
  EXPECT_EQ(qv::xmp::WithOrientation("<a tiff:Orientation='6'/>", 9), "<a tiff:Orientation='6'/>");
}

}  // namespace
