#include "files/file.h"

namespace voxa {

void TKFile::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddString("FileName", FileName).MarkManagedRoot();
  list.AddExpression("NumberExpression", NumberExpression);
  list.AddBinary("FileData", FileData);
  list.AddByte("Encoding", Encoding);
  list.AddComponentRef("TargetArray", TargetArray);
  list.AddComponentList("OnRead", OnRead);
  list.AddComponentList("OnWrite", OnWrite);
  list.AddInteger("FilePosition", FilePosition).MarkTransient();
  list.AddInteger("FileSize", FileSize).MarkTransient();
}

void TFileAction::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddComponentRef("File", File);
  list.AddByte("Action", Action);
}

void TFileMoveData::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddExpression("Expression", Expression);
}

void RegisterFileClasses() {
  RegisterClass<TKFile>();
  RegisterClass<TFileAction>();
  RegisterClass<TFileMoveData>();
}

}  // namespace voxa
