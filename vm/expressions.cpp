/*
 * Tells the property system which members of the instructions, the script command and the function
 * library are operands, and registers the engine's classes. Each DefineProperties first has its
 * base class add its properties, then ties its own names to its members. The decoder reads those
 * members directly, while the disassembler goes through the properties and picks some out by name.
 * State that is worked out during a run is left out or marked transient.
 */
#include "vm/expressions.h"

#include "vm/commands.h"
#include "vm/external_library.h"
#include "vm/script_threads.h"
#include "vm/variables.h"

namespace voxa {

void TKExpression::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddExpression("Expression", Expression);
}

void TKLibrary::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  // One list holds all of the library's functions; the EntryIndex of a TExpUserFuncCall is a
  // position in it.
  list.AddExpression("Code", Code);
  list.AddBoolean("UseThreadLock", UseThreadLock);
  list.AddBoolean("HasInitializer", HasInitializer);
}

void TExpConstantFloat::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddFloat("Constant", Constant);
}

void TExpConstantInt::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddInteger("Constant", Constant);
}

void TExpOpBinaryBase::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  // Float and integer operations share this byte, but each class has its own set of codes, so a
  // value means something only together with the class.
  list.AddByte("Kind", Kind);
}

void TExpJump::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddByte("Kind", Kind);
  // The disassembler looks for the names Distance and OperandType to print a target and to hide an
  // unused type; renaming either here changes its output.
  list.AddInteger("Distance", Distance);
  list.AddByte("OperandType", OperandType);
}

void TExpFuncCallBase::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  // Three call classes share this property, and an id has to belong to the class that carries it.
  // The disassembler finds it by name to print the function's own name.
  list.AddByte("FunctionId", FunctionId);
}

void TExpStackFrame::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  // Decoding accepts 0 up to one less than kStackCells.
  list.AddInteger("LocalCount", LocalCount);
}

void TExpAccessLocal::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  // Only Index is copied into the decoded op; an unknown Access is reported while decoding.
  list.AddByte("Access", Access);
  list.AddInteger("Index", Index);
}

void TExpReturn::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  // Decoding packs these two booleans into one byte of flags and refuses a negative ArgumentCount.
  list.AddBoolean("HasFrame", HasFrame);
  list.AddBoolean("ReturnsValue", ReturnsValue);
  list.AddInteger("ArgumentCount", ArgumentCount);
  list.AddComponentRef("Library", Library);
}

void TExpMisc::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddByte("Kind", Kind);
}

void TExpUserFuncCall::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  // Must be set before decoding, which compares EntryIndex with the length of this library's code.
  list.AddComponentRef("Library", Library);
  list.AddInteger("EntryIndex", EntryIndex);
}

void TExpConvert::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddByte("Kind", Kind);
}

void TExpLoadComponent::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  // May be null: the disassembler then leaves it out, and an external call's walk cannot tell the
  // property's type.
  list.AddComponentRef("Component", Component);
}

void TExpLoadPropOffset::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  // The only operand. The resolved offset and address are a cache that ResolvePropertyOffset
  // fills, so they are not listed.
  list.AddInteger("PropId", PropId);
}

void TExpLoadModelDefined::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddInteger("DefinitionIndex", DefinitionIndex);
}

void TExpInvokeComponent::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddInteger("ClassId", ClassId);
  list.AddInteger("ArgumentCount", ArgumentCount);
  // Transient, as it is filled during a run; Instance, a pointer to a component that this list
  // owns, is not listed at all.
  list.AddComponentList("Instances", Instances).MarkTransient();
  list.AddBoolean("ReturnsComponent", ReturnsComponent);
}

void TExpInitLocalArray::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddInteger("LocalIndex", LocalIndex);
  list.AddByte("Dimensions", Dimensions);
  list.AddByte("ElementType", ElementType);
  // All three sizes are listed, whatever Dimensions says.
  list.AddInteger("Size1", Size1);
  list.AddInteger("Size2", Size2);
  list.AddInteger("Size3", Size3);
}

void TExpGetRawMemElement::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddByte("ElementType", ElementType);
}

void TExpArrayUtil::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddByte("Kind", Kind);
  list.AddByte("ElementType", ElementType);
}

void TExpSwitchTable::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  // Both ends belong to the range: -1 to 1 needs three distances, 12 bytes. Values outside it have
  // DefaultDistance.
  list.AddInteger("LowValue", LowValue);
  list.AddInteger("HighValue", HighValue);
  list.AddInteger("DefaultDistance", DefaultDistance);
  list.AddBinary("Distances", Distances);
}

// Only classes with a kClassId appear here; the shared bases TExpBase, TExpOpBinaryBase and
// TExpFuncCallBase have none. A new instruction class needs its own line.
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
