/*
 * Rasterises characters of the embedded font on first request and keeps each bitmap in a cache
 * keyed by scaling, size and character. A single FontFace owns the FreeType library, the face and
 * the cache, and the public functions take its lock before using them. A cache miss goes from
 * Glyph to Rasterise, which calls SelectSize first because the face holds one current size at a
 * time. Two scalings share that face: Em serves direct drawing and measuring, Cell serves
 * BuildFontGlyphs and its metrics.
 */
#include "platform/builtin_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace voxa {
namespace {

// Em: the pixel size is the em. Cell: cell height and average width are size - 2.
enum class Scaling : uint8_t { Em, Cell };

uint64_t GlyphKey(Scaling scaling, int size, uint8_t character) {
  // The character fills bits 0..7, the size starts at bit 8 and the scaling at bit 40. Cell, size
  // 16, 'A' gives (1 << 40) + 4096 + 65. A negative size would spill into the scaling bits, so
  // callers check InRange first.
  return (static_cast<uint64_t>(scaling) << 40) | (static_cast<uint64_t>(size) << 8) | character;
}

bool IsControlCharacter(uint8_t character) { return character < 32 || (character >= 127 && character < 160); }

// Adding 32, half a pixel in 1/64 units, rounds to nearest: 95 gives 1 and 96 gives 2.
int32_t PixelsFrom26Dot6(FT_Pos value) { return static_cast<int32_t>((value + 32) >> 6); }

class FontFace {
 public:
  FontFace() {
    if (FT_Init_FreeType(&library_) != 0) {
      library_ = nullptr;
      std::fprintf(stderr, "The built-in font is unavailable: FreeType did not start\n");
      return;
    }
    if (FT_New_Memory_Face(library_, kEmbeddedFont, static_cast<FT_Long>(kEmbeddedFontSize), 0, &face_) != 0 ||
        !FT_IS_SCALABLE(face_)) {
      // A face without scalable outlines is dropped too, so a null face_ is the one sign of an
      // unusable font.
      if (face_) FT_Done_Face(face_);
      face_ = nullptr;
      std::fprintf(stderr, "The built-in font is unavailable: the embedded font does not load\n");
    }
  }
  ~FontFace() {
    glyphs_.clear();
    // The face belongs to the library and must be released before it.
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_FreeType(library_);
  }
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  std::mutex& Lock() { return lock_; }
  bool Available() const { return face_ != nullptr; }

  // Caller holds the lock.
  const GlyphBitmap& Glyph(Scaling scaling, int size, uint8_t character) {
    // Entries are neither replaced nor erased before destruction, so a returned reference outlives
    // the lock. Blank results are cached as well.
    auto [entry, inserted] = glyphs_.try_emplace(GlyphKey(scaling, size, character));
    if (inserted) entry->second = std::make_unique<GlyphBitmap>(Rasterise(scaling, size, character));
    return *entry->second;
  }

  // Caller holds the lock.
  FontLineMetrics Metrics(Scaling scaling, int size) {
    FontLineMetrics metrics;
    if (!SelectSize(scaling, size)) return metrics;
    const FT_Size_Metrics& sized = face_->size->metrics;
    metrics.ascender = PixelsFrom26Dot6(sized.ascender);
    // FreeType counts the descender as negative below the baseline: -200 rounds to -3 and is
    // stored as 3.
    metrics.descender = -PixelsFrom26Dot6(sized.descender);
    metrics.lineHeight = PixelsFrom26Dot6(sized.height);
    return metrics;
  }

