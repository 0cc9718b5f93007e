/*
 * Serialises a 92-byte logical-font record in little-endian form, and implements the object store
 * of the vector view. Records live in records_ and are addressed by handles that Resolve maps,
 * throwing on any handle it cannot map. drawing_ holds the draw order of live handles, selection_
 * the selected handles, template_ the prototype for each new object, and bitmaps_ the pictures
 * shared by reference count. Property setters write one field and then call Redraw, which repaints
 * except for the template. Removed records stay in place with Live false, so handles stay stable
 * until RemoveAllObjects. Placing a text object takes MouseDown, then MouseUp; MouseUp copies the
 * template through AddObjectFromRecord, selects the copy and may open in-place editing.
 */
#include "vect/text_objects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/font_service.h"
#include "vect/object_render.h"

namespace {

// Writes v least significant byte first, whatever the host byte order; negative values keep their
// two's-complement bits, so -11 becomes F5 FF FF FF.
void PutI32(uint8_t* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}
// Inverse of PutI32: assembles the four bytes as unsigned and then reinterprets them as signed, so
// F5 FF FF FF reads back as -11.
int32_t GetI32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) |
                              (static_cast<uint32_t>(p[3]) << 24));
}

}  // namespace

// --- font record -----------------------------------------------------------------------------

void TImLogFont::SaveTo(uint8_t* out) const {
  // Layout: five int32 at offsets 0 to 16, eight single bytes at 20 to 27, then 32 UTF-16 units at
  // 28 to 91, which gives 28 + 64 = 92 = kSize; out must hold kSize bytes.
  PutI32(out, lfHeight);
  PutI32(out + 4, lfWidth);
  PutI32(out + 8, lfEscapement);
  PutI32(out + 12, lfOrientation);
  PutI32(out + 16, lfWeight);
  out[20] = lfItalic;
  out[21] = lfUnderline;
  out[22] = lfStrikeOut;
  out[23] = lfCharSet;
  out[24] = lfOutPrecision;
  out[25] = lfClipPrecision;
  out[26] = lfQuality;
  out[27] = lfPitchAndFamily;
  // All 32 units are written, zeros after the terminator included, so the record always has a
  // fixed size.
  for (size_t i = 0; i < lfFaceName.size(); ++i) {
    out[28 + 2 * i] = static_cast<uint8_t>(lfFaceName[i]);
    out[29 + 2 * i] = static_cast<uint8_t>(lfFaceName[i] >> 8);
  }
}

TImLogFont TImLogFont::LoadFrom(const uint8_t* in) {
  TImLogFont f;
  f.lfHeight = GetI32(in);
  f.lfWidth = GetI32(in + 4);
  f.lfEscapement = GetI32(in + 8);
  f.lfOrientation = GetI32(in + 12);
  f.lfWeight = GetI32(in + 16);
  f.lfItalic = in[20];
  f.lfUnderline = in[21];
  f.lfStrikeOut = in[22];
  f.lfCharSet = in[23];
  f.lfOutPrecision = in[24];
  f.lfClipPrecision = in[25];
  f.lfQuality = in[26];
  f.lfPitchAndFamily = in[27];
  // Each unit is rebuilt low byte first, with no check for a terminator; a name that fills all 32
  // units is kept, and FaceName then stops at the end of the array.
  for (size_t i = 0; i < f.lfFaceName.size(); ++i)
    f.lfFaceName[i] = static_cast<char16_t>(in[28 + 2 * i] | (in[29 + 2 * i] << 8));
  return f;
}

std::u16string TImLogFont::FaceName() const {
  size_t n = 0;
  while (n < lfFaceName.size() && lfFaceName[n] != 0) ++n;
  return std::u16string(lfFaceName.data(), n);
}

void TImLogFont::SetFaceName(std::u16string_view name) {
  // Clearing first guarantees a terminator and drops the tail of a longer previous name.
  lfFaceName.fill(0);
  // One unit is kept for the terminating zero, so a 40-unit name is cut to 31 units.
  const size_t n = std::min(name.size(), lfFaceName.size() - 1);
  std::copy_n(name.begin(), n, lfFaceName.begin());
}

