// The fourteen property types and, in one row per type, everything that depends
// on the type: its name, how a value moves between a field and a PropertyValue,
// when a value equals its default, and how a stored value is laid out in the
// type's stream of project data. Code that needs per-type behaviour looks the
// row up; the text form adds its own columns in tools/text_format.cpp.
#pragma once

#include <cstdint>
#include <vector>

#include "math/vector_types.h"

namespace voxa {

class TKComponent;
class TKComponentList;
class TKInputStream;

enum class PropType : uint8_t {
  Float = 0,
  Scalar = 1,
  Rect = 2,
  Color = 3,
  String = 4,
  ComponentRef = 5,
  Integer = 6,
  Vector3 = 7,
  ComponentList = 8,
  Byte = 9,
  Boolean = 10,
  Expression = 11,
  Binary = 12,
  Pointer = 13,
};
constexpr int kPropTypeCount = 14;

// A Binary value's bytes are never owned by the component holding them: project
// memory lives for the process, and blocks the runtime makes are counted by their
// holders (core/binary_blocks.h).
struct TBinary {
  int32_t Size = 0;
  uint8_t* Data = nullptr;
};

// Large enough for any property value; the unit values move in.
union PropertyValue {
  float Float;
  float Floats[4];
  Vector3 Vec3;
  Color Col;
  Rect Rectangle;
  const char* String;
  TKComponent* Component;
  TKComponentList* List;
  void* Pointer;
  int32_t Integer;
  uint8_t Byte;
  TBinary Binary;
  uint8_t Bytes[16];

  PropertyValue() : Bytes{} {}
};
static_assert(sizeof(PropertyValue) == 16);

// The shared zero byte every String field points to instead of null.
extern const char EmptyString[1];

// What reading one value from its type stream ran into.
enum class StreamReadStatus : uint8_t { Ok, StreamEnds, NoTerminator, BinaryPastEnd };
// What keeps a value out of its type stream.
enum class StreamWriteStatus : uint8_t { Ok, MaskByteInString, ReferenceWithoutId };

struct PropTypeInfo {
  const char* Name;
  // Bytes copied between the field and a PropertyValue. A list field holds the
  // pointer to its list, which is read but never replaced.
  int CopyWidth;
  // ComponentList and Expression: the field owns a list, whose component records
  // follow the owner's in the main stream.
  bool IsList;
  // A stored value lies in the stream of its type.
  bool InTypeStream;
  bool (*EqualsDefault)(const PropertyValue& value, const PropertyValue& standard);
  // Reads the next stored value. A reference comes back as its raw object id in
  // the pointer, to be resolved once the whole tree exists.
  StreamReadStatus (*ReadStored)(TKInputStream& stream, PropertyValue& value);
  // Appends the stored form; a reference is written as its target's ObjId.
  StreamWriteStatus (*WriteStored)(std::vector<uint8_t>& stream, const PropertyValue& value);
};

bool IsValidPropType(PropType type);
// The row of a valid type.
const PropTypeInfo& PropTypeRow(PropType type);

inline bool IsListType(PropType type) { return IsValidPropType(type) && PropTypeRow(type).IsList; }
// Whether project data can hold a value of the type at all (a Pointer never).
inline bool IsStorableType(PropType type) {
  return IsValidPropType(type) && (PropTypeRow(type).IsList || PropTypeRow(type).InTypeStream);
}
const char* PropTypeName(PropType type);
int PropertyCopyWidth(PropType type);

}  // namespace voxa
