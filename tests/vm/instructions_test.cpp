#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "app/application.h"
#include "core/managed_heap.h"
#include "tests/support/code_assembler.h"
#include "vm/builtins.h"
#include "vm/variables.h"

namespace voxa {
namespace {

using testing::CodeAssembler;
using testing::PropIdOf;
using testing::Script;

int32_t RunInt(Script& script) { return script.Run().AsInt(); }
float RunFloat(Script& script) { return script.Run().AsFloat(); }

TEST(Instructions, IntegerOperationsWrapMaskAndNeverTrap) {
  struct Case {
    int32_t a, b;
    uint8_t kind;
    int32_t expected;
  };
  const Case cases[] = {
      {7, 5, 0, 12},
      {7, 5, 1, 2},
      {INT32_MAX, 1, 0, INT32_MIN},
      {65536, 65536, 2, 0},
      {-7, 2, 3, -3},
      {7, 0, 3, 0},
      {INT32_MIN, -1, 3, INT32_MIN},
      {12, 10, 4, 14},
      {12, 10, 5, 8},
      {1, 33, 6, 2},
      {-1, 28, 7, 15},
      {12, 10, 8, 6},
      {-7, 2, 9, -1},
      {7, 0, 9, 0},
      {INT32_MIN, -1, 9, 0},
  };
  for (const Case& c : cases) {
    // As pushed, and as a block of its own (after a jump) whose result goes to a local.
    for (bool blockOfItsOwn : {false, true}) {
      Script script;
      script.code.Frame(1).Int(c.a).Int(c.b);
      if (blockOfItsOwn) script.code.Jump(JumpKind::Always, 0);
      script.code.IntOp(c.kind).ReturnTop();
      EXPECT_EQ(RunInt(script), c.expected) << c.a << " op" << int(c.kind) << " " << c.b << " " << blockOfItsOwn;
    }
  }
}

TEST(Instructions, FloatOperations) {
  struct Case {
    float a, b;
    uint8_t kind;
    float expected;
  };
  const Case cases[] = {{1.5f, 2.25f, 0, 3.75f},
                        {1.5f, 2.25f, 1, -0.75f},
                        {1.5f, 2, 2, 3},
                        {1, 4, 3, 0.25f},
                        {1, 0, 3, std::numeric_limits<float>::infinity()}};
  for (const Case& c : cases) {
    for (bool blockOfItsOwn : {false, true}) {
      Script script;
      script.code.Frame(1).Float(c.a).Float(c.b);
      if (blockOfItsOwn) script.code.Jump(JumpKind::Always, 0);
      script.code.FloatOp(c.kind).ReturnTop();
      EXPECT_EQ(RunFloat(script), c.expected) << c.a << " op" << int(c.kind) << " " << c.b << " " << blockOfItsOwn;
    }
  }
  Script nan;
  nan.code.Frame(1).Float(0).Float(0).FloatOp(3).ReturnTop();
  EXPECT_TRUE(std::isnan(RunFloat(nan)));
}

// Pushes a and b, jumps over "push 0" to "push 1" when the comparison holds.
int32_t JumpTaken(void (*push)(CodeAssembler&, int), uint8_t kind, uint8_t operandType) {
  Script script;
  script.code.Frame(1);
  push(script.code, 0);
  push(script.code, 1);
  script.code.Jump(kind, 2, operandType).Int(0).Jump(0, 1).Int(1).ReturnTop();
  return RunInt(script);
}

TEST(Instructions, JumpsCompareFloatsWithNaNNeverOrdered) {
  static float operands[2];
  auto push = [](CodeAssembler& code, int which) { code.Float(operands[which]); };
  const struct {
    float a, b;
    int expected[6];  // kinds 1..6: <, >, <=, >=, !=, ==
  } cases[] = {
      {1, 2, {1, 0, 1, 0, 1, 0}},
      {2, 2, {0, 0, 1, 1, 0, 1}},
      {NAN, 2, {0, 0, 0, 0, 1, 0}},
      {-0.0f, 0.0f, {0, 0, 1, 1, 0, 1}},
  };
  for (const auto& c : cases) {
    operands[0] = c.a;
    operands[1] = c.b;
    for (uint8_t kind = 1; kind <= 6; kind++)
      EXPECT_EQ(JumpTaken(push, kind, 0), c.expected[kind - 1]) << c.a << " kind " << int(kind) << " " << c.b;
  }
}

TEST(Instructions, JumpsCompareSignedIntegers) {
  static int32_t operands[2];
  auto push = [](CodeAssembler& code, int which) { code.Int(operands[which]); };
  operands[0] = -1;
  operands[1] = 1;
  const int expected[6] = {1, 0, 1, 0, 1, 0};
  for (uint8_t kind = 1; kind <= 6; kind++) EXPECT_EQ(JumpTaken(push, kind, 1), expected[kind - 1]) << int(kind);
}

TEST(Instructions, JumpsCompareStringsByBytesAndNullApart) {
  static const char* operands[2];
  auto push = [](CodeAssembler& code, int which) {
    code.Component(reinterpret_cast<TKComponent*>(const_cast<char*>(operands[which])));
  };
  char first[] = "ab", second[] = "ab";
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {{nullptr, nullptr, true}, {nullptr, "", false}, {first, second, true}, {"ab", "abc", false}};
  for (const Case& c : cases) {
    operands[0] = c.a;
    operands[1] = c.b;
    EXPECT_EQ(JumpTaken(push, 6, 2), c.equal);
    EXPECT_EQ(JumpTaken(push, 5, 2), !c.equal);
    EXPECT_EQ(JumpTaken(push, 1, 2), c.equal) << "every kind but 5 tests equality";
  }
  operands[0] = first;
  operands[1] = second;
  EXPECT_EQ(JumpTaken(push, 6, 3), 0) << "references compare by identity";
  operands[1] = first;
  EXPECT_EQ(JumpTaken(push, 6, 3), 1);
}

TEST(Instructions, JumpOfZeroContinuesAndSwitchTablesPickTheirEntry) {
  Script zero;
  zero.code.Frame(1).Int(5).Jump(0, 0).ReturnTop();
  EXPECT_EQ(RunInt(zero), 5);

  for (auto [value, expected] : {std::pair{1, 100}, {5, 100}, {2, 2}, {3, 3}, {4, 4}}) {
    Script script;
    // switch: default -> push 100; 2 -> push 2; 3 -> push 3; 4 -> push 4.
    script.code.Frame(1).Int(value).Switch(2, 4, 6, {0, 2, 4});
    script.code.Int(2).Jump(0, 6).Int(3).Jump(0, 4).Int(4).Jump(0, 2).Int(100).Misc(8).ReturnTop();
    EXPECT_EQ(RunInt(script), expected) << value;
  }
}

TEST(Instructions, AJumpIntoTheMiddleOfACommonSequenceRunsItsTail) {
  // Load local + constant + add is run as one operation; a jump may still land on
  // the constant and must then add to what is already on the stack.
  Script script;
  script.code.Frame(2).Int(5).Local(1, 1).Int(100).Jump(0, 1).Local(0, 1).Int(2).IntOp(0).ReturnTop();
  EXPECT_EQ(RunInt(script), 102);
  Script straight;
  straight.code.Frame(2).Int(5).Local(1, 1).Local(0, 1).Int(2).IntOp(0).ReturnTop();
  EXPECT_EQ(RunInt(straight), 7);
}

TEST(Instructions, ConversionsTruncateThroughSixtyFourBits) {
  struct Case {
    float in;
    int32_t out;
  } cases[] = {{-2.7f, -2}, {2.7f, 2}, {3e9f, -1294967296}, {NAN, 0}, {INFINITY, 0}, {-INFINITY, 0}, {1e30f, 0}};
  for (const Case& c : cases) {
    Script script;
    script.code.Frame(1).Float(c.in).Convert(0).ReturnTop();
    EXPECT_EQ(RunInt(script), c.out) << c.in;
  }
  Script toFloat;
  toFloat.code.Frame(1).Int(-7).Convert(1).ReturnTop();
  EXPECT_EQ(RunFloat(toFloat), -7.0f);
}

// The built-ins the run loop computes itself give what their handlers give.
TEST(Instructions, BuiltinsRunInTheLoopMatchTheirHandlers) {
  const uint8_t functions[] = {instruction_table::kSinFunctionId, instruction_table::kSqrtFunctionId,
                               instruction_table::kFracFunctionId};
  const float inputs[] = {0.0f, -0.0f, 2.0f, 0.3f, -2.75f, 1e7f, -1.0f, INFINITY, NAN};
  for (uint8_t function : functions) {
    for (float input : inputs) {
      Script script;
      script.code.Frame(1).Float(input).Call(function).ReturnTop();
      ExecutionEnvironment environment;
      environment.Init();
      environment.PushFloat(input);
      CallFunction(function, environment);
      const StackCell expected = environment.Pop(), actual = script.Run();
      EXPECT_TRUE(expected.AsInt() == actual.AsInt() ||
                  (std::isnan(expected.AsFloat()) && std::isnan(actual.AsFloat())))
          << int(function) << " of " << input << ": " << actual.AsFloat() << " for " << expected.AsFloat();
    }
  }
}

// local = local + constant (or -), the step of a counted loop, as one operation.
TEST(Instructions, ALocalSteppedByAConstant) {
  struct Case {
    bool floats;
    uint8_t kind;
    StackCell start, step, expected;
  };
  const Case cases[] = {
      {false, uint8_t(IntOperation::Add), StackCell::FromInt(INT32_MAX), StackCell::FromInt(1),
       StackCell::FromInt(INT32_MIN)},
      {false, uint8_t(IntOperation::Sub), StackCell::FromInt(5), StackCell::FromInt(7), StackCell::FromInt(-2)},
      {true, uint8_t(FloatOperation::Add), StackCell::FromFloat(1.5f), StackCell::FromFloat(0.25f),
       StackCell::FromFloat(1.75f)},
      {true, uint8_t(FloatOperation::Sub), StackCell::FromFloat(1), StackCell::FromFloat(3), StackCell::FromFloat(-2)},
  };
  for (const Case& c : cases) {
    Script script;
    auto constant = [&](StackCell cell) {
      if (c.floats)
        script.code.Float(cell.AsFloat());
      else
        script.code.Int(cell.AsInt());
    };
    script.code.Frame(2);
    constant(c.start);
    script.code.Store(1).Load(1);
    constant(c.step);
    if (c.floats)
      script.code.FloatOp(c.kind);
    else
      script.code.IntOp(c.kind);
    script.code.Store(1).Load(1).ReturnTop();
    EXPECT_EQ(script.Run().AsInt(), c.expected.AsInt()) << c.floats << " op" << int(c.kind);
  }
}

TEST(Instructions, AnIntegerLocalReadAsAFloatIsRounded) {
  const int32_t values[] = {0, -7, 16777217, INT32_MIN};
  for (int32_t value : values) {
    Script script;
    script.code.Frame(2).Int(value).Store(1).Load(1).Convert(ConvertKind::IntToFloat).ReturnTop();
    EXPECT_EQ(RunFloat(script), float(value)) << value;
  }
}

TEST(Instructions, MiscOperations) {
  const struct {
    int32_t in;
    uint8_t kind;
    int32_t out;
  } cases[] = {{0, 10, 1}, {5, 10, 0}, {0, 9, -1}, {0x0F0F0F0F, 9, int32_t(0xF0F0F0F0)}};
  for (const auto& c : cases) {
    Script script;
    script.code.Frame(1).Int(c.in).Misc(c.kind).ReturnTop();
    EXPECT_EQ(RunInt(script), c.out) << int(c.kind) << " of " << c.in;
  }
  Script stack;
  stack.code.Frame(1).Int(3).Misc(1).IntOp(0).Int(9).Misc(0).Misc(7).Misc(0).ReturnTop();
  EXPECT_EQ(RunInt(stack), 6) << "duplicate, add, then two pushes dropped";
}

TEST(Instructions, LocalAddressesReadAndWrite) {
  Script script;
  script.code.Frame(2).Int(1).Local(1, 1).Local(2, 1).Int(42).Assign4().Local(0, 1).ReturnTop();
  EXPECT_EQ(RunInt(script), 42);
}

TEST(Instructions, PropertyAccessResolvesTheOffsetOnce) {
  std::unique_ptr<TKComponent> app(CreateComponent(ClassId::TKApplication, nullptr));
  auto* application = static_cast<TKApplication*>(app.get());
  application->FOV = 60;
  application->RenderPasses = 3;
  Script read;
  read.code.Frame(1).PropertyAddress(app.get(), PropIdOf(*app, "FOV")).Misc(3).ReturnTop();
  EXPECT_EQ(RunFloat(read), 60);

  Script write;
  write.code.Frame(0).PropertyAddress(app.get(), PropIdOf(*app, "RenderPasses")).Int(7).Assign4();
  write.code.PropertyAddress(app.get(), PropIdOf(*app, "ClearColor")).Int(4).AddToPointer().Float(0.5f).Assign4();
  write.code.Return(true, false);
  application->IsChanged = false;
  write.Run();
  EXPECT_EQ(application->RenderPasses, 7);
  EXPECT_EQ(application->ClearColor.g, 0.5f);
  EXPECT_FALSE(application->IsChanged) << "assignments write memory, no change propagation";

  auto* offset = static_cast<TExpLoadPropOffset*>(read.code.list->At(2));
  EXPECT_TRUE(offset->Resolved);
  EXPECT_EQ(offset->ResolvedOffset, app->Properties().GetByName("FOV")->Offset);
}

// Runs of component, offset, add (and a part's constant offset, and a read) are
// one operation; each shape reaches the same field its instructions would, from a
// fixed component or from one held in a local.
TEST(Instructions, PropertyRunsReachTheFieldsOfTheirComponent) {
  std::unique_ptr<TKComponent> app(CreateComponent(ClassId::TKApplication, nullptr));
  auto* application = static_cast<TKApplication*>(app.get());
  const int32_t clearColor = PropIdOf(*app, "ClearColor");
  struct Case {
    bool fromLocal;
    int32_t part;  // byte offset inside the colour; -1: none added
    float* field;
  };
  const Case cases[] = {
      {false, -1, &application->ClearColor.r}, {false, 4, &application->ClearColor.g},
      {false, 12, &application->ClearColor.a}, {true, -1, &application->ClearColor.r},
      {true, 8, &application->ClearColor.b},
  };
  for (const Case& c : cases) {
    application->ClearColor = {0.25f, 0.5f, 0.75f, 1};
    Script script;
    auto address = [&] {
      if (c.fromLocal)
        script.code.Load(1);
      else
        script.code.Component(app.get());
      script.code.PropOffset(clearColor).AddToPointer();
      if (c.part >= 0) script.code.Int(c.part).AddToPointer();
    };
    // local 1 = the application; field = field * 2; local 0 = field
    script.code.Frame(2).Component(app.get()).Store(1);
    address();
    address();
    script.code.Misc(MiscKind::Load32).Float(2).FloatOp(FloatOperation::Mul).Assign4();
    address();
    script.code.Misc(MiscKind::Load32).ReturnTop();
    const float before = *c.field;
    EXPECT_EQ(RunFloat(script), before * 2) << c.fromLocal << " " << c.part;
    EXPECT_EQ(*c.field, before * 2) << c.fromLocal << " " << c.part;
  }
}

// A property run from a local resolves its offset once and then serves every
// component of that class the local holds.
TEST(Instructions, PropertyRunFromALocalServesEachComponentItHolds) {
  std::unique_ptr<TKComponent> first(CreateComponent(ClassId::TDefineVariable, nullptr));
  std::unique_ptr<TKComponent> second(CreateComponent(ClassId::TDefineVariable, nullptr));
  static_cast<TDefineVariable*>(first.get())->IntValue = 3;
  static_cast<TDefineVariable*>(second.get())->IntValue = 40;
  const int32_t intValue = PropIdOf(*first, "IntValue");
  Script script;
  // local 0 = first.IntValue + second.IntValue, through the same instructions
  script.code.Frame(2).Component(first.get()).Store(1).Int(0).Store(0);
  const int32_t loop = script.code.Here();
  script.code.Load(0).Load(1).PropOffset(intValue).AddToPointer().Misc(MiscKind::Load32);
  script.code.IntOp(IntOperation::Add).Store(0);
  script.code.Load(1).Component(second.get()).Component(second.get()).Store(1);
  script.code.JumpTo(loop, JumpKind::NotEqual, JumpOperand::Reference);
  script.code.Return(true, true);
  EXPECT_EQ(RunInt(script), 43);
}

// Decoding forms property addresses, but a run it cannot form one for is left to
// run (and fail) where it stands: code that never reaches it runs.
TEST(Instructions, APropertyRunWithoutAFieldFailsOnlyWhenItRuns) {
  Script script;
  script.code.Frame(1).Jump(JumpKind::Always, 4);
  script.code.Component(nullptr).PropOffset(1).AddToPointer().Misc(MiscKind::Load32);
  script.code.Int(5).ReturnTop();
  EXPECT_EQ(RunInt(script), 5);
}

TEST(Instructions, StringConcatenationMakesManagedStrings) {
  Script script;
  script.code.Frame(1);
  static const char hello[] = "hello, ", world[] = "world";
  script.code.Component(reinterpret_cast<TKComponent*>(const_cast<char*>(hello)));
  script.code.Component(reinterpret_cast<TKComponent*>(const_cast<char*>(world))).Concat().ReturnTop();
  const int before = ManagedCount();
  const char* joined = script.Run().As<const char>();
  EXPECT_STREQ(joined, "hello, world");
  EXPECT_EQ(ManagedCount(), before + 1);
}

TEST(Instructions, InvokeComponentCreatesOnceAndSetsPropertiesFromPairs) {
  std::unique_ptr<TKComponent> app(CreateComponent(ClassId::TKApplication, nullptr));
  Script script;
  auto* invoke = script.code.Frame(1).Float(2.5f).Int(0).Add<TExpInvokeComponent>();
  std::unique_ptr<TKComponent> probe(CreateComponent(ClassId::TCamera, nullptr));
  invoke->ClassId = int32_t(TCamera::kClassId);  // its FOV is set from the pair
  invoke->ArgumentCount = 1;
  invoke->ReturnsComponent = 1;
  static_cast<TExpConstantInt*>(script.code.list->At(2))->Constant = PropIdOf(*probe, "FOV");
  script.code.ReturnTop();
  auto* first = script.Run().As<TCamera>();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->FOV, 2.5f);
  EXPECT_EQ(script.Run().As<TCamera>(), first) << "one instance for every execution";
  EXPECT_EQ(invoke->Instances->Count, 1);
}

// Found by the code fuzzer: an offset added to a null address was pointer arithmetic
// the language does not define; code may form such addresses as long as it never
// uses them.
TEST(Instructions, AddressArithmeticOnNullIsPlainArithmetic) {
  Script add;
  add.code.Frame(1).Misc(MiscKind::PushNull).Int(6512).AddToPointer().ReturnTop();
  EXPECT_EQ(add.Run().bits, 6512u);
  Script element;
  element.code.Frame(1).Int(2).Int(3).Misc(MiscKind::PushNull).Add<TExpGetRawMemElement>()->ElementType =
      uint8_t(VariableType::Matrix);
  element.code.ReturnTop();
  EXPECT_EQ(element.Run().bits, uint64_t((2 * 4 + 3) * 4));
}

TEST(Instructions, ArrayElementsAreRowMajor) {
  std::unique_ptr<TKComponent> owner(CreateComponent(ClassId::TDefineArray, nullptr));
  auto* array = static_cast<TDefineArray*>(owner.get());
  array->VariableType = 1;
  array->Dimensions = 2;
  array->Size1 = 2;
  array->Size2 = 3;
  array->Size3 = 4;
  Script script;
  script.code.Frame(0).Int(1).Int(2).Int(3).Component(array).ArrayElement().Int(99).Assign4().Return(true, false);
  script.Run();
  EXPECT_EQ(reinterpret_cast<int32_t*>(array->GetData())[23], 99);
}

// An array whose sizes changed since its memory was made gets memory for the new
// sizes at its next element access, and the bound follows them.
TEST(Instructions, AnElementAccessFollowsAResizedArray) {
  std::unique_ptr<TKComponent> owner(CreateComponent(ClassId::TDefineArray, nullptr));
  auto* array = static_cast<TDefineArray*>(owner.get());
  array->VariableType = uint8_t(VariableType::Integer);
  array->Size1 = 2;
  for (int32_t index : {1, 7}) {
    if (index == 7) array->Size1 = 8;
    Script script;
    script.code.Frame(0).Int(index).Component(array).ArrayElement().Int(5).Assign4().Return(true, false);
    script.Run();
  }
  const int32_t* elements = reinterpret_cast<int32_t*>(array->GetData());
  EXPECT_EQ(elements[7], 5);
}

// The condition shape the authoring tool emits: integer property p of C equals 7.
TEST(CodeShapes, ConditionOnAnIntegerProperty) {
  std::unique_ptr<TKComponent> app(CreateComponent(ClassId::TKApplication, nullptr));
  auto* application = static_cast<TKApplication*>(app.get());
  Script script;
  script.code.Frame(1).PropertyAddress(app.get(), PropIdOf(*app, "RenderPasses")).Misc(3).Int(7);
  script.code.Jump(5, 2, 1).Int(1).Jump(0, 1).Int(0).Convert(1).Local(1, 0).Misc(8).Return(true, true);
  application->RenderPasses = 7;
  EXPECT_EQ(RunFloat(script), 1.0f);
  application->RenderPasses = 8;
  EXPECT_EQ(RunFloat(script), 0.0f);
}

// Per-vertex code: a host pushed four argument cells; argument 0 is an array of floats.
TEST(CodeShapes, HostArgumentsStayInPlaceAcrossRuns) {
  std::unique_ptr<TKComponent> owner(CreateComponent(ClassId::TDefineArray, nullptr));
  auto* position = static_cast<TDefineArray*>(owner.get());
  position->Size1 = 3;
  float vertex[3] = {1, 2, 3};
  position->SetExternalData(vertex);
  Script script;
  script.code.Frame(0).Int(1).Local(0, -6).ArrayElement().Int(1).Local(0, -6).ArrayElement().Misc(3);
  script.code.Float(50).FloatOp(2).Assign4().Return(true, false);

  ExecutionEnvironment environment;
  environment.Init();
  environment.PushPointer(position);
  environment.PushInt(11);
  environment.PushInt(12);
  environment.PushInt(13);
  script.Run(&environment);
  EXPECT_EQ(vertex[1], 100);
  script.Run(&environment);
  EXPECT_EQ(vertex[1], 5000);
  ASSERT_EQ(environment.StackPointer, 4);
  EXPECT_EQ(environment.Stack[0].AsPointer(), position);
  EXPECT_EQ(environment.Stack[3].AsInt(), 13);
}

TEST(RunCode, EmptyListLeavesTheEnvironmentAndOtherDepthsGiveNoResult) {
  Script empty;
  ExecutionEnvironment environment;
  environment.Init();
  environment.PushInt(5);
  empty.Run(&environment);
  EXPECT_EQ(environment.StackPointer, 1);

  // With a host cell below, the returned value makes two cells: no result.
  Script value;
  value.code.Frame(1).Float(3).Local(1, 0).Return(true, true);
  ExecutionEnvironment own;
  own.Init();
  own.PushInt(9);
  EXPECT_EQ(value.Run(&own).bits, 0u);
  ASSERT_EQ(own.StackPointer, 2);
  EXPECT_EQ(own.Stack[1].AsFloat(), 3);
  Script alone;
  alone.code.Frame(1).Float(3).Local(1, 0).Return(true, true);
  EXPECT_EQ(alone.Run().AsFloat(), 3) << "a fresh environment returns the single cell";
}

struct Library {
  std::unique_ptr<TKComponent> owner{CreateComponent(ClassId::TKLibrary, nullptr)};
  TKLibrary& library = *static_cast<TKLibrary*>(owner.get());
  CodeAssembler code{library.Code};
};

// fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2), one argument at index -3.
void AssembleFibonacci(Library& fib) {
  TKLibrary* self = &fib.library;
  fib.code.Frame(1).Local(0, -3).Int(2).Jump(4, 3, 1);      // 0..3: if n >= 2 skip to 7
  fib.code.Local(0, -3).Local(1, 0).Jump(0, 10);            // 4..6: result = n, go to 17
  fib.code.Local(0, -3).Int(1).IntOp(1).UserCall(self, 0);  // 7..10: fib(n - 1)
  fib.code.Local(0, -3).Int(2).IntOp(1).UserCall(self, 0);  // 11..14: fib(n - 2)
  fib.code.IntOp(0).Local(1, 0);                            // 15..16: result = sum
  fib.code.Misc(8).Return(true, true, 1, self);             // 17..18
}

TEST(Functions, RecursionThroughALibraryRestoresFrames) {
  for (bool locked : {false, true}) {
    Library fib;
    fib.library.UseThreadLock = locked;
    AssembleFibonacci(fib);
    Script caller;
    // local 1 is a sentinel that must survive the call: the caller's frame is restored.
    caller.code.Frame(2).Int(77).Local(1, 1).Int(15).UserCall(&fib.library, 0).Local(1, 0);
    caller.code.Local(0, 1).Int(77).Jump(6, 2, 1).Int(-1).Local(1, 0).Misc(8).Return(true, true);
    EXPECT_EQ(caller.Run().AsInt(), 610) << (locked ? "with" : "without") << " the thread lock";
  }
}

// The lock a call takes is the one its return frees, whichever library (if any)
// the return instruction names: after the run another thread can take both.
TEST(Functions, AReturnFreesTheLockItsCallTook) {
  Library locked, named;
  locked.library.UseThreadLock = named.library.UseThreadLock = true;
  locked.code.Frame(1).Int(4).Store(0).Return(true, true, 0, &named.library);
  Script caller;
  caller.code.Frame(1).UserCall(&locked.library, 0).Store(0).Return(true, true, 0, &named.library);
  EXPECT_EQ(caller.Run().AsInt(), 4);
  bool lockedFree = false, namedFree = false;
  std::thread other([&] {
    if ((lockedFree = locked.library.Lock.try_lock())) locked.library.Lock.unlock();
    if ((namedFree = named.library.Lock.try_lock())) named.library.Lock.unlock();
  });
  other.join();
  EXPECT_TRUE(lockedFree) << "the called library stays locked";
  EXPECT_TRUE(namedFree) << "the named library was unlocked without being locked";
}

// A run's own return address is the null position, as a frame sees it.
TEST(Functions, TheReturnAddressOfAWholeRunIsNull) {
  Script script;
  script.code.Frame(1).Load(-2).Store(0).Return(true, true);
  EXPECT_EQ(script.Run().bits, 0u);
}

// Small frames are cleared a few cells at a time; one that ends at the last cell of
// the stack must leave the record of calls in progress as it was.
TEST(Functions, ASmallFrameAtTheTopOfTheStackLeavesTheCallsIntact) {
  for (int locals = 0; locals <= 4; locals++) {
    Library library;
    library.code.Frame(locals).Return(true, false);
    Script caller;
    // The caller's frame, the return address and the callee's frame fill the stack.
    caller.code.Frame(kStackCells - 4 - locals).UserCall(&library.library, 0);
    caller.code.Int(9).Store(0).Return(true, true);
    EXPECT_EQ(caller.Run().AsInt(), 9) << locals << " locals";
  }
}

// Found by the code fuzzer: a call may enter a library's list in the middle of a
// straight block, whose one depth check at its start then never ran.
TEST(FunctionsDeathTest, ACallIntoTheMiddleOfABlockStillChecksTheDepth) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        Library library;
        library.code.Frame(0).Int(1).Int(2).IntOp(IntOperation::Add).Return(true, false);
        Script caller;
        // 4,096 cells with the return address: the constant at entry 2 has no room.
        caller.code.Frame(4094).UserCall(&library.library, 2).Return(true, false);
        caller.Run();
      },
      ::testing::ExitedWithCode(1), "stack overflow");
}

