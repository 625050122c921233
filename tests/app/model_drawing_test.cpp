// The models' part of a render pass, seen through the calls a recording driver
// receives: each model's transform, and depth-ordered models drawn last, far to near.
#include <gtest/gtest.h>

#include <vector>

#include "app/application.h"
#include "render/null_driver.h"
#include "scene/models.h"
#include "tests/support/application.h"
#include "vm/vm.h"

namespace voxa {
namespace {

class ModelDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    driver = new TNullDriver();
    app->Driver = driver;  // the application frees it
  }
  TModel* Spawned(Vector3 position, uint8_t category = 0, bool depthSorted = false) {
    auto* model = Create<TModel>(app->Components);
    model->Position = position;
    model->Category = category;
    model->RenderOrder = uint8_t(depthSorted ? ModelRenderOrderCode::DepthSorted : ModelRenderOrderCode::Normal);
    app->Models->Spawn(*model);
    return model;
  }
  // The x of every translation: one per model drawn, in drawing order.
  std::vector<float> DrawnXs() const {
    std::vector<float> xs;
    for (const DriverCall& call : driver->CallsNamed("Translate")) xs.push_back(call.arguments[0]);
    return xs;
  }

  std::unique_ptr<TKApplication> app = testing::NewApplication();
  TNullDriver* driver = nullptr;
};

TEST_F(ModelDrawing, EachModelIsDrawnWithTranslationRotationAndScale) {
  TModel* model = Spawned({1, 2, 3});
  model->Rotation = {0.25f, 0, 0.5f};
  model->Scale = {2, 1, 1};
  RenderModels(*app);
  std::vector<std::string> names;
  for (const DriverCall& call : driver->Calls) names.push_back(call.name);
  EXPECT_EQ(names, (std::vector<std::string>{"PushMatrix", "Translate", "Rotate", "Rotate", "UpdateNormalMatrix",
                                             "Scale", "PopMatrix"}));
  EXPECT_EQ(driver->Calls[2].arguments, (std::vector<float>{180, 0, 0, 1})) << "z first";
  EXPECT_EQ(driver->Calls[3].arguments, (std::vector<float>{90, 1, 0, 0}));
  EXPECT_EQ(CurrentModel, nullptr) << "cleared after the pass";

  driver->Calls.clear();
  model->Rotation = {};
  model->Scale = {1, 1, 1};
  RenderModels(*app);
  EXPECT_TRUE(driver->CallsNamed("Rotate").empty());
  EXPECT_TRUE(driver->CallsNamed("Scale").empty()) << "a scale of exactly 1 is skipped";
}

TEST_F(ModelDrawing, DepthOrderedModelsComeLastFarToNear) {
  // A projection that turns distance in front of the camera (-z) into depth.
  Matrix4 projection;
  projection.m[0] = projection.m[5] = projection.m[15] = 1;
  projection.m[10] = -1;
  driver->SetMatrix(1, projection);
  Spawned({1, 0, -5}, 0, true);
  Spawned({2, 0, 0}, 1);
  Spawned({3, 0, -20}, 1, true);
  Spawned({4, 0, -5}, 2, true);  // as deep as 1, collected later: drawn before it
  Spawned({5, 0, -1}, 2);
  RenderModels(*app);
  EXPECT_EQ(DrawnXs(), (std::vector<float>{2, 5, 3, 4, 1}));
  EXPECT_EQ(driver->CallsNamed("GetMatrix").size(), 2u) << "matrices read once per pass";
}

TEST_F(ModelDrawing, WithoutDepthOrderedModelsNoMatrixIsRead) {
  Spawned({1, 0, 0});
  RenderModels(*app);
  EXPECT_TRUE(driver->CallsNamed("GetMatrix").empty());
}

TEST_F(ModelDrawing, TheTransformOfTheModelBeingDrawnCanBeAppliedAgain) {
  TModel* model = Spawned({4, 5, 6});
  ReapplyModelTransform(*app);
  EXPECT_TRUE(driver->Calls.empty()) << "no model is being drawn";
  CurrentModel = model;
  ReapplyModelTransform(*app);
  CurrentModel = nullptr;
  ASSERT_EQ(driver->CallsNamed("Translate").size(), 1u);
  EXPECT_EQ(driver->CallsNamed("Translate")[0].arguments, (std::vector<float>{4, 5, 6}));
}

}  // namespace
}  // namespace voxa
