#include "platform/builtin_font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace voxa {
namespace {

int CoveredPixels(const GlyphBitmap& glyph) {
  return static_cast<int>(std::count_if(glyph.coverage.begin(), glyph.coverage.end(), [](uint8_t c) { return c > 0; }));
}

TEST(BuiltinFontTest, TheEmbeddedFontOpens) { EXPECT_TRUE(BuiltinFontAvailable()); }

TEST(BuiltinFontTest, CapitalAAtSixteenPixelsSitsOnTheBaselineWithinItsAdvance) {
  const GlyphBitmap& a = GetBuiltinGlyph(16, 'A');
  ASSERT_EQ(a.coverage.size(), static_cast<size_t>(a.width) * a.height);
  EXPECT_GT(CoveredPixels(a), 20);
  // Some pixel is fully covered: the bitmap is coverage, not a faint smear.
  EXPECT_EQ(*std::max_element(a.coverage.begin(), a.coverage.end()), 255);
  // A capital stands on the baseline and reaches most of the way up the em.
  EXPECT_GE(a.bearingY, 9);
  EXPECT_LE(a.bearingY, 14);
  EXPECT_EQ(a.height, a.bearingY);
  EXPECT_GE(a.advance, 8);
  EXPECT_LE(a.advance, 11);
  EXPECT_GE(a.bearingX, 0);
  EXPECT_LE(a.bearingX + a.width, a.advance + 1);
  // Its apex is in the middle of the top row, its legs at both sides of the bottom row.
  int middle = a.width / 2;
  EXPECT_GT(a.At(middle, 0) + a.At(middle - 1, 0), 0);
  EXPECT_GT(a.At(0, a.height - 1) + a.At(1, a.height - 1), 0);
  EXPECT_GT(a.At(a.width - 1, a.height - 1) + a.At(a.width - 2, a.height - 1), 0);
  EXPECT_EQ(a.At(middle, a.height - 1), 0);
}

TEST(BuiltinFontTest, GlyphsGrowWithTheirSizeAndAreCached) {
  const GlyphBitmap& small = GetBuiltinGlyph(16, 'W');
  const GlyphBitmap& large = GetBuiltinGlyph(64, 'W');
  EXPECT_GE(large.height, small.height * 3);
  EXPECT_GE(large.advance, small.advance * 3);
  EXPECT_EQ(&GetBuiltinGlyph(16, 'W'), &small);
  FontLineMetrics metrics = GetBuiltinFontMetrics(16);
  EXPECT_GE(metrics.ascender, small.bearingY);
  EXPECT_GT(metrics.descender, 0);
  EXPECT_GE(metrics.lineHeight, metrics.ascender + metrics.descender - 1);
}

// The text renderer lays characters out on a fixed grid.
TEST(BuiltinFontTest, EveryCharacterOfOneSizeHasTheSameAdvance) {
  for (int size : {8, 12, 16, 33}) {
    int advance = GetBuiltinGlyph(size, ' ').advance;
    EXPECT_GT(advance, 0) << size;
    for (int c = 0; c < 256; ++c)
      EXPECT_EQ(GetBuiltinGlyph(size, static_cast<uint8_t>(c)).advance, advance) << "size " << size << " char " << c;
    EXPECT_EQ(MeasureBuiltinText(size, "Use Desktop resolution"), 22 * advance);
  }
}

TEST(BuiltinFontTest, LatinOneLettersRenderAndDifferFromTheirBaseLetter) {
  const GlyphBitmap& plain = GetBuiltinGlyph(16, 'e');
  const GlyphBitmap& acute = GetBuiltinGlyph(16, 0xE9);  // é
  EXPECT_GT(CoveredPixels(acute), CoveredPixels(plain));
  // The accent rises above the x-height of the plain letter.
  EXPECT_GT(acute.bearingY, plain.bearingY + 1);
  for (int c : {0xC4, 0xD6, 0xDF, 0xE7, 0xFC, 0xFF}) EXPECT_GT(CoveredPixels(GetBuiltinGlyph(16, c)), 0) << c;
}

TEST(BuiltinFontTest, ControlCharactersAndSpacesAreEmptyButAdvance) {
  for (int c : {0, 9, 10, 13, 31, 32, 127, 128, 141, 159, 160}) {
    const GlyphBitmap& glyph = GetBuiltinGlyph(16, static_cast<uint8_t>(c));
    EXPECT_EQ(CoveredPixels(glyph), 0) << c;
    EXPECT_GT(glyph.advance, 0) << c;
  }
}

TEST(BuiltinFontTest, SizesOutsideTheRangeGiveEmptyGlyphsAndZeroMetrics) {
  for (int size : {0, -5, kMaxGlyphPixelSize + 1}) {
    const GlyphBitmap& glyph = GetBuiltinGlyph(size, 'A');
    EXPECT_EQ(glyph.width, 0) << size;
    EXPECT_EQ(glyph.advance, 0) << size;
    EXPECT_TRUE(glyph.coverage.empty()) << size;
    EXPECT_EQ(GetBuiltinFontMetrics(size).lineHeight, 0) << size;
  }
  EXPECT_EQ(MeasureBuiltinText(0, "abc"), 0);
}

TEST(BuiltinFontTest, FontGlyphsCoverTheHalfOpenRange) {
  std::vector<GlyphBitmap> glyphs = BuildFontGlyphs(16, 33, 127);
  ASSERT_EQ(glyphs.size(), 94u);
  // Entry i is character 33 + i: '!' is a narrow upright stroke, 'M' a wide one.
  const GlyphBitmap& bang = glyphs[0];
  const GlyphBitmap& m = glyphs['M' - 33];
  EXPECT_GT(CoveredPixels(bang), 0);
  EXPECT_LT(bang.width * 2, m.width);
  EXPECT_GT(bang.height, bang.width);
  for (const GlyphBitmap& glyph : glyphs)
    EXPECT_EQ(glyph.coverage.size(), static_cast<size_t>(glyph.width) * glyph.height);
}

// Height and average width both size - 2: the cell is square, so the advance is
// size - 2 and the font's ascent plus descent about the same.
TEST(BuiltinFontTest, FontGlyphsFillACellOfSizeMinusTwo) {
  for (int size : {16, 32, 64}) {
    std::vector<GlyphBitmap> glyphs = BuildFontGlyphs(size, 32, 128);
    ASSERT_EQ(glyphs.size(), 96u);
    for (const GlyphBitmap& glyph : glyphs) EXPECT_EQ(glyph.advance, size - 2) << size;
    FontLineMetrics metrics = GetFontGlyphsMetrics(size);
    EXPECT_NEAR(metrics.ascender + metrics.descender, size - 2, 2) << size;
    // Wider than the natural shape at the same height.
    const GlyphBitmap& wide = glyphs['H' - 32];
    const GlyphBitmap& natural = GetBuiltinGlyph(size - 2, 'H');
    EXPECT_GT(wide.width, natural.width) << size;
    EXPECT_LE(wide.height, natural.height) << size;
    for (const GlyphBitmap& glyph : glyphs) {
      EXPECT_LE(glyph.width, size) << size;
      EXPECT_LE(glyph.height, size) << size;
    }
  }
}

TEST(BuiltinFontTest, FontGlyphRangesAreClippedAndBadSizesGiveEmptyGlyphs) {
  struct Case {
    int size, first, last;
    size_t count;
  };
  const Case cases[] = {
      {16, 127, 33, 0}, {16, 65, 65, 0}, {16, -10, 5, 5}, {16, 250, 300, 6}, {16, 300, 400, 0}, {16, 0, 256, 256},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BuildFontGlyphs(c.size, c.first, c.last).size(), c.count) << c.first << ".." << c.last;
  EXPECT_GT(BuildFontGlyphs(16, 250, 300)[5].width, 0);  // 255, ÿ
  for (int size : {2, 1, 0, -3}) {
    std::vector<GlyphBitmap> glyphs = BuildFontGlyphs(size, 33, 127);
    ASSERT_EQ(glyphs.size(), 94u) << size;
    for (const GlyphBitmap& glyph : glyphs) EXPECT_TRUE(glyph.coverage.empty()) << size;
  }
}

}  // namespace
}  // namespace voxa
