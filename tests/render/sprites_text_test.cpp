// Sprites, tiles and text drawn by their commands in a headless context, with
// both graphics drivers; particles and beams simulated and drawn.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "core/component.h"
#include "math/random_noise.h"
#include "platform/builtin_font.h"
#include "render/bitmap.h"
#include "render/gl_api.h"
#include "render/gl_drivers.h"
#include "render/materials.h"
#include "render/render_components.h"
#include "render/screenshot.h"
#include "render/sprites.h"
#include "tests/support/code_assembler.h"
#include "tests/support/fixed_render_host.h"
#include "tests/support/golden_picture.h"
#include "vm/variables.h"

namespace voxa {
namespace {

using testing::CodeAssembler;

constexpr int kSide = 128;
using Rgb = std::array<int, 3>;

struct Frame {
  std::vector<uint8_t> rgba = std::vector<uint8_t>(size_t(kSide * kSide * 4));
  // Row 0 is the bottom of the picture.
  Rgb At(int x, int y) const {
    const uint8_t* p = &rgba[size_t((y * kSide + x) * 4)];
    return {p[0], p[1], p[2]};
  }
};

::testing::AssertionResult PixelIs(const Frame& frame, int x, int y, Rgb expected, int tolerance = 8) {
  const Rgb actual = frame.At(x, y);
  for (size_t c = 0; c < 3; c++)
    if (std::abs(actual[c] - expected[c]) > tolerance)
      return ::testing::AssertionFailure()
             << "pixel " << x << "," << y << " is " << actual[0] << " " << actual[1] << " " << actual[2]
             << ", expected " << expected[0] << " " << expected[1] << " " << expected[2];
  return ::testing::AssertionSuccess();
}

// RGBA bytes, rows from the top of the picture, into a bitmap (bottom row first).
std::unique_ptr<TKBitmap> BitmapFromRows(int width, int height, const std::vector<Rgb>& topDown,
                                         std::vector<uint8_t>& storage) {
  std::unique_ptr<TKBitmap> bitmap(Create<TKBitmap>());
  bitmap->Width = width;
  bitmap->Height = height;
  bitmap->Filter = uint8_t(TextureFilterCode::Nearest);
  storage.assign(size_t(width * height * 4), 255);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      for (int c = 0; c < 3; c++)
        storage[size_t(((height - 1 - y) * width + x) * 4 + c)] = uint8_t(topDown[size_t(y * width + x)][size_t(c)]);
  auto* file = Create<TBitmapFromFile>(bitmap->Producers);
  file->BitmapFile = {int32_t(storage.size()), storage.data()};
  file->HasAlphaLayer = 1;
  file->Transparency = uint8_t(TransparencyCode::AlphaFromData);
  return bitmap;
}

// A picture whose w × h cells have the colours of `cells` (row by row from the top).
std::unique_ptr<TKBitmap> CellPicture(int width, int height, int cellWidth, int cellHeight,
                                      const std::vector<Rgb>& cells, std::vector<uint8_t>& storage) {
  std::vector<Rgb> pixels;
  const int perRow = width / cellWidth;
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) pixels.push_back(cells[size_t((y / cellHeight) * perRow + x / cellWidth)]);
  return BitmapFromRows(width, height, pixels, storage);
}

const Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255}, kBlack{0, 0, 0};

std::vector<uint8_t> SpriteRecords(const std::vector<std::array<int16_t, 6>>& records) {
  std::vector<uint8_t> bytes;
  for (const auto& record : records)
    for (int16_t field : record) {
      bytes.push_back(uint8_t(field & 0xff));
      bytes.push_back(uint8_t((field >> 8) & 0xff));
    }
  return bytes;
}

// A pipeline, drawn by desktop OpenGL's drivers or the GLES 3 one.
struct DriverUnderTest {
  uint8_t pipeline;
  DriverFamily family = DriverFamily::DesktopGL;
};

void PrintTo(const DriverUnderTest& driver, std::ostream* out) {
  *out << int(driver.pipeline) << (driver.family == DriverFamily::ES3 ? " es3" : "");
}

