// Text objects: the object store of the text-object view, its records and handles, the template of
// the next object, selection, in-place text editing hooks and placing a text object with the mouse.
//
// The store keeps twelve kinds of object so that records and files stay complete; this system
// creates, edits and draws text objects (kind 6) only. The fields of the other kinds are kept,
// copied and stored as they are.
//
// Handles: 0 and above index the records; −1 is the template, −2 the record with the highest
// index, −3 all objects, −4 no object. An invalid handle raises EImException ("Invalid object
// index", or "Invalid Object Heap" when the store has no records at all).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image/bitmap.h"

// The 92-byte logical-font record, kept as data (little-endian on file).
struct TImLogFont {
  int32_t lfHeight = -11;  // < 0 character height, > 0 cell height, 0 the box height
  int32_t lfWidth = 0;
  int32_t lfEscapement = 0;  // tenths of a degree, counter-clockwise
  int32_t lfOrientation = 0;
  int32_t lfWeight = 400;  // 400 normal, 700 bold
  uint8_t lfItalic = 0;
  uint8_t lfUnderline = 0;
  uint8_t lfStrikeOut = 0;
  uint8_t lfCharSet = 1;
  uint8_t lfOutPrecision = 0;
  uint8_t lfClipPrecision = 0;
  uint8_t lfQuality = 0;
  uint8_t lfPitchAndFamily = 0;
  std::array<char16_t, 32> lfFaceName{};  // zero-terminated

  static constexpr int kSize = 92;
  void SaveTo(uint8_t* out) const;                   // kSize bytes
  static TImLogFont LoadFrom(const uint8_t* bytes);  // kSize bytes
  std::u16string FaceName() const;
  void SetFaceName(std::u16string_view name);  // cut to 31 code units
  friend bool operator==(const TImLogFont&, const TImLogFont&) = default;
};

// The font style set of the style operations.
enum : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// Text quality → lfQuality: anti-aliased, ClearType, ClearType natural, default, draft, not
// anti-aliased, proof.
uint8_t TextQualityToLfQuality(uint8_t textQuality);

struct TImVSoftShadow {
  uint8_t Enabled = 0;
  double Radius = 3.0;
  int32_t OffsetX = 3;
  int32_t OffsetY = 3;
  int32_t Intensity = 100;  // percent
  TRGB Color{};             // black
  friend bool operator==(const TImVSoftShadow&, const TImVSoftShadow&) = default;
};

enum TImVObjKind : uint8_t {
  iekNONE = 0,
  iekLINE = 1,
  iekBOX = 2,
  iekELLIPSE = 3,
  iekARC = 4,
  iekBITMAP = 5,
  iekTEXT = 6,
  iekRULER = 7,
  iekPOLYLINE = 8,
  iekANGLE = 9,
  iekMEMO = 10,
  iekLINELABEL = 11,
  iekEXTENDED = 12,
};

struct TDPoint {
  double x = 0, y = 0;
  friend bool operator==(const TDPoint&, const TDPoint&) = default;
};
struct TIPoint {
  int32_t x = 0, y = 0;
  friend bool operator==(const TIPoint&, const TIPoint&) = default;
};
struct TIRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const TIRect&, const TIRect&) = default;
};

// Pen styles used here: 0 solid, 5 clear (no border). Brush styles: 0 solid, 1 clear.
inline constexpr uint8_t kPenClear = 5;
inline constexpr uint8_t kBrushClear = 1;

