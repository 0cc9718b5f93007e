// The text watermark editor as a user works it: first use, placing and typing a text, OK with
// nothing to draw, opacity 0 with a text, cancel, resizing the canvas, the arrow keys, text
// properties of a turned text, the content kinds, and an unreadable Wobj.w.
#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

#include "app/dialogs/frm_text_watermark.h"
#include "app/dialogs/vector_view_widget.h"
#include "app/ui/image_view.h"
#include "platform/font_service.h"
#include "ui_test_util.h"
#include "vect/object_render.h"
#include "vect/text_objects.h"

namespace {

namespace fs = std::filesystem;
using qvtest::DialogScript;

class TextWatermarkTest : public qvtest::WindowTest {
 protected:
  // Opens the editor from the watermark tab and runs `work` on it while it is shown.
  bool RunEditor(const std::function<void(TFrmTextWatermark&)>& work) {
    DialogScript script;
    bool seen = false;
    script.onDialog = [&](QWidget* modal) {
      auto* editor = qobject_cast<TFrmTextWatermark*>(modal);
      if (editor == nullptr) return false;
      seen = true;
      work(*editor);
      return true;
    };
    W<QCheckBox>("CheckBoxShuiYin")->click();
    W<QToolButton>("BtnWriteText")->click();
    return seen;
  }
  template <typename T>
  static T* D(QWidget* dialog, const char* name) {
    return qvtest::Find<T>(dialog, name);
  }
  // Places a text object at (x, y) of the canvas (zoom 1) and types `text` into it.
  static int32_t PlaceText(TFrmTextWatermark& editor, int x, int y, const QString& text) {
    D<QToolButton>(&editor, "BtnAdd")->click();
    TVectorViewWidget* view = editor.View();
    view->SetZoom(1.0);
    QTest::mouseClick(view, Qt::LeftButton, {}, view->ToWidget(QPoint(x, y)));
    const int32_t h = view->Objects().GetObjectAt(view->Objects().ObjectsCount() - 1);
    QLineEdit* typing = view->InPlaceEditor();
    EXPECT_NE(typing, nullptr);
    if (typing != nullptr) QTest::keyClicks(typing, text);
    return h;
  }
  TImBitmap& Watermark() { return W<TImageView>("ImageWM")->Bitmap(); }
};

TEST_F(TextWatermarkTest, FirstUseShowsAWhiteCanvasAndCancelChangesNothing) {
  const bool seen = RunEditor([](TFrmTextWatermark& editor) {
    TVectorView& view = editor.Objects();
    EXPECT_EQ(view.Bitmap().Width(), 200);
    EXPECT_EQ(view.Bitmap().Height(), 50);
    EXPECT_EQ(view.Bitmap().Pixel(1, 1), MakeRGB(255, 255, 255));
    EXPECT_EQ(view.ObjectsCount(), 0);
    EXPECT_EQ(D<QSpinBox>(&editor, "SpinEditTran")->value(), 0);
    EXPECT_EQ(D<QSpinBox>(&editor, "SpinEditWidth")->value(), 200);
    EXPECT_EQ(editor.PanelColorValue(), 0xFFFFFFu);
    EXPECT_EQ(editor.windowTitle(), QStringLiteral("编辑文字水印"));
    PlaceText(editor, 5, 5, QStringLiteral("never kept"));
    D<QPushButton>(&editor, "BtnCancel")->click();
  });
  EXPECT_TRUE(seen);
  EXPECT_TRUE(Watermark().IsEmpty());
  EXPECT_FALSE(fs::exists(config / "Wobj.w"));
}

TEST_F(TextWatermarkTest, OkWithNothingToDrawKeepsTheWatermark) {
  RunEditor([](TFrmTextWatermark& editor) { D<QPushButton>(&editor, "BtnOk")->click(); });
  EXPECT_TRUE(Watermark().IsEmpty());
  EXPECT_FALSE(fs::exists(config / "Wobj.w"));
}

TEST_F(TextWatermarkTest, OpacityZeroWithTextGivesClearBackgroundAndOpaqueText) {
  int32_t placed = -1;
  TIRect box;
  RunEditor([&](TFrmTextWatermark& editor) {
    D<QSpinBox>(&editor, "SpinEditFontSize")->setValue(20);
    placed = PlaceText(editor, 30, 10, QStringLiteral("Mark"));
    const TImVObject& o = editor.Objects().Object(placed);
    // The box holds the text, from the clicked pixel, and lies on the canvas.
    EXPECT_EQ(o.Left, 30);
    EXPECT_EQ(o.Top, 10);
    EXPECT_LT(o.Right, 129);
    EXPECT_LE(o.Bottom, 49);
    box = TIRect{o.Left, o.Top, o.Right, o.Bottom};
    EXPECT_EQ(o.PenStyle, kPenClear);
    EXPECT_EQ(o.BrushStyle, kBrushClear);
    EXPECT_EQ(editor.Objects().MouseInteractVt(), miObjectSelect);
    EXPECT_FALSE(D<QToolButton>(&editor, "BtnAdd")->isChecked());
    D<QPushButton>(&editor, "BtnOk")->click();
  });
  ASSERT_EQ(placed, 0);
  TImBitmap& mark = Watermark();
  ASSERT_EQ(mark.Width(), 200);
  ASSERT_EQ(mark.Height(), 50);
  ASSERT_TRUE(mark.HasAlphaChannel());
  int opaque = 0;
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 200; ++x) {
      const bool inBox = x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
      if (!inBox) {
        ASSERT_EQ(mark.Alpha(x, y), 0) << x << "," << y;
      }
      if (mark.Alpha(x, y) == 255) {
        ++opaque;
        EXPECT_EQ(mark.Pixel(x, y), MakeRGB(0, 0, 0));
      }
    }
  EXPECT_GT(opaque, 20);
  // The objects are kept for the next use, with the typed text.
  ASSERT_TRUE(fs::exists(config / "Wobj.w"));
  RunEditor([](TFrmTextWatermark& editor) {
    TVectorView& view = editor.Objects();
    ASSERT_EQ(view.ObjectsCount(), 1);
    EXPECT_EQ(view.ObjectText(0), u"Mark");
    EXPECT_EQ(view.SelectedObjectsCount(), 1);  // the last text object is selected
    EXPECT_EQ(view.Bitmap().Pixel(1, 1), MakeRGB(255, 255, 255));
    D<QPushButton>(&editor, "BtnCancel")->click();
  });
}