class SpritesGL : public ::testing::TestWithParam<DriverUnderTest> {
 protected:
  static void SetUpTestSuite() { OpenHeadlessGraphics(kSide, kSide, "sprites"); }

  static void TearDownTestSuite() { CloseHeadlessGraphics(); }

  void SetUp() override {
    driver.reset(CreateDriver(GetParam().pipeline, GetParam().family));
    InitGraphicsState(*driver);
    glViewport(0, 0, kSide, kSide);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    unlit.reset(Create<TMaterial>());
    unlit->Light = 0;
    unlit->DrawBackFace = 1;
    if (GetParam().pipeline == uint8_t(GraphicsPipelineCode::Programmable)) LinkTexturedShader();
    UseMaterial(*driver, unlit.get());
    host.driver = driver.get();
    host.screenWidth = kSide;
    PixelView();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }

  void TearDown() override {
    white.reset();
    driver->CurrentMaterial = nullptr;
    if (glUseProgram) glUseProgram(0);
    // The test's shader and textures go later, through the headless window's driver.
    host.driver = nullptr;
    driver.reset();
  }

  // One unit is one pixel, the origin at the lower left.
  void PixelView() {
    driver->MatrixMode(kMatrixModeTexture);
    driver->LoadIdentity();
    driver->MatrixMode(kMatrixModeProjection);
    driver->LoadIdentity();
    driver->Ortho(0, kSide, 0, kSide, -1, 1);
    driver->MatrixMode(kMatrixModeModelView);
    driver->LoadIdentity();
  }

  void At(float x, float y) {
    driver->LoadIdentity();
    driver->Translate(x, y, 0);
  }

  // A white texture on unit 0, so that what is drawn shows its own colour; it
  // stays for the test.
  void UseWhiteTexture() {
    white = CellPicture(2, 2, 2, 2, {kWhite}, whitePixels);
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, white->PrepareTexture());
  }

  static Frame ReadFrame() {
    Frame frame;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, frame.rgba.data());
    return frame;
  }

  // The programmable driver draws through the project's shader: a plain textured one here.
  void LinkTexturedShader() {
    static const char* const vertexSource = R"(#version 120
attribute vec2 position;
attribute vec2 texCoord;
attribute vec4 color;
uniform mat4 modelViewProjectionMatrix;
uniform mat4 textureMatrix;
varying vec2 uv;
void main() {
  uv = (textureMatrix * vec4(texCoord, 0.0, 1.0)).xy;
  gl_Position = modelViewProjectionMatrix * vec4(position, 0.0, 1.0);
})";
    static const char* const fragmentSource = R"(#version 120
uniform sampler2D tex1;
varying vec2 uv;
void main() { gl_FragColor = texture2D(tex1, uv); })";
    shader.reset(Create<TShader>());
    shader->VertexShaderSource = vertexSource;
    shader->FragmentShaderSource = fragmentSource;
    unlit->Shader = shader.get();
  }

  std::unique_ptr<TGLDriverBase> driver;
  // What the commands see as their application.
  testing::FixedRenderHost host;
  testing::ScopedRenderHost installedHost{&host};
  std::unique_ptr<TMaterial> unlit;
  std::unique_ptr<TShader> shader;
  std::vector<uint8_t> whitePixels;
  std::unique_ptr<TKBitmap> white;
};

std::string PipelineName(const ::testing::TestParamInfo<DriverUnderTest>& info) {
  return std::string(info.param.pipeline == 0 ? "FixedFunction" : "Programmable") +
         (info.param.family == DriverFamily::ES3 ? "ES3" : "");
}

INSTANTIATE_TEST_SUITE_P(BothPipelines, SpritesGL,
                         ::testing::Values(DriverUnderTest{0, DriverFamily::DesktopGL},
                                           DriverUnderTest{1, DriverFamily::DesktopGL}),
                         PipelineName);

INSTANTIATE_TEST_SUITE_P(ES3Driver, SpritesGL,
                         ::testing::Values(DriverUnderTest{0, DriverFamily::ES3},
                                           DriverUnderTest{1, DriverFamily::ES3}),
                         PipelineName);

