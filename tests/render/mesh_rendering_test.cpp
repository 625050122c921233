// Small scenes per drawing feature, run headless on both pipelines and compared
// with the pictures kept beside this file. VOXA_UPDATE_GOLDEN=1 rewrites them; a
// failing comparison leaves NAME.actual.png and NAME.diff.png next to the golden.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/component.h"
#include "render/render_components.h"
#include "render/render_targets.h"
#include "tests/support/golden_picture.h"
#include "tests/support/voxa_process.h"

namespace voxa {
namespace {

using testing::CompareWithGolden;
using testing::Image;
using testing::RunResult;

// The lit, optionally textured surface the programmable pipeline draws with.
const char* kVertexShader = R"(#version 120
attribute vec3 position; attribute vec3 normal; attribute vec2 texCoord; attribute vec4 color;
uniform mat4 modelViewProjectionMatrix; uniform mat4 modelViewMatrix; uniform mat4 textureMatrix;
varying vec3 n; varying vec2 uv;
void main() {
  n = mat3(modelViewMatrix) * normal;
  uv = (textureMatrix * vec4(texCoord, 0.0, 1.0)).xy;
  gl_Position = modelViewProjectionMatrix * vec4(position, 1.0);
})";
// Light runs from 0.4 for a surface turned sideways or away to 1.0 for one facing the viewer. With
// textured at 0 the mix yields white, so the colour is globalColor alone; at 1 the texel
// multiplies it.
const char* kFragmentShader = R"(#version 120
uniform vec4 globalColor; uniform sampler2D tex1; uniform float textured; uniform float brightness;
varying vec3 n; varying vec2 uv;
void main() {
  float light = 0.4 + 0.6 * max(dot(normalize(n), vec3(0.0, 0.0, 1.0)), 0.0);
  vec4 base = globalColor * mix(vec4(1.0), texture2D(tex1, uv), textured);
  gl_FragColor = vec4(base.rgb * light * brightness, base.a);
})";

// Makes a JSON string, including its outer quotes, out of shader source. Only newlines and double
// quotes are escaped, so the text must not contain backslashes, tabs or other control characters.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '"')
      out += "\\\"";
    else
      out += c;
  }
  return out + "\"";
}

// A shader with its two uniforms; every material of a scene uses it on the programmable pipeline.
std::string ShaderComponent(const std::string& name, float textured, float brightness = 1) {
  // The raw strings around the sources carry no quotes of their own, because Quoted adds them. The
  // floats are written as 0.000000 or 1.000000, which JSON reads as numbers.
  return R"({"class": "TShader", "name": ")" + name + R"(", "VertexShaderSource": )" + Quoted(kVertexShader) +
         R"(, "FragmentShaderSource": )" + Quoted(kFragmentShader) + R"(, "UniformVariables": [
           {"class": "TShaderVariable", "VariableName": "textured", "Value": )" +
         std::to_string(textured) + R"(},
           {"class": "TShaderVariable", "VariableName": "brightness", "Value": )" +
         std::to_string(brightness) + "}]}";
}

// The three texts are fragments that Project pastes between brackets and commas of its own. Each
// is a comma-separated run with no leading or trailing comma, and content must not be empty, since
// the shaders are appended after a comma.
struct Scene {
  const char* name;
  // Content components; materials named m1, m2 ... get the scene shader on the programmable pipeline.
  std::string content;
  // The render list, drawn 3.5 units in front of the camera.
  std::string render;
  // More application properties, such as its Lights.
  std::string application = "";
};

