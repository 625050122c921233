// Animators drive a float of some component over time; they advance in the
// Update call their list gives them every frame.
#pragma once

#include "core/behaviour.h"

namespace voxa {

class TAnimatorBase : public TKComponent {
 public:
  void DefineProperties(TKPropertyList& list) override;

  // Seconds of one pass; 0 means no time limit.
  float Duration = 0;
  float BeginTime = 0;
  uint8_t AutoStart = 0;
};

class TAnimatorGroup : public TAnimatorBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TAnimatorGroup;
  void DefineProperties(TKPropertyList& list) override;

  TKComponentList* Animators = nullptr;
  TKComponentList* OnStart = nullptr;
  TKComponentList* OnStop = nullptr;
};

class TAnimatorWithTargetBase : public TAnimatorBase {
 public:
  void DefineProperties(TKPropertyList& list) override;

  // Code whose result is the address of the animated float.
  TKComponentList* Target = nullptr;
  uint8_t AutoReverse = 0;
  // -1 repeats for ever.
  int32_t RepeatCount = 0;
};

enum class StartModeCode : uint8_t {
  FromValue = 0,
  CurrentValue = 1,
};

class TAnimatorSimple : public TAnimatorWithTargetBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TAnimatorSimple;
  void DefineProperties(TKPropertyList& list) override;
  StartModeCode GetStartMode() const { return StartModeCode(StartMode); }

  float FromValue = 0;
  uint8_t StartMode = 0;
  float ToValue = 0;
  uint8_t Smooth = 0;
};

class TStartAnimator : public TCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TStartAnimator;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override {}

  TAnimatorBase* Animator = nullptr;
};

class TMouseModelController : public TCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TMouseModelController;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override {}

  float ScaleX = 0;
  float ScaleY = 0;
};

}  // namespace voxa