// A 16 × 16 sheet: red top left, green top right, blue bottom left, white bottom right.
struct QuadrantSheet {
  std::vector<uint8_t> pixels;
  std::unique_ptr<TKBitmap> bitmap = CellPicture(16, 16, 8, 8, {kRed, kGreen, kBlue, kWhite}, pixels);
  std::vector<uint8_t> records = SpriteRecords({{0, 0, 8, 8, 0, 0}, {0, 0, 16, 16, 4, 4}, {8, 8, 8, 8, 8, 8}});
  std::unique_ptr<TSpriteSheet> sheet{Create<TSpriteSheet>()};
  QuadrantSheet() {
    sheet->Bitmap = bitmap.get();
    sheet->SpriteData = {int32_t(records.size()), records.data()};
  }
};

TEST_P(SpritesGL, SpriteWithPivotAtItsTopLeftHangsBelowAndRightOfTheOrigin) {
  QuadrantSheet sheet;
  std::unique_ptr<TRenderSprite> sprite(Create<TRenderSprite>());
  sprite->SpriteSheet = sheet.sheet.get();
  At(40, 40);
  sprite->Execute();
  // Sprite 2: the white cell with its pivot at its lower right corner.
  sprite->SpriteIndex = 2;
  At(100, 100);
  sprite->Execute();
  Frame frame = ReadFrame();
  EXPECT_TRUE(PixelIs(frame, 41, 39, kRed));
  EXPECT_TRUE(PixelIs(frame, 47, 33, kRed));
  EXPECT_TRUE(PixelIs(frame, 41, 41, kBlack));
  EXPECT_TRUE(PixelIs(frame, 39, 39, kBlack));
  EXPECT_TRUE(PixelIs(frame, 47, 31, kBlack));
  EXPECT_TRUE(PixelIs(frame, 93, 101, kWhite));
  EXPECT_TRUE(PixelIs(frame, 99, 107, kWhite));
  EXPECT_TRUE(PixelIs(frame, 101, 101, kBlack));
}

TEST_P(SpritesGL, MirroringFlipsTheImageAboutItsPivot) {
  // The whole sheet with its pivot 4 pixels in from the top left, drawn at (64, 64).
  // clang-format off
  const struct { bool h, v; Rgb topLeft, topRight, bottomLeft; int left, top; } cases[] = {
      // Quad corners: without mirroring x runs -4 .. 12 and y -12 .. 4 about the pivot.
      {false, false, kRed, kGreen, kBlue, -4, 4},
      {true, false, kGreen, kRed, kWhite, -12, 4},
      {false, true, kBlue, kWhite, kRed, -4, 12},
      {true, true, kWhite, kBlue, kGreen, -12, 12},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.h) + " " + std::to_string(c.v));
    glClear(GL_COLOR_BUFFER_BIT);
    // A sheet takes its shader from the material in use, and the last sheet went with its material.
    UseMaterial(*driver, unlit.get());
    QuadrantSheet sheet;
    std::unique_ptr<TRenderSprite> sprite(Create<TRenderSprite>());
    sprite->SpriteSheet = sheet.sheet.get();
    sprite->SpriteIndex = 1;
    sprite->MirrorHorizontal = c.h;
    sprite->MirrorVertical = c.v;
    At(64, 64);
    sprite->Execute();
    Frame frame = ReadFrame();
    const int left = 64 + c.left, top = 64 + c.top;
    EXPECT_TRUE(PixelIs(frame, left + 2, top - 2, c.topLeft));
    EXPECT_TRUE(PixelIs(frame, left + 14, top - 2, c.topRight));
    EXPECT_TRUE(PixelIs(frame, left + 2, top - 14, c.bottomLeft));
    EXPECT_TRUE(PixelIs(frame, left - 2, top - 2, kBlack));
    EXPECT_TRUE(PixelIs(frame, left + 2, top + 2, kBlack));
  }
}