// Builds the whole application as JSON text. Pipeline 0 uses the scene as written; pipeline 1 also
// attaches a shader to its materials by editing the text, so the materials must be spelled exactly
// as searched for here.
std::string Project(const Scene& scene, int pipeline) {
  std::string content = scene.content;
  if (pipeline == 1) {
    for (const char* material : {"\"name\": \"m1\"", "\"name\": \"m2\""}) {
      // Matches the definition and not its uses, which read "Material": "m1". The shader property
      // goes in just before the name, giving "Shader": "plain", "name": "m1". A scene without m2
      // is simply left alone.
      size_t at = content.find(material);
      if (at != std::string::npos) content.insert(at, "\"Shader\": \"plain\", ");
    }
    // The name mt marks the material that samples a texture, so it gets the shader whose textured
    // uniform is 1 instead of 0.
    size_t at = content.find("\"name\": \"mt\"");
    if (at != std::string::npos) content.insert(at, "\"Shader\": \"textured\", ");
    // Both shaders are added to every programmable scene, even if no material refers to one of
    // them. ES3ShaderTranslation therefore has two copies of the vertex source to replace.
    content += ", " + ShaderComponent("plain", 0) + ", " + ShaderComponent("textured", 1);
  }
  // The clear colour is known to MatchesTheGoldenPicture as well, which counts pixels that differ
  // from it. Change both together, and the goldens with them.
  return R"({"class": "TKApplication", )" + (scene.application.empty() ? "" : scene.application + ", ") +
         R"("GraphicsPipeline": )" + std::to_string(pipeline) + R"(, "ClearColor": [0.1, 0.1, 0.2, 1], "Content": [)" +
         content + R"(], "OnRender": [{"class": "TRenderTransformGroup", "Position": [0, 0, 6.5], "Children": [)" +
         scene.render + "]}]}";
}

// clang-format off
const std::string kBox = R"({"class": "TMesh", "name": "box", "Producers": [{"class": "TMeshBox"}]})";
// Named m1 so that Project finds it and kUseRed can refer to it. A scene that uses kUseRed has to
// define a material of that name.
const std::string kRed = R"({"class": "TMaterial", "name": "m1", "Color": [1, 0.2, 0.2, 1]})";
const std::string kUseRed = R"({"class": "TUseMaterial", "Material": "m1"})";
const std::string kTurned = R"({"class": "TRenderTransform", "Rotation": [0.1, 0.125, 0]})";

