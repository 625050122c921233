#include "vm/script_threads.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include "core/fatal_error.h"
#include "core/managed_heap.h"
#include "platform/fibers.h"
#include "platform/platform.h"
#include "vm/vm.h"

namespace voxa {

namespace {

void RunUserThread(ScriptThread* thread, TKThreadComponent* component, int32_t argument) {
  AttachScriptThread(thread);
  {
    // Some 50 KB: kept off the new thread's stack.
    auto environment = std::make_unique<ExecutionEnvironment>();
    environment->Init();
    environment->PushInt(argument);
    RunCode(component->Expression, environment.get());
  }
  EndScriptThread(thread);
}

}  // namespace

void TKThreadComponent::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddExpression("Expression", Expression).Describe("the code a script thread runs");
}

void StartUserThread(TKComponent* threadComponent, int32_t argument) {
  auto* component = dynamic_cast<TKThreadComponent*>(threadComponent);
  if (!component || !component->Expression || component->Expression->Count == 0) return;
  if (!VOXA_THREADS && !kFibersAvailable) FatalError("Script threads are not available in this build");
  // Known to the collector before it exists, so that no collection can miss it.
  ScriptThread* thread = BeginScriptThread();
  if (!VOXA_THREADS) {
    // The page's one thread: the code runs as a fiber between frames.
    if (!StartFiber([=] { RunUserThread(thread, component, argument); })) EndScriptThread(thread);
    return;
  }
  try {
    std::thread(RunUserThread, thread, component, argument).detach();
  } catch (const std::system_error&) {
    EndScriptThread(thread);  // no thread to be had: the code does not run, as if it had ended
  }
}

void SleepParked(int milliseconds) {
  ParkedWhileBlocked parked;
  if (!SleepOnFiber(milliseconds)) SleepMs(milliseconds);
}

void ExitIfScriptThreadsRun() {
  if (RunningScriptThreadCount() == 0) return;
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace voxa
