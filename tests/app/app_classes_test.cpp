#include <gtest/gtest.h>

#include <cstring>

#include "app/application.h"
#include "core/component.h"
#include "tests/class_table_checks.h"

namespace voxa {
namespace {

using testing::ClassRow;
using testing::MakeAs;
using testing::Prop;

const ClassRow kClasses[] = {
    VOXA_CLASS_ROW(
        63, TKApplication, 51,
        {"DeltaTime", "Time", "FpsCounter", "CurrentRenderPass", "MousePosition", "MouseWheelDelta", "WindowHandle",
         "ViewportX", "ViewportY", "ViewportWidth", "ViewportHeight", "ScreenHeight", "ScreenWidth"}),
    VOXA_CLASS_ROW(64, TAppState, 8, {}),
    VOXA_CLASS_ROW(65, TSetAppState, 2, {}),
    VOXA_CLASS_ROW(67, TCamera, 8, {}),
};

TEST(AppClassesTest, IdsMapToTheirClassesWithTheExpectedPropertyCountAndTransients) {
  testing::ExpectClassRows(kClasses);
}

// Scripts address properties by position and write them through the field's
// offset, so a property bound to the wrong field corrupts its neighbour.
TEST(AppClassesTest, PropIdsFollowDeclarationOrderAndFieldsDoNotOverlap) {
  testing::ExpectPropIdsFollowDeclarationOrder(kClasses);
  testing::ExpectPropertiesOwnDistinctBytes(kClasses);
}

TEST(AppClassesTest, ApplicationPropIdsThatScriptsAndTheFileFormatRelyOn) {
  auto app = MakeAs<TKApplication>();
  ASSERT_NE(app, nullptr);
  struct Row {
    const char* Name;
    int PropId;
    PropType Type;
  };
  const Row rows[] = {
      {"OnLoaded", 1, PropType::ComponentList},    {"Content", 8, PropType::ComponentList},
      {"Caption", 9, PropType::String},            {"DeltaTime", 10, PropType::Float},
      {"GraphicsPipeline", 12, PropType::Byte},    {"MousePosition", 15, PropType::Vector3},
      {"ClearColor", 20, PropType::Color},         {"Fullscreen", 22, PropType::Boolean},
      {"ScreenMode", 25, PropType::Byte},          {"Camera", 31, PropType::ComponentRef},
      {"FOV", 35, PropType::Float},                {"EscapeToQuit", 39, PropType::Boolean},
      {"ViewportX", 42, PropType::Integer},        {"ScreenHeight", 46, PropType::Integer},
      {"ScreenWidth", 47, PropType::Integer},      {"Constants", 48, PropType::ComponentList},
      {"NoSound", 50, PropType::Boolean},
  };
  for (const Row& row : rows) {
    const TKProperty& property = Prop(*app, row.Name);
    EXPECT_EQ(property.PropId, row.PropId) << row.Name;
    EXPECT_EQ(property.Type, row.Type) << row.Name;
  }
  EXPECT_TRUE(Prop(*app, "Caption").ManagedRoot);
  // Changes that must take effect at once go through setters.
  for (const char* name : {"Caption", "ScreenMode", "Camera"}) EXPECT_NE(Prop(*app, name).Setter, nullptr) << name;
  EXPECT_EQ(Prop(*app, "FOV").Setter, nullptr);
}

TEST(AppClassesTest, NewApplicationHoldsItsDefaultsInTheRightFields) {
  auto app = MakeAs<TKApplication>();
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
  EXPECT_EQ(std::memcmp(&app->AmbientLightColor, ambient, sizeof ambient), 0);
  const float black[4] = {0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&app->ClearColor, black, sizeof black), 0);
  EXPECT_EQ(app->Caption, EmptyString);
  ASSERT_NE(app->Constants, nullptr);
  EXPECT_EQ(app->Constants->Owner, app.get());
  EXPECT_EQ(app->CurrentState, nullptr);
  EXPECT_FALSE(app->Terminating);
}

TEST(AppClassesTest, AppStateAddsItsSwitchesAfterTheFiveStateLists) {
  auto state = MakeAs<TAppState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(Prop(*state, "OnLeave").PropId, 5);
  const TKProperty& models = Prop(*state, "ModelUpdatesEnabled");
  EXPECT_EQ(models.PropId, 6);
  EXPECT_EQ(models.Type, PropType::Boolean);
  EXPECT_EQ(models.DefaultValue.Byte, 255);
  EXPECT_EQ(Prop(*state, "CollisionsEnabled").PropId, 7);
  EXPECT_EQ(state->ModelUpdatesEnabled, 255);
  EXPECT_EQ(state->CollisionsEnabled, 255);
}

TEST(AppClassesTest, SetAppStateAndCameraOperands) {
  auto set = MakeAs<TSetAppState>();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(Prop(*set, "State").PropId, 1);
  EXPECT_EQ(Prop(*set, "State").Type, PropType::ComponentRef);

  auto camera = MakeAs<TCamera>();
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(Prop(*camera, "Kind").PropId, 1);
  EXPECT_EQ(Prop(*camera, "OrthoZoom").PropId, 6);
  EXPECT_EQ(Prop(*camera, "FOV").PropId, 7);
  EXPECT_FLOAT_EQ(camera->OrthoZoom, 1.0f);
  EXPECT_FLOAT_EQ(camera->FOV, 45);
  EXPECT_FLOAT_EQ(camera->ClipNear, 0.1f);
  EXPECT_FLOAT_EQ(camera->ClipFar, 100);
  EXPECT_FLOAT_EQ(camera->Position.z, 0);
}

}  // namespace
}  // namespace voxa