// Each entry yields four tests and two goldens named after it. The box must stay first, because
// RunBox takes kScenes[0], and the strings above must stay above, as they are initialised in order
// of definition. In the net scene the expression stores the product of the vertex's first float
// with itself at byte offset 8, the third float: x = 0.5 gives z = 0.25, which bends the flat net
// into a trough.
const Scene kScenes[] = {
    {"box", kBox + ", " + kRed, kUseRed + ", " + kTurned + R"(, {"class": "TRenderMesh", "Mesh": "box"})"},
    {"noise_sphere",
     R"({"class": "TMesh", "name": "ball", "Producers": [{"class": "TMeshSphere", "ZSamples": 24, "RadialSamples": 32},
        {"class": "TMeshNoise", "NoiseFrequency": [2, 2, 2], "NoiseScale": [0.4, 0.4, 0.4]}]}, )" + kRed,
     kUseRed + R"(, {"class": "TRenderMesh", "Mesh": "ball"})"},
    {"loop_tower",
     R"({"class": "TMesh", "name": "tower", "Producers": [{"class": "TMeshLoop", "Count": 5, "Position": [0, 0.5, 0],
        "Rotation": [0, 0.05, 0], "Scale": [0.8, 0.8, 0.8],
        "OnIteration": [{"class": "TMeshBox", "Scale": [1, 0.2, 1]}]}]}, )" + kRed,
     kUseRed + R"(, {"class": "TRenderTransform", "Position": [0, -1, 0], "Rotation": [0.08, 0, 0]},
        {"class": "TRenderMesh", "Mesh": "tower"})"},
    {"wireframe_and_blend",
     kBox + R"(, {"class": "TMaterial", "name": "m1", "Shading": 2, "WireframeWidth": 2, "Light": false,
        "Color": [0.2, 1, 0.2, 1]}, {"class": "TMaterial", "name": "m2", "Blend": 1, "Light": false,
        "Color": [1, 1, 0, 0.5], "DrawBackFace": true})",
     R"({"class": "TUseMaterial", "Material": "m1"}, )" + kTurned + R"(, {"class": "TRenderMesh", "Mesh": "box"},
        {"class": "TUseMaterial", "Material": "m2"}, {"class": "TRenderTransformGroup", "Scale": [0.6, 0.6, 0.6],
        "Position": [0.8, 0, 0], "Children": [{"class": "TRenderMesh", "Mesh": "box"}]})"},
    {"transform_groups",
     kBox + ", " + kRed,
     kUseRed + R"(, {"class": "TRenderTransformGroup", "Position": [-1.2, 0, 0], "Scale": [0.5, 0.5, 0.5],
        "Rotation": [0, 0, 0.125], "Children": [{"class": "TRenderMesh", "Mesh": "box"}]},
        {"class": "TRenderSetColor", "Color": [0.2, 0.4, 1, 1]},
        {"class": "TRenderTransformGroup", "Position": [1.2, 0, 0], "Scale": [0.3, 0.8, 0.3],
        "Children": [{"class": "TRenderMesh", "Mesh": "box"}]})"},
    {"net",
     kRed,
     kUseRed + R"(, {"class": "TRenderTransform", "Rotation": [-0.15, 0, 0], "Scale": [3, 3, 3]},
        {"class": "TRenderNet", "name": "net", "XCount": 8, "YCount": 8, "RenderVertexExpression": [
          {"class": "TExpStackFrame", "LocalCount": 0},
          {"class": "TExpLoadComponent", "Component": "net"}, {"class": "TExpLoadPropOffset", "PropId": "Vertex"},
          {"class": "TExpAddToPointer"}, {"class": "TExpConstantInt", "Constant": 8}, {"class": "TExpAddToPointer"},
          {"class": "TExpLoadComponent", "Component": "net"}, {"class": "TExpLoadPropOffset", "PropId": "Vertex"},
          {"class": "TExpAddToPointer"}, {"class": "TExpMisc", "Kind": "Load32"},
          {"class": "TExpLoadComponent", "Component": "net"}, {"class": "TExpLoadPropOffset", "PropId": "Vertex"},
          {"class": "TExpAddToPointer"}, {"class": "TExpMisc", "Kind": "Load32"},
          {"class": "TExpOpBinaryFloat", "Kind": "Mul"}, {"class": "TExpAssign4"},
          {"class": "TExpReturn", "HasFrame": true}]})"},
    {"render_target_texture",
     kBox + ", " + kRed + R"(, {"class": "TRenderTarget", "name": "rt", "CustomWidth": 32, "CustomHeight": 32,
        "ClearColor": [1, 1, 1, 1]},
        {"class": "TMaterial", "name": "mt", "Light": false, "Textures": [{"class": "TMaterialTexture",
          "RenderTarget": "rt", "TexCoordSource": 1, "TextureRotate": 0.125, "TextureScale": [2, 2, 1],
          "TextureWrapMode": 1}]})",
     R"({"class": "TSetRenderTarget", "RenderTarget": "rt"}, )" + kUseRed + ", " + kTurned +
         R"(, {"class": "TRenderMesh", "Mesh": "box"}, {"class": "TSetRenderTarget"},
        {"class": "TUseMaterial", "Material": "mt"}, {"class": "TRenderTransform", "Rotation": [0, 0.1, 0]},
        {"class": "TRenderMesh", "Mesh": "box"})"},
    {"lit_material",
     R"({"class": "TMesh", "name": "ball", "Producers": [{"class": "TMeshSphere", "ZSamples": 20, "RadialSamples": 24}]},
        {"class": "TMaterial", "name": "m1", "Color": [0.8, 0.8, 0.8, 1], "SpecularColor": [1, 1, 1, 1],
         "Shininess": 20, "EmissionColor": [0.1, 0, 0, 1]},
        {"class": "TMaterial", "name": "m2", "Shading": 1, "Color": [0.3, 0.9, 0.3, 1]})",
     R"({"class": "TUseMaterial", "Material": "m1"}, {"class": "TRenderTransformGroup", "Position": [-0.6, 0, 0],
        "Scale": [0.5, 0.5, 0.5], "Children": [{"class": "TRenderMesh", "Mesh": "ball"}]},
        {"class": "TUseMaterial", "Material": "m2"}, {"class": "TRenderTransformGroup", "Position": [0.6, 0, 0],
        "Scale": [0.5, 0.5, 0.5], "Children": [{"class": "TRenderMesh", "Mesh": "ball"}]})",
     R"("Lights": [{"class": "TLight", "Kind": 1, "Position": [2, 2, 9], "Color": [1, 0.8, 0.6, 1]},
        {"class": "TLight", "Kind": 2, "Position": [-1, 0, 9], "SpotDirection": [0.4, 0, -2.5], "SpotCutoff": 30,
         "Color": [0.3, 0.3, 1, 1]}])"},
};
// clang-format on

