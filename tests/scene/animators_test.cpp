// Animators: timing, easing, reversing and repeating, groups with their start
// and stop lists, and the mouse model controller.
#include "scene/animators.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/scene/model_world.h"
#include "tests/support/code_assembler.h"

namespace voxa {
namespace {

using testing::CodeAssembler;
using testing::ModelWorld;

// Drives animators by hand with fixed time steps and checks the number they leave in the
// application's CameraPosition.x. Simple builds an animator whose target code yields that field's
// address, Run advances it and collects the values, and Value both reads the field and plants a
// marker in it to show whether anything wrote there. Later tests put animators into groups and
// into a model's lists, where clones and commands start them.
class Animators : public ModelWorld {
 protected:
  // Animates the X of the application's CameraPosition.
  TAnimatorSimple* Simple(TKComponentList* list, float duration, float from, float to) {
    auto* animator = Create<TAnimatorSimple>(list);
    animator->Duration = duration;
    animator->FromValue = from;
    animator->ToValue = to;
    CodeAssembler(animator->Target).Frame(1).PropertyAddress(app.get(), "CameraPosition").ReturnTop();
    return animator;
  }
  float& Value() { return app->CameraPosition.x; }
  // The value after each step of dt seconds, the animator updated once a step.
  std::vector<float> Run(TAnimatorBase& animator, float dt, int steps) {
    std::vector<float> values;
    for (int i = 0; i < steps; i++) {
      animator.AdvanceTime(dt);
      values.push_back(Value());
    }
    return values;
  }
};

TEST_F(Animators, AnAutoStartedAnimatorRunsOnceToItsEnd) {
  TAnimatorSimple* animator = Simple(app->Content, 2, 0, 10);
  animator->AutoStart = 255;
  Value() = 99;
  animator->AdvanceTime(0.5f);  // starts: LocalTime 0
  EXPECT_EQ(Value(), 0) << "set to FromValue at the start";
  animator->AdvanceTime(1);
  EXPECT_FLOAT_EQ(Value(), 5);
  // The time is now 2.5 of 2 seconds, and the value is held at ToValue instead of running on to
  // 12.5.
  animator->AdvanceTime(1.5f);
  EXPECT_FLOAT_EQ(Value(), 10);
  EXPECT_TRUE(animator->HasFinished);
  Value() = 3;
  Run(*animator, 1, 3);
  EXPECT_EQ(Value(), 3) << "a finished animator does not start by itself again";
}

TEST_F(Animators, BeginTimeDelaysTheChangeButNotTheStartValue) {
  TAnimatorSimple* animator = Simple(app->Content, 1, 4, 8);
  animator->BeginTime = 1;
  Value() = 99;
  animator->Start();
  EXPECT_EQ(Value(), 4);
  // The time reaches 0.5, 1 and 1.5. The change begins at 1, so the third step is halfway through
  // it: 4 + 0.5 * (8 - 4) = 6.
  EXPECT_EQ(Run(*animator, 0.5f, 3), (std::vector<float>{4, 4, 6}));

  TAnimatorSimple* fromCurrent = Simple(app->Content, 1, 4, 8);
  fromCurrent->StartMode = uint8_t(StartModeCode::CurrentValue);
  Value() = 0;
  fromCurrent->Start();
  // Halfway from 0 to 8 is 4; starting from FromValue would give 6.
  EXPECT_EQ(Run(*fromCurrent, 0.5f, 1), (std::vector<float>{4})) << "halfway from the value it found";
}

TEST_F(Animators, SmoothEasesInAndOut) {
  TAnimatorSimple* animator = Simple(app->Content, 4, 0, 1);
  animator->Smooth = 255;
  animator->Start();
  // The values fit t * t * (3 - 2 * t): at t = 0.25 that is 0.0625 * 2.5 = 0.15625, where a
  // straight line would give 0.25.
  EXPECT_EQ(Run(*animator, 1, 2), (std::vector<float>{0.15625f, 0.5f}));
}

TEST_F(Animators, AutoReverseWithOneRepeatRunsTwoCyclesAndStopsAtTheStart) {
  TAnimatorSimple* animator = Simple(app->Content, 1, 0, 10);
  animator->AutoReverse = 255;
  animator->RepeatCount = 1;
  animator->Start();
  // Each pass ends one step past its length: the new pass starts at Time 0.
  const std::vector<float> expected = {5, 10, 10, 5, 0, 0, 5, 10, 10, 5, 0, 0};
  // Read it in passes: 5, 10 forward, 10, 5, 0 back, 0, 5, 10 forward and 10, 5, 0 back. The
  // twelfth step goes past the last pass and finishes.
  EXPECT_EQ(Run(*animator, 0.5f, 12), expected);
  EXPECT_TRUE(animator->HasFinished);
  EXPECT_EQ(Value(), 0);
}

TEST_F(Animators, ARepeatCountOfMinusOneNeverStops) {
  TAnimatorSimple* animator = Simple(app->Content, 1, 0, 10);
  animator->RepeatCount = -1;
  animator->Start();
  // A pass takes about four steps, as 0.9 is still within the second and 1.2 is past it, so 1000
  // steps make some 250 repeats.
  Run(*animator, 0.3f, 1000);
  EXPECT_TRUE(animator->IsActive);
  EXPECT_GT(animator->Repeats, 100);
}

TEST_F(Animators, AGroupStopsWhenItsLastMemberFinishes) {
  auto* group = Create<TAnimatorGroup>(app->Content);
  group->AutoStart = 255;
  Probe(group->OnStart, 1);
  Probe(group->OnStop, 2);
  Simple(group->Animators, 1, 0, 1);
  TAnimatorSimple* longer = Simple(group->Animators, 2, 0, 1);
  group->AdvanceTime(0.1f);
  EXPECT_EQ(Tags(), (std::vector<int32_t>{1}));
  EXPECT_TRUE(longer->IsActive) << "members start with the group";
  // These steps add 1.8 seconds: the one-second member is done and the two-second one is not, so
  // OnStop must still wait.
  Run(*group, 0.6f, 3);
  EXPECT_TRUE(group->IsActive);
  group->AdvanceTime(0.6f);  // the longer member passes its end
  EXPECT_FALSE(group->IsActive);
  EXPECT_EQ(Tags(), (std::vector<int32_t>{1, 2}));
}

TEST_F(Animators, AnimatorsAdvanceInTheirListsUpdateAndStartByCommand) {
  TModel* model = Template();
  TAnimatorSimple* animator = Simple(model->OnUpdate, 1, 0, 10);
  // This names the template's animator. Cloning has to point the copied command at the copied
  // animator, or the template's would be started instead.
  Create<TStartAnimator>(model->OnSpawn)->Animator = animator;
  TModel* live = SpawnClone(model);
  auto* liveAnimator = static_cast<TAnimatorSimple*>(live->OnUpdate->At(0));
  EXPECT_TRUE(liveAnimator->IsActive) << "the clone's own animator, started by its OnSpawn";
  EXPECT_FALSE(animator->IsActive);
  Frame(0.25f);
  EXPECT_FLOAT_EQ(Value(), 2.5f);
}

TEST_F(Animators, StartingAComponentOfAnotherClassDoesNothing) {
  auto* start = Create<TStartAnimator>(app->Content);
  auto* notAnAnimator = Create<TMouseModelController>(app->Content);
  TKComponentList store;
  CodeAssembler(&store)
      .PropertyAddress(start, "Animator")
      .Component(notAnAnimator)
      .AssignPointer()
      .Return(false, false);
  RunCode(&store);
  start->Execute();
  // An unchanged field is the sign that Execute did not write to the controller as if it were an
  // animator.
  EXPECT_EQ(notAnAnimator->ScaleX, 0);
}

TEST_F(Animators, WithoutATargetOnlyTheTimingRuns) {
  auto* animator = Create<TAnimatorSimple>(app->Content);
  animator->Duration = 1;
  animator->Start();
  Run(*animator, 0.6f, 2);
  EXPECT_TRUE(animator->HasFinished);
}

TEST_F(Animators, TheMouseControllerPullsTheCurrentModelTowardsTheScaledMouse) {
  TModel* model = Template({1, 1, 0});
  auto* controller = Create<TMouseModelController>(model->OnUpdate);
  controller->ScaleX = 4;
  controller->ScaleY = 2;
  TModel* live = SpawnClone(model);
  // Scaled by 4 and 2 the mouse is at (2, -1). From the model at (1, 1) that is (1, -2) away, and
  // the expected velocity is ten times the distance.
  app->MousePosition = {0.5f, -0.5f, 0};
  // Execute works on the global CurrentModel, set by hand here because the command is called
  // outside an update.
  CurrentModel = live;
  static_cast<TMouseModelController*>(live->OnUpdate->At(0))->Execute();
  CurrentModel = nullptr;
  EXPECT_FLOAT_EQ(live->Velocity.x, 10);
  EXPECT_FLOAT_EQ(live->Velocity.y, -20);
  controller->Execute();
  EXPECT_FLOAT_EQ(model->Velocity.x, 0) << "nothing without a current model";
}

}  // namespace
}  // namespace voxa