TEST_F(TextWatermarkTest, UnreadableObjectsFileStartsANewCanvas) {
  qvtest::WriteFileText(config / "Wobj.w", "LAYEREDCANVAS but nothing else");
  RunEditor([](TFrmTextWatermark& editor) {
    EXPECT_EQ(editor.Objects().Bitmap().Width(), 200);
    EXPECT_EQ(editor.Objects().ObjectsCount(), 0);
    D<QPushButton>(&editor, "BtnCancel")->click();
  });
}

// The editor alone, as the window opens it.
class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtest::EnsureApplication();
    editor = std::make_unique<TFrmTextWatermark>(nullptr);
    editor->NewCanvas(200, 50);
    editor->show();
  }
  int32_t AddText(int left, int top, const std::u16string& text, int width = 100, int height = 16) {
    TImVObject o;
    o.Kind = iekTEXT;
    o.Left = left;
    o.Top = top;
    o.Right = left + width - 1;
    o.Bottom = top + height - 1;
    o.PenStyle = kPenClear;
    o.Font = TImLogFont{};
    o.Font->SetFaceName(u"DejaVu Sans");
    o.Text = text;
    return editor->Objects().AddObjectFromRecord(o);
  }
  qvtest::ScopedConfigDir config;
  std::unique_ptr<TFrmTextWatermark> editor;
};

TEST_F(EditorTest, CanvasResizeKeepsObjectsAndRefillsTheBackground) {
  const int32_t h = AddText(150, 20, u"stay", 100, 50);
  editor->SetPanelColor(0x00FFCC);
  auto* width = qvtest::Find<QSpinBox>(editor.get(), "SpinEditWidth");
  auto* tran = qvtest::Find<QSpinBox>(editor.get(), "SpinEditTran");
  tran->setValue(90);
  width->setValue(300);
  TVectorView& view = editor->Objects();
  EXPECT_EQ(view.Bitmap().Width(), 300);
  EXPECT_EQ(view.Bitmap().Height(), 50);
  EXPECT_EQ(view.Bitmap().Pixel(250, 40), ColorToRGB(0x00FFCC));
  EXPECT_EQ(view.Layer(0).Transparency, 90);
  EXPECT_EQ(view.ObjectLeft(h), 150);
  EXPECT_EQ(view.ObjectTop(h), 20);
}

