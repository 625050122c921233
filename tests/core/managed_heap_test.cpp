#include "core/managed_heap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/references.h"
#include "tests/core/test_classes.h"

namespace voxa {
namespace {

struct FlaggedObject : TObject {
  std::atomic<bool>& destroyed;
  explicit FlaggedObject(std::atomic<bool>& flag) : destroyed(flag) {}
  ~FlaggedObject() override { destroyed = true; }
};

uintptr_t NewManagedObject(std::atomic<bool>& destroyed) {
  auto* object = new FlaggedObject(destroyed);
  ManagedAddObject(object);
  return reinterpret_cast<uintptr_t>(object);
}

// Gives up after ten seconds. The condition may have side effects: the last test runs a collection
// in it.
bool WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A thread registered as a script thread with one stack of cells: it parks (or
// only spins, when told not to) until released, then ends.
class FakeScriptThread {
 public:
  FakeScriptThread(uintptr_t* cells, const int32_t* depth, int32_t capacity, bool parks)
      : record(BeginScriptThread()), thread([=, this] { Run(cells, depth, capacity, parks); }) {}
  ~FakeScriptThread() { Release(); }

  bool WaitUntilWaiting() {
    return WaitFor([this] { return waiting.load(); });
  }
  void Release() {
    released = true;
    // The destructor calls this again after an explicit release, and joining a thread twice would
    // throw.
    if (thread.joinable()) thread.join();
  }

 private:
  void Run(uintptr_t* cells, const int32_t* depth, int32_t capacity, bool parks) {
    AttachScriptThread(record);
    {
      ScopedStackCells stack(cells, depth, capacity);
      if (parks) {
        ParkedWhileBlocked blocked;
        WaitForRelease();
      } else {
        WaitForRelease();
      }
    }
    EndScriptThread(record);
  }
  void WaitForRelease() {
    waiting = true;
    while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Members initialise in this order: the thread starts last because its body reads the record and
  // both flags.
  ScriptThread* record;
  std::atomic<bool> waiting{false}, released{false};
  std::thread thread;
};

TEST(ManagedHeapScriptThreads, AParkedThreadsLiveCellsKeepTheBlocksTheyPointAtAndNothingElse) {
  std::atomic<bool> held{false}, pointedInto{false}, aboveTheDepth{false};
  // Depth 2 makes cells 0 and 1 live. Cell 1 points 8 bytes past its object's start, and cell 2
  // lies beyond the depth.
  uintptr_t cells[3] = {NewManagedObject(held), NewManagedObject(pointedInto) + 8, NewManagedObject(aboveTheDepth)};
  const int32_t depth = 2;
  {
    FakeScriptThread thread(cells, &depth, 3, true);
    ASSERT_TRUE(thread.WaitUntilWaiting());
    CollectGarbage();
    EXPECT_FALSE(held) << "a live cell holds its address";
    EXPECT_TRUE(pointedInto) << "a cell pointing into the middle keeps nothing";
    EXPECT_TRUE(aboveTheDepth) << "cells at and above the depth are not live";
  }
  CollectGarbage();  // nothing allocated since, but the thread that held it has ended
  // The local array still holds this address, so that alone must not keep the object alive.
  EXPECT_TRUE(held);
}

// A thread busy outside any safepoint (in native code) must not hang the
// collector: the frame's collection is skipped, and nothing is freed under it.
TEST(ManagedHeapScriptThreads, AThreadThatDoesNotParkMakesTheCollectionGiveUpUntilItDoes) {
  std::atomic<bool> held{false}, garbage{false};
  uintptr_t cells[1] = {NewManagedObject(held)};
  const int32_t depth = 1;
  FakeScriptThread thread(cells, &depth, 1, false);
  ASSERT_TRUE(thread.WaitUntilWaiting());
  NewManagedObject(garbage);
  const auto start = std::chrono::steady_clock::now();
  CollectGarbage();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(garbage) << "collected while a thread held unscanned cells";
  thread.Release();
  EXPECT_TRUE(WaitFor([&] {
    CollectGarbage();
    return garbage && held;
  })) << "no collection once the thread had ended";
}

// A component a script thread holds in a cell: a thread waiting in sleep reads
// null when it wakes; a thread stopped mid-code may be about to follow what it
// just tested, so the memory stays readable until it has moved on.
TEST(ManagedHeapScriptThreads, ReferencesInThreadCellsBecomeNullOnlyWhereTheThreadWaits) {
  for (const bool waitsInSleep : {true, false}) {
    SCOPED_TRACE(waitsInSleep ? "waiting in sleep" : "stopped mid-code");
    uintptr_t cells[2] = {reinterpret_cast<uintptr_t>(new TLogicalGroup()), 7};
    TKComponent* target = reinterpret_cast<TKComponent*>(cells[0]);
    target->Create(nullptr);
    const int32_t depth = 2;
    FakeScriptThread thread(cells, &depth, 2, waitsInSleep);
    ASSERT_TRUE(thread.WaitUntilWaiting());
    delete target;
    if (waitsInSleep) {
      SweepDestroyedReferences();
      EXPECT_EQ(cells[0], 0u);
      EXPECT_FALSE(HasDestroyedComponents());
    } else {
      // The thread cannot be parked at all here (it is in native code): the
      // memory waits, and the cell is left for the thread to finish with.
      SweepDestroyedReferences();
      EXPECT_NE(cells[0], 0u);
      EXPECT_TRUE(HasDestroyedComponents());
      thread.Release();
      SweepDestroyedReferences();
      EXPECT_FALSE(HasDestroyedComponents());
    }
    EXPECT_EQ(cells[1], 7u) << "a cell holding anything else is left alone";
  }
}

}  // namespace
}  // namespace voxa
