/*
 * Manages the arrays of an indexed triangle mesh, tells the property system what the mesh and its
 * producers expose, and registers the scene's component classes. CreateData sizes the arrays and
 * leaves the filling to its caller; ScaleMesh, TransformMesh and ComputeNormals then edit them in
 * place. Refresh decides when the producers must run again; they hand meshes on through a stack,
 * where PopMesh takes one off, and CopyAndDestroy moves a mesh's arrays into another. Pointers,
 * counts and capacities have to change together. FreeData and AppendMesh also drop the GPU
 * buffers, while the in-place edits leave them alone.
 */
#include "scene/meshes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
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
  // Only a TMesh has CopyOf, hence the cast. A copy is recognised by having no owner list, and the
  // recursion follows a copy of a copy back to its source. A mesh that sits in a list answers with
  // its own path even when CopyOf is set.
  const auto* mesh = dynamic_cast<const TMesh*>(&component);
  if (!component.OwnerList && mesh && mesh->CopyOf) return ContentPath(*mesh->CopyOf);
  return ComponentJsonPath(component);
}

// Declared [[noreturn]], so callers need no return after it; that holds only as long as FatalError
// itself does not come back.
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

// Drops only the GPU side. The arrays in main memory stay, so the mesh can be uploaded again
// without running its producers.
void TMesh::ResetGpuResources() {
  DeleteBuffers();
  TContent::ResetGpuResources();
}

void TMesh::DeleteBuffers() {
  // Both handles are cleared with the object behind them, so that neither can name a buffer that
  // is gone.
  GpuBuffers.reset();
  VboHandles[0] = VboHandles[1] = 0;
}

// Negative counts become 0. When the storage is kept, nothing at all is touched: old normals,
// IsDynamic, the GPU buffers and any optional array the caller did not ask for remain. A caller
// must therefore write everything it relies on, not count on zeroed normals.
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
  VertexCapacity = VerticesCount;
  IndexCapacity = IndicesCount;
  // With 0 vertices this still yields a non-null pointer, so Refresh sees an empty mesh as built
  // and does not run the producers again for lack of data.
  Vertices = new Vector3[size_t(VerticesCount)];
  Normals = new Vector3[size_t(VerticesCount)]();
  Indices = new int32_t[size_t(IndicesCount)];
  if (withTexCoords) TexCoords = new Vector2[size_t(VerticesCount)];
  if (withColors) Colors = new PackedColor[size_t(VerticesCount)];
  IsDynamic = 0;
}

// Can be called repeatedly: deleting null does nothing, and every pointer, count and capacity is
// reset. CopyAndDestroy depends on this when it deletes a mesh it has emptied.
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
  VertexCapacity = 0;
  IndexCapacity = 0;
  DeleteBuffers();
}

void TMesh::AddTexCoords() {
  // Sized by capacity rather than count, so that AppendMesh can write into the spare room behind
  // the present vertices.
  if (!TexCoords) TexCoords = new Vector2[size_t(VertexCapacity)]();
}

void TMesh::AddColors() {
  if (!Colors) Colors = new PackedColor[size_t(VertexCapacity)]();
}

namespace {

// A zeroed array of `capacity` elements that begins with the first `used` of `old`,
// which is freed.
template <class T>
T* Regrow(T* old, int32_t used, int32_t capacity) {
  // The capacity must be at least `used`, or the copy runs past the new array. Equal values are
  // fine, which is how ShrinkStorage trims with the same code.
  T* grown = new T[size_t(capacity)]();
  if (old) std::copy_n(old, used, grown);
  delete[] old;
  return grown;
}

template <class T>
T* RegrowOptional(T* old, int32_t used, int32_t capacity) {
  // Null means the mesh has no such data, so it has to stay null instead of turning into a zeroed
  // array.
  return old ? Regrow(old, used, capacity) : nullptr;
}

// Computed in 64 bits, since doubling a large capacity would overflow int32_t. Capacity 100 with
// 150 needed gives 200; with 350 needed it gives 350, as doubling falls short.
int32_t DoubledCapacity(int32_t capacity, int64_t needed) {
  const int64_t doubled = std::max<int64_t>(2 * int64_t(capacity), needed);
  return int32_t(std::min<int64_t>(doubled, std::numeric_limits<int32_t>::max()));
}

}  // namespace

void TMesh::GrowVertexStorage(int32_t capacity) {
  Vertices = Regrow(Vertices, VerticesCount, capacity);
  Normals = Regrow(Normals, VerticesCount, capacity);
  TexCoords = RegrowOptional(TexCoords, VerticesCount, capacity);
  Colors = RegrowOptional(Colors, VerticesCount, capacity);
  VertexCapacity = capacity;
}

void TMesh::GrowIndexStorage(int32_t capacity) {
  Indices = Regrow(Indices, IndicesCount, capacity);
  IndexCapacity = capacity;
}

