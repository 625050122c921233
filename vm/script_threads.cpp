#include "vm/script_threads.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include "core/managed_heap.h"
#include "vm/vm.h"

namespace voxa {

namespace {

void RunUserThread(TKThreadComponent* component, int32_t argument) {
  {
    // Some 50 KB: kept off the new thread's stack.
    auto environment = std::make_unique<ExecutionEnvironment>();
    environment->Init();
    environment->PushInt(argument);
    RunCode(component->Expression, environment.get());
  }
  EndScriptThread();
}

}  // namespace

void TKThreadComponent::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddExpression("Expression", Expression);
}

void StartUserThread(TKComponent* threadComponent, int32_t argument) {
  auto* component = dynamic_cast<TKThreadComponent*>(threadComponent);
  if (!component || !component->Expression || component->Expression->Count == 0) return;
  // Counted before the thread exists, so no collection can start between its
  // creation and its first use of a managed value.
  BeginScriptThread();
  try {
    std::thread(RunUserThread, component, argument).detach();
  } catch (const std::system_error&) {
    EndScriptThread();  // no thread to be had: the code does not run, as if it had ended
  }
}

void ExitIfScriptThreadsRun() {
  if (RunningScriptThreadCount() == 0) return;
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace voxa