// A function may overwrite the frame pointer its frame saved; the caller then
// runs with it, and a value returned without a frame must not be read below the stack.
TEST(FunctionsDeathTest, ASavedFramePointerOverwrittenWithANegativeNumberIsCaught) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        Library library;
        library.code.Frame(1).Int(-5).Store(-1).Return(true, false);
        Script caller;
        caller.code.UserCall(&library.library, 0).Return(false, true);
        caller.Run();
      },
      ::testing::ExitedWithCode(1), "return value outside the stack");
}

// A self-recursive function entered past its frame: every entry point starts a
// checked block, so the recursion ends in the depth check, not in a crash.
TEST(FunctionsDeathTest, RecursionEnteredPastTheFrameStopsAtTheDepthCheck) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        Library library;
        library.code.Frame(0).Int(1).UserCall(&library.library, 1).Return(true, false);
        Script caller;
        caller.code.UserCall(&library.library, 1).Return(false, false);
        caller.Run();
      },
      ::testing::ExitedWithCode(1), "stack overflow");
}

TEST(Functions, LibraryInitializerRunsOnTheFirstUpdateOnly) {
  Library library;
  library.library.HasInitializer = 1;
  std::unique_ptr<TKComponent> app(CreateComponent(ClassId::TKApplication, nullptr));
  auto* application = static_cast<TKApplication*>(app.get());
  library.code.Frame(0).PropertyAddress(app.get(), PropIdOf(*app, "RenderPasses"));
  library.code.PropertyAddress(app.get(), PropIdOf(*app, "RenderPasses")).Misc(3).Int(1).IntOp(0).Assign4();
  library.code.Return(true, false);
  application->RenderPasses = 0;
  library.library.Update();
  library.library.Update();
  EXPECT_EQ(application->RenderPasses, 1);
}

