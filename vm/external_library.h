// Calls from scripts into functions of dynamic libraries.
#pragma once

#include <cstdint>

#include "core/component.h"
#include "vm/expressions.h"

namespace voxa {

// Loaded on the first call of one of its functions, not at project load.
class TKExternalLibrary : public TKComponent {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TKExternalLibrary;
  void DefineProperties(TKPropertyList& list) override;

  const char* ModuleName = nullptr;
  // 0: the callee removes its arguments; 1: the caller does.
  uint8_t CallingConvention = 0;
  TKComponentList* BeforeInitCode = nullptr;
  TKComponentList* DeclarationCode = nullptr;

  void* ModuleHandle = nullptr;
};

class TExpExternalFuncCall : public TExpBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpExternalFuncCall;
  void DefineProperties(TKPropertyList& list) override;

  TKExternalLibrary* Library = nullptr;
  const char* FunctionName = nullptr;
  int32_t ArgumentCount = 0;
  // A variable type code: 0 float, 10 no result, anything else a 32-bit value.
  uint8_t ReturnType = 0;

  // Resolved once per call site, on its first execution.
  void* ProcAddress = nullptr;
};

}  // namespace voxa
