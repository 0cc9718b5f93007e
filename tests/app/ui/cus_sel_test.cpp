// The custom selection dialog as a user works it from the window: it opens beside the window
// without blocking it, moves patterns between its lists, folds its criteria, and each apply sets
// every entry's check mark by type, width and height.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

#include "app/dialogs/frm_cus_sel.h"
#include "app/ui/source_list.h"
#include "ui_test_util.h"

namespace {

namespace fs = std::filesystem;
using qvtest::DialogScript;
using qvtest::Q;

class CusSelTest : public qvtest::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Resolved once, after the base fixture's SetUp, and reused by every helper and test below
    // through Count, Entry and Checks.
    list = W<TSourceListView>("ListViewFiles");
  }

  // Entries with the given captions and size texts (files made as small BMPs, then relabelled).
  void Entries(const std::vector<std::pair<QString, QString>>& entries) {
    QStringList names;
    // Each entry becomes a real 4 × 4 BMP named by its index (three entries give e0.bmp, e1.bmp,
    // e2.bmp), so the window accepts it as a file; the caption and size text the dialog judges are
    // written over it afterwards.
    for (size_t i = 0; i < entries.size(); ++i) {
      fs::path path = files / "e";  // appended: GCC 12 misjudges a prefix (-Wrestrict)
      path += std::to_string(i) + ".bmp";
      qvtest::WriteBmp(path, 4, 4);
      names << Q(path);
    }
    window->AddFiles(names, 0);
    // Checked before relabelling, because Entry(i) below assumes one list entry per written file,
    // in the same order.
    ASSERT_EQ(list->Count(), static_cast<int>(entries.size()));
    // The size text set here is what the criteria read, not the BMP's real 4 × 4: "150x150  24bit"
    // counts as width 150 and height 150, while texts like "?x150", "150  24bit" or "0x150  8bit"
    // never pass.
    for (size_t i = 0; i < entries.size(); ++i) {
      list->Entry(static_cast<int>(i))->setText(kColumnFile, entries[i].first);
      list->Entry(static_cast<int>(i))->setText(kColumnSize, entries[i].second);
    }
  }
  // Check marks in list order, for comparing whole vectors against the expected result of an
  // apply.
  std::vector<bool> Checks() const {
    std::vector<bool> checks;
    for (int i = 0; i < list->Count(); ++i) checks.push_back(list->Entry(i)->Checked());
    return checks;
  }
  // Goes through the menu action, as a user would, and then finds the dialog among the window's
  // children by object name.
  TFrmCusSel* Open() {
    window->findChild<QAction*>(QStringLiteral("M_SelCus"))->trigger();
    auto* dialog = window->findChild<TFrmCusSel*>(QStringLiteral("FrmCusSel"));
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void; callers that need the dialog assert on the result themselves.
    EXPECT_NE(dialog, nullptr);
    return dialog;
  }
  template <typename T>
  static T* D(QWidget* dialog, const char* name) {
    return qvtest::Find<T>(dialog, name);
  }
  // Chooses `patterns` in the available list and moves them with "<<".
  static void Choose(QWidget* dialog, const QStringList& patterns) {
    // The selection is cleared first so nothing left selected from an earlier call is moved along
    // with the new patterns.
    auto* available = D<QListWidget>(dialog, "ListBoxUnSel");
    available->clearSelection();
    for (const QString& p : patterns) {
      const auto found = available->findItems(p, Qt::MatchExactly);
      // Each pattern must match exactly one available item; otherwise the helper stops here and
      // "<<" is never clicked.
      ASSERT_EQ(found.size(), 1) << p.toStdString();
      found.front()->setSelected(true);
    }
    // A single click moves every selected pattern at once.
    D<QPushButton>(dialog, "BtnSel")->click();
  }
  // `comparison` is the combo index: from the tests, 0 keeps sizes at least `first`, 1 at most
  // `first`, and 2 from `first` to `second` inclusive. The first line clicks the on/off box, so it
  // toggles: calling this twice for the same side switches the criterion off again.
  static void SetSize(QWidget* dialog, bool width, int comparison, int first, int second) {
    D<QCheckBox>(dialog, width ? "CheckBoxWidth" : "CheckBoxHeight")->click();
    D<QComboBox>(dialog, width ? "ComboBoxWidth" : "ComboBoxHeight")->setCurrentIndex(comparison);
    D<QSpinBox>(dialog, width ? "RzNumericEdit1" : "RzNumericEdit3")->setValue(first);
    D<QSpinBox>(dialog, width ? "RzNumericEdit2" : "RzNumericEdit4")->setValue(second);
  }

  TSourceListView* list = nullptr;
};

