/*
 * Keeps two process-wide lists, each behind its own mutex: who may hold component pointers, and
 * which destroyed components still wait for their memory to be freed. A sweep takes the burial
 * list out under the lock, turns its addresses into a hash set and has every listed holder drop
 * the pointers found in it. It then looks through the script threads' cells and frees what no
 * thread stopped mid-code still holds; the rest goes back into the graveyard. Components buried
 * while a sweep runs land in the fresh list and wait for the next one.
 */
#include "core/references.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <mutex>
#include <new>

#include "core/component.h"
#include "core/managed_heap.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a macro, Clang through __has_feature, so both are
// asked.
#define VOXA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOXA_ASAN 1
#endif
#endif
#ifdef VOXA_ASAN
#include <sanitizer/asan_interface.h>
#define VOXA_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define VOXA_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define VOXA_POISON(address, size) ((void)(address), (void)(size))
#define VOXA_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace voxa {

namespace {

// The size serves only to poison and unpoison the block; freeing it needs the address alone.
struct Buried {
  void* memory;
  size_t size;
};

// Lock order: holders, then the graveyard.
struct Holders {
  std::mutex lock;
  // A component's HolderSlot is its index here, or negative while it is not listed.
  std::vector<TKComponent*> components;
  std::vector<ReferenceHolder*> others;
};

struct Graveyard {
  std::mutex lock;
  std::vector<Buried> buried;
  // The storage of the last sweep's list, handed back for the next frame's
  // burials so that they do not grow a list from nothing every frame.
  std::vector<Buried> spare;
  // Follows buried.size() and is stored under the lock, so that asking whether anything waits
  // needs no lock.
  std::atomic<size_t> count{0};
};

// Both outlive static destruction: components of tests and tools may be
// destroyed by it.
Holders& TheHolders() {
  static auto* holders = new Holders();
  return *holders;
}

Graveyard& TheGraveyard() {
  static auto* graveyard = new Graveyard();
  return *graveyard;
}

void Release(const std::vector<Buried>& buried) {
  for (const Buried& entry : buried) {
    // The poison set at burial is lifted before the allocator gets the block back.
    VOXA_UNPOISON(entry.memory, entry.size);
    ::operator delete(entry.memory);
  }
}

}  // namespace

// DestroyedComponents ---------------------------------------------------------

void DestroyedComponents::Assign(const std::vector<uintptr_t>& addresses) {
  // A power of two, so that the mask can stand in for a modulo, and at most half full, so that
  // every probe meets an empty slot and ends. 100 addresses give 256 slots; 8 or fewer give 16.
  const size_t capacity = std::bit_ceil(std::max<size_t>(16, addresses.size() * 2));
  slots.assign(capacity, 0);
  mask = capacity - 1;
  // With no addresses the range stays reversed, and Contains turns down every pointer without
  // probing.
  lowest = UINTPTR_MAX;
  highest = 0;
  for (uintptr_t key : addresses) {
    lowest = std::min(lowest, key);
    highest = std::max(highest, key);
    for (uintptr_t slot = Hash(key) & mask;; slot = (slot + 1) & mask) {
      if (slots[slot] == key) break;
      if (slots[slot] == 0) {
        slots[slot] = key;
        break;
      }
    }
  }
}

void DestroyedComponents::ForgetIn(TKArrayList& list) const {
  // Packs the survivors to the front: kept never passes i, so no entry is overwritten before it is
  // read. With B destroyed, A B C becomes A C and Count 2.
  int32_t kept = 0;
  for (int32_t i = 0; i < list.Count; i++)
    if (!Contains(list.Items[i])) list.Items[kept++] = list.Items[i];
  list.Count = kept;
}

void DestroyedComponents::ForgetIn(std::vector<TKComponent*>& list) const {
  std::erase_if(list, [this](const TKComponent* component) { return Contains(component); });
}

// Holders ---------------------------------------------------------------------

void AddReferenceHolder(ReferenceHolder* holder) {
  Holders& holders = TheHolders();
  std::lock_guard guard(holders.lock);
  // A holder added twice is told twice; removing it takes out all its entries.
  holders.others.push_back(holder);
}

void RemoveReferenceHolder(ReferenceHolder* holder) {
  Holders& holders = TheHolders();
  std::lock_guard guard(holders.lock);
  std::erase(holders.others, holder);
}

void ListReferenceHolder(TKComponent& component) {
  Holders& holders = TheHolders();
  std::lock_guard guard(holders.lock);
  if (component.HolderSlot >= 0) return;
  component.HolderSlot = int32_t(holders.components.size());
  holders.components.push_back(&component);
}

void UnlistReferenceHolder(TKComponent& component) {
  Holders& holders = TheHolders();
  std::lock_guard guard(holders.lock);
  const int32_t slot = component.HolderSlot;
  if (slot < 0) return;
  // The last entry moves into the freed slot, so removal needs no search: taking A out of A B C
  // leaves C B, with C at slot 0. The component's own slot is cleared last, because it may itself
  // be that last entry.
  TKComponent* last = holders.components.back();
  holders.components[size_t(slot)] = last;
  last->HolderSlot = slot;
  holders.components.pop_back();
  component.HolderSlot = -1;
}

