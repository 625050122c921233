#include "scene/meshes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/fatal_error.h"
#include "core/tasks.h"
#include "math/random_noise.h"
#include "math/vector_math.h"
#include "scene/animators.h"
#include "scene/collision.h"
#include "scene/implicit_meshes.h"
#include "scene/models.h"
#include "scene/steering.h"
#include "vm/variables.h"
#include "vm/vm.h"

namespace voxa {

// Errors ------------------------------------------------------------------------

std::string ContentPath(const TKComponent& component) {
  const auto* mesh = dynamic_cast<const TMesh*>(&component);
  if (!component.OwnerList && mesh && mesh->CopyOf) return ContentPath(*mesh->CopyOf);
  return ComponentJsonPath(component);
}

void MeshError(const TKComponent& component, const std::string& message) {
  FatalError(std::string(GetInfo(component)->Name) + " at " + ContentPath(component) + ": " + message);
}

// TMesh ------------------------------------------------------------------------

TMesh::~TMesh() { FreeData(); }

void TMesh::DefineProperties(TKPropertyList& list) {
  TContent::DefineProperties(list);
  list.AddInteger("CurrentRecursion", CurrentRecursion)
      .MarkTransient()
      .Describe("recursion depth of the TMeshLoop being run");
}

void TMesh::ResetGpuResources() {
  DeleteBuffers();
  TContent::ResetGpuResources();
}

void TMesh::DeleteBuffers() {
  GpuBuffers.reset();
  VboHandles[0] = VboHandles[1] = 0;
}

void TMesh::CreateData(int32_t vertexCount, int32_t triangleCount, bool withTexCoords, bool withColors) {
  vertexCount = std::max(vertexCount, 0);
  triangleCount = std::max(triangleCount, 0);
  // The net rebuilds into the same storage every frame.
  if (Vertices && VerticesCount == vertexCount && IndicesCount == 3 * triangleCount && (TexCoords || !withTexCoords) &&
      (Colors || !withColors))
    return;
  FreeData();
  VerticesCount = vertexCount;
  IndicesCount = 3 * triangleCount;
  Vertices = new Vector3[size_t(VerticesCount)];
  Normals = new Vector3[size_t(VerticesCount)]();
  Indices = new int32_t[size_t(IndicesCount)];
  if (withTexCoords) TexCoords = new Vector2[size_t(VerticesCount)];
  if (withColors) Colors = new PackedColor[size_t(VerticesCount)];
  IsDynamic = 0;
}

void TMesh::FreeData() {
  delete[] Vertices;
  delete[] Normals;
  delete[] Indices;
  delete[] TexCoords;
  delete[] Colors;
  Vertices = nullptr;
  Normals = nullptr;
  Indices = nullptr;
  TexCoords = nullptr;
  Colors = nullptr;
  VerticesCount = 0;
  IndicesCount = 0;
  DeleteBuffers();
}

void TMesh::AddTexCoords() {
  if (!TexCoords) TexCoords = new Vector2[size_t(VerticesCount)]();
}

void TMesh::AddColors() {
  if (!Colors) Colors = new PackedColor[size_t(VerticesCount)]();
}

void TMesh::MakeNet(int32_t xCount, int32_t yCount) {
  const int32_t width = xCount + 2, height = yCount + 2;
  CreateData(width * height, 2 * (xCount + 1) * (yCount + 1), true, false);
  const float stepX = 1.0f / float(xCount + 1), stepY = 1.0f / float(yCount + 1);
  float y = -0.5f;
  for (int32_t row = 0, v = 0; row < height; row++, y += stepY) {
    float x = -0.5f;
    for (int32_t column = 0; column < width; column++, v++, x += stepX) {
      Vertices[v] = {x, y, 0};
      TexCoords[v] = {x + 0.5f, y + 0.5f};
    }
  }
  int32_t* index = Indices;
  for (int32_t row = 0; row <= yCount; row++) {
    for (int32_t column = 0; column <= xCount; column++) {
      const int32_t k = row * width + column;
      const int32_t corners[6] = {k, k + 1, k + width, k + 1, k + width + 1, k + width};
      index = std::copy(corners, corners + 6, index);
    }
  }
  ComputeNormals();
}

void TMesh::ScaleMesh(const Vector3& scale) {
  if (scale.x == 1 && scale.y == 1 && scale.z == 1) return;
  for (int32_t i = 0; i < VerticesCount; i++) {
    Vertices[i] = {Vertices[i].x * scale.x, Vertices[i].y * scale.y, Vertices[i].z * scale.z};
    if (!Normals) continue;
    Normals[i] = {Normals[i].x * scale.x, Normals[i].y * scale.y, Normals[i].z * scale.z};
    Normalize(Normals[i]);
  }
}

void TMesh::TransformMesh(const Matrix4& vertexMatrix, const Matrix4& normalMatrix) {
  for (int32_t i = 0; i < VerticesCount; i++) {
    Vertices[i] = TransformPoint(vertexMatrix, Vertices[i]);
    if (Normals) Normals[i] = TransformPoint(normalMatrix, Normals[i]);
  }
}

void TMesh::ComputeNormals() {
  if (!Normals) return;
  for (int32_t i = 0; i < VerticesCount; i++) Normals[i] = {};
  const auto count = uint32_t(VerticesCount);
  for (int32_t t = 0; t + 2 < IndicesCount; t += 3) {
    uint32_t i0 = uint32_t(Indices[t]), i1 = uint32_t(Indices[t + 1]), i2 = uint32_t(Indices[t + 2]);
    if (i0 >= count || i1 >= count || i2 >= count) continue;
    Vector3 a = Subtract(Vertices[i1], Vertices[i0]);
    Vector3 b = Subtract(Vertices[i2], Vertices[i1]);
    Vector3 n = {float(double(a.y) * b.z - double(a.z) * b.y), float(double(a.z) * b.x - double(a.x) * b.z),
                 float(double(a.x) * b.y - double(a.y) * b.x)};
    Normals[i0] = Add(Normals[i0], n);
    Normals[i1] = Add(Normals[i1], n);
    Normals[i2] = Add(Normals[i2], n);
  }
  for (int32_t i = 0; i < VerticesCount; i++) Normalize(Normals[i]);
}

void TMesh::CopyAndDestroy(TContent* source) {
  auto* other = dynamic_cast<TMesh*>(source);
  if (!other) {
    // Something other than a mesh ended on top of the stack: nothing to take over.
    delete source;
    return;
  }
  FreeData();
  Vertices = other->Vertices;
  VerticesCount = other->VerticesCount;
  Indices = other->Indices;
  IndicesCount = other->IndicesCount;
  Normals = other->Normals;
  TexCoords = other->TexCoords;
  Colors = other->Colors;
  IsDynamic = other->IsDynamic;
  other->Vertices = nullptr;
  other->Indices = nullptr;
  other->Normals = nullptr;
  other->TexCoords = nullptr;
  other->Colors = nullptr;
  other->VerticesCount = 0;
  other->IndicesCount = 0;
  delete other;
}

void TMesh::Refresh() {
  if (!Producers || !(!Vertices || Producers->IsChanged || IsChanged)) return;
  Refreshing = true;
  RefreshFromProducers();
  Refreshing = false;
}

TMesh* TMeshProducer::PopMesh(TKArrayList* stack) {
  if (!stack || stack->Count == 0) return nullptr;
  auto* mesh = dynamic_cast<TMesh*>(static_cast<TObject*>(stack->Last()));
  if (mesh) stack->Pop();
  return mesh;
}

void TMeshProducer::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  list.AddVector3("Scale", Scale, {1, 1, 1}).Describe("scale applied to the produced mesh");
}

