// Bitmaps and their producers, checked through the pixels they produce in a
// headless GL context.
#include "render/bitmap.h"

#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/component.h"
#include "math/random_noise.h"
#include "render/bitmap_png.h"
#include "render/gl_api.h"
#include "render/gl_drivers.h"
#include "render/render_components.h"
#include "tests/support/code_assembler.h"
#include "tests/support/fixed_render_host.h"
#include "vm/variables.h"

namespace voxa {
namespace {

using testing::CodeAssembler;

// Runs chains of bitmap producers in a headless GL context and compares the resulting pixels with
// values worked out by hand. A test makes a TKBitmap, appends producers to its list in drawing
// order, lets Produce refresh it and read the pixels back, and checks them with Near. Most tests
// share one context for their whole suite, so a test that changes GL state puts it back. Warnings
// are caught from stderr and matched by the path of the producer they name. The JPEG tests also
// run command-line tools on files in a temporary directory.
constexpr int kWindowSide = 128;

using Rgba = std::array<float, 4>;

// Pixels bottom row first, as producers exchange them.
struct Image {
  int width = 0;
  int height = 0;
  // Four floats per pixel in the order red, green, blue, alpha, so a full image holds width *
  // height * 4 of them.
  std::vector<float> pixels;

  // x and y must lie inside the image, as nothing checks them. In an image 8 wide, pixel (1, 2)
  // starts at float (2 * 8 + 1) * 4 = 68.
  Rgba At(int x, int y) const {
    const float* p = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

::testing::AssertionResult Near(const Rgba& actual, const Rgba& expected, float tolerance = 2.5f / 255) {
  // The comparison is written as "not within tolerance" so that a NaN channel fails: with a plain
  // "greater than" it would pass. The default tolerance is two and a half steps of an 8-bit
  // channel.
  for (size_t c = 0; c < 4; c++)
    if (!(std::fabs(actual[c] - expected[c]) <= tolerance))
      return ::testing::AssertionFailure()
             << "(" << actual[0] << ", " << actual[1] << ", " << actual[2] << ", " << actual[3] << "), expected ("
             << expected[0] << ", " << expected[1] << ", " << expected[2] << ", " << expected[3] << ")";
  return ::testing::AssertionSuccess();
}

// The caller owns the bitmap. Tests declare the byte vectors and kernels a producer points to
// before the bitmap, so that these are destroyed after it.
std::unique_ptr<TKBitmap> NewBitmap(int width, int height) {
  std::unique_ptr<TKBitmap> bitmap(Create<TKBitmap>());
  bitmap->Width = width;
  bitmap->Height = height;
  return bitmap;
}

// Appends to the end of the list, so the order of calls is the order in which the producers run.
// The returned pointer serves to set fields; the tests never delete it.
template <class T>
T* AddProducer(TKBitmap& bitmap) {
  return Create<T>(bitmap.Producers);
}

Image Produce(TKBitmap& bitmap) {
  // Refresh runs the producers at this point, unlike Update, which leaves an unchanged bitmap
  // alone. Tests that expect warnings therefore start capturing stderr just before calling
  // Produce.
  bitmap.Refresh();
  // The size comes from the bitmap's own pixel size and not from Width and Height, which some
  // tests set to zero or below.
  return {bitmap.PixelWidth(), bitmap.PixelHeight(), bitmap.GetPixelsRGBA()};
}

// Raw RGB or RGBA bytes, bottom row first; the vector must outlive the producer.
TBitmapFromFile* AddRawImage(TKBitmap& bitmap, std::vector<uint8_t>& bytes, bool alpha, TransparencyCode transparency) {
  auto* file = AddProducer<TBitmapFromFile>(bitmap);
  // The producer gets the address and the byte count, not the vector, so resizing the vector
  // before the bitmap is produced would leave it pointing at freed memory. ImageWidth and
  // ImageHeight keep their defaults; a test whose picture differs in size from the bitmap sets
  // them itself.
  file->BitmapFile = {int32_t(bytes.size()), bytes.data()};
  file->HasAlphaLayer = alpha;
  file->Transparency = uint8_t(transparency);
  return file;
}

// One white opaque pixel at (x, y) of a black width × height image.
std::vector<uint8_t> Impulse(int width, int height, int x, int y) {
  std::vector<uint8_t> bytes(size_t(width * height * 3), 0);
  // Three bytes per pixel. Impulse(16, 4, 0, 1) sets the bytes from (1 * 16 + 0) * 3 = 48 to 50.
  std::fill_n(&bytes[size_t((y * width + x) * 3)], 3, 255);
  return bytes;
}

// The area is left, bottom, right, top in coordinates from -1 to 1 over the bitmap, so {-1, -1, 0,
// 0} is the lower-left quadrant and {-1, 0, 1, 1} the upper half. With blank set the rectangle
// lies on a transparent image of its own; without it, it is drawn over the result of the producers
// before it.
TBitmapRect* AddRect(TKBitmap& bitmap, Color color, Rect area, bool blank = true) {
  auto* rect = AddProducer<TBitmapRect>(bitmap);
  rect->Color = color;
  rect->Area = area;
  rect->UseBlankSource = blank;
  return rect;
}

// Holds the context for a whole suite. Derived fixtures inherit the two static functions and so
// open and close a context for their own suite.
class BitmapGL : public ::testing::Test {
 protected:
  // The window must be larger than the bitmaps drawn in it: the mid-pass test reads the frame at
  // (100, 100), outside its 32 × 32 bitmap, to see that the rest was left alone.
  static void SetUpTestSuite() { OpenHeadlessGraphics(kWindowSide, kWindowSide, "bitmaps"); }

  static void TearDownTestSuite() { CloseHeadlessGraphics(); }
};

TEST_F(BitmapGL, WithoutProducersTheBitmapIsOpaqueWhite) {
  auto bitmap = NewBitmap(8, 4);
  Image image = Produce(*bitmap);
  ASSERT_EQ(image.pixels.size(), 8u * 4 * 4);
  for (int y : {0, 3})
    for (int x : {0, 7}) EXPECT_TRUE(Near(image.At(x, y), {1, 1, 1, 1})) << x << "," << y;
  // An empty producer list still gives a real texture. A list whose producers yield no image gives
  // handle 0 instead, as a later test checks.
  EXPECT_NE(bitmap->Handle, 0);
}

// GPU objects that outlive their context (a project destroyed after its window)
// find the entry points gone and call nothing: the library may be unloaded.
TEST(GpuObjectsWithoutAContext, AreDroppedWithoutCallingTheLibrary) {
  // This test closes its context halfway, so it cannot use the shared fixture. GoogleTest runs the
  // tests of one suite together, so the context of BitmapGL is not open at the same time.
  OpenHeadlessGraphics(16, 16, "late");
  auto bitmap = NewBitmap(4, 4);
  bitmap->Update();
  ASSERT_NE(bitmap->Handle, 0);
  std::unique_ptr<TShaderVariable> variable(Create<TShaderVariable>());
  // An arbitrary handle that GL never gave out. It stands for a texture that outlives the context,
  // and resetting must forget it without a GL call.
  variable->TextureHandle = 7;
  CloseHeadlessGraphics();
  // With the entry point null, any attempt to delete a texture from here on would crash the test
  // instead of passing unnoticed.
  EXPECT_EQ(glDeleteTextures, nullptr);
  EXPECT_FALSE(ShadersSupported || FramebuffersSupported || BufferObjectsSupported || MultiTextureSupported);
  variable->ResetGpuResources();
  EXPECT_EQ(variable->TextureHandle, 0u);
  bitmap->ResetGpuResources();
  EXPECT_EQ(bitmap->Handle, 0);
  bitmap->PrepareTexture();  // nothing to make a texture in
  EXPECT_EQ(bitmap->Handle, 0);
  // The destructors run here, still without a context, so destruction is covered as well as the
  // explicit resets above.
  bitmap.reset();
  variable.reset();
}

TEST_F(BitmapGL, RefreshesWhenChangedAndAfterAGraphicsReset) {
  auto bitmap = NewBitmap(4, 4);
  // The area covers the whole bitmap, so any pixel shows the current colour.
  auto* rect = AddRect(*bitmap, {1, 0, 0, 1}, {-1, -1, 1, 1});
  bitmap->Update();
  EXPECT_TRUE(Near(Image{4, 4, bitmap->GetPixelsRGBA()}.At(1, 1), {1, 0, 0, 1}));

  rect->Color = {0, 0, 1, 1};
  bitmap->Update();  // not marked changed: the texture stays
  EXPECT_TRUE(Near(Image{4, 4, bitmap->GetPixelsRGBA()}.At(1, 1), {1, 0, 0, 1}));
  // The flag sits on the producer list, not on the rectangle. Changing a field of a producer does
  // not rebuild the bitmap until the list is marked.
  bitmap->Producers->IsChanged = true;
  bitmap->Update();
  EXPECT_TRUE(Near(Image{4, 4, bitmap->GetPixelsRGBA()}.At(1, 1), {0, 0, 1, 1}));

  bitmap->ResetGpuResources();
  EXPECT_EQ(bitmap->Handle, 0);
  // No Update follows and the list is not marked: reading the pixels of a bitmap without a texture
  // must rebuild it by itself, which shows as green.
  rect->Color = {0, 1, 0, 1};
  EXPECT_TRUE(Near(Image{4, 4, bitmap->GetPixelsRGBA()}.At(1, 1), {0, 1, 0, 1}));
}

// Rectangle, zoom and rotation -------------------------------------------------

TEST_F(BitmapGL, BlankRectangleIsAGreySquareOnTransparentBlack) {
  auto bitmap = NewBitmap(64, 64);
  // Colour and area stay at their defaults, which are what this test pins down.
  AddProducer<TBitmapRect>(*bitmap)->UseBlankSource = true;
  Image image = Produce(*bitmap);
  // The square runs from 0.4 to 0.6 of each side, 25.6 to 38.4 of 64 pixels. Pixel 26 has its
  // centre at 26.5 and is inside, pixel 25 at 25.5 is not; at the other end 37 is inside and 38 is
  // not.
  const float grey = 128.0f / 255;
  // The middle 20 % of each side: pixels 26 .. 37.
  // clang-format off
  const struct { int x, y; Rgba expected; } cases[] = {
      {32, 32, {grey, grey, grey, 1}}, {27, 27, {grey, grey, grey, 1}}, {36, 36, {grey, grey, grey, 1}},
      {24, 32, {0, 0, 0, 0}}, {32, 39, {0, 0, 0, 0}}, {0, 0, {0, 0, 0, 0}}, {63, 63, {0, 0, 0, 0}},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_TRUE(Near(image.At(c.x, c.y), c.expected, 0.01f)) << c.x << "," << c.y;
}

TEST_F(BitmapGL, RectangleDrawsOverTheBitmapBelowIt) {
  auto bitmap = NewBitmap(32, 32);
  AddRect(*bitmap, {1, 0, 0, 1}, {-1, -1, 1, 1});
  // Drawn without a blank source, so the red below must survive outside the lower-left quadrant.
  AddRect(*bitmap, {0, 0, 1, 1}, {-1, -1, 0, 0}, false);
  Image image = Produce(*bitmap);
  EXPECT_TRUE(Near(image.At(4, 4), {0, 0, 1, 1}));    // the new rectangle, lower left
  EXPECT_TRUE(Near(image.At(28, 28), {1, 0, 0, 1}));  // the source shows elsewhere
  EXPECT_TRUE(Near(image.At(28, 4), {1, 0, 0, 1}));
}

// Produced in the middle of a render pass, after a sprite set its texture matrix:
// the source below is drawn as it is, and the pass gets its matrix back.
TEST_F(BitmapGL, ProducersIgnoreAndKeepTheCallersTextureMatrix) {
  // Stands for a caller that scaled and flipped its texture coordinates. A producer that drew its
  // source through this matrix would show the wrong part of it, upside down.
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glScalef(0.25f, -0.5f, 1);
  glMatrixMode(GL_MODELVIEW);
  auto bitmap = NewBitmap(32, 32);
  // The two rectangles fill opposite quadrants, so the image is red at lower left, blue at upper
  // right and transparent in the other two. A source drawn scaled or flipped would break at least
  // one of the checks.
  AddRect(*bitmap, {1, 0, 0, 1}, {-1, -1, 0, 0});
  AddRect(*bitmap, {0, 0, 1, 1}, {0, 0, 1, 1}, false);
  Image image = Produce(*bitmap);
  EXPECT_TRUE(Near(image.At(4, 4), {1, 0, 0, 1})) << "the source's lower-left quadrant";
  EXPECT_TRUE(Near(image.At(28, 4), {0, 0, 0, 0}));
  EXPECT_TRUE(Near(image.At(28, 28), {0, 0, 1, 1})) << "the new rectangle";
  float matrix[16];
  glGetFloatv(GL_TEXTURE_MATRIX, matrix);
  // GL returns the matrix column by column, so elements 0 and 5 are the x and y scales set above.
  EXPECT_FLOAT_EQ(matrix[0], 0.25f);
  EXPECT_FLOAT_EQ(matrix[5], -0.5f);
  // The context is shared with later tests, so the identity matrix and the modelview mode are put
  // back.
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
}

// Lower-left quadrant red on a transparent image of 32 × 32.
void AddQuadrantImage(TKBitmap& bitmap) { AddRect(bitmap, {1, 0, 0, 1}, {-1, -1, 0, 0}); }

// What a render pass may have set up when a bitmap is first needed in it: the
// state a producer must neither draw with nor leave changed.
using PassState = std::map<std::string, std::vector<double>>;

// T is deduced from the getter, so glGetIntegerv and glGetFloatv both fit. The count must be at
// least the number of values GL writes for that name. Integers and floats convert to double
// without loss, so two states can be compared for exact equality.
template <class T>
std::vector<double> Query(void (*get)(GLenum, T*), GLenum name, int count) {
  std::vector<T> values(static_cast<size_t>(count));
  get(name, values.data());
  return {values.begin(), values.end()};
}

// Collects the state into named entries, so that a failed comparison prints which entry differs.
// Calling it before and after a refresh and comparing the two maps shows what the producers
// changed.
PassState ReadPassState() {
  PassState state;
  GLint active = 0;
  // Read before the loop, which switches units itself.
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  state["active unit"] = {double(active - GL_TEXTURE0)};
  state["program"] = Query(glGetIntegerv, GL_CURRENT_PROGRAM, 1);
  for (int unit = 0; unit < 2; unit++) {
    // Texturing, sphere mapping, the bound texture and the texture matrix belong to the active
    // unit, so each unit has to be selected before it is queried.
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    const std::string name = "unit " + std::to_string(unit);
    state[name + " texturing, sphere map"] = {double(glIsEnabled(GL_TEXTURE_2D)),
                                              double(glIsEnabled(GL_TEXTURE_GEN_S))};
    state[name + " texture"] = Query(glGetIntegerv, GL_TEXTURE_BINDING_2D, 1);
    state[name + " texture matrix"] = Query(glGetFloatv, GL_TEXTURE_MATRIX, 16);
  }
  // Puts the unit back, so that taking the snapshot does not itself alter the state being
  // compared.
  glActiveTexture(GLenum(active));
  state["scissor test, blending, depth test"] = {double(glIsEnabled(GL_SCISSOR_TEST)), double(glIsEnabled(GL_BLEND)),
                                                 double(glIsEnabled(GL_DEPTH_TEST))};
  state["scissor box"] = Query(glGetIntegerv, GL_SCISSOR_BOX, 4);
  state["viewport"] = Query(glGetIntegerv, GL_VIEWPORT, 4);
  state["colour"] = Query(glGetFloatv, GL_CURRENT_COLOR, 4);
  std::array<uint8_t, 4> pixel{};
  float depth = 0;
  // Rows are packed tightly while reading. The pixel at (100, 100) lies in the window but outside
  // the 32 × 32 bitmap, so its colour and depth change if a producer clears or draws over the
  // whole frame.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(100, 100, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
  glReadPixels(100, 100, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  state["frame beyond the bitmap: colour, depth"] = {double(pixel[0]), double(pixel[1]), double(pixel[2]),
                                                     double(pixel[3]), depth};
  return state;
}

// Paints everything green. A producer that drew with this program still bound would yield green
// where the test expects red or transparent black.
GLuint LinkTrivialProgram() {
  const char* vertexSource = "#version 120\nvoid main() { gl_Position = ftransform(); }";
  const char* fragmentSource = "#version 120\nvoid main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }";
  const GLuint program = glCreateProgram();
  for (const auto& [kind, source] : {std::pair{GL_VERTEX_SHADER, vertexSource}, {GL_FRAGMENT_SHADER, fragmentSource}}) {
    const GLuint stage = glCreateShader(kind);
    glShaderSource(stage, 1, &source, nullptr);
    glCompileShader(stage);
    glAttachShader(program, stage);
    // A shader attached to a program is only marked for deletion here and goes away together with
    // the program.
    glDeleteShader(stage);
  }
  glLinkProgram(program);
  return program;
}

// A blue texture on units 0 and 1 (unit 1 active, sphere-mapped, its texture
// matrix scaled), a program, blending, a scissor box and a green frame.
struct BusyPass {
  // Both members need a current context. The bitmap is destroyed after the destructor body has
  // unbound its texture from both units.
  std::unique_ptr<TKBitmap> blue = NewBitmap(4, 4);
  GLuint program = LinkTrivialProgram();

  BusyPass() {
    AddRect(*blue, {0, 0, 1, 1}, {-1, -1, 1, 1});
    // Refreshed before the state below is set up, so the texture is made under ordinary conditions
    // and has a handle to bind.
    blue->Refresh();
    glClearColor(0, 1, 0, 1);
    // The frame gets depth 0.5, so a producer that cleared depth to the usual 1 would show in the
    // snapshot. The clear value itself goes back to 1 afterwards, as it is not part of the frame.
    glClearDepth(0.5);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClearDepth(1);
    // Unit 1 comes last and stays active, so the sphere mapping and the texture matrix set below
    // apply to it and not to unit 0.
    for (int unit : {0, 1}) {
      glActiveTexture(GLenum(GL_TEXTURE0 + unit));
      glEnable(GL_TEXTURE_2D);
      glBindTexture(GL_TEXTURE_2D, GLuint(blue->Handle));
    }
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
    glMatrixMode(GL_TEXTURE);
    // Scaling by zero maps every texture coordinate to the same point, so a source drawn through
    // this matrix would come out in a single colour.
    glScalef(0, 0, 1);
    glMatrixMode(GL_MODELVIEW);
    glUseProgram(program);
    glEnable(GL_BLEND);
    // Additive blending: a producer that left it on would add its colours to the green frame
    // instead of replacing them.
    glBlendFunc(GL_ONE, GL_ONE);
    glEnable(GL_SCISSOR_TEST);
    // Lets only pixels 2 to 4 in each direction through. The checks at (8, 8) and (24, 24) lie
    // outside the box, so a producer that drew or cleared within it would fail them.
    glScissor(2, 2, 3, 3);
    glEnable(GL_DEPTH_TEST);
    // A current colour other than white would tint a texture drawn without setting the colour
    // first.
    glColor4fv(std::array<float, 4>{0.2f, 0.4f, 0.6f, 0.8f}.data());
  }

  ~BusyPass() {
    // Unbound first, because GL keeps a program alive while it is in use.
    glUseProgram(0);
    glDeleteProgram(program);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glColor4fv(std::array<float, 4>{1, 1, 1, 1}.data());
    // Goes from unit 1 to unit 0, so that unit 0, the default, is active for the next case and for
    // later tests.
    for (int unit : {1, 0}) {
      glActiveTexture(GLenum(GL_TEXTURE0 + unit));
      glDisable(GL_TEXTURE_2D);
      glDisable(GL_TEXTURE_GEN_S);
      glDisable(GL_TEXTURE_GEN_T);
      glMatrixMode(GL_TEXTURE);
      glLoadIdentity();
      glMatrixMode(GL_MODELVIEW);
      glBindTexture(GL_TEXTURE_2D, 0);
    }
  }
};

// A bitmap first needed in the middle of a pass (a material binding it, or the
// first use after a graphics reset) draws as it would on a fresh context, and
// the pass goes on as it was, its frame overwritten only where the bitmap lies.
// So it does whichever pipeline the running driver draws with: the programmable
// one draws offscreen pictures with the fixed-function pipeline too.
TEST_F(BitmapGL, ProducedMidPassABitmapTakesNothingFromThePassAndLeavesItAsItWas) {
  // Each case names one pixel and its expected colour. Neither colour can come from the pass,
  // whose frame and program are green and whose textures are blue.
  const Rgba red{1, 0, 0, 1}, clear{0, 0, 0, 0};
  struct Case {
    const char* name;
    std::function<void(TKBitmap&)> producers;
    int x, y;
    Rgba expected;
  };
  const Case cases[] = {
      {"blank rectangle",
       [](TKBitmap& b) {
         AddRect(b, {1, 0, 0, 1}, {-1, -1, 1, 1});
       },
       8, 8, red},
      {"blank rectangle, outside it",
       [](TKBitmap& b) {
         AddRect(b, {1, 0, 0, 1}, {-1, -1, 0, 0});
       },
       24, 24, clear},
      {"rectangle over its source",
       [](TKBitmap& b) {
         AddRect(b, {1, 0, 0, 1}, {-1, -1, 0, 0});
         AddRect(b, {0, 0, 1, 1}, {0, 0, 1, 1}, false);
       },
       4, 4, red},
      {"zoomed source",
       [](TKBitmap& b) {
         AddQuadrantImage(b);
         AddProducer<TBitmapZoomRotate>(b);
       },
       4, 4, red},
      {"shrunk source, around it",
       [](TKBitmap& b) {
         AddQuadrantImage(b);
         auto* zoom = AddProducer<TBitmapZoomRotate>(b);
         // Shrunk to a hundredth, the picture no longer reaches pixel (4, 4), which must then be
         // transparent and not show the green that was in the frame.
         zoom->ScaleX = zoom->ScaleY = 0.01f;
       },
       4, 4, clear},
  };
  // Four combinations: both pipelines, each on the desktop and on the GLES 3 driver family.
  for (const auto& [pipeline, family] : {std::pair{GraphicsPipelineCode::FixedFunction, DriverFamily::DesktopGL},
                                         std::pair{GraphicsPipelineCode::Programmable, DriverFamily::DesktopGL},
                                         std::pair{GraphicsPipelineCode::FixedFunction, DriverFamily::ES3},
                                         std::pair{GraphicsPipelineCode::Programmable, DriverFamily::ES3}}) {
    SCOPED_TRACE(family == DriverFamily::ES3 ? "GLES 3 driver" : "desktop driver");
    // Declared before the host and the scope that installs it, so the driver is destroyed after
    // nothing refers to it any more.
    std::unique_ptr<TGLDriverBase> driver(CreateDriver(uint8_t(pipeline), family));
    testing::FixedRenderHost host;
    host.driver = driver.get();
    testing::ScopedRenderHost running(&host);
    for (const Case& c : cases) {
      // A new pass for each case, so one that damaged the state cannot spoil the next. The bitmap
      // is declared later and therefore destroyed first.
      BusyPass pass;
      const PassState before = ReadPassState();
      // Makes sure the pass really has unit 1 active; with unit 0 the case would miss producers
      // that just assume the default unit.
      ASSERT_EQ(before.at("active unit")[0], 1);
      auto bitmap = NewBitmap(32, 32);
      c.producers(*bitmap);
      bitmap->Refresh();
      // Compared straight after the refresh, because unbinding the program and reading the pixels
      // below may alter the state.
      EXPECT_EQ(ReadPassState(), before) << c.name << ", pipeline " << int(pipeline);
      glUseProgram(0);
      EXPECT_TRUE(Near(Image{32, 32, bitmap->GetPixelsRGBA()}.At(c.x, c.y), c.expected, 0.02f))
          << c.name << ", pipeline " << int(pipeline);
    }
  }
}

TEST_F(BitmapGL, ZoomRotateWithDefaultsReproducesTheSource) {
  auto bitmap = NewBitmap(32, 32);
  AddQuadrantImage(*bitmap);
  AddProducer<TBitmapZoomRotate>(*bitmap);
  Image image = Produce(*bitmap);
  // Steps of 3 sample both sides of the quadrant's edge, at 15 and 18, without testing all 1024
  // pixels.
  for (int y = 0; y < 32; y += 3)
    for (int x = 0; x < 32; x += 3) {
      const Rgba expected = x < 16 && y < 16 ? Rgba{1, 0, 0, 1} : Rgba{0, 0, 0, 0};
      ASSERT_TRUE(Near(image.At(x, y), expected, 0.02f)) << x << "," << y;
    }
}

TEST_F(BitmapGL, ZoomRotateTurnsAndMagnifies) {
  // A quarter turn moves the lower-left quadrant to the lower right.
  auto turned = NewBitmap(32, 32);
  AddQuadrantImage(*turned);
  // One full turn is 1, and a positive value turns counter-clockwise.
  AddProducer<TBitmapZoomRotate>(*turned)->Rotation = 0.25f;
  Image image = Produce(*turned);
  EXPECT_TRUE(Near(image.At(24, 8), {1, 0, 0, 1}, 0.02f));
  EXPECT_TRUE(Near(image.At(8, 8), {0, 0, 0, 0}, 0.02f));

  // Zoom -9: 27 repeats over 18 units, so the bitmap (2 of the 18 units) shows 3 repeats.
  auto shrunk = NewBitmap(32, 32);
  AddQuadrantImage(*shrunk);
  // Three repeats over 32 pixels make tiles of about 10.7 pixels, each red in its lower-left
  // half-width: columns 0 to 5, then from about 10.7 to 16, then from 21.3 to 26.7. So 2, 13 and
  // 24 are red and 8 falls in the gap. Rows follow the same pattern.
  AddProducer<TBitmapZoomRotate>(*shrunk)->Zoom = -9;
  image = Produce(*shrunk);
  // clang-format off
  const struct { int x, y; bool red; } cases[] = {
      {2, 2, true}, {8, 2, false}, {13, 2, true}, {13, 13, true}, {13, 8, false}, {24, 24, true},
  };
  // clang-format on
  for (const auto& c : cases)
    EXPECT_TRUE(Near(image.At(c.x, c.y), c.red ? Rgba{1, 0, 0, 1} : Rgba{0, 0, 0, 0}, 0.02f)) << c.x << "," << c.y;
}

// Per-pixel script ---------------------------------------------------------------

// Code for the per-pixel host: arguments X (-5), Y (-4) and the pixel array (-3).
void PixelScript(TBitmapExpression& producer, const std::function<void(CodeAssembler&)>& body) {
  // The body supplies only the statements for one pixel. The frame and the return around them are
  // the same for each script.
  CodeAssembler code(producer.Expression);
  code.Frame(0);
  body(code);
  code.Return(true, false);
}

// Leaves the address of the channel on the stack, lets the caller push one 32-bit value above it,
// then stores that value. The value callback must therefore push exactly one item, or the store
// would take the wrong operands.
void StoreChannel(CodeAssembler& code, int channel, const std::function<void(CodeAssembler&)>& value) {
  code.Int(channel).Load(-3).ArrayElement();
  value(code);
  code.Assign4();
}

TEST_F(BitmapGL, ExpressionSeesCoordinatesOfEveryPixelAcrossSlices) {
  // 7 rows do not split evenly over the workers; every row must still be run once.
  for (auto [width, height] : {std::pair{16, 7}, {5, 1}, {3, 64}}) {
    // 5 × 1 has fewer rows than there may be workers, and 3 × 64 has many short ones, so both ends
    // of the split are covered.
    auto bitmap = NewBitmap(width, height);
    // No producer comes before it, so the script starts from an empty image and blue, which it
    // never writes, must stay 0.
    auto* producer = AddProducer<TBitmapExpression>(*bitmap);
    PixelScript(*producer, [](CodeAssembler& code) {
      StoreChannel(code, 0, [](CodeAssembler& c) { c.Load(-5); });
      StoreChannel(code, 1, [](CodeAssembler& c) { c.Load(-4); });
      StoreChannel(code, 3, [](CodeAssembler& c) { c.Float(1); });
    });
    Image image = Produce(*bitmap);
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) {
        // Coordinates run from 0 at the first pixel to exactly 1 at the last: in a row of 5, x = 2
        // gives 0.5. A side of one pixel gives 0, where the division would be by zero.
        const float u = width > 1 ? float(x) / float(width - 1) : 0, v = height > 1 ? float(y) / float(height - 1) : 0;
        ASSERT_TRUE(Near(image.At(x, y), {u, v, 0, 1})) << width << "x" << height << " at " << x << "," << y;
      }
  }
}

TEST_F(BitmapGL, ExpressionWorksOnTheSourceBelowIt) {
  auto bitmap = NewBitmap(16, 16);
  // Fills the left half only, so one script meets pixels with red 1 and with red 0.
  AddRect(*bitmap, {1, 0, 0, 1}, {-1, -1, 0, 1});
  auto* producer = AddProducer<TBitmapExpression>(*bitmap);
  // blue = red, read from the source pixel
  PixelScript(*producer, [](CodeAssembler& code) {
    // Indexing the array gives an address, so the value has to be loaded from it before it can be
    // stored in blue.
    StoreChannel(code, 2, [](CodeAssembler& c) { c.Int(0).Load(-3).ArrayElement().Misc(MiscKind::Load32); });
  });
  Image image = Produce(*bitmap);
  EXPECT_TRUE(Near(image.At(3, 8), {1, 0, 1, 1}));
  // Red is 0 here, so blue becomes 0 too, and the alpha of the source is left as it was.
  EXPECT_TRUE(Near(image.At(12, 8), {0, 0, 0, 0}));
}

// Embedded images ------------------------------------------------------------------

TEST_F(BitmapGL, RawImageTransparencyModes) {
  // Bottom row: black, red; top row: grey, white. RGB, then RGBA with alpha 10 .. 40.
  std::vector<uint8_t> rgb = {0, 0, 0, 255, 0, 0, 128, 128, 128, 255, 255, 255};
  // The alphas lie 10/255 apart, four times the tolerance of 2.5/255, so a value taken from the
  // wrong pixel is noticed.
  std::vector<uint8_t> rgba = {0, 0, 0, 10, 255, 0, 0, 20, 128, 128, 128, 30, 255, 255, 255, 40};
  const float g = 128.0f / 255;
  // clang-format off
  const struct { bool alpha; TransparencyCode transparency; std::array<Rgba, 4> expected; } cases[] = {
      {false, TransparencyCode::Opaque, {{{0, 0, 0, 1}, {1, 0, 0, 1}, {g, g, g, 1}, {1, 1, 1, 1}}}},
      {false, TransparencyCode::BlackIsTransparent, {{{0, 0, 0, 0}, {1, 0, 0, 1}, {g, g, g, 1}, {1, 1, 1, 1}}}},
      {false, TransparencyCode::AlphaFromData, {{{0, 0, 0, 0}, {1, 0, 0, 0}, {g, g, g, 0}, {1, 1, 1, 0}}}},
      {true, TransparencyCode::AlphaFromData,
       {{{0, 0, 0, 10 / 255.0f}, {1, 0, 0, 20 / 255.0f}, {g, g, g, 30 / 255.0f}, {1, 1, 1, 40 / 255.0f}}}},
      {true, TransparencyCode::Opaque, {{{0, 0, 0, 1}, {1, 0, 0, 1}, {g, g, g, 1}, {1, 1, 1, 1}}}},
      {true, TransparencyCode::BlackIsTransparent, {{{0, 0, 0, 1}, {1, 0, 0, 1}, {g, g, g, 1}, {1, 1, 1, 1}}}},
  };
  // clang-format on
  for (const auto& c : cases) {
    auto bitmap = NewBitmap(2, 2);
    // In the cases, alpha from the data without an alpha layer gives 0. With an alpha layer, the
    // two other modes ignore the stored alpha and give 1, even for the black pixel.
    AddRawImage(*bitmap, c.alpha ? rgba : rgb, c.alpha, c.transparency);
    Image image = Produce(*bitmap);
    // Pixels are numbered along the bottom row first: i = 2 is (0, 1), the grey one at the upper
    // left.
    for (int i = 0; i < 4; i++)
      EXPECT_TRUE(Near(image.At(i % 2, i / 2), c.expected[size_t(i)]))
          << "alpha " << c.alpha << ", transparency " << int(c.transparency) << ", pixel " << i;
  }
}

TEST_F(BitmapGL, RawImageOfAnotherSizeIsAlignedAtTheTopAndShortDataIsNotOverread) {
  // A 2 × 1 red/green image into a 3 × 3 bitmap: it lands in the top row.
  std::vector<uint8_t> bytes = {255, 0, 0, 0, 255, 0};
  auto bitmap = NewBitmap(3, 3);
  auto* file = AddRawImage(*bitmap, bytes, false, TransparencyCode::Opaque);
  // The declared size replaces the bitmap's own, so the six bytes count as a complete image and
  // not as a short one.
  file->ImageWidth = 2;
  file->ImageHeight = 1;
  Image image = Produce(*bitmap);
  EXPECT_TRUE(Near(image.At(0, 2), {1, 0, 0, 1}));
  EXPECT_TRUE(Near(image.At(1, 2), {0, 1, 0, 1}));
  EXPECT_TRUE(Near(image.At(2, 2), {0, 0, 0, 0}));
  EXPECT_TRUE(Near(image.At(0, 0), {0, 0, 0, 0}));

  // The data says 2 × 2 but holds one pixel and a half: only whole pixels inside it are read.
  std::vector<uint8_t> shortData = {255, 255, 255, 9, 9};
  auto truncated = NewBitmap(2, 2);
  AddRawImage(*truncated, shortData, false, TransparencyCode::Opaque);
  ::testing::internal::CaptureStderr();
  image = Produce(*truncated);
  const std::string warning = ::testing::internal::GetCapturedStderr();
  // The path counts from the bitmap itself, so the message points at its first producer.
  EXPECT_NE(warning.find("$.Producers[0]: BitmapFile holds 5 bytes"), std::string::npos) << warning;
  EXPECT_TRUE(Near(image.At(0, 0), {1, 1, 1, 1}));
  EXPECT_TRUE(Near(image.At(1, 0), {0, 0, 0, 0}));
  EXPECT_TRUE(Near(image.At(0, 1), {0, 0, 0, 0}));
}

// Blur and convolution ---------------------------------------------------------------

TEST_F(BitmapGL, BlurKernelsWeighTheNeighbours) {
  const float gauss1 = std::pow(2.71f, -1 / 0.8f), gauss2 = std::pow(2.71f, -4 / 0.8f);
  // Radius 2 covers five pixels. Flat gives 1/5 each; the tent weighs 1, 0.5, 0 with sum 2, hence
  // 0.5, 0.25, 0; the inverse tent weighs 0, 0.5, 1 with sum 3, hence 0, 1/6, 2/6. The Gaussian
  // comes to about 0.629, 0.181 and 0.004.
  const float gaussSum = 1 + 2 * gauss1 + 2 * gauss2;
  // Weights at d = 0, 1, 2 of radius 2, divided by their sum; horizontal pass only.
  // clang-format off
  const struct { BlurKernelCode kernel; std::array<float, 3> expected; } cases[] = {
      {BlurKernelCode::Flat, {0.2f, 0.2f, 0.2f}},
      {BlurKernelCode::Tent, {0.5f, 0.25f, 0}},
      {BlurKernelCode::Gaussian, {1 / gaussSum, gauss1 / gaussSum, gauss2 / gaussSum}},
      {BlurKernelCode::InverseTent, {0, 1 / 6.0f, 2 / 6.0f}},
  };
  // clang-format on
  for (const auto& c : cases) {
    // A blurred impulse shows the kernel itself, as each pixel receives just the weight for its
    // distance from the white one.
    std::vector<uint8_t> bytes = Impulse(16, 4, 0, 1);
    auto bitmap = NewBitmap(16, 4);
    AddRawImage(*bitmap, bytes, false, TransparencyCode::Opaque);
    auto* blur = AddProducer<TBitmapBlur>(*bitmap);
    blur->Radius = 2;
    blur->Kernel = uint8_t(c.kernel);
    blur->Direction = uint8_t(BlurDirectionCode::Horizontal);
    Image image = Produce(*bitmap);
    for (int d = 0; d <= 2; d++) {
      const float v = c.expected[size_t(d)];
      EXPECT_TRUE(Near(image.At(d, 1), {v, v, v, 1})) << "kernel " << int(c.kernel) << " d " << d;
      // The impulse sits at column 0: its left neighbours wrap around to the right edge.
      if (d > 0) {
        // Distances 1 and 2 to the left land in columns 15 and 14. With 16 columns the two sides
        // of the kernel do not overlap.
        EXPECT_TRUE(Near(image.At(16 - d, 1), {v, v, v, 1})) << "kernel " << int(c.kernel) << " d " << -d;
      }
    }
    EXPECT_TRUE(Near(image.At(0, 2), {0, 0, 0, 1})) << "a horizontal blur stays in its row";
  }
}

TEST_F(BitmapGL, BlurDirectionsAndAmplitude) {
  // clang-format off
  const struct { BlurDirectionCode direction; float amplitude; Rgba atCentre, above, beside, diagonal; } cases[] = {
      {BlurDirectionCode::Both, 1, {1 / 9.f, 1 / 9.f, 1 / 9.f, 1}, {1 / 9.f, 1 / 9.f, 1 / 9.f, 1},
       {1 / 9.f, 1 / 9.f, 1 / 9.f, 1}, {1 / 9.f, 1 / 9.f, 1 / 9.f, 1}},
      {BlurDirectionCode::Vertical, 1, {1 / 3.f, 1 / 3.f, 1 / 3.f, 1}, {1 / 3.f, 1 / 3.f, 1 / 3.f, 1}, {0, 0, 0, 1},
       {0, 0, 0, 1}},
      {BlurDirectionCode::Horizontal, 2, {2 / 3.f, 2 / 3.f, 2 / 3.f, 1}, {0, 0, 0, 1}, {2 / 3.f, 2 / 3.f, 2 / 3.f, 1},
       {0, 0, 0, 1}},
  };
  // clang-format on
  for (const auto& c : cases) {
    // With radius 1 and the default kernel a pass spreads the impulse over three pixels. Both
    // directions give 1/9 on a 3 × 3 square, one direction gives 1/3 on a line, and amplitude 2
    // doubles that to 2/3 while alpha stays at 1.
    std::vector<uint8_t> bytes = Impulse(8, 8, 4, 4);
    auto bitmap = NewBitmap(8, 8);
    AddRawImage(*bitmap, bytes, false, TransparencyCode::Opaque);
    auto* blur = AddProducer<TBitmapBlur>(*bitmap);
    blur->Radius = 1;
    blur->Direction = uint8_t(c.direction);
    blur->Amplitude = c.amplitude;
    Image image = Produce(*bitmap);
    const auto name = "direction " + std::to_string(int(c.direction));
    EXPECT_TRUE(Near(image.At(4, 4), c.atCentre)) << name;
    EXPECT_TRUE(Near(image.At(4, 5), c.above)) << name;
    EXPECT_TRUE(Near(image.At(3, 4), c.beside)) << name;
    EXPECT_TRUE(Near(image.At(5, 3), c.diagonal)) << name;
    // Two rows away lies beyond the radius, so it stays black in each direction.
    EXPECT_TRUE(Near(image.At(4, 6), {0, 0, 0, 1})) << name;
  }
}

std::unique_ptr<TDefineArray> KernelArray(int size1, int size2, const std::vector<float>& values) {
  std::unique_ptr<TDefineArray> array(Create<TDefineArray>());
  // The sizes are set before the data is fetched, since the room it needs depends on them. The
  // caller must pass size1 * size2 values.
  array->Dimensions = 2;
  array->Size1 = size1;
  array->Size2 = size2;
  std::memcpy(array->GetData(), values.data(), values.size() * sizeof(float));
  return array;
}

TEST_F(BitmapGL, ConvolutionKernelsAndTheirTransposition) {
  // A single weight of 1: the identity, one column to the right, and transposed one row up.
  const std::vector<float> identity = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  // Value 7 of a 3 × 3 array is element [2][1]. The first index runs along x, so it means one
  // column to the right and the same row; transposed, it becomes [1][2], one row up.
  const std::vector<float> shifted = {0, 0, 0, 0, 0, 0, 0, 1, 0};
  // clang-format off
  const struct { const std::vector<float>* kernel; bool transpose; int fromX, fromY; } cases[] = {
      {&identity, false, 0, 0}, {&identity, true, 0, 0}, {&shifted, false, 1, 0}, {&shifted, true, 0, 1},
  };
  // clang-format on
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = Impulse(8, 8, 4, 4);
    auto kernel = KernelArray(3, 3, *c.kernel);
    auto bitmap = NewBitmap(8, 8);
    // Black pixels enter with alpha 0. The check that (0, 0) ends up opaque therefore shows that
    // the convolution sets alpha itself.
    AddRawImage(*bitmap, bytes, false, TransparencyCode::BlackIsTransparent);
    auto* convolution = AddProducer<TBitmapConvolution>(*bitmap);
    convolution->KernelArray = kernel.get();
    convolution->TransposeKernel = c.transpose;
    Image image = Produce(*bitmap);
    // Dst(x, y) = Src(x + fromX, y + fromY): the impulse appears at (4 - fromX, 4 - fromY), opaque.
    EXPECT_TRUE(Near(image.At(4 - c.fromX, 4 - c.fromY), {1, 1, 1, 1})) << c.fromX << "," << c.fromY;
    EXPECT_TRUE(Near(image.At(0, 0), {0, 0, 0, 1}));
  }
}

TEST_F(BitmapGL, ConvolutionDivisorAndBias) {
  std::vector<uint8_t> bytes = Impulse(4, 4, 1, 1);
  auto kernel = KernelArray(1, 1, {1});
  auto bitmap = NewBitmap(4, 4);
  AddRawImage(*bitmap, bytes, false, TransparencyCode::Opaque);
  auto* convolution = AddProducer<TBitmapConvolution>(*bitmap);
  convolution->KernelArray = kernel.get();
  // Each colour becomes value / 4 + 0.25: white gives 0.5 and black 0.25. Alpha stays at 1.
  convolution->Divisor = 4;
  convolution->Bias = 0.25f;
  Image image = Produce(*bitmap);
  EXPECT_TRUE(Near(image.At(1, 1), {0.5f, 0.5f, 0.5f, 1}));
  EXPECT_TRUE(Near(image.At(2, 2), {0.25f, 0.25f, 0.25f, 1}));
}

TEST_F(BitmapGL, ConvolutionWithoutAUsableKernelLeavesTheSource) {
  auto oversized = KernelArray(300, 1, std::vector<float>(300, 1.0f));
  // A missing kernel and one that is too large are handled alike, with a warning and no change.
  // The cast gives both list entries the same type.
  for (TDefineArray* kernel : {static_cast<TDefineArray*>(nullptr), oversized.get()}) {
    std::vector<uint8_t> bytes = Impulse(4, 4, 1, 1);
    auto bitmap = NewBitmap(4, 4);
    AddRawImage(*bitmap, bytes, false, TransparencyCode::BlackIsTransparent);
    AddProducer<TBitmapConvolution>(*bitmap)->KernelArray = kernel;
    ::testing::internal::CaptureStderr();
    Image image = Produce(*bitmap);
    const std::string warning = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find("$.Producers[1]: "), std::string::npos) << warning;
    EXPECT_TRUE(Near(image.At(1, 1), {1, 1, 1, 1}));
    // Alpha 0 proves the source came through untouched, because a convolution that ran would have
    // made this pixel opaque.
    EXPECT_TRUE(Near(image.At(2, 2), {0, 0, 0, 0}));
  }
}

// Copy, combination, displacement ------------------------------------------------------

TEST_F(BitmapGL, LoadCopiesAnotherBitmapFittingItsSize) {
  auto other = NewBitmap(8, 8);
  AddRect(*other, {0, 1, 0, 1}, {-1, -1, 1, 1});
  // The same size, a smaller one and a larger one. The copy is not scaled and starts at the lower
  // left, so in the 16 × 16 bitmap the upper-right corner stays transparent.
  for (int side : {8, 4, 16}) {
    auto bitmap = NewBitmap(side, side);
    AddProducer<TBitmapLoad>(*bitmap)->Bitmap = other.get();
    Image image = Produce(*bitmap);
    EXPECT_TRUE(Near(image.At(0, 0), {0, 1, 0, 1})) << side;
    EXPECT_TRUE(Near(image.At(side - 1, side - 1), side > 8 ? Rgba{0, 0, 0, 0} : Rgba{0, 1, 0, 1})) << side;
  }
}

TEST_F(BitmapGL, LoadOfAComponentOfAnotherClassLoadsNothing) {
  auto bitmap = NewBitmap(8, 8);
  AddRect(*bitmap, {0, 1, 0, 1}, {-1, -1, 1, 1});
  auto* load = AddProducer<TBitmapLoad>(*bitmap);
  // A real component, but not a bitmap. C++ would not allow it to be assigned to the field, so the
  // script below stores it.
  std::unique_ptr<TBitmapBlur> notABitmap(Create<TBitmapBlur>());
  // Compiled code stores a reference as raw memory, whatever its class.
  TKComponentList store;
  CodeAssembler(&store)
      .PropertyAddress(load, "Bitmap")
      .Component(notABitmap.get())
      .AssignPointer()
      .Return(false, false);
  // After this the field holds a pointer to an object of the wrong class, and the producer must
  // notice that before using it as a bitmap.
  RunCode(&store);
  EXPECT_TRUE(Near(Produce(*bitmap).At(4, 4), {0, 1, 0, 1})) << "the rectangle stays on top";
}

// GoogleTest runs suites whose names end in DeathTest before the others, which is why this test
// has a fixture of its own.
class BitmapCycleDeathTest : public BitmapGL {};

TEST_F(BitmapCycleDeathTest, BitmapsThatLoadEachOtherEndTheRunNamingBoth) {
  // The threadsafe style starts the test program anew for the child process instead of continuing
  // in a bare fork, which would carry over an open context and threads in an unknown state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A common parent gives both bitmaps a path, so the message can tell them apart as Children[0]
  // and Children[1].
  std::unique_ptr<TLogicalGroup> content(Create<TLogicalGroup>());
  auto* first = Create<TKBitmap>(content->Children);
  auto* second = Create<TKBitmap>(content->Children);
  Create<TBitmapLoad>(first->Producers)->Bitmap = second;
  Create<TBitmapLoad>(second->Producers)->Bitmap = first;
  // Refreshing the first bitmap needs the second, which is then built and asks for the first
  // again. That second request is where the run ends, so the message names the producer inside
  // Children[1].
  EXPECT_EXIT(first->Refresh(), ::testing::ExitedWithCode(1),
              "TBitmapLoad at \\$.Children\\[1\\].Producers\\[0\\]: the bitmap it loads \\(\\$.Children\\[0\\]\\) is "
              "being built and needs this one \\(\\$.Children\\[1\\]\\)");
}

TEST_F(BitmapGL, OutsideARefreshAProducerDoesNothing) {
  std::unique_ptr<TLogicalGroup> commands(Create<TLogicalGroup>());
  Create<TBitmapBlur>(commands->Children);
  auto* load = Create<TBitmapLoad>(commands->Children);
  // The third child is the bitmap itself. It adds nothing to the output, which is compared as a
  // whole below.
  load->Bitmap = Create<TKBitmap>(commands->Children);
  ::testing::internal::CaptureStderr();
  commands->Execute();
  // The exact text is compared, so a further line from another child would also fail the test.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "$.Children[0]: TBitmapBlur is a producer and does nothing outside a content's Producers list\n"
            "$.Children[1]: TBitmapLoad is a producer and does nothing outside a content's Producers list\n");
}

TEST_F(BitmapGL, CombineMethods) {
  // Lower image (0.8, 0.2, 0.5, 1), top image (0.4, 0.6, 0.5, 0.5) from raw RGBA bytes.
  std::vector<uint8_t> lower = {204, 51, 128, 255}, upper = {102, 153, 128, 128};
  // The bytes as fractions. Add gives 0.8 + 0.4 = 1.2, held at 1, and 0.2 + 0.6 = 0.8. Subtract
  // gives 0.6 - 0.2 = 0.4 in green and 0 where the result would be negative. Multiply gives 0.32,
  // 0.12, 0.25 and alpha 0.5, or alpha 1 when alpha is excluded.
  const float l[4] = {0.8f, 0.2f, 128 / 255.f, 1}, u[4] = {0.4f, 0.6f, 128 / 255.f, 128 / 255.f};
  // clang-format off
  const struct { CombineMethodCode method; bool excludeAlpha; Rgba expected; } cases[] = {
      {CombineMethodCode::Add, false, {1, 0.8f, 1, 1}},
      {CombineMethodCode::Subtract, false, {0, 0.4f, 0, 0}},  // top minus lower, clamped at 0
      {CombineMethodCode::Multiply, false, {l[0] * u[0], l[1] * u[1], l[2] * u[2], l[3] * u[3]}},
      {CombineMethodCode::Multiply, true, {l[0] * u[0], l[1] * u[1], l[2] * u[2], 1}},
  };
  // clang-format on
  for (const auto& c : cases) {
    auto bitmap = NewBitmap(1, 1);
    // The order matters for subtraction: the producer added first is the lower image, the second
    // the top one.
    AddRawImage(*bitmap, lower, true, TransparencyCode::AlphaFromData);
    AddRawImage(*bitmap, upper, true, TransparencyCode::AlphaFromData);
    auto* combine = AddProducer<TBitmapCombine>(*bitmap);
    combine->Method = uint8_t(c.method);
    combine->ExcludeAlpha = c.excludeAlpha;
    EXPECT_TRUE(Near(Produce(*bitmap).At(0, 0), c.expected, 3.5f / 255)) << "method " << int(c.method);
  }
}

TEST_F(BitmapGL, DistortShiftsByTheMapsGreenAndBlue) {
  auto bitmap = NewBitmap(64, 64);
  // The map goes in first and the image to be shifted on top of it. Its red is not used for the
  // shift.
  AddRect(*bitmap, {0, 0.5f, 0.25f, 1}, {-1, -1, 1, 1});
  std::vector<uint8_t> bytes = Impulse(64, 64, 20, 12);
  AddRawImage(*bitmap, bytes, false, TransparencyCode::Opaque);
  AddProducer<TBitmapDistort>(*bitmap)->Amount = 0.5f;
  // Reading wraps around the edges: pixel (12, 60) takes (20, 76), and 76 - 64 = 12 is the row of
  // the impulse. Pixel (20, 12) takes (28, 28), which is black.
  Image image = Produce(*bitmap);
  // O(x, y) = A(x + 8, y + 16): blue 64/255 → round(64 × 0.5 × 0.251) = 8, green 128/255 → 16.
  EXPECT_TRUE(Near(image.At(12, 60), {1, 1, 1, 1}));
  EXPECT_TRUE(Near(image.At(20, 12), {0, 0, 0, 1}));
}

// Generated patterns ---------------------------------------------------------------------

TEST_F(BitmapGL, CellsAreRepeatableAndLeaveTheRandomSequenceAlone) {
  RandomSeed = 777;
  // The first number after seed 777. A cells producer that drew from the shared sequence without
  // restoring the seed would make the next number differ.
  const float expectedNext = RandomFloat();
  Image first, second;
  for (Image* image : {&first, &second}) {
    RandomSeed = 777;
    auto bitmap = NewBitmap(32, 32);
    AddProducer<TBitmapCells>(*bitmap);
    *image = Produce(*bitmap);
    EXPECT_EQ(RandomFloat(), expectedNext);
  }
  // Compared exactly and not within a tolerance, as the same seed must give identical pixels.
  EXPECT_EQ(first.pixels, second.pixels);
}

TEST_F(BitmapGL, CellDistanceIsZeroAtThePointsAndOneAtTheFarthestPixel) {
  // Three grid points (g = 2): (0, 0), (0, 16), (16, 0) on a 32 × 32 torus.
  auto bitmap = NewBitmap(32, 32);
  auto* cells = AddProducer<TBitmapCells>(*bitmap);
  cells->PointCount = 3;
  cells->PointsPlacement = uint8_t(PointsPlacementCode::Grid);
  cells->CellColor = uint8_t(CellColorCode::Distance);
  // Without borders the colour is the distance alone, which the values below rely on.
  cells->BorderPixels = 0;
  Image image = Produce(*bitmap);
  for (auto [x, y] : {std::pair{0, 0}, {0, 16}, {16, 0}}) EXPECT_TRUE(Near(image.At(x, y), {0, 0, 0, 1}));
  // (16, 16) is 16 from its nearest points: the largest squared distance M = 256.
  EXPECT_TRUE(Near(image.At(16, 16), {1, 1, 1, 1}));
  // (8, 0): squared distance 64, sqrt(64 / 256).
  EXPECT_TRUE(Near(image.At(8, 0), {0.5f, 0.5f, 0.5f, 1}));
}

TEST_F(BitmapGL, PixelsPlaceDotsPerThousandsOfPixelsInTheirChannel) {
  auto bitmap = NewBitmap(64, 64);
  auto* dots = AddProducer<TBitmapPixels>(*bitmap);
  // Green is chosen because red and blue must then stay exactly 0, so a dot in the wrong channel
  // is caught.
  dots->ColorChannel = uint8_t(ColorChannelCode::Green);
  Image image = Produce(*bitmap);
  int lit = 0;
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++) {
      const Rgba p = image.At(x, y);
      EXPECT_EQ(p[0], 0);
      EXPECT_EQ(p[2], 0);
      // A dot writes the same strength to its channel and to alpha.
      EXPECT_NEAR(p[1], p[3], 1e-6);
      if (p[3] > 0) {
        lit++;
        EXPECT_GE(p[3], 0.2f - 1e-6f);
      }
    }
  // Ten dots, two of which may share a pixel.
  EXPECT_GE(lit, 8);
  // More than ten lit pixels would mean that a dot covers more than one.
  EXPECT_LE(lit, 10);
}

TEST_F(BitmapGL, TiledNoiseMatchesAcrossOppositeEdges) {
  auto bitmap = NewBitmap(64, 64);
  AddProducer<TBitmapNoise>(*bitmap)->Tile = true;
  Image image = Produce(*bitmap);
  // Across an edge the image steps no more than between any two neighbours inside it.
  float edgeX = 0, edgeY = 0, step = 0, lowest = 1, highest = 0;
  for (int i = 0; i < 64; i++) {
    // Columns 0 and 63 become neighbours when the image is repeated, and so do rows 0 and 63 in
    // the next line.
    edgeX = std::max(edgeX, std::fabs(image.At(0, i)[0] - image.At(63, i)[0]));
    edgeY = std::max(edgeY, std::fabs(image.At(i, 0)[0] - image.At(i, 63)[0]));
    for (int k = 0; k < 63; k++)
      step = std::max({step, std::fabs(image.At(k, i)[0] - image.At(k + 1, i)[0]),
                       std::fabs(image.At(i, k)[0] - image.At(i, k + 1)[0])});
    // The range along the diagonal feeds the check that the noise varies. A flat image would pass
    // both edge checks.
    lowest = std::min(lowest, image.At(i, i)[0]);
    highest = std::max(highest, image.At(i, i)[0]);
  }
  // The extra 2/255 allows for rounding to 8 bits on both sides of the edge.
  EXPECT_LE(edgeX, step + 2 / 255.0f);
  EXPECT_LE(edgeY, step + 2 / 255.0f);
  EXPECT_GT(highest - lowest, 0.2f) << "the noise is not flat";
  EXPECT_EQ(image.At(5, 5)[3], 0) << "noise leaves alpha at 0";
  EXPECT_EQ(image.At(5, 5)[0], image.At(5, 5)[2]);
}

TEST_F(BitmapGL, NoiseWritesOnlyItsChannel) {
  auto bitmap = NewBitmap(16, 16);
  auto* noise = AddProducer<TBitmapNoise>(*bitmap);
  // Red and green must stay at exactly 0, while blue only has to be above 0, since its value
  // depends on the noise.
  noise->ColorChannel = uint8_t(ColorChannelCode::Blue);
  Image image = Produce(*bitmap);
  EXPECT_EQ(image.At(3, 7)[0], 0);
  EXPECT_EQ(image.At(3, 7)[1], 0);
  EXPECT_GT(image.At(3, 7)[2], 0);
}

// Degenerate input -----------------------------------------------------------------------

TEST_F(BitmapGL, ZeroAndNegativeSizesProduceEmptyImages) {
  // With -5 × -5 the product of the sides is a positive 25, so a producer that tested only the
  // number of pixels would take this bitmap for a real one.
  for (auto [width, height] : {std::pair{0, 16}, {16, 0}, {-5, -5}}) {
    auto bitmap = NewBitmap(width, height);
    AddProducer<TBitmapNoise>(*bitmap);
    AddProducer<TBitmapBlur>(*bitmap)->Radius = 3;
    AddProducer<TBitmapExpression>(*bitmap);
    AddProducer<TBitmapCells>(*bitmap);
    // Many dots to place and no pixel to put them in: choosing a position must not divide by a
    // width or height of zero.
    AddProducer<TBitmapPixels>(*bitmap)->PointCount = 1000;
    AddProducer<TBitmapCombine>(*bitmap);
    AddProducer<TBitmapDistort>(*bitmap);
    AddProducer<TBitmapZoomRotate>(*bitmap);
    // The producers run in one chain, so each of them also has to accept the empty image left by
    // those before it.
    EXPECT_TRUE(Produce(*bitmap).pixels.empty());
  }
}

TEST_F(BitmapGL, ProducersThatNeedAnImageDoNothingOnAnEmptyStack) {
  auto bitmap = NewBitmap(4, 4);
  AddProducer<TBitmapBlur>(*bitmap);
  AddProducer<TBitmapZoomRotate>(*bitmap);
  AddProducer<TBitmapCombine>(*bitmap);
  AddProducer<TBitmapDistort>(*bitmap);
  AddProducer<TBitmapConvolution>(*bitmap);
  Image image = Produce(*bitmap);
  // The refresh counts as done although no image came out of it, hence a valid bitmap with handle
  // 0. Reading it still gives the full 4 × 4 size, as transparent black.
  EXPECT_TRUE(bitmap->TextureValid);
  EXPECT_EQ(bitmap->Handle, 0);
  EXPECT_EQ(image.pixels, std::vector<float>(4 * 4 * 4, 0.0f));
}

// JPEG images made by the standard tools ------------------------------------------------

// A directory of its own for each test, removed afterwards.
class BitmapFilesGL : public BitmapGL {
 protected:
  std::filesystem::path dir;

