/*
 * Turns a prioritised list of behaviours into a new velocity for the current model. Execute first
 * stores the model, its heading and its heading angle, which the force methods read, so they
 * depend on it having run. Each behaviour's force is weighted and added until MaxForce is used up,
 * and the sum is then applied as acceleration and limited to MaxSpeed. The position is left alone;
 * the model's own Advance moves it by the velocity set here.
 */
#include "scene/steering.h"

#include <cmath>
#include <numbers>

#include "core/typed_reference.h"
#include "math/random_noise.h"
#include "math/vector_math.h"
#include "scene/collision.h"
#include "vm/vm.h"

namespace voxa {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// The reciprocal of 6.28, in step with the 1.57 below: 1.57 times this is 0.25 turns. Change the
// two together.
constexpr float kRadiansToTurns = 0.1592356687898089f;
constexpr float kQuarterTurnRadians = 1.57f;
// Multiplied by the speed for the front feeler, but used as a plain length for the two side
// feelers.
constexpr float kFeelerReach = 0.75f;
// Start value of the nearest-hit search; hits at this distance or beyond are ignored.
constexpr float kNoHit = 100000;

// The normal points out of the obstacle's rectangle and gives the direction of the push.
struct Wall {
  Vector2 from, to, normal;
};

Vector3 Negate(const Vector3& v) { return {-v.x, -v.y, -v.z}; }

}  // namespace

void TSteeringBehaviour::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddByte("Kind", Kind).WithCodes(CodeNames(SteeringKindCode{})).Describe("the behaviour");
  list.AddComponentRef("TargetModel", TargetModel).Describe("the model to seek or flee");
  list.AddInteger("TargetCategory", TargetCategory)
      .Describe("category of the neighbours (separation) or obstacles (wall avoidance)");
  list.AddFloat("Weight", Weight, 1.0f).Describe("multiplier of the behaviour's force");
  list.AddExpression("Expression", Expression).Describe("code of a Script behaviour; it sets OutputForce");
  list.AddVector3("OutputForce", OutputForce).MarkTransient().Describe("the force a Script behaviour leaves");
}

void TSteeringController::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddComponentList("Behaviours", Behaviours).Describe("TSteeringBehaviour components, highest priority first");
  list.AddFloat("Mass", Mass, 1.0f).Describe("acceleration is force / Mass");
  list.AddFloat("MaxSpeed", MaxSpeed).Describe("speed limit, also the speed seek and flee aim at");
  list.AddFloat("MaxForce", MaxForce, 1.0f).Describe("limit of the summed force");
  list.AddBoolean("AdjustHeading", AdjustHeading).Describe("turn the model to face its velocity");
  list.AddFloat("NeighbourDistance", NeighbourDistance).Describe("distance unit of separation");
}

void TSteeringController::Execute() {
  Model = CurrentModelObject();
  if (!Model) return;
  Heading = Model->Velocity;
  Normalize(Heading);
  HeadingAngle = std::atan2(Heading.y, Heading.x);
  Vector3 total;
  for (TKComponent* member : *Behaviours) {
    auto* behaviour = dynamic_cast<TSteeringBehaviour*>(member);
    if (!behaviour) continue;
    // Once the capacity is used up, the remaining behaviours are not evaluated at all, so a Script
    // behaviour late in the list may not run.
    if (!AccumulateForce(total, Scale(BehaviourForce(*behaviour), behaviour->Weight))) break;
  }
  // A mass of 0 gives no acceleration rather than an infinite one.
  const Vector3 acceleration = Mass == 0 ? Vector3{} : Scale(total, 1 / Mass);
  // A force of 2 on a mass of 4 over 0.5 seconds changes the velocity by 0.25.
  Vector3 velocity = Add(Model->Velocity, Scale(acceleration, AppDeltaTime(*Model)));
  const float speed = Length(velocity);
  if (speed > MaxSpeed) velocity = Scale(velocity, MaxSpeed / speed);
  Model->Velocity = velocity;
  // Rotation 0 faces along +y, hence the quarter turn taken off: a velocity along +x gives -0.25
  // turns.
  if (AdjustHeading) Model->Rotation.z = (std::atan2(velocity.y, velocity.x) - kQuarterTurnRadians) * kRadiansToTurns;
}

