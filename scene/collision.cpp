/*
 * Runs the declared checks between model categories, reports the overlaps to both models and, for
 * Stop checks, moves the first model back. RunChecks fixes the time in Now and takes the checks in
 * order; for one first model at a time FindHits fills the shared Hits list, by a plain loop or
 * through the grid, and HandleHits then acts on it. Overlap tests come from a table indexed by
 * both styles and work on shapes cached in the models under the current time. Code that moves a
 * model during a pass must therefore invalidate its shape before testing it again.
 */
#include "scene/collision.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "math/vector_math.h"

namespace voxa {

namespace {

constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;
// Steps times fraction make 1, so the last step back lands on the previous position; change the
// two together.
constexpr int kStopSteps = 20;
constexpr float kStopStepFraction = 0.05f;

// Below this many pairs a check tests every pair.
constexpr int64_t kGridPairs = 4096;

// The bounds mean different things by style: a left of 4 at x 10 spans 8 to 12 as a Rectangle,
// which halves it, but 6 to 14 as a Box. Fields the style does not use keep their former values.
void ComputeShape(TModel& model, CollisionShape& shape) {
  shape.style = model.CollisionStyle;
  const Vector3 c = Add(model.Position, model.CollisionOffset);
  const Rect& b = model.CollisionBounds;
  switch (model.GetCollisionStyle()) {
    case CollisionStyleCode::Rectangle:
      shape.minimum = {c.x - 0.5f * b.left, c.y - 0.5f * b.top, 0};
      shape.maximum = {c.x + 0.5f * b.left, c.y + 0.5f * b.top, 0};
      break;
    case CollisionStyleCode::Sphere:
      shape.centre = c;
      shape.radius = b.left;
      break;
    case CollisionStyleCode::Box:
      shape.minimum = {c.x - b.left, c.y - b.top, c.z - b.right};
      shape.maximum = {c.x + b.left, c.y + b.top, c.z + b.right};
      break;
    case CollisionStyleCode::RotatedRectangle: {
      const float angle = kTwoPi * model.Rotation.z;
      shape.centre = {c.x, c.y, 0};
      shape.axisU = {std::cos(angle), std::sin(angle)};
      shape.axisV = {-std::sin(angle), std::cos(angle)};
      shape.extentX = model.Scale.x * b.left * 0.5f;
      shape.extentY = model.Scale.y * b.top * 0.5f;
      break;
    }
    case CollisionStyleCode::Circle:
      shape.centre = {c.x, c.y, 0};
      shape.radius = model.Scale.x * b.left;
      break;
  }
}

// The overlap must have an area: rectangles sharing just an edge do not collide, whereas BoxBox
// accepts touching faces.
bool RectangleRectangle(const CollisionShape& a, const CollisionShape& b) {
  const float x1 = std::max(a.minimum.x, b.minimum.x), y1 = std::max(a.minimum.y, b.minimum.y);
  const float x2 = std::min(a.maximum.x, b.maximum.x), y2 = std::min(a.maximum.y, b.maximum.y);
  return x2 > x1 && y2 > y1;
}

bool SphereSphere(const CollisionShape& a, const CollisionShape& b) {
  const float dx = a.centre.x - b.centre.x, dy = a.centre.y - b.centre.y, dz = a.centre.z - b.centre.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz) < a.radius + b.radius;
}

float OutsideSquared(float centre, float minimum, float maximum) {
  if (centre < minimum) return (centre - minimum) * (centre - minimum);
  if (centre > maximum) return (centre - maximum) * (centre - maximum);
  return 0;
}

bool BoxSphere(const CollisionShape& box, const CollisionShape& sphere) {
  const float squared = OutsideSquared(sphere.centre.x, box.minimum.x, box.maximum.x) +
                        OutsideSquared(sphere.centre.y, box.minimum.y, box.maximum.y) +
                        OutsideSquared(sphere.centre.z, box.minimum.z, box.maximum.z);
  return squared <= sphere.radius * sphere.radius;
}

bool BoxBox(const CollisionShape& a, const CollisionShape& b) {
  return b.maximum.x >= a.minimum.x && a.maximum.x >= b.minimum.x && b.maximum.y >= a.minimum.y &&
         a.maximum.y >= b.minimum.y && b.maximum.z >= a.minimum.z && a.maximum.z >= b.minimum.z;
}

float Dot2(const Vector2& a, float x, float y) { return a.x * x + a.y * y; }

float ProjectedRadius(const CollisionShape& s, const Vector2& axis) {
  return std::fabs(Dot2(axis, s.axisU.x, s.axisU.y)) * s.extentX +
         std::fabs(Dot2(axis, s.axisV.x, s.axisV.y)) * s.extentY;
}

// Two rectangles are apart exactly when one of their edge directions separates their shadows, so
// these four axes settle it. Shadows that just touch count as a collision.
bool RotatedRotated(const CollisionShape& a, const CollisionShape& b) {
  const float dx = a.centre.x - b.centre.x, dy = a.centre.y - b.centre.y;
  for (const Vector2& axis : {a.axisU, a.axisV, b.axisU, b.axisV}) {
    if (std::fabs(Dot2(axis, dx, dy)) > ProjectedRadius(a, axis) + ProjectedRadius(b, axis)) return false;
  }
  return true;
}

bool RotatedCircle(const CollisionShape& a, const CollisionShape& b) {
  const float x = b.centre.x - a.centre.x, y = b.centre.y - a.centre.y;
  const float dx = std::fabs(Dot2(a.axisU, x, y)), dy = std::fabs(Dot2(a.axisV, x, y));
  const float ox = dx - a.extentX, oy = dy - a.extentY;
  const float r = b.radius;
  if (dx <= a.extentX) return dy <= a.extentY || oy <= r;
  if (dy <= a.extentY) return ox <= r;
  // Beside a corner the distance to that corner decides. With extents 2 and 1, a circle of radius
  // 1 centred at 3, 2 has ox and oy of 1 and misses, since 1 is less than 2.
  return r * r >= ox * ox + oy * oy;
}

bool CircleCircle(const CollisionShape& a, const CollisionShape& b) {
  const float dx = a.centre.x - b.centre.x, dy = a.centre.y - b.centre.y;
  return std::sqrt(dx * dx + dy * dy) < a.radius + b.radius;
}

using PairTest = bool (*)(const CollisionShape&, const CollisionShape&);

struct PairRule {
  PairTest test;
  // Set where the styles come in the reverse of the test's parameters: Sphere against Box still
  // calls BoxSphere with the box in front.
  bool swap;
};

// Row: the first model's style; column: the second's.
// clang-format off
constexpr PairRule kPairRules[5][5] = {
    {{RectangleRectangle, false}, {}, {}, {}, {}},
    {{}, {SphereSphere, false}, {BoxSphere, true}, {}, {}},
    {{}, {BoxSphere, false}, {BoxBox, false}, {}, {}},
    {{}, {}, {}, {RotatedRotated, false}, {RotatedCircle, false}},
    {{}, {}, {}, {RotatedCircle, true}, {CircleCircle, false}},
};
// clang-format on

void Report(TModel& model, TModel& other) {
  // Set before the lists run, so that they can read which model was hit. The state is looked up
  // after the model's own list, so a state change made there decides which list follows.
  model.CollidedWith = &other;
  RunWithModel(&model, model.OnCollision);
  if (model.CurrentState) RunWithModel(&model, model.CurrentState->OnCollision);
}

}  // namespace

