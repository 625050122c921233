// Script data that outlives one run of a code list: variables, named constants,
// arrays and string literals.
#pragma once

#include <cstdint>

#include "core/component.h"

namespace voxa {

class TDefineVariableBase : public TKComponent {
 public:
  void DefineProperties(TKPropertyList& list) override;

  uint8_t VariableType = 0;
};

// Values never come from the project data: they start zeroed and only code
// writes them. Code reads the field that matches VariableType.
class TDefineVariable : public TDefineVariableBase {
 public:
  void DefineProperties(TKPropertyList& list) override;

  float FloatValue = 0;
  int32_t IntValue = 0;
  const char* StringValue = nullptr;
  TKComponent* ComponentValue = nullptr;
  uint8_t ByteValue = 0;
  // The array holding a matrix or vector value.
  void* PointerValue = nullptr;
};

class TDefineConstant : public TDefineVariableBase {
 public:
  void DefineProperties(TKPropertyList& list) override;

  float FloatValue = 0;
  int32_t IntValue = 0;
  const char* StringValue = nullptr;
  uint8_t ByteValue = 0;
};

class TExpStringConstant : public TKComponent {
 public:
  void DefineProperties(TKPropertyList& list) override;

  const char* Value = nullptr;
};

// VariableType is the element type.
class TDefineArray : public TDefineVariableBase {
 public:
  void DefineProperties(TKPropertyList& list) override;

  uint8_t Dimensions = 0;
  int32_t Size1 = 0;
  int32_t Size2 = 0;
  int32_t Size3 = 0;
  uint8_t Persistent = 0;
  TBinary Values;

  // Element memory of a non-persistent array; owned unless IsExternal.
  void* Data = nullptr;
  int32_t Limit = 0;
  // The last allocation, remembered to release the string roots it registered.
  int32_t AllocatedCount = 0;
  uint8_t AllocatedType = 0;
  void* AllocatedData = nullptr;
  bool IsExternal = false;
};

}  // namespace voxa
