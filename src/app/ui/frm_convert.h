// TFrmConvert: the main window. Toolbar at the top, the source list on the left, the preview and
// the option pages on the right, the status bar at the bottom, and the progress panel that covers
// the window during a run. Every widget's objectName is its component name, so that a language
// file can address it.
//
// The window fills a TConvertOptions from its controls and runs the same conversion as
// quorvane-batch (app/core), acting as the run's host: message boxes, the progress panel, the
// Cancel button. While a run or an add is going, window events are processed between steps, so
// every command checks the window's busy state first: nothing can free the list, add to it or
// start a second run meanwhile, and closing the window during a run asks to cancel it first.
#pragma once

#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/convert_options.h"
#include "app/core/messages.h"
#include "app/core/run_host.h"
#include "io/image_io.h"

class QAction;
class QLineEdit;
class QListView;
class TFrmCusSel;
class TThumbnails;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QStatusBar;
class QTabWidget;
class QToolButton;
class QCheckBox;
class QGroupBox;
class QWidget;
class TClickLabel;
class TColorPanel;
class TImageView;
class TImBitmap;
class TRadioGroup;
class TSelAllCheckBox;
class TSourceItem;
class TSourceListView;
struct TSourceHeader;
struct SourceItemData;

// What the page chooser returned.
struct TPageChoice {
  bool Accepted = false;
  int PageIndex = 0;
  bool AllPages = false;
};

// The files an add left out, for the note after it.
struct TAddNote {
  QStringList Skipped;    // "path — reason", one a file
  QStringList PagesLeft;  // "path — N pages": multi-page files of which only page 1 was added
};

class TFrmConvert : public QMainWindow, public TRunHost {
  Q_OBJECT

 public:
  // Start-up: reads Convert.ini, the destination history and Wpng.w from the application folder.
  explicit TFrmConvert(QWidget* parent = nullptr);
  // Shutdown: frees the entries, writes Convert.ini, the history and Wpng.w.
  ~TFrmConvert() override;

