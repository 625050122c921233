/*
 * Moves float properties over time and steers a model by the mouse. Update passes the frame's time
 * to AdvanceTime, which adds it to LocalTime, lets CheckTime set Time and decide whether to go on,
 * and then has Animate write the value. Start resets the clock and must come first, through
 * AutoStart, a group or a command; Stop sets HasFinished, which keeps AutoStart from starting
 * again. A group starts, advances and stops its members along with itself.
 */
#include "scene/animators.h"

#include "core/typed_reference.h"
#include "math/vector_math.h"
#include "scene/models.h"
#include "vm/vm.h"

namespace voxa {

void TAnimatorBase::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddFloat("Duration", Duration).Describe("seconds of one pass; 0 has no limit");
  list.AddFloat("BeginTime", BeginTime).Describe("seconds after the start before the animation begins");
  list.AddBoolean("AutoStart", AutoStart).Describe("start by itself when not running and not finished");
}

void TAnimatorGroup::DefineProperties(TKPropertyList& list) {
  TAnimatorBase::DefineProperties(list);
  list.AddComponentList("Animators", Animators).Describe("the animators run together");
  list.AddComponentList("OnStart", OnStart).Describe("commands run when the group starts");
  list.AddComponentList("OnStop", OnStop).Describe("commands run when the group stops");
}

void TAnimatorWithTargetBase::DefineProperties(TKPropertyList& list) {
  TAnimatorBase::DefineProperties(list);
  list.AddExpression("Target", Target).Describe("code giving the address of the float property to animate");
  list.AddBoolean("AutoReverse", AutoReverse).Describe("run each pass forth and back");
  list.AddInteger("RepeatCount", RepeatCount).Describe("passes after the first; -1 repeats forever");
}

void TAnimatorSimple::DefineProperties(TKPropertyList& list) {
  TAnimatorWithTargetBase::DefineProperties(list);
  list.AddFloat("FromValue", FromValue).Describe("value at the start of a pass");
  list.AddByte("StartMode", StartMode)
      .WithCodes(CodeNames(StartModeCode{}))
      .Describe("whether a pass starts from FromValue or from the target's current value");
  list.AddFloat("ToValue", ToValue).Describe("value at the end of a pass");
  list.AddBoolean("Smooth", Smooth).Describe("ease in and out instead of moving at constant speed");
}

void TStartAnimator::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddComponentRef("Animator", Animator).Describe("the animator to start");
}

void TMouseModelController::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddFloat("ScaleX", ScaleX).Describe("mouse x times this is the model's x");
  list.AddFloat("ScaleY", ScaleY).Describe("mouse y times this is the model's y");
}

void TAnimatorBase::Update() { AdvanceTime(AppDeltaTime(*this)); }

void TAnimatorBase::AdvanceTime(float dt) {
  if (IsActive) {
    LocalTime += dt;
    if (CheckTime()) Animate();
  } else if (AutoStart && !HasFinished) {
    // The starting frame only starts; its dt is not added to this animator's LocalTime.
    Start();
  }
}

// With BeginTime 1 and Duration 2, a LocalTime of 1.5 gives Time 0.5, and the animator stops once
// LocalTime passes 3.
bool TAnimatorBase::CheckTime() {
  const float t = LocalTime - BeginTime;
  if (t < 0) return false;
  if (Duration == 0 || t <= Duration) {
    Time = t;
    return true;
  }
  Stop();
  return false;
}

void TAnimatorBase::Start() {
  HasFinished = false;
  LocalTime = 0;
  IsActive = true;
}

void TAnimatorBase::Stop() {
  IsActive = false;
  HasFinished = true;
}

namespace {

void ForEachAnimator(TKComponentList* list, void (*action)(TAnimatorBase&)) {
  for (TKComponent* member : *list)
    if (auto* animator = dynamic_cast<TAnimatorBase*>(member)) action(*animator);
}

}  // namespace

void TAnimatorGroup::Start() {
  TAnimatorBase::Start();
  // OnStart runs before the members start, so its commands can still set values that they read on
  // starting.
  OnStart->ExecuteCommands();
  ForEachAnimator(Animators, [](TAnimatorBase& animator) { animator.Start(); });
}

