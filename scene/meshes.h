// Mesh content and the producers that build it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/behaviour.h"
#include "core/gpu_resource.h"
#include "math/vector_types.h"

namespace voxa {

class TTasks;

// No mesh a producer builds may hold more vertices than this: a loop or import
// that would go beyond it is stopped with a fatal error instead of exhausting memory.
constexpr int64_t kMaxMeshVertices = int64_t(1) << 24;
constexpr int32_t kMaxMeshRecursion = 32;

// ComponentJsonPath, except that copies made at run time answer with their source's place.
std::string ContentPath(const TKComponent& component);
// A fatal error naming the component's class and place.
[[noreturn]] void MeshError(const TKComponent& component, const std::string& message);

// An indexed triangle list with per-vertex normals and optional texture
// coordinates and colours. The arrays belong to the mesh; while uploaded, buffer
// [0] holds positions, normals, colours and texture coordinates in that order and
// buffer [1] the indices.
class TMesh : public TContent {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TMesh;
  ~TMesh() override;
  void DefineProperties(TKPropertyList& list) override;
  void ResetGpuResources() override;
  // Moves the other mesh's arrays in (they are not copied) and destroys it.
  void CopyAndDestroy(TContent* source) override;

  // Keeps the storage when it already has exactly these counts and optional
  // arrays; otherwise reallocates, with zeroed normals and IsDynamic cleared.
  // Positions, indices, texture coordinates and colours are left for the caller.
  void CreateData(int32_t vertexCount, int32_t triangleCount, bool withTexCoords, bool withColors);
  void FreeData();
  // The unit grid: (xCount + 2) x (yCount + 2) vertices spanning -0.5 .. 0.5 at z = 0,
  // facing +z, with texture coordinates 0 .. 1.
  void MakeNet(int32_t xCount, int32_t yCount);
  // Component-wise; (1, 1, 1) leaves everything as it is, normals included.
  void ScaleMesh(const Vector3& scale);
  // Positions by vertexMatrix, normals by normalMatrix, without renormalising.
  void TransformMesh(const Matrix4& vertexMatrix, const Matrix4& normalMatrix);
  // Adds zeroed storage when missing.
  void AddTexCoords();
  void AddColors();
  // Puts the other mesh's data after this mesh's, as TMeshCombine orders a pair
  // (texture coordinates only when both have them, colours when either has).
  // The storage grows by doubling, so merging piece by piece stays linear.
  void AppendMesh(const TMesh& other);
  // Gives back the room AppendMesh kept for further pieces.
  void ShrinkStorage();
  // Area-weighted vertex normals; a triangle with an index out of range is skipped.
  void ComputeNormals();
  // Rebuilds from the producers when there is no data or something changed.
  // Drawing goes through the renderer's PrepareMesh, which also uploads.
  void Refresh();

  int32_t CurrentRecursion = 0;

  Vector3* Vertices = nullptr;
  int32_t VerticesCount = 0;
  int32_t* Indices = nullptr;
  int32_t IndicesCount = 0;
  Vector3* Normals = nullptr;
  Vector2* TexCoords = nullptr;
  PackedColor* Colors = nullptr;
  // Rebuilt often, so never placed in buffer objects.
  uint8_t IsDynamic = 0;
  uint32_t VboHandles[2] = {0, 0};
  int32_t NormalsOffset = 0;
  int32_t ColorsOffset = 0;
  int32_t TexCoordsOffset = 0;
  // The renderer's buffer objects behind VboHandles; dropped with the data.
  std::unique_ptr<GpuResource> GpuBuffers;
  // Set on run-time copies (a loop's recursion): the project mesh they stand for.
  const TKComponent* CopyOf = nullptr;
  // True while its producers run, so that a mesh that loads itself is caught.
  bool Refreshing = false;

 private:
  void DeleteBuffers();
  void GrowVertexStorage(int32_t capacity);
  void GrowIndexStorage(int32_t capacity);

  // Room in the arrays, at least the counts.
  int32_t VertexCapacity = 0;
  int32_t IndexCapacity = 0;
};

// Base of every mesh producer; how Scale applies is up to each producer.
class TMeshProducer : public TContentProducer {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void ProduceOutput(TContent* content, TKArrayList* stack) override {}

