// The main window: construction, start-up and shutdown, settings and histories, the busy state
// that every command honours, and the commands of the file and help menus.
#include "app/ui/frm_convert.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "app/core/history.h"
#include "app/core/output_options.h"
#include "app/core/settings.h"
#include "app/dialogs/named.h"
#include "app/ui/image_view.h"
#include "app/ui/source_list.h"
#include "app/ui/thumbnails.h"
#include "app/ui/widgets.h"
#include "platform/app_folder.h"
#include "platform/desktop.h"
#include "platform/ini_file.h"

namespace {

// The settings, the destination-folder history and the watermark picture, each kept in the
// application data folder.
constexpr char kSettingsFile[] = "Convert.ini";
constexpr char kHistoryFile[] = "DPath.his";
constexpr char kWatermarkFile[] = "Wpng.w";

}  // namespace

// Setting the busy state and refreshing the commands in one step means every command that needs an
// idle window is disabled for the scope's whole life.
TFrmConvert::BusyScope::BusyScope(TFrmConvert& window, TBusy busy) : window_(window) {
  window_.busy_ = busy;
  window_.UpdateCommandStates();
}

TFrmConvert::BusyScope::~BusyScope() {
  window_.busy_ = TBusy::Idle;
  window_.UpdateCommandStates();
  // A close refused while busy is repeated here; the zero timer runs it from the event loop once
  // the caller has unwound, not from inside this destructor.
  if (window_.closeRequested_) QTimer::singleShot(0, &window_, &QWidget::close);
}

TFrmConvert::TFrmConvert(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("FrmConvert"));
  setWindowTitle(QStringLiteral("Quorvane 5.1.6.0"));
  QFont windowFont(QStringLiteral("Tahoma"));
  windowFont.setPixelSize(12);
  setFont(windowFont);

  auto* client = new QWidget(this);
  setCentralWidget(client);
  // The panels are built before the layout below adds PanelBtns, PanelLeft, PanelCenter and
  // PanelRight.
  CreateMenus();
  CreateToolbar();
  CreateSourcePanel();
  CreateRightPanel();
  CreateRunPanel();

  RzStatusBar1 = Named(new QStatusBar(this), "RzStatusBar1");
  RzStatusBar1->setFixedHeight(19);
  RzStatusBar1->setSizeGripEnabled(true);
  StatusPane = Named(new QLabel(Msg("MS_Ready"), RzStatusBar1), "StatusPane");
  RzStatusBar1->addWidget(StatusPane, 1);
  setStatusBar(RzStatusBar1);

  auto* column = new QVBoxLayout(client);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(PanelBtns);
  auto* body = new QHBoxLayout;
  body->setContentsMargins(5, 5, 5, 5);
  body->setSpacing(0);
  body->addWidget(PanelLeft, 1);
  body->addWidget(PanelCenter);
  body->addWidget(PanelRight);
  column->addLayout(body, 1);

  thumbnails_ = new TThumbnails(this);
  // Every thumbnail that arrives repaints the thumbnail list's viewport.
  connect(thumbnails_, &TThumbnails::Arrived, ListViewThumbs->viewport(),
          qOverload<>(&QWidget::update));
  ConnectCommands();
  // The controls' initial states, as the handlers keep them.
  CheckBoxDPIClick();
  ComboBoxTypeChange();
  CheckBoxRotateClick();
  CheckBoxResizeClick();
  RadioGroupSizeClick();
  RadioGroupBrightClick();
  RadioGroupContrastClick();
  CheckBoxShuiYinClick();
  SelectWatermarkCell(5);

  setMinimumSize(800, 590);
  resize(860, 590);
  // Runs last, because loading settings writes into the controls built above.
  FormCreate();
}

TFrmConvert::~TFrmConvert() {
  // Settings, history and watermark are saved while the controls they are read from still exist.
  FormDestroy();
}

// ---- start-up and shutdown ----------------------------------------------------------------------

