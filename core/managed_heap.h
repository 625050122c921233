// Memory that scripts create at run time (strings, arrays) belongs to this heap,
// not to a component. A block lives while some registered root field points at
// its start; the application collects once per frame. All entry points but
// CollectGarbage may be called from any thread.
#pragma once

#include <cstddef>

#include "core/component.h"

namespace voxa {

void* ManagedAlloc(size_t size);
// The collector destroys the object once no root points at it.
void ManagedAddObject(TObject* object);
// The address of a pointer field whose current value keeps its block alive.
void AddManagedRoot(void* fieldAddress);
void RemoveManagedRoot(void* fieldAddress);
int ManagedCount();
// Main thread only. Does nothing when no block was added or freed since the last run.
void CollectGarbage();

}  // namespace voxa