  Vector3 Scale;

 protected:
  // The mesh on top of the stack, popped; null (and nothing popped) when the top is
  // missing or is not a mesh.
  static TMesh* PopMesh(TKArrayList* stack);
};

class TMeshBox : public TMeshProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TMeshBox;
  void DefineProperties(TKPropertyList& list) override;
  void ProduceOutput(TContent* content, TKArrayList* stack) override;

  int32_t XCount = 0;
  int32_t YCount = 0;
  uint8_t Grid2DOnly = 0;
};

class TMeshSphere : public TMeshProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TMeshSphere;
  void DefineProperties(TKPropertyList& list) override;
  void ProduceOutput(TContent* content, TKArrayList* stack) override;

  int32_t ZSamples = 0;
  int32_t RadialSamples = 0;
};

class TMeshNoise : public TMeshProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TMeshNoise;
  void DefineProperties(TKPropertyList& list) override;
  void ProduceOutput(TContent* content, TKArrayList* stack) override;

  Vector3 NoiseFrequency;
  Vector3 NoiseScale;
  uint8_t SymmetryX = 0;
  uint8_t SymmetryY = 0;
  uint8_t SymmetryZ = 0;
};

class TMeshExpression : public TMeshProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TMeshExpression;
  void DefineProperties(TKPropertyList& list) override;
  void ProduceOutput(TContent* content, TKArrayList* stack) override;

  TKComponentList* Expression = nullptr;
  uint8_t AutoNormals = 0;
  uint8_t VertexColors = 0;
  uint8_t HasTexCoords = 0;

  // How many parts the vertices are split into and how many each part takes (the
  // last may take fewer): several parts a processor, so that the pool shares them
  // out as its threads come free, but no part under 512 vertices. The parts that
  // run at once each have their own environment and argument arrays.
  static constexpr int32_t kSmallestPart = 512;
  struct VertexSplit {
    int32_t parts, partSize;
  };
  static VertexSplit SplitVertices(int32_t vertexCount, int32_t processors);
  // The per-vertex script over `mesh`, split over `tasks`' processors.
  void RunOverVertices(TMesh& mesh, TTasks& tasks);
};

class TMeshImport : public TMeshProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TMeshImport;
  void DefineProperties(TKPropertyList& list) override;
  void ProduceOutput(TContent* content, TKArrayList* stack) override;

  TBinary MeshData;
  uint8_t HasVertexColors = 0;
  uint8_t HasTextureCoords = 0;
};

// Decodes a compact mesh blob into a new mesh; on malformed data returns null and
// says why in `error`.
TMesh* DecodeMeshBlob(const uint8_t* data, int64_t size, bool withColors, bool withTexCoords, std::string& error);

class TMeshCombine : public TMeshProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TMeshCombine;
  void ProduceOutput(TContent* content, TKArrayList* stack) override;
};

class TMeshLoad : public TMeshProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TMeshLoad;
  void DefineProperties(TKPropertyList& list) override;
  void ProduceOutput(TContent* content, TKArrayList* stack) override;

  TMesh* Mesh = nullptr;
};

class TMeshTransform : public TMeshProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TMeshTransform;
  void DefineProperties(TKPropertyList& list) override;
  void ProduceOutput(TContent* content, TKArrayList* stack) override;

  Vector3 Position;
  Vector3 Rotation;
  uint8_t Accumulate = 0;

  Matrix4 VertexTransform;
  Matrix4 NormalTransform;
  void Create(TKComponentList* ownerList) override;
};

class TMeshLoop : public TMeshProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TMeshLoop;
  void DefineProperties(TKPropertyList& list) override;
  void ProduceOutput(TContent* content, TKArrayList* stack) override;

  int32_t Count = 0;
  int32_t RecursionCount = 0;
  TKComponentList* OnIteration = nullptr;
  int32_t Iteration = 0;
  Vector3 Position;
  Vector3 Rotation;

 private:
  void MergeIteration(TKArrayList* stack, const Matrix4& vertexMatrix, const Matrix4& normalMatrix);
};

// Registers every component class of the scene folder (meshes, models,
// collision, steering, animators, implicit surfaces).
void RegisterSceneClasses();

}  // namespace voxa