 private:
  bool SelectSize(Scaling scaling, int size) {
    if (!face_) return false;
    int pixels = scaling == Scaling::Cell ? size - 2 : size;
    if (pixels < 1 || pixels > kMaxGlyphPixelSize) return false;
    if (scaling == selectedScaling_ && size == selectedSize_) return true;
    // Forgets the old size before changing it. If a call below fails, -1 matches no valid size and
    // the next request sets the face again.
    selectedSize_ = -1;
    FT_Error error;
    if (scaling == Scaling::Em) {
      error = FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixels));
    } else {
      // The cell is measured the way the desktop's font mapper measures it: the
      // Windows ascent plus descent, and the average character width.
      auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2));
      // Fallback measures for a font without usable OS/2 values. The descender is negative, so
      // subtracting it adds its depth.
      long cellUnits = face_->ascender - face_->descender;
      long averageUnits = face_->max_advance_width;
      // FreeType marks a missing OS/2 table with version 0xFFFF.
      if (os2 && os2->version != 0xFFFF) {
        if (os2->usWinAscent + os2->usWinDescent > 0) cellUnits = os2->usWinAscent + os2->usWinDescent;
        if (os2->xAvgCharWidth > 0) averageUnits = os2->xAvgCharWidth;
      }
      if (cellUnits <= 0 || averageUnits <= 0) return false;
      // Scales the em so that the cell, not the em, gets the wanted pixels. With 2048 units per
      // em, a 2400-unit cell and 24 pixels, the em height is 20.48; an average width of 1200 units
      // makes the em width 40.96.
      double emHeight = static_cast<double>(pixels) * face_->units_per_EM / cellUnits;
      double emWidth = static_cast<double>(pixels) * face_->units_per_EM / averageUnits;
      // Sizes are passed in 1/64 point, and at 72 dpi a point is one pixel, so 20.48 becomes 1311.
      error = FT_Set_Char_Size(face_, std::lround(emWidth * 64), std::lround(emHeight * 64), 72, 72);
    }
    if (error != 0) return false;
    selectedScaling_ = scaling;
    selectedSize_ = size;
    return true;
  }

  // Works at the size Rasterise has just selected and overwrites the face's glyph slot.
  int32_t BlankAdvance() {
    if (FT_Load_Char(face_, ' ', FT_LOAD_DEFAULT) != 0) return 0;
    return PixelsFrom26Dot6(face_->glyph->advance.x);
  }

  GlyphBitmap Rasterise(Scaling scaling, int size, uint8_t character) {
    GlyphBitmap glyph;
    if (!SelectSize(scaling, size)) return glyph;
    // Latin-1 is the first 256 code points of Unicode.
    FT_UInt index = IsControlCharacter(character) ? 0 : FT_Get_Char_Index(face_, character);
    // Index 0 is the font's missing-glyph picture. It is skipped in favour of a blank as wide as a
    // space.
    if (index == 0 || FT_Load_Glyph(face_, index, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0) {
      glyph.advance = BlankAdvance();
      return glyph;
    }
    const FT_GlyphSlot slot = face_->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    glyph.advance = PixelsFrom26Dot6(slot->advance.x);
    glyph.bearingX = slot->bitmap_left;
    glyph.bearingY = slot->bitmap_top;
    // Other pixel modes keep their advance and bearings but stay 0 x 0 without coverage.
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.pixel_mode != FT_PIXEL_MODE_MONO) return glyph;
    glyph.width = static_cast<int32_t>(bitmap.width);
    glyph.height = static_cast<int32_t>(bitmap.rows);
    glyph.coverage.resize(static_cast<size_t>(glyph.width) * glyph.height);
    for (int32_t y = 0; y < glyph.height; ++y) {
      // Source rows are pitch bytes apart and may be padded, while coverage rows are packed at
      // width bytes.
      const unsigned char* row = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
      uint8_t* out = glyph.coverage.data() + static_cast<size_t>(y) * glyph.width;
      for (int32_t x = 0; x < glyph.width; ++x) {
        if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
          // Stretches the grey range to 0..255: with 17 levels, 8 becomes 8 * 255 / 16 = 127.
          int levels = bitmap.num_grays > 1 ? bitmap.num_grays - 1 : 255;
          out[x] = static_cast<uint8_t>(row[x] * 255 / levels);
        } else {
          // Eight pixels share a byte, leftmost in the highest bit: x = 10 tests 0x20 in byte 1.
          out[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        }
      }
    }
    return glyph;
  }

  std::mutex lock_;
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  Scaling selectedScaling_ = Scaling::Em;
  int selectedSize_ = -1;
  std::unordered_map<uint64_t, std::unique_ptr<GlyphBitmap>> glyphs_;
};

FontFace& Face() {
  static FontFace face;
  return face;
}

const GlyphBitmap& EmptyGlyph() {
  static const GlyphBitmap empty;
  return empty;
}

// Repeats SelectSize's limits so that unusable sizes never reach the cache. For Cell it admits
// 3..1026.
bool InRange(Scaling scaling, int size) {
  int pixels = scaling == Scaling::Cell ? size - 2 : size;
  return pixels >= 1 && pixels <= kMaxGlyphPixelSize;
}

}  // namespace

bool BuiltinFontAvailable() {
  FontFace& face = Face();
  std::lock_guard guard(face.Lock());
  return face.Available();
}

const GlyphBitmap& GetBuiltinGlyph(int pixelSize, uint8_t character) {
  if (!InRange(Scaling::Em, pixelSize)) return EmptyGlyph();
  FontFace& face = Face();
  std::lock_guard guard(face.Lock());
  return face.Glyph(Scaling::Em, pixelSize, character);
}

FontLineMetrics GetBuiltinFontMetrics(int pixelSize) {
  FontFace& face = Face();
  std::lock_guard guard(face.Lock());
  return face.Metrics(Scaling::Em, pixelSize);
}

int32_t MeasureBuiltinText(int pixelSize, std::string_view text) {
  int32_t width = 0;
  for (char c : text) width += GetBuiltinGlyph(pixelSize, static_cast<uint8_t>(c)).advance;
  return width;
}

std::vector<GlyphBitmap> BuildFontGlyphs(int size, int firstChar, int lastChar) {
  std::vector<GlyphBitmap> glyphs;
  if (firstChar < 0) firstChar = 0;
  if (lastChar > 256) lastChar = 256;
  if (lastChar <= firstChar) return glyphs;
  glyphs.resize(static_cast<size_t>(lastChar - firstChar));
  // The vector is already sized, so a bad size still returns one empty glyph per character.
  if (!InRange(Scaling::Cell, size)) return glyphs;
  FontFace& face = Face();
  std::lock_guard guard(face.Lock());
  for (int c = firstChar; c < lastChar; ++c)
    glyphs[c - firstChar] = face.Glyph(Scaling::Cell, size, static_cast<uint8_t>(c));
  return glyphs;
}

FontLineMetrics GetFontGlyphsMetrics(int size) {
  FontFace& face = Face();
  std::lock_guard guard(face.Lock());
  return face.Metrics(Scaling::Cell, size);
}

}  // namespace voxa
