// Names for the code-valued operands of instructions and variables: the Kind,
// Access, OperandType and ElementType codes, variable types, built-in function
// ids, property ids and the class an invocation creates; and the byte codes that
// component properties name (TKProperty::CodeNames). The text form reads them
// (and with --names writes them); the disassembler prints them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/component.h"

namespace voxa {

class TExpLoadPropOffset;

enum class OperandNaming : uint8_t { None, Codes, Builtin, PropId, ClassName };

struct OperandNames {
  OperandNaming naming = OperandNaming::None;
  std::span<const char* const> codes;  // OperandNaming::Codes: the names of 0, 1, 2 ...
};

// How a property of the class names its values, for tools that list them.
OperandNames NamesOfOperand(ClassId owner, const TKProperty& property);

// Whether the property holds a code that has names.
bool HasOperandNames(const TKComponent& component, const TKProperty& property);

// The name of the value the property holds; empty when it has none (a code
// outside the list, a PropId whose class the code does not show).
std::string OperandName(TKComponent& component, const TKProperty& property);

struct OperandValue {
  bool ok = false;
  int32_t value = 0;
  std::string error;  // when not ok: what is wrong with the name
};

// The code a name stands for. A PropId is a property name of the class the code
// shows, or "Class.Property".
OperandValue OperandFromName(TKComponent& component, const TKProperty& property, const std::string& name);

// The class of the component a property-offset instruction meets, where the code
// shows it: the component loaded by the instruction just before, or the current
// model. Null where it cannot be told.
const TKComponentInfo* ClassBeforePropOffset(const TExpLoadPropOffset& instruction);

}  // namespace voxa