uint8_t TextQualityToLfQuality(uint8_t textQuality) {
  static constexpr uint8_t kTable[7] = {4, 5, 6, 0, 1, 3, 2};
  // Inputs 0 to 6 index the table and anything from 7 up yields 0; for example 3 gives 0 and 9
  // gives 0.
  return textQuality < 7 ? kTable[textQuality] : 0;
}

// --- object record ---------------------------------------------------------------------------

TImVObject& TImVObject::operator=(const TImVObject& other) {
  if (this == &other) return *this;
  // Fields are copied one by one because the unique_ptr SoftShadow rules out the default copy; the
  // copy constructor also runs through here, so this list must stay in step with the fields of the
  // struct.
  Left = other.Left;
  Top = other.Top;
  Right = other.Right;
  Bottom = other.Bottom;
  Kind = other.Kind;
  Transparency = other.Transparency;
  UserData = other.UserData;
  KeepAspect = other.KeepAspect;
  BlendMode = other.BlendMode;
  LayerIndex = other.LayerIndex;
  PenColor = other.PenColor;
  PenStyle = other.PenStyle;
  PenWidth = other.PenWidth;
  BrushColor = other.BrushColor;
  BrushStyle = other.BrushStyle;
  BlendBackground = other.BlendBackground;
  BitmapIndex = other.BitmapIndex;
  Text = other.Text;
  Font = other.Font;
  TextQuality = other.TextQuality;
  TextAlign = other.TextAlign;
  TextAutoSize = other.TextAutoSize;
  MemoOption = other.MemoOption;
  PathPoints = other.PathPoints;
  TextEditable = other.TextEditable;
  TextMirrorAt180 = other.TextMirrorAt180;
  MemoBorderStyle = other.MemoBorderStyle;
  Name = other.Name;
  Tag = other.Tag;
  Options = other.Options;
  DrawnBounds = other.DrawnBounds;
  DrawMargin = other.DrawMargin;
  // Each record owns its shadow; a copy takes the values.
  SoftShadow =
      std::make_unique<TImVSoftShadow>(other.SoftShadow ? *other.SoftShadow : TImVSoftShadow{});
  GroupId = other.GroupId;
  LineEndShape = other.LineEndShape;
  LineEndWidth = other.LineEndWidth;
  LineEndHeight = other.LineEndHeight;
  LabelColor = other.LabelColor;
  LabelOptions = other.LabelOptions;
  ArcStart = other.ArcStart;
  ArcEnd = other.ArcEnd;
  BitmapOption = other.BitmapOption;
  PathOffset = other.PathOffset;
  PathOption = other.PathOption;
  MemoCharData = other.MemoCharData;
  MemoParagraphs = other.MemoParagraphs;
  MemoValue1 = other.MemoValue1;
  MemoBorderColor = other.MemoBorderColor;
  MemoValue2 = other.MemoValue2;
  MemoHasBackground = other.MemoHasBackground;
  MemoBitmapIndex = other.MemoBitmapIndex;
  MemoBitmapOption = other.MemoBitmapOption;
  MemoMargins = other.MemoMargins;
  MemoFillStyle = other.MemoFillStyle;
  RulerUnit = other.RulerUnit;
  RulerDigits = other.RulerDigits;
  PolyPoints = other.PolyPoints;
  PolyBox = other.PolyBox;
  PolyOption = other.PolyOption;
  AnglePoints = other.AnglePoints;
  Live = other.Live;
  return *this;
}

// --- view ------------------------------------------------------------------------------------

namespace {

// Kinds whose text, font and path points AddObjectFromRecord carries over.
bool CarriesText(uint8_t kind) {
  return kind == iekTEXT || kind == iekLINELABEL || kind == iekEXTENDED;
}
// Kinds that need a font; SetObjectKind gives both this group and the text group the template's
// font when they have none.
bool CarriesFontOnly(uint8_t kind) {
  return kind == iekRULER || kind == iekANGLE || kind == iekMEMO;
}

}  // namespace