TEST_F(EditorTest, ArrowsMoveEverySelectedObjectAndDeleteRemovesThem) {
  const int32_t a = AddText(10, 10, u"a");
  const int32_t b = AddText(40, 20, u"b");
  const int32_t c = AddText(70, 30, u"c");
  TVectorView& view = editor->Objects();
  view.SelectObject(a);
  view.SelectObject(b);
  TVectorViewWidget* widget = editor->View();
  const struct {
    Qt::Key key;
    int dx, dy;
  } moves[] = {
      {Qt::Key_Left, -1, 0}, {Qt::Key_Right, 1, 0}, {Qt::Key_Up, 0, -1}, {Qt::Key_Down, 0, 1}};
  for (const auto& m : moves) {
    const int ax = view.ObjectLeft(a), ay = view.ObjectTop(a);
    const int bx = view.ObjectLeft(b), by = view.ObjectTop(b);
    QTest::keyClick(widget, m.key);
    EXPECT_EQ(view.ObjectLeft(a), ax + m.dx);
    EXPECT_EQ(view.ObjectTop(a), ay + m.dy);
    EXPECT_EQ(view.ObjectLeft(b), bx + m.dx);
    EXPECT_EQ(view.ObjectTop(b), by + m.dy);
    EXPECT_EQ(view.Object(a).Right - view.Object(a).Left, 99);
  }
  // The keys never take an object off the canvas.
  for (int i = 0; i < 20; ++i) QTest::keyClick(widget, Qt::Key_Up);
  EXPECT_EQ(view.ObjectTop(a), 0);
  for (int i = 0; i < 300; ++i) QTest::keyClick(widget, Qt::Key_Right);
  EXPECT_EQ(view.Object(a).Right, 199);
  EXPECT_EQ(view.Object(b).Right, 199);
  EXPECT_EQ(view.ObjectLeft(c), 70);
  QTest::keyClick(widget, Qt::Key_Delete);
  EXPECT_EQ(view.ObjectsCount(), 1);
  EXPECT_EQ(view.GetObjectAt(0), c);
}

TEST_F(EditorTest, FontChangesKeepTheAngleTheBoxShows) {
  const int32_t h = AddText(10, 10, u"turned");
  TVectorView& view = editor->Objects();
  view.SetObjectAngle(h, 30);
  view.SelectObject(h);
  auto* angle = qvtest::Find<QSpinBox>(editor.get(), "SpinEditAngle");
  EXPECT_EQ(angle->value(), 30);  // the controls show the selected object
  const struct {
    const char* control;
    std::function<void()> change;
  } changes[] = {
      {"size", [&] { qvtest::Find<QSpinBox>(editor.get(), "SpinEditFontSize")->setValue(21); }},
      {"colour",
       [&] { qvtest::Find<QComboBox>(editor.get(), "ColorComboBoxFont")->setCurrentIndex(9); }},
      {"bold", [&] { qvtest::Find<QToolButton>(editor.get(), "BtnBold")->click(); }},
      {"name",
       [&] {
         qvtest::Find<QFontComboBox>(editor.get(), "FontComboBoxName")
             ->setCurrentFont(QFont(QStringLiteral("WenQuanYi Micro Hei")));
       }},
  };
  for (const auto& c : changes) {
    c.change();
    EXPECT_EQ(view.ObjectAngle(h), 30) << c.control;
    EXPECT_EQ(angle->value(), 30) << c.control;
  }
  EXPECT_EQ(view.Object(h).Font->lfHeight, -28);  // 21 points at 96 dpi
  EXPECT_EQ(view.ObjectPenColor(h), 0x0000FFu);   // red
  EXPECT_EQ(view.Object(h).Font->lfWeight, 700);
  angle->setValue(-45);
  EXPECT_EQ(view.Object(h).Font->lfEscapement, -450);
  qvtest::Find<QCheckBox>(editor.get(), "CheckBoxShadow")->click();
  EXPECT_EQ(view.ObjectSoftShadow(h).Enabled, 1);
}

