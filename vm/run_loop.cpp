// The decoded form of code lists and the run loop over it.
//
// Decoding copies every instruction's operands into a compact DecodedOp, turns
// Kind values into distinct operations, and checks once what well-formed code
// guarantees (known kinds, jump targets inside the list, library entries,
// switch tables), so the loop itself only checks the stack depth.
//
// Short runs of common instructions (a local or a constant feeding an operation,
// a comparison against a constant, a property's address) are also fused: the
// first instruction's entry runs the whole run, while every other entry keeps its
// own instruction, so a jump into the middle of a run lands on code that does
// exactly that instruction. The depth is checked once per straight block rather
// than per instruction (see PlanChecks), with a fully checked copy of the list to
// fall back on, so malformed code stops where and how it would with a check
// before every instruction.
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "core/behaviour.h"
#include "core/fatal_error.h"
#include "core/managed_heap.h"
#include "math/vector_math.h"
#include "vm/builtins.h"
#include "vm/expressions.h"
#include "vm/external_library.h"
#include "vm/strings.h"
#include "vm/variables.h"
#include "vm/vm.h"

namespace voxa {

TKComponent* CurrentModel = nullptr;

// Families of operations that differ only in the arithmetic or the comparison;
// decoding adds an instruction's Kind to the first of its family.
#define VOXA_FLOAT_FAMILY(X, prefix, suffix) \
  X(prefix##Add##suffix) X(prefix##Subtract##suffix) X(prefix##Multiply##suffix) X(prefix##Divide##suffix)
#define VOXA_INT_FAMILY(X, prefix, suffix)                                                                 \
  X(prefix##Add##suffix) X(prefix##Subtract##suffix) X(prefix##Multiply##suffix) X(prefix##Divide##suffix) \
  X(prefix##Or##suffix) X(prefix##And##suffix) X(prefix##ShiftLeft##suffix) X(prefix##ShiftRight##suffix)  \
  X(prefix##Xor##suffix) X(prefix##Remainder##suffix)
#define VOXA_COMPARE_FAMILY(X, prefix, suffix)                                                                    \
  X(prefix##Less##suffix) X(prefix##Greater##suffix) X(prefix##LessEqual##suffix) X(prefix##GreaterEqual##suffix) \
  X(prefix##NotEqual##suffix) X(prefix##Equal##suffix)

#define VOXA_OPERATIONS(X)                                                                                    \
  X(Constant)                                                                                                 \
  VOXA_FLOAT_FAMILY(X, Float, ) VOXA_INT_FAMILY(X, Int, )                                                     \
  X(Jump) VOXA_COMPARE_FAMILY(X, JumpFloat, ) VOXA_COMPARE_FAMILY(X, JumpInt, )                               \
  X(JumpStringNotEqual) X(JumpStringEqual) X(JumpReferenceNotEqual) X(JumpReferenceEqual)                     \
  X(SwitchTable)                                                                                              \
  X(CallFunction) X(CallPointerFunction) X(CallMatrixFunction) X(Sin) X(Frac)                                 \
  X(ArrayGetElement) X(StackFrame) X(LoadLocal) X(StoreLocal) X(LocalAddress) X(Return)                       \
  X(Drop) X(Duplicate) X(PushModel) X(Load32) X(Load8) X(LoadPointer) X(SetterCall) X(PushNull) X(Nop)        \
  X(NotInt) X(LogicalNot)                                                                                     \
  X(UserFunctionCall)                                                                                         \
  X(FloatToInt) X(IntToFloat) X(ArrayData) X(BinaryData) X(Vector3View) X(Vector4View)                        \
  X(Assign4) X(Assign1) X(AssignPointer) X(StringConcat)                                                      \
  X(LoadComponent) X(LoadPropOffset) X(LoadModelDefined) X(AddToPointer) X(InvokeComponent) X(InitLocalArray) \
  X(RawMemMatrix) X(RawMemVector) X(RawMemNone)                                                               \
  X(ArrayToMemory) X(MemoryToArray) X(ArrayToArray)                                                           \
  X(ExternalCall)                                                                                             \
  /* fused runs, named after what they do */                                                                  \
  VOXA_FLOAT_FAMILY(X, Float, Constant)          /* constant, float operation */                              \
  VOXA_FLOAT_FAMILY(X, Float, Local)             /* local, float operation */                                 \
  VOXA_FLOAT_FAMILY(X, LocalFloat, Constant)     /* local, constant, float operation */                       \
  VOXA_INT_FAMILY(X, Int, Constant)              /* constant, integer operation */                            \
  VOXA_INT_FAMILY(X, Int, Local)                 /* local, integer operation */                               \
  VOXA_INT_FAMILY(X, LocalInt, Constant)         /* local, constant, integer operation */                     \
  VOXA_COMPARE_FAMILY(X, JumpFloat, Constant)    /* constant, float comparison */                             \
  VOXA_COMPARE_FAMILY(X, JumpInt, Constant)      /* constant, integer comparison */                           \
  VOXA_COMPARE_FAMILY(X, LocalJumpFloat, Constant) /* local, constant, float comparison */                    \
  VOXA_COMPARE_FAMILY(X, LocalJumpInt, Constant) /* local, constant, integer comparison */                    \
  X(CopyLocal)            /* local, store local */                                                            \
  X(ConstantToLocal)      /* constant, store local */                                                         \
  X(Assign4Local)         /* local, assign */                                                                 \
  X(Assign4Constant)      /* constant, assign */                                                              \
  X(ConstantLocalElement) /* constant index, local array, element address */                                  \
  X(PropertyAddress)      /* component, property offset, add */                                               \
  X(PropertyLoad32)       /* the same, then a 32-bit load */                                                  \
  X(PropertyLoadPointer)  /* the same, then a reference load */

#define VOXA_ENUM_ENTRY(name) name,
enum class Op : uint8_t { VOXA_OPERATIONS(VOXA_ENUM_ENTRY) };
#undef VOXA_ENUM_ENTRY
#define VOXA_COUNT_ENTRY(name) +1
constexpr int kOperationCount = 0 VOXA_OPERATIONS(VOXA_COUNT_ENTRY);
#undef VOXA_COUNT_ENTRY
static_assert(kOperationCount <= 256);

struct DecodedOp {
  // The handler that runs from here: the operation (this instruction, or a fused
  // run starting here), with or without the depth check before it.
  uint16_t entry;
  Op single;      // this instruction alone
  uint8_t small;  // element type or return flags
  // The depth check of a checked entry, one compare: pops cells needed, slack =
  // the room for the depth above that (kStackCells - pops - growth).
  int16_t pops;
  int16_t slack;
  int32_t value;  // integer operand or a constant's bits, distance, local index, entry index
  union {
    int32_t pushes;  // while decoding: the cells this instruction alone pushes
    int32_t twin;    // the distance to this instruction's copy in the checked form; 0 there
  };
  union {
    void* pointer;
    const int32_t* distances;
  } extra;
  TExpBase* source;

  Op Operation() const { return Op(entry % kOperationCount); }
  void Set(Op op, bool checked = true) { entry = uint16_t(int(op) + (checked ? 0 : kOperationCount)); }
};
static_assert(sizeof(DecodedOp) <= 32);

namespace {

constexpr uint8_t kReturnHasFrame = 1, kReturnsValue = 2;

struct DecodedCode final : TKComponentList::DerivedData {
  // The fast form, then the checked form (see PlanChecks).
  std::vector<DecodedOp> ops;
  int32_t count = 0;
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
  op.slack = int16_t(kStackCells - pops - std::max(0, pushes - pops));
  op.pushes = pushes;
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

int32_t FloatBits(float value) {
  int32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

void DecodeBinary(DecodedOp& op, TExpBase* instruction, bool integer) {
  const uint8_t kind = As<TExpOpBinaryBase>(instruction)->Kind;
  if (integer) {
    if (kind > 9) Malformed(instruction, "unknown integer operation " + std::to_string(kind));
    op.Set(Op(int(Op::IntAdd) + kind));
  } else {
    if (kind > 3) Malformed(instruction, "unknown float operation " + std::to_string(kind));
    op.Set(Op(int(Op::FloatAdd) + kind));
  }
  SetStackEffect(op, 2, 1);
}

void DecodeJump(DecodedOp& op, TExpJump* jump, int32_t index, int32_t count) {
  CheckTarget(jump, index, jump->Distance, count);
  op.value = jump->Distance;
  if (jump->Kind > 6) Malformed(jump, "unknown jump kind " + std::to_string(jump->Kind));
  if (jump->Kind == 0) {
    op.Set(Op::Jump);
    SetStackEffect(op, 0, 0);
    return;
  }
  SetStackEffect(op, 2, 0);
  const bool notEqual = jump->Kind == 5;
  switch (jump->OperandType) {
    case 0: op.Set(Op(int(Op::JumpFloatLess) + jump->Kind - 1)); break;
    case 1: op.Set(Op(int(Op::JumpIntLess) + jump->Kind - 1)); break;
    case 2: op.Set(notEqual ? Op::JumpStringNotEqual : Op::JumpStringEqual); break;
    case 3: op.Set(notEqual ? Op::JumpReferenceNotEqual : Op::JumpReferenceEqual); break;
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
  op.Set(Op::SwitchTable);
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
  op.Set(kinds[misc->Kind].op);
  SetStackEffect(op, kinds[misc->Kind].pops, kinds[misc->Kind].pushes);
}

void DecodeConvert(DecodedOp& op, TExpConvert* convert) {
  if (convert->Kind > 5) Malformed(convert, "unknown conversion " + std::to_string(convert->Kind));
  op.Set(Op(int(Op::FloatToInt) + convert->Kind));
  SetStackEffect(op, 1, 1);
}

// The built-in functions 0 (sin) and 5 (frac) run in the loop itself.
constexpr uint8_t kSinFunction = 0, kFracFunction = 5;

void DecodeCall(DecodedOp& op, TExpFuncCallBase* call, int classId, Op kind) {
  if (!FunctionIdBelongsTo(classId, call->FunctionId))
    Malformed(call, "function id " + std::to_string(call->FunctionId) + " does not belong to this call");
  op.Set(kind);
  op.value = call->FunctionId;
  SetStackEffect(op, 0, 0);  // each function pops and pushes through the checked environment
  if (kind == Op::CallFunction && (call->FunctionId == kSinFunction || call->FunctionId == kFracFunction)) {
    op.Set(call->FunctionId == kSinFunction ? Op::Sin : Op::Frac);
    SetStackEffect(op, 1, 1);
  }
}

void DecodeUserCall(DecodedOp& op, TExpUserFuncCall* call) {
  if (!call->Library) Malformed(call, "call without a library");
  if (call->EntryIndex < 0 || call->EntryIndex >= call->Library->Code->Count)
    Malformed(call, "entry " + std::to_string(call->EntryIndex) + " outside its library's code");
  op.Set(Op::UserFunctionCall);
  op.value = call->EntryIndex;
  op.extra.pointer = call->Library;
  SetStackEffect(op, 0, 1);
}

void DecodeReturn(DecodedOp& op, TExpReturn* ret) {
  if (ret->ArgumentCount < 0) Malformed(ret, "negative argument count");
  op.Set(Op::Return);
  op.small = uint8_t((ret->HasFrame ? kReturnHasFrame : 0) | (ret->ReturnsValue ? kReturnsValue : 0));
  op.value = ret->ArgumentCount;
  op.extra.pointer = ret->Library;
  SetStackEffect(op, 1, 0);
}

void DecodeRawMem(DecodedOp& op, TExpGetRawMemElement* raw) {
  if (raw->ElementType == 5) {
    op.Set(Op::RawMemMatrix);
    SetStackEffect(op, 3, 1);
  } else if (raw->ElementType >= 6 && raw->ElementType <= 8) {
    op.Set(Op::RawMemVector);
    SetStackEffect(op, 2, 1);
  } else {
    op.Set(Op::RawMemNone);
    SetStackEffect(op, 1, 1);
  }
}

void DecodeArrayUtil(DecodedOp& op, TExpArrayUtil* util) {
  static const struct {
    Op op;
    int pops, pushes;
  } kinds[] = {{Op::ArrayToMemory, 2, 0}, {Op::MemoryToArray, 1, 1}, {Op::ArrayToArray, 2, 0}};
  if (util->Kind >= std::size(kinds)) Malformed(util, "unknown array operation " + std::to_string(util->Kind));
  op.Set(kinds[util->Kind].op);
  op.small = util->ElementType;
  SetStackEffect(op, kinds[util->Kind].pops, kinds[util->Kind].pushes);
}

DecodedOp DecodeInstruction(TKComponent* component, int32_t index, int32_t count) {
  auto* instruction = dynamic_cast<TExpBase*>(component);
  if (!instruction) ScriptError("a " + std::string(GetInfo(*component)->Name) + " stands in a code list at position " +
                                std::to_string(index) + " where an instruction belongs");
  DecodedOp op{};
  op.source = instruction;
  switch (int(instruction->GetClassId())) {
    case 69: op.Set(Op::Constant); op.value = FloatBits(As<TExpConstantFloat>(instruction)->Constant); SetStackEffect(op, 0, 1); break;
    case 70: op.Set(Op::Constant); op.value = As<TExpConstantInt>(instruction)->Constant; SetStackEffect(op, 0, 1); break;
    case 71: DecodeBinary(op, instruction, false); break;
    case 72: DecodeBinary(op, instruction, true); break;
    case 73: DecodeJump(op, As<TExpJump>(instruction), index, count); break;
    case 75: DecodeCall(op, As<TExpFuncCallBase>(instruction), 75, Op::CallFunction); break;
    case 76: op.Set(Op::ExternalCall); SetStackEffect(op, 0, 0); break;
    case 77: op.Set(Op::ArrayGetElement); SetStackEffect(op, 1, 0); break;
    case 78: {
      const int32_t locals = As<TExpStackFrame>(instruction)->LocalCount;
      if (locals < 0 || locals >= kStackCells) Malformed(instruction, "frame of " + std::to_string(locals) + " locals");
      op.Set(Op::StackFrame);
      op.value = locals;
      SetStackEffect(op, 0, 1 + locals);
      break;
    }
    case 79: {
      auto* access = As<TExpAccessLocal>(instruction);
      if (access->Access > 2) Malformed(instruction, "unknown local access " + std::to_string(access->Access));
      op.Set(Op(int(Op::LoadLocal) + access->Access));
      op.value = access->Index;
      SetStackEffect(op, access->Access == 1 ? 1 : 0, access->Access == 1 ? 0 : 1);
      break;
    }
    case 80: DecodeReturn(op, As<TExpReturn>(instruction)); break;
    case 81: DecodeMisc(op, As<TExpMisc>(instruction)); break;
    case 82: DecodeUserCall(op, As<TExpUserFuncCall>(instruction)); break;
    case 83: DecodeConvert(op, As<TExpConvert>(instruction)); break;
    case 84: op.Set(Op::Assign4); SetStackEffect(op, 2, 0); break;
    case 85: op.Set(Op::Assign1); SetStackEffect(op, 2, 0); break;
    case 86: op.Set(Op::AssignPointer); SetStackEffect(op, 2, 0); break;
    case 88: op.Set(Op::StringConcat); SetStackEffect(op, 2, 1); break;
    case 89: DecodeCall(op, As<TExpFuncCallBase>(instruction), 89, Op::CallPointerFunction); break;
    case 90: op.Set(Op::LoadComponent); op.extra.pointer = As<TExpLoadComponent>(instruction)->Component; SetStackEffect(op, 0, 1); break;
    case 91: op.Set(Op::LoadPropOffset); SetStackEffect(op, 1, 2); break;
    case 92: op.Set(Op::LoadModelDefined); op.value = As<TExpLoadModelDefined>(instruction)->DefinitionIndex; SetStackEffect(op, 1, 1); break;
    case 93: op.Set(Op::AddToPointer); SetStackEffect(op, 2, 1); break;
    case 94: {
      const int32_t arguments = As<TExpInvokeComponent>(instruction)->ArgumentCount;
      if (arguments < 0 || arguments > kStackCells / 2) Malformed(instruction, "argument count " + std::to_string(arguments));
      op.Set(Op::InvokeComponent);
      SetStackEffect(op, 2 * arguments, 2 * arguments + 1);
      break;
    }
    case 95: op.Set(Op::InitLocalArray); SetStackEffect(op, 0, 0); break;
    case 96: DecodeCall(op, As<TExpFuncCallBase>(instruction), 96, Op::CallMatrixFunction); break;
    case 97: DecodeRawMem(op, As<TExpGetRawMemElement>(instruction)); break;
    case 98: DecodeArrayUtil(op, As<TExpArrayUtil>(instruction)); break;
    case 99: DecodeSwitch(op, As<TExpSwitchTable>(instruction), index, count); break;
    default: Malformed(instruction, "not an executable instruction");
  }
  op.single = op.Operation();
  return op;
}

// ---------------------------------------------------------------------------------------
// Fusion and depth checks.
//
// A block is a straight run of the fast form from an entry point (the start, a
// jump target, the instruction after a jump, a call or any operation whose stack
// effect is not fixed) to the next entry point or the first such operation. One
// check at the block's start, for the depths at which every instruction in it
// would pass its own check one after the other, stands for all of them; the rest
// of the block runs unchecked. When a block's check fails the run moves to the
// checked form, where every instruction checks itself, so malformed code stops
// exactly where and how it would with a check per instruction (and, its depth
// being wrong, it does stop within the block).

bool InFamily(Op op, Op first, int size) { return int(op) >= int(first) && int(op) < int(first) + size; }

bool IsJump(Op op) {
  return op == Op::Jump || InFamily(op, Op::JumpFloatLess, 6) || InFamily(op, Op::JumpIntLess, 6) ||
         InFamily(op, Op::JumpStringNotEqual, 4);
}

// Operations that change the depth by exactly their decoded effect and go on with
// the next instruction; any other ends its block.
bool IsStraight(Op op) {
  if (InFamily(op, Op::FloatAdd, 4) || InFamily(op, Op::IntAdd, 10)) return true;
  switch (op) {
    case Op::Constant: case Op::Sin: case Op::Frac: case Op::StackFrame: case Op::LoadLocal: case Op::StoreLocal:
    case Op::LocalAddress: case Op::Drop: case Op::Duplicate: case Op::PushModel: case Op::Load32: case Op::Load8:
    case Op::LoadPointer: case Op::SetterCall: case Op::PushNull: case Op::Nop: case Op::NotInt: case Op::LogicalNot:
    case Op::FloatToInt: case Op::IntToFloat: case Op::ArrayData: case Op::BinaryData: case Op::Vector3View:
    case Op::Vector4View: case Op::Assign4: case Op::Assign1: case Op::AssignPointer: case Op::StringConcat:
    case Op::LoadComponent: case Op::LoadPropOffset: case Op::LoadModelDefined: case Op::AddToPointer:
    case Op::InitLocalArray: case Op::RawMemMatrix: case Op::RawMemVector: case Op::RawMemNone:
    case Op::ArrayToMemory: case Op::MemoryToArray: case Op::ArrayToArray:
      return true;
    default:
      return false;
  }
}

// Fused runs: the first instruction's entry runs them all. Returns each entry's length.
std::vector<uint8_t> FuseRuns(std::vector<DecodedOp>& ops) {
  const size_t count = ops.size();
  std::vector<uint8_t> lengths(count, 1);
  for (size_t i = 0; i < count; i++) {
    DecodedOp* run = &ops[i];
    const size_t left = count - i;
    auto is = [&](size_t at, Op op) { return at < left && run[at].single == op; };
    auto offset = [&](size_t at, Op first, int size) {
      return at < left && InFamily(run[at].single, first, size) ? int(run[at].single) - int(first) : -1;
    };
    auto fuse = [&](uint8_t length, Op fused) {
      run[0].Set(fused);
      lengths[i] = length;
    };
    const Op first = run[0].single;
    int kind;
    if (first == Op::LoadLocal && is(1, Op::Constant)) {
      if ((kind = offset(2, Op::FloatAdd, 4)) >= 0) {
        fuse(3, Op(int(Op::LocalFloatAddConstant) + kind));
      } else if ((kind = offset(2, Op::IntAdd, 10)) >= 0) {
        fuse(3, Op(int(Op::LocalIntAddConstant) + kind));
      } else if ((kind = offset(2, Op::JumpFloatLess, 6)) >= 0) {
        fuse(3, Op(int(Op::LocalJumpFloatLessConstant) + kind));
      } else if ((kind = offset(2, Op::JumpIntLess, 6)) >= 0) {
        fuse(3, Op(int(Op::LocalJumpIntLessConstant) + kind));
      }
    } else if (first == Op::LoadLocal) {
      if ((kind = offset(1, Op::FloatAdd, 4)) >= 0) {
        fuse(2, Op(int(Op::FloatAddLocal) + kind));
      } else if ((kind = offset(1, Op::IntAdd, 10)) >= 0) {
        fuse(2, Op(int(Op::IntAddLocal) + kind));
      } else if (is(1, Op::StoreLocal)) {
        fuse(2, Op::CopyLocal);
      } else if (is(1, Op::Assign4)) {
        fuse(2, Op::Assign4Local);
      }
    } else if (first == Op::Constant) {
      if (is(1, Op::LoadLocal) && is(2, Op::ArrayGetElement)) {
        fuse(3, Op::ConstantLocalElement);
      } else if ((kind = offset(1, Op::FloatAdd, 4)) >= 0) {
        fuse(2, Op(int(Op::FloatAddConstant) + kind));
      } else if ((kind = offset(1, Op::IntAdd, 10)) >= 0) {
        fuse(2, Op(int(Op::IntAddConstant) + kind));
      } else if ((kind = offset(1, Op::JumpFloatLess, 6)) >= 0) {
        fuse(2, Op(int(Op::JumpFloatLessConstant) + kind));
      } else if ((kind = offset(1, Op::JumpIntLess, 6)) >= 0) {
        fuse(2, Op(int(Op::JumpIntLessConstant) + kind));
      } else if (is(1, Op::StoreLocal)) {
        fuse(2, Op::ConstantToLocal);
      } else if (is(1, Op::Assign4)) {
        fuse(2, Op::Assign4Constant);
      }
    } else if (first == Op::LoadComponent && is(1, Op::LoadPropOffset) && is(2, Op::AddToPointer)) {
      if (is(3, Op::Load32)) {
        fuse(4, Op::PropertyLoad32);
      } else if (is(3, Op::LoadPointer)) {
        fuse(4, Op::PropertyLoadPointer);
      } else {
        fuse(3, Op::PropertyAddress);
      }
    }
  }
  return lengths;
}

// Entry points of blocks: where runs start, jumps land, calls return, and what
// follows an operation that ends a block.
std::vector<bool> BlockStarts(const std::vector<DecodedOp>& ops) {
  const size_t count = ops.size();
  std::vector<bool> starts(count + 1, false);
  starts[0] = true;
  // Decoding checked every target against the list.
  auto target = [&](size_t from, int32_t distance) { starts[size_t(int64_t(from) + 1 + distance)] = true; };
  for (size_t i = 0; i < count; i++) {
    const DecodedOp& op = ops[i];
    if (op.single == Op::SwitchTable) {
      auto* table = As<TExpSwitchTable>(op.source);
      target(i, table->DefaultDistance);
      for (int64_t v = 0; v <= int64_t(table->HighValue) - table->LowValue; v++) {
        int32_t distance;
        std::memcpy(&distance, op.extra.distances + v, 4);
        target(i, distance);
      }
    } else if (IsJump(op.single)) {
      target(i, op.value);
    }
    if (!IsStraight(op.single)) starts[i + 1] = true;
  }
  return starts;
}

// The fast form followed by the checked form: ops[0, count) and ops[count, 2 count).
std::vector<DecodedOp> PlanChecks(std::vector<DecodedOp> ops) {
  const size_t count = ops.size();
  std::vector<int> pushes(count);
  for (size_t i = 0; i < count; i++) pushes[i] = ops[i].pushes;
  std::vector<DecodedOp> checked = ops;
  for (DecodedOp& op : checked) {
    op.Set(op.single);
    op.twin = 0;
  }
  const std::vector<uint8_t> lengths = FuseRuns(ops);
  const std::vector<bool> starts = BlockStarts(ops);
  std::vector<bool> covered(count, false);
  for (size_t start = 0; start < count; start++) {
    if (!starts[start]) continue;
    int64_t low = 0, high = kStackCells, shift = 0;
    size_t at = start;
    for (;;) {
      bool ends = false;
      for (size_t i = at; i < at + lengths[at]; i++) {
        const DecodedOp& single = checked[i];
        low = std::max<int64_t>(low, single.pops - shift);
        high = std::min<int64_t>(high, kStackCells - std::max(0, pushes[i] - single.pops) - shift);
        shift += pushes[i] - single.pops;
        ends = ends || !IsStraight(single.single);
      }
      at += lengths[at];
      if (ends || at >= count || starts[at]) break;
      covered[at] = true;
    }
    // Depths lie in 0..kStackCells, so low and high fit 16 bits when any depth passes.
    DecodedOp& op = ops[start];
    if (high < low) {
      op.pops = std::numeric_limits<int16_t>::max();  // none does: always the checked form
      op.slack = 0;
    } else {
      op.pops = int16_t(low);
      op.slack = int16_t(high - low);
    }
  }
  for (size_t i = 0; i < count; i++) {
    const Op operation = ops[i].Operation();
    if (starts[i]) {
      ops[i].Set(operation, true);
    } else if (covered[i]) {
      ops[i].Set(operation, false);
    } else {
      // Inside a fused run and never an entry point: never runs from here in the fast form.
      ops[i] = checked[i];
    }
    ops[i].twin = int32_t(count);
  }
  ops.insert(ops.end(), checked.begin(), checked.end());
  return ops;
}

std::mutex decodeLock;

// The decoded form of a list, made on first use. A list that changed since is
// decoded again; the old form stays alive with the list.
[[gnu::noinline]] DecodedCode& Decode(TKComponentList& code) {
  std::lock_guard guard(decodeLock);
  DecodedCode* decoded = static_cast<DecodedCode*>(code.Derived.load(std::memory_order_acquire));
  if (decoded && decoded->count == code.Count) return *decoded;
  auto* fresh = new DecodedCode();
  std::vector<DecodedOp> ops;
  ops.reserve(size_t(code.Count));
  for (int32_t i = 0; i < code.Count; i++) ops.push_back(DecodeInstruction(code.At(i), i, code.Count));
  fresh->ops = PlanChecks(std::move(ops));
  fresh->count = code.Count;
  if (decoded) {
    fresh->retired = std::move(decoded->retired);
    decoded->retired.clear();
    fresh->retired.push_back(decoded);
  }
  code.Derived.store(fresh, std::memory_order_release);
  return *fresh;
}

inline DecodedCode& Decoded(TKComponentList& code) {
  auto* decoded = static_cast<DecodedCode*>(code.Derived.load(std::memory_order_acquire));
  if (__builtin_expect(decoded && decoded->count == code.Count, 1)) return *decoded;
  return Decode(code);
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

// An index cell of an element access, popped with a check of its own.
[[gnu::always_inline]] inline int32_t PopIndex(ExecutionEnvironment& env, const StackCell* stack, int32_t& sp) {
  if (__builtin_expect(sp <= 0, 0)) env.StackUnderflow();
  return stack[--sp].AsInt();
}

// The address of an array element: pops the array (covered by the depth check)
// and one to three indices.
[[gnu::always_inline]] inline StackCell ElementAddress(ExecutionEnvironment& env, StackCell* stack, int32_t& sp,
                                                       const DecodedOp& op) {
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
  uint8_t* data = array->GetData();
  if (element < 0 || element >= array->ElementCount())
    Malformed(op.source, "element " + std::to_string(element) + " outside an array of " +
                             std::to_string(array->ElementCount()));
  // Two cells or more were popped: the push cannot overflow.
  return StackCell::FromPointer(data + element * ElementSize(array->VariableType));
}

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
[[gnu::always_inline]] inline void* Address(StackCell cell, const DecodedOp& op) {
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
// The run loop. Every operation ends by jumping straight to the next one's code
// through a table of label addresses (a GCC and Clang extension), which keeps the
// processor's branch history per operation. Hot state lives in locals; calls out
// of the loop store it back.

namespace {

[[gnu::always_inline]] inline float BitsToFloat(int32_t bits) {
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

// A local's cell, checked against the current depth.
[[gnu::always_inline]] inline int64_t LocalIndex(int32_t fp, int32_t sp, const DecodedOp& op) {
  const int64_t index = int64_t(fp) + op.value;
  if (__builtin_expect(uint64_t(index) >= uint64_t(sp), 0)) Malformed(op.source, "local outside the stack");
  return index;
}

#define VOXA_FLOAT_EXPRESSIONS(X) X(Add, a + b) X(Subtract, a - b) X(Multiply, a * b) X(Divide, a / b)
#define VOXA_INT_EXPRESSIONS(X)                                                                                \
  X(Add, int32_t(uint32_t(a) + uint32_t(b))) X(Subtract, int32_t(uint32_t(a) - uint32_t(b)))                   \
  X(Multiply, int32_t(uint32_t(a) * uint32_t(b))) X(Divide, DivideInt(a, b)) X(Or, a | b) X(And, a & b)        \
  X(ShiftLeft, int32_t(uint32_t(a) << (b & 31))) X(ShiftRight, int32_t(uint32_t(a) >> (b & 31))) X(Xor, a ^ b) \
  X(Remainder, RemainderInt(a, b))
#define VOXA_COMPARISONS(X) X(Less, <) X(Greater, >) X(LessEqual, <=) X(GreaterEqual, >=) X(NotEqual, !=) X(Equal, ==)

void Run(ExecutionEnvironment& env, const DecodedOp* pc) {
  // Each operation has two entries: with the depth check first, and without.
#define VOXA_CHECKED_ENTRY(name) &&C_##name,
#define VOXA_UNCHECKED_ENTRY(name) &&L_##name,
  static const void* const kHandlers[] = {VOXA_OPERATIONS(VOXA_CHECKED_ENTRY) VOXA_OPERATIONS(VOXA_UNCHECKED_ENTRY)};
#undef VOXA_CHECKED_ENTRY
#undef VOXA_UNCHECKED_ENTRY
  static_assert(std::size(kHandlers) == size_t(2 * kOperationCount));

  StackCell* const stack = env.Stack;
  int32_t sp = env.StackPointer;
  int32_t fp = env.FramePointer;

#define SYNC() (env.StackPointer = sp, env.FramePointer = fp)
#define RELOAD() (sp = env.StackPointer, fp = env.FramePointer)
#define POP() (stack[--sp])
#define TOP() (stack[sp - 1])
#define PUSH(cell) (stack[sp++] = (cell))
#define LOCAL(op) (stack[LocalIndex(fp, sp, (op))])
#define CONSTANT(op) (StackCell{uint32_t((op).value)})
#ifdef VOXA_UNCHECKED_STACK  // defined only to measure what the checks cost
#define CHECK() ((void)0)
#else
#define CHECK()                                                                                    \
  do {                                                                                             \
    if (__builtin_expect(uint32_t(sp - pc->pops) > uint32_t(pc->slack), 0)) goto depthCheckFailed; \
  } while (0)
#endif
#define HANDLER(name) \
  C_##name : CHECK(); \
  L_##name:
#define DISPATCH() goto* kHandlers[pc->entry]
#define NEXT()  \
  do {          \
    ++pc;       \
    DISPATCH(); \
  } while (0)
// Past a fused run of n instructions.
#define NEXT_AFTER(n) \
  do {                \
    pc += (n);        \
    DISPATCH();       \
  } while (0)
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
#define ADD_TO_POINTER()                                                                \
  do {                                                                                  \
    const int32_t offset_ = POP().AsInt();                                              \
    TOP() = StackCell::FromPointer(static_cast<uint8_t*>(TOP().AsPointer()) + offset_); \
  } while (0)

  DISPATCH();

#ifndef VOXA_UNCHECKED_STACK
depthCheckFailed:
  // Again from here in the checked form, where each instruction checks itself;
  // there, a failed check is the error.
  if (pc->twin) {
    pc += pc->twin;
    DISPATCH();
  }
  SYNC();
  if (sp < pc->pops) env.StackUnderflow();
  env.StackOverflow();
#endif

HANDLER(Constant)
  PUSH(CONSTANT(*pc));
  NEXT();

#define VOXA_FLOAT_HANDLERS(name, expression) \
  HANDLER(Float##name) {                      \
    const float b = POP().AsFloat();          \
    const float a = TOP().AsFloat();          \
    TOP() = StackCell::FromFloat(expression); \
    NEXT();                                   \
  }                                           \
  HANDLER(Float##name##Constant) {            \
    const float b = BitsToFloat(pc[0].value); \
    const float a = TOP().AsFloat();          \
    TOP() = StackCell::FromFloat(expression); \
    NEXT_AFTER(2);                            \
  }                                           \
  HANDLER(Float##name##Local) {               \
    const float b = LOCAL(pc[0]).AsFloat();   \
    const float a = TOP().AsFloat();          \
    TOP() = StackCell::FromFloat(expression); \
    NEXT_AFTER(2);                            \
  }                                           \
  HANDLER(LocalFloat##name##Constant) {       \
    const float a = LOCAL(pc[0]).AsFloat();   \
    const float b = BitsToFloat(pc[1].value); \
    PUSH(StackCell::FromFloat(expression));   \
    NEXT_AFTER(3);                            \
  }
  VOXA_FLOAT_EXPRESSIONS(VOXA_FLOAT_HANDLERS)
#undef VOXA_FLOAT_HANDLERS

#define VOXA_INT_HANDLERS(name, expression) \
  HANDLER(Int##name) {                      \
    const int32_t b = POP().AsInt();        \
    const int32_t a = TOP().AsInt();        \
    TOP() = StackCell::FromInt(expression); \
    NEXT();                                 \
  }                                         \
  HANDLER(Int##name##Constant) {            \
    const int32_t b = pc[0].value;          \
    const int32_t a = TOP().AsInt();        \
    TOP() = StackCell::FromInt(expression); \
    NEXT_AFTER(2);                          \
  }                                         \
  HANDLER(Int##name##Local) {               \
    const int32_t b = LOCAL(pc[0]).AsInt(); \
    const int32_t a = TOP().AsInt();        \
    TOP() = StackCell::FromInt(expression); \
    NEXT_AFTER(2);                          \
  }                                         \
  HANDLER(LocalInt##name##Constant) {       \
    const int32_t a = LOCAL(pc[0]).AsInt(); \
    const int32_t b = pc[1].value;          \
    PUSH(StackCell::FromInt(expression));   \
    NEXT_AFTER(3);                          \
  }
  VOXA_INT_EXPRESSIONS(VOXA_INT_HANDLERS)
#undef VOXA_INT_HANDLERS

HANDLER(Jump)
  pc += pc->value;
  NEXT();

#define VOXA_COMPARE_HANDLERS(name, comparison) \
  HANDLER(JumpFloat##name) {                    \
    const float b = POP().AsFloat();            \
    const float a = POP().AsFloat();            \
    if (a comparison b) pc += pc->value;        \
    NEXT();                                     \
  }                                             \
  HANDLER(JumpInt##name) {                      \
    const int32_t b = POP().AsInt();            \
    const int32_t a = POP().AsInt();            \
    if (a comparison b) pc += pc->value;        \
    NEXT();                                     \
  }                                             \
  HANDLER(JumpFloat##name##Constant) {          \
    const float b = BitsToFloat(pc[0].value);   \
    const float a = POP().AsFloat();            \
    pc += 1;                                    \
    if (a comparison b) pc += pc->value;        \
    NEXT();                                     \
  }                                             \
  HANDLER(JumpInt##name##Constant) {            \
    const int32_t b = pc[0].value;              \
    const int32_t a = POP().AsInt();            \
    pc += 1;                                    \
    if (a comparison b) pc += pc->value;        \
    NEXT();                                     \
  }                                             \
  HANDLER(LocalJumpFloat##name##Constant) {     \
    const float a = LOCAL(pc[0]).AsFloat();     \
    const float b = BitsToFloat(pc[1].value);   \
    pc += 2;                                    \
    if (a comparison b) pc += pc->value;        \
    NEXT();                                     \
  }                                             \
  HANDLER(LocalJumpInt##name##Constant) {       \
    const int32_t a = LOCAL(pc[0]).AsInt();     \
    const int32_t b = pc[1].value;              \
    pc += 2;                                    \
    if (a comparison b) pc += pc->value;        \
    NEXT();                                     \
  }
  VOXA_COMPARISONS(VOXA_COMPARE_HANDLERS)
#undef VOXA_COMPARE_HANDLERS

HANDLER(JumpStringNotEqual) {
  const char* b = POP().As<const char>();
  const char* a = POP().As<const char>();
  if (!StringsEqual(a, b)) pc += pc->value;
  NEXT();
}
HANDLER(JumpStringEqual) {
  const char* b = POP().As<const char>();
  const char* a = POP().As<const char>();
  if (StringsEqual(a, b)) pc += pc->value;
  NEXT();
}
HANDLER(JumpReferenceNotEqual) {
  void* b = POP().AsPointer();
  void* a = POP().AsPointer();
  if (a != b) pc += pc->value;
  NEXT();
}
HANDLER(JumpReferenceEqual) {
  void* b = POP().AsPointer();
  void* a = POP().AsPointer();
  if (a == b) pc += pc->value;
  NEXT();
}
HANDLER(SwitchTable) {
  auto* table = As<TExpSwitchTable>(pc->source);
  const int32_t v = POP().AsInt();
  int32_t distance = table->DefaultDistance;
  if (v >= table->LowValue && v <= table->HighValue)
    std::memcpy(&distance, pc->extra.distances + (int64_t(v) - table->LowValue), 4);
  pc += distance;
  NEXT();
}
HANDLER(CallFunction)
  SYNC();
  CallFunction(uint8_t(pc->value), env);
  RELOAD();
  NEXT();
HANDLER(CallPointerFunction)
  SYNC();
  CallPointerFunction(uint8_t(pc->value), env);
  RELOAD();
  NEXT();
HANDLER(CallMatrixFunction)
  SYNC();
  CallMatrixFunction(uint8_t(pc->value), env);
  RELOAD();
  NEXT();
HANDLER(Sin)  // as the built-in: in double, rounded to float
  TOP() = StackCell::FromFloat(float(std::sin(double(TOP().AsFloat()))));
  NEXT();
HANDLER(Frac)
  TOP() = StackCell::FromFloat(Frac(TOP().AsFloat()));
  NEXT();
HANDLER(ArrayGetElement) {
  const StackCell address = ElementAddress(env, stack, sp, *pc);
  PUSH(address);
  NEXT();
}
HANDLER(StackFrame) {
  PUSH(StackCell::FromInt(fp));
  fp = sp;
  const int32_t locals = pc->value;
  StackCell* cells = &stack[sp];
  switch (locals) {  // frames are mostly small: no call to memset for them
    case 4: cells[3].bits = 0; [[fallthrough]];
    case 3: cells[2].bits = 0; [[fallthrough]];
    case 2: cells[1].bits = 0; [[fallthrough]];
    case 1: cells[0].bits = 0; [[fallthrough]];
    case 0: break;
    default: std::memset(cells, 0, sizeof(StackCell) * size_t(locals));
  }
  sp += locals;
  NEXT();
}
HANDLER(LoadLocal) {
  const StackCell value = LOCAL(*pc);
  PUSH(value);
  NEXT();
}
HANDLER(StoreLocal) {
  const StackCell value = POP();
  LOCAL(*pc) = value;
  NEXT();
}
HANDLER(LocalAddress) {
  const int64_t index = LocalIndex(fp, sp, *pc);
  PUSH(StackCell::FromPointer(&stack[index]));
  NEXT();
}
HANDLER(Return) {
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
    SYNC();
    return;
  }
  pc = address;
  NEXT();
}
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
HANDLER(LogicalNot)
  TOP() = StackCell::FromInt(TOP().AsInt() == 0 ? 1 : 0);
  NEXT();
HANDLER(UserFunctionCall) {
  auto* library = static_cast<TKLibrary*>(pc->extra.pointer);
  if (env.CallDepth >= kMaxCallDepth) env.StackOverflow();
  if (library->UseThreadLock) library->Lock.lock();
  PUSH(StackCell::FromPointer(pc));
  env.CallStack[env.CallDepth++] = pc;
  pc = Decoded(*library->Code).ops.data() + pc->value;
  DISPATCH();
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
  ConvertToVectorView(env, 7);
  RELOAD();
  NEXT();
HANDLER(Vector4View)
  SYNC();
  ConvertToVectorView(env, 8);
  RELOAD();
  NEXT();
HANDLER(Assign4) {
  const StackCell value = POP();
  *static_cast<uint32_t*>(Address(POP(), *pc)) = uint32_t(value.bits);
  NEXT();
}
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
  TOP() = StackCell::FromPointer(ConcatStrings(a, b));
  NEXT();
}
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
HANDLER(RawMemMatrix) {
  auto* address = static_cast<uint8_t*>(POP().AsPointer());
  const int32_t c = POP().AsInt();
  const int32_t r = TOP().AsInt();
  TOP() = StackCell::FromPointer(address + (int64_t(r) * 4 + c) * 4);
  NEXT();
}
HANDLER(RawMemVector) {
  auto* address = static_cast<uint8_t*>(POP().AsPointer());
  const int32_t k = TOP().AsInt();
  TOP() = StackCell::FromPointer(address + int64_t(k) * 4);
  NEXT();
}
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
HANDLER(ExternalCall)
  Malformed(pc->source, "calls into dynamic libraries are not available in this build");

  // Fused runs not in a family.
HANDLER(CopyLocal) {
  const StackCell value = LOCAL(pc[0]);
  LOCAL(pc[1]) = value;  // the store pops the loaded cell: the same depth
  NEXT_AFTER(2);
}
HANDLER(ConstantToLocal)
  LOCAL(pc[1]) = CONSTANT(pc[0]);
  NEXT_AFTER(2);
HANDLER(Assign4Local) {
  const StackCell value = LOCAL(pc[0]);
  *static_cast<uint32_t*>(Address(POP(), pc[1])) = uint32_t(value.bits);
  NEXT_AFTER(2);
}
HANDLER(Assign4Constant)
  *static_cast<uint32_t*>(Address(POP(), pc[1])) = uint32_t(pc[0].value);
  NEXT_AFTER(2);
HANDLER(ConstantLocalElement) {
  PUSH(CONSTANT(pc[0]));
  const StackCell array = LOCAL(pc[1]);
  PUSH(array);
  const StackCell address = ElementAddress(env, stack, sp, pc[2]);
  PUSH(address);
  NEXT_AFTER(3);
}
HANDLER(PropertyAddress)
  PUSH(StackCell::FromPointer(pc[0].extra.pointer));
  PROPERTY_OFFSET(pc[1]);
  ADD_TO_POINTER();
  NEXT_AFTER(3);
HANDLER(PropertyLoad32)
  PUSH(StackCell::FromPointer(pc[0].extra.pointer));
  PROPERTY_OFFSET(pc[1]);
  ADD_TO_POINTER();
  TOP() = StackCell{*static_cast<const uint32_t*>(Address(TOP(), pc[3]))};
  NEXT_AFTER(4);
HANDLER(PropertyLoadPointer)
  PUSH(StackCell::FromPointer(pc[0].extra.pointer));
  PROPERTY_OFFSET(pc[1]);
  ADD_TO_POINTER();
  TOP() = StackCell::FromPointer(*static_cast<void* const*>(Address(TOP(), pc[3])));
  NEXT_AFTER(4);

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
#undef NEXT
#undef NEXT_AFTER
#undef PROPERTY_OFFSET
#undef ADD_TO_POINTER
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