// One object record. Fields after the text block belong to other kinds and are only kept.
struct TImVObject {
  int32_t Left = 0, Top = 0, Right = 63, Bottom = 63;  // Right, Bottom inclusive
  uint8_t Kind = iekNONE;
  int32_t Transparency = 255;
  std::vector<uint8_t> UserData;
  uint8_t KeepAspect = 0;
  uint8_t BlendMode = 0;
  uint32_t LayerIndex = 0;
  TColor PenColor = 0;
  uint8_t PenStyle = 0;
  int32_t PenWidth = 1;
  TColor BrushColor = 0xFFFFFF;
  uint8_t BrushStyle = kBrushClear;
  uint8_t BlendBackground = 0;
  int32_t BitmapIndex = -1;
  std::u16string Text;
  std::optional<TImLogFont> Font;
  uint8_t TextQuality = 0;
  uint8_t TextAlign = 0;  // 0 left, 1 right, 2 and 3 centred, 4+ no offset
  uint8_t TextAutoSize = 0;
  uint8_t MemoOption = 1;
  std::vector<TDPoint> PathPoints;
  uint8_t TextEditable = 1;
  uint8_t TextMirrorAt180 = 0;
  uint8_t MemoBorderStyle = 0;
  std::string Name;
  int32_t Tag = 0;
  uint8_t Options = 15;    // 8 drawn; 1, 2, 4 selectable, movable, resizable
  TIRect DrawnBounds;      // touched by the last drawing (not stored)
  int32_t DrawMargin = 0;  // border width of the last drawing (not stored)
  std::unique_ptr<TImVSoftShadow> SoftShadow = std::make_unique<TImVSoftShadow>();
  int32_t GroupId = 0;
  // Line and labelled line.
  std::array<uint8_t, 2> LineEndShape{0, 0};
  int32_t LineEndWidth = 10;
  int32_t LineEndHeight = 20;
  TColor LabelColor = 0xFFFFFF;
  std::array<uint8_t, 3> LabelOptions{0, 1, 1};
  // Arc.
  double ArcStart = 0;
  double ArcEnd = 6.283185307179586;
  // Bitmap.
  uint8_t BitmapOption = 0;
  // Text along a path.
  int32_t PathOffset = -10;
  uint8_t PathOption = 1;
  // Memo.
  std::optional<std::vector<int32_t>> MemoCharData;
  std::vector<uint8_t> MemoParagraphs;  // 280 bytes per paragraph
  int32_t MemoValue1 = 0;
  TColor MemoBorderColor = 0xFFFFFF;
  int32_t MemoValue2 = 0;
  uint8_t MemoHasBackground = 0;
  int32_t MemoBitmapIndex = -1;
  uint8_t MemoBitmapOption = 0;
  std::array<double, 4> MemoMargins{0, 0, 0, 0};
  uint8_t MemoFillStyle = 0;
  // Ruler.
  uint8_t RulerUnit = 0;
  uint8_t RulerDigits = 2;
  // Polyline.
  std::vector<TIPoint> PolyPoints;
  std::array<int32_t, 4> PolyBox{0, 0, 0, 0};
  uint8_t PolyOption = 0;
  // Angle.
  std::array<TIPoint, 3> AnglePoints{TIPoint{0, 0}, TIPoint{50, 0}, TIPoint{50, 50}};
  // Whether this record is live (removed records keep their index).
  bool Live = true;

  TImVObject() = default;
  TImVObject(const TImVObject& other) { *this = other; }
  TImVObject& operator=(const TImVObject& other);
  TImVObject(TImVObject&&) = default;
  TImVObject& operator=(TImVObject&&) = default;
};

// A picture of bitmap objects shared by reference count.
struct TImVBitmap {
  std::unique_ptr<TImBitmap> bitmap;
  int32_t refCount = 0;
};
using TImArrayOfTImVBitmap = std::vector<TImVBitmap>;

enum TImMouseInteractVtItems : uint8_t {
  miArea,
  miLineLen,
  miPutLine,
  miPutBox,
  miPutEllipse,
  miPutBitmap,
  miPutText,
  miObjectSelect,
  miDragLen,
  miPutRuler,
  miPutPolyLine,
  miPutAngle,
  miPutMemo,
  miPutLineLabel,
  miEditPolyline,
  miUnStampMode,
  miPutExtendedObject,
};

// One view layer (the canvas is layer 0). The fields the system uses are named; the rest are the
// layer's own settings, kept as read so that a file writes back unchanged.
struct TImLayer {
  int32_t Kind = 0;  // 0 image layer
  std::array<uint8_t, 16> Guid{};
  double PosX = 0, PosY = 0;
  std::array<uint8_t, 3> Flags1{1, 0, 0};  // visible, ...
  int32_t Transparency = 255;
  std::array<double, 2> Settings1{1.0, 1.0};
  std::array<int32_t, 4> Rect{0, 0, 0, 0};
  std::array<uint8_t, 3> Flags2{0, 0, 0};
  std::vector<uint8_t> UserData;
  std::u16string Name;
  std::array<uint8_t, 3> Flags3{0, 0, 0};
  std::array<double, 3> Settings2{0, 0, 0};
  std::array<uint8_t, 41>
      Settings3{};  // byte, int32, byte, int32, two bytes, float64, 5 int32, byte
  TImVSoftShadow Shadow;
  TImVSoftShadow Shadow2;
  // Image layers.
  std::array<uint8_t, 24> ImageSettings{};
  std::array<uint8_t, 2> ImageFlags{0, 0};
  std::unique_ptr<TImBitmap> Bitmap = std::make_unique<TImBitmap>();
  // Buffer settings of the bitmap's raw record, as held.
  std::array<uint8_t, 37> BufferSettings{};
  // Layers of other kinds: the bytes after the common part, as read.
  std::vector<uint8_t> KindBytes;

