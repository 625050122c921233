// Hand-assembles code lists for tests, one instruction component per call.
#pragma once

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "core/project_reader.h"
#include "vm/expressions.h"
#include "vm/vm.h"

namespace voxa::testing {

// Appends one instruction component to a code list per call and sets its fields, so a chain of
// calls reads in the order in which the instructions stand in the list. Most methods create the
// component through Add, fill a field through Set and return the builder for the next call. Script
// supplies the owning expression and runs the finished list. The builder also owns the switch
// tables, so it has to live as long as code that contains a Switch can run.
class CodeBuilder {
 public:
  explicit CodeBuilder(TKComponentList* list) : list(list) {}

  template <class T>
  T* Add(int classId) {
    // The cast is unchecked, so classId has to be the number of the class T. A mismatch would
    // write fields into an object of another type.
    return static_cast<T*>(CreateComponent(classId, list));
  }

  CodeBuilder& Float(float value) { return Set(Add<TExpConstantFloat>(69)->Constant, value); }
  CodeBuilder& Int(int32_t value) { return Set(Add<TExpConstantInt>(70)->Constant, value); }
  CodeBuilder& FloatOp(uint8_t kind) { return Set(Add<TExpOpBinaryFloat>(71)->Kind, kind); }
  CodeBuilder& IntOp(uint8_t kind) { return Set(Add<TExpOpBinaryInt>(72)->Kind, kind); }
  CodeBuilder& Jump(uint8_t kind, int32_t distance, uint8_t operandType = 0) {
    auto* jump = Add<TExpJump>(73);
    jump->Kind = kind;
    jump->Distance = distance;
    jump->OperandType = operandType;
    return *this;
  }
  CodeBuilder& Call(uint8_t functionId) { return Set(Add<TExpFuncCall>(75)->FunctionId, functionId); }
  CodeBuilder& PointerCall(uint8_t functionId) { return Set(Add<TExpPointerFuncCall>(89)->FunctionId, functionId); }
  CodeBuilder& MatrixCall(uint8_t functionId) { return Set(Add<TExpMat4FuncCall>(96)->FunctionId, functionId); }
  CodeBuilder& ArrayElement() { Add<TExpArrayGetElement>(77); return *this; }
  CodeBuilder& Frame(int32_t locals) { return Set(Add<TExpStackFrame>(78)->LocalCount, locals); }
  CodeBuilder& Local(uint8_t access, int32_t index) {
    auto* local = Add<TExpAccessLocal>(79);
    local->Access = access;
    local->Index = index;
    return *this;
  }
  CodeBuilder& Return(bool hasFrame, bool returnsValue, int32_t arguments = 0, TKLibrary* library = nullptr) {
    auto* ret = Add<TExpReturn>(80);
    ret->HasFrame = hasFrame;
    ret->ReturnsValue = returnsValue;
    ret->ArgumentCount = arguments;
    ret->Library = library;
    return *this;
  }
  CodeBuilder& Misc(uint8_t kind) { return Set(Add<TExpMisc>(81)->Kind, kind); }
  CodeBuilder& UserCall(TKLibrary* library, int32_t entry) {
    auto* call = Add<TExpUserFuncCall>(82);
    call->Library = library;
    call->EntryIndex = entry;
    return *this;
  }
  CodeBuilder& Convert(uint8_t kind) { return Set(Add<TExpConvert>(83)->Kind, kind); }
  CodeBuilder& Assign4() { Add<TExpAssign4>(84); return *this; }
  CodeBuilder& Assign1() { Add<TExpAssign1>(85); return *this; }
  CodeBuilder& AssignPointer() { Add<TExpAssignPointer>(86); return *this; }
  CodeBuilder& Concat() { Add<TExpStringConCat>(88); return *this; }
  CodeBuilder& Component(TKComponent* component) { return Set(Add<TExpLoadComponent>(90)->Component, component); }
  CodeBuilder& PropOffset(int32_t propId) { return Set(Add<TExpLoadPropOffset>(91)->PropId, propId); }
  CodeBuilder& AddToPointer() { Add<TExpAddToPointer>(93); return *this; }
  // Component, property offset, address: the address of a property's field.
  CodeBuilder& PropertyAddress(TKComponent* component, int32_t propId) {
    return Component(component).PropOffset(propId).AddToPointer();
  }
  CodeBuilder& Switch(int32_t low, int32_t high, int32_t defaultDistance, std::initializer_list<int32_t> distances) {
    auto* table = Add<TExpSwitchTable>(99);
    table->LowValue = low;
    table->HighValue = high;
    table->DefaultDistance = defaultDistance;
    tables.emplace_back(distances);
    // The size is in bytes at 4 per distance, so three distances give 12. Data points into the
    // builder's own copy, because the initializer list is gone once the call ends.
    table->Distances.Size = int32_t(distances.size() * 4);
    table->Distances.Data = reinterpret_cast<uint8_t*>(tables.back().data());
    return *this;
  }
  // A frame of one local; the top of the stack becomes the result of the run.
  CodeBuilder& ReturnTop() { return Local(1, 0).Return(true, true); }

  TKComponentList* list;

 private:
  // Field and value have separate types, so a plain int can be stored in a narrower field through
  // the usual conversion.
  template <class Field, class Value>
  CodeBuilder& Set(Field& field, Value value) {
    field = value;
    return *this;
  }
  // Adding a table may move the inner vectors, but a moved vector keeps its heap buffer, so the
  // Data pointers handed out earlier stay valid.
  std::vector<std::vector<int32_t>> tables;
};

// A TKExpression owning one code list.
struct Script {
  std::unique_ptr<TKComponent> owner{CreateComponent(ClassId::TKExpression, nullptr)};
  // Members are initialised in the order of declaration, so owner must stay above code, which
  // reads the expression from it.
  CodeBuilder code{static_cast<TKExpression*>(owner.get())->Expression};

  StackCell Run(ExecutionEnvironment* environment = nullptr) { return RunCode(code.list, environment); }
};

inline int32_t PropIdOf(TKComponent& component, const char* name) {
  // The name must be a property of the component's class, since the lookup result is used without
  // a check.
  return component.Properties().GetByName(name)->PropId;
}

}  // namespace voxa::testing
