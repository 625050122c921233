// Construction of the application classes. Their property lists (names, types,
// defaults, flags) are kept in tests/golden/classes.txt.
#include <gtest/gtest.h>

#include <cstring>

#include "app/application.h"
#include "core/component.h"
#include "tests/class_table_checks.h"

namespace voxa {
namespace {

using testing::MakeAs;

TEST(AppClassesTest, NewApplicationHoldsItsDefaultsInTheRightFields) {
  auto app = MakeAs<TKApplication>();
  // Fatal, unlike the field checks after it, because they read through this pointer.
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->RenderPasses, 1);
  EXPECT_EQ(app->ScreenMode, 2);
  EXPECT_EQ(app->EscapeToQuit, 255);
  EXPECT_EQ(app->Fullscreen, 0);
  EXPECT_FLOAT_EQ(app->FOV, 45);
  EXPECT_FLOAT_EQ(app->ClipNear, 0.1f);
  EXPECT_FLOAT_EQ(app->ClipFar, 100);
  EXPECT_FLOAT_EQ(app->CameraPosition.z, 10);
  EXPECT_FLOAT_EQ(app->CameraPosition.x, 0);
  EXPECT_FLOAT_EQ(app->LightPosition.z, 1);
  const float ambient[4] = {0.4f, 0.4f, 0.4f, 1.0f};
  // Compared as raw bytes, which demands four adjacent floats with exactly these bits;
  // EXPECT_FLOAT_EQ would accept a difference of a few units in the last place.
  EXPECT_EQ(std::memcmp(&app->AmbientLightColor, ambient, sizeof ambient), 0);
  const float black[4] = {0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&app->ClearColor, black, sizeof black), 0);
  EXPECT_EQ(app->Caption, EmptyString);
  ASSERT_NE(app->Constants, nullptr);
  EXPECT_EQ(app->Constants->Owner, app.get());
  EXPECT_EQ(app->CurrentState, nullptr);
  EXPECT_FALSE(app->Terminating);
}

// The flags are bytes in which enabled is 255, not 1, so the exact value is checked; a plain truth
// test would let another non-zero byte pass.
TEST(AppClassesTest, AppStateStartsWithModelsAndCollisionsEnabled) {
  auto state = MakeAs<TAppState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->ModelUpdatesEnabled, 255);
  EXPECT_EQ(state->CollisionsEnabled, 255);
}

// Field of view and clip range match the application's defaults, but a camera starts at z = 0
// where the application's own CameraPosition has z = 10.
TEST(AppClassesTest, CameraDefaultsLandInTheirFields) {
  auto camera = MakeAs<TCamera>();
  ASSERT_NE(camera, nullptr);
  EXPECT_FLOAT_EQ(camera->OrthoZoom, 1.0f);
  EXPECT_FLOAT_EQ(camera->FOV, 45);
  EXPECT_FLOAT_EQ(camera->ClipNear, 0.1f);
  EXPECT_FLOAT_EQ(camera->ClipFar, 100);
  EXPECT_FLOAT_EQ(camera->Position.z, 0);
}

}  // namespace
}  // namespace voxa