  // Size of layers without a bitmap, as read; image layers with a bitmap take its size.
  int32_t StoredWidth = 0, StoredHeight = 0;
};

class TVectorView {
 public:
  TVectorView();
  ~TVectorView();
  TVectorView(const TVectorView&) = delete;
  TVectorView& operator=(const TVectorView&) = delete;

  static constexpr int32_t kTemplate = -1;
  static constexpr int32_t kLast = -2;
  static constexpr int32_t kAll = -3;
  static constexpr int32_t kNone = -4;
  static constexpr int32_t kSelected = -9;

  // --- properties (handle first; −1 is the template) ------------------------------------------
  uint8_t ObjectKind(int32_t hobj);
  void SetObjectKind(int32_t hobj, uint8_t kind);
  int32_t ObjectLeft(int32_t hobj);
  int32_t ObjectTop(int32_t hobj);
  void SetObjectLeft(int32_t hobj, int32_t left);
  void SetObjectTop(int32_t hobj, int32_t top);
  void SetObjectWidth(int32_t hobj, int32_t width);
  void SetObjectHeight(int32_t hobj, int32_t height);
  TColor ObjectPenColor(int32_t hobj);
  void SetObjectPenStyle(int32_t hobj, uint8_t style);
  void SetObjectBrushStyle(int32_t hobj, uint8_t style);
  void SetObjectMemoOption(int32_t hobj, uint8_t value);
  void SetObjectMemoBorderStyle(int32_t hobj, uint8_t value);
  void SetObjectTextEditable(int32_t hobj, uint8_t value);
  void SetObjectTransparency(int32_t hobj, int32_t value);
  void SetObjectTextAlign(int32_t hobj, uint8_t value);
  // The whole font record and the text colour, as from a font object.
  void SetObjectFont(int32_t hobj, const TImLogFont& font, TColor color);
  int32_t ObjectFontHeight(int32_t hobj);
  std::u16string ObjectFontName(int32_t hobj);
  uint8_t ObjectFontStyle(int32_t hobj);
  void SetObjectFontStyle(int32_t hobj, uint8_t styles);
  double ObjectAngle(int32_t hobj);
  void SetObjectAngle(int32_t hobj, double degrees);
  std::u16string ObjectText(int32_t hobj);
  // Stores the text without carriage returns; with TextAutoSize fits the box to the text.
  void SetObjectText(int32_t hobj, std::u16string_view text);
  // Makes a text object's box hold its whole text at its angle: the text centred in it, the box
  // (from the same top-left corner) as wide and high as the turned line, with room for letters
  // that lean out of their advance. An empty text gets a box of a few letters' room.
  void FitObjectToText(int32_t hobj);
  TImVSoftShadow& ObjectSoftShadow(int32_t hobj);
  // The record itself, for reading and for the fields without an operation of their own.
  TImVObject& Object(int32_t hobj) { return Resolve(hobj); }

  // --- store ------------------------------------------------------------------------------------
  int ObjectsCount() const { return static_cast<int>(drawing_.size()); }
  // Handle of the object at a position of the drawing list (−1 outside it).
  int32_t GetObjectAt(int position) const;
  int SelectedObjectsCount() const { return static_cast<int>(selection_.size()); }
  int32_t SelectedObject(int position) const;
  void SelectObject(int32_t hobj);
  void UnSelectAllObjects();
  bool IsSelected(int32_t hobj) const;
  // Appends an object made from `source` (see the creation rules); returns its handle.
  int32_t AddObjectFromRecord(const TImVObject& source);
  // −9 removes every selected object.
  void RemoveObject(int32_t hobj);
  void RemoveAllObjects();
  // Handle of the top-most live object whose box holds (x, y) in bitmap pixels, else −4.
  int32_t FindObjectAt(int32_t x, int32_t y) const;