  void SetUp() override {
    // The process number and the test name keep apart runs that happen at the same time.
    dir = std::filesystem::temp_directory_path() / ("voxa_bitmaps_" + std::to_string(getpid()) + "_" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removes what an earlier run with the same process number may have left after it was cut
    // short.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string Path(const std::string& name) const { return (dir / name).string(); }

  // Gives an empty vector when the file cannot be opened, so the checks after it fail and not this
  // call.
  static std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
};

// Neither side is a multiple of 16, so with 2 × 2 colour sampling, which works in blocks of 16 ×
// 16, the right and bottom edges fall inside a block.
constexpr int kJpegWidth = 40, kJpegHeight = 24;

// Smooth gradients and a hard edge, as a binary PPM (top row first).
std::string TestPicture() {
  std::string ppm = "P6\n" + std::to_string(kJpegWidth) + " " + std::to_string(kJpegHeight) + "\n255\n";
  for (int y = 0; y < kJpegHeight; y++)
    for (int x = 0; x < kJpegWidth; x++) {
      // The gradients reach both ends of the range: x = 0 gives 0 and x = 39 gives 255. Blue jumps
      // from 40 to 220 at x = 20, which is the hard edge.
      ppm += char(x * 255 / (kJpegWidth - 1));
      ppm += char(y * 255 / (kJpegHeight - 1));
      ppm += char(x < kJpegWidth / 2 ? 40 : 220);
    }
  return ppm;
}

// A PPM or PGM as RGB bytes, top row first.
std::vector<uint8_t> ReadNetpbm(const std::vector<uint8_t>& file, int& width, int& height) {
  // Copied into a string so that sscanf finds a terminating zero; the file's bytes have none.
  std::string header(file.begin(), file.begin() + std::min<size_t>(file.size(), 64));
  // P5 marks a grey file with one byte per pixel. Anything else is read as three bytes per pixel.
  const bool grey = header.rfind("P5", 0) == 0;
  int maxValue = 0, consumed = 0;
  // %n stores the number of characters read but does not count as a result, so three successful
  // numbers return 3.
  if (std::sscanf(header.c_str() + 2, "%d %d %d%n", &width, &height, &maxValue, &consumed) != 3) return {};
  // Two characters of the signature, the numbers, and one whitespace before the data. "P6", "40
  // 24" and "255" on lines of their own give 2 + 10 + 1 = 13.
  const uint8_t* data = file.data() + 2 + consumed + 1;
  std::vector<uint8_t> rgb;
  // A grey value is repeated three times, so grey and coloured references are compared by the same
  // code.
  for (int i = 0; i < width * height; i++)
    for (int c = 0; c < 3; c++) rgb.push_back(grey ? data[i] : data[i * 3 + c]);
  return rgb;
}

// The shell returns 0 only if it finds both programs. Without them the tests are skipped and do
// not fail.
bool ToolsAvailable() { return std::system("command -v cjpeg >/dev/null && command -v djpeg >/dev/null") == 0; }

TEST_F(BitmapFilesGL, JpegDecodesAsTheEncodersOwnDecoderDoes) {
  if (!ToolsAvailable()) GTEST_SKIP() << "cjpeg and djpeg (libjpeg-turbo-progs) are not installed";
  std::ofstream(Path("picture.ppm"), std::ios::binary) << TestPicture();
  // Covers sequential and progressive files, restart markers, a single grey channel, and coarse
  // quality with reduced colour resolution.
  for (const char* options : {"-baseline", "-progressive", "-restart 1", "-grayscale", "-quality 30 -sample 2x2"}) {
    // Joined by &&, so a failed encoding also makes the whole command fail. The decoder writes a
    // grey picture as PGM, which ReadNetpbm accepts.
    const std::string command = std::string("cjpeg ") + options + " -outfile '" + Path("p.jpg") + "' '" +
                                Path("picture.ppm") + "' && djpeg -pnm -outfile '" + Path("ref.pnm") + "' '" +
                                Path("p.jpg") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<uint8_t> jpeg = ReadBytes(Path("p.jpg"));
    int width = 0, height = 0;
    const std::vector<uint8_t> reference = ReadNetpbm(ReadBytes(Path("ref.pnm")), width, height);
    // Also catches a reference that could not be read, for which the pixel loop would otherwise
    // have nothing to compare.
    ASSERT_EQ(width, kJpegWidth);
    ASSERT_EQ(height, kJpegHeight);

    auto bitmap = NewBitmap(kJpegWidth, kJpegHeight);
    auto* file = AddRawImage(*bitmap, jpeg, false, TransparencyCode::Opaque);
    // Without this the bytes would be taken as raw pixels.
    file->DataFormat = uint8_t(DataFormatCode::Jpeg);
    Image image = Produce(*bitmap);
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) {
        // The reference is top row first, the bitmap bottom row first.
        const uint8_t* expected = &reference[size_t(((height - 1 - y) * width + x) * 3)];
        const Rgba want = {expected[0] / 255.0f, expected[1] / 255.0f, expected[2] / 255.0f, 1};
        ASSERT_TRUE(Near(image.At(x, y), want, 2.5f / 255)) << options << " at " << x << "," << y;
      }
  }
}

// A CMYK JPEG made through the library's own encoder.
std::vector<uint8_t> CmykJpeg() {
  std::vector<uint8_t> cmyk(8 * 8 * 4, 100);
  tjhandle encoder = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // Starting from a null pointer makes the library allocate the output, so it has to be copied
  // before tjFree releases it. A pitch of 0 means that the rows follow each other without padding.
  tjCompress2(encoder, cmyk.data(), 8, 0, 8, TJPF_CMYK, &out, &size, TJSAMP_444, 90, 0);
  std::vector<uint8_t> result(out, out + size);
  tjFree(out);
  tjDestroy(encoder);
  return result;
}

TEST_F(BitmapFilesGL, BadJpegDataLeavesATransparentImageAndSaysWhere) {
  if (!ToolsAvailable()) GTEST_SKIP() << "cjpeg is not installed";
  std::ofstream(Path("picture.ppm"), std::ios::binary) << TestPicture();
  ASSERT_EQ(std::system(("cjpeg -outfile '" + Path("p.jpg") + "' '" + Path("picture.ppm") + "'").c_str()), 0);
  const std::vector<uint8_t> good = ReadBytes(Path("p.jpg"));
  std::vector<uint8_t> garbage = good;
  // Starting at byte 20 keeps the start marker and the JFIF header, so the data is still
  // recognised as a JPEG and fails further in. XOR with a value other than zero is sure to change
  // each byte it touches.
  for (size_t i = 20; i < garbage.size(); i += 7) garbage[i] ^= 0x5a;
  // clang-format off
  const struct { const char* name; std::vector<uint8_t> data; const char* message; } cases[] = {
      {"empty", {}, "no JPEG data"},
      {"not a JPEG", {1, 2, 3, 4, 5, 6, 7, 8}, "not a readable JPEG"},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 100), "JPEG"},
      {"scrambled", garbage, "JPEG"},
      {"CMYK", CmykJpeg(), "CMYK JPEG images are not supported"},
  };
  // clang-format on
  for (const auto& c : cases) {
    // A copy, because the cases are constant and AddRawImage takes a vector it may not treat as
    // such. It is declared before the bitmap and so outlives it.
    std::vector<uint8_t> data = c.data;
    auto bitmap = NewBitmap(kJpegWidth, kJpegHeight);
    auto* file = AddRawImage(*bitmap, data, false, TransparencyCode::Opaque);
    file->DataFormat = uint8_t(DataFormatCode::Jpeg);
    ::testing::internal::CaptureStderr();
    Image image = Produce(*bitmap);
    const std::string warning = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find("$.Producers[0]: "), std::string::npos) << c.name << ": " << warning;
    EXPECT_NE(warning.find(c.message), std::string::npos) << c.name << ": " << warning;
    // Exactly one line, so the decoding library must not print a message of its own beside the
    // producer's warning.
    EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << c.name << ": one line";
    // Whatever the data, the image keeps the full size of the bitmap, 40 * 24 * 4 = 3840 floats.
    ASSERT_EQ(image.pixels.size(), size_t(kJpegWidth * kJpegHeight * 4)) << c.name;
  }
}