TVectorView::TVectorView() {
  // The template's font: the canvas font with the face "Arial"; its colour becomes PenColor.
  TImLogFont font;
  font.SetFaceName(u"Arial");
  // Goes through Resolve's template branch, which needs no records, and Redraw raises no callback
  // for the template, so this works before any handler is set.
  SetObjectFont(kTemplate, font, 0x000000);
  // The template's picture (used only by bitmap objects): a plain 64 × 64 picture.
  auto picture = std::make_unique<TImBitmap>();
  picture->AllocateRGB(64, 64, 255, 0xFFFFFF);
  picture->RemoveAlphaChannel();
  // The template holds the only reference to this picture; RemoveAllObjects keeps this entry.
  bitmaps_.push_back(TImVBitmap{std::move(picture), 1});
  template_.BitmapIndex = 0;
  // One layer: the canvas.
  layers_.emplace_back();
}

TVectorView::~TVectorView() = default;

TImVObject& TVectorView::Resolve(int32_t hobj) {
  // Casting away const is allowed here because the view itself is non-const in this overload.
  return const_cast<TImVObject&>(static_cast<const TVectorView*>(this)->Resolve(hobj));
}

const TImVObject& TVectorView::Resolve(int32_t hobj) const {
  // The template resolves even when the store has no records. -2 gives the record with the highest
  // index, and 0 up to size-1 gives that record; neither case checks Live. Every other value,
  // including -3, -4 and -9, throws.
  if (hobj == kTemplate) return template_;
  if (hobj >= 0 || hobj == kLast) {
    if (!haveHeap_) throw EImException("Invalid Object Heap");
    if (hobj == kLast) {
      if (records_.empty()) throw EImException("Invalid object index");
      return records_.back();
    }
    // With three records, handle 3 throws.
    if (static_cast<size_t>(hobj) >= records_.size()) throw EImException("Invalid object index");
    return records_[static_cast<size_t>(hobj)];
  }
  throw EImException("Invalid object index");
}

void TVectorView::Redraw(int32_t hobj) {
  // Changes to the template do not alter the picture, so no repaint is requested for it.
  if (hobj != kTemplate && OnRedraw) OnRedraw();
}

uint8_t TVectorView::ObjectKind(int32_t hobj) {
  return Resolve(hobj).Kind;
}

void TVectorView::SetObjectKind(int32_t hobj, uint8_t kind) {
  TImVObject& o = Resolve(hobj);
  o.Kind = kind;
  if (CarriesText(kind) || CarriesFontOnly(kind)) {
    // A font is given only when the object has none, so an earlier font survives a change of kind;
    // if the template has no font either, Font stays empty.
    if (!o.Font) o.Font = template_.Font;
  }
  Redraw(hobj);
}

int32_t TVectorView::ObjectLeft(int32_t hobj) {
  return Resolve(hobj).Left;
}
int32_t TVectorView::ObjectTop(int32_t hobj) {
  return Resolve(hobj).Top;
}

void TVectorView::SetObjectLeft(int32_t hobj, int32_t left) {
  TImVObject& o = Resolve(hobj);
  // Moves the object and keeps its width: Left 10, Right 73 and a new left of 20 give Right 83.
  o.Right = o.Right - o.Left + left;
  o.Left = left;
  Redraw(hobj);
}

void TVectorView::SetObjectTop(int32_t hobj, int32_t top) {
  TImVObject& o = Resolve(hobj);
  o.Bottom = o.Bottom - o.Top + top;
  o.Top = top;
  Redraw(hobj);
}

void TVectorView::SetObjectWidth(int32_t hobj, int32_t width) {
  TImVObject& o = Resolve(hobj);
  // Right is inclusive, so a width of 64 from Left 0 gives Right 63, the default box.
  o.Right = o.Left + width - 1;
  Redraw(hobj);
}

