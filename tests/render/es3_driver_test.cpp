// The GLES 3 driver: desktop shaders brought to GLSL ES 3.00, and the bundled
// examples drawn through it against the pictures of the desktop drivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/component.h"
#include "render/gl_api.h"
#include "render/gl_drivers.h"
#include "render/render_components.h"
#include "scene/meshes.h"
#include "tests/support/golden_picture.h"
#include "tests/support/voxa_process.h"

namespace voxa {
namespace {

// Shader translation is checked as plain text, with TranslateShader called statically and no
// driver or graphics context made. The texture and outline tests open headless graphics, create a
// GLES 3 driver, and let it go before closing the graphics again. The example test works from
// outside: it builds each project, runs the program on it as a process of its own, and compares
// the screenshot that run leaves with a stored picture. Tables of cases drive the first and last
// kinds, so a new shader or example is one more row.
struct TranslationCase {
  const char* name;
  uint32_t stage;
  const char* source;
  // Plain substrings, not patterns. A string that spans several lines also pins their order and
  // that nothing stands between them.
  std::vector<std::string> present, absent;
  // Empty: the source translates.
  std::string problem = "";
};

TEST(ES3ShaderTranslator, DeclaresTheBuiltInsASourceUsesAndRefusesTheRest) {
  const TranslationCase cases[] = {
      {"compatibility vertex shader",
       GL_VERTEX_SHADER,
       "#version 120\nattribute vec4 extra; varying vec2 uv;\n"
       "void main() { uv = (gl_TextureMatrix[0] * gl_MultiTexCoord1).xy; gl_Position = ftransform() + extra; }",
       {"#version 300 es\n", "in vec4 voxa_Vertex;", "uniform mat4 modelViewProjectionMatrix;",
        "in vec4 voxa_MultiTexCoord;", "in vec4 extra;", "out vec2 uv;", "(textureMatrix * voxa_MultiTexCoord)",
        "#line 1\n\nin vec4 extra"},
       {"gl_MultiTexCoord", "gl_TextureMatrix", " ftransform", "attribute", "varying", "#version 120", "voxa_Normal"}},
      {"fragment shader",
       GL_FRAGMENT_SHADER,
       "#version 120\nuniform sampler2D tex1; varying vec2 uv;\n"
       "// gl_FragColor in a comment stays\nvoid main() { gl_FragColor = texture2D(tex1, uv) * gl_Color; }",
       {"precision highp float;", "out vec4 voxa_FragColor;", "in vec4 voxa_FrontColor;", "in vec2 uv;",
        "voxa_FragColor = texture(tex1, uv) * voxa_FrontColor;", "// gl_FragColor in a comment stays"},
       {"texture2D", "varying"}},
      {"own uniform of a built-in's name is not declared twice",
       GL_VERTEX_SHADER,
       "uniform mat4 modelViewMatrix;\nvoid main() { gl_Position = gl_ModelViewMatrix * gl_Vertex; }",
       {"in vec4 voxa_Vertex;\n#line 1\nuniform mat4 modelViewMatrix;\n"},
       {"uniform mat4 modelViewMatrix;\nin vec4 voxa_Vertex;", "uniform mat4 modelViewMatrix;\n#line"}},
      {"extensions go ahead of the declarations",
       GL_FRAGMENT_SHADER,
       "#version 120\n#extension GL_OES_standard_derivatives : enable\nvoid main() { gl_FragColor = vec4(1.0); }",
       {"#version 300 es\n#extension GL_OES_standard_derivatives : enable\nprecision"},
       {}},
      {"light of the fixed-function pipeline",
       GL_VERTEX_SHADER,
       "void main() { gl_Position = gl_LightSource[0].position; }",
       {},
       {},
       "gl_LightSource has no GLES 3 counterpart"},
      {"fragment colour in a vertex shader",
       GL_VERTEX_SHADER,
       "void main() { gl_FragColor = vec4(0.0); }",
       {},
       {},
       "gl_FragColor has no GLES 3 counterpart"},
      {"geometry shader", GL_GEOMETRY_SHADER, "void main() {}", {}, {}, "geometry shaders have no GLES 3 counterpart"},
  };
  // EXPECT is used throughout, so one failing case doesn't hide the rest.
  for (const TranslationCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text, problem;
    const bool translated = TGLDriverES3::TranslateShader(c.stage, c.source, text, problem);
    EXPECT_EQ(translated, c.problem.empty()) << problem;
    // Compared on success too: a source that translates must leave the message empty.
    EXPECT_EQ(problem, c.problem);
    for (const std::string& part : c.present) EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
    for (const std::string& part : c.absent) {
      // Comments keep what they say.
      const std::string code = text.substr(0, text.find("//"));
      // Without a comment in the text, find gives npos and substr keeps all of it.
      EXPECT_EQ(code.find(part), std::string::npos) << part << " in\n" << text;
    }
  }
}

TEST(ES3ShaderTranslator, AnES3SourceIsLeftAsItIs) {
  // The mediump line would show a change: the translator gives desktop fragment shaders highp.
  const std::string source = "#version 300 es\nprecision mediump float;\nout vec4 c;\nvoid main() { c = vec4(1); }";
  std::string text, problem;
  ASSERT_TRUE(TGLDriverES3::TranslateShader(GL_FRAGMENT_SHADER, source, text, problem));
  EXPECT_EQ(text, source);
}

// GLES 3 has no way to read a texture but through a framebuffer.
TEST(ES3DriverTextures, ReadBackGivesTheUploadedTexels) {
  // The inner braces end the driver's life while the graphics are still open; closing them first
  // would leave its destructor without a context.
  OpenHeadlessGraphics(16, 16, "es3 textures");
  {
    std::unique_ptr<TGLDriverBase> driver(CreateDriver(0, DriverFamily::ES3));
    InitGraphicsState(*driver);
    // Alpha differs from texel to texel, and the last one divides evenly: 51, 102, 153, 204 over
    // 255 are 0.2, 0.4, 0.6, 0.8.
    const uint8_t texels[2 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 51, 102, 153, 204};
    const uint32_t texture = driver->UploadTexture(
        0, {.width = 2, .height = 2, .format = GL_RGBA, .type = GL_UNSIGNED_BYTE, .pixels = texels});
    ASSERT_NE(texture, 0u);
    // Texels come back as floats from 0 to 1, four to a texel here: 2 x 2 x 4 = 16.
    const std::vector<float> rgba = driver->ReadTexture(texture, 2, 2, GL_RGBA);
    ASSERT_EQ(rgba.size(), 16u);
    for (size_t i = 0; i < rgba.size(); i++) EXPECT_NEAR(rgba[i], texels[i] / 255.0f, 1e-6f) << i;
    // Three floats to a texel now, so the fourth texel starts at 9: its red is 51/255 = 0.2 and
    // its blue, at 11, 153/255 = 0.6. Were alpha still in the result, both places would fall in
    // the third texel and hold 0.
    const std::vector<float> rgb = driver->ReadTexture(texture, 2, 2, GL_RGB);
    ASSERT_EQ(rgb.size(), 12u);
    EXPECT_NEAR(rgb[9], 0.2f, 1e-6f);
    EXPECT_NEAR(rgb[11], 0.6f, 1e-6f);
    driver->DeleteTexture(texture);

    // RGB pixels kept as 8-bit RGBA texels: opaque, each pixel its own three bytes.
    const uint8_t rgbPixels[2 * 3] = {10, 20, 30, 40, 50, 60};
    const uint32_t opaque = driver->UploadTexture(0, {.width = 2,
                                                      .height = 1,
                                                      .format = GL_RGB,
                                                      .type = GL_UNSIGNED_BYTE,
                                                      .pixels = rgbPixels,
                                                      .texels = TexelFormat::Rgba8});
    const std::vector<float> expanded = driver->ReadTexture(opaque, 2, 1, GL_RGBA);
    // The second pixel starts at source byte 3 (40) but at float 4 of the result, with 255 filled
    // in as the alpha between them.
    const float expected[8] = {10, 20, 30, 255, 40, 50, 60, 255};
    ASSERT_EQ(expanded.size(), 8u);
    for (size_t i = 0; i < 8; i++) EXPECT_NEAR(expanded[i], expected[i] / 255.0f, 1e-6f) << i;
    driver->DeleteTexture(opaque);
  }
  CloseHeadlessGraphics();
}

// Outlines are worked out from the mesh in memory, so an index beyond its vertices must not be read.
TEST(ES3DriverOutlines, ATriangleWithAnIndexOutOfRangeIsLeftOut) {
  OpenHeadlessGraphics(32, 32, "es3 outlines");
  {
    std::unique_ptr<TGLDriverBase> driver(CreateDriver(0, DriverFamily::ES3));
    InitGraphicsState(*driver);
    // With all three matrices at identity, the mesh's coordinates are clip coordinates. Model-view
    // comes last and stays the current mode for the drawing.
    for (uint32_t mode : {kMatrixModeTexture, kMatrixModeProjection, kMatrixModeModelView}) {
      driver->MatrixMode(mode);
      driver->LoadIdentity();
    }
    driver->SetLighting(false);
    driver->SetShading(ShadingCode::Wireframe);
    driver->SetColor({1, 1, 1, 1});
    driver->SetViewport({0, 0, 32, 32});
    driver->ClearFrame({0, 0, 0, 1}, {0, 0, 32, 32}, false);
    std::unique_ptr<TMesh> mesh(Create<TMesh>());
    mesh->CreateData(3, 2, false, false);
    mesh->IsDynamic = 1;
    // On the 32-pixel viewport, x = -0.5 lands at (-0.5 + 1) * 16 = 8 and 0.5 at 24, so the
    // triangle is about 16 pixels wide and 16 high.
    const Vector3 corners[3] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0, 0.5f, 0}};
    // Two triangles over three vertices. The second shares the good edge 0-1, but its last index
    // is far past the end of Vertices.
    const int32_t indices[6] = {0, 1, 2, 0, 1, 100000};
    std::copy(std::begin(corners), std::end(corners), mesh->Vertices);
    std::copy(std::begin(indices), std::end(indices), mesh->Indices);
    driver->RenderMesh(*mesh);
    const std::vector<uint8_t> frame = driver->ReadPixels(32, 32);
    int lit = 0;
    // Four bytes to a pixel; the red one is enough to tell white lines from the black background.
    for (size_t i = 0; i < frame.size(); i += 4) lit += frame[i] > 128;
    // One-pixel edges light roughly 16 for the base and 16 for each side, about 48 in all. Filled,
    // the triangle would cover about 16 * 16 / 2 = 128, so the bounds of 20 and 80 tell an outline
    // from both nothing and a fill.
    EXPECT_GT(lit, 20) << "the good triangle's edges";
    EXPECT_LT(lit, 80) << "outlined, not filled";
    // Reset while the mesh still exists: declared after the driver, the mesh is destroyed before
    // it.
    driver->CurrentMaterial = nullptr;
  }
  CloseHeadlessGraphics();
}

