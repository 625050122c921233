// Mesh content and the producers that build it.
#pragma once

#include <memory>

#include "core/behaviour.h"
#include "core/gpu_resource.h"

namespace voxa {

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

 private:
  void DeleteBuffers();
};

// Base of every mesh producer; how Scale applies is up to each producer.
class TMeshProducer : public TContentProducer {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void ProduceOutput(TContent* content, TKArrayList* stack) override {}

  Vector3 Scale;
};

class TMeshBox : public TMeshProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TMeshBox;
  void DefineProperties(TKPropertyList& list) override;

  int32_t XCount = 0;
  int32_t YCount = 0;
  uint8_t Grid2DOnly = 0;
};

class TMeshSphere : public TMeshProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TMeshSphere;
  void DefineProperties(TKPropertyList& list) override;

  int32_t ZSamples = 0;
  int32_t RadialSamples = 0;
};

class TMeshNoise : public TMeshProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TMeshNoise;
  void DefineProperties(TKPropertyList& list) override;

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

  TKComponentList* Expression = nullptr;
  uint8_t AutoNormals = 0;
  uint8_t VertexColors = 0;
  uint8_t HasTexCoords = 0;
};

class TMeshImport : public TMeshProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TMeshImport;
  void DefineProperties(TKPropertyList& list) override;

  TBinary MeshData;
  uint8_t HasVertexColors = 0;
  uint8_t HasTextureCoords = 0;
};

class TMeshCombine : public TMeshProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TMeshCombine;
};

class TMeshLoad : public TMeshProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TMeshLoad;
  void DefineProperties(TKPropertyList& list) override;

  TMesh* Mesh = nullptr;
};

class TMeshTransform : public TMeshProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TMeshTransform;
  void DefineProperties(TKPropertyList& list) override;

  Vector3 Position;
  Vector3 Rotation;
  uint8_t Accumulate = 0;
};

class TMeshLoop : public TMeshProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TMeshLoop;
  void DefineProperties(TKPropertyList& list) override;

  int32_t Count = 0;
  int32_t RecursionCount = 0;
  TKComponentList* OnIteration = nullptr;
  int32_t Iteration = 0;
  Vector3 Position;
  Vector3 Rotation;
};

// Registers every component class of the scene folder (meshes, models,
// collision, steering, animators, implicit surfaces).
void RegisterSceneClasses();

}  // namespace voxa
