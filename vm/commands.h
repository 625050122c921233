// General-purpose commands: loops, branches, key triggers, content refresh,
// timers, web requests and calling another command by reference.
#pragma once

#include <cstdint>

#include "core/behaviour.h"

namespace voxa {

class TRepeat : public TCommand {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override {}

  int32_t Count = 0;
  TKComponentList* OnIteration = nullptr;
  // When not empty it decides instead of Count.
  TKComponentList* WhileExpression = nullptr;
  int32_t Iteration = 0;
};

class TCondition : public TCommand {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override {}

  TKComponentList* Expression = nullptr;
  TKComponentList* OnTrue = nullptr;
  TKComponentList* OnFalse = nullptr;
};

class TKeyPress : public TCommand {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override {}

  const char* Keys = nullptr;
  uint8_t CharCode = 0;
  // Keeps CharCode readable as a one-character string.
  uint8_t CharCodeTerminator[3] = {};
  float RepeatDelay = 0;
  TKComponentList* OnPressed = nullptr;
  int32_t KeyIndex = 0;

  float LastTriggerTime = 0;
};

class TRefreshContent : public TCommand {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override {}

  TKComponent* Component = nullptr;
};

class TKTimer : public TCommand {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override {}

  TKComponentList* OnTimer = nullptr;
  // 0 disables the timer.
  float Interval = 0;
  // -1 fires forever; n >= 0 fires n + 1 times in all.
  int32_t RepeatCount = 0;
  float ElapsedTime = 0;

  int32_t FireCount = 0;
  bool Finished = false;
};

class TWebOpen : public TCommand {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override {}

  const char* Url = nullptr;
  const char* ResultString = nullptr;
  uint8_t InBrowser = 0;
  TKComponentList* OnResult = nullptr;

  void* Buffer = nullptr;
  int32_t BufferSize = 0;
  bool Busy = false;
  void* RequestHandle = nullptr;
};

class TCallComponent : public TCommand {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override {}

  TKComponent* Component = nullptr;
};

}  // namespace voxa