  // ---- commands -------------------------------------------------------------------------------
  // Source list (every one refused while the window is busy).
  void M_AddSourceFilesClick();
  // Adds the pictures of a folder chosen in the folder dialog (and of the folders below it).
  void M_AddFolderClick();
  // Adds the named files (and, for each folder among them, its pictures): headers are read off
  // the window's thread and the list fills as they come, the window staying live meanwhile.
  // Returns when every entry is in the list. Afterwards one note names the files left out.
  void AddFiles(const QStringList& names, int page);
  TPageChoice ChoosePages(int initialNumber, int count);
  void FilesDropped(const QStringList& paths);
  void ListViewFilesColumnClick(int column);
  void ListViewFilesClick();
  void RzCheckBoxSelAllClick();
  void PopupMenuListPopup();
  void M_ConvertClick();
  void M_SelAllClick();
  void M_SelNoneClick();
  void M_SelDClick();
  void M_SelWidthClick();
  void M_SelHeightClick();
  void M_SelCusClick();
  // Makes the custom selection dialog on first use, sets its caption and language, shows it.
  void ShowCustomSelection(const QString& caption);
  void M_DeleteSelectedClick();
  void M_DeleteAllClick();
  void RemoveEntry(int index);
  // Checks exactly the entries whose last conversion failed.
  void M_SelFailedClick();
  // The list as rows, or as a grid of thumbnails.
  void SetThumbnailView(bool thumbnails);
  bool ThumbnailView() const { return thumbnailView_; }
  // The note of the last add (shown without blocking the window), or nullptr.
  QWidget* AddNoteBox() const { return addNote_; }
  // The end message of the last run, while it is shown.
  QWidget* RunEndBox() const { return runEnd_; }
  // Run.
  void M_StartClick();
  void BtnCancelClick();
  // Files and folders.
  void M_OpenDFolderClick();
  void M_CloseClick();
  void M_HelpContentClick();
  void M_HomePageClick();
  void ImageLanguageClick();
  // Language (frm_convert_language.cpp).
  void BuildLanguageMenu(const std::string& folder);
  void LanguageMenuClick(QAction* item);
  void ApplyLanguage(const std::string& name, int tag);
  // The manual page the help and home-page commands open, by the current language.
  std::string HelpDocument() const;
  // General tab.
  void ComboBoxTypeChange();
  void ComboBoxComChange();
  void CheckBoxDPIClick();
  void BtnSelPathClick();
  // The dither box is offered where a palette is made: 16 to 256 colours, as the source, GIF.
  void UpdateDitherState();
  // The background is offered where alpha is flattened: outputs without alpha.
  void UpdateBackgroundState();
  void PanelBackgroundClick();
  // The encoder controls of WebP, AVIF and HEIC: their values into the chosen format's memory.
  void EncoderOptionChange();
  // Shows the encoder controls of `encoder` (none: hides them) with its remembered values.
  void ShowEncoderControls(std::optional<TEncoderFormat> encoder);
  // Names tab.
  void UpdateNamePreview();
  // Size, effect and watermark tabs.
  void CheckBoxResizeClick();
  void RadioGroupResizeClick();
  void RadioGroupSizeClick();
  void PanelColorClick();
  // "Don't enlarge" sets ResizeWhen 1 (only pictures made smaller change) or 0.
  void CheckBoxNoEnlargeClick();
  void CheckBoxRotateClick();
  void CheckBoxAutoOrientClick();
  void RadioGroupBrightClick();
  void RadioGroupContrastClick();
  void CheckBoxShuiYinClick();
  void BtnPos1Click(QToolButton* button);
  void BtnSelFileClick();
  void BtnWriteTextClick();
  void BtnSaveWMClick();
  void BtnHideShowClick();
  // Redraws the converted preview after an option changed.
  void RefreshPreview();
  // Preview (frm_convert_preview.cpp).
  // The list's selection handler; `entry` is only read when it became selected (nullptr for
  // entries that lost the selection).
  void ListViewFilesSelectItem(TSourceItem* entry, bool selected);
  void ShowPreview(const TImBitmap* bitmap, const TImBitmap* watermark, int mode, int w, int h);
  void ClearPreview();
  void ComboBoxViewChange();

  // ---- state ----------------------------------------------------------------------------------
  // The options as the controls hold them.
  TConvertOptions CurrentOptions() const;
  // The list as the run reads it.
  std::vector<TRunItem> RunItems() const;
  int CheckedCount() const;
  bool Running() const { return busy_ == TBusy::Running; }
  bool Busy() const { return busy_ != TBusy::Idle; }
  const std::vector<std::string>& DestinationHistory() const { return history_; }
  const std::string& ApplicationFolder() const { return appFolder_; }
  const std::string& LanguageName() const { return language_; }
  TMessageTable& MessageTable() { return messages_; }
  // The caption of the entry selected last (the text watermark's file-name content).
  const QString& SelectedCaption() const { return selectedCaption_; }
  // True while a preview image is being decoded (window events are processed meanwhile).
  bool PreviewDecoding() const { return previewDecoding_; }

  // ---- TRunHost -------------------------------------------------------------------------------
  const TMessageTable& Messages() const override { return messages_; }
  void ShowMessage(TMessageKind kind, const std::string& caption, const std::string& text) override;
  void ShowEndMessage(TMessageKind kind, const std::string& caption, const std::string& text,
                      const std::string& detail) override;
  bool AskYesNo(const std::string& caption, const std::string& text) override;
  void ShowRunPanel(int total) override;
  void UpdateRunProgress(const std::string& text, int position) override;
  void HideRunPanel() override;
  void ProcessEvents() override;
  bool CancelRequested() const override { return cancelRequested_; }
  void SetCancelRequested(bool value) override { cancelRequested_ = value; }
  void UpdateRunCount(int done, int total) override;
  void ShowRunEnd(const TRunResult& result, const TEndMessage& end) override;

