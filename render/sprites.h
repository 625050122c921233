// Sprite records and the quads that sprites and tiles are drawn as.
//
// Depends on: render/render_components.h. Main (rendering) thread only.
#pragma once

#include <cstdint>
#include <string>

namespace voxa {

class TGLDriverBase;
class TKBitmap;
class TRenderText;
class TSpriteSheet;

// One 12-byte record of SpriteData: pixels, rows counted from the top of the image.
struct SpriteRecord {
  int16_t X = 0, Y = 0, Width = 0, Height = 0, OriginX = 0, OriginY = 0;
};

// False when the sheet has no bitmap or the index is outside its records.
bool GetSprite(const TSpriteSheet& sheet, int32_t index, SpriteRecord& record);

// A triangle fan in model units (one unit a pixel, y up) with texture coordinates
// in pixels of the bitmap (rows from the top).
struct SpriteQuad {
  float Vertices[8] = {};
  float TexCoords[8] = {};
};
SpriteQuad MakeSpriteQuad(int originX, int originY, int width, int height, int x, int y, bool mirrorH, bool mirrorV);

// The rectangle (x, y, width, height) of bitmap with its pivot at the model-space origin.
void DrawSpriteRect(TGLDriverBase& driver, TKBitmap& bitmap, int originX, int originY, int width, int height, int x,
                    int y, bool mirrorH, bool mirrorV);

// The text a text command shows now, from the first source that applies; false
// when there is none.
bool TextToDraw(TRenderText& command, std::string& text);

}  // namespace voxa