void TAnimatorGroup::Stop() {
  TAnimatorBase::Stop();
  ForEachAnimator(Animators, [](TAnimatorBase& animator) { animator.Stop(); });
  OnStop->ExecuteCommands();
}

void TAnimatorGroup::AdvanceTime(float dt) {
  TAnimatorBase::AdvanceTime(dt);
  // The base call may just have stopped the group at the end of its Duration. If it started the
  // group instead, the members already advance in this frame.
  if (!IsActive) return;
  bool allFinished = true;
  int members = 0;
  for (TKComponent* member : *Animators) {
    auto* animator = dynamic_cast<TAnimatorBase*>(member);
    if (!animator) continue;
    animator->AdvanceTime(dt);
    members++;
    allFinished = allFinished && animator->HasFinished;
  }
  // Only a group without a time limit ends with its members, and one without animators does not
  // end this way.
  if (Duration == 0 && members > 0 && allFinished) Stop();
}

void TAnimatorWithTargetBase::Start() {
  TAnimatorBase::Start();
  IsForward = true;
  // The first pass waits for BeginTime; later ones begin at the LocalTime at which the previous
  // pass ended.
  PassStart = BeginTime;
  Repeats = 0;
}

// A pass is one forward run, plus the way back with AutoReverse. With RepeatCount 1, the first
// completed pass sets Repeats to 1 and another begins; the second sets it to 2 and stops.
bool TAnimatorWithTargetBase::CheckTime() {
  const float t = LocalTime - PassStart;
  if (t < 0) return false;
  if (Duration == 0 || t <= Duration) {
    Time = t;
    return true;
  }
  if (IsForward && AutoReverse) {
    IsForward = false;
    PassStart = LocalTime;
    Time = 0;
    return true;
  }
  Repeats++;
  if (RepeatCount >= Repeats || RepeatCount == -1) {
    IsForward = true;
    PassStart = LocalTime;
    Time = 0;
  } else {
    Stop();
    // The result is still true after stopping, so Animate runs once more and lands exactly on the
    // end value, or on the start value after a way back.
    Time = Duration;
  }
  return true;
}

float* TAnimatorWithTargetBase::TargetAddress() {
  if (Target->Count == 0) return nullptr;
  // A target whose component is gone computes an address in the null page.
  return RunCodeValue(Target).AsAddress<float>();
}

// The start value is fixed here once, because Animate overwrites the target and could not recover
// it later. In FromValue mode the target jumps to it at once, even while BeginTime is still to
// pass.
void TAnimatorSimple::Start() {
  TAnimatorWithTargetBase::Start();
  float* target = TargetAddress();
  if (!target) return;
  if (GetStartMode() == StartModeCode::FromValue) {
    ActualFrom = FromValue;
    *target = FromValue;
  } else {
    ActualFrom = *target;
  }
}

void TAnimatorSimple::Animate() {
  // Without a Duration the value goes straight to ToValue. Otherwise, from 10 to 20 with Time 0.5
  // of 2, p is 0.25 and the value 12.5; on the way back p becomes 0.75 and the value 17.5.
  float p = Duration == 0 ? 1 : Time / Duration;
  if (Smooth) p = SmoothStep(0, 1, p);
  if (!IsForward) p = 1 - p;
  if (float* target = TargetAddress()) *target = ActualFrom + (ToValue - ActualFrom) * p;
}

void TStartAnimator::Execute() {
  if (TAnimatorBase* animator = Referenced(Animator)) animator->Start();
}

void TMouseModelController::Execute() {
  TModel* model = CurrentModelObject();
  if (!model) return;
  const Vector3 mouse = AppMousePosition(*model);
  // The speed is ten times the remaining distance, so the model slows as it gets near: 0.5 away
  // gives a velocity of 5.
  model->Velocity.x = (ScaleX * mouse.x - model->Position.x) * 10;
  model->Velocity.y = (ScaleY * mouse.y - model->Position.y) * 10;
}

}  // namespace voxa