void TFrmConvert::FormCreate() {
  sortColumn_ = -1;
  sortAscending_ = true;
  watermarkContentKind_ = 0;
  appFolder_ = qv::AppDataFolder();
  BuildLanguageMenu(qv::LanguagesFolder());

  // suspendPreview_ is true only while settings load and the language starts.
  suspendPreview_ = true;
  LoadSettings();
  StartLanguage();
  suspendPreview_ = false;

  ImagePrev->Clear();
  ImageWM->Clear();
  LoadPathHistory();
  // The paper list is filled after the settings have loaded, and then the default item is
  // selected.
  for (int i = 0; i < kPaperItemCount; ++i) {
    ComboBoxPaper->addItem(QString::fromStdString(PaperItemText(i)));
  }
  ComboBoxPaper->setCurrentIndex(kDefaultPaperItem);
  LoadWatermarkFile();
  // With the list still empty, every command that needs entries starts disabled.
  UpdateCommandStates();
}

void TFrmConvert::FormDestroy() {
  // Cleared before the items are deleted, so it never refers to a deleted item.
  currentPreview_ = nullptr;
  while (ListViewFiles->Count() > 0) delete ListViewFiles->topLevelItem(0);
  SaveSettings();
  SavePathHistory();
  SaveWatermarkFile();
}

void TFrmConvert::LoadSettings() {
  const qv::IniFile ini(appFolder_ + kSettingsFile);
  // The global scope qualifier calls the free LoadSettings, not this member.
  const TSettings settings = ::LoadSettings(ini, appFolder_);
  const TConvertOptions& o = settings.Options;
  language_ = settings.Language;
  curPath_ = settings.CurPath;
  syPath_ = settings.SYPath;
  comIndex_ = o.ComIndex;
  jobs_ = o.Jobs;
  lossless_ = o.Lossless;
  effort_ = o.Effort;
  avifSampling_ = o.AvifSampling;
  resizeWhen_ = o.ResizeWhen;

  ComboBoxView->setCurrentIndex(settings.ComboBoxView);
  ComboBoxColor->setCurrentIndex(o.ComboBoxColor);
  CheckBoxDPI->setChecked(o.CheckBoxDPI);
  SpinEditDPI->setValue(o.SpinEditDPI);
  CheckBoxDither->setChecked(o.CheckBoxDither);
  PanelBackground->SetColor(o.PanelBackground);
  ComboBoxType->setCurrentIndex(o.ComboBoxType);
  // The type's handler runs at once, before the rest of the controls are filled from the settings.
  ComboBoxTypeChange();

  CheckBoxExif->setChecked(o.CheckBoxExif);
  SpinEditMargin->setValue(o.SpinEditMargin);
  CheckBoxInOne->setChecked(o.CheckBoxInOne);
  CheckBoxRotate->setChecked(o.CheckBoxRotate);
  CheckBoxAutoOrient->setChecked(o.CheckBoxAutoOrient);
  CheckBoxLenient->setChecked(o.CheckBoxLenient);
  ComboBoxRote->setCurrentIndex(o.ComboBoxRote);
  CheckBoxResize->setChecked(o.CheckBoxResize);
  RadioGroupResize->SetItemIndex(o.RadioGroupResize);
  RzSpinEditScale->setValue(o.RzSpinEditScale);
  RadioGroupSize->SetItemIndex(o.RadioGroupSize);
  SpinEditWidth->setValue(o.SpinEditWidth);
  SpinEditHeight->setValue(o.SpinEditHeight);
  CheckBoxFill->setChecked(o.CheckBoxFill);
  PanelColor->SetColor(o.PanelColor);
  // Checked only for ResizeWhen 1; resizeWhen_ above keeps the exact stored value.
  CheckBoxNoEnlarge->setChecked(o.ResizeWhen == 1);
  RadioGroupResizeClick();

  RzSpinEditLR->setValue(o.RzSpinEditLR);
  RzSpinEditTB->setValue(o.RzSpinEditTB);
  RzSpinEditTrans->setValue(o.RzSpinEditTrans);
  RzSpinEditWMScale->setValue(o.RzSpinEditWMScale);
  SelectWatermarkCell(o.WatermarkCell);

  EditNamePattern->setText(QString::fromStdString(o.NamePattern));
  ComboBoxOnExists->setCurrentIndex(o.OnExists);
  CheckBoxSameFolder->setChecked(o.SameFolder);
  SetThumbnailView(settings.Thumbnails);
}