// Scene, pipeline, and whether the GLES 3 driver draws it (held to the same golden).
class MeshRendering : public testing::VoxaProcess,
                      public ::testing::WithParamInterface<std::tuple<size_t, int, bool>> {};

// GoogleTest needs names that are unique within a suite and made of letters, digits and
// underscores, so scene names must keep to those. Index 0 with pipeline 1 on GLES 3 gives
// box_programmable_es3.
std::string MeshRenderingName(const ::testing::TestParamInfo<std::tuple<size_t, int, bool>>& info) {
  const auto [index, pipeline, es3] = info.param;
  return std::string(kScenes[index].name) + (pipeline == 1 ? "_programmable" : "_fixed") + (es3 ? "_es3" : "");
}

TEST_P(MeshRendering, MatchesTheGoldenPicture) {
  const auto [index, pipeline, es3] = GetParam();
  const Scene& scene = kScenes[index];
  // The golden's name leaves out the driver, so both drivers are held to one picture. Only the
  // files of the run carry the _es3 ending.
  const std::string name = std::string(scene.name) + (pipeline == 1 ? "_programmable" : "_fixed");
  const std::string run_name = name + (es3 ? "_es3" : "");
  BuildProject(run_name, Project(scene, pipeline));
  // Size, frame count and step are all fixed, so the picture does not depend on the machine's
  // speed. Changing any of them can change every golden.
  RunResult run =
      Voxa(std::string(es3 ? "--driver es3 " : "") + "--headless --frames 2 --step 0.1 --size 96x72 --screenshot " +
           run_name + ".png " + run_name + ".dat");
  // Stops here if the program failed, since there may then be no picture to read.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "") << "no shader diagnostics";
  const Image actual = ReadPng(run_name + ".png");
  ASSERT_EQ(actual.width, 96);
  // A scene that draws nothing would match a blank golden too.
  int drawn = 0;
  // The clear colour 0.1, 0.1, 0.2 is about 26, 26, 51 in bytes. Red and blue are compared, and
  // their differences added: 30 and 55 give 8 and count as background, while the full red
  // material, 255 and 51, gives 229 and counts as drawn.
  for (size_t i = 0; i < actual.rgba.size(); i += 4)
    drawn += std::abs(int(actual.rgba[i]) - 26) + std::abs(int(actual.rgba[i + 2]) - 51) > 16;
  EXPECT_GT(drawn, 50) << name << " shows only the clear colour";
  // The goldens are made by the desktop drivers.
  if (es3 && std::getenv("VOXA_UPDATE_GOLDEN")) return;
  CompareWithGolden(name, actual);
}

