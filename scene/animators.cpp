#include "scene/animators.h"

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

}  // namespace voxa
