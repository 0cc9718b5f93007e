/*
 * Checks how TVectorView edits single objects through handles. It covers box moves and sizes,
 * angles in tenths, font style and font replacement, text clean-up and auto-size, handle checking,
 * placing text with the mouse, copying on creation, group selection and removal. Handle -1
 * addresses the template object whose box, pen and brush are used for objects placed by clicking.
 * The file also checks the 92-byte font record that the object file stores and the text-quality
 * table.
 */
#include "vect/text_objects.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/font_service.h"
#include "vect/object_render.h"
#include "vect_test_util.h"

namespace {

using vecttest::AddText;

// Right and Bottom are inclusive: a width of 100 at Left 10 gives Right 109, and a height of 7 at
// Top 20 gives Bottom 26. Moving an edge keeps the size, so Left 25 gives Right 124.
TEST(TextObjects, MovingAndSizingKeepTheBox) {
  struct Case {
    const char* name;
    void (*apply)(TVectorView&, int32_t);
    TIRect expected;
  };
  const Case cases[] = {
      {"left 10 to 25 moves Right 109 to 124",
       [](TVectorView& v, int32_t h) { v.SetObjectLeft(h, 25); },
       {25, 20, 124, 69}},
      {"top moves Bottom",
       [](TVectorView& v, int32_t h) { v.SetObjectTop(h, 0); },
       {10, 0, 109, 49}},
      {"width 100 at Left 10",
       [](TVectorView& v, int32_t h) { v.SetObjectWidth(h, 100); },
       {10, 20, 109, 69}},
      {"height 7", [](TVectorView& v, int32_t h) { v.SetObjectHeight(h, 7); }, {10, 20, 109, 26}},
  };
  for (const Case& c : cases) {
    TVectorView view;
    const int32_t h = AddText(view, 10, 20, 109, 69, u"x", 0);
    c.apply(view, h);
    const TImVObject& o = view.Object(h);
    EXPECT_EQ((TIRect{o.Left, o.Top, o.Right, o.Bottom}), c.expected) << c.name;
  }
  TVectorView view;
  // The template takes the same setters: Left 7 with width 100 gives Right 106.
  view.SetObjectLeft(-1, 7);
  view.SetObjectWidth(-1, 100);
  EXPECT_EQ(view.Object(-1).Right, 106);
}

TEST(TextObjects, AngleIsStoredInTruncatedTenths) {
  const struct {
    double set;
    int32_t stored;
    double read;
  } cases[] = {{12.37, 123, 12.3}, {-45, -450, -45}, {90, 900, 90}, {-0.05, 0, 0}};
  for (const auto& c : cases) {
    TVectorView view;
    const int32_t h = AddText(view, 0, 0, 10, 10, u"a", 0);
    view.SetObjectAngle(h, c.set);
    EXPECT_EQ(view.Object(h).Font->lfEscapement, c.stored) << c.set;
    EXPECT_DOUBLE_EQ(view.ObjectAngle(h), c.read) << c.set;
  }
  // Without a font nothing changes and the getters give 0 and empty.
  TVectorView view;
  TImVObject record;
  record.Kind = iekBOX;
  const int32_t box = view.AddObjectFromRecord(record);
  view.SetObjectAngle(box, 30);
  view.SetObjectFontStyle(box, fsBold);
  EXPECT_FALSE(view.Object(box).Font.has_value());
  EXPECT_EQ(view.ObjectAngle(box), 0);
  EXPECT_EQ(view.ObjectFontHeight(box), 0);
  EXPECT_EQ(view.ObjectFontName(box), u"");
  EXPECT_EQ(view.ObjectFontStyle(box), 0);
}

TEST(TextObjects, FontStyleMapsToTheRecord) {
  TVectorView view;
  const int32_t h = AddText(view, 0, 0, 10, 10, u"a", 0);
  // Bold sets the weight to 700, and non-bold sets it to 400. Underline, italic and strike-out
  // each set their own byte.
  view.SetObjectFontStyle(h, fsBold | fsUnderline);
  const TImLogFont& f = *view.Object(h).Font;
  EXPECT_EQ(f.lfWeight, 700);
  EXPECT_EQ(f.lfUnderline, 1);
  EXPECT_EQ(f.lfItalic, 0);
  EXPECT_EQ(f.lfStrikeOut, 0);
  EXPECT_EQ(view.ObjectFontStyle(h), fsBold | fsUnderline);
  view.SetObjectFontStyle(h, fsItalic | fsStrikeOut);
  EXPECT_EQ(view.Object(h).Font->lfWeight, 400);
  EXPECT_EQ(view.ObjectFontStyle(h), fsItalic | fsStrikeOut);
  // Weights from 700 up count as bold.
  view.Object(h).Font->lfWeight = 900;
  EXPECT_EQ(view.ObjectFontStyle(h) & fsBold, fsBold);
}

TEST(TextObjects, SettingTheFontReplacesTheWholeRecordAngleIncluded) {
  TVectorView view;
  const int32_t h = AddText(view, 0, 0, 10, 10, u"a", 0);
  view.SetObjectAngle(h, 30);
  TImLogFont other = vecttest::Font(-20, u"WenQuanYi Micro Hei");
  // The third argument becomes the pen colour. The new record's escapement of 0 replaces the angle
  // that was set before.
  view.SetObjectFont(h, other, 0x0000FF);
  EXPECT_EQ(view.ObjectAngle(h), 0);
  EXPECT_EQ(view.ObjectFontName(h), u"WenQuanYi Micro Hei");
  EXPECT_EQ(view.ObjectFontHeight(h), -20);
  EXPECT_EQ(view.ObjectPenColor(h), 0x0000FFu);
}

TEST(TextObjects, TextLosesCarriageReturnsOnly) {
  TVectorView view;
  const int32_t h = AddText(view, 0, 0, 10, 10, u"", 0);
  // Only \r is dropped, so "AB\r\nC\r" becomes "AB\nC".
  view.SetObjectText(h, u"AB\r\nC\r");
  EXPECT_EQ(view.ObjectText(h), u"AB\nC");
}

TEST(TextObjects, AutoSizeFitsTheBoxToTheMeasuredText) {
  TVectorView view;
  const int32_t h = AddText(view, 5, 6, 200, 100, u"", 0, -24);
  view.Object(h).TextAutoSize = 1;
  view.SetObjectText(h, u"Watermark");
  const qv::TextExtent extent =
      qv::MeasureTextLine(FontRequestFor(vecttest::Font(-24), 0, -24), u"Watermark");
  ASSERT_GT(extent.cx, 0);
  EXPECT_EQ(view.Object(h).Right, 5 + extent.cx);
  EXPECT_EQ(view.Object(h).Bottom, 6 + extent.cy);
  // A height of 0 takes the box height as the cell height.
  const int32_t z = AddText(view, 0, 0, 300, 49, u"", 0, 0);
  view.Object(z).TextAutoSize = 1;
  view.SetObjectText(z, u"Hg");
  EXPECT_EQ(view.Object(z).Bottom, 49);
}

TEST(TextObjects, InvalidHandlesRaise) {
  TVectorView view;
  try {
    // With no objects at all, the message differs from the one for a bad index.
    view.ObjectKind(0);
    FAIL() << "no exception";
  } catch (const EImException& e) {
    EXPECT_STREQ(e.what(), "Invalid Object Heap");
  }
  for (int i = 0; i < 5; ++i) AddText(view, 0, 0, 10, 10, u"a", 0);
  // With handles 0 to 4 present, 5 and 100 are past the end, and -3, -4 and -5 are not among the
  // accepted special handles.
  for (int32_t bad : {5, 100, -5, -3, -4}) {
    try {
      view.SetObjectLeft(bad, 3);
      FAIL() << bad;
    } catch (const EImException& e) {
      EXPECT_STREQ(e.what(), "Invalid object index") << bad;
    }
  }
  EXPECT_NO_THROW(view.SetObjectLeft(-1, 3));
  // The value set through handle -2 is read back on handle 4, the last one added.
  view.SetObjectLeft(-2, 40);
  EXPECT_EQ(view.ObjectLeft(4), 40);
}

TEST(TextObjects, ClickPlacesTheTemplateBoxAtThePoint) {
  TVectorView view;
  view.SetObjectWidth(-1, 100);
  view.SetObjectHeight(-1, 50);
  view.SetObjectPenStyle(-1, kPenClear);
  view.SetObjectBrushStyle(-1, kBrushClear);
  int32_t announced = -4;
  int32_t editing = -4;
  view.OnNewObject = [&](int32_t h) { announced = h; };
  view.OnBeginTextEdit = [&](int32_t h) { editing = h; };
  view.SetMouseInteractVt(miPutText);
  // Pressing and releasing at one point places the template's box with its top-left corner there:
  // 30 + 100 - 1 = 129 and 40 + 50 - 1 = 89.
  view.MouseDown(30, 40);
  const int32_t h = view.MouseUp(30, 40);
  ASSERT_EQ(h, 0);
  const TImVObject& o = view.Object(h);
  EXPECT_EQ((TIRect{o.Left, o.Top, o.Right, o.Bottom}), (TIRect{30, 40, 129, 89}));
  EXPECT_EQ(o.Kind, iekTEXT);
  EXPECT_EQ(announced, h);
  EXPECT_EQ(editing, h);
  EXPECT_EQ(view.EditingObject(), h);
  EXPECT_EQ(view.SelectedObjectsCount(), 1);
  EXPECT_EQ(view.SelectedObject(0), h);
  // Past the end of the selection, -1 is returned instead of an exception.
  EXPECT_EQ(view.SelectedObject(1), -1);

  // A drag spans the two points, normalised; the previous object stops being edited.
  int32_t ended = -4;
  view.OnEndTextEdit = [&](int32_t e) { ended = e; };
  view.MouseDown(200, 90);
  // The drag runs from (200,90) back to (150,60), and the box is stored with Left < Right and Top
  // < Bottom.
  const int32_t d = view.MouseUp(150, 60);
  const TImVObject& dragged = view.Object(d);
  EXPECT_EQ((TIRect{dragged.Left, dragged.Top, dragged.Right, dragged.Bottom}),
            (TIRect{150, 60, 200, 90}));
  EXPECT_EQ(ended, h);
  EXPECT_EQ(view.EditingObject(), d);
  EXPECT_EQ(view.SelectedObjectsCount(), 1);

  // Ending the editing with −1 keeps the text and empties the selection.
  view.SetObjectText(d, u"typed");
  view.EditObjectText(-1);
  EXPECT_EQ(view.EditingObject(), -1);
  EXPECT_EQ(view.SelectedObjectsCount(), 0);
  EXPECT_EQ(view.ObjectText(d), u"typed");
  EXPECT_EQ(view.ObjectsCount(), 2);
}

TEST(TextObjects, CreationCopiesValuesAndOwnsItsShadow) {
  TVectorView view;
  TImVObject record;
  record.Kind = iekTEXT;
  record.Left = 50;
  record.Right = 10;  // swapped by creation
  record.Top = 5;
  record.Bottom = 8;
  record.Text = std::u16string(u"t");  // moved in: GCC 12 misjudges the copy (-Wrestrict)
  record.Font = vecttest::Font(-12);
  record.SoftShadow->Enabled = 1;
  record.SoftShadow->Radius = 5;
  record.BitmapIndex = 0;  // not a bitmap object: not kept
  // Creation copies the record: it orders the edges, drops BitmapIndex for a non-bitmap kind and
  // gives the object its own shadow.
  const int32_t h = view.AddObjectFromRecord(record);
  TImVObject& o = view.Object(h);
  EXPECT_EQ((TIRect{o.Left, o.Top, o.Right, o.Bottom}), (TIRect{10, 5, 50, 8}));
  EXPECT_EQ(o.BitmapIndex, -1);
  EXPECT_EQ(o.Text, u"t");
  ASSERT_NE(o.SoftShadow.get(), record.SoftShadow.get());
  EXPECT_EQ(*o.SoftShadow, *record.SoftShadow);
  // Changing the object's shadow leaves the record's shadow as it was.
  view.ObjectSoftShadow(h).Radius = 9;
  EXPECT_EQ(record.SoftShadow->Radius, 5);
}

TEST(TextObjects, SelectionFollowsGroupsAndRemovalOfTheSelected) {
  TVectorView view;
  const int32_t a = AddText(view, 0, 0, 10, 10, u"a", 0);
  const int32_t b = AddText(view, 0, 0, 10, 10, u"b", 0);
  const int32_t c = AddText(view, 0, 0, 10, 10, u"c", 0);
  view.Object(a).GroupId = 7;
  view.Object(c).GroupId = 7;
  // Selecting c also selects a, which shares GroupId 7. The picked object comes first in the
  // selection.
  view.SelectObject(c);
  EXPECT_EQ(view.SelectedObjectsCount(), 2);
  EXPECT_EQ(view.SelectedObject(0), c);
  EXPECT_EQ(view.SelectedObject(1), a);
  view.SelectObject(c);  // already selected
  EXPECT_EQ(view.SelectedObjectsCount(), 2);
  // kSelected removes every selected object and clears the selection.
  view.RemoveObject(TVectorView::kSelected);
  EXPECT_EQ(view.ObjectsCount(), 1);
  EXPECT_EQ(view.GetObjectAt(0), b);
  EXPECT_EQ(view.SelectedObjectsCount(), 0);
  // The live object keeps its handle.
  EXPECT_EQ(view.ObjectText(b), u"b");
}

TEST(TextObjects, RemovingAllKeepsTheTemplatePicture) {
  TVectorView view;
  AddText(view, 0, 0, 10, 10, u"a", 0);
  view.SelectObject(0);
  view.RemoveAllObjects();
  EXPECT_EQ(view.ObjectsCount(), 0);
  EXPECT_EQ(view.SelectedObjectsCount(), 0);
  ASSERT_EQ(view.SharedBitmaps().size(), 1u);
  EXPECT_EQ(view.Object(-1).BitmapIndex, 0);
  EXPECT_EQ(view.SharedBitmaps()[0].bitmap->Width(), 64);
}

TEST(TextObjects, FontRecordHas92LittleEndianBytes) {
  TImLogFont f;
  f.lfHeight = -30;
  f.lfEscapement = 450;
  f.lfWeight = 700;
  f.lfItalic = 1;
  f.lfCharSet = 134;
  f.lfQuality = 4;
  f.SetFaceName(u"宋体");
  uint8_t bytes[TImLogFont::kSize];
  f.SaveTo(bytes);
  // Offsets 0 to 19 hold five int32 values: height, width, escapement, orientation and weight.
  // Italic, underline, strike-out and charset follow at 20 to 23, quality at 26, and the UTF-16
  // face name starts at 28.
  const uint8_t expectedStart[32] = {0xE2, 0xFF, 0xFF, 0xFF, 0, 0,    0,    0,    0xC2, 0x01, 0,
                                     0,    0,    0,    0,    0, 0xBC, 0x02, 0,    0,    1,    0,
                                     0,    134,  0,    0,    4, 0,    0x8B, 0x5B, 0x53, 0x4F};
  EXPECT_EQ(0, std::memcmp(bytes, expectedStart, 32));
  // The face's terminator and the unused face units are all zero up to byte 92.
  for (int i = 32; i < 92; ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(TImLogFont::LoadFrom(bytes), f);
  // A face longer than 31 code units is cut and stays terminated.
  f.SetFaceName(std::u16string(40, u'x'));
  // 31 units plus the terminator fill the 32-unit face field.
  EXPECT_EQ(f.FaceName().size(), 31u);
}

TEST(TextObjects, TextQualityTable) {
  const uint8_t expected[7] = {4, 5, 6, 0, 1, 3, 2};
  // Indexes 0 to 6 map to the font quality values listed in expected.
  for (uint8_t q = 0; q < 7; ++q) EXPECT_EQ(TextQualityToLfQuality(q), expected[q]) << int(q);
}

}  // namespace