  // The count line under the progress bar: "12 of 40", and the time left once the run has gone
  // on long enough to tell ("" for the time before that).
  static QString CountText(const TMessageTable& messages, int done, int total, double secondsLeft);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The options panel's height with the option pages, and folded to its header.
  static constexpr int kOptionsHeight = 254;
  static constexpr int kOptionsHeaderHeight = 27;

  enum class TBusy { Idle, Adding, Running };
  // Marks the window busy for the life of the object; afterwards the commands come back, and a
  // close that was asked for meanwhile is carried out.
  class BusyScope {
   public:
    BusyScope(TFrmConvert& window, TBusy busy);
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

   private:
    TFrmConvert& window_;
  };

  // Layout (frm_convert_layout.cpp).
  void CreateMenus();
  void CreateToolbar();
  void CreateSourcePanel();
  void CreateRightPanel();
  void CreateGeneralTab();
  void CreateSizeTab();
  void CreateEffectTab();
  void CreateWatermarkTab();
  void CreateNamesTab();
  void CreateRunPanel();
  void ConnectCommands();

  // Start-up and shutdown (frm_convert.cpp).
  void FormCreate();
  void FormDestroy();
  void LoadSettings();
  void SaveSettings();
  void LoadPathHistory();
  void SavePathHistory();
  void ShowPathHistory();
  void LoadWatermarkFile();
  void SaveWatermarkFile();
  void UpdateCommandStates();
  void UpdateListCommands();

  // Source list helpers (frm_convert_list.cpp).
  void SetSelAllState(Qt::CheckState state);
  // The entries of `names` (folders expanded) and the note of what was left out.
  void AddSources(const QStringList& names, int page, TAddNote& note);
  // The entry of page `page` of the file `name`, from its header.
  TSourceItem* MakeEntry(const QString& name, int page, const TSourceHeader& header);
  void ShowAddNote(const TAddNote& note);
  // Shows each entry's outcome of the last run.
  void ShowRunResults(const TRunResult& result);
  // The texts of the page and result columns, and both again for every row in a new language.
  QString ResultText(TItemOutcome outcome) const;
  QString PageText(const SourceItemData& data) const;
  void RetranslateRows();
  // Opens a folder or file with the desktop; says so, naming it, when nothing could.
  void OpenWithDesktop(const std::string& path, bool folder);
  void SetAllChecked(bool checked);
  void RemoveEntries(bool checkedOnly);
  void SelectBySize(bool wider);

  // Watermark helpers (frm_convert_options.cpp).
  void ShowWatermarkSize();
  void SelectWatermarkCell(int tag);
  int SelectedWatermarkCell() const;

  // Preview helpers (frm_convert_preview.cpp).
  void ConnectPreview();
  void PreviewEntry(TSourceItem* entry);
  // Makes the entry's bitmap the current one and shows it in the chosen mode.
  void ShowCurrentPreview(TSourceItem* entry);
  // Shows the current preview bitmap in `mode`.
  void ShowCurrentPreview(int mode);
  // The watermark picture of the watermark view, or none when it is empty.
  const TImBitmap* WatermarkBitmap() const;
  // True when the run would give the shown entry's JPEG data to the chosen output as it is (a
  // JPEG XL file recompressing it without loss): the converted preview then shows no coding.
  bool KeepsCurrentJpeg(const TConvertOptions& options) const;
  TSourceItem* EntryById(uint64_t id) const;
  TSourceItem* SoleSelectedEntry() const;
  void ShowPreviewProgress();
  void UpdatePreviewProgress(int percent);
  void HidePreviewProgress();

  // Applies the configured language at start-up when it is installed (frm_convert_language.cpp).
  void StartLanguage();

