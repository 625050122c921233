#include "scene/animators.h"

#include "core/typed_reference.h"
#include "math/vector_math.h"
#include "scene/models.h"
#include "vm/vm.h"

namespace voxa {

void TAnimatorBase::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddFloat("Duration", Duration);
  list.AddFloat("BeginTime", BeginTime);
  list.AddBoolean("AutoStart", AutoStart);
}

void TAnimatorGroup::DefineProperties(TKPropertyList& list) {
  TAnimatorBase::DefineProperties(list);
  list.AddComponentList("Animators", Animators);
  list.AddComponentList("OnStart", OnStart);
  list.AddComponentList("OnStop", OnStop);
}

void TAnimatorWithTargetBase::DefineProperties(TKPropertyList& list) {
  TAnimatorBase::DefineProperties(list);
  list.AddExpression("Target", Target);
  list.AddBoolean("AutoReverse", AutoReverse);
  list.AddInteger("RepeatCount", RepeatCount);
}

void TAnimatorSimple::DefineProperties(TKPropertyList& list) {
  TAnimatorWithTargetBase::DefineProperties(list);
  list.AddFloat("FromValue", FromValue);
  list.AddByte("StartMode", StartMode);
  list.AddFloat("ToValue", ToValue);
  list.AddBoolean("Smooth", Smooth);
}

void TStartAnimator::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddComponentRef("Animator", Animator);
}

void TMouseModelController::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddFloat("ScaleX", ScaleX);
  list.AddFloat("ScaleY", ScaleY);
}

void TAnimatorBase::Update() { AdvanceTime(AppDeltaTime(*this)); }

void TAnimatorBase::AdvanceTime(float dt) {
  if (IsActive) {
    LocalTime += dt;
    if (CheckTime()) Animate();
  } else if (AutoStart && !HasFinished) {
    Start();
  }
}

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
  if (Duration == 0 && members > 0 && allFinished) Stop();
}

void TAnimatorWithTargetBase::Start() {
  TAnimatorBase::Start();
  IsForward = true;
  PassStart = BeginTime;
  Repeats = 0;
}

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
    Time = Duration;
  }
  return true;
}

float* TAnimatorWithTargetBase::TargetAddress() {
  if (Target->Count == 0) return nullptr;
  // A target whose component is gone computes an address in the null page.
  return RunCodeValue(Target).AsAddress<float>();
}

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
  model->Velocity.x = (ScaleX * mouse.x - model->Position.x) * 10;
  model->Velocity.y = (ScaleY * mouse.y - model->Position.y) * 10;
}

}  // namespace voxa
