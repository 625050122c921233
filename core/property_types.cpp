/*
 * Holds one constant table with a row per property type, and the small functions its rows point
 * to. A caller looks up the row by type code and calls through it, so the code around it needs no
 * switch on the type. Default tests compare two PropertyValues; readers fill a PropertyValue from
 * a type stream; writers append to a byte vector. Readers and writers report trouble as a status
 * and leave it to the caller to raise an error. Rows with InStream false have null readers and
 * writers, so check InTypeStream before calling through them.
 */
#include "core/property_types.h"

#include <cmath>
#include <cstring>

#include "core/assert.h"
#include "core/component.h"
#include "core/project_reader.h"

namespace voxa {

// A namespace-scope const is private to its source file by default; the extern declaration in the
// header gives all files this one address.
const char EmptyString[1] = {0};

namespace {

// Default tests ---------------------------------------------------------------

bool FloatEqualsDefault(const PropertyValue& value, const PropertyValue& standard) {
  // Float comparison: -0.0 equals 0.0, and a NaN differs from everything, even from a NaN default.
  return value.Float == standard.Float;
}

// Compared as words, not floats: -0.0 differs from 0.0 and NaN equals itself.
bool WordsEqualDefault(const PropertyValue& value, const PropertyValue& standard) {
  return std::memcmp(value.Floats, standard.Floats, 16) == 0;
}

// Looks at the pointer, not the text: a String that points to EmptyString is not null and so does
// not count as default.
bool IsNullPointer(const PropertyValue& value, const PropertyValue&) { return value.Pointer == nullptr; }

bool IntegerEqualsDefault(const PropertyValue& value, const PropertyValue& standard) {
  return value.Integer == standard.Integer;
}

// Compared as floats, unlike Rect and Color: -0.0 equals 0.0, and a NaN in x, y or z makes the
// values differ.
bool Vector3EqualsDefault(const PropertyValue& value, const PropertyValue& standard) {
  return value.Vec3.x == standard.Vec3.x && value.Vec3.y == standard.Vec3.y && value.Vec3.z == standard.Vec3.z;
}

// A list that was never made and one without entries both count as default; the standard value
// plays no part.
bool ListIsEmpty(const PropertyValue& value, const PropertyValue&) {
  return value.List == nullptr || value.List->Count == 0;
}

bool ByteEqualsDefault(const PropertyValue& value, const PropertyValue& standard) {
  return value.Byte == standard.Byte;
}

// Every nonzero byte means true, so 1 and 255 are equal here although their bytes differ.
bool BooleanEqualsDefault(const PropertyValue& value, const PropertyValue& standard) {
  return (value.Byte == 0) == (standard.Byte == 0);
}

bool BinaryIsEmpty(const PropertyValue& value, const PropertyValue&) { return value.Binary.Size == 0; }

// Reading stored values -------------------------------------------------------

template <int Width>
StreamReadStatus ReadRaw(TKInputStream& stream, PropertyValue& value) {
  // All union members start at the same address, so filling Bytes sets whichever member the type
  // uses. The bytes are taken in the machine's own order; Width may not exceed 16.
  return stream.Read(value.Bytes, Width) ? StreamReadStatus::Ok : StreamReadStatus::StreamEnds;
}

template <int Count>
StreamReadStatus ReadUnitBytes(TKInputStream& stream, PropertyValue& value) {
  uint8_t n[Count];
  // The whole group is read before any float is set, so a stream that ends early leaves the value
  // as it was.
  if (!stream.Read(n, Count)) return StreamReadStatus::StreamEnds;
  // Each stored byte becomes a float from 0 to 1: 0 gives 0.0, 51 gives 0.2 and 255 gives 1.0.
  for (int i = 0; i < Count; i++) value.Floats[i] = float(n[i]) / 255.0f;
  return StreamReadStatus::Ok;
}

StreamReadStatus ReadString(TKInputStream& stream, PropertyValue& value) {
  const uint8_t* start = stream.GetCurrentPointer();
  auto* end = static_cast<const uint8_t*>(std::memchr(start, 0, size_t(stream.Remaining())));
  if (!end) return StreamReadStatus::NoTerminator;
  size_t length = size_t(end - start);
  if (length == 0) {
    value.String = EmptyString;
    return StreamReadStatus::Ok;
  }
  // The stored terminator ends the unmasked string where it lies.
  uint8_t* text = stream.InPlace ? stream.TakeInPlace(int64_t(length) + 1) : AllocateProjectMemory(length + 1);
  // Cannot fail: the terminator was found within the remaining bytes, so length + 1 of them are
  // there.
  if (!stream.InPlace) stream.Read(text, int64_t(length) + 1);
  // Stops before the terminator, which is stored unmasked; masking it would turn 0 into 0xA5 and
  // leave the string without an end. A stored 0xE4 becomes 0x41, the letter A.
  for (size_t i = 0; i < length; i++) text[i] ^= kStringMask;
  value.String = reinterpret_cast<const char*>(text);
  return StreamReadStatus::Ok;
}

StreamReadStatus ReadReference(TKInputStream& stream, PropertyValue& value) {
  int32_t id;
  if (!stream.Read(&id, 4)) return StreamReadStatus::StreamEnds;
  // The pointer holds a number and must not be followed before it is resolved. Id 0 gives null,
  // which is what WriteReference stores for an empty reference.
  value.Pointer = reinterpret_cast<void*>(intptr_t(id));
  return StreamReadStatus::Ok;
}

// On BinaryPastEnd the value keeps the size the data claims.
StreamReadStatus ReadBinary(TKInputStream& stream, PropertyValue& value) {
  TBinary& binary = value.Binary;
  if (!stream.Read(&binary.Size, 4)) return StreamReadStatus::StreamEnds;
  // A negative size is read as an empty value, and no data bytes are taken for it.
  if (binary.Size <= 0) {
    binary.Size = 0;
    return StreamReadStatus::Ok;
  }
  // Tested before memory is allocated, so a huge claimed size costs nothing.
  if (binary.Size > stream.Remaining()) return StreamReadStatus::BinaryPastEnd;
  if (stream.InPlace) {
    binary.Data = stream.TakeInPlace(binary.Size);
    return StreamReadStatus::Ok;
  }
  binary.Data = AllocateProjectMemory(size_t(binary.Size));
  stream.Read(binary.Data, binary.Size);
  return StreamReadStatus::Ok;
}

// Writing stored values -------------------------------------------------------

void Append(std::vector<uint8_t>& out, const void* bytes, size_t count) {
  const auto* begin = static_cast<const uint8_t*>(bytes);
  // The bytes must not lie inside out itself, since the insertion may move its storage.
  out.insert(out.end(), begin, begin + count);
}

uint8_t UnitToByte(float value) {
  // Undoes the division in ReadUnitBytes: a float read from byte 51 scales back to about 51 and
  // rounds to 51 again.
  float scaled = std::nearbyint(value * 255.0f);
  // Written as a negation so that NaN also ends here as 0; converting NaN or a negative float to
  // uint8_t is undefined. Values above 1 end as 255 below.
  if (!(scaled > 0)) return 0;
  return scaled >= 255 ? 255 : uint8_t(scaled);
}

template <int Width>
StreamWriteStatus WriteRaw(std::vector<uint8_t>& out, const PropertyValue& value) {
  Append(out, value.Bytes, Width);
  return StreamWriteStatus::Ok;
}

template <int Count>
StreamWriteStatus WriteUnitBytes(std::vector<uint8_t>& out, const PropertyValue& value) {
  for (int i = 0; i < Count; i++) out.push_back(UnitToByte(value.Floats[i]));
  return StreamWriteStatus::Ok;
}

// A masked byte of zero would end the string early, so the mask byte itself
// cannot be stored.
StreamWriteStatus WriteString(std::vector<uint8_t>& out, const PropertyValue& value) {
  // The string must not be null. The mask byte is looked for before anything is appended, so a
  // refused string leaves the stream unchanged.
  size_t length = std::strlen(value.String);
  if (std::memchr(value.String, kStringMask, length)) return StreamWriteStatus::MaskByteInString;
  for (size_t i = 0; i < length; i++) out.push_back(uint8_t(value.String[i]) ^ kStringMask);
  out.push_back(0);
  return StreamWriteStatus::Ok;
}

StreamWriteStatus WriteReference(std::vector<uint8_t>& out, const PropertyValue& value) {
  int32_t id = 0;
  if (value.Component) {
    id = value.Component->ObjId;
    // Only positive ids are written, which keeps 0 free to mean no target.
    if (id <= 0) return StreamWriteStatus::ReferenceWithoutId;
  }
  Append(out, &id, 4);
  return StreamWriteStatus::Ok;
}

StreamWriteStatus WriteBinary(std::vector<uint8_t>& out, const PropertyValue& value) {
  Append(out, &value.Binary.Size, 4);
  // An empty value is just its four size bytes.
  if (value.Binary.Size > 0) Append(out, value.Binary.Data, size_t(value.Binary.Size));
  return StreamWriteStatus::Ok;
}

// Width in memory, not in the data: on a 64-bit system a reference copies 8 bytes to its field but
// takes 4 in its stream.
constexpr int kPointerWidth = int(sizeof(void*));

// clang-format off
constexpr PropTypeInfo kPropTypes[kPropTypeCount] = {
  // Name            CopyWidth              IsList InStream EqualsDefault          ReadStored          WriteStored
  {"Float",          4,                     false, true,    FloatEqualsDefault,    ReadRaw<4>,         WriteRaw<4>},
  {"Scalar",         4,                     false, true,    FloatEqualsDefault,    ReadUnitBytes<1>,   WriteUnitBytes<1>},
  {"Rect",           16,                    false, true,    WordsEqualDefault,     ReadRaw<16>,        WriteRaw<16>},
  {"Color",          16,                    false, true,    WordsEqualDefault,     ReadUnitBytes<4>,   WriteUnitBytes<4>},
  {"String",         kPointerWidth,         false, true,    IsNullPointer,         ReadString,         WriteString},
  {"ComponentRef",   kPointerWidth,         false, true,    IsNullPointer,         ReadReference,      WriteReference},
  {"Integer",        4,                     false, true,    IntegerEqualsDefault,  ReadRaw<4>,         WriteRaw<4>},
  {"Vector3",        12,                    false, true,    Vector3EqualsDefault,  ReadRaw<12>,        WriteRaw<12>},
  {"ComponentList",  kPointerWidth,         true,  false,   ListIsEmpty,           nullptr,            nullptr},
  {"Byte",           1,                     false, true,    ByteEqualsDefault,     ReadRaw<1>,         WriteRaw<1>},
  {"Boolean",        1,                     false, true,    BooleanEqualsDefault,  ReadRaw<1>,         WriteRaw<1>},
  {"Expression",     kPointerWidth,         true,  false,   ListIsEmpty,           nullptr,            nullptr},
  {"Binary",         int(sizeof(TBinary)),  false, true,    BinaryIsEmpty,         ReadBinary,         WriteBinary},
  {"Pointer",        kPointerWidth,         false, false,   IsNullPointer,         nullptr,            nullptr},
};
// clang-format on

}  // namespace

// The enum's underlying type is unsigned, so the upper bound is enough: 13 passes, 14 does not.
bool IsValidPropType(PropType type) { return int(type) < kPropTypeCount; }

const PropTypeInfo& PropTypeRow(PropType type) {
  VOXA_ASSERT(IsValidPropType(type), "property type code out of range");
  // The code is the row index, so the rows must stay in the order of PropType: Vector3 has code 7
  // and is the eighth row.
  return kPropTypes[int(type)];
}

// Accepts codes out of range, unlike PropTypeRow, so it can name the type in a message about a bad
// code.
const char* PropTypeName(PropType type) { return IsValidPropType(type) ? PropTypeRow(type).Name : "invalid"; }

int PropertyCopyWidth(PropType type) { return IsValidPropType(type) ? PropTypeRow(type).CopyWidth : 0; }

}  // namespace voxa
