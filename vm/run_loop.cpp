// The decoded form of code lists and the run loop over it.
//
// Decoding copies every instruction's operands into a compact DecodedOp, turns
// Kind values into distinct operations, and checks once what well-formed code
// guarantees (known kinds, jump targets inside the list, library entries,
// switch tables), so the loop itself only checks the stack depth.
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "core/behaviour.h"
#include "core/fatal_error.h"
#include "core/managed_heap.h"
#include "vm/builtins.h"
#include "vm/expressions.h"
#include "vm/external_library.h"
#include "vm/strings.h"
#include "vm/variables.h"
#include "vm/vm.h"

namespace voxa {

TKComponent* CurrentModel = nullptr;

enum class Op : uint8_t {
  ConstantFloat, ConstantInt,
  AddFloat, SubtractFloat, MultiplyFloat, DivideFloat,
  AddInt, SubtractInt, MultiplyInt, DivideInt, OrInt, AndInt, ShiftLeft, ShiftRight, XorInt, RemainderInt,
  Jump,
  JumpFloatLess, JumpFloatGreater, JumpFloatLessEqual, JumpFloatGreaterEqual, JumpFloatNotEqual, JumpFloatEqual,
  JumpIntLess, JumpIntGreater, JumpIntLessEqual, JumpIntGreaterEqual, JumpIntNotEqual, JumpIntEqual,
  JumpStringNotEqual, JumpStringEqual, JumpReferenceNotEqual, JumpReferenceEqual,
  SwitchTable,
  CallFunction, CallPointerFunction, CallMatrixFunction,
  ArrayGetElement, StackFrame, LoadLocal, StoreLocal, LocalAddress, Return,
  Drop, Duplicate, PushModel, Load32, Load8, LoadPointer, SetterCall, PushNull, Nop, NotInt, LogicalNot,
  UserFunctionCall,
  FloatToInt, IntToFloat, ArrayData, BinaryData, Vector3View, Vector4View,
  Assign4, Assign1, AssignPointer, StringConcat,
  LoadComponent, LoadPropOffset, LoadModelDefined, AddToPointer, InvokeComponent, InitLocalArray,
  RawMemMatrix, RawMemVector, RawMemNone,
  ArrayToMemory, MemoryToArray, ArrayToArray,
  ExternalCall,
};

struct DecodedOp {
  Op op;
  uint8_t small;    // element type or return flags
  int16_t pops;     // cells the operation needs on the stack
  int32_t slack;    // kStackCells - pops - net growth: the depth check is one compare
  int32_t value;    // integer operand, distance, local index, entry index
  union {
    float f;
    void* pointer;
    const int32_t* distances;
  } extra;
  TExpBase* source;
};

namespace {

constexpr uint8_t kReturnHasFrame = 1, kReturnsValue = 2;

struct DecodedCode final : TKComponentList::DerivedData {
  std::vector<DecodedOp> ops;
  // Earlier decodings of a list that changed; a run may still be inside them.
  std::vector<DecodedCode*> retired;
  ~DecodedCode() override {
    for (DecodedCode* old : retired) delete old;
  }
};

std::string Describe(const TExpBase* instruction) {
  if (!instruction) return "code";
  const TKComponentInfo* info = GetInfo(*instruction);
  std::string text = info ? info->Name : "instruction";
  if (instruction->OwnerList) text += " at position " + std::to_string(instruction->OwnerList->IndexOf(instruction));
  return text;
}

[[noreturn]] void Malformed(const TExpBase* instruction, const std::string& what) {
  ScriptError(what + " (" + Describe(instruction) + ")");
}

void SetStackEffect(DecodedOp& op, int pops, int pushes) {
  op.pops = int16_t(pops);
  op.slack = kStackCells - pops - std::max(0, pushes - pops);
}

void CheckTarget(const TExpBase* instruction, int32_t index, int32_t distance, int32_t count) {
  const int64_t target = int64_t(index) + distance + 1;
  if (target < 0 || target >= count)
    Malformed(instruction, "jump by " + std::to_string(distance) + " leaves its code list of " + std::to_string(count));
}

template <class T>
T* As(TKComponent* component) {
  return static_cast<T*>(component);
}

void DecodeBinary(DecodedOp& op, TExpBase* instruction, bool integer) {
  const uint8_t kind = As<TExpOpBinaryBase>(instruction)->Kind;
  if (integer) {
    if (kind > 9) Malformed(instruction, "unknown integer operation " + std::to_string(kind));
    op.op = Op(int(Op::AddInt) + kind);
  } else {
    if (kind > 3) Malformed(instruction, "unknown float operation " + std::to_string(kind));
    op.op = Op(int(Op::AddFloat) + kind);
  }
  SetStackEffect(op, 2, 1);
}

void DecodeJump(DecodedOp& op, TExpJump* jump, int32_t index, int32_t count) {
  CheckTarget(jump, index, jump->Distance, count);
  op.value = jump->Distance;
  if (jump->Kind > 6) Malformed(jump, "unknown jump kind " + std::to_string(jump->Kind));
  if (jump->Kind == 0) {
    op.op = Op::Jump;
    SetStackEffect(op, 0, 0);
    return;
  }
  SetStackEffect(op, 2, 0);
  const bool notEqual = jump->Kind == 5;
  switch (jump->OperandType) {
    case 0: op.op = Op(int(Op::JumpFloatLess) + jump->Kind - 1); break;
    case 1: op.op = Op(int(Op::JumpIntLess) + jump->Kind - 1); break;
    case 2: op.op = notEqual ? Op::JumpStringNotEqual : Op::JumpStringEqual; break;
    case 3: op.op = notEqual ? Op::JumpReferenceNotEqual : Op::JumpReferenceEqual; break;
    default: Malformed(jump, "unknown jump operand type " + std::to_string(jump->OperandType));
  }
}

void DecodeSwitch(DecodedOp& op, TExpSwitchTable* table, int32_t index, int32_t count) {
  const int64_t entries = int64_t(table->HighValue) - table->LowValue + 1;
  if (entries < 0 || entries * 4 > table->Distances.Size || (entries > 0 && !table->Distances.Data))
    Malformed(table, "switch table holds fewer distances than its value range");
  CheckTarget(table, index, table->DefaultDistance, count);
  op.extra.distances = reinterpret_cast<const int32_t*>(table->Distances.Data);
  for (int64_t i = 0; i < entries; i++) {
    int32_t distance;
    std::memcpy(&distance, table->Distances.Data + i * 4, 4);
    CheckTarget(table, index, distance, count);
  }
  op.op = Op::SwitchTable;
  SetStackEffect(op, 1, 0);
}

void DecodeMisc(DecodedOp& op, TExpMisc* misc) {
  static const struct {
    Op op;
    int pops, pushes;
  } kinds[] = {{Op::Drop, 1, 0},   {Op::Duplicate, 1, 2},  {Op::PushModel, 0, 1}, {Op::Load32, 1, 1},
               {Op::Load8, 1, 1},  {Op::LoadPointer, 1, 1}, {Op::SetterCall, 3, 0}, {Op::PushNull, 0, 1},
               {Op::Nop, 0, 0},    {Op::NotInt, 1, 1},     {Op::LogicalNot, 1, 1}};
  if (misc->Kind >= std::size(kinds)) Malformed(misc, "unknown operation " + std::to_string(misc->Kind));
  op.op = kinds[misc->Kind].op;
  SetStackEffect(op, kinds[misc->Kind].pops, kinds[misc->Kind].pushes);
}

void DecodeConvert(DecodedOp& op, TExpConvert* convert) {
  if (convert->Kind > 5) Malformed(convert, "unknown conversion " + std::to_string(convert->Kind));
  op.op = Op(int(Op::FloatToInt) + convert->Kind);
  SetStackEffect(op, 1, 1);
}

void DecodeCall(DecodedOp& op, TExpFuncCallBase* call, int classId, Op kind) {
  if (!FunctionIdBelongsTo(classId, call->FunctionId))
    Malformed(call, "function id " + std::to_string(call->FunctionId) + " does not belong to this call");
  op.op = kind;
  op.value = call->FunctionId;
  SetStackEffect(op, 0, 0);  // each function pops and pushes through the checked environment
}

void DecodeUserCall(DecodedOp& op, TExpUserFuncCall* call) {
  if (!call->Library) Malformed(call, "call without a library");
  if (call->EntryIndex < 0 || call->EntryIndex >= call->Library->Code->Count)
    Malformed(call, "entry " + std::to_string(call->EntryIndex) + " outside its library's code");
  op.op = Op::UserFunctionCall;
  op.value = call->EntryIndex;
  op.extra.pointer = call->Library;
  SetStackEffect(op, 0, 1);
}

void DecodeReturn(DecodedOp& op, TExpReturn* ret) {
  if (ret->ArgumentCount < 0) Malformed(ret, "negative argument count");
  op.op = Op::Return;
  op.small = uint8_t((ret->HasFrame ? kReturnHasFrame : 0) | (ret->ReturnsValue ? kReturnsValue : 0));
  op.value = ret->ArgumentCount;
  op.extra.pointer = ret->Library;
  SetStackEffect(op, 1, 0);
}

void DecodeRawMem(DecodedOp& op, TExpGetRawMemElement* raw) {
  if (raw->ElementType == 5) {
    op.op = Op::RawMemMatrix;
    SetStackEffect(op, 3, 1);
  } else if (raw->ElementType >= 6 && raw->ElementType <= 8) {
    op.op = Op::RawMemVector;
    SetStackEffect(op, 2, 1);
  } else {
    op.op = Op::RawMemNone;
    SetStackEffect(op, 1, 1);
  }
}

void DecodeArrayUtil(DecodedOp& op, TExpArrayUtil* util) {
  static const struct {
    Op op;
    int pops, pushes;
  } kinds[] = {{Op::ArrayToMemory, 2, 0}, {Op::MemoryToArray, 1, 1}, {Op::ArrayToArray, 2, 0}};
  if (util->Kind >= std::size(kinds)) Malformed(util, "unknown array operation " + std::to_string(util->Kind));
  op.op = kinds[util->Kind].op;
  op.small = util->ElementType;
  SetStackEffect(op, kinds[util->Kind].pops, kinds[util->Kind].pushes);
}

DecodedOp DecodeInstruction(TKComponent* component, int32_t index, int32_t count) {
  auto* instruction = dynamic_cast<TExpBase*>(component);
  if (!instruction) ScriptError("a " + std::string(GetInfo(*component)->Name) + " stands in a code list at position " +
                                std::to_string(index) + " where an instruction belongs");
  DecodedOp op{};
  op.source = instruction;
  switch (instruction->ClassId()) {
    case 69: op.op = Op::ConstantFloat; op.extra.f = As<TExpConstantFloat>(instruction)->Constant; SetStackEffect(op, 0, 1); break;
    case 70: op.op = Op::ConstantInt; op.value = As<TExpConstantInt>(instruction)->Constant; SetStackEffect(op, 0, 1); break;
    case 71: DecodeBinary(op, instruction, false); break;
    case 72: DecodeBinary(op, instruction, true); break;
    case 73: DecodeJump(op, As<TExpJump>(instruction), index, count); break;
    case 75: DecodeCall(op, As<TExpFuncCallBase>(instruction), 75, Op::CallFunction); break;
    case 76: op.op = Op::ExternalCall; SetStackEffect(op, 0, 0); break;
    case 77: op.op = Op::ArrayGetElement; SetStackEffect(op, 1, 0); break;
    case 78: {
      const int32_t locals = As<TExpStackFrame>(instruction)->LocalCount;
      if (locals < 0 || locals >= kStackCells) Malformed(instruction, "frame of " + std::to_string(locals) + " locals");
      op.op = Op::StackFrame;
      op.value = locals;
      SetStackEffect(op, 0, 1 + locals);
      break;
    }
    case 79: {
      auto* access = As<TExpAccessLocal>(instruction);
      if (access->Access > 2) Malformed(instruction, "unknown local access " + std::to_string(access->Access));
      op.op = Op(int(Op::LoadLocal) + access->Access);
      op.value = access->Index;
      SetStackEffect(op, access->Access == 1 ? 1 : 0, access->Access == 1 ? 0 : 1);
      break;
    }
    case 80: DecodeReturn(op, As<TExpReturn>(instruction)); break;
    case 81: DecodeMisc(op, As<TExpMisc>(instruction)); break;
    case 82: DecodeUserCall(op, As<TExpUserFuncCall>(instruction)); break;
    case 83: DecodeConvert(op, As<TExpConvert>(instruction)); break;
    case 84: op.op = Op::Assign4; SetStackEffect(op, 2, 0); break;
    case 85: op.op = Op::Assign1; SetStackEffect(op, 2, 0); break;
    case 86: op.op = Op::AssignPointer; SetStackEffect(op, 2, 0); break;
    case 88: op.op = Op::StringConcat; SetStackEffect(op, 2, 1); break;
    case 89: DecodeCall(op, As<TExpFuncCallBase>(instruction), 89, Op::CallPointerFunction); break;
    case 90: op.op = Op::LoadComponent; op.extra.pointer = As<TExpLoadComponent>(instruction)->Component; SetStackEffect(op, 0, 1); break;
    case 91: op.op = Op::LoadPropOffset; SetStackEffect(op, 1, 2); break;
    case 92: op.op = Op::LoadModelDefined; op.value = As<TExpLoadModelDefined>(instruction)->DefinitionIndex; SetStackEffect(op, 1, 1); break;
    case 93: op.op = Op::AddToPointer; SetStackEffect(op, 2, 1); break;
    case 94: {
      const int32_t arguments = As<TExpInvokeComponent>(instruction)->ArgumentCount;
      if (arguments < 0 || arguments > kStackCells / 2) Malformed(instruction, "argument count " + std::to_string(arguments));
      op.op = Op::InvokeComponent;
      SetStackEffect(op, 2 * arguments, 2 * arguments + 1);
      break;
    }
    case 95: op.op = Op::InitLocalArray; SetStackEffect(op, 0, 0); break;
    case 96: DecodeCall(op, As<TExpFuncCallBase>(instruction), 96, Op::CallMatrixFunction); break;
    case 97: DecodeRawMem(op, As<TExpGetRawMemElement>(instruction)); break;
    case 98: DecodeArrayUtil(op, As<TExpArrayUtil>(instruction)); break;
    case 99: DecodeSwitch(op, As<TExpSwitchTable>(instruction), index, count); break;
    default: Malformed(instruction, "not an executable instruction");
  }
  return op;
}

std::mutex decodeLock;

// The decoded form of a list, made on first use. A list that changed since is
// decoded again; the old form stays alive with the list.
DecodedCode& Decoded(TKComponentList& code) {
  DecodedCode* decoded = static_cast<DecodedCode*>(code.Derived.load(std::memory_order_acquire));
  if (decoded && decoded->ops.size() == size_t(code.Count)) return *decoded;
  std::lock_guard guard(decodeLock);
  decoded = static_cast<DecodedCode*>(code.Derived.load(std::memory_order_acquire));
  if (decoded && decoded->ops.size() == size_t(code.Count)) return *decoded;
  auto* fresh = new DecodedCode();
  fresh->ops.reserve(size_t(code.Count));
  for (int32_t i = 0; i < code.Count; i++) fresh->ops.push_back(DecodeInstruction(code.At(i), i, code.Count));
  if (decoded) {
    fresh->retired = std::move(decoded->retired);
    decoded->retired.clear();
    fresh->retired.push_back(decoded);
  }
  code.Derived.store(fresh, std::memory_order_release);
  return *fresh;
}

// ---------------------------------------------------------------------------------------
// Operations too large for the loop body.

int32_t FloatToInt(float value) {
  // Formed as a 64-bit integer whose low 32 bits are kept; out of that range
  // (NaN and infinities included) the result is 0.
  if (!(std::fabs(value) < 9.2233715e18f)) return 0;
  return int32_t(uint32_t(uint64_t(int64_t(value))));
}

int32_t DivideInt(int32_t a, int32_t b) {
  if (b == 0) return 0;
  if (a == std::numeric_limits<int32_t>::min() && b == -1) return a;
  return a / b;
}

int32_t RemainderInt(int32_t a, int32_t b) {
  if (b == 0 || b == -1) return 0;
  return a % b;
}

void LoadPropertyOffset(ExecutionEnvironment& environment, const DecodedOp& op) {
  auto* instruction = As<TExpLoadPropOffset>(op.source);
  StackCell& componentCell = environment.Stack[environment.StackPointer - 1];
  if (!instruction->Resolved.load(std::memory_order_acquire)) {
    auto* component = componentCell.As<TKComponent>();
    if (!component) Malformed(instruction, "property access on a null component");
    const TKProperty* property = GetProperties(*component).GetById(instruction->PropId);
    if (!property) Malformed(instruction, "class " + std::string(GetInfo(*component)->Name) + " has no property " +
                                             std::to_string(instruction->PropId));
    instruction->ResolvedExternal = property->ExternalAddress;
    instruction->ResolvedOffset = int32_t(property->ExternalAddress ? 0 : property->Offset);
    instruction->Resolved.store(true, std::memory_order_release);
  }
  // A property on a global record is reached from that record, whatever instance is given.
  if (instruction->ResolvedExternal) componentCell = StackCell::FromPointer(instruction->ResolvedExternal);
  environment.Stack[environment.StackPointer++] = StackCell::FromInt(instruction->ResolvedOffset);
}

void LoadModelDefinition(ExecutionEnvironment& environment, const DecodedOp& op) {
  StackCell& cell = environment.Stack[environment.StackPointer - 1];
  auto* model = cell.As<TKComponent>();
  if (!model) Malformed(op.source, "model definition of a null model");
  const TKProperty* definitions = model->Properties().GetByName("Definitions");
  if (!definitions || definitions->Type != PropType::ComponentList)
    Malformed(op.source, "a " + std::string(GetInfo(*model)->Name) + " has no definitions");
  TKComponentList* list = GetProperty(*model, *definitions).List;
  if (op.value < 0 || op.value >= list->Count) Malformed(op.source, "definition " + std::to_string(op.value) + " missing");
  cell = StackCell::FromPointer(list->At(op.value));
}

PropertyValue ValueFromCell(StackCell cell) {
  PropertyValue value;
  std::memcpy(value.Bytes, &cell.bits, sizeof cell.bits);
  return value;
}

void CallSetter(ExecutionEnvironment& environment, const DecodedOp& op) {
  const int32_t propId = environment.Pop().AsInt();
  auto* component = environment.PopAs<TKComponent>();
  const StackCell value = environment.Pop();
  if (!component) Malformed(op.source, "setter call on a null component");
  const TKProperty* property = GetProperties(*component).GetById(propId);
  if (!property || !property->Setter) Malformed(op.source, "property " + std::to_string(propId) + " has no setter");
  property->Setter(*component, propId, ValueFromCell(value));
}

std::mutex invokeLock;

void InvokeComponent(ExecutionEnvironment& environment, const DecodedOp& op) {
  auto* instruction = As<TExpInvokeComponent>(op.source);
  {
    std::lock_guard guard(invokeLock);
    if (!instruction->Instance) {
      TKComponent* instance = CreateComponent(instruction->ClassId, instruction->Instances);
      if (!instance) Malformed(instruction, "no class with id " + std::to_string(instruction->ClassId));
      instance->App = instruction->GetApp();
      instruction->Instance = instance;
    }
  }
  TKComponent& instance = *instruction->Instance;
  for (int32_t i = 0; i < instruction->ArgumentCount; i++) {
    const int32_t propId = environment.Pop().AsInt();
    const StackCell value = environment.Pop();
    const TKProperty* property = instance.Properties().GetById(propId);
    if (!property) Malformed(instruction, "class has no property " + std::to_string(propId));
    if (PropertyCopyWidth(property->Type) > int(sizeof(StackCell)) || property->Type == PropType::ComponentList ||
        property->Type == PropType::Expression)
      Malformed(instruction, std::string("property ") + property->Name + " cannot take a script value");
    SetProperty(instance, *property, ValueFromCell(value));
  }
  if (instruction->ReturnsComponent) {
    environment.PushPointer(&instance);
  } else if (auto* command = dynamic_cast<TCommand*>(&instance)) {
    command->Execute();
  } else {
    Malformed(instruction, "the invoked component is not a command");
  }
}

void InitLocalArray(ExecutionEnvironment& environment, const DecodedOp& op) {
  auto* instruction = As<TExpInitLocalArray>(op.source);
  const int64_t cell = int64_t(environment.FramePointer) + instruction->LocalIndex;
  if (cell < 0 || cell >= environment.StackPointer) Malformed(instruction, "local array outside the frame");
  TDefineArray* array = CreateManagedArray(instruction->Dimensions, instruction->ElementType, instruction->Size1,
                                           instruction->Size2, instruction->Size3);
  environment.Stack[cell] = StackCell::FromPointer(array);
}

void ArrayGetElement(ExecutionEnvironment& environment, const DecodedOp& op) {
  auto* array = environment.PopAs<TDefineArray>();
  if (!array) Malformed(op.source, "element of a null array");
  const int32_t k = environment.PopInt();
  int64_t element = k;
  if (array->Dimensions >= 1) {
    const int32_t j = environment.PopInt();
    if (array->Dimensions == 1) {
      element = int64_t(j) * array->Size2 + k;
    } else {
      const int32_t i = environment.PopInt();
      element = (int64_t(i) * array->Size2 + j) * array->Size3 + k;
    }
  }
  uint8_t* data = array->GetData();
  if (element < 0 || element >= array->ElementCount())
    Malformed(op.source, "element " + std::to_string(element) + " outside an array of " +
                             std::to_string(array->ElementCount()));
  environment.PushPointer(data + element * ElementSize(array->VariableType));
}

void ArrayUtility(ExecutionEnvironment& environment, const DecodedOp& op) {
  switch (op.op) {
    case Op::ArrayToMemory: {
      auto* array = environment.PopAs<TDefineArray>();
      auto* address = static_cast<uint8_t*>(environment.PopPointer());
      if (!array || !address) Malformed(op.source, "copy with a null array or address");
      std::memcpy(address, array->GetData(), size_t(array->ByteSize()));
      break;
    }
    case Op::MemoryToArray: {
      auto* address = static_cast<uint8_t*>(environment.PopPointer());
      TDefineArray* array = CreateTempArray(op.small);
      if (array && address) std::memcpy(array->GetData(), address, size_t(array->ByteSize()));
      environment.PushPointer(array);
      break;
    }
    default: {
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

void ConvertToVectorView(ExecutionEnvironment& environment, uint8_t type) {
  void* address = environment.PopPointer();
  TDefineArray* array = CreateTempArray(type);
  array->SetExternalData(address);
  environment.PushPointer(array);
}

// Addresses come from compiled code and are trusted, except that null is caught.
inline void* Address(StackCell cell, const DecodedOp& op) {
  void* address = cell.AsPointer();
  if (__builtin_expect(address == nullptr, 0)) Malformed(op.source, "memory access through a null address");
  return address;
}

[[noreturn]] void BadReturn(const DecodedOp& op) { Malformed(op.source, "return to an address no call left"); }

}  // namespace

void ExecutionEnvironment::StackOverflow() const { ScriptError("stack overflow: more than 4097 cells"); }
void ExecutionEnvironment::StackUnderflow() const { ScriptError("stack underflow: a pop from an empty stack"); }

void ScriptError(const std::string& message) { FatalError("Script error: " + message); }

// ---------------------------------------------------------------------------------------
// The run loop. Hot state lives in locals; calls out of the loop store it back.

namespace {

void Run(ExecutionEnvironment& env, const DecodedOp* pc) {
  StackCell* const stack = env.Stack;
  int32_t sp = env.StackPointer;
  int32_t fp = env.FramePointer;
  auto sync = [&] {
    env.StackPointer = sp;
    env.FramePointer = fp;
  };
  auto reload = [&] {
    sp = env.StackPointer;
    fp = env.FramePointer;
  };
#define POP() (stack[--sp])
#define TOP() (stack[sp - 1])
#define PUSH(cell) (stack[sp++] = (cell))
#define BINARY_FLOAT(expr)             \
  {                                    \
    const float b = POP().AsFloat();   \
    const float a = TOP().AsFloat();   \
    TOP() = StackCell::FromFloat(expr); \
    break;                             \
  }
#define BINARY_INT(expr)             \
  {                                  \
    const int32_t b = POP().AsInt(); \
    const int32_t a = TOP().AsInt(); \
    TOP() = StackCell::FromInt(expr); \
    break;                           \
  }
#define JUMP_IF(type, condition)         \
  {                                      \
    const auto b = POP().type();         \
    const auto a = POP().type();         \
    if (condition) pc += pc->value;      \
    break;                               \
  }

  for (;;) {
#ifndef VOXA_UNCHECKED_STACK  // defined only to measure what the check costs
    if (uint32_t(sp - pc->pops) > uint32_t(pc->slack)) {
      sync();
      if (sp < pc->pops) env.StackUnderflow();
      env.StackOverflow();
    }
#endif
    switch (pc->op) {
      case Op::ConstantFloat: PUSH(StackCell::FromFloat(pc->extra.f)); break;
      case Op::ConstantInt: PUSH(StackCell::FromInt(pc->value)); break;
      case Op::AddFloat: BINARY_FLOAT(a + b)
      case Op::SubtractFloat: BINARY_FLOAT(a - b)
      case Op::MultiplyFloat: BINARY_FLOAT(a * b)
      case Op::DivideFloat: BINARY_FLOAT(a / b)
      case Op::AddInt: BINARY_INT(int32_t(uint32_t(a) + uint32_t(b)))
      case Op::SubtractInt: BINARY_INT(int32_t(uint32_t(a) - uint32_t(b)))
      case Op::MultiplyInt: BINARY_INT(int32_t(uint32_t(a) * uint32_t(b)))
      case Op::DivideInt: BINARY_INT(DivideInt(a, b))
      case Op::OrInt: BINARY_INT(a | b)
      case Op::AndInt: BINARY_INT(a & b)
      case Op::ShiftLeft: BINARY_INT(int32_t(uint32_t(a) << (b & 31)))
      case Op::ShiftRight: BINARY_INT(int32_t(uint32_t(a) >> (b & 31)))
      case Op::XorInt: BINARY_INT(a ^ b)
      case Op::RemainderInt: BINARY_INT(RemainderInt(a, b))
      case Op::Jump: pc += pc->value; break;
      case Op::JumpFloatLess: JUMP_IF(AsFloat, a < b)
      case Op::JumpFloatGreater: JUMP_IF(AsFloat, a > b)
      case Op::JumpFloatLessEqual: JUMP_IF(AsFloat, a <= b)
      case Op::JumpFloatGreaterEqual: JUMP_IF(AsFloat, a >= b)
      case Op::JumpFloatNotEqual: JUMP_IF(AsFloat, a != b)
      case Op::JumpFloatEqual: JUMP_IF(AsFloat, a == b)
      case Op::JumpIntLess: JUMP_IF(AsInt, a < b)
      case Op::JumpIntGreater: JUMP_IF(AsInt, a > b)
      case Op::JumpIntLessEqual: JUMP_IF(AsInt, a <= b)
      case Op::JumpIntGreaterEqual: JUMP_IF(AsInt, a >= b)
      case Op::JumpIntNotEqual: JUMP_IF(AsInt, a != b)
      case Op::JumpIntEqual: JUMP_IF(AsInt, a == b)
      case Op::JumpStringNotEqual: JUMP_IF(As<const char>, !StringsEqual(a, b))
      case Op::JumpStringEqual: JUMP_IF(As<const char>, StringsEqual(a, b))
      case Op::JumpReferenceNotEqual: JUMP_IF(AsPointer, a != b)
      case Op::JumpReferenceEqual: JUMP_IF(AsPointer, a == b)
      case Op::SwitchTable: {
        auto* table = As<TExpSwitchTable>(pc->source);
        const int32_t v = POP().AsInt();
        int32_t distance = table->DefaultDistance;
        if (v >= table->LowValue && v <= table->HighValue)
          std::memcpy(&distance, pc->extra.distances + (int64_t(v) - table->LowValue), 4);
        pc += distance;
        break;
      }
      case Op::CallFunction: sync(); CallFunction(uint8_t(pc->value), env); reload(); break;
      case Op::CallPointerFunction: sync(); CallPointerFunction(uint8_t(pc->value), env); reload(); break;
      case Op::CallMatrixFunction: sync(); CallMatrixFunction(uint8_t(pc->value), env); reload(); break;
      case Op::ArrayGetElement: sync(); ArrayGetElement(env, *pc); reload(); break;
      case Op::StackFrame:
        PUSH(StackCell::FromInt(fp));
        fp = sp;
        std::memset(&stack[sp], 0, sizeof(StackCell) * size_t(pc->value));
        sp += pc->value;
        break;
      case Op::LoadLocal: {
        const int64_t index = int64_t(fp) + pc->value;
        if (uint64_t(index) >= uint64_t(sp)) Malformed(pc->source, "local outside the stack");
        PUSH(stack[index]);
        break;
      }
      case Op::StoreLocal: {
        const StackCell value = POP();
        const int64_t index = int64_t(fp) + pc->value;
        if (uint64_t(index) >= uint64_t(sp)) Malformed(pc->source, "local outside the stack");
        stack[index] = value;
        break;
      }
      case Op::LocalAddress: {
        const int64_t index = int64_t(fp) + pc->value;
        if (uint64_t(index) >= uint64_t(sp)) Malformed(pc->source, "local outside the stack");
        PUSH(StackCell::FromPointer(&stack[index]));
        break;
      }
      case Op::Return: {
        StackCell result{0};
        if (pc->small & kReturnsValue) {
          if (fp >= sp) Malformed(pc->source, "return value outside the stack");
          result = stack[fp];
        }
        if (pc->small & kReturnHasFrame) {
          if (fp < 1 || fp > sp) Malformed(pc->source, "frame outside the stack");
          sp = fp;
          fp = POP().AsInt();
        }
        if (sp < 1 + pc->value) Malformed(pc->source, "return pops more cells than the stack holds");
        const DecodedOp* address = static_cast<const DecodedOp*>(POP().AsPointer());
        if (env.CallDepth <= 0 || env.CallStack[env.CallDepth - 1] != address) BadReturn(*pc);
        env.CallDepth--;
        sp -= pc->value;
        if (pc->small & kReturnsValue) PUSH(result);
        auto* library = static_cast<TKLibrary*>(pc->extra.pointer);
        if (library && library->UseThreadLock) library->Lock.unlock();
        if (!address) {
          sync();
          return;
        }
        pc = address;
        break;
      }
      case Op::Drop: --sp; break;
      case Op::Duplicate: {
        const StackCell top = TOP();
        PUSH(top);
        break;
      }
      case Op::PushModel: PUSH(StackCell::FromPointer(CurrentModel)); break;
      case Op::Load32: TOP() = StackCell{*static_cast<const uint32_t*>(Address(TOP(), *pc))}; break;
      case Op::Load8: TOP() = StackCell{*static_cast<const uint8_t*>(Address(TOP(), *pc))}; break;
      case Op::LoadPointer: TOP() = StackCell::FromPointer(*static_cast<void* const*>(Address(TOP(), *pc))); break;
      case Op::SetterCall: sync(); CallSetter(env, *pc); reload(); break;
      case Op::PushNull: PUSH(StackCell{0}); break;
      case Op::Nop: break;
      case Op::NotInt: TOP() = StackCell::FromInt(~TOP().AsInt()); break;
      case Op::LogicalNot: TOP() = StackCell::FromInt(TOP().AsInt() == 0 ? 1 : 0); break;
      case Op::UserFunctionCall: {
        auto* library = static_cast<TKLibrary*>(pc->extra.pointer);
        if (env.CallDepth >= kMaxCallDepth) env.StackOverflow();
        if (library->UseThreadLock) library->Lock.lock();
        PUSH(StackCell::FromPointer(pc));
        env.CallStack[env.CallDepth++] = pc;
        pc = Decoded(*library->Code).ops.data() + pc->value - 1;
        break;
      }
      case Op::FloatToInt: TOP() = StackCell::FromInt(FloatToInt(TOP().AsFloat())); break;
      case Op::IntToFloat: TOP() = StackCell::FromFloat(float(TOP().AsInt())); break;
      case Op::ArrayData: {
        auto* array = TOP().As<TDefineArray>();
        if (!array) Malformed(pc->source, "elements of a null array");
        TOP() = StackCell::FromPointer(array->GetData());
        break;
      }
      case Op::BinaryData: TOP() = StackCell::FromPointer(static_cast<TBinary*>(TOP().AsPointer())->Data); break;
      case Op::Vector3View: sync(); ConvertToVectorView(env, 7); reload(); break;
      case Op::Vector4View: sync(); ConvertToVectorView(env, 8); reload(); break;
      case Op::Assign4: {
        const StackCell value = POP();
        *static_cast<uint32_t*>(Address(POP(), *pc)) = uint32_t(value.bits);
        break;
      }
      case Op::Assign1: {
        const StackCell value = POP();
        *static_cast<uint8_t*>(Address(POP(), *pc)) = uint8_t(value.bits);
        break;
      }
      case Op::AssignPointer: {
        const StackCell value = POP();
        *static_cast<void**>(Address(POP(), *pc)) = value.AsPointer();
        break;
      }
      case Op::StringConcat: {
        const char* b = POP().As<const char>();
        const char* a = TOP().As<const char>();
        TOP() = StackCell::FromPointer(ConcatStrings(a, b));
        break;
      }
      case Op::LoadComponent: PUSH(StackCell::FromPointer(pc->extra.pointer)); break;
      case Op::LoadPropOffset: sync(); LoadPropertyOffset(env, *pc); reload(); break;
      case Op::LoadModelDefined: sync(); LoadModelDefinition(env, *pc); reload(); break;
      case Op::AddToPointer: {
        const int32_t offset = POP().AsInt();
        TOP() = StackCell::FromPointer(static_cast<uint8_t*>(TOP().AsPointer()) + offset);
        break;
      }
      case Op::InvokeComponent: sync(); InvokeComponent(env, *pc); reload(); break;
      case Op::InitLocalArray: sync(); InitLocalArray(env, *pc); reload(); break;
      case Op::RawMemMatrix: {
        auto* address = static_cast<uint8_t*>(POP().AsPointer());
        const int32_t c = POP().AsInt();
        const int32_t r = TOP().AsInt();
        TOP() = StackCell::FromPointer(address + (int64_t(r) * 4 + c) * 4);
        break;
      }
      case Op::RawMemVector: {
        auto* address = static_cast<uint8_t*>(POP().AsPointer());
        const int32_t k = TOP().AsInt();
        TOP() = StackCell::FromPointer(address + int64_t(k) * 4);
        break;
      }
      case Op::RawMemNone: break;
      case Op::ArrayToMemory:
      case Op::MemoryToArray:
      case Op::ArrayToArray: sync(); ArrayUtility(env, *pc); reload(); break;
      case Op::ExternalCall: Malformed(pc->source, "calls into dynamic libraries are not available in this build");
    }
    ++pc;
  }
#undef POP
#undef TOP
#undef PUSH
#undef BINARY_FLOAT
#undef BINARY_INT
#undef JUMP_IF
}

}  // namespace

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
  env.Push(StackCell{0});
  env.CallStack[env.CallDepth++] = nullptr;
  Run(env, decoded.ops.data());
  env.ProgramCounter = nullptr;
  if (env.StackPointer == 1) return env.Stack[--env.StackPointer];
  return StackCell{0};
}

float RunCodeFloat(TKComponentList* code) { return RunCode(code).AsFloat(); }

StackCell RunCodeValue(TKComponentList* code) { return RunCode(code); }

void TKExpression::Execute() { RunCode(Expression); }

void TKLibrary::Update() {
  if (!HasInitializer || Initialized) return;
  RunCode(Code);
  Initialized = true;
}

}  // namespace voxa
