#include "core/managed_heap.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/assert.h"
#include "core/block_pool.h"
#include "core/fatal_error.h"
#include "core/references.h"
#include "core/tasks.h"

namespace voxa {

namespace {

// Entries are addresses with a mark in their low bits: objects, and blocks from
// the pool, are told apart from blocks of the system allocator.
constexpr uintptr_t kObjectMark = 1, kPooledMark = 2, kEntryMarks = 3;

uintptr_t AddressOf(uintptr_t entry) { return entry & ~kEntryMarks; }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VOXA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VOXA_SANITIZED 1
#endif
#endif
#ifdef VOXA_SANITIZED
// The sanitizers see into the system allocator's blocks only, not into cells of
// the pool: under them every block comes from the system.
constexpr bool kPoolSmallBlocks = false;
#else
constexpr bool kPoolSmallBlocks = true;
#endif

struct ManagedHeap {
  std::recursive_mutex lock;
  BlockPool pool;
  // Root field address -> how many times it was registered.
  std::unordered_map<void*, int> roots;
  std::vector<uintptr_t> allocations;
  std::vector<uintptr_t> scratch;
  size_t lastCount = 0;
};

// Scripts make and drop strings and arrays every frame, and each collection frees
// them at once. Left to its defaults the allocator hands the freed top of the heap
// back to the system at every collection and takes it again, page by page, in the
// next frame; keeping up to this much spare saves those page faults.
constexpr int kKeptSpareBytes = 64 << 20;

ManagedHeap& Heap() {
  static ManagedHeap* heap = [] {
    mallopt(M_TRIM_THRESHOLD, kKeptSpareBytes);
    return new ManagedHeap();  // outlives every component
  }();
  return *heap;
}

// Under the lock.
void Release(ManagedHeap& heap, uintptr_t entry) {
  if (entry & kObjectMark)
    delete reinterpret_cast<TObject*>(AddressOf(entry));
  else if (entry & kPooledMark)
    heap.pool.Free(reinterpret_cast<void*>(AddressOf(entry)));
  else
    std::free(reinterpret_cast<void*>(entry));
}

// Under the lock.
void GatherRoots(ManagedHeap& heap) {
  heap.scratch.clear();
  for (auto& [field, count] : heap.roots) {
    void* target = *static_cast<void**>(field);
    if (target && target != EmptyString) heap.scratch.push_back(reinterpret_cast<uintptr_t>(target));
  }
}

std::atomic<uint64_t> sweeps{0};

// Under the lock: releases every block that no entry of scratch points at.
void Sweep(ManagedHeap& heap) {
  sweeps.fetch_add(1, std::memory_order_release);
  std::sort(heap.scratch.begin(), heap.scratch.end());
  heap.lastCount = heap.allocations.size();
  auto& allocations = heap.allocations;
  for (size_t i = 0; i < allocations.size();) {
    uintptr_t entry = allocations[i];
    if (std::binary_search(heap.scratch.begin(), heap.scratch.end(), AddressOf(entry))) {
      i++;
      continue;
    }
    allocations[i] = allocations.back();
    allocations.pop_back();
    Release(heap, entry);
  }
}

// Script threads ----------------------------------------------------------------

struct StackCells {
  uintptr_t* cells;
  const int32_t* depth;
  int32_t capacity;
};

}  // namespace

class ScriptThread {
 public:
  // Under the handshake lock.
  bool parked = true;
  // Parked in a blocking wait (ParkedWhileBlocked), not at a safepoint.
  bool blocked = false;
  // The environments of the runs in progress, innermost last. Changed by the
  // thread itself only, read by the collector only while the thread is parked:
  // parking and unparking go through the handshake lock, which orders the two.
  std::vector<StackCells> stacks;
};

namespace safepoint_detail {
std::atomic<bool> stopRequested{false};
constinit thread_local ScriptThread* currentThread = nullptr;
}  // namespace safepoint_detail

namespace {

// A script thread at work reaches a safepoint within microseconds; one that has
// not after this long is blocked in native code (a file, a content refresh), and
// the collector would rather skip a frame's collection than stall the frame.
constexpr auto kParkWait = std::chrono::milliseconds(5);
// After each failed wait in a row one more collection is skipped, up to this many,
// so that a thread blocked for long costs the frames little.
constexpr int kMaxSkippedCollections = 15;

// The collector and the script threads meet here. Lock order: this lock, then
// the heap's.
struct Handshake {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<ScriptThread*> threads;
  int parked = 0;
  // The truth under the lock; safepoint_detail::stopRequested mirrors it for the
  // threads' fast check.
  bool stopRequested = false;
  std::atomic<int> count{0};
  int failedStops = 0;
  int collectionsToSkip = 0;
};

Handshake& Threads() {
  static Handshake* handshake = new Handshake();  // threads may outlive static destruction
  return *handshake;
}

using safepoint_detail::currentThread;

// Under the handshake lock.
void Park(Handshake& handshake, ScriptThread& thread) {
  thread.parked = true;
  handshake.parked++;
  handshake.changed.notify_all();
}

// Under the handshake lock: a parked thread goes on only when no collection is
// in progress.
void Unpark(Handshake& handshake, ScriptThread& thread, std::unique_lock<std::mutex>& guard) {
  handshake.changed.wait(guard, [&] { return !handshake.stopRequested; });
  thread.parked = false;
  handshake.parked--;
}

// Under the handshake lock.
void ResumeScriptThreads(Handshake& handshake) {
  if (!handshake.stopRequested) return;
  handshake.stopRequested = false;
  safepoint_detail::stopRequested.store(false, std::memory_order_relaxed);
  handshake.changed.notify_all();
}

// Main thread, under the handshake lock, which it keeps when every script thread
// is parked (true). Parked threads stay parked until ResumeScriptThreads. Without
// script threads nothing is put off.
bool StopScriptThreads(Handshake& handshake, std::unique_lock<std::mutex>& guard) {
  if (handshake.threads.empty()) {
    handshake.failedStops = handshake.collectionsToSkip = 0;
    return true;
  }
  if (handshake.collectionsToSkip > 0) {
    handshake.collectionsToSkip--;
    return false;
  }
  handshake.stopRequested = true;
  safepoint_detail::stopRequested.store(true, std::memory_order_relaxed);
  if (handshake.changed.wait_for(guard, kParkWait, [&] { return handshake.parked == int(handshake.threads.size()); })) {
    handshake.failedStops = 0;
    return true;
  }
  ResumeScriptThreads(handshake);
  handshake.collectionsToSkip = std::min(++handshake.failedStops, kMaxSkippedCollections);
  return false;
}

// Under the heap's lock, every script thread parked: each live cell of their
// environments is taken as a root. A cell holding a number that happens to equal
// a block's address keeps that block one collection longer; nothing worse.
void GatherStackCells(ManagedHeap& heap, const ScriptThreadsStopped& threads) {
  threads.ForEachCell([&](uintptr_t& cell, bool) {
    if (cell) heap.scratch.push_back(cell);
  });
}

#ifdef VOXA_GC_STRESS
// Stress collection -----------------------------------------------------------
//
// A collection before every allocation, so that a value kept where no root
// covers it is freed at its next use instead of at some later frame. Values a
// running script holds in its stack cells and values native code holds in local
// variables are no roots either: the regular collection never runs while they
// exist (it runs between frames). Such values are therefore kept alive by a
// conservative scan of the calling thread's native stack, where both live for a
// run on the main thread. Only the main thread collects, as it does between
// frames, and never while a script thread runs (its heap lock is held here, so it
// cannot wait for script threads to park).

const std::thread::id mainThread = std::this_thread::get_id();
bool stressCollecting = false;

uintptr_t MainStackTop() {
  static const uintptr_t top = [] {
    pthread_attr_t attributes;
    void* base = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      pthread_attr_getstack(&attributes, &base, &size);
      pthread_attr_destroy(&attributes);
    }
    return reinterpret_cast<uintptr_t>(base) + size;
  }();
  return top;
}

void KeepIfBlock(ManagedHeap& heap, const std::vector<uintptr_t>& blocks, uintptr_t value) {
  if (std::binary_search(blocks.begin(), blocks.end(), value)) heap.scratch.push_back(value);
}

// Reads the callers' frames, red zones included, so the address sanitizer must
// not check it. This function's own frame is left out: it holds stale words of
// the calls made just before (sorting the block list), not live values.
[[gnu::noinline, gnu::no_sanitize_address]] void ScanStack(ManagedHeap& heap, const std::vector<uintptr_t>& blocks) {
  const uintptr_t top = MainStackTop();
  for (auto word = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); word + sizeof(void*) <= top;
       word += sizeof(void*))
    KeepIfBlock(heap, blocks, *reinterpret_cast<const volatile uintptr_t*>(word));
}