  void PlaceRunPanel();
  bool Confirm(const QString& caption, const QString& text);
  QString Msg(const char* key) const;
  // The message `key` with "%n", "%t" and "%s" replaced.
  QString Msg(const char* key, qint64 n, qint64 t = 0, const QString& s = QString()) const;

  // ---- state ----------------------------------------------------------------------------------
  std::string appFolder_;
  TMessageTable messages_;
  std::string language_ = "English";
  std::string curPath_;  // CurPath: folder of the last added sources
  std::string syPath_;   // SYPath: folder of the last watermark picture
  std::array<int, kComListCount> comIndex_ = TConvertOptions().ComIndex;
  // Images converted at the same time (Convert.ini only; no control shows it).
  int jobs_ = TConvertOptions().Jobs;
  // The encoder options of each WebP, AVIF and HEIC output; the controls show the chosen one's.
  std::array<bool, kEncoderFormatCount> lossless_ = TConvertOptions().Lossless;
  std::array<int, kEncoderFormatCount> effort_ = TConvertOptions().Effort;
  int avifSampling_ = TConvertOptions().AvifSampling;
  // Which pictures a resize changes (0 all, 1 only made smaller, 2 only made larger). The
  // "don't enlarge" box shows 1; the 2 of a settings file stays until the box is clicked.
  int resizeWhen_ = TConvertOptions().ResizeWhen;
  // The converted preview shows a coded result (WebP, AVIF, HEIC): changing the output format
  // redraws it.
  bool previewCoded_ = false;
  // The file and page of the entry the preview shows.
  std::string currentSource_;
  int currentPageIndex_ = 0;
  std::vector<std::string> history_;
  TImageIO ImageIO1;  // header reader of the source list
  int sortColumn_ = -1;
  bool sortAscending_ = true;
  bool cancelRequested_ = false;
  TBusy busy_ = TBusy::Idle;
  bool closeRequested_ = false;  // close once the window is no longer busy
  bool suspendPreview_ = false;
  bool suspendEvents_ = false;
  TFrmCusSel* frmCusSel_ = nullptr;  // made on first use, a child of the window
  int selAllTag_ = 0;
  QString selectedCaption_;
  int watermarkContentKind_ = 0;
  // The preview bitmap of the entry the preview shows (owned by that entry), or none.
  TImBitmap* currentPreview_ = nullptr;
  int currentWidth_ = 0;  // the stored size of that entry
  int currentHeight_ = 0;
  bool previewDecoding_ = false;   // one preview decode at a time
  bool previewPending_ = false;    // the selection changed during the decode
  bool previewScheduled_ = false;  // a decode waits for the event loop
  bool thumbnailView_ = false;
  TThumbnails* thumbnails_ = nullptr;
  QPointer<QWidget> addNote_;  // the note of the last add while it is shown
  QWidget* runEnd_ = nullptr;  // the end message of the run while it is shown
  // The run's clock and count, for the time left.
  qint64 runStartMs_ = 0;
  int runDone_ = 0;
  int runTotal_ = 0;
  double runLeft_ = -1;  // seconds, -1 while it cannot be told

  // The languages folder, and the flag pictures of the language menu by item Tag.
  std::string languagesFolder_;
  std::vector<QPixmap> languageFlags_;

