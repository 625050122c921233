#include <gtest/gtest.h>

#include "core/component.h"
#include "render/bitmap.h"
#include "render/render_components.h"
#include "tests/class_table_checks.h"

namespace voxa {
namespace {

using testing::ClassRow;
using testing::Make;
using testing::MakeAs;

const ClassRow kClasses[] = {
    VOXA_CLASS_ROW(1, TKBitmap, 6, {"Handle"}),
    VOXA_CLASS_ROW(2, TBitmapRect, 4, {}),
    VOXA_CLASS_ROW(3, TBitmapZoomRotate, 5, {}),
    VOXA_CLASS_ROW(4, TBitmapExpression, 3, {}),
    VOXA_CLASS_ROW(5, TBitmapFromFile, 7, {}),
    VOXA_CLASS_ROW(6, TBitmapBlur, 5, {}),
    VOXA_CLASS_ROW(7, TBitmapLoad, 2, {}),
    VOXA_CLASS_ROW(8, TBitmapCombine, 3, {}),
    VOXA_CLASS_ROW(9, TBitmapCells, 7, {}),
    VOXA_CLASS_ROW(10, TBitmapDistort, 2, {}),
    VOXA_CLASS_ROW(11, TBitmapPixels, 4, {}),
    VOXA_CLASS_ROW(12, TBitmapConvolution, 5, {}),
    VOXA_CLASS_ROW(13, TBitmapNoise, 8, {}),
    VOXA_CLASS_ROW(16, TMaterial, 14, {}),
    VOXA_CLASS_ROW(17, TMaterialTexture, 10, {}),
    VOXA_CLASS_ROW(35, TFont, 6, {}),
    VOXA_CLASS_ROW(42, TUseMaterial, 2, {}),
    VOXA_CLASS_ROW(43, TRenderMesh, 2, {}),
    VOXA_CLASS_ROW(44, TRenderTransform, 4, {}),
    VOXA_CLASS_ROW(45, TRenderSprite, 5, {}),
    VOXA_CLASS_ROW(46, TRenderBeams, 5, {}),
    VOXA_CLASS_ROW(47, TRenderTransformGroup, 5, {}),
    VOXA_CLASS_ROW(48, TRenderText, 18, {"CharX", "CharY", "CharI", "CharRotate", "CharScale"}),
    VOXA_CLASS_ROW(49, TRenderSetColor, 2, {}),
    VOXA_CLASS_ROW(50, TRenderNet, 8, {"Vertex", "TexCoord", "Color"}),
    VOXA_CLASS_ROW(51, TRenderParticles, 20, {"EmitColor", "EmitDirection"}),
    VOXA_CLASS_ROW(52, TShader, 8, {"ProgramHandle"}),
    VOXA_CLASS_ROW(53, TShaderVariable, 7, {}),
    VOXA_CLASS_ROW(54, TRenderTarget, 10, {}),
    VOXA_CLASS_ROW(55, TSetRenderTarget, 2, {}),
    VOXA_CLASS_ROW(56, TLight, 8, {}),
    VOXA_CLASS_ROW(119, TSpriteSheet, 3, {}),
    VOXA_CLASS_ROW(120, TTileSet, 5, {}),
    VOXA_CLASS_ROW(121, TRenderTile, 7, {}),
};

TEST(RenderClassesTest, IdsMapToTheirClassesWithTheExpectedPropertiesAndTransients) {
  testing::ExpectClassRows(kClasses);
  testing::ExpectPropIdsFollowDeclarationOrder(kClasses);
}

TEST(RenderClassesTest, EveryPropertyOwnsDistinctBytesInsideItsObject) {
  testing::ExpectPropertiesOwnDistinctBytes(kClasses);
}

struct PropRow {
  int ClassId;
  int PropId;
  const char* Name;
  PropType Type;
  bool ManagedRoot = false;
};

// Where inherited bases shift the numbering, the less common types, and the
// one string that is a managed root.
const PropRow kProps[] = {
    {1, 1, "Producers", PropType::ComponentList},
    {1, 2, "Width", PropType::Integer},
    {1, 5, "Handle", PropType::Integer},
    {2, 1, "UseBlankSource", PropType::Boolean},
    {2, 2, "Color", PropType::Color},
    {2, 3, "Area", PropType::Rect},
    {4, 1, "UseBlankSource", PropType::Boolean},
    {4, 2, "Expression", PropType::Expression},
    {5, 1, "BitmapFile", PropType::Binary},
    {10, 1, "Amount", PropType::Scalar},
    {12, 2, "KernelArray", PropType::ComponentRef},
    {13, 3, "Offset", PropType::Scalar},
    {13, 5, "ZOffset", PropType::Float},
    {16, 1, "Textures", PropType::ComponentList},
    {16, 12, "Font", PropType::ComponentRef},
    {16, 13, "Shader", PropType::ComponentRef},
    {17, 9, "Origin", PropType::Vector3},
    {47, 3, "Rotation", PropType::Vector3},
    {47, 4, "Children", PropType::ComponentList},
    {48, 1, "Text", PropType::String, true},
    {48, 12, "TextExpression", PropType::Expression},
    {48, 15, "CharI", PropType::Integer},
    {50, 7, "Color", PropType::Color},
    {51, 7, "SpeedRange", PropType::Scalar},
    {51, 15, "OnEmitExpression", PropType::Expression},
    {51, 19, "EmitDirection", PropType::Float},
    {52, 1, "VertexShaderSource", PropType::String, false},
    {52, 7, "ProgramHandle", PropType::Integer},
    {53, 4, "ValueArrayRef", PropType::ComponentRef},
    {54, 7, "ClearColor", PropType::Color},
    {56, 5, "SpotDirection", PropType::Vector3},
    {119, 2, "SpriteData", PropType::Binary},
    {121, 6, "MirrorVertical", PropType::Boolean},
};

TEST(RenderClassesTest, PropertiesSitAtTheirStoredPositions) {
  testing::ExpectPropertiesAtStoredPositions(kProps, [](const PropRow& row, const TKProperty& prop) {
    EXPECT_EQ(prop.ManagedRoot, row.ManagedRoot);
    EXPECT_FALSE(prop.NoClone);
  });
}

void ExpectColor(const Color& c, float r, float g, float b, float a) {
  EXPECT_EQ(c.r, r);
  EXPECT_EQ(c.g, g);
  EXPECT_EQ(c.b, b);
  EXPECT_EQ(c.a, a);
}

TEST(RenderClassesTest, NonZeroDefaultsLandInTheirFields) {
  auto material = MakeAs<TMaterial>();
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->WireframeWidth, 1.0f);
  ExpectColor(material->Color, 1, 1, 1, 1);
  ExpectColor(material->SpecularColor, 0, 0, 0, 0);
  EXPECT_NE(material->Light, 0);
  EXPECT_NE(material->ZBuffer, 0);
  EXPECT_EQ(material->DrawBackFace, 0);
  EXPECT_EQ(material->KeepColor, 0);

