// The font service: extent and drawing of one line of text with a font described by the values of
// a logical-font record (face, pixel height, weight, styles, escapement, quality). Qt's font
// rasteriser (FreeType underneath) does the work; callers above this layer see only plain types.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct FontRequest {
  std::u16string face;
  // Negative: character (em) height in pixels; positive: cell height (ascent + descent) in
  // pixels; 0 is taken as −1.
  int height = -11;
  int weight = 400;  // 400 normal, 700 bold
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
  // Angle of the line in tenths of a degree, counter-clockwise.
  int escapement = 0;
  // Logical-font quality: 3 (not anti-aliased) draws hard edges; every other value anti-aliases.
  int quality = 4;
};

struct TextExtent {
  int cx = 0;  // advance width of the line
  int cy = 0;  // cell height of the font
};

// Extent of `text` drawn as one line, unturned.
TextExtent MeasureTextLine(const FontRequest& font, std::u16string_view text);

// How far the ink of `text` drawn as one line reaches past its advance width on either side (an
// italic's last letter leans out to the right, some letters start left of the reference point):
// the larger of the two, 0 when the ink stays within the advance.
int TextLineOverhang(const FontRequest& font, std::u16string_view text);

// Coverage (0 … 255) of `text` drawn as one line whose reference point (the top-left corner of the
// first character cell before turning) lies at (refX, refY), turned counter-clockwise about it by
// the escapement. Only the clip rectangle (clipLeft, clipTop, clipWidth, clipHeight) is rendered:
// the result holds clipWidth × clipHeight bytes, row by row. Empty for an empty rectangle.
std::vector<uint8_t> RenderTextLine(const FontRequest& font, std::u16string_view text, int refX,
                                    int refY, int clipLeft, int clipTop, int clipWidth,
                                    int clipHeight);

}  // namespace qv
