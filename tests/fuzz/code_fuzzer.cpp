// Any byte string becomes a script and a library of instructions, which are
// decoded and run under a step limit (so that endless loops end). Malformed code
// must end in the engine's script error, which here throws instead of ending the
// process; nothing may crash, hang or touch memory out of bounds.
//
// Input: byte 0 is how many instructions go to the script, the rest go to the
// library. Each instruction is a byte choosing its class from kClasses, followed
// by its operand bytes (whole numbers as a signed byte, or 0x80 and four bytes).
//
// Operations that read or write through addresses (loads, stores, element and
// string access, property access, invocations, most built-ins on arrays and
// strings) trust their operands by design: no code the authoring tool emits gives
// them a bad address, and the engine cannot tell one. The fuzzer writes harmless
// codes in their place and leaves out the classes that only do that, and gives
// decoding, jumps, switch tables, frames, calls, returns, depth checks and fusion
// everything else.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/all_classes.h"
#include "core/managed_heap.h"
#include "core/references.h"
#include "vm/builtins.h"
#include "vm/codes.h"
#include "vm/expressions.h"
#include "vm/external_library.h"
#include "vm/variables.h"
#include "vm/vm.h"

namespace {

using namespace voxa;

struct ScriptFault {};

[[noreturn]] void ThrowFault(const std::string&) { throw ScriptFault{}; }

constexpr int64_t kStepLimit = 20000;

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data(data), size(size) {}

  bool Empty() const { return at >= size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  int32_t Whole() {
    const uint8_t first = Byte();
    if (first != 0x80) return int8_t(first);
    uint32_t value = 0;
    for (int i = 0; i < 4; i++) value = value << 8 | Byte();
    return int32_t(value);
  }
  float Float() {
    uint32_t bits = 0;
    for (int i = 0; i < 4; i++) bits = bits << 8 | Byte();
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
  }

 private:
  const uint8_t* data;
  size_t size;
  size_t at = 0;
};

const ClassId kClasses[] = {
    ClassId::TExpConstantFloat,  ClassId::TExpConstantInt,
    ClassId::TExpOpBinaryFloat,  ClassId::TExpOpBinaryInt,
    ClassId::TExpJump,           ClassId::TExpSwitchTable,
    ClassId::TExpFuncCall,       ClassId::TExpPointerFuncCall,
    ClassId::TExpMat4FuncCall,   ClassId::TExpStackFrame,
    ClassId::TExpAccessLocal,    ClassId::TExpReturn,
    ClassId::TExpMisc,           ClassId::TExpUserFuncCall,
    ClassId::TExpConvert,        ClassId::TExpAddToPointer,
    ClassId::TExpLoadComponent,  ClassId::TExpGetRawMemElement,
    ClassId::TExpInitLocalArray, ClassId::TExpExternalFuncCall,
    ClassId::TExpStringConstant,  // not an instruction at all
};

// Built-ins that only take and make numbers, or make new values from numbers.
bool HarmlessBuiltin(uint8_t id) {
  const Builtin* builtin = FindBuiltin(id);
  if (!builtin) return true;  // unknown: the decoder's to reject
  const std::string name = builtin->name;
  for (const char* harmless :
       {"intToString", "floatToString", "charToString", "spawnModelCopy", "ignoreString", "vector2", "vector3",
        "vector4", "setRandomSeed", "secondsOfDay", "centerMouse", "quit", "keyDown"})
    if (name == harmless) return true;
  return id < 20;  // the arithmetic and random functions
}

uint8_t CallableFunction(uint8_t id) {
  if (HarmlessBuiltin(id)) return id;
  const ClassId callClass = FindBuiltin(id)->callClass;
  for (const Builtin& builtin : Builtins())
    if (builtin.callClass == callClass && HarmlessBuiltin(builtin.id)) return builtin.id;
  return 0;
}

uint8_t HarmlessMisc(uint8_t kind) {
  switch (MiscKind(kind)) {
    case MiscKind::Load32:
    case MiscKind::Load8:
    case MiscKind::LoadPointer:
    case MiscKind::SetterCall:
      return uint8_t(MiscKind::Nop);
    default:
      return kind;
  }
}

uint8_t HarmlessConversion(uint8_t kind) {
  if (kind == uint8_t(ConvertKind::FloatToInt) || kind == uint8_t(ConvertKind::IntToFloat) ||
      !IsKnownCode<ConvertKind>(kind))
    return kind;
  return uint8_t(ConvertKind::IntToFloat);
}

class Assembler {
 public:
  Assembler(Bytes& bytes, TKLibrary* library) : bytes(bytes), library(library) {}

