#include "core/managed_heap.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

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

}  // namespace

void* ManagedAlloc(size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (!block) FatalError("Out of memory");
  ManagedHeap& heap = Heap();
  std::lock_guard guard(heap.lock);
  heap.allocations.push_back(reinterpret_cast<uintptr_t>(block));
  return block;
}

void ManagedAddObject(TObject* object) {
  ManagedHeap& heap = Heap();
  std::lock_guard guard(heap.lock);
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
  if (found != heap.roots.end() && --found->second == 0) heap.roots.erase(found);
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
  heap.lastCount = heap.allocations.size();
  heap.scratch.clear();
  for (auto& [field, count] : heap.roots) {
    void* target = *static_cast<void**>(field);
    if (target && target != EmptyString) heap.scratch.push_back(reinterpret_cast<uintptr_t>(target));
  }
  std::sort(heap.scratch.begin(), heap.scratch.end());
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

}  // namespace voxa
