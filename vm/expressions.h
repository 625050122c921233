// Compiled scripts: every instruction of the stack machine is a component whose
// properties are its operands; a code list is an Expression property holding them
// in execution order. Also the script command and the shared function library.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/behaviour.h"

namespace voxa {

struct ExecutionEnvironment;

// Instructions are executed by the run loop from the decoded form of their code
// list (vm/vm.h); the components hold the operands.
class TExpBase : public TKComponent {};

class TKExpression : public TCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TKExpression;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;

  TKComponentList* Expression = nullptr;
};

class TKLibrary : public TKComponent {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TKLibrary;
  void DefineProperties(TKPropertyList& list) override;
  // Runs the initializer on the first update.
  void Update() override;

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
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpConstantFloat;
  void DefineProperties(TKPropertyList& list) override;

  float Constant = 0;
};

class TExpConstantInt : public TExpBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpConstantInt;
  void DefineProperties(TKPropertyList& list) override;

  int32_t Constant = 0;
};

class TExpOpBinaryBase : public TExpBase {
 public:
  void DefineProperties(TKPropertyList& list) override;

  uint8_t Kind = 0;
};

class TExpOpBinaryFloat : public TExpOpBinaryBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpOpBinaryFloat;
};

class TExpOpBinaryInt : public TExpOpBinaryBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpOpBinaryInt;
};

class TExpJump : public TExpBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpJump;
  void DefineProperties(TKPropertyList& list) override;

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
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpFuncCall;
};

class TExpPointerFuncCall : public TExpFuncCallBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpPointerFuncCall;
};

class TExpMat4FuncCall : public TExpFuncCallBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpMat4FuncCall;
};

class TExpArrayGetElement : public TExpBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpArrayGetElement;
};

class TExpStackFrame : public TExpBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpStackFrame;
  void DefineProperties(TKPropertyList& list) override;

  int32_t LocalCount = 0;
};

class TExpAccessLocal : public TExpBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpAccessLocal;
  void DefineProperties(TKPropertyList& list) override;

  uint8_t Access = 0;
  int32_t Index = 0;
};

class TExpReturn : public TExpBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpReturn;
  void DefineProperties(TKPropertyList& list) override;

  uint8_t HasFrame = 0;
  uint8_t ReturnsValue = 0;
  int32_t ArgumentCount = 0;
  TKLibrary* Library = nullptr;
};

class TExpMisc : public TExpBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpMisc;
  void DefineProperties(TKPropertyList& list) override;

  uint8_t Kind = 0;
};

class TExpUserFuncCall : public TExpBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpUserFuncCall;
  void DefineProperties(TKPropertyList& list) override;

  TKLibrary* Library = nullptr;
  int32_t EntryIndex = 0;
};

class TExpConvert : public TExpBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpConvert;
  void DefineProperties(TKPropertyList& list) override;

  uint8_t Kind = 0;
};

class TExpAssign4 : public TExpBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpAssign4;
};

class TExpAssign1 : public TExpBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpAssign1;
};

class TExpAssignPointer : public TExpBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpAssignPointer;
};

class TExpStringConCat : public TExpBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpStringConCat;
};

class TExpLoadComponent : public TExpBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpLoadComponent;
  void DefineProperties(TKPropertyList& list) override;

  TKComponent* Component = nullptr;
};

class TExpLoadPropOffset : public TExpBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpLoadPropOffset;
  void DefineProperties(TKPropertyList& list) override;

  int32_t PropId = 0;

  // Filled on the first execution from the class of the component it meets then.
  std::atomic<bool> Resolved{false};
  int32_t ResolvedOffset = 0;
  // The property lives outside the component (a global settings record).
  uint8_t* ResolvedExternal = nullptr;
};

class TExpLoadModelDefined : public TExpBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpLoadModelDefined;
  void DefineProperties(TKPropertyList& list) override;

  int32_t DefinitionIndex = 0;
};

class TExpAddToPointer : public TExpBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpAddToPointer;
};

class TExpInvokeComponent : public TExpBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpInvokeComponent;
  void DefineProperties(TKPropertyList& list) override;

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
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpInitLocalArray;
  void DefineProperties(TKPropertyList& list) override;

  int32_t LocalIndex = 0;
  uint8_t Dimensions = 0;
  uint8_t ElementType = 0;
  int32_t Size1 = 0;
  int32_t Size2 = 0;
  int32_t Size3 = 0;
};

class TExpGetRawMemElement : public TExpBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpGetRawMemElement;
  void DefineProperties(TKPropertyList& list) override;

  uint8_t ElementType = 0;
};

class TExpArrayUtil : public TExpBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpArrayUtil;
  void DefineProperties(TKPropertyList& list) override;

  uint8_t Kind = 0;
  uint8_t ElementType = 0;
};

class TExpSwitchTable : public TExpBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpSwitchTable;
  void DefineProperties(TKPropertyList& list) override;

  int32_t LowValue = 0;
  int32_t HighValue = 0;
  int32_t DefaultDistance = 0;
  // Packed signed 32-bit distances, one per value from LowValue to HighValue.
  TBinary Distances;
};

// Registers every component class of the expression engine and its commands.
void RegisterVmClasses();

}  // namespace voxa
