// The output lists and what the options put into the writer's parameters.
#include "app/core/output_options.h"

#include <gtest/gtest.h>

#include <string>

#include "app/core/messages.h"
#include "app/core/settings.h"
#include "codecs/codec.h"
#include "image/bitmap.h"
#include "image/io_params.h"
#include "io/format_registry.h"
#include "io/image_io.h"

namespace {

// Walks every item after the original-format entry 0. Each item's text must give its Extension,
// and that extension must give its FormatId. Only the first kSourceKeptItemCount items count as
// output formats, so a source in a later format is not kept in original-format mode.
TEST(OutputItems, TheFixedTableAgreesWithTheItemTextsAndTheRegistry) {
  EXPECT_EQ(kOutputItems[0].Text, TMessageTable::BuiltIn("MS_Original"));
  for (int i = 1; i < kOutputItemCount; ++i) {
    const TOutputItem& item = kOutputItems[i];
    // ExtensionOfTypeItem reads the extension out of the item text ("JPEG (*.jpg)" gives ".jpg",
    // as checked further down), so the Text and Extension columns must change together.
    EXPECT_EQ(ExtensionOfTypeItem(item.Text), item.Extension) << item.Text;
    EXPECT_EQ(SaveFormatFromExtension(item.Extension), item.FormatId) << item.Text;
    // The formats appended after PS are written when chosen, but a source in one of them still
    // becomes JPEG in original-format mode. (AVIF files are read as HEIF.)
    EXPECT_EQ(IsOutputFormat(item.FormatId), i < kSourceKeptItemCount) << item.Text;
    // The read lookup is compared only for the kept items; past them, reading an extension need
    // not give back the write id.
    if (i < kSourceKeptItemCount) {
      EXPECT_EQ(FormatFromExtension(item.Extension), item.FormatId) << item.Text;
    }
  }
  EXPECT_STREQ(kOutputItems[kTypeWebp].Text, "WebP (*.webp)");
  EXPECT_STREQ(kOutputItems[kTypeAvif].Text, "AVIF (*.avif)");
  EXPECT_STREQ(kOutputItems[kTypeHeic].Text, "HEIC (*.heic)");
  EXPECT_STREQ(kOutputItems[kTypeJxl].Text, "JPEG XL (*.jxl)");
  EXPECT_EQ(ExtensionOfTypeItem("JPEG (*.jpg)"), ".jpg");
  EXPECT_EQ(ExtensionOfTypeItem("Original"), "");
  // Sweeps ids from -1 to 39, unlisted and negative ones included. IsOutputFormat must answer true
  // for exactly these fourteen ids and false for every other one.
  for (int id = -1; id < 40; ++id) {
    const bool listed = id == 1 || id == 2 || id == 3 || id == 4 || id == 5 || id == 8 ||
                        id == 11 || id == 13 || id == 14 || id == 16 || id == 17 || id == 18 ||
                        id == 19 || id == 24;
    EXPECT_EQ(IsOutputFormat(id), listed) << id;
  }
}

// For each compression or quality list this checks its settings key, its length, its default
// position and its last item. It also checks that a default-built TConvertOptions starts each
// remembered index at that list's default.
TEST(OutputItems, ListsAndTheirRememberedPositions) {
  struct Case {
    TComList list;
    const char* key;
    int count;
    int defaultIndex;
    const char* defaultItem;
    const char* last;
  };
  // For example, the JPEG list has 19 entries, defaults to index 16 (text "90") and ends with
  // "100"; every default index must be below its count.
  const Case cases[] = {
      {TComList::Jpeg, "JPEG_Com", 19, 16, "90", "100"},
      {TComList::Png, "PNG_Com", 10, 5, "5", "9"},
      {TComList::Tiff, "Tiff_Com", 13, 1, "TIFF_CCITT1D(B/W)", "TIFF_WEBP"},
      {TComList::Jp2000, "JP2000_Com", 19, 6, "7", "100"},
      {TComList::Pdf, "PDF_Com", 7, 4, "PDF_LZW", "PDF_ZIP"},
      {TComList::Ps, "PS_Com", 4, 3, "PS_JPEG", "PS_JPEG"},
  };
  const TConvertOptions defaults;
  for (const Case& c : cases) {
    const TComListInfo& info = ComListInfo(c.list);
    EXPECT_STREQ(info.Key, c.key);
    EXPECT_EQ(info.Count, c.count) << c.key;
    EXPECT_EQ(info.DefaultIndex, c.defaultIndex) << c.key;
    EXPECT_EQ(defaults.ComIndex[static_cast<size_t>(c.list)], c.defaultIndex) << c.key;
    EXPECT_STREQ(info.Items[c.defaultIndex], c.defaultItem);
    EXPECT_STREQ(info.Items[c.count - 1], c.last);
  }
  // Index 9 of the JPEG 2000 list is "10"; index 10, used below, reads "20".
  EXPECT_STREQ(ComListInfo(TComList::Jp2000).Items[9], "10");
  // JP2 and J2K share one list and one remembered position.
  EXPECT_EQ(ComListOfType(kTypeJp2), ComListOfType(kTypeJ2k));
  TConvertOptions options;
  options.ComboBoxType = kTypeJ2k;
  options.ComboBoxType = kTypeJp2;
  // The index is stored under the list JP2 and J2K share, not under the type. So after switching
  // the type back to J2K, ComText still reads position 10, which is "20".
  ComboBoxComChange(options, 10);
  options.ComboBoxType = kTypeJ2k;
  EXPECT_EQ(ComText(options), "20");
  // The list has 19 entries, so 19 is one past the end, and ComText gives "" instead of an item.
  options.ComIndex[static_cast<size_t>(TComList::Jp2000)] = 19;  // outside the list
  EXPECT_EQ(ComText(options), "");
  // BMP has no list at all, so ComText gives "" whatever ComIndex holds.
  options.ComboBoxType = kTypeBmp;
  EXPECT_EQ(ComText(options), "");

  // Paper items end at 11. PaperItemOfName matches "us legal" to item 9 regardless of case and
  // gives -1 for a name that is not offered.
  EXPECT_EQ(PaperItemText(kDefaultPaperItem), "A4");
  EXPECT_EQ(PaperItemText(11), "US Tabloid");
  EXPECT_EQ(PaperItemText(12), "");  // "Auto" is not offered
  EXPECT_EQ(PaperItemOfName("us legal"), 9);
  EXPECT_EQ(PaperItemOfName("Auto"), -1);
  // The colour lists are indexed by the same item numbers in both languages; kColorAsSource is a
  // real entry of the English list.
  EXPECT_STREQ(kColorItemsChinese[7], "24位真彩");
  EXPECT_STREQ(kColorItemsEnglish[0], "Black & White");
  EXPECT_STREQ(kColorItemsEnglish[kColorAsSource], "As the source");
}

// A table of the controls ComboBoxTypeControls turns on for each output type, starting with -1 (no
// type chosen), which turns on nothing and has no status key.
TEST(ComboBoxTypeChange, ControlsShownForEachFormat) {
  // InOne, Paper, Margin, Quality label, Compression label, Exif (keep metadata: the formats that
  // hold it), list.
  struct Case {
    int type;
    bool inOne, paper, margin, quality, compression, exif;
    const char* status;
  };
  const Case cases[] = {
      {-1, false, false, false, false, false, false, ""},
      {kTypeOriginal, false, false, false, false, false, true, "MS_ForOriginal"},
      {kTypeBmp, false, false, false, false, false, false, ""},
      {kTypeJpeg, false, false, false, true, false, true, ""},
      {kTypePng, false, false, false, false, true, true, ""},
      {kTypeGif, false, false, false, false, false, false, "MS_ForGif"},
      {kTypeTiff, true, false, false, false, true, true, ""},
      {kTypePsd, false, false, false, false, false, true, ""},
      {kTypeJp2, false, false, false, false, true, false, ""},
      {kTypeJ2k, false, false, false, false, true, false, ""},
      {kTypeDcx, true, false, false, false, false, false, ""},
      {kTypeWbmp, false, false, false, false, false, false, ""},
      {kTypePdf, true, true, true, false, true, false, "MS_ForPDF"},
      {kTypePs, true, true, false, false, true, false, ""},
      {kTypeWebp, false, false, false, true, false, true, ""},
      {kTypeAvif, false, false, false, true, false, true, ""},
      {kTypeHeic, false, false, false, true, false, true, ""},
      {kTypeJxl, false, false, false, true, false, true, ""},
  };
  for (const Case& c : cases) {
    const TTypeControls t = ComboBoxTypeControls(c.type);
    EXPECT_EQ(t.InOne, c.inOne) << c.type;
    EXPECT_EQ(t.Paper, c.paper) << c.type;
    EXPECT_EQ(t.Margin, c.margin) << c.type;
    EXPECT_EQ(t.LabelQuality, c.quality) << c.type;
    EXPECT_EQ(t.LabelCompression, c.compression) << c.type;
    // The list box is shown exactly when the quality or the compression label is, and List holds a
    // value in exactly those cases.
    EXPECT_EQ(t.Com, c.quality || c.compression) << c.type;
    EXPECT_EQ(t.List.has_value(), t.Com) << c.type;
    EXPECT_EQ(t.Exif, c.exif) << c.type;
    // Under the quality list; AVIF's sampling takes that row.
    EXPECT_EQ(t.ExifTop, !t.Com ? 95 : c.type == kTypeAvif ? 150 : 121) << c.type;
    EXPECT_EQ(t.StatusKey, c.status) << c.type;
    // Encoder is empty for every type except the four encoder formats, since it must match
    // EncoderFormatOfType.
    EXPECT_EQ(t.Encoder, EncoderFormatOfType(c.type)) << c.type;
  }
  // A default-built message table holds the built-in texts. Original format shows its own note,
  // while PNG, which has no status key, shows the general text.
  TMessageTable messages;
  EXPECT_EQ(StatusPaneText(kTypeOriginal, messages), "输出格式范围以外的文件将被转换为JPEG格式。");
  EXPECT_EQ(StatusPaneText(kTypePng, messages), "准备");
  // A status key whose text has been blanked falls back to the same general text PNG gets.
  messages.SetText("MS_ForGif", "");
  EXPECT_EQ(StatusPaneText(kTypeGif, messages), "准备");  // an empty note gives way
}

// ---- FillWriterParams ---------------------------------------------------------------------------

class WriterParams : public ::testing::Test {
 protected:
  // Fills a fresh writer for `format` with colour `color` and list text `text` (found in the
  // format's list; "" leaves the remembered position outside the list).
  TIOParams& Fill(int type, int format, int color, const std::string& text, bool original = false) {
    // In original-format mode the type becomes kTypeOriginal, but the list is still looked up
    // through `type` below. The list text is therefore set even when FillWriterParams may ignore
    // it.
    options.ComboBoxType = original ? kTypeOriginal : type;
    options.ComboBoxColor = color;
    // Types without a list (BMP, GIF) skip this, so their ComIndex entries keep whatever earlier
    // calls left there.
    if (const auto list = ComListOfType(type)) {
      const TComListInfo& info = ComListInfo(*list);
      int& index = options.ComIndex[static_cast<size_t>(*list)];
      // Starts at -1 and takes the last item equal to `text`. Text that matches no item leaves the
      // position outside the list, which is how the tests reach each writer's fallback.
      index = -1;
      for (int i = 0; i < info.Count; ++i) {
        if (text == info.Items[i]) index = i;
      }
    }
    // A new writer on every call means no parameters carry over from the previous Fill. It also
    // destroys the old writer, so a reference returned by an earlier Fill must not be read after
    // the next call; later checks use writer->Params() for that reason.
    writer = std::make_unique<TImageIO>();
    FillWriterParams(options, *writer, reader, format, original);
    return writer->Params();
  }

