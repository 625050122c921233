#include "core/references.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/behaviour.h"
#include "tests/core/test_classes.h"

namespace voxa {
namespace {

struct TPointsAt : TKComponent {
  TKComponent* Target = nullptr;
  TLogicalGroup* Typed = nullptr;
  void DefineProperties(TKPropertyList& list) override {
    TKComponent::DefineProperties(list);
    list.AddComponentRef("Target", Target);
    list.AddComponentRef("Typed", Typed);
  }
};

struct OutsideHolder final : ReferenceHolder {
  std::vector<TKComponent*> held;
  void ForgetDestroyed(const DestroyedComponents& gone) override { gone.ForgetIn(held); }
};

class ReferenceSweep : public ::testing::Test {
 protected:
  testing::ScopedTestClass<TPointsAt> pointsAt{uint8_t(ClassId::TKFile)};
  TKComponentList tree;
  TPointsAt* holder = pointsAt.Create(&tree);
  TLogicalGroup* live = Create<TLogicalGroup>(&tree);
};

TEST_F(ReferenceSweep, ReferencesToDestroyedComponentsBecomeNullAndOthersStay) {
  auto* doomed = Create<TLogicalGroup>(&tree);
  holder->Target = doomed;
  holder->Typed = live;
  OutsideHolder outside;
  outside.held = {live, doomed, live};
  AddReferenceHolder(&outside);
  delete doomed;
  EXPECT_TRUE(HasDestroyedComponents());
  SweepDestroyedReferences();
  RemoveReferenceHolder(&outside);
  EXPECT_EQ(holder->Target, nullptr);
  EXPECT_EQ(holder->Typed, live);
  EXPECT_EQ(outside.held, (std::vector<TKComponent*>{live, live}));
  EXPECT_FALSE(HasDestroyedComponents());
}

// The children of a destroyed component go with it: references to any of them
// become null, however deep, and a holder destroyed in the same batch is no
// longer visited.
TEST_F(ReferenceSweep, ABatchSweepsEveryComponentOfADestroyedTreeOnce) {
  auto* parent = Create<TLogicalGroup>(&tree);
  auto* child = Create<TLogicalGroup>(parent->Children);
  auto* grandchild = Create<TLogicalGroup>(child->Children);
  TPointsAt* inside = pointsAt.Create(child->Children);
  inside->Target = live;
  holder->Target = grandchild;
  holder->Typed = child;
  {
    DestructionBatch batch;
    delete parent;
    EXPECT_EQ(holder->Target, grandchild) << "nothing is swept before the batch ends";
  }
  EXPECT_EQ(holder->Target, nullptr);
  EXPECT_EQ(holder->Typed, nullptr);
  EXPECT_FALSE(HasDestroyedComponents());
}

// A destroyed component's address is not handed out again while something may
// still point at it, so a stale pointer can never name a new component.
TEST_F(ReferenceSweep, AnAddressIsNotReusedBeforeTheSweep) {
  auto* doomed = Create<TLogicalGroup>(&tree);
  holder->Target = doomed;
  const void* address = doomed;
  delete doomed;
  std::vector<TLogicalGroup*> made;
  for (int i = 0; i < 64; i++) made.push_back(Create<TLogicalGroup>(&tree));
  for (TLogicalGroup* component : made) EXPECT_NE(static_cast<const void*>(component), address);
  SweepDestroyedReferences();
  EXPECT_EQ(holder->Target, nullptr);
}

}  // namespace
}  // namespace voxa
