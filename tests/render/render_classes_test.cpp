// Construction of the render classes. Their property lists are kept in
// tests/golden/classes.txt.
#include <gtest/gtest.h>

#include "core/component.h"
#include "render/bitmap.h"
#include "render/render_components.h"
#include "tests/class_table_checks.h"

namespace voxa {
namespace {

using testing::MakeAs;

// Channels are compared exactly, which suits defaults that are stored and not computed. EXPECT
// keeps going, so one call reports each channel that differs.
void ExpectColor(const Color& c, float r, float g, float b, float a) {
  EXPECT_EQ(c.r, r);
  EXPECT_EQ(c.g, g);
  EXPECT_EQ(c.b, b);
  EXPECT_EQ(c.a, a);
}

// Each object is checked for null with ASSERT before its fields are read. A null therefore ends
// the whole test, and the classes further down go unchecked.
TEST(RenderClassesTest, NonZeroDefaultsLandInTheirFields) {
  auto material = MakeAs<TMaterial>();
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->WireframeWidth, 1.0f);
  ExpectColor(material->Color, 1, 1, 1, 1);
  ExpectColor(material->SpecularColor, 0, 0, 0, 0);
  // Flags count as set when they are non-zero, so they are compared with 0 and not with 1.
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
  // The texture origin is the middle in x and y only; z stays at 0.
  EXPECT_EQ(texture->Origin.z, 0.0f);

  auto bitmap = MakeAs<TKBitmap>();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Width, 64);
  EXPECT_EQ(bitmap->Height, 64);

  auto rect = MakeAs<TBitmapRect>();
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->UseBlankSource, 0);
  ExpectColor(rect->Color, 0.5f, 0.5f, 0.5f, 1);
  // The f suffix matters here: 0.2 as a double differs from the stored float, and EXPECT_EQ allows
  // no tolerance.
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
  // Text starts as an empty string and not as a null pointer, which EXPECT_STREQ would treat as
  // different.
  ASSERT_NE(text->Text, nullptr);
  EXPECT_STREQ(text->Text, "");
  EXPECT_EQ(text->Scale, 1.0f);
  EXPECT_EQ(text->FloatMultiply, 1.0f);
  EXPECT_EQ(text->StretchY, 1.0f);

  auto particles = MakeAs<TRenderParticles>();
  ASSERT_NE(particles, nullptr);
  EXPECT_NE(particles->FollowModel, 0);
  // A new emitter has no particles until it is updated, even though its other fields are filled
  // in.
  EXPECT_EQ(particles->Particles.Count, 0);
  EXPECT_FALSE(particles->Particles.ReferenceOnly);

  auto beams = MakeAs<TRenderBeams>();
  ASSERT_NE(beams, nullptr);
  EXPECT_EQ(beams->Speed, 2.0f);
}

}  // namespace
}  // namespace voxa