TEST_P(SpritesGL, InvalidSpritesDrawNothing) {
  QuadrantSheet sheet;
  std::vector<uint8_t> outside = SpriteRecords({{-500, 30000, 20, 20, 0, 0}});
  std::unique_ptr<TRenderSprite> sprite(Create<TRenderSprite>());
  sprite->SpriteSheet = sheet.sheet.get();
  for (int index : {-1, 3, 1000000}) {
    sprite->SpriteIndex = index;
    At(64, 64);
    sprite->Execute();
  }
  // Half a record does not count as one.
  sheet.sheet->SpriteData.Size = 11;
  sprite->SpriteIndex = 0;
  sprite->Execute();
  Frame frame = ReadFrame();
  for (int y = 0; y < kSide; y += 4)
    for (int x = 0; x < kSide; x += 4) ASSERT_TRUE(PixelIs(frame, x, y, kBlack));
  // A record outside the bitmap draws the clamped edge, without reading outside anything.
  sheet.sheet->SpriteData = {int32_t(outside.size()), outside.data()};
  sprite->Execute();
  SpriteRecord record;
  ASSERT_TRUE(GetSprite(*sheet.sheet, 0, record));
  EXPECT_EQ(record.X, -500);
  EXPECT_EQ(record.Y, 30000);
}

TEST_P(SpritesGL, TilesAreCutRowByRowFromTheTopLeft) {
  // A 64 × 32 picture of 16 × 16 cells, four to a row; each cell a colour of its own.
  std::vector<Rgb> cells;
  for (int row = 0; row < 2; row++)
    for (int column = 0; column < 4; column++) cells.push_back({column * 80, row * 200, 60});
  std::vector<uint8_t> pixels;
  auto bitmap = CellPicture(64, 32, 16, 16, cells, pixels);
  std::unique_ptr<TTileSet> tiles(Create<TTileSet>());
  tiles->Bitmap = bitmap.get();
  // clang-format off
  const struct { int tileWidth, tileHeight, border, index; Rgb expected; } cases[] = {
      {16, 16, 0, 5, {80, 200, 60}},   // 4 per row: index 5 is column 1 of row 1
      {16, 16, 0, 2, {160, 0, 60}},
      {12, 12, 4, 7, {240, 200, 60}},  // cells of 16 with a 4-pixel border: still 4 per row
      {8, 8, 0, 9, {0, 0, 60}},        // 8 per row: index 9 is column 1 of row 1, inside cell 0
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    glClear(GL_COLOR_BUFFER_BIT);
    tiles->TileWidth = c.tileWidth;
    tiles->TileHeight = c.tileHeight;
    tiles->TileBorder = c.border;
    std::unique_ptr<TRenderTile> tile(Create<TRenderTile>());
    tile->TileSet = tiles.get();
    tile->TileIndex = c.index;
    At(20, 100);
    tile->Execute();
    Frame frame = ReadFrame();
    EXPECT_TRUE(PixelIs(frame, 20 + c.tileWidth / 2, 100 - c.tileHeight / 2, c.expected));
    EXPECT_TRUE(PixelIs(frame, 20 + c.tileWidth + 1, 100 - c.tileHeight / 2, kBlack));
  }
}

// Text --------------------------------------------------------------------------------

// A bitmap font of four 8 × 8 cells: 'A' red, 'B' green, 'C' blue, 'D' white.
struct CellFont {
  std::vector<uint8_t> pixels;
  std::unique_ptr<TKBitmap> bitmap = CellPicture(16, 16, 8, 8, {kRed, kGreen, kBlue, kWhite}, pixels);
  std::unique_ptr<TFont> font{Create<TFont>()};
  std::unique_ptr<TMaterial> material{Create<TMaterial>()};
  CellFont(TMaterial& like) {
    font->Bitmap = bitmap.get();
    font->FirstChar = 'A';
    font->CharPixelWidth = 8;
    font->CharPixelHeight = 8;
    material->Light = 0;
    material->DrawBackFace = 1;
    material->Shader = like.Shader;
    material->Font = font.get();
  }
};

// With Scale 4 a character cell is 0.4 of the viewport: 25.6 pixels.
constexpr float kCell = 25.6f;

