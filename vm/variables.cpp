#include "vm/variables.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "core/binary_blocks.h"
#include "core/fatal_error.h"
#include "core/managed_heap.h"
#include "core/references.h"

namespace voxa {

namespace {

// Every Values block some array allocated. Cloning copies a Binary by reference,
// so a clone may start out pointing at its source's block; this is how it tells
// such a block (which the source may resize or free) from project memory.
struct OwnedBlocks {
  std::mutex lock;
  std::unordered_set<const void*> blocks;
};

OwnedBlocks& Owned() {
  static OwnedBlocks* owned = new OwnedBlocks();  // outlives every component
  return *owned;
}

void RegisterOwned(const void* block) {
  OwnedBlocks& owned = Owned();
  std::lock_guard guard(owned.lock);
  owned.blocks.insert(block);
}

void UnregisterOwned(const void* block) {
  OwnedBlocks& owned = Owned();
  std::lock_guard guard(owned.lock);
  owned.blocks.erase(block);
}

bool IsOwnedBlock(const void* block) {
  OwnedBlocks& owned = Owned();
  std::lock_guard guard(owned.lock);
  return owned.blocks.count(block) != 0;
}

uint8_t* Allocate(size_t bytes) {
  auto* block = static_cast<uint8_t*>(std::malloc(bytes));
  if (!block) FatalError("Out of memory");
  return block;
}

// Keeps the first min(old, new) bytes; bytes beyond the old size are zero.
uint8_t* Resize(void* block, size_t oldBytes, size_t newBytes) {
  auto* resized = static_cast<uint8_t*>(std::realloc(block, newBytes));
  if (!resized) FatalError("Out of memory");
  if (newBytes > oldBytes) std::memset(resized + oldBytes, 0, newBytes - oldBytes);
  return resized;
}

}  // namespace

int32_t ElementSize(VariableType type) {
  switch (type) {
    case VariableType::String:
    case VariableType::Component:
      return int32_t(sizeof(void*));
    case VariableType::Byte:
      return 1;
    case VariableType::Matrix:
      return 64;
    case VariableType::Vector2:
      return 8;
    case VariableType::Vector3:
      return 12;
    case VariableType::Vector4:
      return 16;
    default:
      return 4;
  }
}

void TDefineVariableBase::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddByte("VariableType", VariableType).Describe("the variable's type");
}

void TDefineVariable::DefineProperties(TKPropertyList& list) {
  TDefineVariableBase::DefineProperties(list);
  list.AddFloat("FloatValue", FloatValue).MarkTransient().Describe("value of a float variable");
  list.AddInteger("IntValue", IntValue).MarkTransient().Describe("value of an integer variable");
  list.AddString("StringValue", StringValue).MarkTransient().MarkManagedRoot().Describe("value of a string variable");
  list.AddComponentRef("ComponentValue", ComponentValue)
      .MarkTransient()
      .Describe("value of a component reference variable");
  list.AddByte("ByteValue", ByteValue).MarkTransient().Describe("value of a byte variable");
  list.AddPointer("PointerValue", PointerValue)
      .MarkTransient()
      .MarkManagedRoot()
      .Describe("value of a pointer variable");
}

void TDefineVariable::AfterLoad() {
  const auto type = voxa::VariableType(VariableType);
  if ((type == voxa::VariableType::Matrix || IsVectorType(type)) && !PointerValue) PointerValue = CreateTempArray(type);
}

void TDefineConstant::DefineProperties(TKPropertyList& list) {
  TDefineVariableBase::DefineProperties(list);
  list.AddFloat("FloatValue", FloatValue).Describe("value of a float constant");
  list.AddInteger("IntValue", IntValue).Describe("value of an integer constant");
  list.AddString("StringValue", StringValue).Describe("value of a string constant");
  list.AddByte("ByteValue", ByteValue).Describe("value of a byte constant");
}

void TExpStringConstant::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddString("Value", Value).Describe("the string pushed");
}

void TDefineArray::DefineProperties(TKPropertyList& list) {
  TDefineVariableBase::DefineProperties(list);
  list.AddByte("Dimensions", Dimensions).Describe("number of dimensions, 1..3");
  list.AddInteger("Size1", Size1).Describe("size of dimension 1");
  list.AddInteger("Size2", Size2).Describe("size of dimension 2");
  list.AddInteger("Size3", Size3).Describe("size of dimension 3");
  list.AddBoolean("Persistent", Persistent).Describe("Values are stored in the project and loaded with it");
  list.AddBinary("Values", Values).Describe("the stored elements of a persistent array");
}

TDefineArray::~TDefineArray() {
  ReleaseStringRoots();
  if (Data && !IsExternal) std::free(Data);
  // Cleared first, so that the base destruction does not release a freed address.
  if (Values.Data == OwnedValues) Values = {};
  ReleaseOwnedValues();
}

void TDefineArray::AfterLoad() {
  uint8_t* shared = Values.Data;
  if (!shared || shared == OwnedValues || !IsOwnedBlock(shared)) return;
  if (OwnedValues) {
    if (AllocatedData == OwnedValues) {
      ReleaseStringRoots();
      Limit = -1;  // the next GetData registers the roots of the copy
    }
    ReleaseOwnedValues();
  }
  const size_t bytes = size_t(std::max(Values.Size, 0));
  OwnedValuesBytes = std::max<size_t>(bytes, 1);
  OwnedValues = Allocate(OwnedValuesBytes);
  if (bytes) std::memcpy(OwnedValues, shared, bytes);
  RegisterOwned(OwnedValues);
  Values.Data = OwnedValues;
}