  // ---- widgets (named as their components) ----------------------------------------------------
  QMenuBar* AdvMainMenu1 = nullptr;
  QMenu* M_Files = nullptr;
  QMenu* M_Convert = nullptr;
  QMenu* M_Help = nullptr;
  QAction* M_AddSourceFiles = nullptr;
  QAction* M_AddFolder = nullptr;
  QAction* M_OpenDFolder = nullptr;
  QAction* M_Close = nullptr;
  QAction* M_SelAll = nullptr;
  QAction* M_SelNone = nullptr;
  QAction* M_SelD = nullptr;
  QAction* M_SelWidth = nullptr;
  QAction* M_SelHeight = nullptr;
  QAction* M_SelCus = nullptr;
  QAction* M_DeleteSelected = nullptr;
  QAction* M_DeleteAll = nullptr;
  QAction* M_SelFailed = nullptr;
  QAction* M_Start = nullptr;
  QAction* M_HelpContent = nullptr;
  QAction* M_HomePage = nullptr;
  QMenu* PopupMenuList = nullptr;
  QAction* PM_Add = nullptr;
  QAction* PM_SelAll = nullptr;
  QAction* PM_SelNone = nullptr;
  QAction* PM_SelD = nullptr;
  QAction* PM_SelWidth = nullptr;
  QAction* PM_SelHeight = nullptr;
  QAction* PM_SelCus = nullptr;
  QAction* PM_Delete = nullptr;
  QAction* PM_DeleteAll = nullptr;
  QAction* PM_AddFolder = nullptr;
  QAction* PM_SelFailed = nullptr;
  QAction* PM_Thumbnails = nullptr;
  QMenu* PopupMenuLug = nullptr;

  QFrame* PanelBtns = nullptr;
  QToolButton* BtnAdd = nullptr;
  QToolButton* BtnOpenDFolder = nullptr;
  QToolButton* BtnStartConvert = nullptr;
  QToolButton* BtnHelp = nullptr;
  QToolButton* BtnAddFolder = nullptr;
  QToolButton* BtnHomepage = nullptr;
  TClickLabel* ImageLanguage = nullptr;
  QLabel* ImageBanner = nullptr;

  QStatusBar* RzStatusBar1 = nullptr;
  QLabel* StatusPane = nullptr;

  QWidget* PanelLeft = nullptr;
  QLabel* PanelListTop = nullptr;
  TSourceListView* ListViewFiles = nullptr;
  TSelAllCheckBox* RzCheckBoxSelAll = nullptr;
  QToolButton* BtnThumbnails = nullptr;
  QListView* ListViewThumbs = nullptr;
  QWidget* PanelCenter = nullptr;

  QWidget* PanelRight = nullptr;
  QFrame* PanelPreviewTop = nullptr;
  QComboBox* ComboBoxView = nullptr;
  QLabel* LabelOutputSize = nullptr;
  QWidget* PanelPreview = nullptr;
  TImageView* ImagePrev = nullptr;
  QFrame* PanelProgress = nullptr;
  QProgressBar* ProgressBarPreview = nullptr;
  QWidget* PanelOptions = nullptr;
  QLabel* PanelOptionsTop = nullptr;
  QToolButton* BtnHideShow = nullptr;
  QTabWidget* RzPageControl1 = nullptr;
  QWidget* TabSheetNormal = nullptr;
  QWidget* TabSheetSize = nullptr;
  QWidget* TabSheetEffect = nullptr;
  QWidget* TabSheetWM = nullptr;
  QWidget* TabSheetName = nullptr;

  // General tab.
  QLabel* LabelPath = nullptr;
  QComboBox* ComboBoxPath = nullptr;
  QToolButton* BtnSelPath = nullptr;
  QLabel* LabelType = nullptr;
  QComboBox* ComboBoxType = nullptr;
  QLabel* LabelColor = nullptr;
  QComboBox* ComboBoxColor = nullptr;
  QLabel* LabelQuality = nullptr;
  QLabel* LabelCompression = nullptr;
  QComboBox* ComboBoxCom = nullptr;
  QCheckBox* CheckBoxDPI = nullptr;
  QSpinBox* SpinEditDPI = nullptr;
  QCheckBox* CheckBoxExif = nullptr;
  QCheckBox* CheckBoxInOne = nullptr;
  QLabel* LabelPaper = nullptr;
  QComboBox* ComboBoxPaper = nullptr;
  QLabel* LabelMargin = nullptr;
  QSpinBox* SpinEditMargin = nullptr;
  QLabel* LabelCM = nullptr;
  // The encoder options of WebP, AVIF and HEIC outputs.
  QLabel* LabelEffort = nullptr;
  QSpinBox* SpinEditEffort = nullptr;
  QCheckBox* CheckBoxLossless = nullptr;
  QLabel* LabelSampling = nullptr;
  QComboBox* ComboBoxSampling = nullptr;
  QCheckBox* CheckBoxLenient = nullptr;
  // Palette dithering beside the colour list; the colour transparency is flattened over.
  QCheckBox* CheckBoxDither = nullptr;
  QLabel* LabelBackground = nullptr;
  TColorPanel* PanelBackground = nullptr;

