#include "scene/meshes.h"

#include <algorithm>

#include "math/vector_math.h"
#include "scene/animators.h"
#include "scene/collision.h"
#include "scene/implicit_meshes.h"
#include "scene/models.h"
#include "scene/steering.h"

namespace voxa {

// TMesh ------------------------------------------------------------------------

TMesh::~TMesh() { FreeData(); }

void TMesh::DefineProperties(TKPropertyList& list) {
  TContent::DefineProperties(list);
  list.AddInteger("CurrentRecursion", CurrentRecursion).MarkTransient();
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
  if (Vertices && VerticesCount == vertexCount && IndicesCount == 3 * triangleCount &&
      (TexCoords != nullptr) == withTexCoords && (Colors != nullptr) == withColors)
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
  if (Producers && (!Vertices || Producers->IsChanged || IsChanged)) RefreshFromProducers();
}

void TMeshProducer::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  list.AddVector3("Scale", Scale, {1, 1, 1});
}

void TMeshBox::DefineProperties(TKPropertyList& list) {
  TMeshProducer::DefineProperties(list);
  list.AddInteger("XCount", XCount);
  list.AddInteger("YCount", YCount);
  list.AddBoolean("Grid2DOnly", Grid2DOnly);
}

void TMeshSphere::DefineProperties(TKPropertyList& list) {
  TMeshProducer::DefineProperties(list);
  list.AddInteger("ZSamples", ZSamples, 10);
  list.AddInteger("RadialSamples", RadialSamples, 10);
}

void TMeshNoise::DefineProperties(TKPropertyList& list) {
  TMeshProducer::DefineProperties(list);
  list.AddVector3("NoiseFrequency", NoiseFrequency);
  list.AddVector3("NoiseScale", NoiseScale);
  list.AddBoolean("SymmetryX", SymmetryX);
  list.AddBoolean("SymmetryY", SymmetryY);
  list.AddBoolean("SymmetryZ", SymmetryZ);
}

void TMeshExpression::DefineProperties(TKPropertyList& list) {
  TMeshProducer::DefineProperties(list);
  list.AddExpression("Expression", Expression);
  list.AddBoolean("AutoNormals", AutoNormals, 255);
  list.AddBoolean("VertexColors", VertexColors);
  list.AddBoolean("HasTexCoords", HasTexCoords);
}

void TMeshImport::DefineProperties(TKPropertyList& list) {
  TMeshProducer::DefineProperties(list);
  list.AddBinary("MeshData", MeshData);
  list.AddBoolean("HasVertexColors", HasVertexColors);
  list.AddBoolean("HasTextureCoords", HasTextureCoords);
}

void TMeshLoad::DefineProperties(TKPropertyList& list) {
  TMeshProducer::DefineProperties(list);
  list.AddComponentRef("Mesh", Mesh);
}

void TMeshTransform::DefineProperties(TKPropertyList& list) {
  TMeshProducer::DefineProperties(list);
  list.AddVector3("Position", Position);
  list.AddVector3("Rotation", Rotation);
  list.AddBoolean("Accumulate", Accumulate);
}

void TMeshLoop::DefineProperties(TKPropertyList& list) {
  TMeshProducer::DefineProperties(list);
  list.AddInteger("Count", Count);
  list.AddInteger("RecursionCount", RecursionCount);
  list.AddComponentList("OnIteration", OnIteration);
  list.AddInteger("Iteration", Iteration).MarkTransient();
  list.AddVector3("Position", Position);
  list.AddVector3("Rotation", Rotation);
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