// The addresses of all blocks, sorted. Made in a frame of its own, below the
// one the stack scan starts from, so that its loop variables are not scanned.
[[gnu::noinline]] std::vector<uintptr_t> SortedBlocks(const ManagedHeap& heap) {
  std::vector<uintptr_t> blocks;
  blocks.reserve(heap.allocations.size());
  for (uintptr_t entry : heap.allocations) blocks.push_back(AddressOf(entry));
  std::sort(blocks.begin(), blocks.end());
  return blocks;
}

// Under the lock.
void StressCollect(ManagedHeap& heap) {
  if (stressCollecting || std::this_thread::get_id() != mainThread) return;
  if (RunningScriptThreadCount() > 0 || ParallelJobsRunning() > 0) return;
  // Registers that may hold the only copy of a pointer go into this frame,
  // which the scan covers.
  jmp_buf registers;
  setjmp(registers);
  stressCollecting = true;
  GatherRoots(heap);
  ScanStack(heap, SortedBlocks(heap));
  Sweep(heap);
  // The scan may have kept what the regular collection frees: let it run.
  heap.lastCount = SIZE_MAX;
  stressCollecting = false;
}
#else
void StressCollect(ManagedHeap&) {}
#endif

}  // namespace

void* ManagedAlloc(size_t size) {
  if (size == 0) size = 1;
  const bool pooled = kPoolSmallBlocks && size <= kLargestPooledBlock;
  void* block = nullptr;
  if (!pooled && !(block = std::malloc(size))) FatalError("Out of memory");
  ManagedHeap& heap = Heap();
  std::lock_guard guard(heap.lock);
  StressCollect(heap);
  if (pooled) block = heap.pool.Allocate(size);
  heap.allocations.push_back(reinterpret_cast<uintptr_t>(block) | (pooled ? kPooledMark : 0));
  return block;
}