// Graveyard -------------------------------------------------------------------

void BuryComponent(void* memory, size_t size) {
  Graveyard& graveyard = TheGraveyard();
  std::lock_guard guard(graveyard.lock);
  graveyard.buried.push_back({memory, size});
  graveyard.count.store(graveyard.buried.size(), std::memory_order_relaxed);
  // Poisoned while the lock is held: otherwise a sweep could free the block first and the poison
  // would land on released memory.
  VOXA_POISON(memory, size);
}

bool HasDestroyedComponents() { return TheGraveyard().count.load(std::memory_order_relaxed) > 0; }

void SweepDestroyedReferences() {
  // Leaves before parking the script threads when there is nothing to sweep.
  if (!HasDestroyedComponents()) return;
  ScriptThreadsStopped threads;
  SweepDestroyedReferences(threads);
}

void SweepDestroyedReferences(const ScriptThreadsStopped& threads) {
  Graveyard& graveyard = TheGraveyard();
  std::vector<Buried> buried;
  {
    std::lock_guard guard(graveyard.lock);
    // After these swaps the sweep owns its list and needs the lock no longer, so other threads can
    // bury components meanwhile.
    buried.swap(graveyard.buried);
    graveyard.buried.swap(graveyard.spare);
    graveyard.count.store(0, std::memory_order_relaxed);
  }
  if (buried.empty()) return;
  // Runs on every return below, and before buried is destroyed. It hands the emptied storage back
  // if it is larger than the spare one.
  struct GiveBack {
    Graveyard& graveyard;
    std::vector<Buried>& storage;
    ~GiveBack() {
      storage.clear();
      std::lock_guard guard(graveyard.lock);
      if (storage.capacity() > graveyard.spare.capacity()) graveyard.spare.swap(storage);
    }
  } giveBack{graveyard, buried};
  static thread_local std::vector<uintptr_t> addresses;
  addresses.clear();
  for (const Buried& entry : buried) addresses.push_back(reinterpret_cast<uintptr_t>(entry.memory));
  static thread_local DestroyedComponents gone;
  gone.Assign(addresses);
  {
    Holders& holders = TheHolders();
    std::lock_guard guard(holders.lock);
    // The holders' lock is held here and is not recursive, so ForgetDestroyed must not list,
    // unlist, add or remove a holder.
    for (TKComponent* component : holders.components) component->ForgetDestroyed(gone);
    for (ReferenceHolder* holder : holders.others) holder->ForgetDestroyed(gone);
  }
  if (!threads.Stopped()) {
    // A running thread may still hold one in a cell: the memory waits for a sweep
    // that can see its cells.
    std::lock_guard guard(graveyard.lock);
    // Appended rather than swapped back, as more may have been buried since the list was taken.
    graveyard.buried.insert(graveyard.buried.end(), buried.begin(), buried.end());
    graveyard.count.store(graveyard.buried.size(), std::memory_order_relaxed);
    return;
  }
  // A thread waiting in sleep or for a lock reads its cells afresh when it wakes:
  // its references become null. One stopped mid-code may have just tested a
  // reference and be about to follow it, so what it holds is kept (readable)
  // until a later sweep finds it waiting or done with it.
  std::vector<uintptr_t> held;
  threads.ForEachCell([&](uintptr_t& cell, bool blocked) {
    if (!gone.Contains(reinterpret_cast<const void*>(cell))) return;
    if (blocked)
      cell = 0;
    else
      held.push_back(cell);
  });
  if (held.empty()) {
    Release(buried);
    return;
  }
  // Sorted for the binary search below; an address held by several cells appears several times,
  // which does no harm.
  std::sort(held.begin(), held.end());
  std::vector<Buried> released, kept;
  for (const Buried& entry : buried) {
    const bool isHeld = std::binary_search(held.begin(), held.end(), reinterpret_cast<uintptr_t>(entry.memory));
    (isHeld ? kept : released).push_back(entry);
  }
  Release(released);
  // A stopped thread may still read these blocks when it goes on, so the poison is lifted before
  // they return to the graveyard.
  for (const Buried& entry : kept) VOXA_UNPOISON(entry.memory, entry.size);
  std::lock_guard guard(graveyard.lock);
  graveyard.buried.insert(graveyard.buried.end(), kept.begin(), kept.end());
  graveyard.count.store(graveyard.buried.size(), std::memory_order_relaxed);
}

DestructionBatch::DestructionBatch() {
  if (RunningScriptThreadCount() > 0) threads = std::make_unique<ScriptThreadsStopped>();
}

DestructionBatch::~DestructionBatch() {
  // The member is destroyed after this body, so the threads stay parked until the sweep is over.
  if (threads)
    SweepDestroyedReferences(*threads);
  else
    SweepDestroyedReferences();
}

}  // namespace voxa