TEST_F(CusSelTest, OpensBesideTheWindowWithFoldedCriteria) {
  Entries({{"a.bmp", "10x10  24bit"}});
  ASSERT_TRUE(window->findChild<QAction*>(QStringLiteral("M_SelCus"))->isEnabled());
  TFrmCusSel* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->isModal());
  // The dialog is modeless but stays above the window, so the list stays usable while it is open.
  EXPECT_TRUE(dialog->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(dialog->windowTitle(), window->findChild<QAction*>(QStringLiteral("M_SelCus"))->text());
  // Each criterion starts folded to a 20-pixel header.
  for (const char* panel : {"PanelFormat", "PanelWidth", "PanelHeight"})
    EXPECT_EQ(D<QWidget>(dialog, panel)->height(), 20) << panel;
  auto* available = D<QListWidget>(dialog, "ListBoxUnSel");
  // 18 patterns start in the available list and none in the chosen list.
  EXPECT_EQ(available->count(), 18);
  EXPECT_EQ(D<QListWidget>(dialog, "ListBoxSel")->count(), 0);

  // Unfolding shows the panel; the number boxes wait for a comparison; "to" only for a range.
  D<QCheckBox>(dialog, "CheckBoxFormat")->click();
  EXPECT_EQ(D<QWidget>(dialog, "PanelFormat")->height(), 150);
  EXPECT_TRUE(available->isVisible());
  D<QCheckBox>(dialog, "CheckBoxWidth")->click();
  EXPECT_EQ(D<QWidget>(dialog, "PanelWidth")->height(), 50);
  // The first number box stays hidden until a comparison is picked; index 2, the range, also shows
  // the "and" label and the second box.
  EXPECT_FALSE(D<QSpinBox>(dialog, "RzNumericEdit1")->isVisible());
  D<QComboBox>(dialog, "ComboBoxWidth")->setCurrentIndex(0);
  EXPECT_TRUE(D<QSpinBox>(dialog, "RzNumericEdit1")->isVisible());
  EXPECT_FALSE(D<QLabel>(dialog, "LabelAnd1")->isVisible());
  D<QComboBox>(dialog, "ComboBoxWidth")->setCurrentIndex(2);
  EXPECT_TRUE(D<QLabel>(dialog, "LabelAnd1")->isVisible());
  EXPECT_TRUE(D<QSpinBox>(dialog, "RzNumericEdit2")->isVisible());
  // Numbers show thousands separators.
  D<QSpinBox>(dialog, "RzNumericEdit1")->setValue(12345);
  EXPECT_NE(D<QSpinBox>(dialog, "RzNumericEdit1")->text(), QStringLiteral("12345"));

  // Moving patterns keeps both lists sorted; a double click moves one item.
  Choose(dialog, {"*.png", "*.bmp"});
  auto* chosen = D<QListWidget>(dialog, "ListBoxSel");
  ASSERT_EQ(chosen->count(), 2);
  EXPECT_EQ(chosen->item(0)->text(), QStringLiteral("*.bmp"));
  EXPECT_EQ(chosen->item(1)->text(), QStringLiteral("*.png"));
  EXPECT_EQ(available->count(), 16);
  // The signal is emitted directly instead of simulating a mouse double click; it moves *.bmp
  // back, where sorting puts it at the top of the available list.
  emit chosen->itemDoubleClicked(chosen->item(0));
  EXPECT_EQ(chosen->count(), 1);
  EXPECT_EQ(available->item(0)->text(), QStringLiteral("*.bmp"));

  // Closing hides it; the next opening finds it as it was.
  D<QPushButton>(dialog, "BtnClose")->click();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(Open(), dialog);
  EXPECT_EQ(D<QListWidget>(dialog, "ListBoxSel")->count(), 1);
}

// With no criterion switched on, an apply only shows one information box and leaves every check
// mark as it was, including the one cleared by hand.
TEST_F(CusSelTest, ApplyWithNothingOnOnlyTellsSo) {
  Entries({{"a.bmp", "10x10  24bit"}, {"b.bmp", "20x10  24bit"}});
  list->Entry(1)->SetChecked(false);
  TFrmCusSel* dialog = Open();
  // Created before the click so the message box raised by the apply is recorded in its boxes.
  DialogScript script;
  D<QPushButton>(dialog, "BtnApply")->click();
  ASSERT_EQ(script.boxes.size(), 1u);
  EXPECT_EQ(script.Last().Icon, QMessageBox::Information);
  EXPECT_EQ(script.Last().Text, QStringLiteral("请选择条件"));
  EXPECT_EQ(script.Last().Title, QStringLiteral("提示"));
  EXPECT_EQ(Checks(), (std::vector<bool>{true, false}));
}