  // Size tab.
  QCheckBox* CheckBoxRotate = nullptr;
  QComboBox* ComboBoxRote = nullptr;
  QCheckBox* CheckBoxResize = nullptr;
  QCheckBox* CheckBoxAutoOrient = nullptr;
  QWidget* PanelOptinSize = nullptr;
  TRadioGroup* RadioGroupResize = nullptr;
  QStackedWidget* Notebook1 = nullptr;
  QLabel* LabelScale = nullptr;
  QSpinBox* RzSpinEditScale = nullptr;
  QLabel* LabelScalePercent = nullptr;
  QLabel* LabelWidth = nullptr;
  QSpinBox* SpinEditWidth = nullptr;
  QLabel* LabelHeight = nullptr;
  QSpinBox* SpinEditHeight = nullptr;
  TRadioGroup* RadioGroupSize = nullptr;
  QCheckBox* CheckBoxFill = nullptr;
  TColorPanel* PanelColor = nullptr;
  QCheckBox* CheckBoxNoEnlarge = nullptr;  // "don't enlarge": ResizeWhen 1

  // Effect tab.
  TRadioGroup* RadioGroupBright = nullptr;
  QLabel* LabelBrightValue = nullptr;
  QSpinBox* SpinEditBrightValue = nullptr;
  TRadioGroup* RadioGroupContrast = nullptr;
  QLabel* LabelContrastValue = nullptr;
  QSpinBox* SpinEditContrastValue = nullptr;

  // Watermark tab.
  QCheckBox* CheckBoxShuiYin = nullptr;
  QToolButton* BtnSelFile = nullptr;
  QToolButton* BtnWriteText = nullptr;
  QToolButton* BtnSaveWM = nullptr;
  QFrame* PanelWM = nullptr;
  TImageView* ImageWM = nullptr;
  QLabel* LabelWmSize = nullptr;
  QGroupBox* RzGroupBoxPos = nullptr;
  std::array<QToolButton*, 9> BtnPos{};
  QGroupBox* RzGroupBoxSpace = nullptr;
  QLabel* LabelLR = nullptr;
  QSpinBox* RzSpinEditLR = nullptr;
  QLabel* LabelTB = nullptr;
  QSpinBox* RzSpinEditTB = nullptr;
  QLabel* LabelWMTrans = nullptr;
  QSpinBox* RzSpinEditTrans = nullptr;
  QLabel* LabelWMScale = nullptr;
  QSpinBox* RzSpinEditWMScale = nullptr;
  QLabel* LabelWMScale2 = nullptr;

  // Names tab.
  QLabel* LabelNamePattern = nullptr;
  QLineEdit* EditNamePattern = nullptr;
  QLabel* LabelNameHelp = nullptr;
  QLabel* LabelOnExists = nullptr;
  QComboBox* ComboBoxOnExists = nullptr;
  QCheckBox* CheckBoxSameFolder = nullptr;
  QLabel* LabelNamePreview = nullptr;

  // Progress panel of the run.
  QFrame* PanelState = nullptr;
  QLabel* LabelState = nullptr;
  QProgressBar* ProgressBarDo = nullptr;
  QLabel* LabelStateCount = nullptr;
  QPushButton* BtnCancel = nullptr;
};
