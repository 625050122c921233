// Models (the game objects), their states and the commands that put them into
// the world and take them out again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/behaviour.h"
#include "core/code_lists.h"
#include "core/references.h"

namespace voxa {

class TCollisionChecks;
class TModelState;

#define VOXA_COLLISION_STYLE_CODES(X) X(Rectangle) X(Sphere) X(Box) X(RotatedRectangle) X(Circle)
VOXA_DEFINE_CODES(CollisionStyleCode, VOXA_COLLISION_STYLE_CODES)

// DepthSorted: any other value is drawn as Normal
#define VOXA_MODEL_RENDER_ORDER_CODES(X) X(Normal) X(DepthSorted)
VOXA_DEFINE_CODES(ModelRenderOrderCode, VOXA_MODEL_RENDER_ORDER_CODES)

// The collision shape of a model in world units, per style; kept until the
// application's time moves on or a trial move invalidates it.
struct CollisionShape {
  bool valid = false;
  float stamp = 0;
  // The CollisionStyle it was computed for.
  uint8_t style = 0;
  // Rectangle: x1, y1, x2, y2. Box: minimum, maximum.
  Vector3 minimum, maximum;
  // Sphere and circle: centre and radius. Rotated rectangle: centre, axes, half extents.
  Vector3 centre;
  float radius = 0;
  Vector2 axisU, axisV;
  float extentX = 0, extentY = 0;
};

class TModel : public TKComponent {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TModel;
  ~TModel() override;
  void DefineProperties(TKPropertyList& list) override;
  void Create(TKComponentList* ownerList) override;
  void Update() override;
  void ForgetDestroyed(const DestroyedComponents& gone) override;
  bool HoldsRunTimeReferences() const override { return true; }
  const TKComponent* CopiedFrom() const override { return Original; }
  // Motion, then the model's and its state's update lists, for a frame of dt seconds.
  void Advance(float dt);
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

  // Run-time state, never stored in the project.
  TModelState* CurrentState = nullptr;
  // The models spawned with this one as parent (reference-only).
  TKArrayList* Children = nullptr;
  TModel* Parent = nullptr;
  // The template itself is in the world and is never destroyed on removal.
  bool SpawnedByReference = false;
  bool Active = false;
  // In the model set's remove list, waiting for the flush.
  bool PendingRemoval = false;
  // In a category list of a model set.
  bool Listed = false;
  // The template this model is a copy of; null for a template.
  TModel* Original = nullptr;
  Vector3 LastPosition;
  CollisionShape Shape;
  float ViewDepth = 0;
};

// The current model, when it is a model.
TModel* CurrentModelObject();

// Runs a list with the model as the current model, restoring the previous one.
void RunWithModel(TModel* model, TKComponentList* list);

// A fresh copy of the template (and of its chain of prototypes), not yet spawned.
TModel* CloneModel(TModel& model);

// The live models of one application, one reference-only list per category.
// A model destroyed while it is listed (a template in a destroyed clone's
// definitions, spawned by reference) leaves its lists at the next sweep.
class TModels final : public ReferenceHolder {
 public:
  // terminating: the application's flag; while set, removals run no OnRemove lists.
  TModels(TKComponent* application, const bool* terminating);
  ~TModels();
  TModels(const TModels&) = delete;
  TModels& operator=(const TModels&) = delete;

  // Category list c, created (with every list below it) when missing.
  TKArrayList& CategoryList(int32_t category);
  int32_t CategoryCount() const { return int32_t(Categories.size()); }
  void Add(TModel& model);
  // Into the world: active, in its category list, OnSpawn run with the model current.
  void Spawn(TModel& model);
  void Remove(TModel& model);
  void RemoveAll();
  void Update();
  void FlushRemoved();
  void ForgetDestroyed(const DestroyedComponents& gone) override;

  TKComponent* Application = nullptr;
  TCollisionChecks* Collisions = nullptr;

 private:
  std::vector<TModel*> TakeRemovedFromCategories();
  // Models destroyed while listed, counted in every model set: the sweep looks
  // through the lists only when the count moved since this set last looked.
  static inline std::atomic<uint32_t> ListedDestructions{0};
  uint32_t ListedDestructionsSeen = 0;
  friend class TModel;
  void UpdateCategory(int32_t category);

  std::vector<std::unique_ptr<TKArrayList>> Categories;
  struct Removed {
    TModel* model;
    bool destroy;
  };
  std::vector<Removed> RemoveList;
  const bool* Terminating = nullptr;
};

// The model set of the application the component belongs to; outside any
// application's tree, the most recently made set. Null when there is none.
TModels* ModelSetOf(TKComponent* component);

// The application's clock and mouse, read through the component's tree.
float AppTime(TKComponent& component);
float AppDeltaTime(TKComponent& component);
Vector3 AppMousePosition(TKComponent& component);

class TModelState : public TStateBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TModelState;
  void DefineProperties(TKPropertyList& list) override;

  TKComponentList* OnCollision = nullptr;
};

// Reference: any non-zero value spawns the template itself
#define VOXA_SPAWN_STYLE_CODES(X) X(Clone) X(Reference)
VOXA_DEFINE_CODES(SpawnStyleCode, VOXA_SPAWN_STYLE_CODES)

class TSpawnModel : public TCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TSpawnModel;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;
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
  void Execute() override;

  TModel* Model = nullptr;
};

class TRemoveAllModels : public TCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TRemoveAllModels;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;

  TModel* Model = nullptr;
};

class TSetModelState : public TCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TSetModelState;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;

  TModelState* State = nullptr;
};

}  // namespace voxa