// With a MaxForce of 10 and a running total of length 7, a force of length 5 is cut to 3, and the
// next call finds no capacity. A cut force still returns true.
bool TSteeringController::AccumulateForce(Vector3& total, Vector3 force) const {
  const float remaining = MaxForce - Length(total);
  if (remaining <= 0) return false;
  if (Length(force) >= remaining) {
    Normalize(force);
    force = Scale(force, remaining);
  }
  total = Add(total, force);
  return true;
}

Vector3 TSteeringController::BehaviourForce(TSteeringBehaviour& behaviour) {
  const Vector3 p = Model->Position, v = Model->Velocity;
  switch (behaviour.GetKind()) {
    case SteeringKindCode::Seek: {
      const TModel* target = Referenced(behaviour.TargetModel);
      if (!target) return {};
      // The offset to the target, clamped to MaxSpeed, is the wanted velocity, and the force is
      // what the current velocity lacks. With MaxSpeed 5, a target 20 units ahead and a speed of 3
      // towards it, the force is 2.
      return Subtract(ClampLength(Subtract(target->Position, p), MaxSpeed), v);
    }
    case SteeringKindCode::Flee: {
      const TModel* target = Referenced(behaviour.TargetModel);
      if (!target) return {};
      return Subtract(ClampLength(Subtract(p, target->Position), MaxSpeed), v);
    }
    case SteeringKindCode::Separation:
      return SeparationForce(behaviour.TargetCategory);
    case SteeringKindCode::Wander: {
      // The noise is scaled to a quarter turn around the heading: a value of 0.5 steers 45 degrees
      // off. The force has length 1, so the weight sets its strength.
      const float angle = HeadingAngle + Noise3(p.x, p.y, AppTime(*Model)) * 2 * kPi * 0.25f;
      return {std::cos(angle), std::sin(angle), 0};
    }
    case SteeringKindCode::Script:
      if (behaviour.Expression->Count > 0) RunCode(behaviour.Expression);
      // OutputForce is not reset between runs, so an empty expression, or one that doesn't set it,
      // gives the value it had before.
      return behaviour.OutputForce;
    case SteeringKindCode::WallAvoidance:
      return WallAvoidanceForce(behaviour.TargetCategory);
  }
  // Reached for a stored Kind outside the named codes, which then adds no force.
  return {};
}

Vector3 TSteeringController::SeparationForce(int32_t category) {
  TModels* models = ModelSetOf(Model);
  // Matches the range of a model's byte-sized Category, and keeps CategoryList from creating lists
  // no model can be in.
  if (!models || category < 0 || category > 255) return {};
  // With a NeighbourDistance of 2, models within 6 units count in any direction, and those up to 8
  // units away count unless they are behind.
  const float near = 3 * NeighbourDistance, far = 4 * NeighbourDistance;
  Vector3 sum;
  int neighbours = 0;
  TKArrayList& list = models->CategoryList(category);
  for (int32_t i = 0; i < list.Count; i++) {
    auto* other = static_cast<TModel*>(list.Get(i));
    if (other == Model) continue;
    const Vector3 d = Subtract(other->Position, Model->Position);
    const float squared = LengthSquared(d);
    const bool close = squared < near * near;
    // -0.707 is the cosine of 135 degrees, so just the quarter circle behind the model is left
    // out.
    const bool ahead = squared <= far * far && Dot(Heading, Scale(d, 1 / std::sqrt(squared))) > -0.707f;
    if (!close && !ahead) continue;
    // Dividing the offset by its squared length gives a push of 1 / distance: 0.5 from 2 units
    // away, 0.25 from 4.
    sum = Add(sum, Scale(Negate(d), 1 / std::max(squared, 1e-40f)));
    neighbours++;
  }
  if (neighbours == 0) return {};
  sum = Scale(sum, 1 / float(neighbours));
  // Keeps the direction alone, so the number of neighbours does not change the strength.
  Normalize(sum);
  return sum;
}

