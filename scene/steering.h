// Force-based steering of the current model.
#pragma once

#include "core/behaviour.h"
#include "core/code_lists.h"
#include "scene/models.h"

namespace voxa {

#define VOXA_STEERING_KIND_CODES(X) X(Seek) X(Separation) X(Wander) X(Flee) X(Script) X(WallAvoidance)
VOXA_DEFINE_CODES(SteeringKindCode, VOXA_STEERING_KIND_CODES)

class TSteeringBehaviour : public TKComponent {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TSteeringBehaviour;
  void DefineProperties(TKPropertyList& list) override;
  SteeringKindCode GetKind() const { return SteeringKindCode(Kind); }

  uint8_t Kind = 0;
  TModel* TargetModel = nullptr;
  int32_t TargetCategory = 0;
  float Weight = 0;
  TKComponentList* Expression = nullptr;
  Vector3 OutputForce;
};

class TSteeringController : public TCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TSteeringController;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;
  // The force of one behaviour for the steered model, before its weight.
  Vector3 BehaviourForce(TSteeringBehaviour& behaviour);
  // Adds f to the running force up to MaxForce; false when no capacity was left.
  bool AccumulateForce(Vector3& total, Vector3 force) const;

  // Highest priority first.
  TKComponentList* Behaviours = nullptr;
  float Mass = 0;
  float MaxSpeed = 0;
  float MaxForce = 0;
  uint8_t AdjustHeading = 0;
  float NeighbourDistance = 0;

  // Run-time state of the last execution.
  TModel* Model = nullptr;
  Vector3 Heading;
  float HeadingAngle = 0;

 private:
  Vector3 SeparationForce(int32_t category);
  Vector3 WallAvoidanceForce(int32_t category);
};

struct SegmentHit {
  bool hit = false;
  float distance = 0;
  Vector2 point;
};
// Feeler a->b against wall c->d in the plane; a hit strictly inside both.
SegmentHit SegmentIntersection(Vector2 a, Vector2 b, Vector2 c, Vector2 d);

}  // namespace voxa