// Jumps may land on the no-operations where branches meet, alone or in a row; what
// follows them runs with its own checks.
TEST(Jumps, LandOnNoOperations) {
  struct Case {
    const char* name;
    void (*assemble)(CodeAssembler&);
    int32_t result;
  } cases[] = {
      {"taken, over a store",
       [](CodeAssembler& c) { c.Frame(1).Int(7).Store(0).Jump(0, 2).Int(9).Store(0).Misc(MiscKind::Nop); }, 7},
      {"not taken, through the no-operation",
       [](CodeAssembler& c) {
         c.Frame(1).Int(7).Store(0).Load(0).Int(0).Jump(JumpKind::Less, 2, JumpOperand::Int).Int(9).Store(0);
         c.Misc(MiscKind::Nop);
       },
       9},
      {"onto several in a row",
       [](CodeAssembler& c) { c.Frame(1).Int(4).Store(0).Jump(0, 0).Misc(MiscKind::Nop).Misc(MiscKind::Nop); }, 4},
      {"backwards onto one, a counted loop",
       [](CodeAssembler& c) {
         c.Frame(1).Misc(MiscKind::Nop).Load(0).Int(1).IntOp(IntOperation::Add).Store(0);
         c.Load(0).Int(5).Jump(JumpKind::Less, -8, JumpOperand::Int);
       },
       5},
  };
  for (const Case& c : cases) {
    Script script;
    c.assemble(script.code);
    script.code.Return(true, true);
    EXPECT_EQ(RunInt(script), c.result) << c.name;
  }
}