bool IsManagedBlock(const void* address) {
  if (!address) return false;
  ManagedHeap& heap = Heap();
  std::lock_guard guard(heap.lock);
  const auto wanted = reinterpret_cast<uintptr_t>(address);
  // From the newest: a value a script has just made is found at once.
  for (auto entry = heap.allocations.rbegin(); entry != heap.allocations.rend(); ++entry)
    if (AddressOf(*entry) == wanted) return !(*entry & kObjectMark);
  return false;
}

void ManagedAddObject(TObject* object) {
  ManagedHeap& heap = Heap();
  std::lock_guard guard(heap.lock);
  StressCollect(heap);
  heap.allocations.push_back(reinterpret_cast<uintptr_t>(object) | kObjectMark);
}

void AddManagedRoot(void* fieldAddress) {
  ManagedHeap& heap = Heap();
  std::lock_guard guard(heap.lock);
  heap.roots[fieldAddress]++;
}

void RemoveManagedRoot(void* fieldAddress) {
  ManagedHeap& heap = Heap();
  std::lock_guard guard(heap.lock);
  auto found = heap.roots.find(fieldAddress);
  VOXA_ASSERT(found != heap.roots.end(), "removing a managed root that was never added");
  if (--found->second == 0) heap.roots.erase(found);
}

uint64_t ManagedCollectionCount() { return sweeps.load(std::memory_order_acquire); }