void TVectorView::SetObjectHeight(int32_t hobj, int32_t height) {
  TImVObject& o = Resolve(hobj);
  o.Bottom = o.Top + height - 1;
  Redraw(hobj);
}

TColor TVectorView::ObjectPenColor(int32_t hobj) {
  return Resolve(hobj).PenColor;
}

void TVectorView::SetObjectPenStyle(int32_t hobj, uint8_t style) {
  Resolve(hobj).PenStyle = style;
  Redraw(hobj);
}
void TVectorView::SetObjectBrushStyle(int32_t hobj, uint8_t style) {
  Resolve(hobj).BrushStyle = style;
  Redraw(hobj);
}
void TVectorView::SetObjectMemoOption(int32_t hobj, uint8_t value) {
  Resolve(hobj).MemoOption = value;
  Redraw(hobj);
}
void TVectorView::SetObjectMemoBorderStyle(int32_t hobj, uint8_t value) {
  Resolve(hobj).MemoBorderStyle = value;
  Redraw(hobj);
}
void TVectorView::SetObjectTextEditable(int32_t hobj, uint8_t value) {
  Resolve(hobj).TextEditable = value;
  Redraw(hobj);
}
void TVectorView::SetObjectTransparency(int32_t hobj, int32_t value) {
  Resolve(hobj).Transparency = value;
  Redraw(hobj);
}
void TVectorView::SetObjectTextAlign(int32_t hobj, uint8_t value) {
  Resolve(hobj).TextAlign = value;
  Redraw(hobj);
}

void TVectorView::SetObjectFont(int32_t hobj, const TImLogFont& font, TColor color) {
  TImVObject& o = Resolve(hobj);
  // Replaces the whole record, face and escapement included; color becomes PenColor, which is used
  // as the text colour.
  o.Font = font;
  o.PenColor = color;
  Redraw(hobj);
}

int32_t TVectorView::ObjectFontHeight(int32_t hobj) {
  const TImVObject& o = Resolve(hobj);
  return o.Font ? o.Font->lfHeight : 0;
}

std::u16string TVectorView::ObjectFontName(int32_t hobj) {
  const TImVObject& o = Resolve(hobj);
  return o.Font ? o.Font->FaceName() : std::u16string();
}

uint8_t TVectorView::ObjectFontStyle(int32_t hobj) {
  const TImVObject& o = Resolve(hobj);
  if (!o.Font) return 0;
  uint8_t styles = 0;
  // Any weight from 700 up counts as bold, so 600 reads as not bold; SetObjectFontStyle writes
  // only 400 or 700, so a round trip turns a weight of 300 into 400.
  if (o.Font->lfWeight >= 700) styles |= fsBold;
  if (o.Font->lfItalic != 0) styles |= fsItalic;
  if (o.Font->lfUnderline != 0) styles |= fsUnderline;
  if (o.Font->lfStrikeOut != 0) styles |= fsStrikeOut;
  return styles;
}

void TVectorView::SetObjectFontStyle(int32_t hobj, uint8_t styles) {
  TImVObject& o = Resolve(hobj);
  // An object without a font is left untouched and no repaint is requested.
  if (!o.Font) return;
  o.Font->lfWeight = (styles & fsBold) != 0 ? 700 : 400;
  o.Font->lfItalic = (styles & fsItalic) != 0 ? 1 : 0;
  o.Font->lfUnderline = (styles & fsUnderline) != 0 ? 1 : 0;
  o.Font->lfStrikeOut = (styles & fsStrikeOut) != 0 ? 1 : 0;
  Redraw(hobj);
}

double TVectorView::ObjectAngle(int32_t hobj) {
  const TImVObject& o = Resolve(hobj);
  // lfEscapement is in tenths of a degree, so 450 reads as 45.0.
  return o.Font ? o.Font->lfEscapement / 10.0 : 0.0;
}

