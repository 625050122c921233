#include "vm/external_library.h"

namespace voxa {

void TKExternalLibrary::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddString("ModuleName", ModuleName).MarkManagedRoot();
  list.AddByte("CallingConvention", CallingConvention);
  list.AddExpression("BeforeInitCode", BeforeInitCode);
  list.AddExpression("DeclarationCode", DeclarationCode);
}

void TExpExternalFuncCall::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddComponentRef("Library", Library);
  list.AddString("FunctionName", FunctionName);
  list.AddInteger("ArgumentCount", ArgumentCount);
  list.AddByte("ReturnType", ReturnType);
}

}  // namespace voxa