// Eight scenes on two pipelines make 16 tests on the default driver. The range follows the table's
// size, so a new scene is picked up without a change here.
INSTANTIATE_TEST_SUITE_P(Scenes, MeshRendering,
                         ::testing::Combine(::testing::Range(size_t(0), std::size(kScenes)), ::testing::Values(0, 1),
                                            ::testing::Values(false)),
                         MeshRenderingName);

INSTANTIATE_TEST_SUITE_P(ES3Driver, MeshRendering,
                         ::testing::Combine(::testing::Range(size_t(0), std::size(kScenes)), ::testing::Values(0, 1),
                                            ::testing::Values(true)),
                         MeshRenderingName);

// Desktop shaders on the GLES 3 driver: their compatibility built-ins are the
// driver's attributes and uniforms, so they draw what the driver's names draw.
class ES3ShaderTranslation : public testing::VoxaProcess {
 protected:
  // The box scene of the programmable pipeline with `vertexSource` in place of the scene shader's.
  RunResult RunBox(const std::string& vertexSource) {
    std::string project = Project(kScenes[0], 1);
    // The project holds the source in its escaped form, so the search text must be escaped the
    // same way.
    const std::string original = Quoted(kVertexShader);
    // Runs twice, once for each of the two shaders. The search resumes at the start of the
    // replacement, not after it, so vertexSource must not contain the scene shader's whole text or
    // the loop would never end.
    for (size_t at = project.find(original); at != std::string::npos; at = project.find(original, at))
      project.replace(at, original.size(), Quoted(vertexSource));
    BuildProject("box", project);
    return Voxa("--driver es3 --headless --frames 2 --step 0.1 --size 96x72 --screenshot box.png box.dat");
  }
};

TEST_F(ES3ShaderTranslation, CompatibilityBuiltInsDrawLikeTheDriversOwnNames) {
  const RunResult run = RunBox(R"(#version 120
varying vec3 n; varying vec2 uv;
void main() {
  n = mat3(gl_ModelViewMatrix) * gl_Normal;
  uv = (gl_TextureMatrix[0] * gl_MultiTexCoord0).xy;
  gl_Position = ftransform();
})");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Held to the golden of the ordinary box scene, not one of its own, so the matrices, normal and
  // texture coordinates must arrive just as they do under the driver's names.
  CompareWithGolden("box_programmable", ReadPng("box.png"));
}

