// Script data that outlives one run of a code list: variables, named constants,
// arrays and string literals.
#pragma once

#include <cstdint>

#include "core/component.h"
#include "vm/codes.h"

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
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TDefineVariable;
  void DefineProperties(TKPropertyList& list) override;
  // A matrix or vector variable gets the array that holds its value.
  void AfterLoad() override;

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
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TDefineConstant;
  void DefineProperties(TKPropertyList& list) override;

  float FloatValue = 0;
  int32_t IntValue = 0;
  const char* StringValue = nullptr;
  uint8_t ByteValue = 0;
};

class TExpStringConstant : public TKComponent {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpStringConstant;
  void DefineProperties(TKPropertyList& list) override;

  const char* Value = nullptr;
};

// Bytes one value of a variable type takes in an array. Strings and component
// references are pointer-wide here.
int32_t ElementSize(VariableType type);

// VariableType is the element type.
class TDefineArray : public TDefineVariableBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TDefineArray;
  ~TDefineArray() override;
  void DefineProperties(TKPropertyList& list) override;
  // A clone shares its source's Values; when the source's block is one the source
  // allocated (and may resize or free), the clone takes a copy of its own.
  void AfterLoad() override;
  // Elements that are references to destroyed components become null.
  void ForgetDestroyed(const DestroyedComponents& gone) override;

  // Size1 x Size2 x Size3, where Size2 and Size3 count only when above 0;
  // clamped to INT32_MAX rather than wrapping.
  int32_t ElementCount() const {
    if (Size1 <= 0) return 0;
    if (Size2 <= 0 && Size3 <= 0) return Size1;
    return ClampedElementCount();
  }
  int64_t ByteSize() const { return int64_t(ElementSize(voxa::VariableType(VariableType))) * ElementCount(); }
  // Element 0; (re)allocates when the sizes changed since the last call.
  uint8_t* GetData();
  // Use memory that belongs to someone else as the elements.
  void SetExternalData(void* address);
  void Reallocate();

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

 private:
  int32_t ClampedElementCount() const;
  void ReleaseStringRoots();
  void ReleaseOwnedValues();
  uint8_t* ResizeData(size_t bytes);
  uint8_t* ResizeValues(size_t bytes);

  size_t DataBytes = 0;
  // Values.Data as this array allocated it. Any other Values.Data (project memory,
  // a block assigned from elsewhere) is never freed or resized, only copied.
  uint8_t* OwnedValues = nullptr;
  size_t OwnedValuesBytes = 0;
};

// A new managed array holding a matrix or a two-, three- or four-vector value;
// null for any other type.
TDefineArray* CreateTempArray(VariableType type);
// An unowned array handed to the managed heap.
TDefineArray* CreateManagedArray(uint8_t dimensions, uint8_t elementType, int32_t size1, int32_t size2, int32_t size3);

}  // namespace voxa