void TDefineCollision::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddInteger("Cat1", Cat1).Describe("first model category");
  list.AddInteger("Cat2", Cat2).Describe("second model category");
  list.AddByte("Action", Action)
      .WithCodes(CodeNames(CollisionActionCode{}))
      .Describe("what a collision does: only report it, or also block the first model");
}

void TDefineCollision::Execute() {
  if (TCollisionChecks* checks = CollisionChecksOf(this)) checks->AddCheck(Cat1, Cat2, Action);
}

CollisionShape ComputedShape(TModel& model) {
  CollisionShape shape;
  ComputeShape(model, shape);
  return shape;
}

const CollisionShape& UpToDateShape(TModel& model) { return UpToDateShape(model, AppTime(model)); }

const CollisionShape& UpToDateShape(TModel& model, float now) {
  // One computation serves the whole time step: a move made at the same time value goes unseen
  // until InvalidateShape clears valid.
  CollisionShape& shape = model.Shape;
  // A style changed since is a different shape altogether.
  if (!shape.valid || shape.stamp != now || shape.style != model.CollisionStyle) {
    ComputeShape(model, shape);
    shape.valid = true;
    shape.stamp = now;
  }
  return shape;
}

bool HasPairTest(uint8_t a, uint8_t b) { return a <= 4 && b <= 4 && kPairRules[a][b].test; }

