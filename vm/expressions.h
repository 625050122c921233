// Compiled scripts: every instruction of the stack machine is a component whose
// properties are its operands; a code list is an Expression property holding them
// in execution order. Also the script command and the shared function library.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/behaviour.h"

namespace voxa {

struct ExecutionEnvironment;

class TExpBase : public TKComponent {
 public:
  virtual void Execute(ExecutionEnvironment& environment) = 0;
};

class TKExpression : public TCommand {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override {}

  TKComponentList* Expression = nullptr;
};

class TKLibrary : public TKComponent {
 public:
  void DefineProperties(TKPropertyList& list) override;

  TKComponentList* Code = nullptr;
  uint8_t UseThreadLock = 0;
  uint8_t HasInitializer = 0;

  // Held from a call into the library to the matching return; re-entrant so
  // library functions may call each other.
  std::recursive_mutex Lock;
  bool Initialized = false;
};

class TExpConstantFloat : public TExpBase {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void Execute(ExecutionEnvironment&) override {}

  float Constant = 0;
};

class TExpConstantInt : public TExpBase {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void Execute(ExecutionEnvironment&) override {}

  int32_t Constant = 0;
};

class TExpOpBinaryBase : public TExpBase {
 public:
  void DefineProperties(TKPropertyList& list) override;

  uint8_t Kind = 0;
};

class TExpOpBinaryFloat : public TExpOpBinaryBase {
 public:
  void Execute(ExecutionEnvironment&) override {}
};

class TExpOpBinaryInt : public TExpOpBinaryBase {
 public:
  void Execute(ExecutionEnvironment&) override {}
};

class TExpJump : public TExpBase {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void Execute(ExecutionEnvironment&) override {}

  uint8_t Kind = 0;
  int32_t Distance = 0;
  uint8_t OperandType = 0;
};

class TExpFuncCallBase : public TExpBase {
 public:
  void DefineProperties(TKPropertyList& list) override;

  uint8_t FunctionId = 0;
};

class TExpFuncCall : public TExpFuncCallBase {
 public:
  void Execute(ExecutionEnvironment&) override {}
};

class TExpPointerFuncCall : public TExpFuncCallBase {
 public:
  void Execute(ExecutionEnvironment&) override {}
};

class TExpMat4FuncCall : public TExpFuncCallBase {
 public:
  void Execute(ExecutionEnvironment&) override {}
};

class TExpArrayGetElement : public TExpBase {
 public:
  void Execute(ExecutionEnvironment&) override {}
};

class TExpStackFrame : public TExpBase {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void Execute(ExecutionEnvironment&) override {}

  int32_t LocalCount = 0;
};

class TExpAccessLocal : public TExpBase {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void Execute(ExecutionEnvironment&) override {}

  uint8_t Access = 0;
  int32_t Index = 0;
};

class TExpReturn : public TExpBase {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void Execute(ExecutionEnvironment&) override {}

  uint8_t HasFrame = 0;
  uint8_t ReturnsValue = 0;
  int32_t ArgumentCount = 0;
  TKLibrary* Library = nullptr;
};

class TExpMisc : public TExpBase {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void Execute(ExecutionEnvironment&) override {}

  uint8_t Kind = 0;
};

class TExpUserFuncCall : public TExpBase {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void Execute(ExecutionEnvironment&) override {}

  TKLibrary* Library = nullptr;
  int32_t EntryIndex = 0;
};

class TExpConvert : public TExpBase {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void Execute(ExecutionEnvironment&) override {}

  uint8_t Kind = 0;
};

class TExpAssign4 : public TExpBase {
 public:
  void Execute(ExecutionEnvironment&) override {}
};

class TExpAssign1 : public TExpBase {
 public:
  void Execute(ExecutionEnvironment&) override {}
};

class TExpAssignPointer : public TExpBase {
 public:
  void Execute(ExecutionEnvironment&) override {}
};

class TExpStringConCat : public TExpBase {
 public:
  void Execute(ExecutionEnvironment&) override {}
};

class TExpLoadComponent : public TExpBase {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void Execute(ExecutionEnvironment&) override {}

  TKComponent* Component = nullptr;
};

class TExpLoadPropOffset : public TExpBase {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void Execute(ExecutionEnvironment&) override {}

  int32_t PropId = 0;

  // Filled on the first execution from the class of the component it meets then.
  bool Resolved = false;
  int32_t ResolvedOffset = 0;
};

class TExpLoadModelDefined : public TExpBase {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void Execute(ExecutionEnvironment&) override {}

  int32_t DefinitionIndex = 0;
};

class TExpAddToPointer : public TExpBase {
 public:
  void Execute(ExecutionEnvironment&) override {}
};

class TExpInvokeComponent : public TExpBase {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void Execute(ExecutionEnvironment&) override {}

  // Hides TKComponent::ClassId(): this is the id of the class to invoke.
  int32_t ClassId = 0;
  int32_t ArgumentCount = 0;
  TKComponentList* Instances = nullptr;
  uint8_t ReturnsComponent = 0;

  // Created on the first execution; owned by Instances.
  TKComponent* Instance = nullptr;
};

class TExpInitLocalArray : public TExpBase {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void Execute(ExecutionEnvironment&) override {}

  int32_t LocalIndex = 0;
  uint8_t Dimensions = 0;
  uint8_t ElementType = 0;
  int32_t Size1 = 0;
  int32_t Size2 = 0;
  int32_t Size3 = 0;
};

class TExpGetRawMemElement : public TExpBase {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void Execute(ExecutionEnvironment&) override {}

  uint8_t ElementType = 0;
};

class TExpArrayUtil : public TExpBase {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void Execute(ExecutionEnvironment&) override {}

  uint8_t Kind = 0;
  uint8_t ElementType = 0;
};

class TExpSwitchTable : public TExpBase {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void Execute(ExecutionEnvironment&) override {}

  int32_t LowValue = 0;
  int32_t HighValue = 0;
  int32_t DefaultDistance = 0;
  // Packed signed 32-bit distances, one per value from LowValue to HighValue.
  TBinary Distances;
};

// Registers every component class of the expression engine and its commands.
void RegisterVmClasses();

}  // namespace voxa
