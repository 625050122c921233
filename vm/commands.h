// General-purpose commands: loops, branches, key triggers, content refresh,
// timers, web requests and calling another command by reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/behaviour.h"

namespace voxa {

class TRepeat : public TCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TRepeat;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;
  void Update() override;

  int32_t Count = 0;
  TKComponentList* OnIteration = nullptr;
  // When not empty it decides instead of Count.
  TKComponentList* WhileExpression = nullptr;
  int32_t Iteration = 0;
};

class TCondition : public TCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TCondition;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;
  void Update() override;

  TKComponentList* Expression = nullptr;
  TKComponentList* OnTrue = nullptr;
  TKComponentList* OnFalse = nullptr;
};

class TKeyPress : public TCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TKeyPress;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;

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
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TRefreshContent;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;

  TKComponent* Component = nullptr;
};

class TKTimer : public TCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TKTimer;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;

  TKComponentList* OnTimer = nullptr;
  // 0 disables the timer.
  float Interval = 0;
  // -1 fires forever; n >= 0 fires n + 1 times in all.
  int32_t RepeatCount = 0;
  float ElapsedTime = 0;

  int32_t FireCount = 0;
  bool Finished = false;
};

struct WebRequest;

// A download runs on a thread of its own; its OnResult runs on the main thread
// in the frame after it completes (ProcessWebResults). Destroying the component
// while its download runs is safe: the download's link back to it is cut first.
class TWebOpen : public TCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TWebOpen;
  ~TWebOpen() override;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;

  const char* Url = nullptr;
  const char* ResultString = nullptr;
  uint8_t InBrowser = 0;
  TKComponentList* OnResult = nullptr;

  // From the start of a download until its result is queued; cleared by the
  // download's thread.
  std::atomic<bool> Busy{false};
  // The download last started, shared with its thread. Guarded by the queue lock.
  std::shared_ptr<WebRequest> Request;
};

class TCallComponent : public TCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TCallComponent;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;

  TKComponent* Component = nullptr;
};

// Web requests ---------------------------------------------------------------

// Main thread, once per frame: sets ResultString and runs OnResult of every
// completed download, in the order they completed, then empties the queue.
void ProcessWebResults();
bool WebResultsPending();
// Downloads whose threads are still running.
int RunningWebDownloads();

// Opens an address in the user's browser; replaceable so that tests launch nothing.
using BrowserLaunchFunction = void (*)(const char* address);
extern BrowserLaunchFunction BrowserLauncher;
// The default is the platform's OpenInDesktopBrowser.
// Only http, https and mailto addresses reach the browser; an address starting
// with "www." goes as https.
bool IsBrowserAddress(const char* address);

}  // namespace voxa