bool Intersects(TModel& a, TModel& b) { return Intersects(a, b, AppTime(a)); }

bool Intersects(TModel& a, TModel& b, float now) {
  if (a.CollisionStyle > 4 || b.CollisionStyle > 4) return false;
  const PairRule& rule = kPairRules[a.CollisionStyle][b.CollisionStyle];
  if (!rule.test) return false;
  const CollisionShape& first = UpToDateShape(a, now);
  const CollisionShape& second = UpToDateShape(b, now);
  return rule.swap ? rule.test(second, first) : rule.test(first, second);
}

TCollisionChecks* CollisionChecksOf(TKComponent* component) {
  TModels* models = ModelSetOf(component);
  return models ? models->Collisions : nullptr;
}

// The first declaration of an ordered pair wins, and repeating it with another action changes
// nothing. The same categories exchanged form a separate check.
void TCollisionChecks::AddCheck(int32_t category1, int32_t category2, uint8_t action) {
  for (const TCollisionCheck& check : CheckList)
    if (check.Category1 == category1 && check.Category2 == category2) return;
  // Categories are bytes; a pair outside them could never hold a model.
  if (category1 < 0 || category1 > 255 || category2 < 0 || category2 > 255) return;
  CheckList.push_back({category1, category2, action});
  Models.CategoryList(category1);
  Models.CategoryList(category2);
}

void TCollisionChecks::RunChecks() {
  Now = Models.Application ? AppTime(*Models.Application) : 0;
  // The size is read again at each step, so a check declared by a collision list during the pass
  // still runs in it.
  for (size_t k = 0; k < CheckList.size(); k++) RunCheck(CheckList[k]);
  Models.FlushRemoved();
}

void TCollisionChecks::RunCheck(TCollisionCheck check) {
  TKArrayList& first = Models.CategoryList(check.Category1);
  TKArrayList& second = Models.CategoryList(check.Category2);
  SecondCategory = check.Category2;
  // Within one category the inner loop starts after the model itself: three models give the pairs
  // 0-1, 0-2 and 1-2, and none meets itself.
  const bool sameList = &first == &second;
  const int32_t count = first.Count;
  // Multiplied in 64 bits so that long lists cannot overflow; 64 models against 64 just reach the
  // threshold.
  const bool useGrid = BroadPhase == BroadPhaseMode::Always ||
                       (BroadPhase == BroadPhaseMode::Automatic && int64_t(count) * second.Count >= kGridPairs);
  GridBuilt = GridStale = false;
  for (int32_t i = 0; i < count; i++) {
    auto* model = static_cast<TModel*>(first.Get(i));
    Hits.clear();
    if (!model->Active) continue;
    FindHits(*model, second, sameList ? i + 1 : 0, useGrid);
    if (Hits.empty()) continue;
    // Asked before the hits are handled, since the lists run there may change the states this
    // answer is read from.
    if (ReportingRunsLists(*model, check.Action)) GridStale = true;
    HandleHits(*model, check.Action);
  }
}