// Only the format criterion is on, yet entries whose size text cannot be read fail too: e.jpg,
// f.jpg and g.JPG stay unchecked though their type matches.
TEST_F(CusSelTest, TypeWidthAndHeightDecideEveryCheckMark) {
  Entries({{"a.jpg", "150x150  24bit"},
           {"B.JPG", "150x150  24bit"},
           {"c.jpeg", "150x150  24bit"},
           {"d.png", "150x150  24bit"},
           {"noext", "150x150  24bit"},
           {"e.jpg", "?x150  24bit"},
           {"f.jpg", "150  24bit"},
           {"g.JPG", "0x150  8bit"}});
  TFrmCusSel* dialog = Open();
  D<QCheckBox>(dialog, "CheckBoxFormat")->click();
  Choose(dialog, {"*.jpg"});
  D<QPushButton>(dialog, "BtnApply")->click();
  // .jpg in any case; not .jpeg, not other types; sizes that cannot be read never.
  EXPECT_EQ(Checks(), (std::vector<bool>{true, true, false, false, false, false, false, false}));
  // Two of eight entries checked leaves the select-all box partly checked.
  EXPECT_EQ(W<QCheckBox>("RzCheckBoxSelAll")->checkState(), Qt::PartiallyChecked);
}

TEST_F(CusSelTest, RangesIncludeBothEnds) {
  Entries({{"a.bmp", "99x500  24bit"},
           {"b.bmp", "100x500  24bit"},
           {"c.bmp", "200x500  24bit"},
           {"d.bmp", "201x500  24bit"},
           {"e.bmp", "150x40  24bit"}});
  TFrmCusSel* dialog = Open();
  // Range 100 to 200 on widths 99, 100, 200, 201 and 150 passes 100, 200 and 150, so both ends
  // count.
  SetSize(dialog, true, 2, 100, 200);
  D<QPushButton>(dialog, "BtnApply")->click();
  EXPECT_EQ(Checks(), (std::vector<bool>{false, true, true, false, true}));

  // At least / at most, and the height test after the width test.
  const struct {
    int widthComparison, widthValue, heightComparison, heightValue;
    std::vector<bool> expected;
  } cases[] = {
      {0, 150, -1, 0, {false, false, true, true, true}},
      {1, 150, -1, 0, {true, true, false, false, true}},
      {0, 100, 1, 100, {false, false, false, false, true}},
      {0, 100, 0, 500, {false, true, true, true, false}},
  };
  for (const auto& c : cases) {
    D<QComboBox>(dialog, "ComboBoxWidth")->setCurrentIndex(c.widthComparison);
    D<QSpinBox>(dialog, "RzNumericEdit1")->setValue(c.widthValue);
    auto* heightOn = D<QCheckBox>(dialog, "CheckBoxHeight");
    // The height box toggles on each click, so it is clicked only when its state differs from the
    // case; a comparison of -1 means height off.
    if (heightOn->isChecked() != (c.heightComparison >= 0)) heightOn->click();
    // Index -1 clears the combo's choice; with height off this and the value below do not affect
    // the result.
    D<QComboBox>(dialog, "ComboBoxHeight")->setCurrentIndex(c.heightComparison);
    D<QSpinBox>(dialog, "RzNumericEdit3")->setValue(c.heightValue);
    D<QPushButton>(dialog, "BtnApply")->click();
    EXPECT_EQ(Checks(), c.expected) << c.widthComparison << " " << c.heightComparison;
  }
  // A criterion switched on without a comparison lets nothing pass.
  D<QComboBox>(dialog, "ComboBoxWidth")->setCurrentIndex(-1);
  D<QPushButton>(dialog, "BtnApply")->click();
  EXPECT_EQ(Checks(), (std::vector<bool>(5, false)));
  EXPECT_EQ(W<QCheckBox>("RzCheckBoxSelAll")->checkState(), Qt::Unchecked);
}

TEST_F(CusSelTest, SecondApplyAloneDecides) {
  Entries({{"a.png", "300x100  24bit"}, {"b.bmp", "50x100  24bit"}});
  TFrmCusSel* dialog = Open();
  D<QCheckBox>(dialog, "CheckBoxFormat")->click();
  Choose(dialog, {"*.png"});
  D<QPushButton>(dialog, "BtnApply")->click();
  EXPECT_EQ(Checks(), (std::vector<bool>{true, false}));
  // Clicking again switches the format criterion off; the next apply judges width alone.
  D<QCheckBox>(dialog, "CheckBoxFormat")->click();  // off
  SetSize(dialog, true, 1, 60, 0);
  // Width at most 60 fails the 300-wide PNG and passes the 50-wide BMP, so the PNG's earlier check
  // mark is cleared: each apply sets every mark afresh.
  D<QPushButton>(dialog, "BtnApply")->click();
  EXPECT_EQ(Checks(), (std::vector<bool>{false, true}));
}

}  // namespace