void TVectorView::SetObjectAngle(int32_t hobj, double degrees) {
  TImVObject& o = Resolve(hobj);
  if (!o.Font) return;
  // Truncates toward zero: 12.37 degrees gives 123 tenths and -12.37 gives -123; the clamp keeps
  // very large values inside the int32 range before the cast.
  const double tenths = std::trunc(degrees * 10.0);
  o.Font->lfEscapement = static_cast<int32_t>(std::clamp(tenths, -2147483648.0, 2147483647.0));
  Redraw(hobj);
}

std::u16string TVectorView::ObjectText(int32_t hobj) {
  return Resolve(hobj).Text;
}

void TVectorView::SetObjectText(int32_t hobj, std::u16string_view text) {
  TImVObject& o = Resolve(hobj);
  std::u16string stored;
  stored.reserve(text.size());
  // Only carriage returns are dropped, so CR LF becomes LF and a lone CR disappears.
  for (char16_t c : text)
    if (c != u'\r') stored.push_back(c);
  o.Text = std::move(stored);
  // Auto-size applies only to plain text objects that are not laid along a path, and it measures
  // the new text.
  if (o.TextAutoSize != 0 && o.Kind == iekTEXT && o.PathPoints.empty()) FitTextBox(o);
  Redraw(hobj);
}

void TVectorView::FitTextBox(TImVObject& o) {
  // The font comes from the object, else from the template, else from a default record; a height
  // of 0 means the box height Bottom - Top. The new Right is Left + cx, without the -1 that
  // SetObjectWidth applies.
  const TImLogFont font = o.Font ? *o.Font : (template_.Font ? *template_.Font : TImLogFont{});
  const qv::TextExtent extent = qv::MeasureTextLine(
      FontRequestFor(font, o.TextQuality, font.lfHeight != 0 ? font.lfHeight : o.Bottom - o.Top),
      o.Text);
  o.Right = o.Left + extent.cx;
  o.Bottom = o.Top + extent.cy;
}

void TVectorView::FitObjectToText(int32_t hobj) {
  TImVObject& o = Resolve(hobj);
  // Other kinds and text along a path are left unchanged, and no repaint is requested for them.
  if (o.Kind != iekTEXT || !o.PathPoints.empty()) return;
  const TImLogFont font = o.Font ? *o.Font : (template_.Font ? *template_.Font : TImLogFont{});
  const qv::FontRequest request =
      FontRequestFor(font, o.TextQuality, font.lfHeight != 0 ? font.lfHeight : o.Bottom - o.Top);
  const qv::TextExtent extent = qv::MeasureTextLine(request, o.Text);
  // Centred in the box, the text has the same room on both sides of its advance: the overhang,
  // and a pixel for the anti-aliased edge.
  const int pad = qv::TextLineOverhang(request, o.Text) + 1;
  // An empty text gets three line heights of width, so cy 16 gives 48. Otherwise the width is cx +
  // 2 * pad: cx 100 with an overhang of 2 gives pad 3 and width 106.
  const double width = o.Text.empty() ? 3.0 * extent.cy : extent.cx + 2.0 * pad;
  const double height = extent.cy;
  const double theta = font.lfEscapement / 10.0 * 3.14159265358979323846 / 180.0;
  const double c = std::abs(std::cos(theta)), s = std::abs(std::sin(theta));
  // Alignment 2 centres the text, which the equal padding on both sides assumes.
  o.TextAlign = 2;
  // These are the bounds of the width-by-height rectangle turned by theta. At 30 degrees with 106
  // by 16, 91.80 + 8 = 99.80 rounds up to 100 and 53 + 13.86 = 66.86 rounds up to 67. At 900
  // tenths the width and height swap. The 1e-9 keeps rounding noise in cos and sin from adding a
  // pixel.
  o.Right = o.Left + static_cast<int32_t>(std::ceil(width * c + height * s - 1e-9));
  o.Bottom = o.Top + static_cast<int32_t>(std::ceil(width * s + height * c - 1e-9));
  Redraw(hobj);
}