// r and s are the fractions along a->b and c->d where the lines cross. For (0,0)->(4,0) against
// (1,-1)->(1,1), r is 2/8 = 0.25 and s is 4/8 = 0.5, which gives the point (1,0) at distance 1.
SegmentHit SegmentIntersection(Vector2 a, Vector2 b, Vector2 c, Vector2 d) {
  const float rTop = (a.y - c.y) * (d.x - c.x) - (a.x - c.x) * (d.y - c.y);
  const float sTop = (a.y - c.y) * (b.x - a.x) - (a.x - c.x) * (b.y - a.y);
  const float bottom = (b.x - a.x) * (d.y - c.y) - (b.y - a.y) * (d.x - c.x);
  SegmentHit result;
  // Parallel segments, overlapping ones included, count as no hit.
  if (bottom == 0) return result;
  const float r = rTop / bottom, s = sTop / bottom;
  // Written as a negated test so that a NaN fraction also ends as no hit.
  if (!(r > 0 && r < 1 && s > 0 && s < 1)) return result;
  const Vector2 ab = Subtract(b, a);
  result.hit = true;
  result.distance = Length(ab) * r;
  result.point = Add(a, Scale(ab, r));
  return result;
}

Vector3 TSteeringController::WallAvoidanceForce(int32_t category) {
  TModels* models = ModelSetOf(Model);
  if (!models || category < 0 || category > 255) return {};
  const Vector2 start{Model->Position.x, Model->Position.y};
  const float speed = Length(Vector2{Model->Velocity.x, Model->Velocity.y});
  // One feeler looks ahead, 3 units at a speed of 4; the other two are fixed whiskers 45 degrees
  // to either side.
  const Vector2 feelers[3] = {
      Add(start, Scale(Vector2{Heading.x, Heading.y}, kFeelerReach * speed)),
      Add(start, Scale(Vector2{std::cos(HeadingAngle + kPi / 4), std::sin(HeadingAngle + kPi / 4)}, kFeelerReach)),
      Add(start, Scale(Vector2{std::cos(HeadingAngle - kPi / 4), std::sin(HeadingAngle - kPi / 4)}, kFeelerReach)),
  };
  float nearest = kNoHit;
  Vector3 force;
  TKArrayList& list = models->CategoryList(category);
  for (int32_t i = 0; i < list.Count; i++) {
    auto* obstacle = static_cast<TModel*>(list.Get(i));
    const CollisionShape& shape = UpToDateShape(*obstacle);
    const float x1 = shape.minimum.x, y1 = shape.minimum.y, x2 = shape.maximum.x, y2 = shape.maximum.y;
    const Wall walls[4] = {
        {{x2, y1}, {x1, y1}, {0, -1}},
        {{x1, y2}, {x2, y2}, {0, 1}},
        {{x1, y1}, {x1, y2}, {-1, 0}},
        {{x2, y2}, {x2, y1}, {1, 0}},
    };
    for (const Vector2& end : feelers) {
      for (const Wall& wall : walls) {
        const SegmentHit hit = SegmentIntersection(start, end, wall.from, wall.to);
        // The nearest hit over all feelers and obstacles decides alone; forces of several walls
        // are not summed.
        if (!hit.hit || hit.distance >= nearest) continue;
        nearest = hit.distance;
        // The push equals the part of the feeler beyond the wall: a feeler of 3 that hits after 1
        // pushes with 2.
        const float overshoot = Length(Subtract(end, hit.point));
        force = {wall.normal.x * overshoot, wall.normal.y * overshoot, 0};
      }
    }
  }
  return force;
}

}  // namespace voxa
