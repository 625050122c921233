/*
 * Binds the operand fields of script instructions, and of the expression command and library, to
 * named properties, and registers the engine's component classes. Each DefineProperties calls its
 * base class first and then adds its own fields, so derived classes extend the inherited list.
 * Other code reads operands through these names and types: the disassembler, for one, compares
 * some names as text, so renaming a property can change its output. Fields left out of the lists
 * are run-time state.
 */
#include "vm/expressions.h"

#include "vm/commands.h"
#include "vm/external_library.h"
#include "vm/script_threads.h"
#include "vm/variables.h"

namespace voxa {

void TKExpression::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddExpression("Expression", Expression).Describe("the code to run");
}

// Lock and Initialized are not listed because they belong to the running program. The initializer
// and the functions share one Code list, and calls find a function by its index there.
void TKLibrary::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddExpression("Code", Code).Describe("the library's code: the initializer, then the functions");
  list.AddBoolean("UseThreadLock", UseThreadLock).Describe("calls into the library hold its lock");
  list.AddBoolean("HasInitializer", HasInitializer).Describe("the code from index 0 is an initializer that runs once");
}

void TExpConstantFloat::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddFloat("Constant", Constant).Describe("the float pushed");
}

// Float and integer constants are separate classes with a property of the same name; where both
// decode to one operation, the class id is what still tells a float from an integer.
void TExpConstantInt::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddInteger("Constant", Constant).Describe("the integer pushed");
}

// Shared by TExpOpBinaryFloat and TExpOpBinaryInt: Kind selects the operation and the class
// selects the operand type.
void TExpOpBinaryBase::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddByte("Kind", Kind).Describe("the operation on the two topmost values");
}

// Distance is relative to the next instruction: 0 continues there, and -1 would return to the jump
// itself. The disassembler looks for "Distance" and "OperandType" by name to give them special
// treatment.
void TExpJump::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddByte("Kind", Kind).Describe("the condition of the jump");
  list.AddInteger("Distance", Distance).Describe("instructions skipped when the jump is taken");
  list.AddByte("OperandType", OperandType).Describe("type of the compared values");
}

// Shared by the plain, pointer and matrix call classes, which add no operands of their own. The id
// is stored in one byte, so it ranges from 0 to 255.
void TExpFuncCallBase::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddByte("FunctionId", FunctionId).Describe("the built-in function called");
}

void TExpStackFrame::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddInteger("LocalCount", LocalCount).Describe("local variables of the function");
}

// The sign of Index divides the frame: negative values reach arguments, the others reach local
// variables.
void TExpAccessLocal::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddByte("Access", Access).Describe("load, store or take the address of the local");
  list.AddInteger("Index", Index).Describe("the local's position in the frame (negative: an argument)");
}

// A library's lock is held from the call to the matching return, so the return names the library
// as well as the call does.
void TExpReturn::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddBoolean("HasFrame", HasFrame).Describe("the function has a stack frame to remove");
  list.AddBoolean("ReturnsValue", ReturnsValue).Describe("the function returns a value");
  list.AddInteger("ArgumentCount", ArgumentCount).Describe("arguments removed from the stack");
  list.AddComponentRef("Library", Library).Describe("library whose lock is released");
}

void TExpMisc::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddByte("Kind", Kind).Describe("the operation");
}

// EntryIndex is an absolute index into the library's Code, unlike the relative distances of jumps.
// Inserting instructions ahead of a function therefore shifts the index its callers must use.
void TExpUserFuncCall::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddComponentRef("Library", Library).Describe("the TKLibrary holding the function");
  list.AddInteger("EntryIndex", EntryIndex).Describe("index of the function's first instruction in the library's code");
}

void TExpConvert::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddByte("Kind", Kind).Describe("the conversion");
}

void TExpLoadComponent::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddComponentRef("Component", Component).Describe("the component pushed");
}

// Only the id is an operand. The resolved offset and address are found on first execution, so they
// are kept out of the property list.
void TExpLoadPropOffset::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddInteger("PropId", PropId).Describe("the property whose address is pushed");
}

void TExpLoadModelDefined::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddInteger("DefinitionIndex", DefinitionIndex).Describe("index into the model's Definitions");
}