TEST(MalformedCodeDeathTest, StopsWithAClearError) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  struct Case {
    const char* name;
    void (*assemble)(CodeAssembler&);
    const char* message;
  } cases[] = {
      {"underflow", [](CodeAssembler& c) { c.Misc(0).Return(false, false); }, "stack underflow"},
      {"overflow", [](CodeAssembler& c) { c.Frame(4000).Frame(200).Return(false, false); }, "stack overflow"},
      {"jump out", [](CodeAssembler& c) { c.Jump(0, 5).Return(false, false); }, "leaves its code list"},
      {"unknown kind", [](CodeAssembler& c) { c.Int(1).Int(2).IntOp(12).Return(false, false); },
       "unknown integer operation 12"},
      {"no library", [](CodeAssembler& c) { c.UserCall(nullptr, 0).Return(false, false); }, "call without a library"},
      {"bad return", [](CodeAssembler& c) { c.Int(5).Return(false, false); }, "return to an address no call left"},
      {"null address", [](CodeAssembler& c) { c.Misc(7).Misc(3).Return(false, false); }, "null address"},
      {"property of a null component",
       [](CodeAssembler& c) { c.Component(nullptr).PropOffset(1).AddToPointer().Misc(3).Return(false, false); },
       "property access on a null component \\(TExpLoadPropOffset at position 1\\)"},
      {"property the class lacks",
       [](CodeAssembler& c) {
         c.Frame(1).Component(c.list->Owner).PropOffset(999).AddToPointer().Return(false, false);
       },
       "has no property 999"},
      {"overflow inside a sequence",
       [](CodeAssembler& c) { c.Frame(4094).Local(0, 0).Int(1).IntOp(0).Return(false, false); }, "stack overflow"},
      {"no return at the end", [](CodeAssembler& c) { c.Frame(1).Int(1).Local(0, 0); },
       "the code list ends without a return \\(TExpAccessLocal at position 2\\)"},
      {"a jump not taken at the end", [](CodeAssembler& c) { c.Int(1).Int(2).Jump(6, -3, 1); },
       "ends without a return"},
      {"a value returned from an empty frame", [](CodeAssembler& c) { c.Frame(0).Return(true, true); },
       "return value outside the stack"},
      {"a frame's return address overwritten", [](CodeAssembler& c) { c.Frame(1).Int(5).Store(-2).Return(true, true); },
       "return to an address no call left"},
      {"a frame's return popping arguments never pushed", [](CodeAssembler& c) { c.Frame(1).Return(true, true, 3); },
       "return pops more cells than the stack holds"},
      {"a frame dropped before its return", [](CodeAssembler& c) { c.Frame(1).Misc(0).Misc(0).Return(true, true); },
       "return value outside the stack"},
      {"a jump to a no-operation that ends the list",
       [](CodeAssembler& c) { c.Jump(0, 1).Return(false, false).Misc(MiscKind::Nop); }, "ends without a return"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          Script script;
          c.assemble(script.code);
          script.Run();
        },
        ::testing::ExitedWithCode(1), c.message)
        << c.name;
  }
}

}  // namespace
}  // namespace voxa
