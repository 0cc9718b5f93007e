// quorvane-batch's --text builds the text object the editor makes: a text placed in the editor by
// dragging its box, typed (the box fits itself to the text), and turned into the watermark by OK
// gives the very pixels (colour and alpha) of TextWatermarkFromText for the same text, font, size,
// colour and shadow.
#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

#include "app/dialogs/frm_text_watermark.h"
#include "app/dialogs/vector_view_widget.h"
#include "platform/font_service.h"
#include "ui_test_util.h"
#include "vect/object_render.h"
#include "vect/text_objects.h"
#include "vect/text_watermark.h"

namespace {

// Colour and alpha of every pixel the same.
void ExpectSamePixels(const TImBitmap& a, const TImBitmap& b, const std::string& what) {
  ASSERT_EQ(a.Width(), b.Width()) << what;
  ASSERT_EQ(a.Height(), b.Height()) << what;
  ASSERT_EQ(a.HasAlphaChannel(), b.HasAlphaChannel()) << what;
  int marked = 0;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      ASSERT_EQ(a.Pixel(x, y), b.Pixel(x, y)) << what << " at " << x << "," << y;
      if (a.HasAlphaChannel()) {
        ASSERT_EQ(a.Alpha(x, y), b.Alpha(x, y)) << what << " alpha at " << x << "," << y;
        marked += a.Alpha(x, y) > 0 ? 1 : 0;
      }
    }
  }
  EXPECT_GT(marked, 50) << what << ": the text left no mark";
}

TEST(TextWatermarkObject, TheEditorsTextGivesTheCommandLinesPixels) {
  qvtest::EnsureApplication();
  qvtest::ScopedConfigDir config;
  struct Case {
    const char* name;
    int points;
    bool shadow;
    bool bold;
  };
  const Case cases[] = {{"plain", 14, false, false}, {"bold with shadow", 18, true, true}};
  for (const Case& c : cases) {
    TTextWatermarkRequest request;
    request.Text = u"Quorvane 2";
    request.Points = c.points;
    request.Color = 0x000080;  // the editor's "Maroon"
    request.Bold = c.bold;
    request.Shadow = c.shadow;
    TImBitmap fromCommandLine;
    std::string error;
    ASSERT_TRUE(TextWatermarkFromText(request, fromCommandLine, error)) << error;

    // The same text in the editor, as a user makes it: the font controls, "add text", a box
    // dragged from its bottom right to its top left corner, the text typed, OK.
    const TImLogFont font =
        TextObjectFont(request.FaceName, request.Points, request.Bold, false, false);
    const qv::TextExtent extent =
        qv::MeasureTextLine(FontRequestFor(font, 0, font.lfHeight), request.Text);
    // The box's corner: the canvas holds the box (as high as the text, as wide as the editor
    // makes it for the text) with the same room all round.
    const int pad = (fromCommandLine.Height() - extent.cy) / 2;
    TFrmTextWatermark editor(nullptr);
    editor.NewCanvas(fromCommandLine.Width(), fromCommandLine.Height());
    editor.show();
    qvtest::Find<QFontComboBox>(&editor, "FontComboBoxName")->setCurrentFont(QFont("DejaVu Sans"));
    qvtest::Find<QSpinBox>(&editor, "SpinEditFontSize")->setValue(request.Points);
    auto* colors = qvtest::Find<QComboBox>(&editor, "ColorComboBoxFont");
    // By its colour: its name is in the window's language.
    colors->setCurrentIndex(
        colors->findData(QVariant::fromValue(static_cast<uint>(request.Color))));
    ASSERT_GE(colors->currentIndex(), 0);
    qvtest::Find<QToolButton>(&editor, "BtnBold")->setChecked(request.Bold);
    qvtest::Find<QCheckBox>(&editor, "CheckBoxShadow")->setChecked(request.Shadow);
    qvtest::Find<QToolButton>(&editor, "BtnAdd")->click();
    // At zoom 2, the mouse inside the pixels meant (the view maps its points to the canvas's).
    TVectorViewWidget* view = editor.View();
    view->SetZoom(2.0);
    QTest::mousePress(view, Qt::LeftButton, {},
                      view->ToWidget(QPoint(pad + extent.cx, pad + extent.cy)) + QPoint(1, 1));
    QTest::mouseRelease(view, Qt::LeftButton, {}, view->ToWidget(QPoint(pad, pad)) + QPoint(1, 1));
    const TImVObject& placed = editor.Objects().Object(editor.Objects().GetObjectAt(0));
    EXPECT_EQ(placed.Left, pad);
    EXPECT_EQ(placed.Bottom, pad + extent.cy);
    QLineEdit* typing = view->InPlaceEditor();
    ASSERT_NE(typing, nullptr) << c.name;
    QTest::keyClicks(typing, QString::fromStdU16String(request.Text));
    qvtest::Find<QPushButton>(&editor, "BtnOk")->click();
    TImBitmap fromEditor;
    ASSERT_TRUE(editor.ProduceWatermark(fromEditor)) << c.name;
    ExpectSamePixels(fromEditor, fromCommandLine, c.name);
  }
}

}  // namespace
