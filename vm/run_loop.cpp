// The run loop over the decoded form of code lists (vm/decoded_code.h): one
// handler per operation of vm/instructions.h, the depth checked once per straight
// block (vm/fusion.cpp).
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>

#include "core/behaviour.h"
#include "core/fatal_error.h"
#include "core/managed_heap.h"
#include "core/references.h"
#include "math/vector_math.h"
#include "vm/builtins.h"
#include "vm/decoded_code.h"
#include "vm/expressions.h"
#include "vm/external_library.h"
#include "vm/strings.h"
#include "vm/variables.h"
#include "vm/vm.h"

namespace voxa {

// PushModel reads this at the moment it runs, so a change shows at the next push, while cells
// already pushed keep the earlier pointer.
TKComponent* CurrentModel = nullptr;

namespace {

// The current model outlives no model: a sweep makes it null.
struct CurrentModelHolder final : ReferenceHolder {
  CurrentModelHolder() { AddReferenceHolder(this); }
  void ForgetDestroyed(const DestroyedComponents& gone) override { gone.Forget(CurrentModel); }
};
// Exists for the registration in its constructor. Without it CurrentModel would keep pointing at a
// model that a sweep has destroyed.
CurrentModelHolder currentModelHolder;

// ---------------------------------------------------------------------------------------
// Operations too large for the loop body.

int32_t FloatToInt(float value) {
  // Formed as a 64-bit integer whose low 32 bits are kept; out of that range
  // (NaN and infinities included) the result is 0.
  if (!(std::fabs(value) < 9.2233715e18f)) return 0;
  // The limit lies just below 2^63, so the cast to int64_t is defined. 4294967808.0 is 2^32 + 512
  // and gives 512; -1.5 gives -1. The test above is written negated because every comparison with
  // NaN is false.
  return int32_t(uint32_t(uint64_t(int64_t(value))));
}

// Division by zero gives 0 instead of trapping. The lowest integer divided by -1 does not fit in
// 32 bits, so it gives itself back. Otherwise the quotient is cut toward zero: -7 / 2 is -3.
int32_t DivideInt(int32_t a, int32_t b) {
  if (b == 0) return 0;
  if (a == std::numeric_limits<int32_t>::min() && b == -1) return a;
  return a / b;
}

// The remainder by -1 is 0 for every a, and answering it here avoids the overflow of the lowest
// integer % -1. The sign follows a: -7 % 2 is -1.
int32_t RemainderInt(int32_t a, int32_t b) {
  if (b == 0 || b == -1) return 0;
  return a % b;
}

// The slow path of PROPERTY_OFFSET. It leaves the component, or the global record in its place,
// with the offset on top, ready for AddToPointer. Resolved is tested again because another thread
// may have resolved the instruction in the meantime, and the acquire load keeps the reads of the
// resolved fields after the flag. Once resolved, the class of later components is not looked at
// again.
void LoadPropertyOffset(ExecutionEnvironment& environment, const DecodedOp& op) {
  auto* instruction = As<TExpLoadPropOffset>(op.source);
  StackCell& componentCell = environment.Stack[environment.StackPointer - 1];
  if (!instruction->Resolved.load(std::memory_order_acquire)) {
    auto* component = componentCell.As<TKComponent>();
    if (!component) Malformed(instruction, "property access on a null component");
    if (!ResolvePropertyOffset(*instruction, *component))
      Malformed(instruction, "class " + std::string(GetInfo(*component)->Name) + " has no property " +
                                 std::to_string(instruction->PropId));
  }
  // A property on a global record is reached from that record, whatever instance is given.
  if (instruction->ResolvedExternal) componentCell = StackCell::FromPointer(instruction->ResolvedExternal);
  environment.Stack[environment.StackPointer++] = StackCell::FromInt(instruction->ResolvedOffset);
}

// Replaces the model on top of the stack by the component at index op.value of its Definitions
// list, so the depth stays the same. The property is found by name on whatever class the model
// has, hence the check of its type before the list is used.
void LoadModelDefinition(ExecutionEnvironment& environment, const DecodedOp& op) {
  StackCell& cell = environment.Stack[environment.StackPointer - 1];
  auto* model = cell.As<TKComponent>();
  if (!model) Malformed(op.source, "model definition of a null model");
  const TKProperty* definitions = model->Properties().GetByName("Definitions");
  if (!definitions || definitions->Type != PropType::ComponentList)
    Malformed(op.source, "a " + std::string(GetInfo(*model)->Name) + " has no definitions");
  TKComponentList* list = GetProperty(*model, *definitions).List;
  if (op.value < 0 || op.value >= list->Count)
    Malformed(op.source, "definition " + std::to_string(op.value) + " missing");
  cell = StackCell::FromPointer(list->At(op.value));
}

// The cell's bits go to the start of the value, so on a little-endian machine each narrower member
// reads the low part: a cell holding 5 reads as Integer 5 and as Byte 5.
PropertyValue ValueFromCell(StackCell cell) {
  PropertyValue value;
  std::memcpy(value.Bytes, &cell.bits, sizeof cell.bits);
  return value;
}

// The cells were pushed as value, component, property id, and come off in reverse. All three are
// popped before any check, so the order of the pops must stay as it is.
void CallSetter(ExecutionEnvironment& environment, const DecodedOp& op) {
  const int32_t propId = environment.Pop().AsInt();
  auto* component = environment.PopAs<TKComponent>();
  const StackCell value = environment.Pop();
  if (!component) Malformed(op.source, "setter call on a null component");
  const TKProperty* property = GetProperties(*component).GetById(propId);
  if (!property || !property->Setter) Malformed(op.source, "property " + std::to_string(propId) + " has no setter");
  property->Setter(*component, propId, ValueFromCell(value));
}

// One lock serves all invoke instructions. It is held while an instance is created, not while
// arguments are set or the command runs.
std::mutex invokeLock;

// Sets properties on the instruction's component from the stack, then pushes the component or
// executes it as a command.
void InvokeComponent(ExecutionEnvironment& environment, const DecodedOp& op) {
  auto* instruction = As<TExpInvokeComponent>(op.source);
  {
    std::lock_guard guard(invokeLock);
    // The instance is made the first time the instruction runs and kept for later runs, so a
    // property that one run sets stays set until something changes it. The test is made under the
    // lock so that two threads arriving together create one instance.
    if (!instruction->Instance) {
      TKComponent* instance = CreateComponent(instruction->ClassId, instruction->Instances);
      if (!instance) Malformed(instruction, "no class with id " + std::to_string(instruction->ClassId));
      instance->App = instruction->GetApp();
      instruction->Instance = instance;
    }
  }
  TKComponent& instance = *instruction->Instance;
  // Each argument is two cells with the property id on top and the value beneath, so an
  // ArgumentCount of 2 pops four cells. The last pair pushed is set first.
  for (int32_t i = 0; i < instruction->ArgumentCount; i++) {
    const int32_t propId = environment.Pop().AsInt();
    const StackCell value = environment.Pop();
    const TKProperty* property = instance.Properties().GetById(propId);
    if (!property) Malformed(instruction, "class has no property " + std::to_string(propId));
    // One cell is all a script value has. With 8-byte cells, a property 12 bytes wide would be
    // filled from bytes the cell does not supply.
    if (PropertyCopyWidth(property->Type) > int(sizeof(StackCell)) || IsListType(property->Type))
      Malformed(instruction, std::string("property ") + property->Name + " cannot take a script value");
    SetProperty(instance, *property, ValueFromCell(value));
  }
  if (instruction->ReturnsComponent) {
    environment.PushPointer(&instance);
  } else if (auto* command = dynamic_cast<TCommand*>(&instance)) {
    // The command runs after all its arguments are set, and leaves nothing on the stack.
    command->Execute();
  } else {
    Malformed(instruction, "the invoked component is not a command");
  }
}

// Stores a new array in a local of the current frame each time it runs, replacing what the cell
// held. With the frame at 10 and a depth of 13, local 2 is cell 12 and accepted, while local 3 is
// cell 13 and refused. The sum is formed in 64 bits so that it cannot wrap.
void InitLocalArray(ExecutionEnvironment& environment, const DecodedOp& op) {
  auto* instruction = As<TExpInitLocalArray>(op.source);
  const int64_t cell = int64_t(environment.FramePointer) + instruction->LocalIndex;
  if (cell < 0 || cell >= environment.StackPointer) Malformed(instruction, "local array outside the frame");
  TDefineArray* array = CreateManagedArray(instruction->Dimensions, instruction->ElementType, instruction->Size1,
                                           instruction->Size2, instruction->Size3);
  environment.Stack[cell] = StackCell::FromPointer(array);
}

// An index cell of an element access, popped with a check of its own.
[[gnu::always_inline]] inline int32_t PopIndex(ExecutionEnvironment& env, const StackCell* stack, int64_t& sp) {
  // How many indices there are depends on the array met at run time, so the depth check made
  // beforehand cannot count them.
  if (__builtin_expect(sp <= 0, 0)) env.StackUnderflow();
  return stack[--sp].AsInt();
}

// The address of an array element: pops the array (covered by the depth check)
// and one to three indices.
[[gnu::always_inline]] inline StackCell ElementAddress(ExecutionEnvironment& env, StackCell* stack, int64_t& sp,
                                                       const DecodedOp& op) {
  // Dimensions 0 takes one index, 1 takes two, and anything else three, the last index on top.
  // With Size2 = 4, [2][3] is 2 * 4 + 3 = element 11. With Size2 = 4 and Size3 = 5, [1][2][3] is
  // (1 * 4 + 2) * 5 + 3 = element 33. The range test below is made on this flattened number, in 64
  // bits.
  auto* array = stack[--sp].As<TDefineArray>();
  if (!array) Malformed(op.source, "element of a null array");
  const int32_t k = PopIndex(env, stack, sp);
  int64_t element = k;
  if (array->Dimensions >= 1) {
    const int32_t j = PopIndex(env, stack, sp);
    if (array->Dimensions == 1) {
      element = int64_t(j) * array->Size2 + k;
    } else {
      const int32_t i = PopIndex(env, stack, sp);
      element = (int64_t(i) * array->Size2 + j) * array->Size3 + k;
    }
  }
  const int32_t count = array->ElementCount();
  // Memory already allocated for these sizes needs no call.
  uint8_t* data = count == array->Limit && array->Data && !array->Persistent ? static_cast<uint8_t*>(array->Data)
                                                                             : array->GetData();
  if (element < 0 || element >= count)
    Malformed(op.source,
              "element " + std::to_string(element) + " outside an array of " + std::to_string(array->ElementCount()));
  // Two cells or more were popped: the push cannot overflow.
  return StackCell::FromPointer(data + element * ElementSize(VariableType(array->VariableType)));
}

// Carries out the three copies between arrays and raw memory. It works on the environment's stack,
// so the loop must store its depth before the call and reload it afterwards.
void ArrayUtility(ExecutionEnvironment& environment, const DecodedOp& op) {
  switch (op.single) {
    case Op::ArrayToMemory: {
      auto* array = environment.PopAs<TDefineArray>();
      auto* address = static_cast<uint8_t*>(environment.PopPointer());
      if (!array || !address) Malformed(op.source, "copy with a null array or address");
      std::memcpy(address, array->GetData(), size_t(array->ByteSize()));
      break;
    }
    case Op::MemoryToArray: {
      auto* address = static_cast<uint8_t*>(environment.PopPointer());
      // The new array's type is in op.small. With a null address nothing is copied, but the array
      // is still pushed, so the depth comes out the same either way.
      TDefineArray* array = CreateTempArray(VariableType(op.small));
      if (array && address) std::memcpy(array->GetData(), address, size_t(array->ByteSize()));
      environment.PushPointer(array);
      break;
    }
    default: {
      // The destination is on top and its size decides how much is copied: a source of 64 bytes
      // fills a destination of 48 with its first 48. A smaller source is an error. memmove allows
      // both to be the same array.
      auto* destination = environment.PopAs<TDefineArray>();
      auto* source = environment.PopAs<TDefineArray>();
      if (!destination || !source) Malformed(op.source, "copy with a null array");
      uint8_t* to = destination->GetData();
      const int64_t bytes = destination->ByteSize();
      if (source->ByteSize() < bytes) Malformed(op.source, "source array smaller than the destination");
      std::memmove(to, source->GetData(), size_t(bytes));
      break;
    }
  }
}

// Unlike MemoryToArray, this copies no elements: the new array is handed the popped address as its
// data.
void ConvertToVectorView(ExecutionEnvironment& environment, VariableType type) {
  void* address = environment.PopPointer();
  TDefineArray* array = CreateTempArray(type);
  array->SetExternalData(address);
  environment.PushPointer(array);
}

// Addresses come from compiled code and are trusted, except that null, with or
// without a property's offset added (a removed model's CollidedWith.Position), is
// caught.
[[gnu::always_inline]] inline void* Address(StackCell cell, const DecodedOp& op) {
  if (__builtin_expect(cell.bits < StackCell::kNullPageEnd, 0))
    Malformed(op.source, "memory access through a null address");
  return cell.AsPointer();
}

[[noreturn]] void BadReturn(const DecodedOp& op) { Malformed(op.source, "return to an address no call left"); }

// The holder may be a script thread parked for a collection, so a script thread
// waiting here counts as parked too.
[[gnu::noinline]] void LockLibraryParked(TKLibrary& library) {
  // The parked state lasts until this function returns, by which time the lock is held. The caller
  // must store the loop's depth first, since a collection may scan this thread's stack during the
  // wait.
  ParkedWhileBlocked parked;
  library.Lock.lock();
}

}  // namespace

// Also raised when calls nest to kMaxCallDepth, which can happen with cells still unused.
void ExecutionEnvironment::StackOverflow() const { ScriptError("stack overflow: more than 4097 cells"); }
void ExecutionEnvironment::StackUnderflow() const { ScriptError("stack underflow: a pop from an empty stack"); }

namespace {
ScriptErrorHandler scriptErrorHandler = nullptr;
std::string scriptSourceName;
ScriptSourceLocator scriptSourceLocator = nullptr;
}  // namespace

void SetScriptErrorHandler(ScriptErrorHandler handler) { scriptErrorHandler = handler; }
void SetScriptSourceName(const std::string& name) { scriptSourceName = name; }
void SetScriptSourceLocator(ScriptSourceLocator locator) { scriptSourceLocator = locator; }

// Builds one of three forms. An instruction in no list gets just its description. With source name
// "a" and a locator answering "12", the result is "a: 12: what". Without a source position, the
// path of the list and the description of the instruction take its place.
std::string LocatedMessage(const TExpBase* instruction, const std::string& what) {
  const TKComponentList* list = instruction ? instruction->OwnerList : nullptr;
  if (!list) return what + " (" + DescribeInstruction(instruction) + ")";
  const std::string file = scriptSourceName.empty() ? "" : scriptSourceName + ": ";
  const std::string source = scriptSourceLocator ? scriptSourceLocator(*list, list->IndexOf(instruction)) : "";
  // Source text says where for itself; instructions written as such by their position.
  if (!source.empty()) return file + source + ": " + what;
  return file + ListJsonPath(*list) + ": " + what + " (" + DescribeInstruction(instruction) + ")";
}

// The handler is called first, but returning from it does not cancel the error: FatalError
// follows. A handler that wants to go on has to leave another way, such as by throwing.
void ScriptError(const std::string& message) {
  if (scriptErrorHandler) scriptErrorHandler(message);
  FatalError("Script error: " + message);
}

#ifdef VOXA_STEP_LIMIT
namespace {
// Operations this thread may still run; negative for no limit.
thread_local int64_t stepsLeft = -1;
}  // namespace

// Applies to the calling thread. A limit of 3 lets three operations run and reports at the fourth;
// 0 reports at the first, and a negative number removes the limit.
void SetStepLimit(int64_t operations) { stepsLeft = operations; }
#endif

namespace {

#if defined(VOXA_TRACE_INSTRUCTIONS) || defined(VOXA_STEP_LIMIT)
// Runs once per dispatch, so a fused run counts as one step and prints one line. The depth shown
// is the one before the operation.
[[gnu::noinline]] void BeforeOperation(const DecodedOp& op, int32_t depth) {
  if (!op.source) return;  // the end of a run
#ifdef VOXA_STEP_LIMIT
  if (stepsLeft == 0) ScriptError("step limit reached (" + DescribeInstruction(op.source) + ")");
  if (stepsLeft > 0) stepsLeft--;
#endif
#ifdef VOXA_TRACE_INSTRUCTIONS
  const TKComponentList* list = op.source->OwnerList;
  const TKComponent* owner = list ? list->Owner : nullptr;
  std::fprintf(stderr, "voxa trace: %p %s %d %s depth %d\n", static_cast<const void*>(list),
               owner ? GetInfo(*owner)->Name : "-", list ? list->IndexOf(op.source) : -1, OperationName(op.Operation()),
               depth);
#endif
}
#endif

}  // namespace

// ---------------------------------------------------------------------------------------
// The run loop. Every operation ends by jumping straight to the next one's code
// through a table of label addresses (a GCC and Clang extension), which keeps the
// processor's branch history per operation. Hot state lives in locals; calls out
// of the loop store it back.

namespace {

// Copies the bits without converting the number: 0x3F800000 becomes 1.0, not 1065353216.0. memcpy
// does this without breaking the aliasing rules.
[[gnu::always_inline]] inline float BitsToFloat(int32_t bits) {
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

// A constant's operand read as the type of the operation it feeds.
[[gnu::always_inline]] inline float AsFloatConstant(const DecodedOp& op) { return BitsToFloat(op.value); }
// The handlers for steps on a local form this name and AsFloatConstant by token pasting
// (read##Constant), so a search for the full name does not find that use.
[[gnu::always_inline]] inline int32_t AsIntConstant(const DecodedOp& op) { return op.value; }

// Address arithmetic on the cell's bits: code may compute addresses it never uses
// (null plus an offset), which pointer arithmetic does not allow.
[[gnu::always_inline]] inline StackCell OffsetAddress(StackCell address, int64_t offset) {
  // A negative offset wraps around as an unsigned number and so subtracts: 1000 with -8 gives 992.
  return StackCell{address.bits + uintptr_t(offset)};
}

// A local's cell, checked against the current depth.
[[gnu::always_inline]] inline int64_t LocalIndex(int64_t fp, int64_t sp, const DecodedOp& op) {
  // One unsigned compare covers both ends, since a negative index turns into a huge number. With
  // fp = 10 and sp = 13, value 2 gives cell 12, and value 3 is refused.
  const int64_t index = fp + op.value;
  if (__builtin_expect(uint64_t(index) >= uint64_t(sp), 0)) Malformed(op.source, "local outside the stack");
  return index;
}

// clang-format off
#define VOXA_FLOAT_EXPRESSIONS(X) \
  X(Add, a + b)                   \
  X(Sub, a - b)                   \
  X(Mul, a * b)                   \
  X(Div, a / b)
// Add, Sub, Mul and Shl go through uint32_t so that overflow wraps, where signed overflow would be
// undefined: the highest integer plus 1 gives the lowest. Shift counts use their low five bits, so
// 33 shifts by 1. Shr fills with zeros: -1 shifted right by 28 is 15.
#define VOXA_INT_EXPRESSIONS(X)                \
  X(Add, int32_t(uint32_t(a) + uint32_t(b)))   \
  X(Sub, int32_t(uint32_t(a) - uint32_t(b)))   \
  X(Mul, int32_t(uint32_t(a) * uint32_t(b)))   \
  X(Div, DivideInt(a, b))                      \
  X(Or, a | b)                                 \
  X(And, a & b)                                \
  X(Shl, int32_t(uint32_t(a) << (b & 31)))     \
  X(Shr, int32_t(uint32_t(a) >> (b & 31)))     \
  X(Xor, a ^ b)                                \
  X(Mod, RemainderInt(a, b))
// Used for floats as well as integers. With a NaN on either side every one of these is false
// except NotEqual, so swapping a comparison for its opposite changes what NaN does.
#define VOXA_COMPARISONS(X) \
  X(Less, <)                \
  X(Greater, >)             \
  X(LessEqual, <=)          \
  X(GreaterEqual, >=)       \
  X(NotEqual, !=)           \
  X(Equal, ==)
// clang-format on

// Where a run's outermost return goes: the operation after it ends the run.
static_assert(alignof(DecodedOp) > kCallTookLock);
// Entries from kOperationCount upward select the handlers that skip the depth check.
constexpr DecodedOp EndOfRunOp() {
  DecodedOp op{};
  op.entry = uint16_t(int(Op::EndOfRun) + kOperationCount);  // unchecked: it touches no cell
  op.single = Op::EndOfRun;
  return op;
}
// Two elements, because a return lands on the calling operation and then steps to the next. The
// first stands in for the call and is never dispatched; the step from it reaches the second, which
// ends the run.
constinit const DecodedOp kRunEnd[2] = {DecodedOp{}, EndOfRunOp()};

// Built twice: with safepoints for script threads, and without for every other
// thread, whose runs the collector never interrupts.
template <bool kSafepoints>
void Run(ExecutionEnvironment& env, const DecodedOp* pc) {
  // Each operation has two entries: with the depth check first, and without.
#define VOXA_CHECKED_ENTRY(name, ...) &&C_##name,
// Names the label just behind the depth check of the same handler.
#define VOXA_UNCHECKED_ENTRY(name, ...) &&L_##name,
  // The checked entries fill the first half and the unchecked ones the second, in the same order.
  // If there were 200 operations, operation 7 would be entered at 7 with its check and at 207
  // without. An entry number stored in a decoded operation indexes this table directly.
  static const void* const kHandlers[] = {VOXA_OPERATIONS(VOXA_CHECKED_ENTRY) VOXA_FUSED_OPERATIONS(
      VOXA_CHECKED_ENTRY) VOXA_OPERATIONS(VOXA_UNCHECKED_ENTRY) VOXA_FUSED_OPERATIONS(VOXA_UNCHECKED_ENTRY)};
#undef VOXA_CHECKED_ENTRY
#undef VOXA_UNCHECKED_ENTRY
  static_assert(std::size(kHandlers) == size_t(2 * kOperationCount));

  StackCell* const stack = env.Stack;
  // Full width in the loop: cells are indexed without widening the depth each time.
  int64_t sp = env.StackPointer;
  // From here the local sp and fp are the true values, and those in the environment are out of
  // date until SYNC.
  int64_t fp = env.FramePointer;

// Needed before anything that reads or changes the stack through the environment, or that may park
// the thread. Otherwise it would work with an old depth.
#define SYNC() (env.StackPointer = int32_t(sp), env.FramePointer = int32_t(fp))
// The counterpart after such a call. Without it the loop would go on with the depth from before
// the call and lose what was popped or pushed.
#define RELOAD() (sp = env.StackPointer, fp = env.FramePointer)
// No check of its own: the depth check at the handler's entry, or an earlier one for the whole
// block, has to cover it.
#define POP() (stack[--sp])
#define TOP() (stack[sp - 1])
// Handlers that push something read from the stack copy it to a local first, so the read does not
// depend on when sp moves.
#define PUSH(cell) (stack[sp++] = (cell))
#define LOCAL(op) (stack[LocalIndex(fp, sp, (op))])
// Going through uint32_t leaves the upper half of a wide cell zero, even for negative constants.
#define CONSTANT(op) (StackCell{uint32_t((op).value)})
#ifdef VOXA_UNCHECKED_STACK  // defined only to measure what the checks cost
#define CHECK() ((void)0)
#else
// One unsigned compare catches both errors. With pops = 2 and sp = 1 the difference is -1, which
// becomes 4294967295 and exceeds any normal slack: underflow. Too many cells make the difference
// itself larger than slack: overflow.
#define CHECK()                                                                                    \
  do {                                                                                             \
    if (__builtin_expect(uint32_t(sp - pc->pops) > uint32_t(pc->slack), 0)) goto depthCheckFailed; \
  } while (0)
#endif
// Defines both labels of a handler. The checked one falls through into the other, so the body
// exists once.
#define HANDLER(name) \
  C_##name : CHECK(); \
  L_##name:
#if defined(VOXA_TRACE_INSTRUCTIONS) || defined(VOXA_STEP_LIMIT)
#define DISPATCH()              \
  do {                          \
    BeforeOperation(*pc, sp);   \
    goto* kHandlers[pc->entry]; \
  } while (0)
#else
#define DISPATCH() goto* kHandlers[pc->entry]
#endif
// Script threads park here while the collector scans their stacks. Checked
// after every jump, taken or not (a branch on the condition would cost more than
// the check), and at calls, so that every loop and every recursion passes one.
#define SAFEPOINT()                                                 \
  do {                                                              \
    if (kSafepoints && __builtin_expect(SafepointRequested(), 0)) { \
      SYNC();                                                       \
      StopAtSafepoint();                                            \
    }                                                               \
  } while (0)
// Must come last in a handler, since control does not come back from the dispatch.
#define NEXT()  \
  do {          \
    ++pc;       \
    DISPATCH(); \
  } while (0)
// Jump handlers leave pc at the target minus one, because NEXT still adds 1. A distance of 0
// therefore goes to the following operation, and -1 repeats the jump itself.
#define NEXT_AFTER_JUMP() \
  do {                    \
    SAFEPOINT();          \
    NEXT();               \
  } while (0)
// Past a fused run of n instructions.
#define NEXT_AFTER(n) \
  do {                \
    pc += (n);        \
    DISPATCH();       \
  } while (0)
// The common path works on the locals alone and needs no SYNC. It does not test the component: a
// null one ends up as a small address, which Address reports once memory is accessed through it.
// The component must be on top when this starts, for the slow path too.
#define PROPERTY_OFFSET(op)                                                                     \
  do {                                                                                          \
    auto* offset_ = As<TExpLoadPropOffset>((op).source);                                        \
    if (__builtin_expect(offset_->Resolved.load(std::memory_order_acquire), 1)) {               \
      if (offset_->ResolvedExternal) TOP() = StackCell::FromPointer(offset_->ResolvedExternal); \
      PUSH(StackCell::FromInt(offset_->ResolvedOffset));                                        \
    } else {                                                                                    \
      SYNC();                                                                                   \
      LoadPropertyOffset(env, (op));                                                            \
      RELOAD();                                                                                 \
    }                                                                                           \
  } while (0)
// A call's first half: the record of the call, the return address, the library's
// lock when it has one.
#define ENTER_CALL()                                          \
  auto* library = static_cast<TKLibrary*>(pc->extra.pointer); \
  if (env.CallDepth >= kMaxCallDepth) env.StackOverflow();    \
  SAFEPOINT();                                                \
  uintptr_t call = reinterpret_cast<uintptr_t>(pc);           \
  if (library->UseThreadLock) {                               \
    if (!library->Lock.try_lock()) {                          \
      SYNC();                                                 \
      LockLibraryParked(*library);                            \
    }                                                         \
    call |= kCallTookLock;                                    \
  }                                                           \
  PUSH(StackCell::FromPointer(pc));                           \
  env.CallStack[env.CallDepth++] = call
// Takes the offset from the top and adds it to the address beneath, leaving one cell.
#define ADD_TO_POINTER()                   \
  do {                                     \
    const int32_t offset_ = POP().AsInt(); \
    TOP() = OffsetAddress(TOP(), offset_); \
  } while (0)

  // Starts the run. From here on control moves from handler to handler and leaves through EndOfRun
  // or an error.
  DISPATCH();

#ifndef VOXA_UNCHECKED_STACK
depthCheckFailed:
  // Again from here in the checked form, where each instruction checks itself;
  // there, a failed check is the error.
  if (const DecodedOp* twin = CheckedTwin(pc)) {
    pc = twin;
    DISPATCH();
  }
  SYNC();
  // The failed compare does not tell which limit was broken. Fewer cells than the operation pops
  // means underflow, and what remains is overflow.
  if (sp < pc->pops) env.StackUnderflow();
  env.StackOverflow();
#endif

  HANDLER(Constant)
  PUSH(CONSTANT(*pc));
  NEXT();

// Five handlers for each operator: the plain one and four fused runs. The right operand is the one
// pushed last, so 7 then 2 with Sub gives 5. In a fused run pc[0] is its first instruction, and
// NEXT_AFTER counts all the instructions it replaces: local, constant and operator make 3. ToLocal
// takes its target from pc[1], the store that followed the operator.
#define VOXA_FLOAT_HANDLERS(name, expression)        \
  HANDLER(Float##name) {                             \
    const float b = POP().AsFloat();                 \
    const float a = TOP().AsFloat();                 \
    TOP() = StackCell::FromFloat(expression);        \
    NEXT();                                          \
  }                                                  \
  HANDLER(Float##name##Constant) {                   \
    const float b = BitsToFloat(pc[0].value);        \
    const float a = TOP().AsFloat();                 \
    TOP() = StackCell::FromFloat(expression);        \
    NEXT_AFTER(2);                                   \
  }                                                  \
  HANDLER(Float##name##Local) {                      \
    const float b = LOCAL(pc[0]).AsFloat();          \
    const float a = TOP().AsFloat();                 \
    TOP() = StackCell::FromFloat(expression);        \
    NEXT_AFTER(2);                                   \
  }                                                  \
  HANDLER(LocalFloat##name##Constant) {              \
    const float a = LOCAL(pc[0]).AsFloat();          \
    const float b = BitsToFloat(pc[1].value);        \
    PUSH(StackCell::FromFloat(expression));          \
    NEXT_AFTER(3);                                   \
  }                                                  \
  HANDLER(Float##name##ToLocal) {                    \
    const float b = POP().AsFloat();                 \
    const float a = POP().AsFloat();                 \
    LOCAL(pc[1]) = StackCell::FromFloat(expression); \
    NEXT_AFTER(2);                                   \
  }
  // Four operators make twenty handlers here. The pasted names must agree with those in the
  // operation lists, because the handler table takes the address of each label by name.
  VOXA_FLOAT_EXPRESSIONS(VOXA_FLOAT_HANDLERS)
#undef VOXA_FLOAT_HANDLERS

#define VOXA_INT_HANDLERS(name, expression)        \
  HANDLER(Int##name) {                             \
    const int32_t b = POP().AsInt();               \
    const int32_t a = TOP().AsInt();               \
    TOP() = StackCell::FromInt(expression);        \
    NEXT();                                        \
  }                                                \
  HANDLER(Int##name##Constant) {                   \
    const int32_t b = pc[0].value;                 \
    const int32_t a = TOP().AsInt();               \
    TOP() = StackCell::FromInt(expression);        \
    NEXT_AFTER(2);                                 \
  }                                                \
  HANDLER(Int##name##Local) {                      \
    const int32_t b = LOCAL(pc[0]).AsInt();        \
    const int32_t a = TOP().AsInt();               \
    TOP() = StackCell::FromInt(expression);        \
    NEXT_AFTER(2);                                 \
  }                                                \
  HANDLER(LocalInt##name##Constant) {              \
    const int32_t a = LOCAL(pc[0]).AsInt();        \
    const int32_t b = pc[1].value;                 \
    PUSH(StackCell::FromInt(expression));          \
    NEXT_AFTER(3);                                 \
  }                                                \
  HANDLER(Int##name##ToLocal) {                    \
    const int32_t b = POP().AsInt();               \
    const int32_t a = POP().AsInt();               \
    LOCAL(pc[1]) = StackCell::FromInt(expression); \
    NEXT_AFTER(2);                                 \
  }
  VOXA_INT_EXPRESSIONS(VOXA_INT_HANDLERS)
#undef VOXA_INT_HANDLERS

  HANDLER(Jump)
  pc += pc->value;
  NEXT_AFTER_JUMP();

// Jump distances count from the jump instruction, so the fused forms first move pc there. With a
// constant at 10 and its jump at 11, a distance of 4 leads to 11 + 4 + 1 = 16, and a jump not
// taken goes on at 12.
#define VOXA_COMPARE_HANDLERS(name, comparison) \
  HANDLER(JumpFloat##name) {                    \
    const float b = POP().AsFloat();            \
    const float a = POP().AsFloat();            \
    if (a comparison b) pc += pc->value;        \
    NEXT_AFTER_JUMP();                          \
  }                                             \
  HANDLER(JumpInt##name) {                      \
    const int32_t b = POP().AsInt();            \
    const int32_t a = POP().AsInt();            \
    if (a comparison b) pc += pc->value;        \
    NEXT_AFTER_JUMP();                          \
  }                                             \
  HANDLER(JumpFloat##name##Constant) {          \
    const float b = BitsToFloat(pc[0].value);   \
    const float a = POP().AsFloat();            \
    pc += 1;                                    \
    if (a comparison b) pc += pc->value;        \
    NEXT_AFTER_JUMP();                          \
  }                                             \
  HANDLER(JumpInt##name##Constant) {            \
    const int32_t b = pc[0].value;              \
    const int32_t a = POP().AsInt();            \
    pc += 1;                                    \
    if (a comparison b) pc += pc->value;        \
    NEXT_AFTER_JUMP();                          \
  }                                             \
  HANDLER(LocalJumpFloat##name##Constant) {     \
    const float a = LOCAL(pc[0]).AsFloat();     \
    const float b = BitsToFloat(pc[1].value);   \
    pc += 2;                                    \
    if (a comparison b) pc += pc->value;        \
    NEXT_AFTER_JUMP();                          \
  }                                             \
  HANDLER(LocalJumpInt##name##Constant) {       \
    const int32_t a = LOCAL(pc[0]).AsInt();     \
    const int32_t b = pc[1].value;              \
    pc += 2;                                    \
    if (a comparison b) pc += pc->value;        \
    NEXT_AFTER_JUMP();                          \
  }
  VOXA_COMPARISONS(VOXA_COMPARE_HANDLERS)
#undef VOXA_COMPARE_HANDLERS

  HANDLER(JumpStringNotEqual) {
    // Strings are compared through StringsEqual, while the reference jumps below compare the
    // pointers themselves.
    const char* b = POP().As<const char>();
    const char* a = POP().As<const char>();
    if (!StringsEqual(a, b)) pc += pc->value;
    NEXT_AFTER_JUMP();
  }
  HANDLER(JumpStringEqual) {
    const char* b = POP().As<const char>();
    const char* a = POP().As<const char>();
    if (StringsEqual(a, b)) pc += pc->value;
    NEXT_AFTER_JUMP();
  }
  HANDLER(JumpReferenceNotEqual) {
    void* b = POP().AsPointer();
    void* a = POP().AsPointer();
    if (a != b) pc += pc->value;
    NEXT_AFTER_JUMP();
  }
  HANDLER(JumpReferenceEqual) {
    void* b = POP().AsPointer();
    void* a = POP().AsPointer();
    if (a == b) pc += pc->value;
    NEXT_AFTER_JUMP();
  }
  HANDLER(SwitchTable) {
    auto* table = As<TExpSwitchTable>(pc->source);
    const int32_t v = POP().AsInt();
    int32_t distance = table->DefaultDistance;
    // With LowValue 3 and HighValue 7, a 5 reads the distance at byte 4 * (5 - 3) = 8, and a 9
    // keeps the default. The subtraction is done in 64 bits because the range may reach across the
    // whole of int32_t. memcpy reads the entry whatever its alignment.
    if (v >= table->LowValue && v <= table->HighValue)
      std::memcpy(&distance, pc->extra.distances + 4 * (int64_t(v) - table->LowValue), 4);
    pc += distance;
    NEXT_AFTER_JUMP();
  }
  HANDLER(CallFunction)
  SYNC();
  // The built-in finds its arguments on the environment's stack and leaves its result there, hence
  // the SYNC before and the RELOAD after.
  CallBuiltin(ClassId::TExpFuncCall, uint8_t(pc->value), env);
  RELOAD();
  NEXT();
  HANDLER(CallPointerFunction)
  SYNC();
  CallBuiltin(ClassId::TExpPointerFuncCall, uint8_t(pc->value), env);
  RELOAD();
  NEXT();
  HANDLER(CallMatrixFunction)
  SYNC();
  CallBuiltin(ClassId::TExpMat4FuncCall, uint8_t(pc->value), env);
  RELOAD();
  NEXT();
  HANDLER(Sin)  // as the built-in: in double, rounded to float
  TOP() = StackCell::FromFloat(float(std::sin(double(TOP().AsFloat()))));
  NEXT();
  HANDLER(Frac)
  TOP() = StackCell::FromFloat(Frac(TOP().AsFloat()));
  NEXT();
  HANDLER(Sqrt)  // as the built-in: in float
  TOP() = StackCell::FromFloat(std::sqrt(TOP().AsFloat()));
  NEXT();
  HANDLER(ArrayGetElement) {
    // sp is passed by reference, so the pops made inside take effect on the local depth directly.
    const StackCell address = ElementAddress(env, stack, sp, *pc);
    PUSH(address);
    NEXT();
  }
  // Saves the caller's frame pointer and opens a frame whose first local is at fp. Below it lie
  // the saved fp at fp - 1 and, in a called function, the return address at fp - 2 with the
  // arguments under it. With sp = 5 and three locals, the old fp goes to cell 5, fp becomes 6 and
  // sp 9.
  HANDLER(StackFrame) {
    PUSH(StackCell::FromInt(int32_t(fp)));
    fp = sp;
    const int32_t locals = pc->value;
    StackCell* cells = &stack[sp];
    if (__builtin_expect(locals <= kZeroedWithoutCall, 1)) {  // the usual small frame: four stores, no branches
      // Clears the same number of cells however few locals there are, so the stack needs that much
      // room above sp even for a frame without locals.
      for (int i = 0; i < kZeroedWithoutCall; i++) cells[i].bits = 0;
    } else {
      std::memset(cells, 0, sizeof(StackCell) * size_t(locals));
    }
    sp += locals;
    NEXT();
  }
  HANDLER(LoadLocal) {
    const StackCell value = LOCAL(*pc);
    PUSH(value);
    NEXT();
  }
  // The value is popped before the local is checked, so the target has to lie below the cell that
  // held the value.
  HANDLER(StoreLocal) {
    const StackCell value = POP();
    LOCAL(*pc) = value;
    NEXT();
  }
  // The result points into the stack itself, so it is meaningful while the frame is in place;
  // later pushes reuse the cell.
  HANDLER(LocalAddress) {
    const int64_t index = LocalIndex(fp, sp, *pc);
    PUSH(StackCell::FromPointer(&stack[index]));
    NEXT();
  }
  // Undoes StackFrame and the call in reverse order. Take two arguments in cells 3 and 4, the
  // return address in 5, the saved fp in 6 and fp = 7: sp goes to 7, to 6 with the saved fp, to 5
  // with the address, then to 3 without the arguments. The result goes into cell 3, leaving sp =
  // 4.
  HANDLER(Return) {
    StackCell result{0};
    if (pc->small & kReturnsValue) {
      if (fp < 0 || fp >= sp) Malformed(pc->source, "return value outside the stack");
      // A function's result is its first local. It is read now because the frame is taken down
      // before the result is pushed.
      result = stack[fp];
    }
    if (pc->small & kReturnHasFrame) {
      if (fp < 1 || fp > sp) Malformed(pc->source, "frame outside the stack");
      sp = fp;
      fp = POP().AsInt();
    }
    // Needs one cell for the return address and pc->value cells for the arguments.
    if (sp < 1 + pc->value) Malformed(pc->source, "return pops more cells than the stack holds");
    const DecodedOp* address = static_cast<const DecodedOp*>(POP().AsPointer());
    if (env.CallDepth <= 0) BadReturn(*pc);
    const uintptr_t call = env.CallStack[env.CallDepth - 1];
    // The run's own record holds where it ends; its cell holds the null position.
    if (!address && call == reinterpret_cast<uintptr_t>(kRunEnd)) address = kRunEnd;
    // The address in the stack cell must agree with the separate record of the call, since code
    // can write to stack cells. The lock bit is masked off first; the alignment of DecodedOp keeps
    // that bit free in a real address.
    if ((call & ~kCallTookLock) != reinterpret_cast<uintptr_t>(address)) BadReturn(*pc);
    env.CallDepth--;
    sp -= pc->value;
    if (pc->small & kReturnsValue) PUSH(result);
    // The lock the call took, whatever library the return names.
    if (call & kCallTookLock) static_cast<TKLibrary*>(address->extra.pointer)->Lock.unlock();
    // This is the call operation itself, and NEXT moves on to the one after it.
    pc = address;
    NEXT();
  }
  // Stores the final depth, from which RunCode tells whether a result was left.
  HANDLER(EndOfRun)
  SYNC();
  return;
  HANDLER(Drop)
  --sp;
  NEXT();
  HANDLER(Duplicate) {
    const StackCell top = TOP();
    PUSH(top);
    NEXT();
  }
  HANDLER(PushModel)
  PUSH(StackCell::FromPointer(CurrentModel));
  NEXT();
  HANDLER(Load32)
  TOP() = StackCell{*static_cast<const uint32_t*>(Address(TOP(), *pc))};
  NEXT();
  // The byte is widened without a sign: 200 in memory becomes 200 in the cell, not -56.
  HANDLER(Load8)
  TOP() = StackCell{*static_cast<const uint8_t*>(Address(TOP(), *pc))};
  NEXT();
  HANDLER(LoadPointer)
  TOP() = StackCell::FromPointer(*static_cast<void* const*>(Address(TOP(), *pc)));
  NEXT();
  HANDLER(SetterCall)
  SYNC();
  CallSetter(env, *pc);
  RELOAD();
  NEXT();
  HANDLER(PushNull)
  PUSH(StackCell{0});
  NEXT();
  HANDLER(Nop)
  NEXT();
  HANDLER(NotInt)
  TOP() = StackCell::FromInt(~TOP().AsInt());
  NEXT();
  // Gives 1 for zero and 0 for anything else, where NotInt flips every bit: 5 becomes 0 here and
  // -6 there.
  HANDLER(LogicalNot)
  TOP() = StackCell::FromInt(TOP().AsInt() == 0 ? 1 : 0);
  NEXT();
  HANDLER(UserFunctionCall) {
    // Records the call twice, as an address in the stack cell and in CallStack, where the low bit
    // also says that a lock was taken. The lock is tried without waiting first, and the thread
    // counts as parked just for a lock that is in use.
    ENTER_CALL();
    // pc->value is an index into the library's own code, not a distance from this call. Where the
    // operation found there has an unchecked entry, execution starts at its checked twin,
    // callee.count + 1 operations further on.
    const DecodedCode& callee = Decoded(*library->Code);
    pc = callee.ops.data() + pc->value;
    // Well-formed code enters functions where blocks start; elsewhere the
    // block's depth check has not run.
    if (__builtin_expect(pc->entry >= kOperationCount, 0)) pc += callee.count + 1;
    DISPATCH();
  }
  HANDLER(CallWithinList) {
    ENTER_CALL();
    // The distance counts from the call itself, and no step is added as for a jump: a value of 1
    // enters the following operation.
    pc += pc->value;
    DISPATCH();
  }
  HANDLER(ReturnValueFromFrame) {
    // Every check of the return in one compare; Return reports whichever fails.
    if (__builtin_expect(fp < 2 + pc->value || fp >= sp, 0)) goto L_Return;
    // Read before sp moves, since the result is pushed into a cell the call used.
    const StackCell result = stack[fp];
    const DecodedOp* address = static_cast<const DecodedOp*>(stack[fp - 2].AsPointer());
    // A run always has its first call in progress (RunCode made it), so the depth
    // is at least 1 here. A call that took a lock never matches (Return frees it),
    // nor does the end of the run (Return ends it).
    if (__builtin_expect(env.CallStack[env.CallDepth - 1] != reinterpret_cast<uintptr_t>(address), 0)) goto L_Return;
    env.CallDepth--;
    // Drops the locals, the saved fp, the return address and the arguments in one step: fp = 7
    // with two arguments gives 3, the same as Return. This has to come before fp is overwritten in
    // the next line.
    sp = fp - 2 - pc->value;
    fp = stack[fp - 1].AsInt();
    PUSH(result);
    pc = address;
    NEXT();
  }
  HANDLER(FloatToInt)
  TOP() = StackCell::FromInt(FloatToInt(TOP().AsFloat()));
  NEXT();
  HANDLER(IntToFloat)
  TOP() = StackCell::FromFloat(float(TOP().AsInt()));
  NEXT();
  HANDLER(ArrayData) {
    auto* array = TOP().As<TDefineArray>();
    if (!array) Malformed(pc->source, "elements of a null array");
    TOP() = StackCell::FromPointer(array->GetData());
    NEXT();
  }
  HANDLER(BinaryData)
  TOP() = StackCell::FromPointer(static_cast<TBinary*>(TOP().AsPointer())->Data);
  NEXT();
  HANDLER(Vector3View)
  SYNC();
  ConvertToVectorView(env, VariableType::Vector3);
  RELOAD();
  NEXT();
  HANDLER(Vector4View)
  SYNC();
  ConvertToVectorView(env, VariableType::Vector4);
  RELOAD();
  NEXT();
  // The value is on top and the address beneath it. The low 32 bits are written, whatever the rest
  // of the cell holds.
  HANDLER(Assign4) {
    const StackCell value = POP();
    *static_cast<uint32_t*>(Address(POP(), *pc)) = uint32_t(value.bits);
    NEXT();
  }
  // Writes the low byte, so 300 is stored as 44.
  HANDLER(Assign1) {
    const StackCell value = POP();
    *static_cast<uint8_t*>(Address(POP(), *pc)) = uint8_t(value.bits);
    NEXT();
  }
  HANDLER(AssignPointer) {
    const StackCell value = POP();
    *static_cast<void**>(Address(POP(), *pc)) = value.AsPointer();
    NEXT();
  }
  HANDLER(StringConcat) {
    const char* b = POP().As<const char>();
    const char* a = TOP().As<const char>();
    // a was pushed first and forms the start of the result, which takes its place on the stack.
    TOP() = StackCell::FromPointer(ConcatStrings(a, b));
    NEXT();
  }
  // The pointer is part of the decoded operation, so the source instruction is not consulted when
  // this runs.
  HANDLER(LoadComponent)
  PUSH(StackCell::FromPointer(pc->extra.pointer));
  NEXT();
  HANDLER(LoadPropOffset)
  PROPERTY_OFFSET(*pc);
  NEXT();
  HANDLER(LoadModelDefined)
  SYNC();
  LoadModelDefinition(env, *pc);
  RELOAD();
  NEXT();
  HANDLER(AddToPointer)
  ADD_TO_POINTER();
  NEXT();
  HANDLER(InvokeComponent)
  SYNC();
  InvokeComponent(env, *pc);
  RELOAD();
  NEXT();
  HANDLER(InitLocalArray)
  SYNC();
  InitLocalArray(env, *pc);
  RELOAD();
  NEXT();
  // The address is on top, then the column, then the row. Rows are four values of 4 bytes each:
  // row 2, column 3 is (2 * 4 + 3) * 4 = 44 bytes in.
  HANDLER(RawMemMatrix) {
    const StackCell address = POP();
    const int32_t c = POP().AsInt();
    const int32_t r = TOP().AsInt();
    TOP() = OffsetAddress(address, (int64_t(r) * 4 + c) * 4);
    NEXT();
  }
  // Index 2 gives 8 bytes past the address.
  HANDLER(RawMemVector) {
    const StackCell address = POP();
    const int32_t k = TOP().AsInt();
    TOP() = OffsetAddress(address, int64_t(k) * 4);
    NEXT();
  }
  // The address stays on the stack unchanged.
  HANDLER(RawMemNone)
  NEXT();
  HANDLER(ArrayToMemory)
  SYNC();
  ArrayUtility(env, *pc);
  RELOAD();
  NEXT();
  HANDLER(MemoryToArray)
  SYNC();
  ArrayUtility(env, *pc);
  RELOAD();
  NEXT();
  HANDLER(ArrayToArray)
  SYNC();
  ArrayUtility(env, *pc);
  RELOAD();
  NEXT();
  // Reached when execution runs past the last instruction, which makes a missing return an error
  // with a place instead of a read beyond the operations.
  HANDLER(PastEnd)
  Malformed(pc->source, "the code list ends without a return");
  HANDLER(ExternalCall)
  SYNC();
  CallExternal(env, *static_cast<TExpExternalFuncCall*>(pc->source));
  RELOAD();
  NEXT();

  // Fused runs not in a family.
#define VOXA_LOCAL_STEP_HANDLERS(type, name, read, make, expression) \
  HANDLER(Local##type##name##ConstantToLocal) {                      \
    const auto a = LOCAL(pc[0]).read();                              \
    const auto b = decltype(a)(read##Constant(pc[1]));               \
    LOCAL(pc[3]) = StackCell::make(expression);                      \
    NEXT_AFTER(4);                                                   \
  }
  // Each of these stands for load local, constant, operator and store, as in i = i + 1. The
  // constant is in pc[1] and the target in pc[3], which may be another local than the one read.
  // Nothing is pushed, so the depth stays as it was.
  VOXA_LOCAL_STEP_HANDLERS(Float, Add, AsFloat, FromFloat, a + b)
  VOXA_LOCAL_STEP_HANDLERS(Float, Sub, AsFloat, FromFloat, a - b)
  VOXA_LOCAL_STEP_HANDLERS(Int, Add, AsInt, FromInt, int32_t(uint32_t(a) + uint32_t(b)))
  VOXA_LOCAL_STEP_HANDLERS(Int, Sub, AsInt, FromInt, int32_t(uint32_t(a) - uint32_t(b)))
#undef VOXA_LOCAL_STEP_HANDLERS
  HANDLER(LocalToFloat) {
    const float value = float(LOCAL(pc[0]).AsInt());
    PUSH(StackCell::FromFloat(value));
    NEXT_AFTER(2);
  }
  HANDLER(CopyLocal) {
    const StackCell value = LOCAL(pc[0]);
    LOCAL(pc[1]) = value;  // the store pops the loaded cell: the same depth
    NEXT_AFTER(2);
  }
  HANDLER(ConstantToLocal)
  LOCAL(pc[1]) = CONSTANT(pc[0]);
  NEXT_AFTER(2);
  // The address was pushed before this run, so one pop is left to do. A null address is reported
  // against pc[1], the assignment, not the load.
  HANDLER(Assign4Local) {
    const StackCell value = LOCAL(pc[0]);
    *static_cast<uint32_t*>(Address(POP(), pc[1])) = uint32_t(value.bits);
    NEXT_AFTER(2);
  }
  HANDLER(Assign4Constant)
  *static_cast<uint32_t*>(Address(POP(), pc[1])) = uint32_t(pc[0].value);
  NEXT_AFTER(2);
  HANDLER(ConstantLocalElement) {
    // The constant is the last index and the array goes on top of it, the order ElementAddress
    // pops them in. For an array of more dimensions the earlier indices are taken from the cells
    // beneath.
    PUSH(CONSTANT(pc[0]));
    const StackCell array = LOCAL(pc[1]);
    PUSH(array);
    const StackCell address = ElementAddress(env, stack, sp, pc[2]);
    PUSH(address);
    NEXT_AFTER(3);
  }
  // From a fixed component: the address was formed when decoding.
  HANDLER(PropertyAddress)
  PUSH(StackCell::FromPointer(pc->extra.pointer));
  NEXT_AFTER(3);
  // The address is fixed, but the value is read from memory each time this runs, so changes to the
  // property are seen.
  HANDLER(PropertyLoad32)
  PUSH(StackCell{*static_cast<const uint32_t*>(pc->extra.pointer)});
  NEXT_AFTER(4);
  HANDLER(PropertyLoadPointer)
  PUSH(StackCell::FromPointer(*static_cast<void* const*>(pc->extra.pointer)));
  NEXT_AFTER(4);
  // Adds a constant and a second addition to the three instructions of PropertyAddress, hence 5;
  // the load in the next handler makes 6.
  HANDLER(PropertyPartAddress)
  PUSH(StackCell::FromPointer(pc->extra.pointer));
  NEXT_AFTER(5);
  HANDLER(PropertyPartLoad32)
  PUSH(StackCell{*static_cast<const uint32_t*>(pc->extra.pointer)});
  NEXT_AFTER(6);
  // The component is known when the local is read, so the offset is resolved at run time. The
  // component is pushed because PROPERTY_OFFSET expects it on top.
  HANDLER(LocalPropertyAddress) {
    const StackCell component = LOCAL(pc[0]);
    PUSH(component);
    PROPERTY_OFFSET(pc[1]);
    ADD_TO_POINTER();
    NEXT_AFTER(3);
  }
  HANDLER(LocalPropertyLoad32) {
    const StackCell component = LOCAL(pc[0]);
    PUSH(component);
    PROPERTY_OFFSET(pc[1]);
    ADD_TO_POINTER();
    // The null check comes after the offset was added: a null local with an offset of 40 arrives
    // here as address 40 and is reported for the load.
    TOP() = StackCell{*static_cast<const uint32_t*>(Address(TOP(), pc[3]))};
    NEXT_AFTER(4);
  }
  HANDLER(LocalPropertyPartAddress) {
    const StackCell component = LOCAL(pc[0]);
    PUSH(component);
    PROPERTY_OFFSET(pc[1]);
    ADD_TO_POINTER();
    // pc[3] is the constant that leads to a part of the property. For a property at offset 40 and
    // a part 4 bytes in, the address is the component's plus 44.
    TOP() = OffsetAddress(TOP(), pc[3].value);
    NEXT_AFTER(5);
  }
  HANDLER(LocalPropertyPartLoad32) {
    const StackCell component = LOCAL(pc[0]);
    PUSH(component);
    PROPERTY_OFFSET(pc[1]);
    ADD_TO_POINTER();
    TOP() = OffsetAddress(TOP(), pc[3].value);
    // pc[5] is the load at the end of the run, named here so that a null address is reported for
    // that instruction.
    TOP() = StackCell{*static_cast<const uint32_t*>(Address(TOP(), pc[5]))};
    NEXT_AFTER(6);
  }

#undef SYNC
#undef RELOAD
#undef POP
#undef TOP
#undef PUSH
#undef LOCAL
#undef CONSTANT
#undef DISPATCH
#undef CHECK
#undef HANDLER
#undef SAFEPOINT
#undef NEXT_AFTER_JUMP
#undef NEXT
#undef NEXT_AFTER
#undef PROPERTY_OFFSET
#undef ADD_TO_POINTER
#undef ENTER_CALL
}

}  // namespace

// Runs a code list from its first operation and returns the value it leaves. Code that is null or
// empty gives 0 without touching the environment. Without an environment the run gets one of its
// own; with one, it works on top of the cells and calls already there.
StackCell RunCode(TKComponentList* code, ExecutionEnvironment* environment) {
  if (!code || code->Count == 0) return StackCell{0};
  ExecutionEnvironment local;
  if (!environment) {
    local.Init();
    environment = &local;
  }
  ExecutionEnvironment& env = *environment;
  DecodedCode& decoded = Decoded(*code);
  env.ProgramCounter = decoded.ops.data();
  if (env.CallDepth >= kMaxCallDepth) env.StackOverflow();
  // The return address of the whole run is the null position; the record of the
  // run says where the outermost return goes.
  env.Push(StackCell{0});
  // Return and ReturnValueFromFrame read the top record without finding the stack of calls empty,
  // because this one is there before the first operation runs.
  env.CallStack[env.CallDepth++] = reinterpret_cast<uintptr_t>(kRunEnd);
  // On a script thread the collector scans these cells while the thread is parked.
  static_assert(sizeof(StackCell) == sizeof(uintptr_t));
  // Takes the address of StackPointer, so a scan sees the depth last stored by SYNC. It has to
  // live until Run is done.
  ScopedStackCells cells(reinterpret_cast<uintptr_t*>(env.Stack), &env.StackPointer, kStackCells);
  if (cells.OnScriptThread())
    Run<true>(env, decoded.ops.data());
  else
    Run<false>(env, decoded.ops.data());
  env.ProgramCounter = nullptr;
  // A single remaining cell is the result and is removed. At any other depth the cells stay where
  // they are and 0 is returned, so a caller passing an environment that already held cells finds
  // the result on its stack.
  if (env.StackPointer == 1) return env.Stack[--env.StackPointer];
  return StackCell{0};
}

// Code without a result gives cell 0, which reads as 0.0.
float RunCodeFloat(TKComponentList* code) { return RunCode(code).AsFloat(); }

StackCell RunCodeValue(TKComponentList* code) { return RunCode(code); }

// Whatever value the code leaves is dropped.
void TKExpression::Execute() { RunCode(Expression); }

// The initializer is the library's code run from its start, whereas calls enter the same code at a
// function's index. Initialized is set after the run, so one that does not return normally leaves
// it false.
void TKLibrary::Update() {
  if (!HasInitializer || Initialized) return;
  RunCode(Code);
  Initialized = true;
}

}  // namespace voxa
