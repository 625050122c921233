#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/component.h"
#include "render/bitmap.h"
#include "render/renderer.h"

namespace voxa {
namespace {

std::unique_ptr<TKComponent> Make(int classId) {
  return std::unique_ptr<TKComponent>(CreateComponent(classId, nullptr));
}

template <class T>
std::unique_ptr<T> MakeAs(int classId) {
  TKComponent* component = CreateComponent(classId, nullptr);
  T* typed = dynamic_cast<T*>(component);
  if (!typed) delete component;
  return std::unique_ptr<T>(typed);
}

struct ClassRow {
  int Id;
  const char* Name;
  const std::type_info& Type;
  size_t Size;
  int PropertyCount;
  std::set<std::string> TransientNames;
};

#define ROW(id, T, count, ...) {id, #T, typeid(T), sizeof(T), count, __VA_ARGS__}
const ClassRow kClasses[] = {
    ROW(1, TKBitmap, 6, {"Handle"}),
    ROW(2, TBitmapRect, 4, {}),
    ROW(3, TBitmapZoomRotate, 5, {}),
    ROW(4, TBitmapExpression, 3, {}),
    ROW(5, TBitmapFromFile, 7, {}),
    ROW(6, TBitmapBlur, 5, {}),
    ROW(7, TBitmapLoad, 2, {}),
    ROW(8, TBitmapCombine, 3, {}),
    ROW(9, TBitmapCells, 7, {}),
    ROW(10, TBitmapDistort, 2, {}),
    ROW(11, TBitmapPixels, 4, {}),
    ROW(12, TBitmapConvolution, 5, {}),
    ROW(13, TBitmapNoise, 8, {}),
    ROW(16, TMaterial, 14, {}),
    ROW(17, TMaterialTexture, 10, {}),
    ROW(35, TFont, 6, {}),
    ROW(42, TUseMaterial, 2, {}),
    ROW(43, TRenderMesh, 2, {}),
    ROW(44, TRenderTransform, 4, {}),
    ROW(45, TRenderSprite, 5, {}),
    ROW(46, TRenderBeams, 5, {}),
    ROW(47, TRenderTransformGroup, 5, {}),
    ROW(48, TRenderText, 18, {"CharX", "CharY", "CharI", "CharRotate", "CharScale"}),
    ROW(49, TRenderSetColor, 2, {}),
    ROW(50, TRenderNet, 8, {"Vertex", "TexCoord", "Color"}),
    ROW(51, TRenderParticles, 20, {"EmitColor", "EmitDirection"}),
    ROW(52, TShader, 8, {"ProgramHandle"}),
    ROW(53, TShaderVariable, 7, {}),
    ROW(54, TRenderTarget, 10, {}),
    ROW(55, TSetRenderTarget, 2, {}),
    ROW(56, TLight, 8, {}),
    ROW(119, TSpriteSheet, 3, {}),
    ROW(120, TTileSet, 5, {}),
    ROW(121, TRenderTile, 7, {}),
};
#undef ROW

TEST(RenderClassesTest, IdsMapToTheirClassesWithTheExpectedPropertiesAndTransients) {
  for (const ClassRow& row : kClasses) {
    SCOPED_TRACE(row.Name);
    TKComponentInfo* info = GetInfoById(row.Id);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->Name, row.Name);
    EXPECT_TRUE(*info->ClassType == row.Type);

    auto component = Make(row.Id);
    ASSERT_NE(component, nullptr);
    const TKPropertyList& props = GetProperties(*component);
    ASSERT_EQ(props.Count, row.PropertyCount);
    std::set<std::string> names;
    std::set<std::string> transients;
    for (int i = 0; i < props.Count; ++i) {
      EXPECT_EQ(props.At(i)->PropId, i);
      names.insert(props.At(i)->Name);
      if (props.At(i)->Transient) transients.insert(props.At(i)->Name);
    }
    EXPECT_EQ(names.size(), size_t(props.Count)) << "property names repeat";
    EXPECT_EQ(transients, row.TransientNames);
  }
}

// A property bound to the wrong member (a copy-paste slip) shows up as two
// properties sharing bytes, or as a field outside the object.
TEST(RenderClassesTest, EveryPropertyOwnsDistinctBytesInsideItsObject) {
  for (const ClassRow& row : kClasses) {
    SCOPED_TRACE(row.Name);
    auto component = Make(row.Id);
    ASSERT_NE(component, nullptr);
    std::vector<std::pair<ptrdiff_t, ptrdiff_t>> spans;
    for (TKProperty* prop : GetProperties(*component)) {
      EXPECT_EQ(prop->ExternalAddress, nullptr) << prop->Name;
      ptrdiff_t end = prop->Offset + PropertyCopyWidth(prop->Type);
      EXPECT_GE(prop->Offset, 0) << prop->Name;
      EXPECT_LE(end, ptrdiff_t(row.Size)) << prop->Name;
      spans.emplace_back(prop->Offset, end);
    }
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first);
  }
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
  for (const PropRow& row : kProps) {
    SCOPED_TRACE(std::string(GetInfoById(row.ClassId) ? GetInfoById(row.ClassId)->Name : "?") + "." +
                 row.Name);
    auto component = Make(row.ClassId);
    ASSERT_NE(component, nullptr);
    const TKProperty* prop = GetProperties(*component).GetById(row.PropId);
    ASSERT_NE(prop, nullptr);
    EXPECT_STREQ(prop->Name, row.Name);
    EXPECT_EQ(prop->Type, row.Type);
    EXPECT_EQ(prop->ManagedRoot, row.ManagedRoot);
    EXPECT_FALSE(prop->NoClone);
  }
}