TEST_F(EditorTest, ContentKindsTakeTheSourceFileName) {
  AddText(10, 10, u"custom words");
  editor->SourceFileName = u"/photos/holiday.final.jpg";
  auto* kind = qvtest::Find<QComboBox>(editor.get(), "ComboBoxNR");
  const struct {
    int item;
    std::u16string text;
  } cases[] = {{1, u"holiday.final"},
               {2, u"holiday.final.jpg"},
               {0, u"custom words"},
               {-1, u""},
               {0, u"custom words"}};
  for (const auto& c : cases) {
    kind->setCurrentIndex(c.item);
    EXPECT_EQ(editor->MainText(), c.text) << c.item;
    EXPECT_EQ(editor->ContentKind, c.item);
  }
}

// ---- text objects that hold their text ----------------------------------------------------------

// The ink of row band `top` … `bottom` of a bitmap's alpha: its first and last columns with any
// alpha (−1 when none).
std::pair<int, int> InkColumns(const TImBitmap& bitmap, int top, int bottom) {
  int first = -1, last = -1;
  for (int x = 0; x < bitmap.Width(); ++x) {
    for (int y = std::max(top, 0); y <= bottom && y < bitmap.Height(); ++y) {
      if (bitmap.Alpha(x, y) > 0) {
        if (first < 0) first = x;
        last = x;
        break;
      }
    }
  }
  return {first, last};
}

// "Sample (c) 2024" in bold 14 came out as "Sample (c) 202": the box now follows the text, so
// the watermark holds all of it, as wide as the line drawn with nothing to cut it.
TEST_F(TextWatermarkTest, ABoldLongTextComesOutWhole) {
  TIRect box;
  TImLogFont font;
  RunEditor([&](TFrmTextWatermark& editor) {
    D<QSpinBox>(&editor, "SpinEditFontSize")->setValue(14);
    D<QToolButton>(&editor, "BtnBold")->click();
    const int32_t placed = PlaceText(editor, 4, 4, QStringLiteral("Sample (c) 2024"));
    const TImVObject& o = editor.Objects().Object(placed);
    box = TIRect{o.Left, o.Top, o.Right, o.Bottom};
    font = *o.Font;
    D<QPushButton>(&editor, "BtnOk")->click();
  });
  EXPECT_EQ(font.lfWeight, 700);
  const auto [first, last] = InkColumns(Watermark(), box.top, box.bottom);
  ASSERT_GE(first, 0);
  EXPECT_GT(first, box.left);
  EXPECT_LT(last, box.right);  // nothing reaches the clip edge: nothing was cut

  // The same line drawn alone with room all round.
  const std::vector<uint8_t> line = qv::RenderTextLine(FontRequestFor(font, 0, font.lfHeight),
                                                       u"Sample (c) 2024", 20, 20, 0, 0, 600, 80);
  int alone0 = -1, alone1 = -1;
  for (int x = 0; x < 600; ++x) {
    for (int y = 0; y < 80; ++y) {
      if (line[static_cast<size_t>(y) * 600 + x] > 0) {
        if (alone0 < 0) alone0 = x;
        alone1 = x;
        break;
      }
    }
  }
  EXPECT_EQ(last - first, alone1 - alone0);
}