void TFrmConvert::SaveSettings() {
  TSettings settings;
  settings.Language = language_;
  settings.CurPath = curPath_;
  settings.SYPath = syPath_;
  settings.ComboBoxView = ComboBoxView->currentIndex();
  settings.Thumbnails = thumbnailView_;
  // Collected from the controls, so what is saved is what the window showed when it closed.
  settings.Options = CurrentOptions();
  qv::IniFile ini(appFolder_ + kSettingsFile);
  ::SaveSettings(ini, settings);  // a settings file that cannot be written is left as it was
}

void TFrmConvert::LoadPathHistory() {
  history_ = ::LoadPathHistory(appFolder_ + kHistoryFile);
  ShowPathHistory();
}

void TFrmConvert::SavePathHistory() {
  ::SavePathHistory(appFolder_ + kHistoryFile, history_);  // errors are ignored
}

void TFrmConvert::ShowPathHistory() {
  // The typed text is kept so that an empty history does not wipe it; otherwise the first folder
  // of the history is shown.
  const QString text = ComboBoxPath->currentText();
  ComboBoxPath->clear();
  for (const std::string& folder : history_) {
    // decodeName turns the stored bytes back into text in the file system's encoding, as
    // encodeName wrote them.
    ComboBoxPath->addItem(QFile::decodeName(QByteArray::fromStdString(folder)));
  }
  ComboBoxPath->setEditText(
      history_.empty() ? text : QFile::decodeName(QByteArray::fromStdString(history_.front())));
}

void TFrmConvert::LoadWatermarkFile() {
  const std::string path = appFolder_ + kWatermarkFile;
  std::error_code ec;
  // A missing or non-regular file leaves the watermark as it is; the error_code form makes a
  // failed check return false instead of throwing.
  if (!std::filesystem::is_regular_file(path, ec)) return;
  TImageIO io(&ImageWM->Bitmap());
  if (io.LoadFromFilePNG(path)) {
    ImageWM->Update();
  } else {
    // A file that fails to load leaves an empty watermark, not what the failed load left behind.
    ImageWM->Clear();
  }
  ShowWatermarkSize();
}

void TFrmConvert::SaveWatermarkFile() {
  // An empty watermark leaves an older file in place.
  if (ImageWM->IsEmpty()) return;
  TImageIO io(&ImageWM->Bitmap());
  io.Params().BitsPerSample = 8;
  io.Params().SamplesPerPixel = 3;  // RGB, with the alpha channel when the picture has one
  try {
    io.SaveToFilePNG(appFolder_ + kWatermarkFile);
  } catch (const std::exception&) {
    // A folder that cannot be written keeps no watermark; the window closes all the same.
  }
}

// ---- busy state and menus -----------------------------------------------------------------------

void TFrmConvert::UpdateCommandStates() {
  // Adding, adding a folder and starting need only an idle window; the list commands also need
  // entries.
  const bool idle = busy_ == TBusy::Idle;
  M_AddSourceFiles->setEnabled(idle);
  PM_Add->setEnabled(idle);
  M_AddFolder->setEnabled(idle);
  PM_AddFolder->setEnabled(idle);
  M_Start->setEnabled(idle);
  UpdateListCommands();
}

void TFrmConvert::UpdateListCommands() {
  const bool idle = busy_ == TBusy::Idle;
  const bool any = idle && ListViewFiles->Count() > 0;
  const bool checked = idle && CheckedCount() > 0;
  // Each of these works over the whole list, so it needs only an idle window with at least one
  // entry.
  for (QAction* action : {M_DeleteAll, PM_DeleteAll, M_SelAll, PM_SelAll, M_SelNone, PM_SelNone,
                          M_SelD, PM_SelD, M_SelWidth, PM_SelWidth, M_SelHeight, PM_SelHeight}) {
    action->setEnabled(any);
  }
  // Deleting needs at least one checked entry, not just any entry.
  M_DeleteSelected->setEnabled(checked);
  PM_Delete->setEnabled(checked);
  M_SelCus->setEnabled(any);
  PM_SelCus->setEnabled(any);
  bool failed = false;
  // Stops at the first failed entry; while busy the loop does not run, so selecting failed entries
  // stays disabled.
  for (int i = 0; idle && !failed && i < ListViewFiles->Count(); ++i) {
    failed = ListViewFiles->Entry(i)->Outcome() == TItemOutcome::Failed;
  }
  M_SelFailed->setEnabled(failed);
  PM_SelFailed->setEnabled(failed);
}

