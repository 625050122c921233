/*
 * Exercises the table that describes each property type: how a value is written to and read from
 * its stream, and when it counts as the default. Small helpers fill one member of a PropertyValue,
 * and two case tables feed these values through the row functions and IsDefaultValue. Values or
 * data that the streams cannot represent must come back as a status the caller can tell apart.
 */
#include "core/property_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/behaviour.h"
#include "core/component.h"
#include "core/project_reader.h"

namespace voxa {
namespace {

// Components not given are 0, so a one-float type can use the same helper as a rectangle.
PropertyValue Floats(float a, float b = 0, float c = 0, float d = 0) {
  PropertyValue value;
  value.Floats[0] = a;
  value.Floats[1] = b;
  value.Floats[2] = c;
  value.Floats[3] = d;
  return value;
}

PropertyValue WithInteger(int32_t integer) {
  PropertyValue value;
  value.Integer = integer;
  return value;
}

PropertyValue WithByte(uint8_t byte) {
  PropertyValue value;
  value.Byte = byte;
  return value;
}

// The pointer members share storage, so this helper also sets a string, a reference or a list. It
// stores just the address, so what it points at must outlive the value.
PropertyValue WithPointer(const void* pointer) {
  PropertyValue value;
  value.Pointer = const_cast<void*>(pointer);
  return value;
}

// What a stored value must read back as; strings and binaries are copied out of
// the data, so they compare by content.
bool SameValue(PropType type, const PropertyValue& a, const PropertyValue& b) {
  switch (type) {
    case PropType::String:
      return std::strcmp(a.String, b.String) == 0;
    case PropType::Binary:
      // The sizes are compared first, so memcmp does not run past the shorter block.
      return a.Binary.Size == b.Binary.Size && std::memcmp(a.Binary.Data, b.Binary.Data, size_t(a.Binary.Size)) == 0;
    default:
      // Comparing the type's full width byte by byte checks the exact bit pattern, so a -0.0 read
      // back as 0.0 would fail.
      return std::memcmp(a.Bytes, b.Bytes, size_t(PropertyCopyWidth(type))) == 0;
  }
}

struct TypeCase {
  PropType type;
  const char* name;
  bool isList;
  bool inTypeStream;
  PropertyValue stored;  // a value that survives its stream form exactly
};

// The values are chosen to come back bit for bit. Color channels are kept as bytes, for instance,
// so 51 / 255 is stored as 51 and returns unchanged, while 0.3 falls between two steps and would
// not.
TEST(PropertyTypes, EveryTypesValueSurvivesItsStreamForm) {
  // The zero in the middle shows that the stored size, not a terminator, bounds a binary.
  static uint8_t bytes[] = {1, 2, 3, 0, 0xA5 ^ 1};
  PropertyValue binary;
  binary.Binary = {int32_t(sizeof bytes), bytes};
  TKComponent target;
  target.ObjId = 7;
  // Reading a value does not resolve references: id 7 comes back in the pointer member as the
  // number 7, and turning it into a component is a later step.
  PropertyValue rawId = WithPointer(reinterpret_cast<void*>(intptr_t(7)));
  // clang-format off
  const TypeCase cases[kPropTypeCount] = {
    {PropType::Float,         "Float",         false, true,  Floats(-1.5e-30f)},
    {PropType::Scalar,        "Scalar",        false, true,  Floats(128 / 255.0f)},
    {PropType::Rect,          "Rect",          false, true,  Floats(-0.5f, 0.25f, INFINITY, -0.0f)},
    {PropType::Color,         "Color",         false, true,  Floats(1, 0, 51 / 255.0f, 254 / 255.0f)},
    {PropType::String,        "String",        false, true,  WithPointer("caf\xe9 \x01")},
    {PropType::ComponentRef,  "ComponentRef",  false, true,  WithPointer(&target)},
    {PropType::Integer,       "Integer",       false, true,  WithInteger(INT32_MIN)},
    {PropType::Vector3,       "Vector3",       false, true,  Floats(1, -2, 3.25f)},
    {PropType::ComponentList, "ComponentList", true,  false, {}},
    {PropType::Byte,          "Byte",          false, true,  WithByte(200)},
    {PropType::Boolean,       "Boolean",       false, true,  WithByte(255)},
    {PropType::Expression,    "Expression",    true,  false, {}},
    {PropType::Binary,        "Binary",        false, true,  binary},
    {PropType::Pointer,       "Pointer",       false, false, {}},
  };
  // clang-format on
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PropTypeInfo& row = PropTypeRow(c.type);
    EXPECT_STREQ(row.Name, c.name);
    EXPECT_EQ(row.IsList, c.isList);
    EXPECT_EQ(IsListType(c.type), c.isList);
    EXPECT_EQ(row.InTypeStream, c.inTypeStream);
    // Lists and raw pointers have no type stream, so the row checks above are all that applies to
    // them.
    if (!row.InTypeStream) continue;
    std::vector<uint8_t> stream;
    ASSERT_EQ(row.WriteStored(stream, c.stored), StreamWriteStatus::Ok);
    auto input = TKInputStream::CreateFromMemory(stream.data(), int64_t(stream.size()));
    PropertyValue read;
    ASSERT_EQ(row.ReadStored(*input, read), StreamReadStatus::Ok);
    EXPECT_EQ(input->Remaining(), 0) << "the reader takes exactly what the writer wrote";
    // A reference is written as its target's id and read back as that raw id.
    EXPECT_TRUE(SameValue(c.type, read, c.type == PropType::ComponentRef ? rawId : c.stored));
  }
}

TEST(PropertyTypes, ValuesTheStreamsCannotHoldAreRefused) {
  std::vector<uint8_t> stream;
  // 0xA5 is the mask byte itself, and a byte XORed with itself gives 0, so the writer refuses a
  // string containing it.
  EXPECT_EQ(PropTypeRow(PropType::String).WriteStored(stream, WithPointer("a\xa5")),
            StreamWriteStatus::MaskByteInString);
  TKComponent unnumbered;
  // The component was given no id, so there is no number to write that could be resolved on
  // reading.
  EXPECT_EQ(PropTypeRow(PropType::ComponentRef).WriteStored(stream, WithPointer(&unnumbered)),
            StreamWriteStatus::ReferenceWithoutId);
  // A refused value is refused whole: not even the valid "a" has been appended.
  EXPECT_TRUE(stream.empty());

  // A size of 10, low byte first, followed by just two data bytes.
  const uint8_t claimsTen[] = {10, 0, 0, 0, 1, 2};
  auto input = TKInputStream::CreateFromMemory(claimsTen, sizeof claimsTen);
  PropertyValue value;
  EXPECT_EQ(PropTypeRow(PropType::Binary).ReadStored(*input, value), StreamReadStatus::BinaryPastEnd);
  // One masked character, then the end of the data.
  const uint8_t unterminated[] = {'a' ^ kStringMask};
  input = TKInputStream::CreateFromMemory(unterminated, sizeof unterminated);
  EXPECT_EQ(PropTypeRow(PropType::String).ReadStored(*input, value), StreamReadStatus::NoTerminator);
  // Three bytes are fewer than one 4-byte float, let alone the 12 bytes of a Vector3.
  input = TKInputStream::CreateFromMemory(claimsTen, 3);
  EXPECT_EQ(PropTypeRow(PropType::Vector3).ReadStored(*input, value), StreamReadStatus::StreamEnds);
  EXPECT_EQ(input->Position, 0) << "a short read moves nothing";
}

struct DefaultCase {
  const char* what;
  PropType type;
  PropertyValue standard;
  PropertyValue value;
  bool isDefault;
};

// Float and Vector3 compare as numbers, so -0 equals 0, and a NaN float does not match itself.
// Rect and Color compare bits: 0 is 0x00000000 and -0 is 0x80000000, so they differ, while a NaN
// equals the same NaN. Lists are default when empty, whatever their address; strings and
// references are default when null. Booleans compare by truth, so 1 matches 255.
TEST(PropertyTypes, EachTypeDecidesWhatEqualsItsDefault) {
  // Also serves as a non-null address in the reference and pointer cases, where what it points at
  // does not matter.
  TKComponentList empty;
  std::unique_ptr<TLogicalGroup> group(Create<TLogicalGroup>());
  Create<TLogicalGroup>(group->Children);
  TKComponentList& filled = *group->Children;
  // clang-format off
  const DefaultCase cases[] = {
    {"float -0 equals 0",              PropType::Float,         Floats(0),          Floats(-0.0f),        true},
    {"float NaN is never equal",       PropType::Float,         Floats(NAN),        Floats(NAN),          false},
    {"scalar compares as float",       PropType::Scalar,        Floats(0.5f),       Floats(0.5f),         true},
    {"rect -0 differs bit for bit",    PropType::Rect,          Floats(0, 1, 2, 3), Floats(-0.0f, 1, 2, 3), false},
    {"rect NaN equals the same bits",  PropType::Rect,          Floats(NAN),        Floats(NAN),          true},
    {"color -0 differs bit for bit",   PropType::Color,         Floats(0, 0, 0, 1), Floats(0, 0, -0.0f, 1), false},
    {"color equal words",              PropType::Color,         Floats(0.4f, 0.4f, 0.4f, 1), Floats(0.4f, 0.4f, 0.4f, 1), true},
    {"null string is default",         PropType::String,        {},                 WithPointer(nullptr), true},
    {"empty string is not",            PropType::String,        {},                 WithPointer(EmptyString), false},
    {"null reference is default",      PropType::ComponentRef,  {},                 WithPointer(nullptr), true},
    {"a reference is not",             PropType::ComponentRef,  {},                 WithPointer(&empty),  false},
    {"integer equal",                  PropType::Integer,       WithInteger(-1),    WithInteger(-1),      true},
    {"integer different",              PropType::Integer,       WithInteger(-1),    WithInteger(0),       false},
    {"vector -0 equals 0",             PropType::Vector3,       Floats(0, 0, 10),   Floats(-0.0f, 0, 10), true},
    {"vector different",               PropType::Vector3,       Floats(0, 0, 10),   Floats(0, 0, 9),      false},
    {"empty list is default",          PropType::ComponentList, {},                 WithPointer(&empty),  true},
    {"list with a member is not",      PropType::ComponentList, {},                 WithPointer(&filled), false},
    {"empty code list is default",     PropType::Expression,    {},                 WithPointer(&empty),  true},
    {"byte equal",                     PropType::Byte,          WithByte(2),        WithByte(2),          true},
    {"byte different",                 PropType::Byte,          WithByte(2),        WithByte(3),          false},
    {"boolean 1 equals 255",           PropType::Boolean,       WithByte(255),      WithByte(1),          true},
    {"boolean 0 differs from 255",     PropType::Boolean,       WithByte(255),      WithByte(0),          false},
    {"binary of size 0 is default",    PropType::Binary,        {},                 {},                   true},
    {"null pointer is default",        PropType::Pointer,       {},                 WithPointer(nullptr), true},
    {"a pointer is not",               PropType::Pointer,       {},                 WithPointer(&empty),  false},
  };
  // clang-format on
  for (const DefaultCase& c : cases) {
    TKProperty property;
    property.Type = c.type;
    property.DefaultValue = c.standard;
    EXPECT_EQ(IsDefaultValue(property, c.value), c.isDefault) << c.what;
  }
  PropertyValue sized;
  // Data is left unset here: a nonzero size is enough to make a binary differ from the default.
  sized.Binary.Size = 1;
  TKProperty binary;
  binary.Type = PropType::Binary;
  EXPECT_FALSE(IsDefaultValue(binary, sized));
  TKProperty invalid;
  // The valid types run from 0 to 13, so 14 is the first value past the table. Both the comparison
  // and the name lookup must answer for it without a row to consult.
  invalid.Type = PropType(14);
  EXPECT_FALSE(IsDefaultValue(invalid, PropertyValue())) << "an invalid type compares as not default";
  EXPECT_STREQ(PropTypeName(PropType(14)), "invalid");
}

}  // namespace
}  // namespace voxa
