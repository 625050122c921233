// Steering: force accumulation up to the maximum, each behaviour's force, the
// speed limit and heading, and a model that steers to its target over frames.
#include "scene/steering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "math/vector_math.h"
#include "tests/scene/model_world.h"
#include "tests/support/code_assembler.h"

namespace voxa {
namespace {

using testing::CodeAssembler;
using testing::ModelWorld;

// Checks how a steering controller turns the forces of its behaviours into a model's velocity and
// heading. Apart from the plain geometry test, each test hangs a controller in a template's
// OnUpdate list and adds behaviours, whose order decides which of them gets its share of the
// maximum force first. Most tests then call Steer, which runs that one controller for a chosen
// model; the last one spawns a clone and lets whole frames do it. With a delta of 1 and limits set
// high, the change in velocity equals the summed force, so many expected values can be read as
// forces.
class Steering : public ModelWorld {
 protected:
  TSteeringController* Controller(TModel* model) {
    auto* controller = Create<TSteeringController>(model->OnUpdate);
    return controller;
  }
  TSteeringBehaviour* Behaviour(TSteeringController* controller, SteeringKindCode kind) {
    auto* behaviour = Create<TSteeringBehaviour>(controller->Behaviours);
    behaviour->Kind = uint8_t(kind);
    return behaviour;
  }
  // Runs the controller for the model with the frame delta dt.
  void Steer(TSteeringController* controller, TModel* model, float dt) {
    // Set directly instead of through Frame, so the application's time stands still and no other
    // command list runs.
    app->DeltaTime = dt;
    // The controller works on whatever CurrentModel names, not on the template that owns it, so it
    // can also steer a clone. The global is cleared again afterwards.
    CurrentModel = model;
    controller->Execute();
    CurrentModel = nullptr;
  }
  // A script behaviour whose force is the constant (x, y, 0).
  TSteeringBehaviour* ConstantForce(TSteeringController* controller, float x, float y) {
    TSteeringBehaviour* behaviour = Behaviour(controller, SteeringKindCode::Script);
    CodeAssembler code(behaviour->Expression);
    code.PropertyAddress(behaviour, "OutputForce").Float(x).Assign4();
    // OutputForce is written as raw floats: x at offset 0, y 4 bytes further on. The script leaves
    // z alone.
    code.PropertyAddress(behaviour, "OutputForce").Int(4).AddToPointer().Float(y).Assign4();
    code.Return(false, false);
    return behaviour;
  }
};

TEST_F(Steering, ForcesAddUpToTheMaximumAndLaterBehavioursAreIgnored) {
  TModel* model = Template();
  TSteeringController* controller = Controller(model);
  // Far above the expected speed of 1, so that only the force maximum can cut the result.
  controller->MaxSpeed = 100;
  ConstantForce(controller, 0.8f, 0);
  ConstantForce(controller, 0.8f, 0);
  TSteeringBehaviour* third = ConstantForce(controller, 0, 0);
  // With its script cleared, the third behaviour would keep this force. If it were still added, y
  // would no longer be 0.
  third->OutputForce = {7, 7, 7};
  third->Expression->Clear();
  Steer(controller, model, 1);
  EXPECT_NEAR(model->Velocity.x, 1.0f, 1e-6) << "the second force is cut to 0.2";
  EXPECT_FLOAT_EQ(model->Velocity.y, 0) << "the third adds nothing";
}

TEST_F(Steering, SeekFromRestIsCutToTheMaximumForce) {
  TModel* target = Template({10, 0, 0});
  TModel* model = Template();
  TSteeringController* controller = Controller(model);
  controller->MaxSpeed = 2;
  Behaviour(controller, SteeringKindCode::Seek)->TargetModel = target;
  Steer(controller, model, 0.1f);
  // The wanted velocity is (2, 0), but the force is cut to 1, and over 0.1 seconds that gives 0.1.
  EXPECT_FLOAT_EQ(model->Velocity.x, 0.1f);
  EXPECT_FLOAT_EQ(model->Velocity.y, 0);
}

TEST_F(Steering, FleeAndMissingTargetsAndWeights) {
  TModel* target = Template({0, 5, 0});
  TModel* model = Template();
  TSteeringController* controller = Controller(model);
  controller->MaxSpeed = 2;
  // Leaves room for the whole force, so the halving by the weight is what shows in the result.
  controller->MaxForce = 10;
  Behaviour(controller, SteeringKindCode::Seek);  // no target: no force
  TSteeringBehaviour* flee = Behaviour(controller, SteeringKindCode::Flee);
  flee->TargetModel = target;
  flee->Weight = 0.5f;
  Steer(controller, model, 1);
  EXPECT_FLOAT_EQ(model->Velocity.y, -1.0f) << "desired (0, -2) at half weight";
}

TEST_F(Steering, ATargetOfAnotherClassCountsAsNone) {
  TModel* model = Template();
  TSteeringController* controller = Controller(model);
  controller->MaxSpeed = 2;
  auto* notAModel = Create<TRemoveModel>(app->Content);
  for (SteeringKindCode kind : {SteeringKindCode::Seek, SteeringKindCode::Flee}) {
    TSteeringBehaviour* behaviour = Behaviour(controller, kind);
    // What "seek.TargetModel = remover;" compiles to: the field is raw memory to scripts.
    TKComponentList store;
    CodeAssembler(&store)
        .PropertyAddress(behaviour, "TargetModel")
        .Component(notAModel)
        .AssignPointer()
        .Return(false, false);
    // Runs while store is still in scope; the pointer it writes stays in the behaviour for the
    // Steer call after the loop.
    RunCode(&store);
  }
  Steer(controller, model, 0.1f);
  EXPECT_FLOAT_EQ(Length(model->Velocity), 0) << "neither seeks nor flees";
}

TEST_F(Steering, SpeedIsLimitedAndTheHeadingFollowsTheVelocity) {
  struct Case {
    Vector3 force;
    float rotationZ;
  };
  // The rounded 1.57 is part of the expected result: heading +y gives about 0.000127, not 0, and
  // +x gives -0.25.
  const Case cases[] = {
      {{0, 5, 0}, (std::numbers::pi_v<float> / 2 - 1.57f) * 0.1592356687898089f},
      {{5, 0, 0}, -1.57f * 0.1592356687898089f},
  };
  for (const Case& c : cases) {
    TModel* model = Template();
    TSteeringController* controller = Controller(model);
    controller->MaxSpeed = 1;
    controller->MaxForce = 10;
    controller->AdjustHeading = 255;
    ConstantForce(controller, c.force.x, c.force.y);
    Steer(controller, model, 1);
    // A force of 5 for one second would give speed 5; MaxSpeed brings it down to 1.
    EXPECT_FLOAT_EQ(Length(model->Velocity), 1.0f);
    EXPECT_NEAR(model->Rotation.z, c.rotationZ, 1e-6);
  }
}

TEST_F(Steering, SeparationPushesAwayFromNeighboursAheadAndNear) {
  TModel* model = Template({0, 0, 0}, 1);
  model->Velocity = {1, 0, 0};
  TSteeringController* controller = Controller(model);
  controller->MaxSpeed = 100;
  controller->MaxForce = 100;
  controller->NeighbourDistance = 1;
  Behaviour(controller, SteeringKindCode::Separation)->TargetCategory = 1;
  SpawnClone(model);  // the steered model itself is not its own neighbour
  // Fetched before the next spawns, because Last returns the newest model of the category.
  TModel* live = Last(1);
  // As far away as the one ahead, so only the side it is on tells the two apart.
  TModel* behind = SpawnClone(Template({-3.5f, 0, 0}, 1));  // behind, beyond 3 units: ignored
  TModel* ahead = SpawnClone(Template({3.5f, 0, 0}, 1));    // ahead within 4 units
  (void)behind;
  (void)ahead;
  Steer(controller, live, 1);
  EXPECT_FLOAT_EQ(live->Velocity.x, 0) << "1 + normalised (-1, 0)";
  EXPECT_FLOAT_EQ(live->Velocity.y, 0);
}

TEST_F(Steering, WallAvoidancePushesOutOfTheWallAFeelerCrosses) {
  TModel* box = Template({0, 1.5f, 0}, 2);
  box->CollisionBounds = {10, 1};  // y from 1 to 2
  // The behaviour looks for walls among the spawned models of category 2, so the template alone is
  // not enough.
  SpawnClone(box);
  TModel* model = Template();
  model->Velocity = {0, 2, 0};  // the front feeler reaches 1.5 up: 0.5 past the bottom wall
  TSteeringController* controller = Controller(model);
  controller->MaxSpeed = 100;
  controller->MaxForce = 100;
  Behaviour(controller, SteeringKindCode::WallAvoidance)->TargetCategory = 2;
  Steer(controller, model, 1);
  EXPECT_FLOAT_EQ(model->Velocity.x, 0);
  EXPECT_NEAR(model->Velocity.y, 2 - 0.5f, 1e-5) << "straight down by the overshoot";

  model->Velocity = {0, 0.1f, 0};  // no feeler reaches the box
  Steer(controller, model, 1);
  EXPECT_FLOAT_EQ(model->Velocity.y, 0.1f);
}

TEST_F(Steering, SegmentIntersectionIsStrict) {
  struct Case {
    Vector2 a, b, c, d;
    bool hit;
    float distance;
  };
  // The first hit lies halfway along a segment of length 2, so a distance of 1 shows that units
  // are returned, not a fraction.
  const Case cases[] = {
      {{0, 0}, {0, 2}, {-1, 1}, {1, 1}, true, 1},
      {{0, 0}, {0, 1}, {-1, 1}, {1, 1}, false, 0},  // ends on the wall
      {{0, 0}, {2, 0}, {0, 1}, {2, 1}, false, 0},   // parallel
      {{1, 0}, {1, 2}, {1, 1}, {3, 1}, false, 0},   // starts at the wall's end
  };
  for (const Case& c : cases) {
    const SegmentHit hit = SegmentIntersection(c.a, c.b, c.c, c.d);
    EXPECT_EQ(hit.hit, c.hit);
    if (c.hit) {
      EXPECT_FLOAT_EQ(hit.distance, c.distance);
    }
  }
}

TEST_F(Steering, WanderIsAUnitForceWithinAQuarterTurnOfTheHeading) {
  TModel* model = Template({0.3f, 0.7f, 0});
  model->Velocity = {0, 1, 0};
  TSteeringController* controller = Controller(model);
  controller->MaxSpeed = 100;
  controller->MaxForce = 100;
  Behaviour(controller, SteeringKindCode::Wander);
  app->Time = 1.25f;
  Steer(controller, model, 1);
  // Taking away the starting velocity leaves the force alone, as the delta is 1 and neither limit
  // is reached.
  const Vector3 force = Subtract(model->Velocity, Vector3{0, 1, 0});
  EXPECT_NEAR(Length(force), 1.0f, 1e-5);
  EXPECT_GE(force.y, 0) << "within 90 degrees of +y";
}

TEST_F(Steering, ASeekingModelReachesItsTarget) {
  TModel* target = SpawnClone(Template({5, 3, 0}, 1));
  TModel* model = Template();
  TSteeringController* controller = Controller(model);
  controller->MaxSpeed = 2;
  controller->MaxForce = 4;
  Behaviour(controller, SteeringKindCode::Seek)->TargetModel = target;
  TModel* live = SpawnClone(model);
  float closest = 100;
  // Ten seconds in all; the target is about 5.83 away, roughly three seconds at speed 2.
  for (int frame = 0; frame < 300; frame++) {
    Frame(1.0f / 30);
    // Keeps the nearest approach, since the model need not stop at the target. A frame moves it at
    // most about 0.067, so a pass through the middle cannot skip the 0.1 radius.
    closest = std::min(closest, Distance2D(live->Position, target->Position));
  }
  EXPECT_LT(closest, 0.1f);
}

}  // namespace
}  // namespace voxa