TImVSoftShadow& TVectorView::ObjectSoftShadow(int32_t hobj) {
  TImVObject& o = Resolve(hobj);
  // Creates a default shadow on demand, so the returned reference always points at a shadow.
  if (!o.SoftShadow) o.SoftShadow = std::make_unique<TImVSoftShadow>();
  return *o.SoftShadow;
}

// --- store -----------------------------------------------------------------------------------

int32_t TVectorView::GetObjectAt(int position) const {
  // The position counts in drawing order, not in handles; after removals, position i and handle i
  // can differ.
  if (position < 0 || static_cast<size_t>(position) >= drawing_.size()) return -1;
  return drawing_[static_cast<size_t>(position)];
}

int32_t TVectorView::SelectedObject(int position) const {
  if (position < 0 || static_cast<size_t>(position) >= selection_.size()) return -1;
  return selection_[static_cast<size_t>(position)];
}

bool TVectorView::IsSelected(int32_t hobj) const {
  return std::find(selection_.begin(), selection_.end(), hobj) != selection_.end();
}

void TVectorView::SelectObject(int32_t hobj) {
  const TImVObject& o = Resolve(hobj);
  // Resolve runs first so an invalid handle throws; the template passes Resolve and is then
  // ignored.
  if (hobj < 0) return;
  if (!IsSelected(hobj)) selection_.push_back(hobj);
  // GroupId 0 means no group; any other id also selects every drawn object that shares it, without
  // adding duplicates.
  if (o.GroupId != 0) {
    for (int32_t other : drawing_)
      if (records_[static_cast<size_t>(other)].GroupId == o.GroupId && !IsSelected(other))
        selection_.push_back(other);
  }
  // The callback fires even when the object was already selected.
  if (OnSelectObject) OnSelectObject();
  Redraw(hobj);
}

void TVectorView::UnSelectAllObjects() {
  // Nothing is raised when the selection is already empty.
  if (selection_.empty()) return;
  selection_.clear();
  if (OnSelectObject) OnSelectObject();
  Redraw(0);
}

int32_t TVectorView::AddObjectFromRecord(const TImVObject& source) {
  // The whole record is copied, its kind-specific payload is cleared, and only what the kind uses
  // is copied back; a box made from a template that carries text gets no text and no font.
  TImVObject copy = source;
  copy.BitmapIndex = -1;
  copy.Text.clear();
  copy.Font.reset();
  copy.MemoCharData.reset();
  copy.MemoParagraphs.clear();
  copy.PathPoints.clear();
  copy.UserData.clear();
  copy.Name.clear();
  copy.Live = true;
  const uint8_t kind = source.Kind;
  // A bitmap reference is taken only for an index inside bitmaps_; otherwise the copy keeps
  // BitmapIndex -1.
  if (kind == iekBITMAP && source.BitmapIndex >= 0 &&
      static_cast<size_t>(source.BitmapIndex) < bitmaps_.size()) {
    ++bitmaps_[static_cast<size_t>(source.BitmapIndex)].refCount;
    copy.BitmapIndex = source.BitmapIndex;
  }
  // The count rises only for a memo with a background and a valid index; RemoveObject releases it
  // through ReleaseBitmapRef, which ignores an index outside the range.
  if (kind == iekMEMO && source.MemoHasBackground != 0 && source.MemoBitmapIndex >= 0 &&
      static_cast<size_t>(source.MemoBitmapIndex) < bitmaps_.size())
    ++bitmaps_[static_cast<size_t>(source.MemoBitmapIndex)].refCount;
  if (CarriesText(kind)) {
    copy.Text = source.Text;
    copy.Font = source.Font;
    copy.PathPoints = source.PathPoints;
  } else if (kind == iekMEMO) {
    copy.Text = source.Text;
    copy.Font = source.Font;
    copy.MemoCharData = source.MemoCharData;
    copy.MemoParagraphs = source.MemoParagraphs;
  } else if (kind == iekRULER || kind == iekANGLE) {
    copy.Font = source.Font;
  } else if (kind == iekBITMAP) {
    copy.Text = source.Text;
  }
  copy.UserData = source.UserData;
  copy.Name = source.Name;
  // These kinds keep their direction in the corner order, so they are not normalised; other kinds
  // get Left <= Right and Top <= Bottom, for example (50,10)-(20,40) becomes (20,10)-(50,40).
  if (kind != iekLINE && kind != iekRULER && kind != iekPOLYLINE && kind != iekLINELABEL) {
    if (copy.Left > copy.Right) std::swap(copy.Left, copy.Right);
    if (copy.Top > copy.Bottom) std::swap(copy.Top, copy.Bottom);
  }
  if (kind != iekPOLYLINE) {
    copy.PolyPoints.clear();
    copy.PolyBox = {0, 0, 0, 0};
    copy.PolyOption = 0;
  }
  records_.push_back(std::move(copy));
  haveHeap_ = true;
  // The handle is the record's index; records are erased only by RemoveAllObjects, so handles stay
  // valid until then.
  const auto hobj = static_cast<int32_t>(records_.size() - 1);
  drawing_.push_back(hobj);
  return hobj;
}