  // Kept across Fill calls within one test, so a flag set part-way through (DPI, dither, lossless,
  // quality) applies to every later Fill until the test clears it.
  TConvertOptions options;
  // Stands in as the source: its DPI and metadata are what FillWriterParams copies from.
  TImageIO reader;
  std::unique_ptr<TImageIO> writer;
};

// For each colour item, BMP gets the bit depth from this table and three samples only for items 7
// and 8. RLE is on only for items 2 and 6, the 4-bit and 8-bit rows of the table.
TEST_F(WriterParams, ColourDepths) {
  // "As the source" not resolved for a picture writes true colour.
  const int bits[kColorItemCount] = {1, 8, 4, 5, 6, 7, 8, 8, 8};
  for (int color = 0; color < kColorItemCount; ++color) {
    const TIOParams& p = Fill(kTypeBmp, fmtBMP, color, "");
    EXPECT_EQ(p.BitsPerSample, bits[color]) << color;
    EXPECT_EQ(p.SamplesPerPixel, color >= 7 ? 3 : 1) << color;
    EXPECT_EQ(p.BmpRleCompression, color == 2 || color == 6 ? 1 : 0) << color;
  }
  // JPEG and JPEG 2000 pick their colour space from the colour item: grey gives a different code
  // from true colour (JPEG) or from item 6 (JPEG 2000).
  EXPECT_EQ(Fill(kTypeJpeg, fmtJPEG, kColorGray, "90").JpegColorSpace, 1);
  EXPECT_EQ(Fill(kTypeJpeg, fmtJPEG, kColorTrueColor, "90").JpegColorSpace, 2);
  EXPECT_EQ(Fill(kTypeJ2k, fmtJ2K, kColorGray, "7").J2000ColorSpace, 0);
  EXPECT_EQ(Fill(kTypeJp2, fmtJP2, 6, "7").J2000ColorSpace, 1);
}

// The quality comes from the list text as a number. Text that is not a number, or original-format
// mode, gives the writer's fallback of 80 even when the list says 65.
TEST_F(WriterParams, QualityAndRateFromTheListText) {
  EXPECT_EQ(Fill(kTypeJpeg, fmtJPEG, 7, "65").JpegQuality, 65);
  EXPECT_EQ(Fill(kTypeJpeg, fmtJPEG, 7, "").JpegQuality, 80);  // not a number
  EXPECT_EQ(Fill(kTypeJpeg, fmtJPEG, 7, "65", true).JpegQuality, 80);
  // PNG level 9 comes with filter 2; an empty text falls back to level 5, the list's default item.
  const TIOParams& png = Fill(kTypePng, fmtPNG, 7, "9");
  EXPECT_EQ(png.PngFilter, 2);
  EXPECT_EQ(png.PngCompressionLevel, 9);
  EXPECT_EQ(Fill(kTypePng, fmtPNG, 7, "").PngCompressionLevel, 5);
  // The JPEG 2000 rate is the text divided by 100: "20" gives 0.2, "3" gives 0.03. The fallback is
  // 0.07, matching the list's default item "7", and original mode also uses it.
  EXPECT_DOUBLE_EQ(Fill(kTypeJp2, fmtJP2, 7, "20").J2000Rate, 0.2);
  EXPECT_DOUBLE_EQ(Fill(kTypeJ2k, fmtJ2K, 7, "3").J2000Rate, 0.03);
  EXPECT_DOUBLE_EQ(Fill(kTypeJ2k, fmtJ2K, 7, "").J2000Rate, 0.07);
  EXPECT_DOUBLE_EQ(Fill(kTypeJp2, fmtJP2, 7, "100", true).J2000Rate, 0.07);
}

// One row per TIFF list item, one column per colour item. Only black and white keeps the fax
// codes; the other colours get 5, the LZW row's code, in their place. JPEG (7) stays only for grey
// and true colour.
TEST_F(WriterParams, TiffCompression) {
  struct Case {
    const char* text;
    int blackWhite, gray, sixteen, trueColor;
  };
  const Case cases[] = {
      {"TIFF_UNCOMPRESSED", 0, 0, 0, 0},
      {"TIFF_CCITT1D(B/W)", 1, 5, 5, 5},
      {"TIFF_G3FAX1D(B/W)", 2, 5, 5, 5},
      {"TIFF_G3FAX2D(B/W)", 3, 5, 5, 5},
      {"TIFF_G4FAX(B/W)", 4, 5, 5, 5},
      {"TIFF_LZW", 5, 5, 5, 5},
      {"TIFF_JPEG", 5, 7, 5, 7},
      {"TIFF_PACKBITS", 8, 8, 8, 8},
      {"TIFF_ZIP", 9, 9, 9, 9},
      {"TIFF_DEFLATE", 10, 10, 10, 10},
      {"TIFF_LZMA", 12, 12, 12, 12},
      {"TIFF_ZSTD", 13, 13, 13, 13},
      {"TIFF_WEBP", 14, 14, 14, 14},
      {"", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Fill(kTypeTiff, fmtTIFF, 0, c.text).TiffCompression, c.blackWhite) << c.text;
    EXPECT_EQ(Fill(kTypeTiff, fmtTIFF, 1, c.text).TiffCompression, c.gray) << c.text;
    EXPECT_EQ(Fill(kTypeTiff, fmtTIFF, 2, c.text).TiffCompression, c.sixteen) << c.text;
    EXPECT_EQ(Fill(kTypeTiff, fmtTIFF, 7, c.text).TiffCompression, c.trueColor) << c.text;
  }
  // Item 6 is a palette like item 2, so a fax choice also becomes 5 for it.
  EXPECT_EQ(Fill(kTypeTiff, fmtTIFF, 6, "TIFF_G4FAX(B/W)").TiffCompression, 5);
  // Original format: JPEG for grey and true colour, LZW otherwise, whatever the list says.
  const int original[kColorItemCount] = {5, 7, 5, 5, 5, 5, 5, 7, 7};
  // In original mode the table depends only on the colour item; the TIFF_ZIP text set here is
  // ignored every time.
  for (int color = 0; color < kColorItemCount; ++color) {
    EXPECT_EQ(Fill(kTypeTiff, fmtTIFF, color, "TIFF_ZIP", true).TiffCompression, original[color]);
  }
}

// PDF codes for a black-and-white page and for a colour page (item 3) from each list text. Colour
// pages get 4 for every text except uncompressed and ZIP; for black and white, the JPEG text maps
// to the same code as G4.
TEST_F(WriterParams, PdfAndPostScriptCompressionPaperAndMargin) {
  struct Case {
    const char* text;
    int blackWhite, colour;
  };
  const Case pdf[] = {
      {"PDF_UNCOMPRESSED", 0, 0}, {"PDF_LZW", 5, 4},          {"PDF_RLE", 1, 4},
      {"PDF_G4FAX(B/W)", 2, 4},   {"PDF_G3FAX2D(B/W)", 3, 4}, {"PDF_JPEG", 2, 4},
      {"PDF_ZIP", 6, 6},
  };
  for (const Case& c : pdf) {
    EXPECT_EQ(Fill(kTypePdf, fmtPDF, 0, c.text).PdfCompression, c.blackWhite) << c.text;
    EXPECT_EQ(Fill(kTypePdf, fmtPDF, 3, c.text).PdfCompression, c.colour) << c.text;
  }
  // LZW named outright (the batch tool's --compression lzw) codes colour pages by LZW too; every
  // other text keeps its codes.
  options.PdfColorLzw = true;
  // With PdfColorLzw set, only the PDF_LZW row changes its colour code, from 4 to 5;
  // black-and-white codes never change.
  for (const Case& c : pdf) {
    const bool lzw = std::string(c.text) == "PDF_LZW";
    EXPECT_EQ(Fill(kTypePdf, fmtPDF, 0, c.text).PdfCompression, c.blackWhite) << c.text;
    EXPECT_EQ(Fill(kTypePdf, fmtPDF, 3, c.text).PdfCompression, lzw ? 5 : c.colour) << c.text;
    // Reads the options left by the colour Fill just above, so it sees that row's list position.
    // Pages count as JPEG-coded exactly when the colour code stays 4.
    EXPECT_EQ(PagesCodedAsJpeg(options, fmtPDF, false), !lzw && c.colour == 4) << c.text;
  }
  options.PdfColorLzw = false;
  // PostScript codes colour pages as 3 for every text; for black and white, RLE and JPEG both give
  // 0.
  const Case ps[] = {
      {"PS_RLE", 0, 3}, {"PS_G4FAX(B/W)", 1, 3}, {"PS_G3FAX2D(B/W)", 2, 3}, {"PS_JPEG", 0, 3}};
  for (const Case& c : ps) {
    EXPECT_EQ(Fill(kTypePs, fmtPS, 0, c.text).PsCompression, c.blackWhite) << c.text;
    EXPECT_EQ(Fill(kTypePs, fmtPS, 1, c.text).PsCompression, c.colour) << c.text;
  }

  // Worked: US Legal is 612 × 1008 points. A 5 cm margin becomes 142 points, as 5 × 72 / 2.54 =
  // 141.7 rounded. The table below matches rounding at each centimetre (1 cm = 28.3 gives 28, 2 cm
  // = 56.7 gives 57).
  options.ComboBoxPaper = 9;  // "US Legal"
  options.SpinEditMargin = 5;
  const TIOParams& p = Fill(kTypePdf, fmtPDF, 7, "PDF_JPEG");
  EXPECT_EQ(p.PdfPaperWidth, 612);
  EXPECT_EQ(p.PdfPaperHeight, 1008);
  EXPECT_EQ(p.PdfMargin, 142);
  const TIOParams& q = Fill(kTypePs, fmtPS, 7, "PS_JPEG");
  EXPECT_EQ(q.PsPaperWidth, 612);
  EXPECT_EQ(q.PsPaperHeight, 1008);
  const int points[] = {0, 28, 57, 85, 113, 142};
  for (int cm = 0; cm <= 5; ++cm) EXPECT_EQ(PdfMarginPoints(cm), points[cm]);

  // Original format: fixed compression, no paper, no margin.
  const TIOParams& o = Fill(kTypePdf, fmtPDF, 0, "PDF_RLE", true);
  // In original mode the list text and colour choose nothing beyond fixed codes (5 for this
  // black-and-white page, 4 for colour). Paper stays at the writer's 595-point width and the
  // margin at 0, even though the options still hold US Legal and 5 cm.
  EXPECT_EQ(o.PdfCompression, 5);
  EXPECT_EQ(o.PdfPaperWidth, 595);
  EXPECT_EQ(o.PdfMargin, 0);
  EXPECT_EQ(Fill(kTypePdf, fmtPDF, 7, "", true).PdfCompression, 4);
  EXPECT_EQ(Fill(kTypePs, fmtPS, 0, "", true).PsCompression, 1);
  EXPECT_EQ(Fill(kTypePs, fmtPS, 7, "", true).PsCompression, 3);
  // -1 is no paper item, so the writer's own default width stays even outside original mode.
  options.ComboBoxPaper = -1;  // no paper: the writer's default stays
  EXPECT_EQ(Fill(kTypePdf, fmtPDF, 7, "PDF_JPEG").PdfPaperWidth, 595);
}

// Without a forced DPI the source's horizontal value is written on both axes: 300 × 150 becomes
// 300 × 300.
TEST_F(WriterParams, Resolution) {
  reader.Params().SetDpiX(300);
  reader.Params().SetDpiY(150);
  const TIOParams& source = Fill(kTypeBmp, fmtBMP, 7, "");
  EXPECT_EQ(source.DpiX(), 300);
  EXPECT_EQ(source.DpiY(), 300);  // the horizontal DPI on both axes
  // The forced value replaces both axes, whatever the reader holds.
  options.CheckBoxDPI = true;
  options.SpinEditDPI = 96;
  const TIOParams& forced = Fill(kTypeBmp, fmtBMP, 7, "");
  EXPECT_EQ(forced.DpiX(), 96);
  EXPECT_EQ(forced.DpiY(), 96);
}

// The writer's Dither flag follows CheckBoxDither directly; nothing else in the options turns it
// on.
TEST_F(WriterParams, DitherGoesToTheWriter) {
  EXPECT_FALSE(Fill(kTypeGif, fmtGIF, 7, "").Dither);
  options.CheckBoxDither = true;
  EXPECT_TRUE(Fill(kTypeGif, fmtGIF, 7, "").Dither);
}

// A picture kept as the source: its kind picks the colour item, and a 1-bit picture in
// original-format mode takes the fax coding of TIFF, PDF and PostScript (grey in JPEG).
TEST_F(WriterParams, OneBitPicturesKeptAsTheSource) {
  // ColorFromSource marks a black-and-white item that came from the picture itself. In original
  // mode it turns TIFF and PDF to their G4 codes (4 and 2); below, without it, they get 5.
  options.ColorFromSource = true;
  EXPECT_EQ(Fill(kTypeTiff, fmtTIFF, 0, "", true).TiffCompression, 4);
  EXPECT_EQ(Fill(kTypePdf, fmtPDF, 0, "", true).PdfCompression, 2);
  EXPECT_EQ(Fill(kTypePs, fmtPS, 0, "", true).PsCompression, 1);
  EXPECT_EQ(Fill(kTypeJpeg, fmtJPEG, 0, "90").JpegColorSpace, 1);
  // An explicit list keeps its black-and-white column.
  EXPECT_EQ(Fill(kTypeTiff, fmtTIFF, 0, "TIFF_G3FAX2D(B/W)").TiffCompression, 3);
  EXPECT_EQ(Fill(kTypePdf, fmtPDF, 0, "PDF_JPEG").PdfCompression, 2);
  options.ColorFromSource = false;
  EXPECT_EQ(Fill(kTypeTiff, fmtTIFF, 0, "", true).TiffCompression, 5);  // black and white picked
  EXPECT_EQ(Fill(kTypePdf, fmtPDF, 0, "", true).PdfCompression, 5);
}

// OptionsForSource resolves "As the source" from the reader's bits, samples and colour map, the
// loaded pixel format and the target format. As the cases show: one bit or a two-entry
// black-and-white map gives black and white; one sample without a map, or grey and alpha, gives
// grey; palettes step from item 2 (up to 16 entries) to item 6 (256). JPEG, PDF and PSD take no
// palette and get true colour.
TEST(OptionsForSource, EachPictureKeepsItsKind) {
  struct Case {
    const char* what;
    TImPixelFormat loaded;
    int bits, samples, mapEntries;
    bool blackWhiteMap;
    int format;
    int color;  // the item chosen
  } cases[] = {
      {"1-bit image", im1g, 1, 1, 0, false, fmtTIFF, kColorBlackWhite},
      {"1-bit file loaded in colour", im24RGB, 1, 1, 0, false, fmtPDF, kColorBlackWhite},
      {"black and white map", im24RGB, 1, 1, 2, true, fmtBMP, kColorBlackWhite},
      {"grey image", im8g, 8, 1, 0, false, fmtPNG, kColorGray},
      {"16-bit grey", im16g, 16, 1, 0, false, fmtJPEG, kColorGray},
      {"grey file loaded in colour", im24RGB, 8, 1, 0, false, fmtJPEG, kColorGray},
      {"grey and alpha", im24RGB, 8, 2, 0, false, fmtPNG, kColorGray},
      {"two colours", im24RGB, 1, 1, 2, false, fmtGIF, 2},
      {"16 colours", im24RGB, 4, 1, 16, false, fmtBMP, 2},
      {"17 colours", im24RGB, 8, 1, 17, false, fmtPNG, 3},
      {"64 colours", im24RGB, 8, 1, 64, false, fmtTIFF, 4},
      {"100 colours", im24RGB, 8, 1, 100, false, fmtPCX, 5},
      {"256 colours", im8p, 8, 1, 256, false, fmtTGA, 6},
      {"palette into JPEG", im24RGB, 8, 1, 16, false, fmtJPEG, kColorTrueColor},
      {"palette into PDF", im24RGB, 8, 1, 16, false, fmtPDF, kColorTrueColor},
      {"palette into PSD", im24RGB, 8, 1, 16, false, fmtPSD, kColorTrueColor},
      {"colour", im24RGB, 8, 3, 0, false, fmtGIF, kColorTrueColor},
      {"colour and alpha", im24RGB, 8, 4, 0, false, fmtPNG, kColorTrueColor},
  };
  for (const Case& c : cases) {
    TIOParams params;
    params.BitsPerSample = c.bits;
    params.SamplesPerPixel = c.samples;
    for (int i = 0; i < c.mapEntries; ++i) {
      // The black-and-white map holds pure black and pure white. Other maps keep green at 40 so
      // their entries are never grey and read as colour palettes.
      const auto v = static_cast<uint8_t>(c.blackWhiteMap ? (i == 0 ? 0 : 255) : i * 7);
      params.ColorMap.push_back(MakeRGB(v, static_cast<uint8_t>(c.blackWhiteMap ? v : 40), v));
    }
    params.ColorMapCount = c.mapEntries;
    TConvertOptions options;
    options.ComboBoxColor = kColorAsSource;
    const TConvertOptions picture = OptionsForSource(options, c.format, params, c.loaded);
    EXPECT_EQ(picture.ComboBoxColor, c.color) << c.what;
    // ColorFromSource is set only when the resolved item is black and white.
    EXPECT_EQ(picture.ColorFromSource, c.color == kColorBlackWhite) << c.what;
    // Any other colour item is left as it is.
    options.ComboBoxColor = 3;
    EXPECT_EQ(OptionsForSource(options, c.format, params, c.loaded).ComboBoxColor, 3) << c.what;
    EXPECT_FALSE(OptionsForSource(options, c.format, params, c.loaded).ColorFromSource);
  }
}

// Formats without alpha lose the channel: alpha 0 gives the background, 255 gives the colour and
// 128 a mix. Fill(0x204060) stores red 0x60 (the low byte is red), which is why the expected
// pixels read 0x60, 0x40, 0x20.
TEST(FlattenAlpha, ComposesOverTheBackgroundColour) {
  const TColor backgrounds[] = {0xFFFFFF, 0x000000, 0x2080C0};
  for (const TColor back : backgrounds) {
    for (int format : {fmtJPEG, fmtBMP, fmtPCX, fmtPDF, fmtPS, fmtJP2, fmtWBMP, fmtDCX}) {
      TImBitmap bitmap(3, 1, im24RGB);
      bitmap.Fill(0x204060);
      bitmap.AlphaChannel();
      bitmap.SetAlpha(0, 0, 0);
      bitmap.SetAlpha(1, 0, 128);
      bitmap.SetAlpha(2, 0, 255);
      FlattenAlpha(bitmap, format, back);
      EXPECT_FALSE(bitmap.HasAlphaChannel()) << format;
      const TRGB b = ColorToRGB(back);
      // background + floor((colour - background) × alpha / 256)
      auto mix = [](int c, int g) {
        // Integer division truncates toward zero, so a negative difference is rounded down by
        // hand. Worked: red 0x60 = 96 over white gives (96 − 255) × 128 = −20352, and −20352 / 256
        // = −79.5, which rounds down to −80, giving 175.
        const int diff = (c - g) * 128;
        return g + (diff >= 0 ? diff / 256 : -((-diff + 255) / 256));
      };
      EXPECT_EQ(bitmap.Pixel(0, 0), b) << format << " " << back;
      EXPECT_EQ(bitmap.Pixel(1, 0), MakeRGB(static_cast<uint8_t>(mix(0x60, b.r)),
                                            static_cast<uint8_t>(mix(0x40, b.g)),
                                            static_cast<uint8_t>(mix(0x20, b.b))))
          << format << " " << back;
      EXPECT_EQ(bitmap.Pixel(2, 0), MakeRGB(0x60, 0x40, 0x20)) << format;
    }
  }
}

// GIF holds one transparent colour: alpha below 128 stays for it, the rest is composed over the
// background and made opaque. PNG, TGA, TIFF and PSD keep every alpha value.
TEST(FlattenAlpha, GifComposesOnlyWhatItKeepsOpaque) {
  // GIF keeps alpha below 128 and leaves those pixels unchanged for its one transparent colour.
  // Alpha of 128 and above is composed over red and made 255, while the other formats keep every
  // value and every pixel.
  for (const int format : {fmtGIF, fmtPNG, fmtTGA, fmtTIFF, fmtPSD}) {
    TImBitmap bitmap(4, 1, im24RGB);
    bitmap.Fill(0x000000);
    bitmap.AlphaChannel();
    const uint8_t alphas[] = {0, 127, 128, 254};
    for (int x = 0; x < 4; ++x) bitmap.SetAlpha(x, 0, alphas[x]);
    FlattenAlpha(bitmap, format, 0x0000FF);  // red
    ASSERT_TRUE(bitmap.HasAlphaChannel()) << format;
    const bool gif = format == fmtGIF;
    EXPECT_EQ(bitmap.Alpha(0, 0), 0);
    EXPECT_EQ(bitmap.Alpha(1, 0), 127);
    EXPECT_EQ(bitmap.Alpha(2, 0), gif ? 255 : 128) << format;
    EXPECT_EQ(bitmap.Alpha(3, 0), gif ? 255 : 254) << format;
    EXPECT_EQ(bitmap.Pixel(1, 0), MakeRGB(0, 0, 0)) << format;  // left for the transparent colour
    // Worked: black over red at alpha 128 gives 255 + floor(−255 × 128 / 256) = 127. At alpha 254
    // it gives 255 + floor(−253.0…) = 1, so composition uses the pixel's own alpha, not 255.
    EXPECT_EQ(bitmap.Pixel(2, 0), gif ? MakeRGB(127, 0, 0) : MakeRGB(0, 0, 0)) << format;
    EXPECT_EQ(bitmap.Pixel(3, 0), gif ? MakeRGB(1, 0, 0) : MakeRGB(0, 0, 0)) << format;
  }
}

TEST(FlattenAlpha, ComposesOverWhiteForFormatsWithoutAlpha) {
  for (int format : {fmtJPEG, fmtBMP, fmtPCX, fmtPDF, fmtPNG, fmtTGA, fmtTIFF, fmtGIF, fmtPSD}) {
    TImBitmap bitmap(2, 1, im24RGB);
    bitmap.Fill(0x000000);
    bitmap.AlphaChannel();
    bitmap.SetAlpha(0, 0, 0);
    bitmap.SetAlpha(1, 0, 128);
    // Without a background argument the background is white. Worked: black at alpha 128 gives 255
    // − 128 = 127 on every channel.
    FlattenAlpha(bitmap, format);
    const bool keeps = format == fmtPNG || format == fmtTGA || format == fmtTIFF ||
                       format == fmtGIF || format == fmtPSD;
    EXPECT_EQ(bitmap.HasAlphaChannel(), keeps) << format;
    if (!keeps) {
      EXPECT_EQ(bitmap.Pixel(0, 0), MakeRGB(255, 255, 255)) << format;
      EXPECT_EQ(bitmap.Pixel(1, 0), MakeRGB(127, 127, 127)) << format;
    }
  }
}

// The TIFF list shows what the writer uses for the chosen colours.
TEST(ComItemText, TiffItemsNameTheCompressionUsedForTheColours) {
  // ComItemText adds "→ TIFF_LZW" when the chosen colours make the writer swap the code, matching
  // the TiffCompression table. Fax items are swapped for colour, and JPEG for black and white or
  // 16 colours.
  TConvertOptions colour;
  colour.ComboBoxColor = kColorTrueColor;
  TConvertOptions blackWhite;
  blackWhite.ComboBoxColor = kColorBlackWhite;
  TConvertOptions sixteen;
  sixteen.ComboBoxColor = 2;
  struct Case {
    const TConvertOptions& options;
    int index;
    const char* text;
  };
  const Case cases[] = {
      {colour, 1, "TIFF_CCITT1D(B/W) \u2192 TIFF_LZW"},
      {colour, 4, "TIFF_G4FAX(B/W) \u2192 TIFF_LZW"},
      {colour, 5, "TIFF_LZW"},
      {colour, 6, "TIFF_JPEG"},
      {blackWhite, 1, "TIFF_CCITT1D(B/W)"},
      {blackWhite, 6, "TIFF_JPEG \u2192 TIFF_LZW"},
      {sixteen, 6, "TIFF_JPEG \u2192 TIFF_LZW"},
      {sixteen, 0, "TIFF_UNCOMPRESSED"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComItemText(c.options, TComList::Tiff, c.index), c.text) << c.index;
  }
  EXPECT_EQ(ComItemText(colour, TComList::Jpeg, 16), "90");
  // The TIFF list has 13 entries, so index 13 lies outside it and gives "".
  EXPECT_EQ(ComItemText(colour, TComList::Tiff, 13), "");
}

// GIF keeps two levels of transparency: what the preview shows is what the file holds.
TEST(AlphaAsWritten, GifHasTwoLevelsAndFormatsWithoutAlphaAreFlattened) {
  TImBitmap gif(4, 1, im24RGB);
  gif.Fill(0x000000);
  gif.AlphaChannel();
  const uint8_t alphas[] = {0, 127, 128, 255};
  for (int x = 0; x < 4; ++x) gif.SetAlpha(x, 0, alphas[x]);
  TImBitmap jpeg;
  // The copy is taken before the GIF pass changes the alpha values, so the JPEG case starts from
  // the same four levels.
  jpeg.Assign(&gif);
  AlphaAsWritten(gif, fmtGIF);
  ASSERT_TRUE(gif.HasAlphaChannel());
  // GIF alpha is cut at 128: 0 and 127 become 0, while 128 and 255 become 255.
  const uint8_t want[] = {0, 0, 255, 255};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(gif.Alpha(x, 0), want[x]) << x;
  AlphaAsWritten(jpeg, fmtJPEG);
  EXPECT_FALSE(jpeg.HasAlphaChannel());
  // JPEG drops alpha: a black pixel at alpha 0 becomes the white background.
  EXPECT_EQ(jpeg.Pixel(0, 0), MakeRGB(255, 255, 255));
}

// ---- WebP, AVIF, HEIC and JPEG XL ---------------------------------------------------------------

TEST(EncoderOutputs, TheTableAgreesWithTheListsAndTheSettingKeys) {
  struct Case {
    TEncoderFormat format;
    int type, formatId;
    const char* defaultQuality;
  };
  const Case cases[] = {{TEncoderFormat::Webp, kTypeWebp, fmtWEBP, "80"},
                        {TEncoderFormat::Avif, kTypeAvif, fmtAVIF, "60"},
                        {TEncoderFormat::Heic, kTypeHeic, fmtHEIF, "50"},
                        {TEncoderFormat::Jxl, kTypeJxl, fmtJXL, "90"}};
  // Each encoder's table entry must agree with the output items, with EncoderFormatOfType and with
  // its quality list, whose default item is the quality shown.
  for (const Case& c : cases) {
    const TEncoderInfo& info = EncoderInfo(c.format);
    SCOPED_TRACE(info.EffortKey);
    EXPECT_EQ(info.TypeIndex, c.type);
    EXPECT_EQ(info.FormatId, c.formatId);
    EXPECT_EQ(kOutputItems[c.type].FormatId, c.formatId);
    EXPECT_EQ(EncoderFormatOfType(c.type), c.format);
    EXPECT_EQ(ComListOfType(c.type), info.Quality);
    const TComListInfo& list = ComListInfo(info.Quality);
    EXPECT_TRUE(list.Quality);
    EXPECT_STREQ(list.Items[list.DefaultIndex], c.defaultQuality);
    // The keys the batch tool sets are the settings' keys, with the same range and default.
    const TSettingKey* effort = FindSettingKey(info.EffortKey);
    ASSERT_NE(effort, nullptr);
    EXPECT_EQ(effort->Min, info.EffortMin);
    EXPECT_EQ(effort->Max, info.EffortMax);
    EXPECT_EQ(effort->Default, info.EffortDefault);
    // Effort is indexed by the encoder enum, so a default TConvertOptions starts each slot at the
    // table's default.
    EXPECT_EQ(TConvertOptions().Effort[static_cast<size_t>(c.format)], info.EffortDefault);
    EXPECT_EQ(info.LosslessKey != nullptr, info.OffersLossless);
    if (info.LosslessKey != nullptr) {
      EXPECT_NE(FindSettingKey(info.LosslessKey), nullptr);
    }
  }
  EXPECT_FALSE(EncoderFormatOfType(kTypeJpeg).has_value());
  EXPECT_FALSE(EncoderFormatOfType(kTypeOriginal).has_value());
}

TEST_F(WriterParams, EncoderOptionsOfWebpAvifHeicAndJxl) {
  // Defaults: the list's default position, the library's usual effort.
  TIOParams& webp = Fill(kTypeWebp, fmtWEBP, 7, "80");
  EXPECT_EQ(webp.WebpQuality, 80);
  EXPECT_FALSE(webp.WebpLossless);
  EXPECT_EQ(webp.WebpEffort, 4);
  EXPECT_EQ(Fill(kTypeWebp, fmtWEBP, 7, "").WebpQuality, 80);  // outside the list
  // Slot 0 is WebP in Lossless and Effort; 2 and 3 below are HEIC and JPEG XL, following the
  // encoder enum order.
  options.Lossless[0] = true;
  options.Effort[0] = 6;
  EXPECT_TRUE(Fill(kTypeWebp, fmtWEBP, 7, "35").WebpLossless);
  EXPECT_EQ(writer->Params().WebpQuality, 35);
  EXPECT_EQ(writer->Params().WebpEffort, 6);

  const TIOParams& avif = Fill(kTypeAvif, fmtAVIF, 7, "60");
  EXPECT_EQ(avif.AvifQuality, 60);
  EXPECT_EQ(avif.AvifEffort, 4);
  EXPECT_EQ(avif.AvifChroma, 420);
  EXPECT_EQ(avif.AvifBitDepth, 8);
  EXPECT_FALSE(avif.AvifLossless);
  struct Sampling {
    int item, chroma, depth;
  };
  // Sampling items after the default: 1 gives 4:4:4 at 8 bits, 2 gives 4:2:0 at 10 bits, 3 gives
  // 4:4:4 at 10 bits. Item 3 stays set after the loop but only AVIF reads it.
  for (const Sampling& c : {Sampling{1, 444, 8}, Sampling{2, 420, 10}, Sampling{3, 444, 10}}) {
    options.AvifSampling = c.item;
    const TIOParams& p = Fill(kTypeAvif, fmtAVIF, 7, "60");
    EXPECT_EQ(p.AvifChroma, c.chroma) << c.item;
    EXPECT_EQ(p.AvifBitDepth, c.depth) << c.item;
  }

  const TIOParams& heic = Fill(kTypeHeic, fmtHEIF, 7, "50");
  EXPECT_EQ(heic.HeicQuality, 50);
  EXPECT_EQ(heic.HeicEffort, 6);
  // HEIC offers no lossless switch, so setting its slot changes nothing and the quality still
  // follows the list text.
  options.Lossless[2] = true;  // not offered for HEIC: nothing to set
  EXPECT_EQ(Fill(kTypeHeic, fmtHEIF, 7, "95").HeicQuality, 95);

  const TIOParams& jxl = Fill(kTypeJxl, fmtJXL, 7, "90");
  EXPECT_EQ(jxl.JxlQuality, 90);
  EXPECT_EQ(jxl.JxlEffort, 7);
  EXPECT_FALSE(jxl.JxlLossless);
  EXPECT_EQ(jxl.JxlDistance, 0.0);  // the quality decides
  options.Lossless[3] = true;
  options.Effort[3] = 9;
  EXPECT_TRUE(Fill(kTypeJxl, fmtJXL, 7, "75").JxlLossless);
  EXPECT_EQ(writer->Params().JxlEffort, 9);
  // Original-format mode ignores both the lossless switch and the chosen effort and goes back to
  // effort 7.
  EXPECT_FALSE(Fill(kTypeJxl, fmtJXL, 7, "75", true).JxlLossless);  // original-format mode
  EXPECT_EQ(writer->Params().JxlEffort, 7);
  options.Lossless[3] = false;

  // A quality asked for outright (-Q) wins over the list's.
  options.JpegQuality = 42;
  // The -Q quality overrides the list for all four encoders.
  EXPECT_EQ(Fill(kTypeWebp, fmtWEBP, 7, "80").WebpQuality, 42);
  EXPECT_EQ(Fill(kTypeAvif, fmtAVIF, 7, "60").AvifQuality, 42);
  EXPECT_EQ(Fill(kTypeHeic, fmtHEIF, 7, "50").HeicQuality, 42);
  EXPECT_EQ(Fill(kTypeJxl, fmtJXL, 7, "90").JxlQuality, 42);
}

// JPEG data reaches JPEG-coded PDF and PostScript pages and JPEG XL files, unless -Q asks for a
// quality of its own.
TEST(TakesJpegData, PagesCodedAsJpegAndJpegXlUnlessAQualityIsAskedFor) {
  // TakesJpegData is true for JPEG XL whether lossless is on and whatever the list position. The
  // other encoders and formats never take JPEG data.
  TConvertOptions options;
  options.ComboBoxType = kTypeJxl;
  EXPECT_TRUE(TakesJpegData(options, fmtJXL, false));
  options.Lossless[static_cast<size_t>(TEncoderFormat::Jxl)] = true;  // still without loss
  EXPECT_TRUE(TakesJpegData(options, fmtJXL, false));
  options.ComIndex[static_cast<size_t>(TComList::Jxl)] = 0;  // the list's quality does not count
  EXPECT_TRUE(TakesJpegData(options, fmtJXL, false));
  for (int format : {fmtWEBP, fmtAVIF, fmtHEIF, fmtJPEG, fmtPNG}) {
    EXPECT_FALSE(TakesJpegData(options, format, false)) << format;
  }
  options.ComboBoxType = kTypePdf;
  // PDF takes JPEG data with the default list position (PDF_LZW, colour code 4) for colour pages.
  // Black and white, or any quality set outright, turns it off for PDF and JPEG XL alike.
  EXPECT_TRUE(TakesJpegData(options, fmtPDF, false));
  options.ComboBoxColor = kColorBlackWhite;
  EXPECT_FALSE(TakesJpegData(options, fmtPDF, false));
  options.ComboBoxColor = kColorTrueColor;
  options.JpegQuality = 90;
  EXPECT_FALSE(TakesJpegData(options, fmtPDF, false));
  options.ComboBoxType = kTypeJxl;
  EXPECT_FALSE(TakesJpegData(options, fmtJXL, false));
}

// EXIF fields and XMP reach the four encoders and PNG only when CheckBoxExif is set; with it
// cleared they are empty. Orientation is checked only when kept.
TEST_F(WriterParams, SourceMetadataReachesWebpAvifHeicAndJxlWithTheSwitch) {
  TIOParams& source = reader.Params();
  source.HasExif = true;
  source.ExifArtist = "Someone";
  source.ExifOrientation = 6;
  source.SetXmp("<x:xmpmeta/>");
  for (const bool keep : {true, false}) {
    options.CheckBoxExif = keep;
    for (const auto& [type, format] : {std::pair{kTypeWebp, fmtWEBP}, std::pair{kTypeAvif, fmtAVIF},
                                       std::pair{kTypeHeic, fmtHEIF}, std::pair{kTypeJxl, fmtJXL},
                                       std::pair{kTypePng, fmtPNG}}) {
      const TIOParams& p = Fill(type, format, 7, type == kTypePng ? "5" : "");
      EXPECT_EQ(p.HasExif, keep) << format;
      EXPECT_EQ(p.ExifArtist, keep ? "Someone" : "") << format;
      EXPECT_EQ(p.Xmp(), keep ? "<x:xmpmeta/>" : "") << format;
      if (keep) {
        EXPECT_EQ(p.ExifOrientation, 6) << format;
      }
    }
  }
}

TEST(FlattenAlpha, WebpAvifHeicAndJxlKeepAlpha) {
  // The four encoder formats keep the alpha channel through FlattenAlpha, so nothing is composed
  // over the background.
  for (int format : {fmtWEBP, fmtAVIF, fmtHEIF, fmtJXL}) {
    TImBitmap bitmap(2, 1, im24RGB);
    bitmap.AlphaChannel();
    FlattenAlpha(bitmap, format);
    EXPECT_TRUE(bitmap.HasAlphaChannel()) << format;
  }
}

TEST(CodedPreview, ShowsWhatTheLossyCodingLeaves) {
  auto paint = [](TImBitmap& bitmap) {
    bitmap.Allocate(48, 32, im24RGB);
    for (int y = 0; y < 32; ++y) {
      // Channels stay below 256 (x × 5 ≤ 235, y × 7 ≤ 217), and green is reduced modulo 256.
      for (int x = 0; x < 48; ++x) bitmap.SetPixel(x, y, MakeRGB(x * 5, (x * y) % 256, y * 7));
    }
  };
  const auto difference = [](const TImBitmap& a, const TImBitmap& b) {
    int sum = 0;
    for (int y = 0; y < a.Height(); ++y) {
      for (int x = 0; x < a.Width(); ++x) {
        const TRGB p = a.Pixel(x, y), q = b.Pixel(x, y);
        sum += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
      }
    }
    return sum;
  };
  TImBitmap original;
  paint(original);
  for (int type : {kTypeWebp, kTypeAvif, kTypeHeic, kTypeJxl}) {
    TConvertOptions options;
    options.ComboBoxType = type;
    int results[2] = {0, 0};
    for (int q : {0, 1}) {
      // Each encoder's quality list is reached through its type; positions 0 and 18 select its
      // lowest and highest items.
      options.ComIndex[static_cast<size_t>(*ComListOfType(type))] = q == 0 ? 0 : 18;  // 10, 100
      TImBitmap shown;
      paint(shown);
      // ShowCodedResult returns true and replaces the bitmap with its decoded result when lossy
      // coding applies; the size must not change.
      ASSERT_TRUE(ShowCodedResult(options, shown)) << type;
      EXPECT_EQ(shown.Width(), 48);
      EXPECT_EQ(shown.Height(), 32);
      results[q] = difference(original, shown);
    }
    // Quality 10 leaves visibly less of the picture than quality 100.
    EXPECT_GT(results[0], results[1]) << type;
    // A nonzero difference shows the coding really changed the pixels, not just that the two
    // results differ.
    EXPECT_GT(results[0], 0) << type;
  }
  // Lossless coding and the other formats show the processed picture as it is.
  TConvertOptions options;
  options.ComboBoxType = kTypeWebp;
  options.Lossless[0] = true;
  TImBitmap shown;
  paint(shown);
  // Lossless WebP and JPEG both return false and leave the bitmap as painted, so the difference
  // stays zero.
  EXPECT_FALSE(ShowCodedResult(options, shown));
  options.ComboBoxType = kTypeJpeg;
  EXPECT_FALSE(ShowCodedResult(options, shown));
  EXPECT_EQ(difference(original, shown), 0);
}

}  // namespace
