#include "core/managed_heap.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/assert.h"
#include "core/fatal_error.h"

namespace voxa {

namespace {

// Objects are told apart from plain blocks by the low bit of their entry.
constexpr uintptr_t kObjectMark = 1;

struct ManagedHeap {
  std::recursive_mutex lock;
  // Root field address -> how many times it was registered.
  std::unordered_map<void*, int> roots;
  std::vector<uintptr_t> allocations;
  std::vector<uintptr_t> scratch;
  size_t lastCount = 0;
  // Raised only under the lock, so a collection that found it at 0 finishes before
  // any new script thread can exist.
  std::atomic<int> scriptThreads{0};
};

ManagedHeap& Heap() {
  static ManagedHeap* heap = new ManagedHeap();  // outlives every component
  return *heap;
}

void Release(uintptr_t entry) {
  if (entry & kObjectMark)
    delete reinterpret_cast<TObject*>(entry & ~kObjectMark);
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

// Under the lock: releases every block that no entry of scratch points at.
void Sweep(ManagedHeap& heap) {
  std::sort(heap.scratch.begin(), heap.scratch.end());
  heap.lastCount = heap.allocations.size();
  auto& allocations = heap.allocations;
  for (size_t i = 0; i < allocations.size();) {
    uintptr_t entry = allocations[i];
    if (std::binary_search(heap.scratch.begin(), heap.scratch.end(), entry & ~kObjectMark)) {
      i++;
      continue;
    }
    allocations[i] = allocations.back();
    allocations.pop_back();
    Release(entry);
  }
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
// frames, and never while a script thread runs.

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
  for (uintptr_t entry : heap.allocations) blocks.push_back(entry & ~kObjectMark);
  std::sort(blocks.begin(), blocks.end());
  return blocks;
}

// Under the lock.
void StressCollect(ManagedHeap& heap) {
  if (stressCollecting || std::this_thread::get_id() != mainThread) return;
  if (heap.scriptThreads.load(std::memory_order_acquire) > 0) return;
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
  void* block = std::malloc(size ? size : 1);
  if (!block) FatalError("Out of memory");
  ManagedHeap& heap = Heap();
  std::lock_guard guard(heap.lock);
  StressCollect(heap);
  heap.allocations.push_back(reinterpret_cast<uintptr_t>(block));
  return block;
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

int ManagedCount() {
  ManagedHeap& heap = Heap();
  std::lock_guard guard(heap.lock);
  return int(heap.allocations.size());
}

void BeginScriptThread() {
  ManagedHeap& heap = Heap();
  std::lock_guard guard(heap.lock);
  heap.scriptThreads.fetch_add(1, std::memory_order_relaxed);
}

void EndScriptThread() { Heap().scriptThreads.fetch_sub(1, std::memory_order_release); }

int RunningScriptThreadCount() { return Heap().scriptThreads.load(std::memory_order_acquire); }

void CollectGarbage() {
  ManagedHeap& heap = Heap();
  std::lock_guard guard(heap.lock);
  // Script threads keep values in stack cells that no root covers, so rather than
  // scanning their stacks the collection is put off until none runs. LastCount is
  // left alone: the first frame after the last thread ends collects. A thread that
  // never ends therefore stops collection for good. Once the count is seen at 0 the
  // ended threads' writes to root fields are visible here as well.
  if (heap.scriptThreads.load(std::memory_order_acquire) > 0) return;
  if (heap.allocations.size() == heap.lastCount) return;
  GatherRoots(heap);
  Sweep(heap);
}

}  // namespace voxa
