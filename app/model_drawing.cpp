// The models' part of a render pass: each model drawn with its transform, the
// depth-ordered ones after the others, far to near.

#include <algorithm>

#include "app/application.h"
#include "math/vector_math.h"
#include "render/gl_drivers.h"
#include "render/render_commands.h"
#include "scene/models.h"
#include "vm/vm.h"

namespace voxa {

namespace {

void DrawModel(TGLDriverBase& driver, TModel& model) {
  // Left current: the render pass clears it at the end.
  CurrentModel = &model;
  // The saved matrix holds the camera, so each model starts from it and not from the previous
  // model's transform.
  driver.PushMatrix();
  ApplyModelTransform(driver, model);
  model.OnRender->ExecuteCommands();
  if (model.CurrentState) model.CurrentState->OnRender->ExecuteCommands();
  driver.PopMatrix();
}

// z of the clip-space position, before the perspective division.
float ClipDepth(const Matrix4& m, const Vector3& p) { return m.m[2] * p.x + m.m[6] * p.y + m.m[10] * p.z + m.m[14]; }

void DrawDepthSorted(TGLDriverBase& driver, TKArrayList& depthList) {
  // The cast holds because RenderModels puts nothing but TModel pointers in this list.
  auto** begin = reinterpret_cast<TModel**>(depthList.Items);
  std::stable_sort(begin, begin + depthList.Count,
                   [](const TModel* a, const TModel* b) { return a->ViewDepth < b->ViewDepth; });
  // The sort is ascending and the walk runs backwards: depths 3, 8, 5 are drawn as 8, 5, 3. Models
  // of equal depth come out in reverse list order.
  for (int32_t i = depthList.Count - 1; i >= 0; i--) DrawModel(driver, *static_cast<TModel*>(depthList.Get(i)));
}

}  // namespace

// Models that are not depth-sorted are drawn as they are met; the others are collected and drawn
// after every category has been walked.
void RenderModels(TKApplication& application) {
  if (!application.Models || !application.Driver) return;
  TGLDriverBase& driver = *application.Driver;
  TModels& models = *application.Models;
  TKArrayList& depthList = *application.DepthList;
  depthList.Clear();
  Matrix4 toClip;
  bool matricesRead = false;
  for (int32_t c = 0; c < models.CategoryCount(); c++) {
    TKArrayList& list = models.CategoryList(c);
    for (int32_t i = 0; i < list.Count; i++) {
      auto* model = static_cast<TModel*>(list.Get(i));
      if (model->GetRenderOrder() != ModelRenderOrderCode::DepthSorted) {
        DrawModel(driver, *model);
        continue;
      }
      // The matrices are read once, for the first depth-sorted model, and not at all when there is
      // none. DrawModel restores the model-view matrix, so models drawn earlier do not disturb it.
      if (!matricesRead) {
        Matrix4 projection, modelView;
        driver.GetMatrix(1, projection);
        driver.GetMatrix(0, modelView);
        toClip = MatrixMultiply(projection, modelView);
        matricesRead = true;
      }
      // Only the model's origin is measured, so its size plays no part in the order.
      model->ViewDepth = ClipDepth(toClip, model->Position);
      depthList.Add(model);
    }
  }
  DrawDepthSorted(driver, depthList);
  // Emptied so that no pointer to a model that may be deleted is kept between passes.
  depthList.Clear();
  CurrentModel = nullptr;
}

void ReapplyModelTransform(TKApplication& application) {
  // Does nothing when CurrentModel is null, as RenderModels leaves it.
  auto* model = dynamic_cast<TModel*>(CurrentModel);
  if (model && application.Driver) ApplyModelTransform(*application.Driver, *model);
}

}  // namespace voxa
