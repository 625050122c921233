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

using testing::ClassRow;
using testing::Make;
using testing::MakeAs;

const ClassRow kClasses[] = {
    VOXA_CLASS_ROW(14, TMesh, 3, {"CurrentRecursion"}),
    VOXA_CLASS_ROW(15, TModel, 22, {"ModelNumber", "CollidedWith", "RandomValue"}),
    VOXA_CLASS_ROW(18, TSpawnModel, 8, {}),
    VOXA_CLASS_ROW(19, TRemoveModel, 2, {}),
    VOXA_CLASS_ROW(20, TMeshBox, 5, {}),
    VOXA_CLASS_ROW(21, TMeshSphere, 4, {}),
    VOXA_CLASS_ROW(22, TMeshNoise, 7, {}),
    VOXA_CLASS_ROW(23, TMeshExpression, 6, {}),
    VOXA_CLASS_ROW(24, TMeshCombine, 2, {}),
    VOXA_CLASS_ROW(25, TMeshLoad, 3, {}),
    VOXA_CLASS_ROW(26, TMeshTransform, 5, {}),
    VOXA_CLASS_ROW(27, TMeshLoop, 8, {"Iteration"}),
    VOXA_CLASS_ROW(28, TRemoveAllModels, 2, {}),
    VOXA_CLASS_ROW(29, TMeshImplicit, 6, {}),
    VOXA_CLASS_ROW(30, TImplicitPrimitive, 7, {}),
    VOXA_CLASS_ROW(31, TImplicitExpression, 8, {"X", "Y", "Z"}),
    VOXA_CLASS_ROW(32, TImplicitCombine, 7, {}),
    VOXA_CLASS_ROW(33, TImplicitWarp, 7, {}),
    VOXA_CLASS_ROW(34, TMeshImport, 5, {}),
    VOXA_CLASS_ROW(36, TModelState, 7, {}),
    VOXA_CLASS_ROW(37, TSetModelState, 2, {}),
    VOXA_CLASS_ROW(38, TAnimatorGroup, 7, {}),
    VOXA_CLASS_ROW(39, TAnimatorSimple, 11, {}),
    VOXA_CLASS_ROW(40, TMouseModelController, 3, {}),
    VOXA_CLASS_ROW(41, TStartAnimator, 2, {}),
    VOXA_CLASS_ROW(104, TDefineCollision, 4, {}),
    VOXA_CLASS_ROW(113, TSteeringController, 7, {}),
    VOXA_CLASS_ROW(114, TSteeringBehaviour, 7, {"OutputForce"}),
};

TEST(SceneClassesTest, IdsMapToTheirClassesWithTheExpectedPropertyCountAndTransients) {
  testing::ExpectClassRows(kClasses);
  testing::ExpectPropIdsFollowDeclarationOrder(kClasses);
}

TEST(SceneClassesTest, EveryPropertyOwnsDistinctBytesInsideItsObject) {
  testing::ExpectPropertiesOwnDistinctBytes(kClasses);
}

struct PropRow {
  int ClassId;
  int PropId;
  const char* Name;
  PropType Type;
  bool NoClone = false;
};

// The spots where inherited bases shift the numbering, and the flags that differ
// between neighbours.
const PropRow kProps[] = {
    {14, 1, "Producers", PropType::ComponentList},
    {14, 2, "CurrentRecursion", PropType::Integer},
    {20, 1, "Scale", PropType::Vector3},
    {20, 2, "XCount", PropType::Integer},
    {20, 4, "Grid2DOnly", PropType::Boolean},
    {23, 2, "Expression", PropType::Expression},
    {34, 2, "MeshData", PropType::Binary},
    {25, 2, "Mesh", PropType::ComponentRef},
    {27, 4, "OnIteration", PropType::ComponentList},
    {27, 5, "Iteration", PropType::Integer},
    {27, 7, "Rotation", PropType::Vector3},
    {29, 2, "Functions", PropType::ComponentList},
    {29, 3, "GridSize", PropType::Scalar},
    {29, 4, "GridBounds", PropType::Integer},
    {29, 5, "FullScan", PropType::Boolean},
    {15, 1, "Definitions", PropType::ComponentList},
    {15, 8, "Prototype", PropType::ComponentRef},
    {15, 14, "Category", PropType::Byte},
    {15, 15, "CollisionBounds", PropType::Rect},
    {15, 17, "CollisionStyle", PropType::Byte},
    {15, 19, "ModelNumber", PropType::Integer, false},
    {15, 20, "CollidedWith", PropType::ComponentRef, true},
    {15, 21, "RandomValue", PropType::Float, true},
    {36, 1, "Definitions", PropType::ComponentList},
    {36, 6, "OnCollision", PropType::ComponentList},
    {18, 5, "SpawnStyle", PropType::Byte},
    {18, 6, "PositionIsRelative", PropType::Boolean},
    {30, 3, "Rotation", PropType::Vector3},
    {30, 4, "Kind", PropType::Byte},
    {31, 4, "Expression", PropType::Expression},
    {31, 5, "X", PropType::Float},
    {32, 6, "Children", PropType::ComponentList},
    {33, 5, "Children", PropType::ComponentList},
    {33, 6, "Amount", PropType::Float},
    {38, 4, "Animators", PropType::ComponentList},
    {39, 4, "Target", PropType::Expression},
    {39, 6, "RepeatCount", PropType::Integer},
    {39, 7, "FromValue", PropType::Float},
    {39, 8, "StartMode", PropType::Byte},
    {39, 10, "Smooth", PropType::Boolean},
    {104, 3, "Action", PropType::Byte},
    {114, 2, "TargetModel", PropType::ComponentRef},
    {114, 5, "Expression", PropType::Expression},
    {114, 6, "OutputForce", PropType::Vector3},
    {113, 1, "Behaviours", PropType::ComponentList},
    {113, 5, "AdjustHeading", PropType::Boolean},
};

TEST(SceneClassesTest, PropertiesSitAtTheirStoredPositions) {
  testing::ExpectPropertiesAtStoredPositions(
      kProps, [](const PropRow& row, const TKProperty& prop) { EXPECT_EQ(prop.NoClone, row.NoClone); });
}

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
  EXPECT_EQ(controller->MaxSpeed, 0.0f);
  EXPECT_EQ(controller->MaxForce, 1.0f);
}

TEST(SceneClassesTest, ModelCloneCopiesModelNumberButNotTheCollisionPartner) {
  auto partner = MakeAs<TModel>();
  auto model = MakeAs<TModel>();
  ASSERT_NE(partner, nullptr);
  ASSERT_NE(model, nullptr);
  model->ModelNumber = 12345;
  model->CollidedWith = partner.get();
  model->Velocity = {1, 2, 3};

  std::unique_ptr<TKComponent> copy(Clone(*model));
  auto* clone = dynamic_cast<TModel*>(copy.get());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->ModelNumber, 12345);
  EXPECT_EQ(clone->CollidedWith, nullptr);
  EXPECT_EQ(clone->Velocity.y, 2.0f);
}

}  // namespace
}  // namespace voxa