TEST_F(BitmapFilesGL, JpegOfAnotherSizeThanDeclaredUsesItsOwnSize) {
  if (!ToolsAvailable()) GTEST_SKIP() << "cjpeg is not installed";
  std::ofstream(Path("picture.ppm"), std::ios::binary) << TestPicture();
  // Best quality and full colour resolution keep the corner colours close to the original, so they
  // can be checked against the formula of TestPicture.
  ASSERT_EQ(
      std::system(
          ("cjpeg -quality 100 -sample 1x1 -outfile '" + Path("p.jpg") + "' '" + Path("picture.ppm") + "'").c_str()),
      0);
  std::vector<uint8_t> jpeg = ReadBytes(Path("p.jpg"));
  // Declared 200 × 200 in a 64 × 64 bitmap: the 40 × 24 picture is read as it is, top-aligned.
  auto bitmap = NewBitmap(64, 64);
  auto* file = AddRawImage(*bitmap, jpeg, false, TransparencyCode::Opaque);
  file->DataFormat = uint8_t(DataFormatCode::Jpeg);
  // A wrong size on purpose, larger than both the picture and the bitmap. Trusting it would read
  // past the 40 × 24 decoded pixels.
  file->ImageWidth = 200;
  file->ImageHeight = 200;
  ::testing::internal::CaptureStderr();
  Image image = Produce(*bitmap);
  const std::string warning = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(warning.find("is 40x24, not 200x200"), std::string::npos) << warning;
  // Top-left pixel of the picture: (0, 0, 40); top-right: (255, 0, 220).
  EXPECT_TRUE(Near(image.At(0, 63), {0, 0, 40 / 255.0f, 1}, 8.0f / 255));
  // Top-aligned, the picture covers columns 0 to 39 and rows 40 to 63. Column 40 and row 63 - 24 =
  // 39 are the first ones outside it.
  EXPECT_TRUE(Near(image.At(39, 63), {1, 0, 220 / 255.0f, 1}, 8.0f / 255));
  EXPECT_TRUE(Near(image.At(40, 63), {0, 0, 0, 0}));
  EXPECT_TRUE(Near(image.At(0, 63 - 24), {0, 0, 0, 0}));
}