void TVectorView::ReleaseBitmapRef(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= bitmaps_.size()) return;
  TImVBitmap& entry = bitmaps_[static_cast<size_t>(index)];
  // The slot stays in bitmaps_ so that later indices do not shift; the picture is freed when its
  // last reference goes, and a count already at 0 is left as it is.
  if (entry.refCount > 0 && --entry.refCount == 0) entry.bitmap.reset();
}

void TVectorView::RemoveObject(int32_t hobj) {
  std::vector<int32_t> victims;
  if (hobj == kSelected) {
    // The loop below erases from selection_, so it iterates over this copy instead.
    victims = selection_;
  } else {
    Resolve(hobj);
    // -2 stands for the record with the highest index.
    victims.push_back(hobj == kLast ? static_cast<int32_t>(records_.size() - 1) : hobj);
  }
  for (int32_t h : victims) {
    if (h < 0 || static_cast<size_t>(h) >= records_.size()) continue;
    TImVObject& o = records_[static_cast<size_t>(h)];
    // Records already removed are skipped, so removing one twice does not release its bitmaps
    // twice.
    if (!o.Live) continue;
    // Closes the editor first; EditObjectText(-1) also clears the selection and raises its
    // callback.
    if (editing_ == h) EditObjectText(-1);
    if (o.Kind == iekBITMAP) ReleaseBitmapRef(o.BitmapIndex);
    if (o.Kind == iekMEMO && o.MemoHasBackground != 0) ReleaseBitmapRef(o.MemoBitmapIndex);
    // The record keeps its slot and only its larger fields are freed; drawing_ and selection_ drop
    // its handle.
    o.Live = false;
    o.Text.clear();
    o.Font.reset();
    o.UserData.clear();
    drawing_.erase(std::remove(drawing_.begin(), drawing_.end(), h), drawing_.end());
    selection_.erase(std::remove(selection_.begin(), selection_.end(), h), selection_.end());
  }
  if (OnSelectObject && !victims.empty()) OnSelectObject();
  Redraw(0);
}

void TVectorView::RemoveAllObjects() {
  pressed_ = false;
  // The edit is ended directly, so OnEndTextEdit fires but UnSelectAllObjects and its callback do
  // not run.
  if (editing_ >= 0) {
    const int32_t was = editing_;
    editing_ = -1;
    if (OnEndTextEdit) OnEndTextEdit(was);
  }
  // Handles start again at 0 after this; haveHeap_ stays true, so an empty store now throws
  // "Invalid object index".
  records_.clear();
  drawing_.clear();
  selection_.clear();
  // Every shared bitmap goes except the template's own picture.
  TImVBitmap picture;
  // The template's picture moves to slot 0 with a count of 1; if there is none, the template's
  // BitmapIndex becomes -1.
  if (template_.BitmapIndex >= 0 && static_cast<size_t>(template_.BitmapIndex) < bitmaps_.size())
    picture = std::move(bitmaps_[static_cast<size_t>(template_.BitmapIndex)]);
  bitmaps_.clear();
  if (picture.bitmap) {
    picture.refCount = 1;
    bitmaps_.push_back(std::move(picture));
    template_.BitmapIndex = 0;
  } else {
    template_.BitmapIndex = -1;
  }
  Redraw(0);
}

