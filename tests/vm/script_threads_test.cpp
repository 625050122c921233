#include "vm/script_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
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

void WaitUntilElementIsSet(CodeAssembler& code, TDefineArray* array, int32_t index) {
  const int32_t loop = code.list->Count;
  code.Int(index);
  Element(code, array);
  code.Misc(3).Int(0);
  JumpTo(code, loop, 6);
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
    String(code, ab.get());
    String(code, cd.get());
    code.Concat().Local(1, 0);
    code.Int(0);
    Element(code, cells.get());
    code.Int(1).Assign4();
    WaitUntilElementIsSet(code, cells.get(), kGo);
    code.Int(1);
    Element(code, cells.get());
    code.Local(0, 0);
    String(code, abcd.get());
    const int32_t compare = code.list->Count;
    JumpTo(code, compare + 3, 6, 2);
    code.Int(2);
    JumpTo(code, compare + 4);
    code.Int(1).Assign4();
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