void ExpectColor(const Color& c, float r, float g, float b, float a) {
  EXPECT_EQ(c.r, r);
  EXPECT_EQ(c.g, g);
  EXPECT_EQ(c.b, b);
  EXPECT_EQ(c.a, a);
}

TEST(RenderClassesTest, NonZeroDefaultsLandInTheirFields) {
  auto material = MakeAs<TMaterial>(16);
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->WireframeWidth, 1.0f);
  ExpectColor(material->Color, 1, 1, 1, 1);
  ExpectColor(material->SpecularColor, 0, 0, 0, 0);
  EXPECT_NE(material->Light, 0);
  EXPECT_NE(material->ZBuffer, 0);
  EXPECT_EQ(material->DrawBackFace, 0);
  EXPECT_EQ(material->KeepColor, 0);

  auto texture = MakeAs<TMaterialTexture>(17);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->TextureScale.x, 1.0f);
  EXPECT_EQ(texture->TextureScale.z, 1.0f);
  EXPECT_EQ(texture->Origin.x, 0.5f);
  EXPECT_EQ(texture->Origin.y, 0.5f);
  EXPECT_EQ(texture->Origin.z, 0.0f);

  auto bitmap = MakeAs<TKBitmap>(1);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Width, 64);
  EXPECT_EQ(bitmap->Height, 64);

  auto rect = MakeAs<TBitmapRect>(2);
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->UseBlankSource, 0);
  ExpectColor(rect->Color, 0.5f, 0.5f, 0.5f, 1);
  EXPECT_EQ(rect->Area.left, -0.2f);
  EXPECT_EQ(rect->Area.top, -0.2f);
  EXPECT_EQ(rect->Area.right, 0.2f);
  EXPECT_EQ(rect->Area.bottom, 0.2f);

  auto noise = MakeAs<TBitmapNoise>(13);
  ASSERT_NE(noise, nullptr);
  EXPECT_EQ(noise->StartOctave, 1);
  EXPECT_EQ(noise->Octaves, 3);
  EXPECT_EQ(noise->Persistence, 0.7f);
  EXPECT_EQ(noise->ZOffset, 42.0f);

  auto light = MakeAs<TLight>(56);
  ASSERT_NE(light, nullptr);
  EXPECT_NE(light->Enabled, 0);
  EXPECT_EQ(light->SpotDirection.z, -1.0f);
  EXPECT_EQ(light->SpotCutoff, 45.0f);

  auto target = MakeAs<TRenderTarget>(54);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->WidthCode, 4);
  EXPECT_EQ(target->HeightCode, 4);
  EXPECT_NE(target->ClearBeforeUse, 0);
  EXPECT_EQ(target->AutoPowerOfTwo, 0);

  auto text = MakeAs<TRenderText>(48);
  ASSERT_NE(text, nullptr);
  ASSERT_NE(text->Text, nullptr);
  EXPECT_STREQ(text->Text, "");
  EXPECT_EQ(text->Scale, 1.0f);
  EXPECT_EQ(text->FloatMultiply, 1.0f);
  EXPECT_EQ(text->StretchY, 1.0f);

  auto particles = MakeAs<TRenderParticles>(51);
  ASSERT_NE(particles, nullptr);
  EXPECT_NE(particles->FollowModel, 0);
  EXPECT_EQ(particles->Particles.Count, 0);
  EXPECT_FALSE(particles->Particles.ReferenceOnly);

  auto beams = MakeAs<TRenderBeams>(46);
  ASSERT_NE(beams, nullptr);
  EXPECT_EQ(beams->Speed, 2.0f);
}

}  // namespace
}  // namespace voxa
