// Sprites, tiles, fonts and text: textured quads measured in pixels of their
// bitmap, and characters drawn one textured unit quad each.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "core/managed_heap.h"
#include "core/project_reader.h"
#include "math/vector_math.h"
#include "platform/builtin_font.h"
#include "render/gl_constants.h"
#include "render/gl_drivers.h"
#include "render/materials.h"
#include "render/render_components.h"
#include "render/render_host.h"
#include "render/sprites.h"
#include "vm/variables.h"
#include "vm/vm.h"

namespace voxa {

namespace {

constexpr size_t kSpriteRecordSize = 12;

// Little-endian, built from single bytes so that alignment does not matter. The step through
// uint16_t keeps the sign: bytes FF FF give -1.
int16_t ReadInt16(const uint8_t* at) { return int16_t(uint16_t(at[0] | (at[1] << 8))); }

// The driver's CurrentMaterial is unset before the delete, since later sprites and text read
// through that pointer.
void DestroySheetMaterial(TMaterial*& material) {
  if (!material) return;
  TGLDriverBase* driver = HostDriver();
  if (driver && driver->CurrentMaterial == material) driver->CurrentMaterial = nullptr;
  delete material;
  material = nullptr;
}

TMaterial* CreateSheetMaterial(TKBitmap* bitmap) {
  auto* material = Create<TMaterial>();
  material->KeepColor = 1;
  // The entry is created in the material's Textures list, where SelectSheetMaterial later finds it
  // as element 0.
  auto* texture = Create<TMaterialTexture>(material->Textures);
  texture->Texture = bitmap;
  texture->TextureWrapMode = uint8_t(TextureWrapModeCode::ClampToEdge);
  texture->TexCoordSource = uint8_t(TexCoordSourceCode::Geometry);
  return material;
}

// The sheet's bitmap is bound here as well, so sprites show even where the
// material path does not bind textures itself.
void SelectSheetMaterial(TGLDriverBase& driver, TMaterial*& sheetMaterial, TKBitmap* bitmap) {
  // The material is made once per sheet and kept, but its bitmap is set on every call so that a
  // changed Bitmap reference takes effect.
  if (!sheetMaterial)
    sheetMaterial = CreateSheetMaterial(bitmap);
  else
    static_cast<TMaterialTexture*>(sheetMaterial->Textures->At(0))->Texture = bitmap;
  // Sprites take on the blending, shader and lighting of the material in use. When the sheet's own
  // material is already current, as with several sprites in a row, the values copied earlier stay.
  if (TMaterial* current = driver.CurrentMaterial; current && current != sheetMaterial) {
    sheetMaterial->Blend = current->Blend;
    sheetMaterial->Shader = current->Shader;
    sheetMaterial->Light = current->Light;
    sheetMaterial->Shading = current->Shading;
  }
  UseMaterial(driver, sheetMaterial);
  const uint32_t texture = bitmap->PrepareTexture();
  driver.BindTextureUnit(0, {.texture = texture, .wrap = TextureWrap::ClampToEdge});
}

}  // namespace

bool GetSprite(const TSpriteSheet& sheet, int32_t index, SpriteRecord& record) {
  if (!Referenced(sheet.Bitmap) || index < 0 || !sheet.SpriteData.Data) return false;
  // A negative Size counts as 0, and an incomplete record at the end is ignored: 30 bytes hold 2
  // records, so index 2 is refused.
  const size_t count = size_t(std::max(sheet.SpriteData.Size, 0)) / kSpriteRecordSize;
  if (size_t(index) >= count) return false;
  const uint8_t* at = sheet.SpriteData.Data + size_t(index) * kSpriteRecordSize;
  record = {ReadInt16(at),     ReadInt16(at + 2), ReadInt16(at + 4),
            ReadInt16(at + 6), ReadInt16(at + 8), ReadInt16(at + 10)};
  return true;
}

// The pivot stays at the origin, so mirroring moves the quad as well as swapping the texture
// edges. With originX 4 and width 10, x runs from -4 to 6, or from -6 to 4 when mirrored. OriginY
// counts down from the top: originY 3 and height 8 give y from -5 to 3, or from -3 to 5 when
// mirrored.
SpriteQuad MakeSpriteQuad(int originX, int originY, int width, int height, int x, int y, bool mirrorH, bool mirrorV) {
  const float x0 = float(mirrorH ? originX - width : -originX), x1 = x0 + float(width);
  const float s0 = float(mirrorH ? x + width : x), s1 = float(mirrorH ? x : x + width);
  const float y0 = float(mirrorV ? -originY : originY - height), y1 = y0 + float(height);
  // Vertex y points up while bitmap rows count down, so the quad's lower edge normally takes the
  // last row, y + height.
  const float t0 = float(mirrorV ? y : y + height), t1 = float(mirrorV ? y + height : y);
  return {{x0, y0, x1, y0, x1, y1, x0, y1}, {s0, t0, s1, t0, s1, t1, s0, t1}};
}

void DrawSpriteRect(TGLDriverBase& driver, TKBitmap& bitmap, int originX, int originY, int width, int height, int x,
                    int y, bool mirrorH, bool mirrorV) {
  const int bitmapWidth = bitmap.PixelWidth(), bitmapHeight = bitmap.PixelHeight();
  if (bitmapWidth == 0 || bitmapHeight == 0) return;
  // Pixels to texture coordinates: u = s / width, v = 1 - t / height.
  Matrix4 pixelsToTexture;
  // Elements are stored by column, which makes m[13] the offset of v. In a 64 by 64 bitmap, column
  // 16 gives u = 0.25 and row 16 gives v = 1 - 0.25 = 0.75.
  pixelsToTexture.m[0] = 1.0f / float(bitmapWidth);
  pixelsToTexture.m[5] = -1.0f / float(bitmapHeight);
  pixelsToTexture.m[10] = 1;
  pixelsToTexture.m[13] = 1;
  pixelsToTexture.m[15] = 1;
  // This matrix stays set after the draw; RenderChar loads its own for that reason.
  driver.SetMatrix(2, pixelsToTexture);
  const SpriteQuad quad = MakeSpriteQuad(originX, originY, width, height, x, y, mirrorH, mirrorV);
  driver.SetNormal({0, 0, 1});
  driver.RenderArrays(GL_TRIANGLE_FAN, 4, 2, quad.Vertices, quad.TexCoords, nullptr);
}

// Sprites and tiles --------------------------------------------------------------

TSpriteSheet::~TSpriteSheet() { DestroySheetMaterial(SheetMaterial); }

TTileSet::~TTileSet() { DestroySheetMaterial(SheetMaterial); }

void TRenderSprite::Execute() {
  TGLDriverBase* driver = HostDriver();
  if (!driver) return;
  TSpriteSheet* sheet = Referenced(SpriteSheet);
  // Without a sheet the command draws a plain unit quad and leaves the current material alone.
  if (!sheet) {
    DrawUnitQuad(*driver);
    return;
  }
  SpriteRecord sprite;
  if (!GetSprite(*sheet, SpriteIndex, sprite)) return;
  // Not null here, because GetSprite returns false when the sheet has no bitmap.
  TKBitmap* bitmap = Referenced(sheet->Bitmap);
  SelectSheetMaterial(*driver, sheet->SheetMaterial, bitmap);
  DrawSpriteRect(*driver, *bitmap, sprite.OriginX, sprite.OriginY, sprite.Width, sprite.Height, sprite.X, sprite.Y,
                 MirrorHorizontal, MirrorVertical);
}

void TRenderTile::Execute() {
  TGLDriverBase* driver = HostDriver();
  TTileSet* tiles = Referenced(TileSet);
  TKBitmap* bitmap = tiles ? Referenced(tiles->Bitmap) : nullptr;
  if (!driver || !bitmap) return;
  // Computed in 64 bits so that the sum of two large int properties cannot overflow.
  const int64_t cellWidth = int64_t(tiles->TileWidth) + tiles->TileBorder;
  const int64_t cellHeight = int64_t(tiles->TileHeight) + tiles->TileBorder;
  // The last tile of a row needs no border after it, so one border is added to the width. A
  // 67-pixel bitmap with 16-pixel tiles and border 1 holds (67 + 1) / 17 = 4 tiles, where 67 / 17
  // would give 3.
  const int64_t perRow = cellWidth != 0 ? (int64_t(bitmap->Width) + tiles->TileBorder) / cellWidth : 0;
  // Also keeps the remainder and division below from dividing by zero.
  if (perRow <= 0) return;
  // With 4 tiles per row and 17-pixel cells, index 6 is column 2 of row 1: x = 34, y = 17.
  const int64_t x = (TileIndex % perRow) * cellWidth, y = (TileIndex / perRow) * cellHeight;
  SelectSheetMaterial(*driver, tiles->SheetMaterial, bitmap);
  DrawSpriteRect(*driver, *bitmap, OriginX, OriginY, tiles->TileWidth, tiles->TileHeight, int(x), int(y),
                 MirrorHorizontal, MirrorVertical);
}

// Fonts ----------------------------------------------------------------------------

namespace {

constexpr int kFirstGlyph = 33;
constexpr int kGlyphCount = 95;

// The baseline of a size's glyph squares: at 15 % of the height, or higher when
// the deepest descender would not fit below it, but never so high that the
// tallest glyph loses its top.
int GlyphBaseline(int side, const std::vector<GlyphBitmap>& glyphs) {
  int descent = 0, ascent = 0;
  for (const GlyphBitmap& glyph : glyphs) {
    // Empty glyphs have no pixels to fit, so their bearing must not influence the baseline.
    if (glyph.height == 0) continue;
    descent = std::max(descent, glyph.height - glyph.bearingY);
    ascent = std::max(ascent, glyph.bearingY);
  }
  // For side 16, 15 % rounds to 2; a descent of 4 raises that to 4, and an ascent of 13 then
  // limits it to 16 - 13 = 3. The outer max keeps the result from going negative when a glyph is
  // taller than the square.
  const int baseline = std::max(int(std::lround(0.15 * side)), descent);
  return std::max(std::min(baseline, side - ascent), 0);
}

// A square glyph texture: the glyph white on transparent black, centred by its
// advance and moved inwards where it would stick out, on the size's baseline.
// Clamped at its edges, so that filtering never brings in the opposite edge.
TKBitmap* MakeGlyphBitmap(TKComponentList* list, int side, int baseline, const GlyphBitmap& glyph) {
  auto* bitmap = Create<TKBitmap>(list);
  bitmap->Width = bitmap->Height = side;
  std::vector<uint8_t> pixels(size_t(side) * size_t(side) * 4, 0);
  // Side 16, advance 9 and bearing 1 give 8 - 4 + 1 = 5; a glyph 12 wide is then moved back to 4.
  // The inner max keeps the upper limit from falling below 0, for which std::clamp is undefined.
  const int left = std::clamp(side / 2 - glyph.advance / 2 + glyph.bearingX, 0, std::max(side - glyph.width, 0));
  for (int row = 0; row < glyph.height; row++) {
    // Texture rows run from the bottom up and glyph rows from the top down. With baseline 3 and
    // bearingY 10, glyph row 0 lands on y = 12 and row 10 on y = 2, the first one below the
    // baseline.
    const int y = baseline + glyph.bearingY - 1 - row;
    if (y < 0 || y >= side) continue;
    for (int column = 0; column < glyph.width; column++) {
      const int x = left + column;
      if (x >= side) break;
      std::fill_n(&pixels[(size_t(y) * size_t(side) + size_t(x)) * 4], 4, glyph.At(column, row));
    }
  }
  bitmap->SetPendingData(pixels.data(), GL_RGBA, GL_UNSIGNED_BYTE);
  bitmap->ClampToEdge = true;
  bitmap->PrepareTexture();
  return bitmap;
}

TKComponentList* BuildGlyphList(int side) {
  auto* list = new TKComponentList();
  const std::vector<GlyphBitmap> glyphs = BuildFontGlyphs(side, kFirstGlyph, kFirstGlyph + kGlyphCount);
  const int baseline = GlyphBaseline(side, glyphs);
  // Missing glyphs are replaced by empty ones, so that element i of the list stays character
  // kFirstGlyph + i, as RenderChar expects.
  for (int i = 0; i < kGlyphCount; i++)
    MakeGlyphBitmap(list, side, baseline, size_t(i) < glyphs.size() ? glyphs[size_t(i)] : GlyphBitmap{});
  return list;
}

// Prepares a font once: without a bitmap it builds built-in glyphs in three sizes, otherwise it
// works out the cell grid in texture units. It must run before RenderChar, which reads these
// results.
void InitFont(TFont& font) {
  if (font.Initialized) return;
  font.Initialized = 1;
  const TKBitmap* bitmap = Referenced(font.Bitmap);
  if (!bitmap) {
    font.Glyphs16 = BuildGlyphList(16);
    font.Glyphs32 = BuildGlyphList(32);
    font.Glyphs64 = BuildGlyphList(64);
    return;
  }
  const float width = float(bitmap->PixelWidth()), height = float(bitmap->PixelHeight());
  const int cell = font.CharPixelWidth + font.BorderPixels;
  // A 160-pixel bitmap with 15-pixel characters and border 1 has 160 / 16 = 10 per row. A cell
  // size of 0 or less leaves 0 here, and RenderChar then draws nothing.
  font.CharsPerRow = cell > 0 ? bitmap->PixelWidth() / cell : 0;
  if (width == 0 || height == 0) return;
  font.CharTexWidth = float(font.CharPixelWidth) / width;
  font.CharTexHeight = float(font.CharPixelHeight) / height;
  font.CellStepU = float(cell) / width;
  font.CellStepV = float(font.CharPixelHeight + font.BorderPixels) / height;
  // The added border cancels the one below the character's row. With height 128, characters 15
  // high and border 1, the first row's lower edge is 1 + 1/128 - 16/128 = 1 - 15/128, exactly 15
  // pixels down.
  font.TopV = float(font.BorderPixels) / height + 1;
}

// Built-in glyphs have a texture each and are bound for every character. A bitmap font shares one
// texture, bound only on request, and picks the character through the texture matrix. Both paths
// leave the matrix mode at model view, which the caller relies on.
void RenderChar(TGLDriverBase& driver, TFont& font, int code, int pixelSize, bool bindFontTexture) {
  TKBitmap* bitmap = Referenced(font.Bitmap);
  if (!bitmap) {
    // Takes the smallest set that is at least as large as the size on screen; anything above 32
    // uses the 64-pixel set.
    TKComponentList* glyphs = pixelSize <= 16 ? font.Glyphs16 : pixelSize <= 32 ? font.Glyphs32 : font.Glyphs64;
    // A space, code 32, gives -1 and draws nothing; the caller still advances past it.
    const int i = code - kFirstGlyph;
    if (!glyphs || i < 0 || i >= glyphs->Count) return;
    driver.BindTextureUnit(0, {.texture = static_cast<TKBitmap*>(glyphs->At(i))->PrepareTexture()});
    // Whole-texture glyphs, like a bitmap font's cell: not the texture matrix a sprite left behind.
    driver.MatrixMode(kMatrixModeTexture);
    driver.PushMatrix();
    driver.LoadIdentity();
    driver.MatrixMode(kMatrixModeModelView);
    DrawUnitQuad(driver);
    driver.MatrixMode(kMatrixModeTexture);
    driver.PopMatrix();
    driver.MatrixMode(kMatrixModeModelView);
    return;
  }
  if (bindFontTexture) driver.BindTextureUnit(0, {.texture = bitmap->PrepareTexture()});
  const int i = code - font.FirstChar;
  if (i < 0 || font.CharsPerRow <= 0) return;
  driver.MatrixMode(kMatrixModeTexture);
  driver.PushMatrix();
  driver.LoadIdentity();
  // Moves the unit quad's texture coordinates to the character's cell. With FirstChar 32 and 10
  // per row, code 65 gives i = 33: column 3 and row 3, whose lower edge lies 4 steps below TopV.
  driver.Translate(float(i % font.CharsPerRow) * font.CellStepU,
                   font.TopV - float(i / font.CharsPerRow + 1) * font.CellStepV, 0);
  driver.Scale(font.CharTexWidth, font.CharTexHeight, 1);
  driver.MatrixMode(kMatrixModeModelView);
  DrawUnitQuad(driver);
  driver.MatrixMode(kMatrixModeTexture);
  driver.PopMatrix();
  driver.MatrixMode(kMatrixModeModelView);
}

}  // namespace

TFont::~TFont() {
  delete Glyphs16;
  delete Glyphs32;
  delete Glyphs64;
}

// Drops only the built-in glyphs and clears Initialized so that InitFont builds them again. A
// bitmap font keeps its metrics, which come from pixel sizes and not from GPU objects.
void TFont::ResetGpuResources() {
  TKComponent::ResetGpuResources();
  if (Referenced(Bitmap)) return;
  delete Glyphs16;
  delete Glyphs32;
  delete Glyphs64;
  Glyphs16 = Glyphs32 = Glyphs64 = nullptr;
  Initialized = 0;
}

// Text -----------------------------------------------------------------------------

namespace {

constexpr int32_t kMaxArrayText = 8190;

// Each 4-byte element supplies one character from its low byte; a zero element ends the text.
std::string ArrayText(TDefineArray* array) {
  std::string text;
  if (!array) return text;
  const uint8_t* data = array->GetData();
  // The byte size limits the count as well, so an array of narrower elements is not read past its
  // end: 10 one-byte elements allow only 2 reads.
  const int64_t count = std::min<int64_t>({array->ElementCount(), array->ByteSize() / 4, kMaxArrayText});
  for (int64_t i = 0; i < count; i++) {
    uint32_t element;
    std::memcpy(&element, data + i * 4, 4);
    if (element == 0) break;
    text += char(element & 0xff);
  }
  return text;
}

bool HoldsCode(const TKComponentList* list) { return list && list->Count > 0; }

// The value of a text expression is read only when it is a string the program
// made or loaded: code written by hand may yield a number, which is no address.
bool StringValue(const char* value, std::string& text) {
  if (!value) return false;
  if (value == EmptyString || IsManagedBlock(value)) {
    text = value;
    return true;
  }
  // Other pointers are searched for a terminator only within the extent reported for them. Finding
  // none there is a failure, and so is an extent of 0, for which no byte is read.
  const size_t extent = ProjectMemoryExtent(value);
  const size_t length = strnlen(value, extent);
  if (length == extent) return false;
  text.assign(value, length);
  return true;
}

}  // namespace

// Sources are tried in the order expression, number, array, plain Text. An expression that yields
// no usable string ends the search with false instead of falling back to the next source.
bool TextToDraw(TRenderText& command, std::string& text) {
  if (HoldsCode(command.TextExpression)) {
    if (!StringValue(RunCodeValue(command.TextExpression).As<const char>(), text)) return false;
  } else if (HoldsCode(command.TextFloatExpression)) {
    const double value = double(RunCodeFloat(command.TextFloatExpression)) * double(command.FloatMultiply);
    const double truncated = std::trunc(value);
    // Out of range of an integer (or NaN): no digits rather than undefined ones.
    const std::string digits = std::fabs(truncated) < 9e18 ? std::to_string(int64_t(truncated)) : std::string();
    // Text serves as a prefix here: "Score " with 1.5 times a FloatMultiply of 5 gives 7.5, shown
    // as "Score 7". Truncation is toward zero, so -7.5 shows -7.
    text = (command.Text ? std::string(command.Text) : std::string()) + digits;
  } else if (TDefineArray* array = Referenced(command.TextArrayRef)) {
    text = ArrayText(array);
  } else if (command.Text) {
    text = command.Text;
  } else {
    return false;
  }
  return true;
}

void TRenderText::ResetGpuResources() {
  TRenderCommand::ResetGpuResources();
  RenderHost* host = GetRenderHost();
  // The default font belongs to the host's render state rather than to a command, so the reset is
  // passed on to it.
  if (RenderState* state = host ? host->State() : nullptr) state->ReleaseGpuResources();
}

void TRenderText::Execute() {
  RenderHost* host = GetRenderHost();
  if (!host || !host->Driver()) return;
  TGLDriverBase& driver = *host->Driver();

  TFont* font = driver.CurrentMaterial ? Referenced(driver.CurrentMaterial->Font) : nullptr;
  float spacing = 0;
  if (!font) {
    RenderState* state = host->State();
    if (!state) return;
    font = &state->DefaultFont(GetApp());
    // The default font's characters are set closer together, 0.82 units apart instead of 1.
    spacing = -0.18f;
  }
  InitFont(*font);

  std::string text;
  if (!TextToDraw(*this, text)) return;

  float ratio = 1;
  // Outside model space both matrices are replaced by identity, so X and Y are in clip space, from
  // -1 to 1, and the viewport ratio corrects the character height.
  if (!UseModelSpace) {
    driver.MatrixMode(kMatrixModeProjection);
    driver.PushMatrix();
    driver.LoadIdentity();
    driver.MatrixMode(kMatrixModeModelView);
    driver.PushMatrix();
    driver.LoadIdentity();
    ratio = host->ViewportRatio();
  } else {
    driver.PushMatrix();
  }
  driver.PushTextureState();

  driver.Translate(X, Y, 0);
  // Dividing by the advance cancels the spacing: at Scale 1 each character moves on by 0.1 with
  // any font, so 20 of them span the clip-space width of 2.
  const float q = 2 * Scale / (20 * (1 + spacing));
  driver.Scale(q, q * ratio * StretchY, 1);
  // The same 20 per width in pixels: a screen 800 wide at Scale 1 gives 40. Model-space text has
  // no fixed size on screen and uses 16.
  const int pixelSize = UseModelSpace ? 16 : int(std::lround(float(host->ScreenWidth()) / 20 * Scale));

  const float advance = 1 + spacing;
  const size_t firstLine = std::min(text.find('\r'), text.size());
  // Positions are character centres. Four characters with advance 1 start at 0.5 - 2 = -1.5 and
  // end at 1.5. Later lines start at the same x, which comes from the first line's length.
  const float startX =
      GetAlign() == TextAlignCode::Centered ? advance / 2 - float(firstLine) * advance / 2 : advance / 2;
  // These are fields so that RenderCharExpression can read and change them for each character.
  CharX = startX;
  CharY = 0;
  CharI = 0;
  CharRotate = 0;
  CharScale = 1;
  for (size_t k = 0; k < text.size(); k++) {
    const auto code = uint8_t(text[k]);
    if (code == 13) {
      CharX = startX;
      CharY -= 1;
      // A line feed right after the carriage return belongs to the same break and is skipped.
      if (k + 1 < text.size() && text[k + 1] == 10) k++;
      continue;
    }
    // Runs before the character is placed, so its changes apply at once. They also last: a shifted
    // CharX carries on to the next characters, and rotation and scale stay until set again.
    if (HoldsCode(RenderCharExpression)) RunCode(RenderCharExpression);
    driver.PushMatrix();
    driver.Translate(CharX, CharY, 0);
    driver.Scale(CharScale, CharScale, 1);
    driver.Rotate(float(double(CharRotate) * 180 / std::numbers::pi), 0, 0, 1);
    RenderChar(driver, *font, code, pixelSize, CharI == 0);
    driver.PopMatrix();
    CharX += advance;
    CharI++;
  }

  driver.PopTextureState();
  // Pops the model-view matrix, which works because RenderChar ends in that mode; the projection
  // is restored after it.
  driver.PopMatrix();
  if (!UseModelSpace) {
    driver.MatrixMode(kMatrixModeProjection);
    driver.PopMatrix();
    driver.MatrixMode(kMatrixModeModelView);
  }
}

}  // namespace voxa
