#include "vm/expressions.h"

#include "vm/commands.h"
#include "vm/external_library.h"
#include "vm/variables.h"

namespace voxa {

void TKExpression::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddExpression("Expression", Expression);
}

void TKLibrary::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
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
  list.AddByte("Kind", Kind);
}

void TExpJump::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddByte("Kind", Kind);
  list.AddInteger("Distance", Distance);
  list.AddByte("OperandType", OperandType);
}

void TExpFuncCallBase::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddByte("FunctionId", FunctionId);
}

void TExpStackFrame::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddInteger("LocalCount", LocalCount);
}

void TExpAccessLocal::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddByte("Access", Access);
  list.AddInteger("Index", Index);
}

void TExpReturn::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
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
  list.AddComponentRef("Library", Library);
  list.AddInteger("EntryIndex", EntryIndex);
}

void TExpConvert::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddByte("Kind", Kind);
}

void TExpLoadComponent::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddComponentRef("Component", Component);
}

void TExpLoadPropOffset::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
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
  list.AddComponentList("Instances", Instances).MarkTransient();
  list.AddBoolean("ReturnsComponent", ReturnsComponent);
}

void TExpInitLocalArray::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddInteger("LocalIndex", LocalIndex);
  list.AddByte("Dimensions", Dimensions);
  list.AddByte("ElementType", ElementType);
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
  list.AddInteger("LowValue", LowValue);
  list.AddInteger("HighValue", HighValue);
  list.AddInteger("DefaultDistance", DefaultDistance);
  list.AddBinary("Distances", Distances);
}

void RegisterVmClasses() {
  RegisterClass<TRepeat>(57, "TRepeat");
  RegisterClass<TCondition>(58, "TCondition");
  RegisterClass<TKeyPress>(59, "TKeyPress");
  RegisterClass<TRefreshContent>(60, "TRefreshContent");
  RegisterClass<TKTimer>(61, "TKTimer");
  RegisterClass<TWebOpen>(62, "TWebOpen");
  RegisterClass<TCallComponent>(66, "TCallComponent");
  RegisterClass<TKExpression>(68, "TKExpression");
  RegisterClass<TExpConstantFloat>(69, "TExpConstantFloat");
  RegisterClass<TExpConstantInt>(70, "TExpConstantInt");
  RegisterClass<TExpOpBinaryFloat>(71, "TExpOpBinaryFloat");
  RegisterClass<TExpOpBinaryInt>(72, "TExpOpBinaryInt");
  RegisterClass<TExpJump>(73, "TExpJump");
  RegisterClass<TDefineVariable>(74, "TDefineVariable");
  RegisterClass<TExpFuncCall>(75, "TExpFuncCall");
  RegisterClass<TExpExternalFuncCall>(76, "TExpExternalFuncCall");
  RegisterClass<TExpArrayGetElement>(77, "TExpArrayGetElement");
  RegisterClass<TExpStackFrame>(78, "TExpStackFrame");
  RegisterClass<TExpAccessLocal>(79, "TExpAccessLocal");
  RegisterClass<TExpReturn>(80, "TExpReturn");
  RegisterClass<TExpMisc>(81, "TExpMisc");
  RegisterClass<TExpUserFuncCall>(82, "TExpUserFuncCall");
  RegisterClass<TExpConvert>(83, "TExpConvert");
  RegisterClass<TExpAssign4>(84, "TExpAssign4");
  RegisterClass<TExpAssign1>(85, "TExpAssign1");
  RegisterClass<TExpAssignPointer>(86, "TExpAssignPointer");
  RegisterClass<TExpStringConstant>(87, "TExpStringConstant");
  RegisterClass<TExpStringConCat>(88, "TExpStringConCat");
  RegisterClass<TExpPointerFuncCall>(89, "TExpPointerFuncCall");
  RegisterClass<TExpLoadComponent>(90, "TExpLoadComponent");
  RegisterClass<TExpLoadPropOffset>(91, "TExpLoadPropOffset");
  RegisterClass<TExpLoadModelDefined>(92, "TExpLoadModelDefined");
  RegisterClass<TExpAddToPointer>(93, "TExpAddToPointer");
  RegisterClass<TExpInvokeComponent>(94, "TExpInvokeComponent");
  RegisterClass<TExpInitLocalArray>(95, "TExpInitLocalArray");
  RegisterClass<TExpMat4FuncCall>(96, "TExpMat4FuncCall");
  RegisterClass<TExpGetRawMemElement>(97, "TExpGetRawMemElement");
  RegisterClass<TExpArrayUtil>(98, "TExpArrayUtil");
  RegisterClass<TExpSwitchTable>(99, "TExpSwitchTable");
  RegisterClass<TDefineConstant>(100, "TDefineConstant");
  RegisterClass<TDefineArray>(101, "TDefineArray");
  RegisterClass<TKLibrary>(102, "TKLibrary");
  RegisterClass<TKExternalLibrary>(103, "TKExternalLibrary");
}

}  // namespace voxa
