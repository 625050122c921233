// Models (the game objects), their states and the commands that put them into
// the world and take them out again.
#pragma once

#include "core/behaviour.h"

namespace voxa {

enum class CollisionStyleCode : uint8_t {
  Rectangle = 0,
  Sphere = 1,
  Box = 2,
  RotatedRectangle = 3,
  Circle = 4,
};

enum class ModelRenderOrderCode : uint8_t {
  Normal = 0,
  DepthSorted = 1,  // any other value is drawn as Normal
};

class TModel : public TKComponent {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TModel;
  void DefineProperties(TKPropertyList& list) override;
  CollisionStyleCode GetCollisionStyle() const { return CollisionStyleCode(CollisionStyle); }
  ModelRenderOrderCode GetRenderOrder() const { return ModelRenderOrderCode(RenderOrder); }

  TKComponentList* Definitions = nullptr;
  TKComponentList* States = nullptr;
  TKComponentList* OnSpawn = nullptr;
  TKComponentList* OnUpdate = nullptr;
  TKComponentList* OnCollision = nullptr;
  TKComponentList* OnRender = nullptr;
  TKComponentList* OnRemove = nullptr;
  TModel* Prototype = nullptr;
  Vector3 Position;
  Vector3 Rotation;
  Vector3 Velocity;
  Vector3 Scale;
  Vector3 RotationVelocity;
  uint8_t Category = 0;
  Rect CollisionBounds;
  Vector3 CollisionOffset;
  uint8_t CollisionStyle = 0;
  uint8_t RenderOrder = 0;
  // Cloned although transient: every instance of a template carries its number.
  int32_t ModelNumber = 0;
  TModel* CollidedWith = nullptr;
  float RandomValue = 0;
};

class TModelState : public TStateBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TModelState;
  void DefineProperties(TKPropertyList& list) override;

  TKComponentList* OnCollision = nullptr;
};

enum class SpawnStyleCode : uint8_t {
  Clone = 0,
  Reference = 1,  // any non-zero value spawns the template itself
};

class TSpawnModel : public TCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TSpawnModel;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override {}
  SpawnStyleCode GetSpawnStyle() const { return SpawnStyleCode(SpawnStyle); }

  TModel* Model = nullptr;
  Vector3 Position;
  Vector3 Rotation;
  Vector3 Scale;
  uint8_t SpawnStyle = 0;
  uint8_t PositionIsRelative = 0;
  uint8_t SpawnerIsParent = 0;
};

class TRemoveModel : public TCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TRemoveModel;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override {}

  TModel* Model = nullptr;
};

class TRemoveAllModels : public TCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TRemoveAllModels;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override {}

  TModel* Model = nullptr;
};

class TSetModelState : public TCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TSetModelState;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override {}

  TModelState* State = nullptr;
};

}  // namespace voxa
