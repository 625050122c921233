// Memory that scripts create at run time (strings, arrays) belongs to this heap,
// not to a component. A block lives while some registered root field points at
// its start; the application collects once per frame. All entry points but
// CollectGarbage may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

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
// Whether address is the start of a live managed block (not an object): what the
// strings that scripts make are.
bool IsManagedBlock(const void* address);
// How many times blocks were freed so far: an address remembered under one count
// may belong to another block under a later one.
uint64_t ManagedCollectionCount();
// Main thread only, between frames. Does nothing when no block was added or freed
// since the last run (or a script thread ended). Script threads are stopped at
// safepoints for it; when one cannot be stopped quickly the collection is put off.
void CollectGarbage();

// Script threads ----------------------------------------------------------------
//
// A script thread may hold strings and arrays in its stack cells only, which are
// no roots. The collector therefore stops every script thread where its cells are
// stored (a safepoint, or a wait that counts as parked), takes the live cells of
// its environments as conservative roots (a cell holding a block's address keeps
// that block), sweeps, and lets the threads go on.

class ScriptThread;

// Main thread: every script thread parked for the life of the object, where their
// cells are stored, as a collection parks them. When one cannot be stopped in time
// (it is blocked in native code) none is, and Stopped() is false.
class ScriptThreadsStopped {
 public:
  ScriptThreadsStopped();
  ~ScriptThreadsStopped();
  ScriptThreadsStopped(const ScriptThreadsStopped&) = delete;
  ScriptThreadsStopped& operator=(const ScriptThreadsStopped&) = delete;

  bool Stopped() const { return stopped; }
  // Every live cell of the parked threads' environments, with whether its thread
  // waits in a blocking call (sleep, a library's lock) rather than at a safepoint
  // in the middle of its code. Only while Stopped().
  template <class Visit>
  void ForEachCell(Visit&& visit) const {
    ForEachCell([](uintptr_t& cell, bool blocked, void* context) { (*static_cast<Visit*>(context))(cell, blocked); },
                &visit);
  }
  void ForEachCell(void (*visit)(uintptr_t& cell, bool blocked, void* context), void* context) const;

 private:
  std::unique_lock<std::mutex> guard;
  bool stopped = false;
};

// On the starting thread, before the new one exists. The new thread counts as
// parked until it calls AttachScriptThread, so it can never be missed.
ScriptThread* BeginScriptThread();
// First thing on the new thread: waits while a collection is in progress.
void AttachScriptThread(ScriptThread* thread);
// On the thread once its code has returned (or in its place when it could not be
// started); its cells are then no longer scanned.
void EndScriptThread(ScriptThread* thread);
int RunningScriptThreadCount();
// For script threads that take turns on one system thread (fibers): makes thread
// the calling thread's script thread (null: none) and returns the one it was.
ScriptThread* ExchangeCurrentScriptThread(ScriptThread* thread);

namespace safepoint_detail {
extern std::atomic<bool> stopRequested;
// Null on every thread but script threads.
extern constinit thread_local ScriptThread* currentThread;
}  // namespace safepoint_detail
// The fast check at safepoints: one relaxed load; it is only a hint, the handshake
// itself runs under a lock.
inline bool SafepointRequested() { return safepoint_detail::stopRequested.load(std::memory_order_relaxed); }
// The slow path: a script thread parks here until the collection is over; any
// other thread returns at once. The caller's cells must be stored in its environment.
void StopAtSafepoint();

// A blocking wait (sleep, a library lock) during which a script thread counts as
// parked: its cells are stored and it touches no managed value until the end,
// which waits for a collection in progress. Does nothing on other threads.
class ParkedWhileBlocked {
 public:
  ParkedWhileBlocked();
  ~ParkedWhileBlocked();
  ParkedWhileBlocked(const ParkedWhileBlocked&) = delete;
  ParkedWhileBlocked& operator=(const ParkedWhileBlocked&) = delete;

 private:
  ScriptThread* thread;
};

// The cells of one running environment on a script thread: while the thread is
// parked, cells 0 .. *depth - 1 (at most capacity) are scanned. Registered for the
// length of a run; does nothing on other threads.
class ScopedStackCells {
 public:
  ScopedStackCells(uintptr_t* cells, const int32_t* depth, int32_t capacity) : thread(safepoint_detail::currentThread) {
    if (thread) Register(cells, depth, capacity);
  }
  ~ScopedStackCells() {
    if (thread) Unregister();
  }
  ScopedStackCells(const ScopedStackCells&) = delete;
  ScopedStackCells& operator=(const ScopedStackCells&) = delete;
  bool OnScriptThread() const { return thread != nullptr; }

 private:
  void Register(uintptr_t* cells, const int32_t* depth, int32_t capacity);
  void Unregister();

  ScriptThread* thread;
};

}  // namespace voxa
