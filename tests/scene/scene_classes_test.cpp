// Construction and cloning of the scene classes. Their property lists are kept
// in tests/golden/classes.txt.
#include <gtest/gtest.h>

#include <memory>

#include "core/component.h"
#include "scene/animators.h"
#include "scene/collision.h"
#include "scene/implicit_meshes.h"
#include "scene/meshes.h"
#include "scene/models.h"
#include "scene/steering.h"
#include "tests/class_table_checks.h"

namespace voxa {
namespace {

using testing::MakeAs;

// Makes scene objects one at a time and checks the state they start with, then what Clone carries
// over to a copy. Fields with a non-zero default are read beside others that start at zero, so a
// default that lands in the wrong field shows up on either side. The pointer checks come first
// because a failed construction would otherwise be dereferenced.
TEST(SceneClassesTest, NonZeroDefaultsLandInTheirFields) {
  auto model = MakeAs<TModel>();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->Scale.x, 1.0f);
  EXPECT_EQ(model->Scale.y, 1.0f);
  EXPECT_EQ(model->Scale.z, 1.0f);
  EXPECT_EQ(model->Position.x, 0.0f);
  EXPECT_EQ(model->RotationVelocity.x, 0.0f);

  auto spawn = MakeAs<TSpawnModel>();
  ASSERT_NE(spawn, nullptr);
  EXPECT_EQ(spawn->Scale.z, 1.0f);
  EXPECT_EQ(spawn->Rotation.z, 0.0f);

  auto box = MakeAs<TMeshBox>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Scale.x, 1.0f);

  auto sphere = MakeAs<TMeshSphere>();
  ASSERT_NE(sphere, nullptr);
  EXPECT_EQ(sphere->ZSamples, 10);
  EXPECT_EQ(sphere->RadialSamples, 10);

  auto expression = MakeAs<TMeshExpression>();
  ASSERT_NE(expression, nullptr);
  // Flags are bytes in which any non-zero value counts as set, so the exact value is not pinned.
  EXPECT_NE(expression->AutoNormals, 0);
  EXPECT_EQ(expression->VertexColors, 0);

  auto implicit = MakeAs<TMeshImplicit>();
  ASSERT_NE(implicit, nullptr);
  EXPECT_EQ(implicit->GridSize, 0.05f);
  EXPECT_EQ(implicit->GridBounds, 100);
  EXPECT_EQ(implicit->FullScan, 0);

  auto warp = MakeAs<TImplicitWarp>();
  ASSERT_NE(warp, nullptr);
  EXPECT_EQ(warp->Scale.y, 1.0f);
  EXPECT_EQ(warp->Position.y, 0.0f);

  auto behaviour = MakeAs<TSteeringBehaviour>();
  ASSERT_NE(behaviour, nullptr);
  EXPECT_EQ(behaviour->Weight, 1.0f);

  auto controller = MakeAs<TSteeringController>();
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->Mass, 1.0f);
  // MaxSpeed starts at 0 and MaxForce at 1, so a controller needs a speed set but already has a
  // force limit.
  EXPECT_EQ(controller->MaxSpeed, 0.0f);
  EXPECT_EQ(controller->MaxForce, 1.0f);
}

TEST(SceneClassesTest, ModelCloneCopiesModelNumberButNotTheCollisionPartner) {
  auto partner = MakeAs<TModel>();
  auto model = MakeAs<TModel>();
  ASSERT_NE(partner, nullptr);
  ASSERT_NE(model, nullptr);
  // A number set by hand can't be mistaken for one handed out when the clone is created.
  model->ModelNumber = 12345;
  model->CollidedWith = partner.get();
  model->Velocity = {1, 2, 3};

  // The copy belongs to the caller, so the unique_ptr frees it and clone below only borrows it.
  std::unique_ptr<TKComponent> copy(Clone(*model));
  auto* clone = dynamic_cast<TModel*>(copy.get());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->ModelNumber, 12345);
  EXPECT_EQ(clone->CollidedWith, nullptr);
  EXPECT_EQ(clone->Velocity.y, 2.0f);
}

}  // namespace
}  // namespace voxa