std::unique_ptr<TRenderText> TextCommand(const char* text) {
  std::unique_ptr<TRenderText> command(Create<TRenderText>());
  command->Text = text;
  command->Scale = 4;
  return command;
}

TEST_P(SpritesGL, BitmapFontTextIsCentredAndBreaksLines) {
  CellFont font(*unlit);
  UseMaterial(*driver, font.material.get());
  // "AB" centred: character centres at -0.5 and +0.5 cells; then "A" / "CD" with a
  // line break: the second line starts where the first did, one cell lower.
  auto two = TextCommand("AB");
  two->Y = 0.5f;
  two->Execute();
  auto lines = TextCommand("A\r\nCD");
  lines->Y = -0.3f;
  lines->Execute();
  Frame frame = ReadFrame();
  const float twoY = 64 + 0.5f * 64, linesY = 64 - 0.3f * 64;
  EXPECT_TRUE(PixelIs(frame, int(64 - kCell / 2), int(twoY), kRed));
  EXPECT_TRUE(PixelIs(frame, int(64 + kCell / 2), int(twoY), kGreen));
  EXPECT_TRUE(PixelIs(frame, int(64 - kCell - 4), int(twoY), kBlack));
  EXPECT_TRUE(PixelIs(frame, 64, int(linesY), kRed));
  EXPECT_TRUE(PixelIs(frame, 64, int(linesY - kCell), kBlue));
  EXPECT_TRUE(PixelIs(frame, int(64 + kCell), int(linesY - kCell), kWhite));
  EXPECT_TRUE(PixelIs(frame, int(64 - kCell), int(linesY - kCell), kBlack));
  EXPECT_EQ(lines->CharI, 3);
  EXPECT_EQ(lines->CharY, -1);
}

TEST_P(SpritesGL, PerCharacterScriptMovesEachCharacter) {
  CellFont font(*unlit);
  UseMaterial(*driver, font.material.get());
  auto text = TextCommand("AB");
  text->Align = uint8_t(TextAlignCode::Left);
  text->X = -0.5f;
  // CharY = CharI: every character one cell above the one before.
  CodeAssembler code(text->RenderCharExpression);
  code.Frame(0)
      .PropertyAddress(text.get(), "CharY")
      .PropertyAddress(text.get(), "CharI")
      .Misc(MiscKind::Load32)
      .Convert(ConvertKind::IntToFloat)
      .Assign4()
      .Return(true, false);
  text->Execute();
  Frame frame = ReadFrame();
  // Left-aligned at x = -0.5: 'A' centred half a cell right of it.
  const int ax = int(32 + kCell / 2), bx = int(32 + kCell * 1.5f);
  EXPECT_TRUE(PixelIs(frame, ax, 64, kRed));
  EXPECT_TRUE(PixelIs(frame, bx, int(64 + kCell), kGreen));
  EXPECT_TRUE(PixelIs(frame, bx, 64, kBlack));
  EXPECT_EQ(text->CharY, 1);
}

TEST_P(SpritesGL, BuiltInFontDrawsGlyphsAndNothingForSpaces) {
  std::unique_ptr<TRenderText> text = TextCommand("# #");
  text->Execute();
  Frame frame = ReadFrame();
  auto litIn = [&](float centre) {
    int lit = 0;
    for (int y = 40; y < 88; y++)
      for (int x = int(centre - 10); x < int(centre + 10); x++) lit += frame.At(x, y)[0] > 128;
    return lit;
  };
  // The built-in font's narrower advance is scaled back up: cells are kCell apart.
  const float advance = kCell;
  EXPECT_GT(litIn(64 - advance), 20);
  EXPECT_EQ(litIn(64), 0);
  EXPECT_GT(litIn(64 + advance), 20);
  EXPECT_NEAR(litIn(64 - advance), litIn(64 + advance), 0.15 * litIn(64 + advance)) << "the same glyph twice";
  text->ResetGpuResources();  // the default font is rebuilt on the next use
  glClear(GL_COLOR_BUFFER_BIT);
  text->Execute();
  EXPECT_GT(litIn(64 + advance), 20);
}

