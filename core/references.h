// How long a pointer to a component lives, and how it learns that its target is gone.
//
// A destroyed component's memory is not released at once: its address waits in a
// graveyard (poisoned under the address sanitizer, so a read through a stale pointer
// is reported) until the next sweep. A sweep sets to null every reference to a
// destroyed component that the runtime or a script can reach, then releases the
// memory. It finds them in
//   - the reference fields of every component that may hold one: components listed
//     as holders while they live (every class with a ComponentRef property, and
//     components with run-time references of their own, such as a model's children
//     or an array of component references);
//   - holders outside the tree that the upper layers register (the model sets, the
//     driver's state cache, the script engine's current subjects);
//   - the stack cells of script threads, which are parked for it as for a collection.
// So a reference to what is gone reads as null, and its address cannot come back as
// another component while anything still points at it.
//
// Sweeps run on the main thread: at the end of a DestructionBatch (the model set's
// flush, a garbage collection), once a frame, and when asked. Components may be made
// and destroyed on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace voxa {

class TKArrayList;
class TKComponent;
class ScriptThreadsStopped;

// The components destroyed since the last sweep, for holders to test their pointers against.
class DestroyedComponents {
 public:
  DestroyedComponents() = default;
  explicit DestroyedComponents(const std::vector<uintptr_t>& addresses) { Assign(addresses); }
  // Keeps the storage of the previous set, as a sweep every frame would otherwise
  // allocate it anew.
  void Assign(const std::vector<uintptr_t>& addresses);

  bool Contains(const void* address) const {
    const auto key = reinterpret_cast<uintptr_t>(address);
    if (key < lowest || key > highest) return false;
    return ContainsInRange(key);
  }
  // Sets the field to null when it points at a destroyed component; whether it did.
  template <class T>
  bool Forget(T*& field) const {
    if (!field || !Contains(field)) return false;
    field = nullptr;
    return true;
  }
  // Takes the entries that point at destroyed components out of the list, keeping
  // the order of the others.
  void ForgetIn(TKArrayList& list) const;
  void ForgetIn(std::vector<TKComponent*>& list) const;

 private:
  static uintptr_t Hash(uintptr_t key) { return (key >> 4) * 0x9E3779B97F4A7C15ull; }
  // Inline: a sweep asks it for every reference of every holder.
  bool ContainsInRange(uintptr_t key) const {
    for (uintptr_t slot = Hash(key) & mask;; slot = (slot + 1) & mask) {
      if (slots[slot] == key) return true;
      if (slots[slot] == 0) return false;
    }
  }

  // Open addressing, zero for an empty slot.
  std::vector<uintptr_t> slots;
  uintptr_t mask = 0;
  uintptr_t lowest = UINTPTR_MAX, highest = 0;
};

// Something outside the component tree that keeps pointers to components.
class ReferenceHolder {
 public:
  virtual void ForgetDestroyed(const DestroyedComponents& gone) = 0;

 protected:
  ~ReferenceHolder() = default;
};

void AddReferenceHolder(ReferenceHolder* holder);
void RemoveReferenceHolder(ReferenceHolder* holder);

// Components of classes with ComponentRef properties are listed by construction;
// a component that holds references only at times (an array once its elements are
// references) lists itself. Listing twice is harmless; destruction unlists.
void ListReferenceHolder(TKComponent& component);
void UnlistReferenceHolder(TKComponent& component);

// From the components' operator delete: the memory waits for the next sweep.
void BuryComponent(void* memory, size_t size);
// Whether any destroyed component waits for a sweep.
bool HasDestroyedComponents();

// Main thread. Parks the script threads for it; when one cannot be parked in time,
// the references are still set to null but the memory is kept for a later sweep.
void SweepDestroyedReferences();
// The same with script threads already parked (or not) by the caller.
void SweepDestroyedReferences(const ScriptThreadsStopped& threads);

// Destroys a group of components as one: script threads are parked from the start,
// so none sees a component half destroyed, and one sweep at the end makes every
// reference to them null. Main thread.
class DestructionBatch {
 public:
  DestructionBatch();
  ~DestructionBatch();
  DestructionBatch(const DestructionBatch&) = delete;
  DestructionBatch& operator=(const DestructionBatch&) = delete;

 private:
  std::unique_ptr<ScriptThreadsStopped> threads;
};

}  // namespace voxa
