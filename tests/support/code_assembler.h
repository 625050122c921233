// Assembles code lists by hand, one instruction component per call, for tests and
// benchmarks. Operations come from the instruction table (Emit); the named helpers
// set raw operand fields, so that tests can also write codes the table does not
// know.
#pragma once

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "core/component.h"
#include "vm/codes.h"
#include "vm/expressions.h"
#include "vm/instructions.h"
#include "vm/vm.h"

namespace voxa::testing {

class CodeAssembler {
 public:
  explicit CodeAssembler(TKComponentList* list) : list(list) {}

  template <class T>
  T* Add() {
    return Create<T>(list);
  }
  // The instruction that decodes to op (not a fused one).
  CodeAssembler& Emit(Op op) {
    CreateInstruction(op, list);
    return *this;
  }
  // The index the next instruction gets.
  int32_t Here() const { return list->Count; }

  CodeAssembler& Float(float value) { return Set(Add<TExpConstantFloat>()->Constant, value); }
  CodeAssembler& Int(int32_t value) { return Set(Add<TExpConstantInt>()->Constant, value); }
  CodeAssembler& FloatOp(uint8_t kind) { return Set(Add<TExpOpBinaryFloat>()->Kind, kind); }
  CodeAssembler& FloatOp(FloatOperation kind) { return FloatOp(uint8_t(kind)); }
  CodeAssembler& IntOp(uint8_t kind) { return Set(Add<TExpOpBinaryInt>()->Kind, kind); }
  CodeAssembler& IntOp(IntOperation kind) { return IntOp(uint8_t(kind)); }
  CodeAssembler& Jump(uint8_t kind, int32_t distance, uint8_t operandType = 0) {
    auto* jump = Add<TExpJump>();
    jump->Kind = kind;
    jump->Distance = distance;
    jump->OperandType = operandType;
    return *this;
  }
  CodeAssembler& Jump(JumpKind kind, int32_t distance, JumpOperand operand = JumpOperand::Float) {
    return Jump(uint8_t(kind), distance, uint8_t(operand));
  }
  // Continues at the instruction with index target when the comparison holds.
  CodeAssembler& JumpTo(int32_t target, JumpKind kind, JumpOperand operand = JumpOperand::Float) {
    return Jump(kind, target - Here() - 1, operand);
  }
  CodeAssembler& Call(uint8_t functionId) { return Set(Add<TExpFuncCall>()->FunctionId, functionId); }
  CodeAssembler& PointerCall(uint8_t functionId) { return Set(Add<TExpPointerFuncCall>()->FunctionId, functionId); }
  CodeAssembler& MatrixCall(uint8_t functionId) { return Set(Add<TExpMat4FuncCall>()->FunctionId, functionId); }
  CodeAssembler& ArrayElement() { return Emit(Op::ArrayGetElement); }
  CodeAssembler& Frame(int32_t locals) { return Set(Add<TExpStackFrame>()->LocalCount, locals); }
  CodeAssembler& Local(uint8_t access, int32_t index) {
    auto* local = Add<TExpAccessLocal>();
    local->Access = access;
    local->Index = index;
    return *this;
  }
  CodeAssembler& Local(LocalAccess access, int32_t index) { return Local(uint8_t(access), index); }
  CodeAssembler& Load(int32_t index) { return Local(LocalAccess::Load, index); }
  CodeAssembler& Store(int32_t index) { return Local(LocalAccess::Store, index); }
  CodeAssembler& Return(bool hasFrame, bool returnsValue, int32_t arguments = 0, TKLibrary* library = nullptr) {
    auto* ret = Add<TExpReturn>();
    ret->HasFrame = hasFrame;
    ret->ReturnsValue = returnsValue;
    ret->ArgumentCount = arguments;
    ret->Library = library;
    return *this;
  }
  CodeAssembler& Misc(uint8_t kind) { return Set(Add<TExpMisc>()->Kind, kind); }
  CodeAssembler& Misc(MiscKind kind) { return Misc(uint8_t(kind)); }
  CodeAssembler& UserCall(TKLibrary* library, int32_t entry) {
    auto* call = Add<TExpUserFuncCall>();
    call->Library = library;
    call->EntryIndex = entry;
    return *this;
  }
  CodeAssembler& Convert(uint8_t kind) { return Set(Add<TExpConvert>()->Kind, kind); }
  CodeAssembler& Convert(ConvertKind kind) { return Convert(uint8_t(kind)); }
  CodeAssembler& Assign4() { return Emit(Op::Assign4); }
  CodeAssembler& Assign1() { return Emit(Op::Assign1); }
  CodeAssembler& AssignPointer() { return Emit(Op::AssignPointer); }
  CodeAssembler& Concat() { return Emit(Op::StringConcat); }
  CodeAssembler& Component(TKComponent* component) { return Set(Add<TExpLoadComponent>()->Component, component); }
  CodeAssembler& PropOffset(int32_t propId) { return Set(Add<TExpLoadPropOffset>()->PropId, propId); }
  CodeAssembler& AddToPointer() { return Emit(Op::AddToPointer); }
  // Component, property offset, address: the address of a property's field.
  CodeAssembler& PropertyAddress(TKComponent* component, int32_t propId) {
    return Component(component).PropOffset(propId).AddToPointer();
  }
  CodeAssembler& PropertyAddress(TKComponent* component, const char* property) {
    return PropertyAddress(component, component->Properties().GetByName(property)->PropId);
  }
  CodeAssembler& Switch(int32_t low, int32_t high, int32_t defaultDistance, std::initializer_list<int32_t> distances) {
    auto* table = Add<TExpSwitchTable>();
    table->LowValue = low;
    table->HighValue = high;
    table->DefaultDistance = defaultDistance;
    tables.push_back(std::make_unique<std::vector<int32_t>>(distances));
    table->Distances.Size = int32_t(distances.size() * 4);
    table->Distances.Data = reinterpret_cast<uint8_t*>(tables.back()->data());
    return *this;
  }
  // A frame of one local; the top of the stack becomes the result of the run.
  CodeAssembler& ReturnTop() { return Local(LocalAccess::Store, 0).Return(true, true); }

  TKComponentList* list;

 private:
  template <class Field, class Value>
  CodeAssembler& Set(Field& field, Value value) {
    field = value;
    return *this;
  }
  // Switch tables point into these; each keeps its address while the assembler lives.
  std::vector<std::unique_ptr<std::vector<int32_t>>> tables;
};

// A TKExpression owning one code list.
struct Script {
  std::unique_ptr<TKExpression> owner{Create<TKExpression>()};
  CodeAssembler code{owner->Expression};

  StackCell Run(ExecutionEnvironment* environment = nullptr) { return RunCode(code.list, environment); }
};

inline int32_t PropIdOf(TKComponent& component, const char* name) {
  return component.Properties().GetByName(name)->PropId;
}

}  // namespace voxa::testing