// The built-in font drawn through a material that names it, so the test holds its glyphs.
struct BuiltInFont {
  std::unique_ptr<TFont> font{Create<TFont>()};
  std::unique_ptr<TMaterial> material{Create<TMaterial>()};
  BuiltInFont(TMaterial& like) {
    material->Light = 0;
    material->DrawBackFace = 1;
    material->Shader = like.Shader;
    material->Font = font.get();
  }
};

// Descenders included: the textures hold all the coverage the font gives each glyph.
TEST_P(SpritesGL, BuiltInGlyphTexturesHoldTheWholeGlyph) {
  BuiltInFont builtIn(*unlit);
  UseMaterial(*driver, builtIn.material.get());
  TextCommand("g")->Execute();
  struct Size {
    int side;
    TKComponentList* glyphs;
  };
  for (const Size& size :
       {Size{16, builtIn.font->Glyphs16}, {32, builtIn.font->Glyphs32}, {64, builtIn.font->Glyphs64}}) {
    ASSERT_NE(size.glyphs, nullptr);
    const std::vector<GlyphBitmap> expected = BuildFontGlyphs(size.side, 33, 127);
    for (int code = 33; code < 127; code++) {
      double coverage = 0;
      for (uint8_t value : expected[size_t(code - 33)].coverage) coverage += value;
      double drawn = 0;
      const std::vector<float> pixels = static_cast<TKBitmap*>(size.glyphs->At(code - 33))->GetPixelsRGBA();
      for (size_t i = 3; i < pixels.size(); i += 4) drawn += double(pixels[i]) * 255;
      EXPECT_NEAR(drawn, coverage, 0.5) << "'" << char(code) << "' at " << size.side;
    }
  }
}

// A glyph magnified shows nothing of its opposite edge: a descender at the bottom
// of the texture leaves no line along the top of the character.
TEST_P(SpritesGL, BuiltInGlyphsShowNothingAlongTheirTopEdge) {
  BuiltInFont builtIn(*unlit);
  UseMaterial(*driver, builtIn.material.get());
  for (const char* text : {"g", "j", "p", "q", "y"}) {
    glClear(GL_COLOR_BUFFER_BIT);
    std::unique_ptr<TRenderText> command = TextCommand(text);
    // Model space uses the 16-pixel glyphs; a font of the material's is not narrowed, so
    // this scale makes the character 96 pixels high, centred at (64, 64).
    command->UseModelSpace = 1;
    command->X = command->Y = 64;
    command->Scale = 96 * 20 / 2;
    command->Execute();
    Frame frame = ReadFrame();
    int lit = 0, topEdge = 0;
    for (int y = 16; y < 112; y++)
      for (int x = 16; x < 112; x++) {
        const bool on = frame.At(x, y)[0] > 24;
        lit += on;
        topEdge += on && y >= 106;
      }
    EXPECT_GT(lit, 200) << text;
    EXPECT_EQ(topEdge, 0) << text;
  }
}

// Particles and beams ---------------------------------------------------------------------

TEST_P(SpritesGL, ParticlesAreDrawnAsColouredQuadsAtTheirPositions) {
  std::unique_ptr<TRenderParticles> particles(Create<TRenderParticles>());
  particles->ParticlesPerSecond = 2;
  particles->ParticleWidth = particles->ParticleHeight = 6;
  particles->ParticleLifetime = 10;
  particles->Speed = 20;
  particles->Direction = std::numbers::pi_v<float> / 2;  // along +x
  host.deltaTime = 0.5f;
  particles->Update();  // one particle, at the origin
  particles->Update();  // it moves 10 to the right; a second one appears
  UseWhiteTexture();    // the colour is the particle's
  At(40, 64);
  particles->Execute();
  Frame frame = ReadFrame();
  EXPECT_TRUE(PixelIs(frame, 40, 64, kWhite));
  EXPECT_TRUE(PixelIs(frame, 50, 64, kWhite));
  EXPECT_TRUE(PixelIs(frame, 45, 64, kBlack));
  EXPECT_TRUE(PixelIs(frame, 40, 68, kBlack));
}

