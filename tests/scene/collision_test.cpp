// Collision shapes at their boundaries, the pair table, and the collision pass
// with its reports and the stop response.
#include "scene/collision.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/scene/model_world.h"

namespace voxa {
namespace {

using testing::ModelWorld;
using testing::ProbeEvent;

// Covers collisions from single shapes up to the whole pass. The case table goes through Make and
// Intersects with no frame run, so it tests geometry and the choice of test for two styles. The
// pass tests declare category pairs, spawn clones and call Frame, then read the probe events in
// the order they were logged. Checks must be declared and models spawned before the frame that
// should see them. Event order matters throughout, because it shows which model was told first.
struct Shape {
  CollisionStyleCode style;
  Vector3 position;
  // The meaning depends on the style: full sizes for both kinds of rectangle, half sizes for
  // boxes, and the radius in the first number for spheres and circles.
  Rect bounds;
  // In turns, so 0.125 is 45 degrees. A 2 by 2 square turned that far reaches 1.414 along x, and
  // an unturned one reaches 1, so they meet up to 2.414 apart: the cases at 2.3 and 2.5 lie on
  // either side.
  float rotationZ = 0;
  // A circle uses only x: radius 1 scaled by 0.5 plus radius 1 gives 1.5, short of the 1.6 between
  // the centres, and the 9s in that case must have no effect.
  Vector3 scale = {1, 1, 1};
};

struct ShapeCase {
  // Printed when the case fails, as the loop over the table has no other label.
  const char* name;
  Shape a, b;
  bool collide;
};

constexpr auto kRect = CollisionStyleCode::Rectangle;
constexpr auto kSphere = CollisionStyleCode::Sphere;
constexpr auto kBox = CollisionStyleCode::Box;
constexpr auto kRotated = CollisionStyleCode::RotatedRectangle;
constexpr auto kCircle = CollisionStyleCode::Circle;

// clang-format off
const ShapeCase kShapeCases[] = {
    // Rectangles: bounds are full sizes, edges that touch do not collide.
    {"rectangles sharing an edge",   {kRect, {0, 0, 0}, {2, 2}}, {kRect, {2, 0, 0}, {2, 2}}, false},
    {"rectangles just overlapping",  {kRect, {0, 0, 0}, {2, 2}}, {kRect, {1.999f, 0, 0}, {2, 2}}, true},
    {"rectangle inside another",     {kRect, {0, 0, 0}, {4, 4}}, {kRect, {0.5f, 0.5f, 0}, {1, 1}}, true},
    {"rectangles ignore z",          {kRect, {0, 0, -50}, {2, 2}}, {kRect, {1, 1, 50}, {2, 2}}, true},
    {"zero-size rectangle inside",   {kRect, {0, 0, 0}, {0, 0}}, {kRect, {0, 0, 0}, {2, 2}}, false},
    // Spheres: strict.
    {"spheres 2 apart",              {kSphere, {0, 0, 0}, {1}}, {kSphere, {0, 0, 2}, {1}}, false},
    {"spheres 1.999 apart",          {kSphere, {0, 0, 0}, {1}}, {kSphere, {0, 1.999f, 0}, {1}}, true},
    {"zero spheres at one point",    {kSphere, {1, 1, 1}, {0}}, {kSphere, {1, 1, 1}, {0}}, false},
    // Boxes: bounds are half sizes, faces that touch collide.
    {"boxes sharing a face",         {kBox, {0, 0, 0}, {1, 1, 1}}, {kBox, {2, 0, 0}, {1, 1, 1}}, true},
    {"boxes just apart",             {kBox, {0, 0, 0}, {1, 1, 1}}, {kBox, {0, 0, 2.001f}, {1, 1, 1}}, false},
    {"zero box on a face",           {kBox, {0, 0, 0}, {1, 1, 1}}, {kBox, {1, 0, 0}, {0, 0, 0}}, true},
    // Box and sphere, either order: touching collides.
    {"sphere touching a box face",   {kBox, {0, 0, 0}, {1, 1, 1}}, {kSphere, {2, 0, 0}, {1}}, true},
    {"sphere first, touching",       {kSphere, {2, 0, 0}, {1}}, {kBox, {0, 0, 0}, {1, 1, 1}}, true},
    {"sphere off a box corner",      {kSphere, {1.8f, 1.8f, 0}, {1}}, {kBox, {0, 0, 0}, {1, 1, 1}}, false},
    {"sphere inside a box",          {kBox, {0, 0, 0}, {5, 5, 5}}, {kSphere, {1, 1, 1}, {0}}, true},
    // Circles: strict, scaled by x.
    {"circles touching",             {kCircle, {0, 0, 0}, {1}}, {kCircle, {2, 0, 0}, {1}}, false},
    {"circles overlapping",          {kCircle, {0, 0, 0}, {1}}, {kCircle, {1.999f, 0, 0}, {1}}, true},
    {"circles ignore z",             {kCircle, {0, 0, 9}, {1}}, {kCircle, {1, 0, -9}, {1}}, true},
    {"circle scaled apart",          {kCircle, {0, 0, 0}, {1}, 0, {0.5f, 9, 9}}, {kCircle, {1.6f, 0, 0}, {1}}, false},
    // Rotated rectangles at several angles (rotation in turns about z).
    {"unrotated rects touching",     {kRotated, {0, 0, 0}, {2, 2}}, {kRotated, {2, 0, 0}, {2, 2}}, true},
    {"unrotated rects just apart",   {kRotated, {0, 0, 0}, {2, 2}}, {kRotated, {2.01f, 0, 0}, {2, 2}}, false},
    {"diamond reaching a square",    {kRotated, {0, 0, 0}, {2, 2}, 0.125f}, {kRotated, {2.3f, 0, 0}, {2, 2}}, true},
    {"diamond short of a square",    {kRotated, {0, 0, 0}, {2, 2}, 0.125f}, {kRotated, {2.5f, 0, 0}, {2, 2}}, false},
    {"long bar turned a quarter",    {kRotated, {0, 0, 0}, {10, 1}, 0.25f}, {kRotated, {0, 4, 0}, {1, 1}}, true},
    {"long bar not turned",          {kRotated, {0, 0, 0}, {10, 1}}, {kRotated, {0, 4, 0}, {1, 1}}, false},
    {"bar at 30 degrees",            {kRotated, {0, 0, 0}, {10, 1}, 1.0f / 12}, {kRotated, {3.9f, 2.25f, 0}, {0.5f, 0.5f}}, true},
    {"bar at 60 degrees misses",     {kRotated, {0, 0, 0}, {10, 1}, 1.0f / 6}, {kRotated, {3.9f, 2.25f, 0}, {0.5f, 0.5f}}, false},
    {"scaled rect reaches",          {kRotated, {0, 0, 0}, {2, 2}, 0, {2, 1, 1}}, {kRotated, {2.5f, 0, 0}, {2, 2}}, true},
    // Rotated rectangle and circle, either order.
    {"circle on a rect's side",      {kRotated, {0, 0, 0}, {2, 2}}, {kCircle, {2, 0, 0}, {1}}, true},
    {"circle off a rect's corner",   {kRotated, {0, 0, 0}, {2, 2}}, {kCircle, {1.75f, 1.75f, 0}, {1}}, false},
    {"circle near a rect's corner",  {kRotated, {0, 0, 0}, {2, 2}}, {kCircle, {1.7f, 1.7f, 0}, {1}}, true},
    {"circle first, off a diamond",  {kCircle, {1.75f, 1.75f, 0}, {1}}, {kRotated, {0, 0, 0}, {2, 2}, 0.125f}, false},
    {"circle first, on a diamond",   {kCircle, {0, 2.3f, 0}, {1}}, {kRotated, {0, 0, 0}, {2, 2}, 0.125f}, true},
    {"circle inside a rect",         {kCircle, {0.2f, 0, 0}, {0.1f}}, {kRotated, {0, 0, 0}, {2, 2}, 0.3f}, true},
    // Pairs the table leaves empty never collide, however they overlap.
    {"rectangle and sphere",         {kRect, {0, 0, 0}, {2, 2}}, {kSphere, {0, 0, 0}, {1}}, false},
    {"circle and sphere",            {kCircle, {0, 0, 0}, {2}}, {kSphere, {0, 0, 0}, {1}}, false},
    {"rotated rect and box",         {kRotated, {0, 0, 0}, {2, 2}}, {kBox, {0, 0, 0}, {1, 1, 1}}, false},
    {"rectangle and circle",         {kRect, {0, 0, 0}, {2, 2}}, {kCircle, {0, 0, 0}, {1}}, false},
    {"unknown style",                {CollisionStyleCode(7), {0, 0, 0}, {2, 2}}, {kRect, {0, 0, 0}, {2, 2}}, false},
};
// clang-format on

class CollisionShapes : public ModelWorld {
 protected:
  // Returns a template that is never spawned, which is enough for Intersects because it works on
  // the two models directly.
  TModel* Make(const Shape& shape) {
    TModel* model = Template(shape.position);
    model->CollisionStyle = uint8_t(shape.style);
    model->CollisionBounds = shape.bounds;
    model->Rotation.z = shape.rotationZ;
    model->Scale = shape.scale;
    return model;
  }
};

TEST_F(CollisionShapes, PairsAtTheirBoundaries) {
  for (const ShapeCase& c : kShapeCases) {
    // New models for each case, because the clock stands still here and a reused model would keep
    // the shape cached for the case before.
    TModel* a = Make(c.a);
    TModel* b = Make(c.b);
    EXPECT_EQ(Intersects(*a, *b), c.collide) << c.name;
  }
}

// The circles are 3 apart and their radii add up to 2, so they miss. An offset of 1.5 halves the
// distance and makes them overlap, but only once the cached shape is dropped, by a new time or by
// InvalidateShape.
TEST_F(CollisionShapes, TheOffsetMovesTheShapeAndTheCacheFollowsTheClock) {
  TModel* a = Make({kCircle, {0, 0, 0}, {1}});
  TModel* b = Make({kCircle, {3, 0, 0}, {1}});
  EXPECT_FALSE(Intersects(*a, *b));
  a->CollisionOffset = {1.5f, 0, 0};
  EXPECT_FALSE(Intersects(*a, *b)) << "the shape is kept for the frame";
  app->Time += 0.1f;
  EXPECT_TRUE(Intersects(*a, *b)) << "recomputed once the time moves on";
  a->CollisionOffset = {};
  // The time has not changed since the last test, so without this call the shape with the old
  // offset would still be used.
  InvalidateShape(*a);
  EXPECT_FALSE(Intersects(*a, *b)) << "or when invalidated";
}

class CollisionPass : public ModelWorld {
 protected:
  // Spawns a circle of radius 1 that logs its collisions under the tag. The result is the live
  // clone, not the template, so it can be compared with the models in the events.
  TModel* Ball(Vector3 position, uint8_t category, int32_t tag) {
    TModel* model = Template(position, category);
    model->CollisionStyle = uint8_t(kCircle);
    model->CollisionBounds = {1};
    Probe(model->OnCollision, tag);
    return SpawnClone(model);
  }
  // Goes through the command a project would use, not AddCheck, so the tests also cover how the
  // command passes on its fields. It is executed at once and the check is in place on return.
  void Declare(int32_t cat1, int32_t cat2, CollisionActionCode action) {
    auto* define = Create<TDefineCollision>(app->OnLoaded);
    define->Cat1 = cat1;
    define->Cat2 = cat2;
    define->Action = uint8_t(action);
    define->Execute();
  }
  // One entry per event, with the model whose list ran first and its partner second. A reported
  // collision therefore gives two entries, one from each side.
  std::vector<std::pair<TModel*, TModel*>> Reports() const {
    std::vector<std::pair<TModel*, TModel*>> pairs;
    for (const ProbeEvent& event : events) pairs.emplace_back(event.model, event.collidedWith);
    return pairs;
  }
};

// Balls b and c are exactly 2 apart, and circles that only touch do not collide, so the pairs are
// a with b and a with c. The ball at 50 is out of reach.
TEST_F(CollisionPass, EachUnorderedPairOfACategoryIsReportedOnceToBoth) {
  Declare(0, 0, CollisionActionCode::Report);
  TModel* a = Ball({0, 0, 0}, 0, 1);
  TModel* b = Ball({1, 0, 0}, 0, 1);
  TModel* c = Ball({-1, 0, 0}, 0, 1);
  Ball({50, 0, 0}, 0, 1);
  Frame();
  using Pair = std::pair<TModel*, TModel*>;
  // Both sides of a pair are told before the next pair is tested, and each pair appears once, not
  // again from the other model's turn.
  EXPECT_EQ(Reports(), (std::vector<Pair>{{a, b}, {b, a}, {a, c}, {c, a}}));
  EXPECT_EQ(a->CollidedWith, c) << "the last partner reported";
}

TEST_F(CollisionPass, PairsBetweenCategoriesOnlyAsDeclaredAndTheFirstDeclarationWins) {
  Declare(1, 2, CollisionActionCode::Report);
  // The same pair again with another action: the list must keep one check, with the first action.
  // If Stop had won, the ship would be held back below.
  Declare(1, 2, CollisionActionCode::Stop);
  ASSERT_EQ(app->Collisions->Checks().size(), 1u);
  EXPECT_EQ(app->Collisions->Checks()[0].Action, uint8_t(CollisionActionCode::Report));
  TModel* ship = Ball({0, 0, 0}, 1, 1);
  TModel* rock = Ball({1, 0, 0}, 2, 2);
  // Overlaps both other balls, but category 3 is in no check, so it must not appear in the
  // reports.
  Ball({0, 1, 0}, 3, 3);
  ship->Velocity = {1, 0, 0};
  Frame();
  using Pair = std::pair<TModel*, TModel*>;
  EXPECT_EQ(Reports(), (std::vector<Pair>{{ship, rock}, {rock, ship}}));
  // Velocity 1 over the default step of 0.1 seconds.
  EXPECT_FLOAT_EQ(ship->Position.x, 0.1f) << "a reported pair does not block";
}

// Removal during the pass is deferred. The shot still meets the second ball in the check where it
// removed itself, later checks pass over it, and it has left its category list by the end of the
// frame.
TEST_F(CollisionPass, AModelRemovedInItsOwnCollisionListIsSkippedThenFlushed) {
  Declare(0, 1, CollisionActionCode::Report);
  TModel* shotTemplate = Template({}, 0);
  shotTemplate->CollisionStyle = uint8_t(kCircle);
  shotTemplate->CollisionBounds = {1};
  Create<TRemoveModel>(shotTemplate->OnCollision);
  // Placed after the remove command on purpose: its events show that the rest of the list still
  // runs once the model has removed itself.
  Probe(shotTemplate->OnCollision, 1);
  TModel* shot = SpawnClone(shotTemplate);
  TModel* first = Ball({0.5f, 0, 0}, 1, 2);
  TModel* second = Ball({-0.5f, 0, 0}, 1, 3);
  // A second check meets the shot again after it removed itself.
  Declare(1, 0, CollisionActionCode::Report);
  Frame();
  using Pair = std::pair<TModel*, TModel*>;
  // Four entries, all from the first check. The check from 1 to 0 would add more if it did not
  // skip the removed shot.
  EXPECT_EQ(Reports(), (std::vector<Pair>{{shot, first}, {first, shot}, {shot, second}, {second, shot}}));
  EXPECT_EQ(InCategory(0).size(), 0u);
  EXPECT_EQ(InCategory(1).size(), 2u);
}

// First a mover that can keep one axis of its motion, then one that cannot. Both are in category
// 0, which has no check against itself, so they do not disturb each other.
TEST_F(CollisionPass, StopSlidesAlongAWallOrFallsBackToTheLastPosition) {
  Declare(0, 1, CollisionActionCode::Stop);
  TModel* wallTemplate = Template({0, 0, 0}, 1);
  wallTemplate->CollisionBounds = {2, 10};  // x from -1 to 1
  SpawnClone(wallTemplate);
  TModel* moverTemplate = Template({-2, 0, 0}, 0);
  moverTemplate->CollisionBounds = {1, 1};
  moverTemplate->Velocity = {10, 5, 0};
  TModel* mover = SpawnClone(moverTemplate);
  Frame(0.1f);  // moves to (-1, 0.5): overlaps the wall by 0.5 on x
  EXPECT_FLOAT_EQ(mover->Velocity.x, 0) << "x blocked";
  EXPECT_FLOAT_EQ(mover->Velocity.y, 5) << "y motion kept";
  EXPECT_FLOAT_EQ(mover->Position.y, 0.5f);
  // The mover is 1 wide and the wall's left side is at -1, so its centre may go no further than
  // -1.5. The bound is included because rectangles that only touch do not collide.
  EXPECT_LE(mover->Position.x, -1.5f) << "no overlap left";
  EXPECT_GT(mover->Position.x, -2.0f) << "the largest free 5 % step is kept";

  // Inside the wall whatever single axis is reverted: back where it was, at rest.
  TModel* stuckTemplate = Template({0, 0, 0}, 0);
  stuckTemplate->CollisionBounds = {1, 1};
  stuckTemplate->Velocity = {1, 1, 1};
  TModel* stuck = SpawnClone(stuckTemplate);
  // It starts at the wall's centre and moves by 0.1 on each axis. Undoing x or y alone still
  // leaves it inside, so the whole move is undone and the velocity cleared, z included.
  Frame(0.1f);
  EXPECT_FLOAT_EQ(stuck->Position.x, stuck->LastPosition.x);
  EXPECT_FLOAT_EQ(stuck->Position.y, stuck->LastPosition.y);
  EXPECT_FLOAT_EQ(stuck->Velocity.z, 0);
  EXPECT_FLOAT_EQ(stuck->Velocity.x, 0);
}

TEST_F(CollisionPass, AStateCollisionListRunsAfterTheModelsOwn) {
  Declare(0, 0, CollisionActionCode::Report);
  TModel* model = Template();
  model->CollisionStyle = uint8_t(kCircle);
  model->CollisionBounds = {1};
  Probe(model->OnCollision, 1);
  auto* state = Create<TModelState>(model->States);
  Probe(state->OnCollision, 2);
  // Each clone enters the state when it spawns, so the state's list is already in force in the
  // first frame.
  Create<TSetModelState>(model->OnSpawn)->State = state;
  SpawnClone(model);
  SpawnClone(model);
  Frame();
  // The first model runs its own list and then its state's before the partner does the same.
  // Running both own lists first would give 1, 1, 2, 2.
  EXPECT_EQ(Tags(), (std::vector<int32_t>{1, 2, 1, 2}));
}

TEST_F(CollisionPass, StatesThatDisableCollisionsSkipThePass) {
  Declare(0, 0, CollisionActionCode::Report);
  Ball({0, 0, 0}, 0, 1);
  Ball({0, 0, 0}, 0, 1);
  auto* state = Create<TAppState>(app->Content);
  state->CollisionsEnabled = 0;
  // Model updates stay on, so the missing events come from the collision switch and not from a
  // frame in which models did nothing.
  state->ModelUpdatesEnabled = 255;
  app->CurrentState = state;
  Frame();
  EXPECT_TRUE(events.empty());
  app->CurrentState = nullptr;
  // The same two balls in the same place now report, one event each, which shows that only the
  // state had kept them silent.
  Frame();
  EXPECT_EQ(events.size(), 2u);
}

}  // namespace
}  // namespace voxa
