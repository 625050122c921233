// The application's cameras load the driver's matrices (headless window).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "app/application.h"
#include "core/project_reader.h"
#include "platform/platform.h"
#include "render/gl_drivers.h"

namespace voxa {
namespace {

// Each test runs twice, once with GraphicsPipeline 0 and once with 1, so both pipelines must give
// the same matrices.
class CameraHeadless : public ::testing::TestWithParam<uint8_t> {
 protected:
  std::unique_ptr<TKApplication> app;

  void SetUp() override {
    InitPlatform({.headless = true});
    app.reset(static_cast<TKApplication*>(CreateComponent(ClassId::TKApplication, nullptr)));
    // The pipeline and the size are set before OpenWindow, which leaves Driver filled in; 80 by 40
    // gives the aspect of 2 the tests below count on.
    app->GraphicsPipeline = GetParam();
    app->Options.width = 80;
    app->Options.height = 40;
    app->OpenWindow();
    ASSERT_NE(app->Driver, nullptr);
  }
  void TearDown() override {
    app->CloseWindow();
    app.reset();
  }

  Matrix4 Current(int mode) {
    Matrix4 matrix;
    app->Driver->GetMatrix(mode, matrix);
    return matrix;
  }
};

void ExpectMatrixNear(const Matrix4& actual, const float (&expected)[16]) {
  for (int i = 0; i < 16; i++) EXPECT_NEAR(actual.m[i], expected[i], 1e-5) << "element " << i;
}

TEST_P(CameraHeadless, DefaultCameraLooksDownMinusZFromTen) {
  app->ApplyCamera();
  // 45 degrees is the full vertical angle, so dividing by 360 gives half of it in radians: f = 1 /
  // tan(22.5 degrees), about 2.414, and f / aspect about 1.207.
  const float f = 1 / std::tan(45 * float(M_PI) / 360), aspect = 2, n = 0.1f, far = 100;
  const float projection[16] = {
      f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, -(n + far) / (far - n), -1, 0, 0, -2 * n * far / (far - n), 0};
  ExpectMatrixNear(Current(1), projection);
  const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -10, 1};
  ExpectMatrixNear(Current(0), view);
}

TEST_P(CameraHeadless, OrthographicCameraRotatesAboutXThenYThenZ) {
  auto* camera = Create<TCamera>(app->Content);
  camera->Kind = 1;
  camera->OrthoZoom = 2;
  // With these planes the depth scale is -2 / (11 - 1) = -0.2 and the depth offset -(11 + 1) / (11
  // - 1) = -1.2.
  camera->ClipNear = 1;
  camera->ClipFar = 11;
  camera->Position = {1, 2, 3};
  camera->Rotation = {0.25f, 0, 0};  // a quarter turn about x
  PropertyValue value;
  value.Component = camera;
  SetProperty(*app, *app->Properties().GetByName("Camera"), value);
  app->ApplyCamera();
  // Half height 2, half width 4, depth 1..11.
  const float projection[16] = {0.25f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, -0.2f, 0, 0, 0, -1.2f, 1};
  ExpectMatrixNear(Current(1), projection);
  // Rx(90) · T(-1, -2, -3): y' = -z, z' = y.
  const float view[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, -1, 3, -2, 1};
  // The translation sits in elements 12 to 14: (-1, -2, -3) turned about x becomes (-1, 3, -2).
  ExpectMatrixNear(Current(0), view);
}

INSTANTIATE_TEST_SUITE_P(BothPipelines, CameraHeadless, ::testing::Values(uint8_t(0), uint8_t(1)));

}  // namespace
}  // namespace voxa
