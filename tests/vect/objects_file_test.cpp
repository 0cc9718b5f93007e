/*
 * Checks the object file that TVectorView writes and reads. The file is a layer section holding
 * the canvas as a raw bitmap record, plus a pointer at offset 0 to an object section. That section
 * holds a magic, a size, a scale and a shared-picture table, followed by a zlib stream of object
 * records. The byte helpers read and write little-endian integers, and SplitObjects and Join take
 * the stream apart and rebuild it so single records can be patched. The tests compare exact bytes
 * and round-trip views, and they feed refused or cut files into a Guarded view that must come out
 * unchanged.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/codec.h"
#include "codecs/objects_probe.h"
#include "vect/text_objects.h"
#include "vect_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads a little-endian int32 from the four bytes at at, with no bounds check, so at + 4 must not
// pass b.size(). The top byte is widened to uint32 before the 24-bit shift so that a byte of 0x80
// or more does not overflow int.
int32_t I32At(const Bytes& b, size_t at) {
  return static_cast<int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
                              (static_cast<uint32_t>(b[at + 3]) << 24));
}
// Overwrites four existing bytes in place, lowest byte first. b must already hold at + 4 bytes.
void PutI32(Bytes& b, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}
// Appends in the same byte order that I32At reads, so AppendI32(b, 9010) followed by I32At(b,
// b.size() - 4) gives 9010 back.
void AppendI32(Bytes& b, int32_t v) {
  for (int i = 0; i < 4; ++i)
    b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}
// Appends the double's bit pattern, lowest byte first, taken through memcpy so the host's
// representation is copied without aliasing the double.
void AppendF64(Bytes& b, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}
// Returns the first offset at or after from where what matches, or npos. The i + what.size() <=
// b.size() test stops before a match would run past the end.
size_t Find(const Bytes& b, std::string_view what, size_t from = 0) {
  for (size_t i = from; i + what.size() <= b.size(); ++i)
    if (std::memcmp(b.data() + i, what.data(), what.size()) == 0) return i;
  return std::string::npos;
}

// Inflates into a fixed 1 MiB buffer. A stream that inflates to more than that makes uncompress
// fail, which EXPECT_EQ records, and the result is still cut to whatever length zlib reports.
Bytes Inflate(const uint8_t* data, size_t size) {
  Bytes out(1 << 20);
  uLongf length = out.size();
  EXPECT_EQ(uncompress(out.data(), &length, data, static_cast<uLong>(size)), Z_OK);
  out.resize(length);
  return out;
}
// compressBound sizes the buffer for the worst case, and compress2 then sets size to the bytes it
// actually used, so the resize drops the slack.
Bytes Deflate(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), Z_DEFAULT_COMPRESSION);
  out.resize(size);
  return out;
}

// The object section of a file written by this system: the bytes up to the compressed records
// (with the template's one shared bitmap entry), and the records inflated.
struct Split {
  Bytes head;
  Bytes records;
};
// Only handles files whose shared-picture table has one entry with a count of 0, so no picture
// bytes come between the table and the stream. Both EXPECTs check this. The stream then starts 24
// bytes after the section pointer.
Split SplitObjects(const Bytes& file) {
  const size_t vof = static_cast<size_t>(I32At(file, 0));
  const size_t streamAt = vof + 4 + 4 + 8 + 4 + 4;  // magic, size, scale, N = 1, count 0
  EXPECT_EQ(I32At(file, vof + 16), 1);
  EXPECT_EQ(I32At(file, vof + 20), 0);
  return Split{Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(streamAt)),
               Inflate(file.data() + streamAt, file.size() - streamAt)};
}
// Re-deflates the records after the unchanged head and rewrites the section size at vof + 4.
// Without this, a patched file would not keep the rule that the size runs to the end of the file,
// which written files obey.
Bytes Join(const Split& s) {
  Bytes file = s.head;
  const Bytes packed = Deflate(s.records);
  file.insert(file.end(), packed.begin(), packed.end());
  const size_t vof = static_cast<size_t>(I32At(file, 0));
  PutI32(file, vof + 4, static_cast<int32_t>(file.size() - vof));
  return file;
}

// A canvas of w × h with a pattern and an alpha ramp, as the editor keeps it.
void MakeCanvas(TVectorView& view, int w, int h, int opacity) {
  // Each pixel is red x, green y*3 and blue x^y, each cut to a byte, and alpha is (x + y) % 256.
  // Neighbouring rows and columns therefore differ, and the layout test can predict exact bytes.
  TImBitmap& canvas = view.Bitmap();
  canvas.AllocateRGB(w, h, 0, 0xFFFFFF);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      canvas.SetPixel(x, y,
                      MakeRGB(static_cast<uint8_t>(x), static_cast<uint8_t>(y * 3),
                              static_cast<uint8_t>(x ^ y)));
      canvas.SetAlpha(x, y, static_cast<uint8_t>((x + y) % 256));
    }
  view.Layer(0).Transparency = opacity;
}

// Compares RowLen bytes per colour row and Width bytes per alpha row, so padding after the pixels
// is not compared. An ASSERT failure returns only from this helper, and the calling test goes on.
void ExpectSameCanvas(TImBitmap& a, TImBitmap& b) {
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  ASSERT_EQ(a.PixelFormat(), b.PixelFormat());
  ASSERT_EQ(a.HasAlphaChannel(), b.HasAlphaChannel());
  for (int y = 0; y < a.Height(); ++y) {
    // The streamed y names the first row that differs.
    ASSERT_EQ(0, std::memcmp(a.Scanline(y), b.Scanline(y), static_cast<size_t>(a.RowLen()))) << y;
    if (a.HasAlphaChannel()) {
      ASSERT_EQ(0, std::memcmp(a.AlphaChannel()->Scanline(y), b.AlphaChannel()->Scanline(y),
                               static_cast<size_t>(a.Width())))
          << y;
    }
  }
}

TEST(ObjectsFile, CanvasOnlyFileRoundTrips) {
  TVectorView view;
  MakeCanvas(view, 200, 50, 0);
  const Bytes file = view.SaveObjectsToBytes();

  // The layer section header.
  Bytes header;
  // The pointer is copied from the file itself, so only the bytes after it are checked against the
  // expected values.
  AppendI32(header, I32At(file, 0));
  // The 13 magic bytes end at offset 17, where the version 9010 begins. The layer count then sits
  // at offset 25 and the width at 29, which are the offsets the refusal tests patch.
  for (char c : std::string_view("LAYEREDCANVAS")) header.push_back(static_cast<uint8_t>(c));
  AppendI32(header, 9010);
  AppendI32(header, -1);
  AppendI32(header, 1);
  AppendI32(header, 200);
  AppendI32(header, 50);
  AppendI32(header, 0);  // empty description
  header.push_back(1);
  header.push_back(0);  // no thumbnail
  ASSERT_GE(file.size(), header.size());
  EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));
  // The pointer names the object section; its size runs to the end of the file.
  const size_t vof = static_cast<size_t>(I32At(file, 0));
  EXPECT_EQ(0, std::memcmp(file.data() + vof, "VOFW", 4));
  EXPECT_EQ(I32At(file, vof + 4), static_cast<int32_t>(file.size() - vof));

  TVectorView back;
  ASSERT_TRUE(back.LoadObjectsFromBytes(file)) << back.ReadFailure;
  EXPECT_EQ(back.Layer(0).Transparency, 0);
  EXPECT_EQ(back.ObjectsCount(), 0);
  ExpectSameCanvas(view.Bitmap(), back.Bitmap());
  // Saving what was loaded gives the same bytes, so the writer's output depends only on the view's
  // content.
  EXPECT_EQ(back.SaveObjectsToBytes(), file);
  // A selector naming an image format stores the raw record all the same, and says so.
  EXPECT_EQ(view.SaveObjectsToBytes(8), file);
}

TEST(ObjectsFile, LayerRecordLayout) {
  TVectorView view;
  MakeCanvas(view, 3, 2, 77);
  // With -2 the bitmap record is stored uncompressed, so its fields can be read at fixed offsets.
  const Bytes file = view.SaveObjectsToBytes(-2);  // raw record stored uncompressed
  // 4 pointer bytes, 13 magic bytes, five int32s and the 2 bytes after the description come to 43,
  // where the layer record starts.
  const size_t record = 4 + 13 + 4 * 5 + 4 + 2;
  const int32_t size = I32At(file, record);
  // The layer record's own size field, counted from its start, reaches exactly the object section
  // that the pointer names.
  EXPECT_EQ(record + static_cast<size_t>(size), static_cast<size_t>(I32At(file, 0)));
  EXPECT_EQ(I32At(file, record + 4), 9010);
  EXPECT_EQ(I32At(file, record + 8), 0);                 // image layer
  // Offset 39 into the layer record. The width follows at 59 and the height at 63.
  EXPECT_EQ(I32At(file, record + 12 + 16 + 8 + 3), 77);  // transparency
  EXPECT_EQ(I32At(file, record + 12 + 16 + 8 + 3 + 4 + 16), 3);
  EXPECT_EQ(I32At(file, record + 12 + 16 + 8 + 3 + 4 + 16 + 4), 2);
  // The raw bitmap record: 3 × 2 im24RGB, rows of 12 bytes (32-bit aligned), then the alpha rows.
  const size_t raw = Find(file, "RAWBITMAPREC");
  ASSERT_NE(raw, std::string::npos);
  // The int32 just before the magic is the stored record's length, checked at the end of this
  // test. Before it come the selector and the presence byte.
  const size_t stored = raw - 4;
  EXPECT_EQ(I32At(file, stored - 4), -2);  // selector used
  EXPECT_EQ(file[stored - 5], 1);          // bitmap present
  size_t at = raw + 12;
  EXPECT_EQ(I32At(file, at), 0);      // version
  EXPECT_EQ(I32At(file, at + 4), 0);  // no palette
  EXPECT_EQ(I32At(file, at + 8), 3);
  EXPECT_EQ(I32At(file, at + 12), 2);
  EXPECT_EQ(file[at + 16], im24RGB);
  // Skips 59 bytes of fields between the pixel format and RowAlign that this test does not check,
  // which puts at at raw + 71.
  at += 16 + 1 + 1 + 4 + 16 + 16 + 1 + 4;
  EXPECT_EQ(I32At(file, at), 32);  // RowAlign
  at += 4;
  // Each pixel is stored blue, green, red. Row 0 gives (0,0,0), (1,0,1) and (2,0,2), which is 9
  // bytes, padded to 12 for the 32-bit alignment.
  const uint8_t row0[12] = {0, 0, 0, 1, 0, 1, 2, 0, 2, 0, 0, 0};  // x^y, y*3, x; padding
  EXPECT_EQ(0, std::memcmp(file.data() + at, row0, 12));
  // Moves past both 12-byte colour rows.
  at += 24;
  EXPECT_EQ(file[at], 1);  // alpha present
  // Alpha rows are padded to 4 bytes as well: row 0 is 0,1,2 plus one pad byte, and row 1 is 1,2,3
  // plus one pad byte.
  const uint8_t alphaRows[8] = {0, 1, 2, 0, 1, 2, 3, 0};
  EXPECT_EQ(0, std::memcmp(file.data() + at + 1, alphaRows, 8));
  // The stored length counts from the magic through the alpha rows and one more byte after them.
  EXPECT_EQ(I32At(file, stored), static_cast<int32_t>(at + 1 + 8 + 1 - raw));

  TVectorView back;
  ASSERT_TRUE(back.LoadObjectsFromBytes(file)) << back.ReadFailure;
  ExpectSameCanvas(view.Bitmap(), back.Bitmap());
  EXPECT_EQ(back.SaveObjectsToBytes(-2), file);
}

// The record bytes of a text object, written out field by field.
Bytes TextRecordBytes(int32_t handle, const TImVObject& o) {
  // Mirrors the writer's field order for a text record. It dereferences SoftShadow and Font
  // without checking them, so it suits only objects that have both, like those from AddTwoObjects.
  Bytes b;
  AppendI32(b, handle);
  AppendI32(b, o.Left);
  AppendI32(b, o.Top);
  AppendI32(b, o.Right);
  AppendI32(b, o.Bottom);
  // The kind byte sits at offset 20 of a record, after the 4-byte handle and 16-byte box. Later
  // tests patch it to 12 or 13 there.
  b.push_back(6);
  b.push_back(o.KeepAspect);
  b.push_back(o.BlendMode);
  AppendI32(b, static_cast<int32_t>(o.LayerIndex));
  AppendI32(b, o.GroupId);
  const TImVSoftShadow& s = *o.SoftShadow;
  b.push_back(s.Enabled);
  AppendF64(b, s.Radius);
  AppendI32(b, s.OffsetX);
  AppendI32(b, s.OffsetY);
  AppendI32(b, s.Intensity);
  // The shadow colour is written blue, green, red.
  b.insert(b.end(), {s.Color.b, s.Color.g, s.Color.r});
  AppendI32(b, static_cast<int32_t>(o.Name.size()));
  b.insert(b.end(), o.Name.begin(), o.Name.end());
  AppendI32(b, o.Tag);
  AppendI32(b, static_cast<int32_t>(o.PenColor));
  b.push_back(o.PenStyle);
  AppendI32(b, o.PenWidth);
  AppendI32(b, static_cast<int32_t>(o.BrushColor));
  b.push_back(o.BrushStyle);
  b.push_back(o.Options);
  AppendI32(b, o.Transparency);
  b.push_back(o.BlendBackground);
  b.push_back(o.TextQuality);
  AppendI32(b, static_cast<int32_t>(o.UserData.size()));
  b.insert(b.end(), o.UserData.begin(), o.UserData.end());
  b.push_back(o.TextAlign);
  b.push_back(o.TextAutoSize);
  // The count is in UTF-16 code units, and each unit follows lowest byte first.
  AppendI32(b, static_cast<int32_t>(o.Text.size()));
  for (char16_t c : o.Text) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  // The 92-byte font record follows this byte.
  b.push_back(1);
  uint8_t font[92];
  o.Font->SaveTo(font);
  b.insert(b.end(), font, font + 92);
  AppendI32(b, 0);  // no path points
  b.push_back(o.TextMirrorAt180);
  b.push_back(o.TextEditable);
  return b;
}

// Two text objects with every field the editor sets changed from the defaults.
void AddTwoObjects(TVectorView& view) {
  // a's escapement of 300 tenths is read back as the angle 30 in the round-trip test.
  TImVObject a;
  a.Kind = iekTEXT;
  a.Left = 12;
  a.Top = 7;
  a.Right = 111;
  a.Bottom = 56;
  a.PenStyle = kPenClear;
  a.BrushStyle = kBrushClear;
  a.PenColor = 0x00336699;
  a.Transparency = 200;
  a.TextAlign = 1;
  a.MemoOption = 0;
  a.MemoBorderStyle = 5;
  a.Name = "first";
  a.Font = vecttest::Font(-26);
  a.Font->lfEscapement = 300;
  a.Font->lfWeight = 700;
  a.Text = u"Quorvane ©";
  a.SoftShadow->Enabled = 1;
  a.SoftShadow->Radius = 4.5;
  a.SoftShadow->OffsetX = -2;
  a.SoftShadow->OffsetY = 5;
  a.SoftShadow->Intensity = 60;
  a.SoftShadow->Color = MakeRGB(10, 20, 30);
  // The two objects get handles 0 and 1, which later tests rely on.
  view.AddObjectFromRecord(a);
  TImVObject b;
  b.Kind = iekTEXT;
  b.Left = 0;
  b.Top = 60;
  b.Right = 150;
  b.Bottom = 99;
  b.TextAlign = 2;
  b.TextQuality = 5;
  // b's non-Latin face and text check that 16-bit code units survive both the font record and the
  // text field.
  b.Font = vecttest::Font(0, u"WenQuanYi Micro Hei");
  b.Font->lfEscapement = -900;
  b.Text = u"水印文字\n第二";
  b.UserData = {1, 2, 3};
  b.GroupId = 4;
  b.Tag = -17;
  view.AddObjectFromRecord(b);
}

TEST(ObjectsFile, TextObjectRecordsAreStoredFieldByField) {
  TVectorView view;
  MakeCanvas(view, 160, 100, 255);
  AddTwoObjects(view);
  const Bytes file = view.SaveObjectsToBytes();
  const Split split = SplitObjects(file);
  Bytes expected;
  // The stream begins with the int32 record count, and the records follow with no separator or
  // padding.
  AppendI32(expected, 2);
  for (int32_t h : {0, 1}) {
    const Bytes r = TextRecordBytes(h, view.Object(h));
    expected.insert(expected.end(), r.begin(), r.end());
  }
  EXPECT_EQ(split.records, expected);
  // An empty name is the int32 0 and no bytes; "first" has no terminator.
  EXPECT_NE(Find(split.records, std::string_view("\x05\0\0\0first\0\0\0\0", 13)),
            std::string::npos);
}

TEST(ObjectsFile, ObjectsRoundTripInOrderWithTheirFields) {
  TVectorView view;
  MakeCanvas(view, 160, 100, 90);
  AddTwoObjects(view);
  // The copy gets handle 2 and is removed at once, so the file must hold only handles 0 and 1.
  view.RemoveObject(view.AddObjectFromRecord(view.Object(0)));  // a removed object is not written
  const Bytes file = view.SaveObjectsToBytes();

  TVectorView back;
  // Loading replaces this existing object instead of appending to it, so the count below is 2 and
  // not 3.
  vecttest::AddText(back, 0, 0, 5, 5, u"replaced", 0);
  ASSERT_TRUE(back.LoadObjectsFromBytes(file)) << back.ReadFailure;
  ASSERT_EQ(back.ObjectsCount(), 2);
  // The removed handle leaves no gap: positions 0 and 1 hold handles 0 and 1.
  EXPECT_EQ(back.GetObjectAt(0), 0);
  EXPECT_EQ(back.GetObjectAt(1), 1);
  for (int32_t h : {0, 1}) {
    const TImVObject& a = view.Object(h);
    const TImVObject& b = back.Object(h);
    EXPECT_EQ((TIRect{a.Left, a.Top, a.Right, a.Bottom}),
              (TIRect{b.Left, b.Top, b.Right, b.Bottom}));
    EXPECT_EQ(a.Text, b.Text);
    EXPECT_EQ(a.Font, b.Font);
    EXPECT_EQ(a.PenColor, b.PenColor);
    EXPECT_EQ(a.TextAlign, b.TextAlign);
    EXPECT_EQ(*a.SoftShadow, *b.SoftShadow);
    EXPECT_EQ(a.Transparency, b.Transparency);
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.UserData, b.UserData);
    EXPECT_EQ(a.GroupId, b.GroupId);
    EXPECT_EQ(a.Tag, b.Tag);
    EXPECT_EQ(a.TextQuality, b.TextQuality);
  }
  EXPECT_EQ(back.ObjectText(1), u"水印文字\n第二");
  EXPECT_EQ(back.ObjectAngle(0), 30);
  EXPECT_EQ(back.Layer(0).Transparency, 90);
  ExpectSameCanvas(view.Bitmap(), back.Bitmap());
  EXPECT_EQ(back.SaveObjectsToBytes(), file);
}

TEST(ObjectsFile, WritesAndReadsFiles) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qv_vect_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "Wobj.w").string();
  TVectorView view;
  MakeCanvas(view, 40, 30, 128);
  AddTwoObjects(view);
  view.WriteObjectsFile(path);
  TVectorView back;
  ASSERT_TRUE(back.ReadObjectsFile(path)) << back.ReadFailure;
  EXPECT_EQ(back.FileName, path);
  // A successful read also records the path and file type in the view.
  EXPECT_EQ(back.FileType, fmtALL);
  EXPECT_EQ(back.ObjectsCount(), 2);
  // An empty path and a path that does not exist both return false instead of throwing.
  EXPECT_FALSE(back.ReadObjectsFile(""));
  EXPECT_FALSE(back.ReadObjectsFile((dir / "missing.w").string()));
  view.WriteObjectsFile("");  // nothing happens
  std::filesystem::remove_all(dir);
}

// A view that must come out of a failed read exactly as it went in.
struct Guarded {
  TVectorView view;
  // Gives the view content that a partial read would visibly change: a 30 × 20 canvas filled with
  // one colour and one text object.
  Guarded() {
    view.Bitmap().AllocateRGB(30, 20, 255, 0x123456);
    vecttest::AddText(view, 1, 2, 3, 4, u"kept", 0);
  }
  void ExpectUnchanged() const {
    // The const_cast is needed because the view's accessors used here are not const.
    TVectorView& v = const_cast<TVectorView&>(view);
    EXPECT_EQ(v.ObjectsCount(), 1);
    EXPECT_EQ(v.ObjectText(0), u"kept");
    EXPECT_EQ(v.Bitmap().Width(), 30);
    EXPECT_EQ(v.Bitmap().Pixel(5, 5), ColorToRGB(0x123456));
  }
};

// The first object record of a file written by this system, measured by writing that object
// alone.
Bytes FirstRecord(const Bytes& file) {
  // The load's result is not checked. Objects are removed from the last position down until only
  // the first is left. Saving, splitting and dropping the 4-byte count then gives that record
  // exactly as the writer produces it, so its length is known.
  TVectorView view;
  view.Bitmap().AllocateRGB(20, 10, 0, 0xFFFFFF);
  view.LoadObjectsFromBytes(file);
  while (view.ObjectsCount() > 1) view.RemoveObject(view.ObjectsCount() - 1);
  const Split alone = SplitObjects(view.SaveObjectsToBytes());
  return Bytes(alone.records.begin() + 4, alone.records.end());
}

TEST(ObjectsFile, RefusedFilesChangeNothing) {
  TVectorView source;
  MakeCanvas(source, 20, 10, 255);
  AddTwoObjects(source);
  const Bytes good = source.SaveObjectsToBytes();
  const Bytes goodRaw = source.SaveObjectsToBytes(-2);
  const size_t vof = static_cast<size_t>(I32At(good, 0));
  const size_t raw = Find(goodRaw, "RAWBITMAPREC");

  struct Case {
    const char* name;
    Bytes file;
  };
  std::vector<Case> cases;
  // Takes b by value, so each case patches its own copy of good.
  auto patched = [](Bytes b, size_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t v : bytes) b[at++] = v;
    return b;
  };
  // The fourth magic byte is changed to three different values, and each must be refused.
  cases.push_back({"version X", patched(good, vof + 3, {'X'})});
  cases.push_back({"version 0", patched(good, vof + 3, {'0'})});
  cases.push_back({"older version", patched(good, vof + 3, {'V'})});
  cases.push_back({"no VOF", patched(good, vof, {'V', 'O', 'X'})});
  cases.push_back({"no layer section", patched(good, 4, {'X'})});
  // 9010 is 0x2332, stored as 32 23. Writing 31 23 gives 9009.
  cases.push_back({"layer version 9009", patched(good, 17, {0x31, 0x23})});
  cases.push_back({"pointer past the end", patched(good, 0, {0xFF, 0xFF, 0, 0})});
  // Offset 8 lies inside the layer section, before the object section starts.
  cases.push_back({"pointer into the layers", patched(good, 0, {8, 0, 0, 0})});
  // Only a layer count of 1 is accepted, so both 0 and 2 must be refused.
  cases.push_back({"layer count 0", patched(good, 25, {0})});
  cases.push_back({"layer count 2", patched(good, 25, {2})});
  // 0x01F5 is 501, one past the 500 accepted in CanvasAtTheSizeLimitIsRead.
  cases.push_back({"layered width 501", patched(good, 29, {0xF5, 0x01})});
  cases.push_back({"pixel format 0", patched(goodRaw, raw + 28, {0})});
  cases.push_back({"pixel format 11", patched(goodRaw, raw + 28, {11})});
  cases.push_back({"bitmap width 501", patched(goodRaw, raw + 20, {0xF5, 0x01})});
  cases.push_back({"bitmap height 0", patched(goodRaw, raw + 24, {0})});
  // 0x012C is a palette of 300 entries.
  cases.push_back({"palette of 300", patched(goodRaw, raw + 16, {0x2C, 0x01})});
  cases.push_back({"no raw magic", patched(goodRaw, raw, {'X'})});
  {
    Split s = SplitObjects(good);
    // The count claims a million records while the stream holds only two.
    PutI32(s.records, 0, 1000000);
    cases.push_back({"object count beyond the data", Join(s)});
  }
  {
    // The first of two records as an extension object whose own bytes follow: they cannot be told
    // from the second record.
    Split s = SplitObjects(good);
    Bytes first = FirstRecord(good);
    // The kind becomes 12, followed by byte 1, a 3-byte class name and two bytes of the object's
    // own. Because those bytes carry no size, the reader cannot tell where the second record
    // starts.
    first[4 + 16] = 12;
    first.insert(first.end(), {1, 3, 0, 0, 0, 'E', 'x', 't', 9, 9});
    // FirstRecord(good) is measured again because first has grown. This erase removes the original
    // record's bytes only.
    s.records.erase(s.records.begin() + 4, s.records.begin() + 4 + FirstRecord(good).size());
    s.records.insert(s.records.begin() + 4, first.begin(), first.end());
    cases.push_back({"extension object before another", Join(s)});
  }
  {
    Split s = SplitObjects(good);
    s.records[4 + 4 + 16] = 13;
    cases.push_back({"unknown kind", Join(s)});
  }
  {
    Split s = SplitObjects(good);
    // The name length of the first record: 5 becomes a huge count.
    const size_t name = 4 + 4 + 16 + 3 + 8 + 24;
    ASSERT_EQ(I32At(s.records, name), 5);
    PutI32(s.records, name, 0x7FFFFFF0);
    cases.push_back({"name longer than the data", Join(s)});
  }
  {
    Split s = SplitObjects(good);
    s.records.resize(s.records.size() - 1);
    cases.push_back({"records cut short", Join(s)});
  }
  {
    Bytes b = good;
    b.resize(b.size() - 3);
    cases.push_back({"zlib stream cut off", b});
  }
  {
    // Keeps everything up to the table's count field and then sets that count to 1, so the
    // promised picture bytes and the whole stream are missing.
    Bytes b(good.begin(), good.begin() + static_cast<ptrdiff_t>(vof + 20));
    AppendI32(b, 1);  // one shared bitmap that claims a picture but holds none
    cases.push_back({"shared bitmap missing", b});
  }
  {
    TVectorView longText;
    longText.Bitmap().AllocateRGB(20, 10, 0, 0xFFFFFF);
    // The writer accepts this text, but the reader must refuse it.
    vecttest::AddText(longText, 0, 0, 5, 5, std::u16string(65537, u'a'), 0);
    cases.push_back({"text longer than 65536 code units", longText.SaveObjectsToBytes()});
  }
  for (const Case& c : cases) {
    // A fresh Guarded for each case, so an earlier case cannot hide a change made by a later one.
    Guarded g;
    EXPECT_FALSE(g.view.LoadObjectsFromBytes(c.file)) << c.name;
    EXPECT_FALSE(g.view.ReadFailure.empty()) << c.name;
    g.ExpectUnchanged();
  }
  // Shows that a Guarded view itself loads a good file, so the failures above come from the
  // patched bytes.
  Guarded ok;
  EXPECT_TRUE(ok.view.LoadObjectsFromBytes(good));
}

TEST(ObjectsFile, ObjectsOfExtensionClassesArePassedOver) {
  // Kind 12 has the text fields of a text object, then a byte telling whether the extension object
  // follows (its class name as byte text, then its own bytes, with no size). Such objects are not
  // drawn here: they are passed over, the others kept.
  TVectorView source;
  MakeCanvas(source, 20, 10, 255);
  AddTwoObjects(source);
  const Bytes good = source.SaveObjectsToBytes();
  const Bytes first = FirstRecord(good);
  const Split s = SplitObjects(good);
  // The second record is whatever follows the count and the measured first record.
  const Bytes second(s.records.begin() + 4 + static_cast<ptrdiff_t>(first.size()), s.records.end());
  auto records = [](std::initializer_list<Bytes> parts) {
    Bytes r;
    AppendI32(r, static_cast<int32_t>(parts.size()));
    for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
  };
  // Without its extension object, anywhere.
  Bytes plain = first;
  // Kind 12 with the trailing byte 0 has no extension object, so the record ends right after that
  // byte and can sit anywhere.
  plain[4 + 16] = 12;
  plain.push_back(0);
  // With it, as the last record: its bytes run to the end.
  Bytes withObject = first;
  withObject[4 + 16] = 12;
  // Byte 1, then a 5-byte class name, then three bytes of its own. This works only as the last
  // record, because its bytes run to the end of the stream.
  withObject.insert(withObject.end(), {1, 5, 0, 0, 0, 'T', 'E', 'x', 't', 'X', 0xDE, 0xAD, 0xBE});
  struct Case {
    const char* name;
    Bytes records;
    std::u16string kept;
  };
  const Case cases[] = {
      {"first, without its object", records({plain, second}), source.ObjectText(1)},
      {"last, without its object", records({second, plain}), source.ObjectText(1)},
      {"last, with its object", records({second, withObject}), source.ObjectText(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copies the head, which includes the shared-picture table, and replaces only the records.
    Split file = s;
    file.records = c.records;
    TVectorView view;
    ASSERT_TRUE(view.LoadObjectsFromBytes(Join(file))) << view.ReadFailure;
    // The kind-12 object is passed over in each order, and only the second text object remains.
    ASSERT_EQ(view.ObjectsCount(), 1);
    EXPECT_EQ(view.ObjectText(0), c.kept);
  }
}

TEST(ObjectsFile, EveryTruncationFailsCleanly) {
  TVectorView source;
  MakeCanvas(source, 8, 4, 255);
  AddTwoObjects(source);
  const Bytes good = source.SaveObjectsToBytes();
  // Every prefix is tried, from empty up to one byte short. The ASSERT stops at the first length
  // that loads, and its length is printed.
  for (size_t n = 0; n < good.size(); ++n) {
    Guarded g;
    const Bytes cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(n));
    ASSERT_FALSE(g.view.LoadObjectsFromBytes(cut)) << n;
    g.ExpectUnchanged();
  }
}

TEST(ObjectsFile, CanvasAtTheSizeLimitIsRead) {
  TVectorView view;
  view.Bitmap().AllocateRGB(500, 500, 0, 0xFFFFFF);
  TVectorView back;
  ASSERT_TRUE(back.LoadObjectsFromBytes(view.SaveObjectsToBytes())) << back.ReadFailure;
  EXPECT_EQ(back.Bitmap().Width(), 500);
  TVectorView large;
  large.Bitmap().AllocateRGB(501, 10, 0, 0xFFFFFF);
  // The writer saves a 501-wide canvas, but the reader refuses it, so the limit is applied only on
  // reading.
  EXPECT_FALSE(back.LoadObjectsFromBytes(large.SaveObjectsToBytes()));
}

}  // namespace

namespace {

TEST(ObjectsFile, SharedPicturesTravelAsPngWithTheirReferences) {
  TVectorView view;
  view.Bitmap().AllocateRGB(16, 16, 255, 0xFFFFFF);
  // Entry 0 is the template's own picture.
  TImBitmap& picture = *view.SharedBitmaps()[0].bitmap;
  picture.SetPixel(3, 4, MakeRGB(1, 2, 3));
  TImVObject o;
  o.Kind = iekBITMAP;
  o.BitmapIndex = 0;
  o.Text = u"pic";
  view.AddObjectFromRecord(o);
  // Each object using an entry adds one reference, on top of the template's.
  EXPECT_EQ(view.SharedBitmaps()[0].refCount, 2);  // the template's and the object's
  const Bytes file = view.SaveObjectsToBytes();
  const size_t vof = static_cast<size_t>(I32At(file, 0));
  EXPECT_EQ(I32At(file, vof + 16), 1);  // one entry
  EXPECT_EQ(I32At(file, vof + 20), 1);  // the template's own reference is not counted
  // A counted entry is followed by its picture stored as PNG, starting at vof + 24.
  EXPECT_EQ(0, std::memcmp(file.data() + vof + 24, "\x89PNG", 4));

  TVectorView back;
  ASSERT_TRUE(back.LoadObjectsFromBytes(file)) << back.ReadFailure;
  ASSERT_EQ(back.ObjectsCount(), 1);
  const int32_t index = back.Object(0).BitmapIndex;
  // The loading view keeps its own template picture at index 0, so the file's entry is appended at
  // 1 and the object's index is moved to match.
  ASSERT_EQ(index, 1);  // after the template's own picture
  const TImBitmap& read = *back.SharedBitmaps()[1].bitmap;
  // The picture comes back at 64 pixels wide, so the 16 × 16 canvas size is not applied to it.
  EXPECT_EQ(read.Width(), 64);
  EXPECT_EQ(read.Pixel(3, 4), MakeRGB(1, 2, 3));
  EXPECT_EQ(read.Pixel(5, 5), MakeRGB(255, 255, 255));
  EXPECT_EQ(back.SharedBitmaps()[1].refCount, 1);
  EXPECT_EQ(back.ObjectText(0), u"pic");
  // Removing the object frees the picture; the next file has only the template's entry.
  back.RemoveObject(0);
  const Bytes empty = back.SaveObjectsToBytes();
  const size_t evof = static_cast<size_t>(I32At(empty, 0));
  // The entry remains with a count of 0, so no PNG is stored. SplitObjects relies on this form.
  EXPECT_EQ(I32At(empty, evof + 16), 1);
  EXPECT_EQ(I32At(empty, evof + 20), 0);
}

}  // namespace

namespace {

TEST(ObjectsFile, ContentProbe) {
  TVectorView view;
  view.Bitmap().AllocateRGB(10, 10, 0, 0xFFFFFF);
  const Bytes good = view.SaveObjectsToBytes();
  const size_t vof = static_cast<size_t>(I32At(good, 0));
  struct Case {
    const char* name;
    Bytes file;
    bool expected;
  };
  Bytes badPointer = good;
  PutI32(badPointer, 0, static_cast<int32_t>(good.size() + 1));
  Bytes badVersion = good;
  badVersion[vof + 3] = 'X';
  Bytes oldVersion = good;
  // The probe accepts this fourth magic byte, but the version X case is refused.
  oldVersion[vof + 3] = '1';
  Bytes noMagic = good;
  // Offset 10 lies inside the 13-byte layer magic that starts at offset 4.
  noMagic[10] = 'x';
  const Case cases[] = {
      {"written file", good, true},
      {"pointer past the end", badPointer, false},
      {"version X", badVersion, false},
      {"version 1", oldVersion, true},
      {"no layer magic", noMagic, false},
      {"header only", Bytes(good.begin(), good.begin() + 17), false},
  };
  for (const Case& c : cases) {
    qv::ByteReader in = qv::ByteReader::FromMemory(c.file.data(), c.file.size());
    EXPECT_EQ(qv::objects::IsAll(in), c.expected) << c.name;
  }
}

}  // namespace