void TCollisionChecks::FindHits(TModel& model, TKArrayList& second, int32_t start, bool useGrid) {
  if (!useGrid) {
    for (int32_t j = start; j < second.Count; j++) {
      auto* other = static_cast<TModel*>(second.Get(j));
      if (other->Active && Intersects(model, *other, Now)) Hits.push_back(other);
    }
    return;
  }
  if (!GridBuilt) {
    Grid.Build(second, Now);
    GridBuilt = true;
  } else if (GridStale) {
    Grid.Refresh(Now);
  }
  GridStale = false;
  // Models the grid is about to pass over get their shapes now, as in the plain loop. Otherwise
  // one moved by a later list would be cached at its new place, and the events would differ
  // between the two ways.
  Grid.FillCaches(model, Now, start);
  Grid.Candidates(model, Now, start, CandidateList);
  for (int32_t j : CandidateList) {
    auto* other = static_cast<TModel*>(second.Get(j));
    if (other->Active && Intersects(model, *other, Now)) Hits.push_back(other);
  }
}

bool TCollisionChecks::ReportingRunsLists(TModel& model, uint8_t action) const {
  auto runsLists = [](const TModel& m) {
    return m.OnCollision->Count > 0 || (m.CurrentState && m.CurrentState->OnCollision->Count > 0);
  };
  if (CollisionActionCode(action) == CollisionActionCode::Stop || runsLists(model)) return true;
  return std::any_of(Hits.begin(), Hits.end(), [&](const TModel* other) { return runsLists(*other); });
}

void TCollisionChecks::HandleHits(TModel& model, uint8_t action) {
  // Blocking comes first, so the lists see the corrected position; hits it has cleared are still
  // reported.
  if (CollisionActionCode(action) == CollisionActionCode::Stop) StopResponse(model);
  for (TModel* other : Hits) {
    Report(model, *other);
    Report(*other, model);
  }
}

namespace {

float& Axis(Vector3& v, int k) { return k == 0 ? v.x : k == 1 ? v.y : v.z; }

}  // namespace

// Undoes the movement along x, y, then z, one at a time, and settles on the first axis whose
// undoing alone clears the collision. The other axes keep their movement, so a model pushed
// against a wall slides along it.
void TCollisionChecks::StopResponse(TModel& model) {
  Vector3 move = Subtract(model.Position, model.LastPosition);
  int blocking = -1;
  for (int k = 0; k < 3 && blocking < 0; k++) {
    if (Axis(move, k) == 0) continue;
    const float current = Axis(model.Position, k);
    Axis(model.Position, k) = Axis(model.LastPosition, k);
    // The cached shape carries the current time and would otherwise pass for up to date.
    InvalidateShape(model);
    if (!CollidesAny(model)) {
      blocking = k;
    } else {
      Axis(model.Position, k) = current;
      InvalidateShape(model);
    }
  }
  if (blocking < 0) {
    model.Position = model.LastPosition;
    model.Velocity = {};
    InvalidateShape(model);
    return;
  }
  // Gives back as much of the move as fits, beginning at 95 percent: from 10 with a move of 2 the
  // tries are 11.9, 11.8 and so on down to 10.
  for (int j = 1; j <= kStopSteps; j++) {
    Axis(model.Position, blocking) =
        Axis(model.LastPosition, blocking) + (1 - kStopStepFraction * float(j)) * Axis(move, blocking);
    InvalidateShape(model);
    if (!CollidesAny(model)) break;
  }
  Axis(model.Velocity, blocking) = 0;
}

// Hits come first as the likeliest to overlap still; the second category follows because the trial
// position may meet other models. The model itself is skipped, as it is in that list when both
// categories are the same.
bool TCollisionChecks::CollidesAny(TModel& model) {
  for (TModel* other : Hits)
    if (Intersects(model, *other, Now)) return true;
  TKArrayList& second = Models.CategoryList(SecondCategory);
  for (int32_t j = 0; j < second.Count; j++) {
    auto* other = static_cast<TModel*>(second.Get(j));
    if (other != &model && Intersects(model, *other, Now)) return true;
  }
  return false;
}

}  // namespace voxa