  auto texture = MakeAs<TMaterialTexture>();
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->TextureScale.x, 1.0f);
  EXPECT_EQ(texture->TextureScale.z, 1.0f);
  EXPECT_EQ(texture->Origin.x, 0.5f);
  EXPECT_EQ(texture->Origin.y, 0.5f);
  EXPECT_EQ(texture->Origin.z, 0.0f);

  auto bitmap = MakeAs<TKBitmap>();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Width, 64);
  EXPECT_EQ(bitmap->Height, 64);

  auto rect = MakeAs<TBitmapRect>();
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->UseBlankSource, 0);
  ExpectColor(rect->Color, 0.5f, 0.5f, 0.5f, 1);
  EXPECT_EQ(rect->Area.left, -0.2f);
  EXPECT_EQ(rect->Area.top, -0.2f);
  EXPECT_EQ(rect->Area.right, 0.2f);
  EXPECT_EQ(rect->Area.bottom, 0.2f);

  auto noise = MakeAs<TBitmapNoise>();
  ASSERT_NE(noise, nullptr);
  EXPECT_EQ(noise->StartOctave, 1);
  EXPECT_EQ(noise->Octaves, 3);
  EXPECT_EQ(noise->Persistence, 0.7f);
  EXPECT_EQ(noise->ZOffset, 42.0f);

  auto light = MakeAs<TLight>();
  ASSERT_NE(light, nullptr);
  EXPECT_NE(light->Enabled, 0);
  EXPECT_EQ(light->SpotDirection.z, -1.0f);
  EXPECT_EQ(light->SpotCutoff, 45.0f);

  auto target = MakeAs<TRenderTarget>();
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->WidthCode, 4);
  EXPECT_EQ(target->HeightCode, 4);
  EXPECT_NE(target->ClearBeforeUse, 0);
  EXPECT_EQ(target->AutoPowerOfTwo, 0);

  auto text = MakeAs<TRenderText>();
  ASSERT_NE(text, nullptr);
  ASSERT_NE(text->Text, nullptr);
  EXPECT_STREQ(text->Text, "");
  EXPECT_EQ(text->Scale, 1.0f);
  EXPECT_EQ(text->FloatMultiply, 1.0f);
  EXPECT_EQ(text->StretchY, 1.0f);

  auto particles = MakeAs<TRenderParticles>();
  ASSERT_NE(particles, nullptr);
  EXPECT_NE(particles->FollowModel, 0);
  EXPECT_EQ(particles->Particles.Count, 0);
  EXPECT_FALSE(particles->Particles.ReferenceOnly);

  auto beams = MakeAs<TRenderBeams>();
  ASSERT_NE(beams, nullptr);
  EXPECT_EQ(beams->Speed, 2.0f);
}

}  // namespace
}  // namespace voxa
