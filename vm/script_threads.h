// Script threads: the startThread built-in runs a TKThreadComponent's code once on
// a new thread. Threads share every component, variable and managed value with the
// main thread without locks of their own; the collector stops them at safepoints
// and scans their stacks (core/managed_heap.h). Where the page has one thread they
// are fibers that take turns with the frames (platform/fibers.h).
#pragma once

#include <cstdint>

#include "core/component.h"

namespace voxa {

// The code that the startThread built-in runs once on a new thread.
class TKThreadComponent : public TKComponent {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TKThreadComponent;
  void DefineProperties(TKPropertyList& list) override;

  TKComponentList* Expression = nullptr;
};

// Runs the component's Expression on a new thread in an environment of its own,
// holding the argument as its one cell, and returns at once. Nothing waits for the
// thread and nothing can stop it. A null component, one of another class or an
// empty Expression starts nothing.
void StartUserThread(TKComponent* threadComponent, int32_t argument);

// The sleep built-in: a script thread counts as parked while it sleeps, so a
// collection need not wait for it. A fiber sleeps by giving the page its turn.
void SleepParked(int milliseconds);

// Script threads cannot be stopped and use the component tree, so the tree must
// not be destroyed under them. Called at shutdown before the tree is freed (after
// the close lists have run): while any script thread still runs, the process ends
// here with status 0 and flushed output, skipping destruction; otherwise it
// returns.
void ExitIfScriptThreadsRun();

}  // namespace voxa
