// Memory that scripts create at run time (strings, arrays) belongs to this heap,
// not to a component. A block lives while some registered root field points at
// its start; the application collects once per frame. All entry points but
// CollectGarbage may be called from any thread.
#pragma once

#include <cstddef>

#include "core/component.h"

namespace voxa {

// Built with VOXA_GC_STRESS (a debugging aid): ManagedAlloc and ManagedAddObject
// first run a full collection, so that a value kept where no root covers it is
// freed at once and its next use shows up under the sanitizers.
#ifdef VOXA_GC_STRESS
constexpr bool kGcStress = true;
#else
constexpr bool kGcStress = false;
#endif

void* ManagedAlloc(size_t size);
// The collector destroys the object once no root points at it.
void ManagedAddObject(TObject* object);
// The address of a pointer field whose current value keeps its block alive.
void AddManagedRoot(void* fieldAddress);
void RemoveManagedRoot(void* fieldAddress);
int ManagedCount();
// Main thread only. Does nothing when no block was added or freed since the last
// run, and nothing while a script thread runs (see BeginScriptThread).
void CollectGarbage();

// A script thread may hold strings and arrays in its stack cells only, which are
// no roots. Collection therefore waits while any script thread runs: Begin before
// the thread is created, End once its code has returned.
void BeginScriptThread();
void EndScriptThread();
int RunningScriptThreadCount();

}  // namespace voxa