int32_t TVectorView::FindObjectAt(int32_t x, int32_t y) const {
  // Scans from the end of the drawing list, so the object drawn last wins. Objects without option
  // bit 1 are skipped. min and max accept boxes with reversed corners, such as those of lines.
  for (auto it = drawing_.rbegin(); it != drawing_.rend(); ++it) {
    const TImVObject& o = records_[static_cast<size_t>(*it)];
    if ((o.Options & 1) == 0) continue;
    if (x >= std::min(o.Left, o.Right) && x <= std::max(o.Left, o.Right) &&
        y >= std::min(o.Top, o.Bottom) && y <= std::max(o.Top, o.Bottom))
      return *it;
  }
  return kNone;
}

// --- editing and placing ---------------------------------------------------------------------

void TVectorView::EditObjectText(int32_t hobj) {
  // Asking for the object already being edited does nothing; with nothing being edited, -1 also
  // returns here. Any other negative handle closes the editor and clears the selection.
  if (hobj == editing_) return;
  if (hobj < 0) {
    const int32_t was = editing_;
    editing_ = -1;
    if (OnEndTextEdit) OnEndTextEdit(was);
    UnSelectAllObjects();
    return;
  }
  // Validates the handle before closing the current edit, so an invalid handle throws and leaves
  // that edit open.
  Resolve(hobj);
  if (editing_ >= 0) {
    const int32_t was = editing_;
    editing_ = -1;
    if (OnEndTextEdit) OnEndTextEdit(was);
  }
  editing_ = hobj;
  if (OnBeginTextEdit) OnBeginTextEdit(hobj);
}

void TVectorView::SetMouseInteractVt(TImMouseInteractVtItems mode) {
  // A change of mode ends any edit and drops a press that was not yet released.
  if (editing_ >= 0) EditObjectText(-1);
  pressed_ = false;
  mouseMode_ = mode;
}

void TVectorView::MouseDown(int32_t x, int32_t y) {
  // Only the text-placing mode records a press.
  if (mouseMode_ != miPutText) return;
  pressed_ = true;
  pressX_ = x;
  pressY_ = y;
}

int32_t TVectorView::MouseUp(int32_t x, int32_t y) {
  if (mouseMode_ != miPutText || !pressed_) return kNone;
  pressed_ = false;
  // A click without a drag keeps the template's size and puts its top-left corner at the click. A
  // drag uses the release and press points as corners, which AddObjectFromRecord normalises: press
  // (100,80) and release (20,30) give (20,30)-(100,80).
  if (x == pressX_ && y == pressY_) {
    const int32_t w = template_.Right - template_.Left;
    const int32_t h = template_.Bottom - template_.Top;
    template_.Left = x;
    template_.Top = y;
    template_.Right = x + w;
    template_.Bottom = y + h;
  } else {
    template_.Left = x;
    template_.Top = y;
    template_.Right = pressX_;
    template_.Bottom = pressY_;
  }
  // The template itself becomes a text object and keeps this kind; it gets a default font if it
  // has none.
  template_.Kind = iekTEXT;
  if (!template_.Font) template_.Font = TImLogFont{};
  const int32_t hobj = AddObjectFromRecord(template_);
  // Clearing first leaves only the new object and its group selected; OnNewObject runs while the
  // selection is empty.
  selection_.clear();
  if (OnNewObject) OnNewObject(hobj);
  SelectObject(hobj);
  // The record is read after OnNewObject and SelectObject have run, so a TextEditable value set by
  // a handler is honoured.
  const TImVObject& o = records_[static_cast<size_t>(hobj)];
  if (InPlaceTextEditing && o.Kind == iekTEXT && o.TextEditable != 0) EditObjectText(hobj);
  return hobj;
}