void TFrmConvert::closeEvent(QCloseEvent* event) {
  if (busy_ == TBusy::Running) {
    // The run has to end first: ask to cancel it, and close once it has stopped.
    event->ignore();
    // Asked only once: a further close while the cancel is pending is just ignored, and
    // closeRequested_ has BusyScope close the window when the run ends.
    if (!closeRequested_ && Confirm(Msg("MS_Confirm"), Msg("MS_StopConvert"))) {
      closeRequested_ = true;
      cancelRequested_ = true;
    }
    return;
  }
  if (busy_ == TBusy::Adding || previewDecoding_) {
    // Adding stops after the current file, a preview decode at its end; the window closes then.
    event->ignore();
    // No question is asked here; the window closes once the work in progress ends.
    closeRequested_ = true;
    return;
  }
  // The close goes ahead only when nothing is running, being added or being decoded.
  QMainWindow::closeEvent(event);
}

void TFrmConvert::M_CloseClick() {
  close();
}

void TFrmConvert::M_OpenDFolderClick() {
  const QString path = ComboBoxPath->currentText();
  if (path.isEmpty()) {
    ShowMessage(TMessageKind::Information, messages_.Text("MS_Info"), messages_.Text("MS_NoDest"));
    return;
  }
  // Only an existing folder is opened; any other text gets the warning below.
  if (QFileInfo(path).isDir()) {
    OpenWithDesktop(QFile::encodeName(path).toStdString(), true);
    return;
  }
  // The text may begin with its own blank (it also follows the quote directly elsewhere).
  const std::string& notExists = Messages().Text("MS_NotExists");
  std::string text = "\"";  // appended, not prefixed: GCC 12 misjudges a prefix (-Wrestrict)
  text += path.toStdString() + "\" ";
  // Leading blanks of the message are skipped: "\"/x\" " with "  does not exist" gives "\"/x\"
  // does not exist". For a message of blanks only, find gives npos, which min clamps to the size,
  // so substr yields empty instead of throwing.
  text += notExists.substr(std::min(notExists.size(), notExists.find_first_not_of(' ')));
  ShowMessage(TMessageKind::Warning, Messages().Text("MS_Warning"), text);
}

void TFrmConvert::ImageLanguageClick() {
  // The menu opens just below the language image's bottom-left corner.
  PopupMenuLug->popup(ImageLanguage->mapToGlobal(QPoint(0, ImageLanguage->height())));
}

void TFrmConvert::OpenWithDesktop(const std::string& path, bool folder) {
  // Returns true when the desktop opened it.
  const bool opened = folder ? qv::OpenFolderInFileBrowser(path) : qv::OpenDocument(path);
  if (opened) return;
  // No program of the desktop took it: say so, and name it, so that it can be opened by hand.
  ShowMessage(TMessageKind::Warning, messages_.Text("MS_Warning"),
              messages_.Text("MS_NoOpener") + "\n" + path);
}

// ---- small helpers ------------------------------------------------------------------------------

QString TFrmConvert::Msg(const char* key) const {
  return QString::fromStdString(messages_.Text(key));
}

QString TFrmConvert::Msg(const char* key, qint64 n, qint64 t, const QString& s) const {
  QString text = Msg(key);
  // Replaced in the order %n, %t, %s, so a "%n" inside s stays as it is; "Done %n of %t" with n 3
  // and t 5 gives "Done 3 of 5".
  text.replace(QLatin1String("%n"), QString::number(n));
  text.replace(QLatin1String("%t"), QString::number(t));
  text.replace(QLatin1String("%s"), s);
  return text;
}

bool TFrmConvert::Confirm(const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, this);
  // Yes is the default, so Enter confirms.
  box.setDefaultButton(QMessageBox::Yes);
  return box.exec() == QMessageBox::Yes;
}