// Texture coordinates survive only if this mesh already has them, so appending to an empty mesh
// without them loses the other's. To keep them, start from the first piece itself.
void TMesh::AppendMesh(const TMesh& other) {
  const int64_t vertices = int64_t(VerticesCount) + other.VerticesCount;
  const int64_t indices = int64_t(IndicesCount) + other.IndicesCount;
  // Done before the storage grows, so that coordinates about to be dropped are not copied first.
  if (!other.TexCoords) {
    delete[] TexCoords;
    TexCoords = nullptr;
  }
  if (vertices > VertexCapacity) GrowVertexStorage(DoubledCapacity(VertexCapacity, vertices));
  if (indices > IndexCapacity) GrowIndexStorage(DoubledCapacity(IndexCapacity, indices));
  // After the growth, so a new array gets its final size at once. Vertices already here receive
  // colour 0.
  if (other.Colors) AddColors();
  const int32_t offset = VerticesCount, count = other.VerticesCount;
  std::copy_n(other.Vertices, count, Vertices + offset);
  std::copy_n(other.Normals, count, Normals + offset);
  // If TexCoords is still set here, the other mesh has them too, because the step above removed
  // them otherwise.
  if (TexCoords) std::copy_n(other.TexCoords, count, TexCoords + offset);
  if (Colors && other.Colors) std::copy_n(other.Colors, count, Colors + offset);
  if (Colors && !other.Colors) std::fill_n(Colors + offset, count, PackedColor(0));
  // Indices count from the start of their own mesh, so they move by the vertices already here:
  // after 4 vertices, the other's index 2 becomes 6. The counts must keep their old values until
  // this loop is done.
  for (int32_t i = 0; i < other.IndicesCount; i++) Indices[IndicesCount + i] = other.Indices[i] + offset;
  VerticesCount = int32_t(vertices);
  IndicesCount = int32_t(indices);
  // The uploaded buffers no longer match the arrays.
  DeleteBuffers();
}

void TMesh::ShrinkStorage() {
  // The Grow functions copy the used elements into arrays of exactly the given size, so passing
  // the count trims the spare room.
  if (VertexCapacity > VerticesCount) GrowVertexStorage(VerticesCount);
  if (IndexCapacity > IndicesCount) GrowIndexStorage(IndicesCount);
}

void TMesh::MakeNet(int32_t xCount, int32_t yCount) {
  // The arguments count the inner grid lines, and the two edges come on top. MakeNet(1, 0) gives 3
  // x 2 vertices at x = -0.5, 0 and 0.5, and 2 cells with 4 triangles; MakeNet(0, 0) is a single
  // quad.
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
      // Two triangles per cell, both counter-clockwise seen from +z, which makes the computed
      // normals point that way. With width 3, the first cell gives 0, 1, 3 and 1, 4, 3.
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
    // Scaling changes the length of a normal, so it is brought back to unit length.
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
  // The sums below start from zero; CreateData may have kept normals from an earlier build.
  for (int32_t i = 0; i < VerticesCount; i++) Normals[i] = {};
  const auto count = uint32_t(VerticesCount);
  for (int32_t t = 0; t + 2 < IndicesCount; t += 3) {
    // As unsigned, a negative index becomes a huge one, so a single comparison rejects both ends
    // of the range.
    uint32_t i0 = uint32_t(Indices[t]), i1 = uint32_t(Indices[t + 1]), i2 = uint32_t(Indices[t + 2]);
    if (i0 >= count || i1 >= count || i2 >= count) continue;
    Vector3 a = Subtract(Vertices[i1], Vertices[i0]);
    Vector3 b = Subtract(Vertices[i2], Vertices[i1]);
    // The cross product of two edges is twice as long as the triangle's area. Adding it
    // unnormalised lets large triangles weigh more, and the final Normalize removes the length.
    Vector3 n = {float(double(a.y) * b.z - double(a.z) * b.y), float(double(a.z) * b.x - double(a.x) * b.z),
                 float(double(a.x) * b.y - double(a.y) * b.x)};
    Normals[i0] = Add(Normals[i0], n);
    Normals[i1] = Add(Normals[i1], n);
    Normals[i2] = Add(Normals[i2], n);
  }
  for (int32_t i = 0; i < VerticesCount; i++) Normalize(Normals[i]);
}

void TMesh::CopyAndDestroy(TContent* source) {
  // A null source also ends up here: the cast gives null, the delete does nothing, and this mesh
  // keeps its data.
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
  VertexCapacity = other->VertexCapacity;
  IndexCapacity = other->IndexCapacity;
  Normals = other->Normals;
  TexCoords = other->TexCoords;
  Colors = other->Colors;
  IsDynamic = other->IsDynamic;
  // The destructor frees whatever the source still points to, so it must let go of the arrays
  // before it is deleted.
  other->Vertices = nullptr;
  other->Indices = nullptr;
  other->Normals = nullptr;
  other->TexCoords = nullptr;
  other->Colors = nullptr;
  other->VerticesCount = 0;
  other->IndicesCount = 0;
  other->VertexCapacity = 0;
  other->IndexCapacity = 0;
  delete other;
}

void TMesh::Refresh() {
  // Without producers the mesh keeps whatever data it was given. With them, a rebuild needs
  // missing vertices, a changed producer list or a change to the mesh itself.
  if (!Producers || !(!Vertices || Producers->IsChanged || IsChanged)) return;
  Refreshing = true;
  RefreshFromProducers();
  Refreshing = false;
}

TMesh* TMeshProducer::PopMesh(TKArrayList* stack) {
  if (!stack || stack->Count == 0) return nullptr;
  // The stack holds untyped pointers, so entries must have been pushed as TObject for this cast to
  // be valid; the dynamic_cast then tests the real type. Popping comes after the test, so an entry
  // of another type stays for whoever handles it.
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
  // One turn is a full circle, so 0.25 means 90 degrees.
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

// TMeshProducer is left out, being only the base of the concrete producers; TMeshCombine is listed
// although it declares no properties beyond those it inherits.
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
