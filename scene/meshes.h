// Mesh content and the producers that build it.
#pragma once

#include "core/behaviour.h"

namespace voxa {

class TMesh : public TContent {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void CopyAndDestroy(TContent* source) override;

  int32_t CurrentRecursion = 0;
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
  void DefineProperties(TKPropertyList& list) override;

  int32_t XCount = 0;
  int32_t YCount = 0;
  uint8_t Grid2DOnly = 0;
};

class TMeshSphere : public TMeshProducer {
 public:
  void DefineProperties(TKPropertyList& list) override;

  int32_t ZSamples = 0;
  int32_t RadialSamples = 0;
};

class TMeshNoise : public TMeshProducer {
 public:
  void DefineProperties(TKPropertyList& list) override;

  Vector3 NoiseFrequency;
  Vector3 NoiseScale;
  uint8_t SymmetryX = 0;
  uint8_t SymmetryY = 0;
  uint8_t SymmetryZ = 0;
};

class TMeshExpression : public TMeshProducer {
 public:
  void DefineProperties(TKPropertyList& list) override;

  TKComponentList* Expression = nullptr;
  uint8_t AutoNormals = 0;
  uint8_t VertexColors = 0;
  uint8_t HasTexCoords = 0;
};

class TMeshImport : public TMeshProducer {
 public:
  void DefineProperties(TKPropertyList& list) override;

  TBinary MeshData;
  uint8_t HasVertexColors = 0;
  uint8_t HasTextureCoords = 0;
};

class TMeshCombine : public TMeshProducer {};

class TMeshLoad : public TMeshProducer {
 public:
  void DefineProperties(TKPropertyList& list) override;

  TMesh* Mesh = nullptr;
};

class TMeshTransform : public TMeshProducer {
 public:
  void DefineProperties(TKPropertyList& list) override;

  Vector3 Position;
  Vector3 Rotation;
  uint8_t Accumulate = 0;
};

class TMeshLoop : public TMeshProducer {
 public:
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
