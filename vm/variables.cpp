#include "vm/variables.h"

namespace voxa {

void TDefineVariableBase::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddByte("VariableType", VariableType);
}

void TDefineVariable::DefineProperties(TKPropertyList& list) {
  TDefineVariableBase::DefineProperties(list);
  list.AddFloat("FloatValue", FloatValue).MarkTransient();
  list.AddInteger("IntValue", IntValue).MarkTransient();
  list.AddString("StringValue", StringValue).MarkTransient().MarkManagedRoot();
  list.AddComponentRef("ComponentValue", ComponentValue).MarkTransient();
  list.AddByte("ByteValue", ByteValue).MarkTransient();
  list.AddPointer("PointerValue", PointerValue).MarkTransient().MarkManagedRoot();
}

void TDefineConstant::DefineProperties(TKPropertyList& list) {
  TDefineVariableBase::DefineProperties(list);
  list.AddFloat("FloatValue", FloatValue);
  list.AddInteger("IntValue", IntValue);
  list.AddString("StringValue", StringValue);
  list.AddByte("ByteValue", ByteValue);
}

void TExpStringConstant::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddString("Value", Value);
}

void TDefineArray::DefineProperties(TKPropertyList& list) {
  TDefineVariableBase::DefineProperties(list);
  list.AddByte("Dimensions", Dimensions);
  list.AddInteger("Size1", Size1);
  list.AddInteger("Size2", Size2);
  list.AddInteger("Size3", Size3);
  list.AddBoolean("Persistent", Persistent);
  list.AddBinary("Values", Values);
}

}  // namespace voxa