TEST_P(SpritesGL, BeamsAreWedgesAroundTheOrigin) {
  std::unique_ptr<TRenderBeams> beams(Create<TRenderBeams>());
  beams->BeamCount = 1;
  beams->Length = 50;
  beams->Width = 0.5f;
  beams->Speed = 0;
  beams->Update();
  auto* beam = static_cast<TBeam*>(beams->Beams.Get(0));
  beam->Angle = 0;  // along +x
  beam->Width = 0.5f;
  UseWhiteTexture();
  At(40, 64);
  beams->Execute();
  Frame frame = ReadFrame();
  EXPECT_TRUE(PixelIs(frame, 80, 64, kWhite));
  EXPECT_TRUE(PixelIs(frame, 80, 72, kWhite));  // tan 0.25 × 40 = 10.2
  EXPECT_TRUE(PixelIs(frame, 80, 78, kBlack));
  EXPECT_TRUE(PixelIs(frame, 30, 64, kBlack));
}

// Golden picture --------------------------------------------------------------------------

// One scene of every 2D command; both pipelines must draw the stored picture.
TEST_P(SpritesGL, SceneMatchesTheGoldenPicture) {
  QuadrantSheet sheet;
  std::unique_ptr<TRenderSprite> sprite(Create<TRenderSprite>());
  sprite->SpriteSheet = sheet.sheet.get();
  sprite->SpriteIndex = 1;
  for (auto [x, mirror] : {std::pair{16.0f, false}, {44.0f, true}}) {
    sprite->MirrorHorizontal = mirror;
    At(x, 116);
    sprite->Execute();
  }
  std::vector<uint8_t> tilePixels;
  auto tileBitmap = CellPicture(32, 16, 8, 8, {kRed, kGreen, kBlue, kWhite, kWhite, kBlue, kGreen, kRed}, tilePixels);
  std::unique_ptr<TTileSet> tiles(Create<TTileSet>());
  tiles->Bitmap = tileBitmap.get();
  tiles->TileWidth = tiles->TileHeight = 8;
  std::unique_ptr<TRenderTile> tile(Create<TRenderTile>());
  tile->TileSet = tiles.get();
  for (int i = 0; i < 8; i++) {
    tile->TileIndex = i;
    At(70 + float(i % 4) * 12, 120 - float(i / 4) * 12);
    tile->Execute();
  }
  // Sprites leave their texture matrix set; built-in glyphs are drawn whole all the same.
  std::unique_ptr<TRenderText> builtIn = TextCommand("Voxa 2D");
  builtIn->Scale = 2.5f;
  builtIn->Y = 0.1f;
  builtIn->Execute();
  CellFont font(*unlit);
  UseMaterial(*driver, font.material.get());
  auto wave = TextCommand("ABCDCBA");
  wave->Scale = 1.2f;
  wave->Y = -0.5f;
  CodeAssembler code(wave->RenderCharExpression);
  code.Frame(0)
      .PropertyAddress(wave.get(), "CharRotate")
      .PropertyAddress(wave.get(), "CharI")
      .Misc(MiscKind::Load32)
      .Convert(ConvertKind::IntToFloat)
      .Float(0.2f)
      .FloatOp(FloatOperation::Mul)
      .Assign4()
      .Return(true, false);
  wave->Execute();
  Frame frame = ReadFrame();

  testing::Image topDown{kSide, kSide, std::vector<uint8_t>(frame.rgba.size())};
  for (int y = 0; y < kSide; y++)
    std::memcpy(&topDown.rgba[size_t(y * kSide * 4)], &frame.rgba[size_t((kSide - 1 - y) * kSide * 4)], kSide * 4);
  // Both pipelines are held to the one picture, made with the first.
  if (std::getenv("VOXA_UPDATE_GOLDEN") && (GetParam().pipeline != 0 || GetParam().family != DriverFamily::DesktopGL))
    return;
  // Edges of rotated glyphs may land a pixel apart between the pipelines.
  testing::CompareWithGoldenAt(std::string(VOXA_SOURCE_DIR) + "/tests/golden/render/sprites_tiles_text", topDown);
}

}  // namespace
}  // namespace voxa