int ManagedCount() {
  ManagedHeap& heap = Heap();
  std::lock_guard guard(heap.lock);
  return int(heap.allocations.size());
}

void CollectGarbage() {
  ManagedHeap& heap = Heap();
  {
    std::lock_guard guard(heap.lock);
    if (heap.allocations.size() == heap.lastCount) return;
  }
  ScriptThreadsStopped threads;
  if (!threads.Stopped()) return;  // LastCount unchanged: a later frame tries again
  {
    std::lock_guard guard(heap.lock);
    GatherRoots(heap);
    GatherStackCells(heap, threads);
    Sweep(heap);
  }
  // The arrays just released may be what some reference field points at.
  SweepDestroyedReferences(threads);
}

ScriptThreadsStopped::ScriptThreadsStopped() : guard(Threads().lock) { stopped = StopScriptThreads(Threads(), guard); }

ScriptThreadsStopped::~ScriptThreadsStopped() {
  if (stopped) ResumeScriptThreads(Threads());
}

void ScriptThreadsStopped::ForEachCell(void (*visit)(uintptr_t& cell, bool blocked, void* context),
                                       void* context) const {
  if (!stopped) return;
  for (const ScriptThread* thread : Threads().threads) {
    for (const StackCells& stack : thread->stacks) {
      const int32_t depth = std::clamp(*stack.depth, 0, stack.capacity);
      for (int32_t i = 0; i < depth; i++) visit(stack.cells[i], thread->blocked, context);
    }
  }
}

ScriptThread* BeginScriptThread() {
  Handshake& handshake = Threads();
  std::lock_guard guard(handshake.lock);
  auto* thread = new ScriptThread();
  handshake.threads.push_back(thread);
  handshake.parked++;
  handshake.count.store(int(handshake.threads.size()), std::memory_order_release);
  return thread;
}

void AttachScriptThread(ScriptThread* thread) {
  currentThread = thread;
  Handshake& handshake = Threads();
  std::unique_lock guard(handshake.lock);
  Unpark(handshake, *thread, guard);
}

void EndScriptThread(ScriptThread* thread) {
  Handshake& handshake = Threads();
  {
    std::lock_guard guard(handshake.lock);
    if (thread->parked) handshake.parked--;
    std::erase(handshake.threads, thread);
    handshake.count.store(int(handshake.threads.size()), std::memory_order_release);
    handshake.changed.notify_all();
  }
  if (currentThread == thread) currentThread = nullptr;
  delete thread;
  // What only its cells held is garbage now, though nothing was allocated.
  ManagedHeap& heap = Heap();
  std::lock_guard guard(heap.lock);
  heap.lastCount = SIZE_MAX;
}

int RunningScriptThreadCount() { return Threads().count.load(std::memory_order_acquire); }

ScriptThread* ExchangeCurrentScriptThread(ScriptThread* thread) { return std::exchange(currentThread, thread); }

void StopAtSafepoint() {
  ScriptThread* thread = currentThread;
  if (!thread) return;
  Handshake& handshake = Threads();
  std::unique_lock guard(handshake.lock);
  if (!handshake.stopRequested) return;
  Park(handshake, *thread);
  Unpark(handshake, *thread, guard);
}

ParkedWhileBlocked::ParkedWhileBlocked() : thread(currentThread) {
  if (!thread) return;
  Handshake& handshake = Threads();
  std::lock_guard guard(handshake.lock);
  Park(handshake, *thread);
  thread->blocked = true;
}

ParkedWhileBlocked::~ParkedWhileBlocked() {
  if (!thread) return;
  Handshake& handshake = Threads();
  std::unique_lock guard(handshake.lock);
  Unpark(handshake, *thread, guard);
  thread->blocked = false;
}

void ScopedStackCells::Register(uintptr_t* cells, const int32_t* depth, int32_t capacity) {
  thread->stacks.push_back({cells, depth, capacity});
}

void ScopedStackCells::Unregister() { thread->stacks.pop_back(); }

}  // namespace voxa
