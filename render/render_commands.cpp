// What the geometry, transform and colour commands do with the driver.
#include "render/render_commands.h"

#include <algorithm>

#include "core/typed_reference.h"
#include "math/vector_math.h"
#include "render/gl_drivers.h"
#include "render/materials.h"
#include "render/render_components.h"
#include "render/render_host.h"
#include "scene/meshes.h"
#include "scene/models.h"
#include "vm/vm.h"

namespace voxa {

namespace {

// Unlike ApplyModelTransform, this does not update the normal matrix.
void ApplyTransform(TGLDriverBase& driver, const Vector3& position, const Vector3& rotation, const Vector3& scale) {
  driver.Translate(position.x, position.y, position.z);
  ApplyRotation(driver, rotation);
  if (scale.x != 1 || scale.y != 1 || scale.z != 1) driver.Scale(scale.x, scale.y, scale.z);
}

// Net counts beyond this would allocate more than any frame can draw.
constexpr int32_t kMaxNetCount = 1024;

}  // namespace

void ApplyModelTransform(TGLDriverBase& driver, const TModel& model) {
  driver.Translate(model.Position.x, model.Position.y, model.Position.z);
  ApplyRotation(driver, model.Rotation);
  driver.UpdateNormalMatrix();
  if (!IsOne(model.Scale)) driver.Scale(model.Scale.x, model.Scale.y, model.Scale.z);
}

void TUseMaterial::Execute() {
  // An unset Material is passed on as null rather than skipped, which clears the material cache.
  if (TGLDriverBase* driver = HostDriver()) UseMaterial(*driver, Referenced(Material));
}

void TRenderMesh::Execute() {
  TMesh* mesh = Referenced(Mesh);
  TGLDriverBase* driver = HostDriver();
  if (mesh && driver) driver->RenderMesh(*mesh);
}

void TRenderTransform::Execute() {
  // There is no PushMatrix here, so the transform stays in force for the commands that follow.
  if (TGLDriverBase* driver = HostDriver()) ApplyTransform(*driver, Position, Rotation, Scale);
}

void TRenderTransformGroup::Execute() {
  TGLDriverBase* driver = HostDriver();
  if (!driver) return;
  // Must pair with the PopMatrix below, or the group's transform would leak into later commands.
  driver->PushMatrix();
  ApplyTransform(*driver, Position, Rotation, Scale);
  Children->ExecuteCommands();
  driver->PopMatrix();
}

void TRenderTransformGroup::Update() { Children->UpdateComponents(); }

void TRenderSetColor::Execute() {
  if (TGLDriverBase* driver = HostDriver()) driver->SetColor(Color);
}

// Execute creates the mesh on first use and this component owns it.
TRenderNet::~TRenderNet() { delete NetMesh; }

void TRenderNet::Execute() {
  TGLDriverBase* driver = HostDriver();
  if (!driver) return;
  if (!NetMesh) NetMesh = voxa::Create<TMesh>();
  // The grid is rebuilt on each call, so the code starts from the plain net and not from its last
  // result. Negative counts become 0.
  NetMesh->MakeNet(std::clamp(XCount, 0, kMaxNetCount), std::clamp(YCount, 0, kMaxNetCount));
  // Keeps PrepareMesh from placing the mesh in buffer objects, since its vertices change on each
  // draw.
  NetMesh->IsDynamic = 1;
  if (VertexColors) NetMesh->AddColors();
  for (int32_t i = 0; i < NetMesh->VerticesCount; i++) {
    Vertex = NetMesh->Vertices[i];
    TexCoord.x = NetMesh->TexCoords[i].x;
    TexCoord.y = NetMesh->TexCoords[i].y;
    // Vertex, TexCoord and Color carry values into and out of the code. Color is not reloaded, so
    // it keeps the previous vertex's value unless the code sets it.
    RunCode(RenderVertexExpression);
    NetMesh->TexCoords[i] = {TexCoord.x, TexCoord.y};
    NetMesh->Vertices[i] = Vertex;
    if (VertexColors) NetMesh->Colors[i] = PackColor(Color);
  }
  // Has to follow the loop, because the code may have moved the vertices.
  NetMesh->ComputeNormals();
  driver->RenderMesh(*NetMesh);
}

}  // namespace voxa
