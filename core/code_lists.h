// Byte codes with names: an enum over 0, 1, 2 ... declared from one list, with
// the names the text form, `voxa classes`, the schema and the disassembler use.
// A property that holds such a code names its list (TKProperty::WithCodes).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace voxa {

#define VOXA_CODE_ENUM_ENTRY(name) name,
#define VOXA_CODE_NAME_ENTRY(name) #name,
// CodeNames(Type{}) finds the names.
#define VOXA_DEFINE_CODES(Type, LIST)                                           \
  enum class Type : uint8_t { LIST(VOXA_CODE_ENUM_ENTRY) };                     \
  inline constexpr const char* k##Type##Names[] = {LIST(VOXA_CODE_NAME_ENTRY)}; \
  constexpr std::span<const char* const> CodeNames(Type) { return k##Type##Names; }

template <class Code>
constexpr bool IsKnownCode(int value) {
  return value >= 0 && size_t(value) < CodeNames(Code{}).size();
}

// The enum value of a stored byte, when it is one of the listed codes.
template <class Code>
constexpr std::optional<Code> CodeOf(int value) {
  if (!IsKnownCode<Code>(value)) return std::nullopt;
  return Code(value);
}

template <class Code>
constexpr const char* CodeName(Code code) {
  return IsKnownCode<Code>(int(code)) ? CodeNames(Code{})[size_t(code)] : nullptr;
}

}  // namespace voxa
