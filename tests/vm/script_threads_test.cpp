#include "vm/script_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/managed_heap.h"
#include "tests/support/code_assembler.h"
#include "vm/expressions.h"
#include "vm/variables.h"

namespace voxa {
namespace {

using testing::CodeAssembler;

// The one cell a script thread starts with, read as argument 0 of 1.
void Argument(CodeAssembler& code) { code.Local(0, -3); }

// (index → address) of an element of a one-dimensional array.
void Element(CodeAssembler& code, TDefineArray* array) { code.Component(array).ArrayElement(); }

// ( → the string a TExpStringConstant holds).
void String(CodeAssembler& code, TExpStringConstant* constant) { code.PropertyAddress(constant, 1).Misc(5); }

// Continues at the instruction with index target when the comparison holds.
void JumpTo(CodeAssembler& code, int32_t target, uint8_t kind = 0, uint8_t operandType = 1) {
  code.Jump(kind, target - code.list->Count - 1, operandType);
}

// Loops until array[index] is set; each round runs sleepyRound first when given.
void WaitUntilElementIsSet(CodeAssembler& code, TDefineArray* array, int32_t index,
                           const std::function<void()>& sleepyRound = nullptr) {
  const int32_t loop = code.list->Count;
  if (sleepyRound) sleepyRound();
  code.Int(index);
  Element(code, array);
  code.Misc(3).Int(0);
  JumpTo(code, loop, 6);
}

// cells[index] := 1 when the string pushString pushes equals expected, else 2.
void StoreWhetherEqual(CodeAssembler& code, TDefineArray* cells, int32_t index, const std::function<void()>& pushString,
                       TExpStringConstant* expected) {
  code.Int(index);
  Element(code, cells);
  pushString();
  String(code, expected);
  const int32_t compare = code.list->Count;
  JumpTo(code, compare + 3, 6, 2);
  code.Int(2);
  JumpTo(code, compare + 4);
  code.Int(1).Assign4();
}

// ( → ) local 0 := a + b, a string that only the stack holds.
void ConcatIntoLocal0(CodeAssembler& code, TExpStringConstant* a, TExpStringConstant* b) {
  String(code, a);
  String(code, b);
  code.Concat().Local(1, 0);
}

std::unique_ptr<TKThreadComponent> NewThreadComponent() {
  return std::unique_ptr<TKThreadComponent>(Create<TKThreadComponent>());
}

std::unique_ptr<TDefineArray> NewIntArray(int32_t size) {
  auto array = std::unique_ptr<TDefineArray>(Create<TDefineArray>());
  array->VariableType = 1;
  array->Size1 = size;
  array->GetData();  // allocated before any thread can ask for it
  return array;
}

std::unique_ptr<TExpStringConstant> NewString(const char* value) {
  auto constant = std::unique_ptr<TExpStringConstant>(Create<TExpStringConstant>());
  constant->Value = value;
  return constant;
}

int32_t Read(TDefineArray& array, int32_t index) {
  return std::atomic_ref<int32_t>(reinterpret_cast<int32_t*>(array.GetData())[index]).load();
}

void Write(TDefineArray& array, int32_t index, int32_t value) {
  std::atomic_ref<int32_t>(reinterpret_cast<int32_t*>(array.GetData())[index]).store(value);
}

bool WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Sets the element the threads wait for and waits for them to end, also when a
// check failed halfway; threads that still run then keep their components.
class ReleaseThreads {
 public:
  ReleaseThreads(TDefineArray* cells, int32_t goIndex, std::unique_ptr<TKThreadComponent>& component,
                 std::unique_ptr<TDefineArray>& cellsOwner)
      : cells(cells), goIndex(goIndex), component(component), cellsOwner(cellsOwner) {}
  ~ReleaseThreads() {
    Write(*cells, goIndex, 1);
    if (!WaitFor([] { return RunningScriptThreadCount() == 0; })) {
      ADD_FAILURE() << "script threads still running";
      component.release();
      cellsOwner.release();
    }
  }

