// Collision between categories of models: the declared category pairs, the
// shapes of the five styles and the per-frame pass that reports collisions and
// blocks models of stopping pairs.
#pragma once

#include <vector>

#include "core/behaviour.h"
#include "core/code_lists.h"
#include "scene/collision_grid.h"
#include "scene/models.h"

namespace voxa {

// Stop: blocks the first model; any other value only reports
#define VOXA_COLLISION_ACTION_CODES(X) X(Report) X(Stop)
VOXA_DEFINE_CODES(CollisionActionCode, VOXA_COLLISION_ACTION_CODES)

class TDefineCollision : public TCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TDefineCollision;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;
  CollisionActionCode GetAction() const { return CollisionActionCode(Action); }

  int32_t Cat1 = 0;
  int32_t Cat2 = 0;
  uint8_t Action = 0;
};

struct TCollisionCheck {
  int32_t Category1 = 0;
  int32_t Category2 = 0;
  uint8_t Action = 0;
};

// The model's shape for the application's time now (by default its current time).
const CollisionShape& UpToDateShape(TModel& model, float now);
const CollisionShape& UpToDateShape(TModel& model);
inline void InvalidateShape(TModel& model) { model.Shape.valid = false; }
// The shape from the model's current values, leaving the cache alone.
CollisionShape ComputedShape(TModel& model);

// Whether the table has a test for a first model of style a and a second of style b.
bool HasPairTest(uint8_t a, uint8_t b);

// Whether the two models' shapes overlap at the application's time now (by
// default its current time); pairs of styles without a test never do.
bool Intersects(TModel& a, TModel& b, float now);
bool Intersects(TModel& a, TModel& b);

// Whether the pair loop asks a grid for candidates instead of testing every pair.
// The events are the same either way; automatic uses the grid for big lists.
enum class BroadPhaseMode : uint8_t { Automatic, Never, Always };

class TCollisionChecks {
 public:
  explicit TCollisionChecks(TModels& models) : Models(models) {}

  void AddCheck(int32_t category1, int32_t category2, uint8_t action);
  void RunChecks();
  const std::vector<TCollisionCheck>& Checks() const { return CheckList; }

  BroadPhaseMode BroadPhase = BroadPhaseMode::Automatic;

 private:
  // By value: a collision list may declare checks, which can move the list of checks.
  void RunCheck(TCollisionCheck check);
  void FindHits(TModel& model, TKArrayList& second, int32_t start, bool useGrid);
  // Whether reporting these hits may run lists (which may move or spawn models).
  bool ReportingRunsLists(TModel& model, uint8_t action) const;
  void HandleHits(TModel& model, uint8_t action);
  void StopResponse(TModel& model);
  bool CollidesAny(TModel& model);

  TModels& Models;
  float Now = 0;
  std::vector<TCollisionCheck> CheckList;
  std::vector<TModel*> Hits;
  int32_t SecondCategory = 0;
  CollisionGrid Grid;
  bool GridBuilt = false;
  bool GridStale = false;
  std::vector<int32_t> CandidateList;
};

// The collision checks of the application the component belongs to, or null.
TCollisionChecks* CollisionChecksOf(TKComponent* component);

}  // namespace voxa
