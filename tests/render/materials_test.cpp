// Materials and drawing producers on the recording null driver: what they ask of
// a driver, checked without a graphics context.
#include "render/materials.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "render/bitmap.h"
#include "render/null_driver.h"
#include "render/render_components.h"
#include "tests/support/fixed_render_host.h"

namespace voxa {
namespace {

using Arguments = std::vector<std::vector<float>>;

// Keeps the order of the calls and drops their names, so a test can compare one nested literal
// with a filtered call list and check values, count and order at once.
Arguments ArgumentsOf(const std::vector<DriverCall>& calls) {
  Arguments arguments;
  for (const DriverCall& call : calls) arguments.push_back(call.arguments);
  return arguments;
}

// The state calls in order, each as its name and arguments.
std::vector<std::string> StateCalls(const TNullDriver& driver) {
  // Only these names count as state. Texture binds, uploads and draws are recorded by the same
  // driver but left out, so an expected list need not mention them.
  static const std::set<std::string> kState = {"SetSurface",     "SetLighting", "SetShading", "SetLineWidth",
                                               "SetDepthBuffer", "SetCulling",  "SetBlend"};
  std::vector<std::string> calls;
  for (const DriverCall& call : driver.Calls) {
    if (!kState.contains(call.name)) continue;
    std::ostringstream text;
    text << call.name;
    // Stream output writes a whole float without decimals, so SetLighting with 1 becomes
    // "SetLighting 1"; std::to_string would give "1.000000" and match none of the expected texts.
    for (float argument : call.arguments) text << " " << argument;
    calls.push_back(text.str());
  }
  return calls;
}

class OnTheNullDriver : public ::testing::Test {
 protected:
  // The members are built before this body runs, in the order they are declared, so the host is
  // already installed as the running one when it gets its driver. A test body never sees it
  // without one.
  OnTheNullDriver() { host.driver = &driver; }
  // This body runs before the members are destroyed, and owner, declared last, goes first.
  // Clearing the pointer here keeps the driver from holding a material that goes away with owner.
  ~OnTheNullDriver() override { driver.CurrentMaterial = nullptr; }

  // The material is created into owner's list, so tests use the plain pointer and do not delete
  // it.
  TMaterial* NewMaterial() { return Create<TMaterial>(owner->Children); }