 private:
  TDefineArray* cells;
  int32_t goIndex;
  std::unique_ptr<TKThreadComponent>& component;
  std::unique_ptr<TDefineArray>& cellsOwner;
};

// Cells: 0 and 1 are set by the threads on arrival, 2 releases them, 3 and 4 are
// set by the threads as they finish.
constexpr int32_t kGo = 2;

// cells[argument] := argument + 1; wait for cells[2]; cells[argument + 3] := argument + 100.
void BuildArriveWaitFinish(TKComponentList* list, TDefineArray* cells) {
  CodeAssembler code(list);
  code.Frame(0);
  Argument(code);
  Element(code, cells);
  Argument(code);
  code.Int(1).IntOp(0).Assign4();
  WaitUntilElementIsSet(code, cells, kGo);
  Argument(code);
  code.Int(3).IntOp(0);
  Element(code, cells);
  Argument(code);
  code.Int(100).IntOp(0).Assign4();
  code.Return(true, false);
}

TEST(ScriptThreadsTest, TwoThreadsOfOneComponentRunAtTheSameTimeEachWithItsOwnArgument) {
  auto cells = NewIntArray(5);
  auto component = NewThreadComponent();
  BuildArriveWaitFinish(component->Expression, cells.get());
  {
    ReleaseThreads release(cells.get(), kGo, component, cells);
    StartUserThread(component.get(), 0);
    StartUserThread(component.get(), 1);
    // Neither can finish before the release, so both arriving means both run at once.
    ASSERT_TRUE(WaitFor([&] { return Read(*cells, 0) != 0 && Read(*cells, 1) != 0; }))
        << "arrived: " << Read(*cells, 0) << ", " << Read(*cells, 1);
    EXPECT_EQ(Read(*cells, 0), 1);
    EXPECT_EQ(Read(*cells, 1), 2);
    EXPECT_EQ(Read(*cells, 3), 0);
    EXPECT_EQ(RunningScriptThreadCount(), 2);
  }
  EXPECT_EQ(Read(*cells, 3), 100);
  EXPECT_EQ(Read(*cells, 4), 101);
}

// The thread concatenates "ab" and "cd" into a string that only its stack holds,
// waits, and then compares it with "abcd" into cells[1] (1 equal, 2 different).
TEST(ScriptThreadsTest, AStringOnlyARunningThreadHoldsSurvivesCollectionAndIsFreedAfterTheThreadEnds) {
  auto cells = NewIntArray(3);
  auto ab = NewString("ab"), cd = NewString("cd"), abcd = NewString("abcd");
  auto component = NewThreadComponent();
  {
    CodeAssembler code(component->Expression);
    code.Frame(1);
    ConcatIntoLocal0(code, ab.get(), cd.get());
    code.Int(0);
    Element(code, cells.get());
    code.Int(1).Assign4();
    WaitUntilElementIsSet(code, cells.get(), kGo);
    StoreWhetherEqual(
        code, cells.get(), 1, [&] { code.Local(0, 0); }, abcd.get());
    code.Return(true, false);
  }
  CollectGarbage();
  const int before = ManagedCount();
  {
    ReleaseThreads release(cells.get(), kGo, component, cells);
    StartUserThread(component.get(), 0);
    ASSERT_TRUE(WaitFor([&] { return Read(*cells, 0) == 1; }));
    ASSERT_EQ(ManagedCount(), before + 1) << "the concatenation";
    CollectGarbage();
    EXPECT_EQ(ManagedCount(), before + 1) << "freed under the thread that holds it";
  }
  EXPECT_EQ(Read(*cells, 1), 1) << "the thread's string changed while it was held";
  CollectGarbage();
  EXPECT_EQ(ManagedCount(), before) << "the collection put off while the thread ran must happen once it ended";
}

// A background thread that never ends: it keeps "ab" + "cd" only in local 0 and
// "ef" + "gh" only in a variable, and makes one garbage string and sleeps 1 ms a
// round until released; then it compares what it kept into cells[1] and cells[3]
// (1 equal, 2 different). Meanwhile the main thread makes garbage every frame and
// collects.
TEST(ScriptThreadsTest, ALongRunningThreadLetsEveryFrameCollectAndKeepsWhatItHolds) {
  constexpr int kFrames = 100, kGarbagePerFrame = 10;
  auto cells = NewIntArray(4);
  auto ab = NewString("ab"), cd = NewString("cd"), ef = NewString("ef"), gh = NewString("gh");
  auto abcd = NewString("abcd"), efgh = NewString("efgh");
  auto variable = std::unique_ptr<TDefineVariable>(Create<TDefineVariable>());
  variable->VariableType = 2;
  auto component = NewThreadComponent();
  {
    CodeAssembler code(component->Expression);
    code.Frame(1);
    ConcatIntoLocal0(code, ab.get(), cd.get());
    code.PropertyAddress(variable.get(), "StringValue");
    String(code, ef.get());
    String(code, gh.get());
    code.Concat().AssignPointer();
    code.Int(0);
    Element(code, cells.get());
    code.Int(1).Assign4();
    WaitUntilElementIsSet(code, cells.get(), kGo, [&] {
      String(code, ab.get());
      String(code, gh.get());
      code.Concat().Emit(Op::Drop);
      code.Int(1).Call(43);  // sleep
    });
    StoreWhetherEqual(
        code, cells.get(), 1, [&] { code.Local(0, 0); }, abcd.get());
    StoreWhetherEqual(
        code, cells.get(), 3, [&] { code.PropertyAddress(variable.get(), "StringValue").Misc(5); }, efgh.get());
    code.Return(true, false);
  }
  CollectGarbage();
  const int before = ManagedCount();
  int most = 0;
  {
    ReleaseThreads release(cells.get(), kGo, component, cells);
    StartUserThread(component.get(), 0);
    ASSERT_TRUE(WaitFor([&] { return Read(*cells, 0) == 1; }));
    for (int frame = 0; frame < kFrames; frame++) {
      for (int i = 0; i < kGarbagePerFrame; i++) ManagedAlloc(16);
      CollectGarbage();
      most = std::max(most, ManagedCount() - before);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Its two strings, the garbage of a frame and the thread's own; a frame whose
  // collection is put off now and then must not add up to much.
  EXPECT_LE(most, 2 + 10 * kGarbagePerFrame) << "garbage piles up while the thread runs";
  EXPECT_EQ(Read(*cells, 1), 1) << "the string in the thread's stack cell changed";
  EXPECT_EQ(Read(*cells, 3), 1) << "the string in the variable changed";
  EXPECT_TRUE(WaitFor([&] {
    CollectGarbage();
    return ManagedCount() == before + 1;
  })) << "once the thread ended, all but the variable's string goes";
}

// The lock's holder may itself be a script thread parked for a collection (here
// it is the test), so a thread waiting for it must count as parked.
TEST(ScriptThreadsTest, AThreadWaitingForALibrarysLockDoesNotHoldUpCollection) {
  auto cells = NewIntArray(3);
  auto ab = NewString("ab"), cd = NewString("cd"), abcd = NewString("abcd");
  auto library = std::unique_ptr<TKLibrary>(Create<TKLibrary>());
  library->UseThreadLock = 1;
  CodeAssembler(library->Code).Frame(0).Return(true, false, 0, library.get());
  auto component = NewThreadComponent();
  {
    CodeAssembler code(component->Expression);
    code.Frame(1);
    ConcatIntoLocal0(code, ab.get(), cd.get());
    code.Int(0);
    Element(code, cells.get());
    code.Int(1).Assign4();
    code.UserCall(library.get(), 0);
    StoreWhetherEqual(
        code, cells.get(), 1, [&] { code.Local(0, 0); }, abcd.get());
    code.Return(true, false);
  }
  CollectGarbage();
  const int before = ManagedCount();
  {
    ReleaseThreads release(cells.get(), kGo, component, cells);
    std::unique_lock held(library->Lock);  // given up before the release waits for the thread
    StartUserThread(component.get(), 0);
    ASSERT_TRUE(WaitFor([&] { return Read(*cells, 0) == 1; }));
    ManagedAlloc(16);
    EXPECT_TRUE(WaitFor([&] {
      CollectGarbage();
      return ManagedCount() == before + 1;
    })) << "no collection while the thread waits for the lock";
  }
  EXPECT_EQ(Read(*cells, 1), 1) << "the thread's string changed while it waited";
}

TEST(ScriptThreadsTest, NullAndComponentsOfOtherClassesStartNothing) {
  auto variable = std::unique_ptr<TKComponent>(CreateComponent(ClassId::TDefineVariable, nullptr));
  StartUserThread(nullptr, 1);
  StartUserThread(variable.get(), 1);
  EXPECT_EQ(RunningScriptThreadCount(), 0);
}

// Script threads cannot be stopped: shutdown must end the process rather than free
// the tree under one, and carry on normally when none runs.
TEST(ScriptThreadsDeathTest, ShutdownEndsTheProcessWhileAThreadRunsAndCarriesOnOtherwise) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ExitIfScriptThreadsRun();
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(
      {
        auto cells = NewIntArray(5);
        auto component = NewThreadComponent();
        BuildArriveWaitFinish(component->Expression, cells.get());
        StartUserThread(component.get(), 0);
        WaitFor([&] { return Read(*cells, 0) != 0; });
        ExitIfScriptThreadsRun();
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace voxa