  // --- in-place text editing --------------------------------------------------------------------
  void EditObjectText(int32_t hobj);
  int32_t EditingObject() const { return editing_; }
  bool InPlaceTextEditing = true;
  // Raised when the in-place editor should open on an object, and when it closes.
  std::function<void(int32_t hobj)> OnBeginTextEdit;
  std::function<void(int32_t hobj)> OnEndTextEdit;

  // --- mouse interaction (bitmap coordinates) ---------------------------------------------------
  TImMouseInteractVtItems MouseInteractVt() const { return mouseMode_; }
  void SetMouseInteractVt(TImMouseInteractVtItems mode);
  // Placing a text object: press and release of the button (miPutText).
  void MouseDown(int32_t x, int32_t y);
  // Returns the handle of the object placed, or −4.
  int32_t MouseUp(int32_t x, int32_t y);

  // --- events, settings -------------------------------------------------------------------------
  std::function<void(int32_t hobj)> OnNewObject;
  std::function<void()> OnSelectObject;
  // The view should repaint.
  std::function<void()> OnRedraw;
  bool ShareBitmaps = true;
  bool ZoomObjectsWidth = true;
  bool ObjAntialias = true;
  double MeasureScale = 1.0;

  // --- layers -----------------------------------------------------------------------------------
  std::vector<TImLayer>& Layers() { return layers_; }
  TImLayer& Layer(int index) { return layers_.at(static_cast<size_t>(index)); }
  // Bitmap of layer 0 (the canvas).
  TImBitmap& Bitmap() { return *layers_.front().Bitmap; }
  std::u16string LayersDescription;
  int32_t LayeredWidth = 0, LayeredHeight = 0;

  // --- drawing (object_render.cpp) --------------------------------------------------------------
  // Draws every object into its layer's bitmap, then redraws.
  void DrawObjectsOntoBackground(bool antialias, bool adaptFormat);
  // Draws one object onto `destination` (the per-object procedure).
  void DrawObjectOnto(int32_t hobj, TImBitmap& destination);

  // --- objects file (objects_file.cpp) ----------------------------------------------------------
  // Raises EImException when the file cannot be created.
  void WriteObjectsFile(const std::string& fileName, int32_t storageSelector = -1);
  bool ReadObjectsFile(const std::string& fileName);
  // The same on bytes in memory.
  std::vector<uint8_t> SaveObjectsToBytes(int32_t storageSelector = -1);
  bool LoadObjectsFromBytes(const std::vector<uint8_t>& bytes);
  // File name and format id of the last objects file read.
  std::string FileName;
  int FileType = 0;
  // Why the last read failed ("ALL: ..."), empty after a successful one.
  std::string ReadFailure;

  TImArrayOfTImVBitmap& SharedBitmaps() { return bitmaps_; }
  const std::vector<TImVObject>& Records() const { return records_; }
  const std::vector<int32_t>& DrawingList() const { return drawing_; }

 private:
  TImVObject& Resolve(int32_t hobj);
  const TImVObject& Resolve(int32_t hobj) const;
  void Redraw(int32_t hobj);
  void FitTextBox(TImVObject& object);
  void ReleaseBitmapRef(int32_t index);
  void CompactBitmaps();

  std::vector<TImVObject> records_;
  bool haveHeap_ = false;  // records were ever allocated
  std::vector<int32_t> drawing_;
  std::vector<int32_t> selection_;
  TImVObject template_;
  TImArrayOfTImVBitmap bitmaps_;
  std::vector<TImLayer> layers_;
  int32_t editing_ = -1;
  TImMouseInteractVtItems mouseMode_ = miObjectSelect;
  bool pressed_ = false;
  int32_t pressX_ = 0, pressY_ = 0;
  std::unique_ptr<TImBitmap> work_;  // the work bitmap of object drawing
  std::vector<uint8_t> SaveLayerSection(int32_t storageSelector);
  std::vector<uint8_t> SaveObjectSection();
  friend struct ObjectsFileAccess;
};