void TMeshBox::DefineProperties(TKPropertyList& list) {
  TMeshProducer::DefineProperties(list);
  list.AddInteger("XCount", XCount).Describe("subdivisions along x");
  list.AddInteger("YCount", YCount).Describe("subdivisions along y");
  list.AddBoolean("Grid2DOnly", Grid2DOnly).Describe("only the front face: a flat grid");
}

void TMeshSphere::DefineProperties(TKPropertyList& list) {
  TMeshProducer::DefineProperties(list);
  list.AddInteger("ZSamples", ZSamples, 10).Describe("rings from pole to pole");
  list.AddInteger("RadialSamples", RadialSamples, 10).Describe("points around each ring");
}

void TMeshNoise::DefineProperties(TKPropertyList& list) {
  TMeshProducer::DefineProperties(list);
  list.AddVector3("NoiseFrequency", NoiseFrequency).Describe("noise frequency per axis");
  list.AddVector3("NoiseScale", NoiseScale).Describe("displacement per axis");
  list.AddBoolean("SymmetryX", SymmetryX).Describe("mirror the noise in x");
  list.AddBoolean("SymmetryY", SymmetryY).Describe("mirror the noise in y");
  list.AddBoolean("SymmetryZ", SymmetryZ).Describe("mirror the noise in z");
}

