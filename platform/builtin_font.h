// The built-in font: the monospace font embedded in the executable, rasterised
// with FreeType into 8-bit coverage bitmaps. The options dialog draws its texts
// with it, and the text renderer turns the glyphs of `BuildFontGlyphs` into
// textures. No graphics library here.
//
// Characters are bytes read as Latin-1. Control characters (0..31, 127..159) and
// characters the font lacks come out as empty glyphs with the usual advance, so a
// line of text keeps its monospace grid.
//
// Depends on: FreeType. Threading: any thread; one lock guards the face and the
// glyph cache. Cached glyphs live until the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace voxa {

// The font the build embeds (tools/embed_file.cmake writes them).
extern const uint8_t kEmbeddedFont[];
extern const size_t kEmbeddedFontSize;

struct GlyphBitmap {
  int32_t width = 0;
  int32_t height = 0;
  // From the pen position on the baseline to the bitmap's left column.
  int32_t bearingX = 0;
  // From the baseline up to the bitmap's top row.
  int32_t bearingY = 0;
  // Whole pixels the pen moves on after the glyph.
  int32_t advance = 0;
  // width × height bytes, top row first; 0 is empty, 255 fully covered.
  std::vector<uint8_t> coverage;

  uint8_t At(int32_t x, int32_t y) const { return coverage[static_cast<size_t>(y) * width + x]; }
};

struct FontLineMetrics {
  int32_t ascender = 0;    // baseline to the top of the tallest glyphs, pixels
  int32_t descender = 0;   // baseline down to the lowest glyphs, pixels, positive
  int32_t lineHeight = 0;  // baseline to baseline
};

// Pixel sizes outside this range give empty glyphs and zero metrics.
constexpr int kMaxGlyphPixelSize = 1024;

// False when the embedded font cannot be opened; every glyph is then empty.
bool BuiltinFontAvailable();

// The glyph of `character` with an em of `pixelSize` pixels, natural proportions.
// The reference stays valid for the life of the process.
const GlyphBitmap& GetBuiltinGlyph(int pixelSize, uint8_t character);
FontLineMetrics GetBuiltinFontMetrics(int pixelSize);
// Sum of the advances.
int32_t MeasureBuiltinText(int pixelSize, std::string_view text);

// The glyphs of characters firstChar .. lastChar - 1 for a text font of `size`
// pixels: the font is scaled so that its cell height (ascent plus descent) and its
// average character width are both size - 2 pixels, which widens the glyphs.
// The range is first clipped to 0..256; entry i then belongs to character
// firstChar + i, and an empty or inverted range gives no glyphs.
std::vector<GlyphBitmap> BuildFontGlyphs(int size, int firstChar, int lastChar);
// Ascent, descent and line height at the BuildFontGlyphs scale.
FontLineMetrics GetFontGlyphsMetrics(int size);

}  // namespace voxa