TEST_F(BitmapFilesGL, PngOfABitmapIsRgbaWithTheTopRowFirst) {
  auto bitmap = NewBitmap(8, 4);
  // Only one half is filled, so a file written upside down would swap the two corner pixels
  // checked below.
  AddRect(*bitmap, {1, 0, 0, 1}, {-1, 0, 1, 1});  // the upper half
  ASSERT_TRUE(WriteBitmapPng(*bitmap, Path("bitmap.png")));
  png_image image;
  // libpng's simplified interface expects a structure cleared to zero with its version set before
  // the first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, Path("bitmap.png").c_str()));
  // Set between the two calls: the size of the buffer depends on the format, here 8 * 4 * 4 = 128
  // bytes, and the reader converts to it.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr));
  ASSERT_EQ(image.width, 8u);
  ASSERT_EQ(image.height, 4u);
  EXPECT_EQ((std::vector<uint8_t>(rgba.begin(), rgba.begin() + 4)), (std::vector<uint8_t>{255, 0, 0, 255}));
  // The last pixel in the file is the lower-right one, in the half that was left transparent, so
  // alpha is kept as well.
  EXPECT_EQ((std::vector<uint8_t>(rgba.end() - 4, rgba.end())), (std::vector<uint8_t>{0, 0, 0, 0}));
  // A missing directory is reported through the return value; it is neither created nor ends the
  // run.
  EXPECT_FALSE(WriteBitmapPng(*bitmap, Path("missing/dir/bitmap.png")));
}

}  // namespace
}  // namespace voxa