void TMeshExpression::DefineProperties(TKPropertyList& list) {
  TMeshProducer::DefineProperties(list);
  list.AddExpression("Expression", Expression).Describe("code run once per vertex");
  list.AddBoolean("AutoNormals", AutoNormals, 255)
      .Describe("compute the normals after the code has moved the vertices");
  list.AddBoolean("VertexColors", VertexColors).Describe("the code sets a colour per vertex");
  list.AddBoolean("HasTexCoords", HasTexCoords).Describe("the code sets texture coordinates");
}

void TMeshImport::DefineProperties(TKPropertyList& list) {
  TMeshProducer::DefineProperties(list);
  list.AddBinary("MeshData", MeshData).Describe("the mesh in the compact mesh format");
  list.AddBoolean("HasVertexColors", HasVertexColors).Describe("the data holds vertex colours");
  list.AddBoolean("HasTextureCoords", HasTextureCoords).Describe("the data holds texture coordinates");
}

void TMeshLoad::DefineProperties(TKPropertyList& list) {
  TMeshProducer::DefineProperties(list);
  list.AddComponentRef("Mesh", Mesh).Describe("the TMesh whose data is pushed");
}

void TMeshTransform::DefineProperties(TKPropertyList& list) {
  TMeshProducer::DefineProperties(list);
  list.AddVector3("Position", Position).Describe("translation");
  list.AddVector3("Rotation", Rotation).Describe("rotation in turns");
  list.AddBoolean("Accumulate", Accumulate).Describe("each run adds to the transform of the previous one");
}

void TMeshLoop::DefineProperties(TKPropertyList& list) {
  TMeshProducer::DefineProperties(list);
  list.AddInteger("Count", Count).Describe("iterations");
  list.AddInteger("RecursionCount", RecursionCount).Describe("depth of recursion into the owning mesh");
  list.AddComponentList("OnIteration", OnIteration).Describe("producers run in each iteration");
  list.AddInteger("Iteration", Iteration).MarkTransient().Describe("the current iteration");
  list.AddVector3("Position", Position).Describe("translation added in each iteration");
  list.AddVector3("Rotation", Rotation).Describe("rotation in turns added in each iteration");
}

void RegisterSceneClasses() {
  RegisterClass<TMesh>();
  RegisterClass<TModel>();
  RegisterClass<TSpawnModel>();
  RegisterClass<TRemoveModel>();
  RegisterClass<TMeshBox>();
  RegisterClass<TMeshSphere>();
  RegisterClass<TMeshNoise>();
  RegisterClass<TMeshExpression>();
  RegisterClass<TMeshCombine>();
  RegisterClass<TMeshLoad>();
  RegisterClass<TMeshTransform>();
  RegisterClass<TMeshLoop>();
  RegisterClass<TRemoveAllModels>();
  RegisterClass<TMeshImplicit>();
  RegisterClass<TImplicitPrimitive>();
  RegisterClass<TImplicitExpression>();
  RegisterClass<TImplicitCombine>();
  RegisterClass<TImplicitWarp>();
  RegisterClass<TMeshImport>();
  RegisterClass<TModelState>();
  RegisterClass<TSetModelState>();
  RegisterClass<TAnimatorGroup>();
  RegisterClass<TAnimatorSimple>();
  RegisterClass<TMouseModelController>();
  RegisterClass<TStartAnimator>();
  RegisterClass<TDefineCollision>();
  RegisterClass<TSteeringController>();
  RegisterClass<TSteeringBehaviour>();
}

}  // namespace voxa