TEST_F(ES3ShaderTranslation, ABuiltInWithoutCounterpartIsReportedOncePerShader) {
  const RunResult run = RunBox(R"(#version 120
void main() { gl_FrontColor = gl_LightSource[0].diffuse; gl_Position = ftransform(); })");
  // A shader that cannot be translated is reported but does not fail the run, so the status is
  // still 0 and the message has to be checked separately.
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string report = "translating VertexShaderSource failed: gl_LightSource has no GLES 3 counterpart";
  int reports = 0;
  for (size_t at = run.err.find(report); at != std::string::npos; at = run.err.find(report, at + 1)) reports++;
  // The scene draws with one of its shaders, over two frames.
  EXPECT_EQ(reports, 1) << run.err;
  // A single newline in the error output means the report is all there is. gl_FrontColor and
  // ftransform, used in the same shader, must not bring messages of their own.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

class ExampleRendering : public testing::VoxaProcess {};

TEST_F(ExampleRendering, MeshGardenLooksAsItDid) {
  const std::string source = ReadFile(std::string(VOXA_SOURCE_DIR) + "/examples/mesh_garden.json");
  BuildProject("garden", source);
  // Forty steps of 0.1 move the scene on by about four seconds, whatever time the run really
  // takes. The golden shows that moment, so another count or step needs a new picture.
  RunResult run = Voxa("--headless --frames 40 --step 0.1 --size 320x180 --screenshot garden.png garden.dat");
  ASSERT_EQ(run.status, 0) << run.err;
  CompareWithGolden("example_mesh_garden", ReadPng("garden.png"));
}

// The form is polygonised again every frame from fields that scripts move, so a stale or empty mesh shows.
TEST_F(ExampleRendering, BlobsLookAsTheyDid) {
  BuildProject("blobs", ReadFile(std::string(VOXA_SOURCE_DIR) + "/examples/blobs.json"));
  // The example moves, so the frame count and step decide which shape the golden holds, as for the
  // garden.
  RunResult run = Voxa("--headless --frames 40 --step 0.1 --size 320x180 --screenshot blobs.png blobs.dat");
  ASSERT_EQ(run.status, 0) << run.err;
  CompareWithGolden("example_blobs", ReadPng("blobs.png"));
}

TEST(RenderTargetSizes, FromCodesCustomSizesAndPowersOfTwo) {
  // With no custom width, code 0 takes the viewport's width, 1 half of it and 2 a quarter: 1280
  // gives 1280, 640 and 320. Codes 3, 4 and 6 give 128, 256 and 1024 whatever the viewport. A
  // custom width of 300 wins over code 4.
  struct Case {
    uint8_t widthCode;
    int32_t customWidth;
    bool powerOfTwo;
    int viewportWidth, width, allocatedWidth;
  };
  // clang-format off
  for (const Case& c : {Case{4, 0, false, 1280, 256, 256}, Case{1, 0, false, 1280, 640, 640},
                        Case{0, 0, false, 1280, 1280, 1280}, Case{2, 0, true, 1280, 320, 512},
                        Case{3, 0, false, 640, 128, 128}, Case{6, 0, false, 640, 1024, 1024},
                        Case{4, 300, true, 640, 300, 512}, Case{4, 300, false, 640, 300, 300}}) {
    // clang-format on
    std::unique_ptr<TRenderTarget> target(Create<TRenderTarget>());
    target->WidthCode = c.widthCode;
    target->CustomWidth = c.customWidth;
    target->AutoPowerOfTwo = c.powerOfTwo;
    // The viewport is 480 high, yet 256 is expected below, so the default height does not follow
    // the viewport.
    const TargetSize size = RenderTargetSize(*target, c.viewportWidth, 480);
    EXPECT_EQ(size.width, c.width) << int(c.widthCode) << " " << c.customWidth;
    EXPECT_EQ(size.height, 256) << "the default height code";
    // Rounding to a power of two affects only the allocation. A width of 320 stays 320 as the
    // picture's size but is allocated as 512, the next power up, and 300 without rounding is
    // allocated as 300.
    EXPECT_EQ(RenderTargetAllocation(*target, size).width, c.allocatedWidth)
        << int(c.widthCode) << " " << c.customWidth;
  }
}

class RenderTargetRendering : public testing::VoxaProcess {};

TEST_F(RenderTargetRendering, ViewportFollowsTheSelectedTargetAndComesBackWithTheWindow) {
  // The first pass ends the render list with the target still selected; the second adds a
  // TSetRenderTarget without a target, which selects the window again.
  for (bool back : {false, true}) {
    const std::string project = R"({"class": "TKApplication", "Content": [{"class": "TRenderTarget", "name": "rt",
      "CustomWidth": 40, "HeightCode": 3}], "OnRender": [{"class": "TSetRenderTarget", "RenderTarget": "rt"})" +
                                std::string(back ? R"(, {"class": "TSetRenderTarget"})" : "") + "]}";
    BuildProject("target", project);
    RunResult run = Voxa("--headless --frames 2 --step 0.1 --size 96x72 --dump-state target.json target.dat");
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json state = nlohmann::json::parse(ReadFile(Path("target.json")));
    // The dump shows what the last selection left behind: 40 by 128 from the custom width and
    // height code 3, or the window's 96 by 72 once it is selected again.
    EXPECT_EQ(state["ViewportWidth"], back ? 96 : 40) << back;
    EXPECT_EQ(state["ViewportHeight"], back ? 72 : 128) << back;
  }
}

}  // namespace
}  // namespace voxa