  TNullDriver driver;
  testing::FixedRenderHost host;
  testing::ScopedRenderHost running{&host};
  std::unique_ptr<TLogicalGroup> owner{Create<TLogicalGroup>()};
};

TEST_F(OnTheNullDriver, AMaterialSendsOnlyTheStateThatDiffersFromThePreviousOne) {
  struct Case {
    const char* name;
    GraphicsPipelineCode pipeline;
    void (*change)(TMaterial& next);
    // When true, the next material is applied straight after nullptr. Otherwise an unchanged
    // material comes first, and the expected calls are just the difference between the two.
    bool fromNone;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"the first material: everything",
       GraphicsPipelineCode::FixedFunction,
       [](TMaterial&) {},
       true,
       {"SetSurface 0", "SetLighting 1", "SetShading 0", "SetLineWidth 1", "SetDepthBuffer 1", "SetCulling 1",
        "SetBlend 0"}},
      {"blending",
       GraphicsPipelineCode::FixedFunction,
       [](TMaterial& m) { m.Blend = uint8_t(BlendCode::Alpha); },
       false,
       {"SetSurface 0", "SetBlend 1"}},
      {"no depth buffer, both faces, no light",
       GraphicsPipelineCode::FixedFunction,
       [](TMaterial& m) {
         // The driver call is about culling, the property about drawing back faces, so the values
         // are opposite: DrawBackFace 1 is expected as "SetCulling 0".
         m.ZBuffer = 0;
         m.DrawBackFace = 1;
         m.Light = 0;
       },
       false,
       {"SetSurface 0", "SetLighting 0", "SetDepthBuffer 0", "SetCulling 0"}},
      {"the programmable pipeline has no fixed-function lighting",
       GraphicsPipelineCode::Programmable,
       [](TMaterial& m) {
         // On the fixed-function pipeline the same Light value is expected to send "SetLighting
         // 0"; here the expected list is empty, without even the SetSurface call that the other
         // cases have.
         m.Light = 0;
         m.Shininess = 8;
       },
       false,
       {}},
  };
  for (const Case& c : cases) {
    driver.Kind = uint8_t(c.pipeline);
    TMaterial* previous = NewMaterial();
    TMaterial* next = NewMaterial();
    c.change(*next);
    // The driver is shared by all cases, so the material left by the previous case is dropped
    // first. Without this, the first comparison would start from that case's changes.
    UseMaterial(driver, nullptr);
    if (!c.fromNone) UseMaterial(driver, previous);
    // Clearing after the previous material and before the next leaves only the calls of the switch
    // itself in the record.
    driver.Calls.clear();
    UseMaterial(driver, next);
    EXPECT_EQ(StateCalls(driver), c.expected) << c.name;
  }
}

// Filling polygons again after outlines brings the line width back to 1 before
// the new material's width is compared with the previous one's.
TEST_F(OnTheNullDriver, LeavingWireframeResetsTheLineWidth) {
  TMaterial* wireframe = NewMaterial();
  wireframe->Shading = uint8_t(ShadingCode::Wireframe);
  wireframe->WireframeWidth = 3;
  TMaterial* smooth = NewMaterial();
  smooth->WireframeWidth = 3;
  UseMaterial(driver, wireframe);
  driver.Calls.clear();
  UseMaterial(driver, smooth);
  // Both materials have width 3, so comparing them finds no difference and no "SetLineWidth 3"
  // follows. The 1 comes from leaving wireframe alone, and it is sent before the shading changes.
  EXPECT_EQ(StateCalls(driver), (std::vector<std::string>{"SetSurface 0", "SetLineWidth 1", "SetShading 0"}));
}

// BindTextureUnit's arguments: unit, texture (-1 for none), sphere map, wrap.
TEST_F(OnTheNullDriver, TextureUnitsGetTheMaterialsTexturesAndUnitsItDoesNotUseSwitchOff) {
  std::unique_ptr<TKBitmap> bitmap(Create<TKBitmap>());
  bitmap->Width = 8;
  bitmap->Height = 4;
  std::unique_ptr<TRenderTarget> target(Create<TRenderTarget>());
  // The order of creation decides the unit: the clamped bitmap texture becomes unit 0 and the
  // render target unit 1.
  TMaterial* two = NewMaterial();
  auto* clamped = Create<TMaterialTexture>(two->Textures);
  clamped->Texture = bitmap.get();
  clamped->TextureWrapMode = uint8_t(TextureWrapModeCode::ClampToEdge);
  clamped->TexCoordSource = uint8_t(TexCoordSourceCode::Geometry);
  Create<TMaterialTexture>(two->Textures)->RenderTarget = target.get();

  UseMaterial(driver, two);
  const auto uploads = driver.CallsNamed("UploadTexture");
  ASSERT_EQ(uploads.size(), 1u) << "the bitmap is made on first use";
  EXPECT_EQ(uploads[0].arguments[1], 8);
  EXPECT_EQ(uploads[0].arguments[2], 4);
  // Read only after UseMaterial, because the texture is made on first use. It becomes a float
  // because the driver records every argument as one.
  const float name = float(bitmap->Handle);
  const float mirrored = float(TextureWrap::MirroredRepeat), clamp = float(TextureWrap::ClampToEdge);
  // Unit 1 is bound before unit 0. It has texture 0, sphere map 1 and the default mirrored wrap,
  // while unit 0 has the bitmap's name, sphere map 0 from the Geometry source, and the clamp set
  // above.
  EXPECT_EQ(ArgumentsOf(driver.CallsNamed("BindTextureUnit")), (Arguments{{1, 0, 1, mirrored}, {0, name, 0, clamp}}))
      << "a render target not yet drawn into shows texture 0, sphere-mapped by default";

  driver.Calls.clear();
  UseMaterial(driver, DefaultMaterial);
  EXPECT_EQ(ArgumentsOf(driver.CallsNamed("BindTextureUnit")), (Arguments{{1, -1, 1, mirrored}, {0, -1, 1, mirrored}}));
  driver.CurrentMaterial = nullptr;
}

// A drawing producer draws between BeginOffscreen and EndOffscreen, reads the
// picture back before the end, and the bitmap keeps the last texture made of it.
TEST_F(OnTheNullDriver, DrawingProducersDrawOffscreenAndKeepWhatTheyRead) {
  std::unique_ptr<TKBitmap> bitmap(Create<TKBitmap>());
  bitmap->Width = 16;
  bitmap->Height = 8;
  auto* red = Create<TBitmapRect>(bitmap->Producers);
  // The blank source makes the first rectangle start from nothing. The second keeps the default
  // and so draws over the picture made by the first, which the bind check below relies on.
  red->UseBlankSource = 1;
  red->Color = {1, 0, 0, 1};
  Create<TBitmapRect>(bitmap->Producers)->Color = {0, 0, 1, 1};
  bitmap->Refresh();

  int open = 0, pictures = 0;
  bool readBeforeEnd = false;
  float lastUpload = 0, firstPicture = 0;
  std::vector<float> boundWhileOpen;
  for (const DriverCall& call : driver.Calls) {
    if (call.name == "BeginOffscreen") {
      EXPECT_EQ(call.arguments, (std::vector<float>{16, 8}));
      open++;
      // Reset at each start, so that a read during the first picture cannot pass for one in the
      // second.
      readBeforeEnd = false;
    } else if (call.name == "EndOffscreen") {
      EXPECT_TRUE(readBeforeEnd);
      // The latest upload when the first picture ends is taken as that picture's texture, which
      // holds only if the upload is made before EndOffscreen.
      if (++pictures == 1) firstPicture = lastUpload;
      open--;
    } else if (call.name == "ReadPixels") {
      readBeforeEnd = open > 0;
    } else if (call.name == "RenderArrays") {
      EXPECT_GT(open, 0) << "drawn outside an offscreen picture";
    } else if (call.name == "BindTextureUnit" && call.arguments[1] >= 0) {
      boundWhileOpen.push_back(call.arguments[1]);
    } else if (call.name == "UploadTexture") {
      lastUpload = call.arguments.back();
    }
  }
  EXPECT_EQ(pictures, 2);
  EXPECT_EQ(open, 0);
  // One entry means that the first rectangle bound no texture and the second bound exactly the
  // first picture's. Binds of -1 were skipped above.
  EXPECT_EQ(boundWhileOpen, std::vector<float>{firstPicture}) << "the second rectangle draws over the first picture";
  EXPECT_EQ(float(bitmap->Handle), lastUpload);
  for (const DriverCall& deleted : driver.CallsNamed("DeleteTexture"))
    EXPECT_NE(deleted.arguments[0], lastUpload) << "the bitmap's texture is not deleted";
}

}  // namespace
}  // namespace voxa
