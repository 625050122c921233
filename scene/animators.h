// Animators drive a float of some component over time; they advance in the
// Update call their list gives them every frame.
#pragma once

#include "core/behaviour.h"
#include "core/code_lists.h"

namespace voxa {

class TAnimatorBase : public TKComponent {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void Update() override;

  // Applies the value for Time.
  virtual void Animate() {}
  // Whether to animate now.
  virtual bool CheckTime();
  virtual void AdvanceTime(float dt);
  virtual void Start();
  virtual void Stop();

  // Seconds of one pass; 0 means no time limit.
  float Duration = 0;
  float BeginTime = 0;
  uint8_t AutoStart = 0;

  // Run-time state: seconds since the start, the position in the current pass.
  float LocalTime = 0;
  float Time = 0;
  bool IsActive = false;
  bool HasFinished = false;
};

class TAnimatorGroup : public TAnimatorBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TAnimatorGroup;
  void DefineProperties(TKPropertyList& list) override;
  void AdvanceTime(float dt) override;
  void Start() override;
  void Stop() override;

  TKComponentList* Animators = nullptr;
  TKComponentList* OnStart = nullptr;
  TKComponentList* OnStop = nullptr;
};

class TAnimatorWithTargetBase : public TAnimatorBase {
 public:
  void DefineProperties(TKPropertyList& list) override;
  bool CheckTime() override;
  void Start() override;

  // Code whose result is the address of the animated float.
  TKComponentList* Target = nullptr;
  uint8_t AutoReverse = 0;
  // -1 repeats for ever.
  int32_t RepeatCount = 0;

  bool IsForward = true;
  // Passes completed.
  int32_t Repeats = 0;
  float PassStart = 0;

 protected:
  // The animated float, or null when Target holds no code or yields no address.
  float* TargetAddress();
};

#define VOXA_START_MODE_CODES(X) X(FromValue) X(CurrentValue)
VOXA_DEFINE_CODES(StartModeCode, VOXA_START_MODE_CODES)

class TAnimatorSimple : public TAnimatorWithTargetBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TAnimatorSimple;
  void DefineProperties(TKPropertyList& list) override;
  StartModeCode GetStartMode() const { return StartModeCode(StartMode); }
  void Start() override;
  void Animate() override;

  float FromValue = 0;
  uint8_t StartMode = 0;
  float ToValue = 0;
  uint8_t Smooth = 0;

  float ActualFrom = 0;
};

class TStartAnimator : public TCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TStartAnimator;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;

  TAnimatorBase* Animator = nullptr;
};

class TMouseModelController : public TCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TMouseModelController;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;

  float ScaleX = 0;
  float ScaleY = 0;
};

}  // namespace voxa