// ClassId here is the integer member, which hides the inherited type name inside this class.
// Instances is marked transient since it holds components created while running, which also keeps
// it out of the disassembly; the Instance pointer is not listed at all.
void TExpInvokeComponent::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddInteger("ClassId", ClassId).Describe("class of the component created and executed");
  list.AddInteger("ArgumentCount", ArgumentCount).Describe("property values taken from the stack");
  list.AddComponentList("Instances", Instances).MarkTransient().Describe("the components made for this call");
  list.AddBoolean("ReturnsComponent", ReturnsComponent).Describe("push the component afterwards");
}

void TExpInitLocalArray::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddInteger("LocalIndex", LocalIndex).Describe("the local that receives the array");
  list.AddByte("Dimensions", Dimensions).Describe("number of dimensions, 1..3");
  list.AddByte("ElementType", ElementType).Describe("element type");
  list.AddInteger("Size1", Size1).Describe("size of dimension 1");
  list.AddInteger("Size2", Size2).Describe("size of dimension 2");
  list.AddInteger("Size3", Size3).Describe("size of dimension 3");
}

void TExpGetRawMemElement::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddByte("ElementType", ElementType).Describe("element type");
}

void TExpArrayUtil::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddByte("Kind", Kind).Describe("the operation");
  list.AddByte("ElementType", ElementType).Describe("element type");
}

// Distances must hold (HighValue - LowValue + 1) * 4 bytes: LowValue 10 and HighValue 12 need 12
// bytes, with the distance for 11 at byte offset 4. DefaultDistance counts from the same place as
// the entries, the instruction after the table.
void TExpSwitchTable::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddInteger("LowValue", LowValue).Describe("lowest case value");
  list.AddInteger("HighValue", HighValue).Describe("highest case value");
  list.AddInteger("DefaultDistance", DefaultDistance).Describe("jump distance for values outside the table");
  list.AddBinary("Distances", Distances).Describe("jump distances, 4 bytes each, one per case value");
}

// A new instruction class needs its own line here. The shared bases TExpBase, TExpOpBinaryBase and
// TExpFuncCallBase declare no kClassId and are left out.
void RegisterVmClasses() {
  RegisterClass<TRepeat>();
  RegisterClass<TCondition>();
  RegisterClass<TKeyPress>();
  RegisterClass<TRefreshContent>();
  RegisterClass<TKTimer>();
  RegisterClass<TWebOpen>();
  RegisterClass<TCallComponent>();
  RegisterClass<TKExpression>();
  RegisterClass<TExpConstantFloat>();
  RegisterClass<TExpConstantInt>();
  RegisterClass<TExpOpBinaryFloat>();
  RegisterClass<TExpOpBinaryInt>();
  RegisterClass<TExpJump>();
  RegisterClass<TDefineVariable>();
  RegisterClass<TExpFuncCall>();
  RegisterClass<TExpExternalFuncCall>();
  RegisterClass<TExpArrayGetElement>();
  RegisterClass<TExpStackFrame>();
  RegisterClass<TExpAccessLocal>();
  RegisterClass<TExpReturn>();
  RegisterClass<TExpMisc>();
  RegisterClass<TExpUserFuncCall>();
  RegisterClass<TExpConvert>();
  RegisterClass<TExpAssign4>();
  RegisterClass<TExpAssign1>();
  RegisterClass<TExpAssignPointer>();
  RegisterClass<TExpStringConstant>();
  RegisterClass<TExpStringConCat>();
  RegisterClass<TExpPointerFuncCall>();
  RegisterClass<TExpLoadComponent>();
  RegisterClass<TExpLoadPropOffset>();
  RegisterClass<TExpLoadModelDefined>();
  RegisterClass<TExpAddToPointer>();
  RegisterClass<TExpInvokeComponent>();
  RegisterClass<TExpInitLocalArray>();
  RegisterClass<TExpMat4FuncCall>();
  RegisterClass<TExpGetRawMemElement>();
  RegisterClass<TExpArrayUtil>();
  RegisterClass<TExpSwitchTable>();
  RegisterClass<TDefineConstant>();
  RegisterClass<TDefineArray>();
  RegisterClass<TKLibrary>();
  RegisterClass<TKExternalLibrary>();
  RegisterClass<TKThreadComponent>();
}

}  // namespace voxa