  void Instruction(TKComponentList* list) {
    const ClassId classId = kClasses[bytes.Byte() % std::size(kClasses)];
    TKComponent* component = CreateComponent(classId, list);
    switch (classId) {
      case ClassId::TExpConstantFloat:
        static_cast<TExpConstantFloat*>(component)->Constant = bytes.Float();
        break;
      case ClassId::TExpConstantInt:
        static_cast<TExpConstantInt*>(component)->Constant = bytes.Whole();
        break;
      case ClassId::TExpOpBinaryFloat:
      case ClassId::TExpOpBinaryInt:
        static_cast<TExpOpBinaryBase*>(component)->Kind = bytes.Byte();
        break;
      case ClassId::TExpJump: {
        auto* jump = static_cast<TExpJump*>(component);
        jump->Kind = bytes.Byte();
        jump->Distance = bytes.Whole();
        jump->OperandType = bytes.Byte();
        // String comparisons read the bytes the cells point at.
        if (jump->OperandType == uint8_t(JumpOperand::String)) jump->OperandType = uint8_t(JumpOperand::Reference);
        break;
      }
      case ClassId::TExpSwitchTable:
        SwitchTable(static_cast<TExpSwitchTable*>(component));
        break;
      case ClassId::TExpFuncCall:
      case ClassId::TExpPointerFuncCall:
      case ClassId::TExpMat4FuncCall:
        static_cast<TExpFuncCallBase*>(component)->FunctionId = CallableFunction(bytes.Byte());
        break;
      case ClassId::TExpStackFrame:
        static_cast<TExpStackFrame*>(component)->LocalCount = bytes.Whole();
        break;
      case ClassId::TExpAccessLocal:
        static_cast<TExpAccessLocal*>(component)->Access = bytes.Byte();
        static_cast<TExpAccessLocal*>(component)->Index = bytes.Whole();
        break;
      case ClassId::TExpReturn:
        Return(static_cast<TExpReturn*>(component));
        break;
      case ClassId::TExpMisc:
        static_cast<TExpMisc*>(component)->Kind = HarmlessMisc(bytes.Byte());
        break;
      case ClassId::TExpUserFuncCall:
        static_cast<TExpUserFuncCall*>(component)->Library = bytes.Byte() & 1 ? library : nullptr;
        static_cast<TExpUserFuncCall*>(component)->EntryIndex = bytes.Whole();
        break;
      case ClassId::TExpConvert:
        static_cast<TExpConvert*>(component)->Kind = HarmlessConversion(bytes.Byte());
        break;
      case ClassId::TExpLoadComponent:
        static_cast<TExpLoadComponent*>(component)->Component = bytes.Byte() & 1 ? library : nullptr;
        break;
      case ClassId::TExpGetRawMemElement:
        static_cast<TExpGetRawMemElement*>(component)->ElementType = bytes.Byte();
        break;
      case ClassId::TExpInitLocalArray:
        LocalArray(static_cast<TExpInitLocalArray*>(component));
        break;
      default:
        break;
    }
  }

 private:
  void SwitchTable(TExpSwitchTable* table) {
    table->LowValue = bytes.Whole();
    table->HighValue = bytes.Whole();
    table->DefaultDistance = bytes.Whole();
    auto& distances = *tables.emplace_back(std::make_unique<std::vector<int32_t>>(bytes.Byte() % 8));
    for (int32_t& distance : distances) distance = bytes.Whole();
    table->Distances.Size = int32_t(distances.size() * 4);
    table->Distances.Data = distances.empty() ? nullptr : reinterpret_cast<uint8_t*>(distances.data());
  }

  void Return(TExpReturn* ret) {
    const uint8_t flags = bytes.Byte();
    ret->HasFrame = flags & 1;
    ret->ReturnsValue = (flags >> 1) & 1;
    ret->Library = (flags >> 2) & 1 ? library : nullptr;
    ret->ArgumentCount = bytes.Whole();
  }

  void LocalArray(TExpInitLocalArray* array) {
    array->LocalIndex = bytes.Whole();
    array->Dimensions = bytes.Byte();
    array->ElementType = bytes.Byte();
    array->Size1 = bytes.Whole();
    array->Size2 = bytes.Whole();
    array->Size3 = bytes.Whole();
  }

  Bytes& bytes;
  TKLibrary* library;

 public:
  // The distances of the switch tables; they must outlive the run.
  std::vector<std::unique_ptr<std::vector<int32_t>>> tables;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Components destroyed by the last input are released here, as a frame's end does.
  voxa::SweepDestroyedReferences();
  static const bool registered = (RegisterAllClasses(), SetScriptErrorHandler(ThrowFault), true);
  (void)registered;
  Bytes bytes(data, size);
  const int scriptLength = bytes.Byte();
  std::unique_ptr<TKLibrary> library(Create<TKLibrary>());
  std::unique_ptr<TKExpression> script(Create<TKExpression>());
  Assembler assembler(bytes, library.get());
  for (int i = 0; i < scriptLength && !bytes.Empty(); i++) assembler.Instruction(script->Expression);
  while (!bytes.Empty()) assembler.Instruction(library->Code);
  SetStepLimit(kStepLimit);
  try {
    RunCode(script->Expression);
  } catch (const ScriptFault&) {
  }
  script.reset();
  library.reset();
  CollectGarbage();
  return 0;
}