struct ExampleRun {
  const char* project;    // examples/NAME.json, built first
  const char* golden;     // from the source folder, without ".png"
  const char* arguments;  // as the desktop drivers' test of the picture runs it
  testing::PictureTolerance tolerance = {};
  // Null means no input file is written. In the rock_dodge script the key goes up at frame 100000,
  // far beyond the 150 frames run, so it stays held to the end.
  const char* input = nullptr;  // replayed from input.txt
};

class ES3Examples : public testing::VoxaProcess {};

// The examples' pictures are made by the desktop drivers; the GLES 3 driver is held to them.
TEST_F(ES3Examples, LookAsTheyDoWithTheDesktopDrivers) {
  // clang-format off
  const ExampleRun runs[] = {
      {"hello", "tests/golden/examples/hello", "--frames 120 --step 0.016666"},
      {"clear_color_cycle", "tests/golden/examples/clear_color_cycle", "--size 320x180 --frames 3 --step 0.5"},
      {"scripted_shapes", "tests/golden/examples/scripted_shapes", "--size 320x180 --frames 5 --step 0.1"},
      {"reflex", "tests/golden/examples/reflex_waiting", "--size 320x180 --frames 5 --step 0.1"},
      {"title_screen", "tests/golden/examples/title_screen", "--frames 30 --step 0.0333",
       {.channel = 16, .badFraction = 1.0 / 200, .alpha = true}},
      {"mesh_garden", "tests/render/golden/example_mesh_garden", "--frames 40 --step 0.1 --size 320x180"},
      {"blobs", "tests/render/golden/example_blobs", "--frames 40 --step 0.1 --size 320x180"},
      {"rock_dodge", "tests/render/golden/example_rock_dodge",
       "--size 160x90 --step 0.0333333 --frames 150 --replay-input input.txt", {},
       "frame 1 mouse 80 80\nframe 1 key down 0x20\nframe 100000 key up 0x20\n"},
  };
  // clang-format on
  if (std::getenv("VOXA_UPDATE_GOLDEN")) GTEST_SKIP() << "the goldens are the desktop drivers'";
  for (const ExampleRun& run : runs) {
    SCOPED_TRACE(run.project);
    // Has to be there before the program starts, as the run's arguments name it.
    if (run.input) WriteFile("input.txt", run.input);
    const std::string source = std::string(VOXA_SOURCE_DIR) + "/examples/" + run.project + ".json";
    // Must come before the run, which opens the project's .dat by the same name.
    BuildProject(run.project, ReadFile(source));
    const testing::RunResult result = Voxa(std::string("--driver es3 --headless ") + run.arguments +
                                           " --screenshot shown.png " + run.project + ".dat");
    // A failed run ends the whole test here, later examples included, before a screenshot is read
    // that may not have been written.
    ASSERT_EQ(result.status, 0) << result.err;
    // Anything on the error stream fails the example, even when it exits with 0.
    EXPECT_EQ(result.err, "");
    testing::CompareWithGoldenAt(std::string(VOXA_SOURCE_DIR) + "/" + run.golden, ReadPng("shown.png"), run.tolerance);
  }
}

}  // namespace
}  // namespace voxa