// The box follows every change of font, size, style, angle and text, and stays on the canvas.
TEST_F(EditorTest, TextBoxesFollowTheirTextAndStayOnTheCanvas) {
  editor->NewCanvas(300, 120);
  TVectorViewWidget* widget = editor->View();
  widget->SetZoom(1.0);
  qvtest::Find<QToolButton>(editor.get(), "BtnAdd")->click();
  QTest::mouseClick(widget, Qt::LeftButton, {}, widget->ToWidget(QPoint(295, 115)));
  TVectorView& view = editor->Objects();
  ASSERT_EQ(view.ObjectsCount(), 1);
  const int32_t h = view.GetObjectAt(0);
  const auto width = [&] { return view.Object(h).Right - view.Object(h).Left + 1; };
  const auto onCanvas = [&] {
    const TImVObject& o = view.Object(h);
    return o.Left >= 0 && o.Top >= 0 && o.Right <= 299 && o.Bottom <= 119;
  };
  // Placed at the bottom right corner: moved in so that the whole box is on the canvas.
  EXPECT_TRUE(onCanvas());
  QLineEdit* typing = widget->InPlaceEditor();
  ASSERT_NE(typing, nullptr);
  QTest::keyClicks(typing, QStringLiteral("ab"));
  const int two = width();
  QTest::keyClicks(typing, QStringLiteral("cdef"));
  EXPECT_GT(width(), two);
  EXPECT_TRUE(onCanvas());
  editor->BtnOkClick();  // ends the typing; the dialog is not shown modally here
  view.SelectObject(h);
  const int before = width();
  qvtest::Find<QSpinBox>(editor.get(), "SpinEditFontSize")->setValue(16);
  EXPECT_GT(width(), before);
  const int plain = width();
  qvtest::Find<QToolButton>(editor.get(), "BtnBold")->click();
  EXPECT_GT(width(), plain);
  const int flat = view.Object(h).Bottom - view.Object(h).Top;
  qvtest::Find<QSpinBox>(editor.get(), "SpinEditAngle")->setValue(30);
  EXPECT_GT(view.Object(h).Bottom - view.Object(h).Top, flat);  // a turned line is taller
  EXPECT_TRUE(onCanvas());
}

TEST_F(EditorTest, EdgesAndCornersResizeAndNothingLeavesTheCanvas) {
  const int32_t h = AddText(20, 10, u"box", 60, 20);
  TVectorView& view = editor->Objects();
  view.SelectObject(h);
  TVectorViewWidget* widget = editor->View();
  widget->SetZoom(1.0);
  const auto drag = [widget](QPoint from, QPoint to) {
    QTest::mousePress(widget, Qt::LeftButton, {}, widget->ToWidget(from));
    QMouseEvent move(QEvent::MouseMove, widget->ToWidget(to),
                     widget->mapToGlobal(widget->ToWidget(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, widget->ToWidget(to));
  };
  const auto rect = [&] {
    const TImVObject& o = view.Object(h);
    return TIRect{o.Left, o.Top, o.Right, o.Bottom};
  };
  drag({79, 20}, {109, 20});  // the right edge, 30 pixels on
  EXPECT_EQ(rect(), (TIRect{20, 10, 109, 29}));
  drag({109, 29}, {129, 39});  // the bottom right corner
  EXPECT_EQ(rect(), (TIRect{20, 10, 129, 39}));
  drag({20, 10}, {10, 0});  // the top left corner
  EXPECT_EQ(rect(), (TIRect{10, 0, 129, 39}));
  drag({129, 39}, {400, 300});  // past the canvas: up to its edge
  EXPECT_EQ(rect(), (TIRect{10, 0, 199, 49}));
  drag({199, 20}, {0, 20});  // never smaller than a few pixels
  EXPECT_EQ(rect().right - rect().left + 1, 4);

  // Moving by the middle stops at the canvas's edge.
  const int32_t m = AddText(50, 20, u"move", 40, 20);
  view.UnSelectAllObjects();
  view.SelectObject(m);
  drag({60, 30}, {-100, 30});
  EXPECT_EQ(view.ObjectLeft(m), 0);
  drag({10, 30}, {10, 200});
  EXPECT_EQ(view.Object(m).Bottom, 49);
  EXPECT_EQ(view.Object(m).Right - view.Object(m).Left, 39);
}

TEST_F(EditorTest, TheCanvasIsFramedOnAGreyView) {
  TVectorViewWidget* widget = editor->View();
  widget->SetZoom(1.0);
  const QImage shot = widget->grab().toImage();
  const QPoint corner = widget->ToWidget(QPoint(0, 0));
  EXPECT_EQ(shot.pixelColor(corner + QPoint(5, 5)), QColor(Qt::white));          // the canvas
  EXPECT_EQ(shot.pixelColor(corner - QPoint(1, 1)).lightness() < 64, true);      // its dark edge
  EXPECT_EQ(shot.pixelColor(corner + QPoint(202, 25)).lightness() < 200, true);  // the grey view
  EXPECT_EQ(shot.pixelColor(corner + QPoint(201, 25)).lightness() > 200, true);  // the light edge
}

}  // namespace