void TDefineArray::ForgetDestroyed(const DestroyedComponents& gone) {
  TKComponent::ForgetDestroyed(gone);
  if (voxa::VariableType(AllocatedType) != voxa::VariableType::Component || !AllocatedData) return;
  auto** elements = static_cast<TKComponent**>(AllocatedData);
  for (int32_t i = 0; i < AllocatedCount; i++) gone.Forget(elements[i]);
}

int32_t TDefineArray::ClampedElementCount() const {
  // Clamped at every step: a product this large fails allocation anyway, and
  // the clamp keeps it from wrapping into a small count.
  int64_t count = Size1;
  if (Size2 > 0) count = std::min<int64_t>(count * Size2, INT32_MAX);
  if (Size3 > 0) count = std::min<int64_t>(count * Size3, INT32_MAX);
  return int32_t(count);
}

uint8_t* TDefineArray::GetData() {
  if (ElementCount() != Limit) Reallocate();
  if (Persistent) {
    if (!Values.Data) Reallocate();
    return Values.Data;
  }
  if (!Data) Reallocate();
  return static_cast<uint8_t*>(Data);
}

void TDefineArray::SetExternalData(void* address) {
  if (!IsExternal) {
    if (Data) {
      if (AllocatedData == Data) ReleaseStringRoots();
      std::free(Data);
      DataBytes = 0;
    }
    IsExternal = true;
  }
  Data = address;
}

void TDefineArray::Reallocate() {
  ReleaseStringRoots();
  Limit = ElementCount();
  if (IsExternal) return;
  const auto type = voxa::VariableType(VariableType);
  const size_t bytes = size_t(ElementSize(type)) * size_t(Limit);
  uint8_t* block = Persistent ? ResizeValues(bytes) : ResizeData(bytes);
  AllocatedData = block;
  AllocatedCount = Limit;
  AllocatedType = VariableType;
  if (type == voxa::VariableType::String)
    for (int32_t i = 0; i < Limit; i++) AddManagedRoot(block + size_t(i) * sizeof(const char*));
  // Arrays of numbers are made by the thousand (vector values): only those that
  // hold references are swept.
  if (type == voxa::VariableType::Component) ListReferenceHolder(*this);
}

void TDefineArray::ReleaseStringRoots() {
  if (voxa::VariableType(AllocatedType) == voxa::VariableType::String && AllocatedData)
    for (int32_t i = 0; i < AllocatedCount; i++)
      RemoveManagedRoot(static_cast<uint8_t*>(AllocatedData) + size_t(i) * sizeof(const char*));
  AllocatedCount = 0;
  AllocatedData = nullptr;
}

void TDefineArray::ReleaseOwnedValues() {
  if (!OwnedValues) return;
  UnregisterOwned(OwnedValues);
  std::free(OwnedValues);
  OwnedValues = nullptr;
  OwnedValuesBytes = 0;
}

// Never returns null, so that an empty array still has an address.
uint8_t* TDefineArray::ResizeData(size_t bytes) {
  const size_t capacity = std::max<size_t>(bytes, 1);
  Data = Resize(Data, DataBytes, capacity);
  DataBytes = capacity;
  return static_cast<uint8_t*>(Data);
}

uint8_t* TDefineArray::ResizeValues(size_t bytes) {
  if (bytes > size_t(INT32_MAX)) FatalError("Persistent array too large: " + std::to_string(bytes) + " bytes");
  const size_t capacity = std::max<size_t>(bytes, 1);
  // Someone assigned a different block to Values; ours is no longer in use, and
  // theirs is let go once copied.
  uint8_t* assigned = Values.Data != OwnedValues ? Values.Data : nullptr;
  if (Values.Data != OwnedValues) ReleaseOwnedValues();
  if (OwnedValues) {
    UnregisterOwned(OwnedValues);
    OwnedValues = Resize(OwnedValues, OwnedValuesBytes, capacity);
  } else {
    // Project memory (or any block not ours) is copied, never resized or freed.
    // Stored string and component elements are addresses from another run, so
    // they start null instead.
    OwnedValues = Allocate(capacity);
    size_t kept = 0;
    const auto type = voxa::VariableType(VariableType);
    const bool holdsAddresses = type == voxa::VariableType::String || type == voxa::VariableType::Component;
    if (Values.Data && Values.Size > 0 && !holdsAddresses) kept = std::min(size_t(Values.Size), bytes);
    if (kept) std::memcpy(OwnedValues, Values.Data, kept);
    std::memset(OwnedValues + kept, 0, capacity - kept);
  }
  RegisterOwned(OwnedValues);
  OwnedValuesBytes = capacity;
  Values.Data = OwnedValues;
  Values.Size = int32_t(bytes);
  ReleaseBinaryBlock(assigned);
  return OwnedValues;
}

TDefineArray* CreateManagedArray(uint8_t dimensions, uint8_t elementType, int32_t size1, int32_t size2, int32_t size3) {
  auto* array = Create<TDefineArray>();
  if (!array) FatalError("TDefineArray is not registered");
  array->Dimensions = dimensions;
  array->VariableType = elementType;
  array->Size1 = size1;
  array->Size2 = size2;
  array->Size3 = size3;
  ManagedAddObject(array);
  return array;
}

TDefineArray* CreateTempArray(VariableType type) {
  if (type == VariableType::Matrix) return CreateManagedArray(1, uint8_t(VariableType::Float), 4, 4, 0);
  if (!IsVectorType(type)) return nullptr;
  // A two-, three- or four-vector: as many floats.
  const int32_t floats = int32_t(type) - int32_t(VariableType::Vector2) + 2;
  return CreateManagedArray(0, uint8_t(VariableType::Float), floats, 0, 0);
}

}  // namespace voxa
