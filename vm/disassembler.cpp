/*
 * Renders a code list as readable text. Disassemble walks the list by position and hands each
 * component to DisassembleInstruction, which writes the position, the class name and whatever
 * Operands returns. Operands goes through the instruction's registered properties and chooses a
 * function name, a named code or a plain value for each, while jumps and switch tables get their
 * targets as positions. Instructions are only read, and the helpers share no state.
 */
#include "vm/disassembler.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "core/float_text.h"
#include "vm/builtins.h"
#include "vm/expressions.h"
#include "vm/instructions.h"
#include "vm/operand_names.h"

namespace voxa {

namespace {

// FloatToChars reports its end in result.ptr, so the string is built from that range and needs no
// terminator.
std::string FloatText(float value) {
  char buffer[32];
  auto result = FloatToChars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Distances count from the instruction after the jump, hence the + 1: position 7 with distance 4
// gives "-> 12". The sum is made in 64 bits so that extreme distances cannot overflow.
std::string Target(int32_t position, int32_t distance) {
  return "-> " + std::to_string(int64_t(position) + distance + 1);
}

std::string SwitchTargets(const TExpSwitchTable& table, int32_t position) {
  std::string text = "LowValue=" + std::to_string(table.LowValue) + " HighValue=" + std::to_string(table.HighValue);
  const int64_t entries = int64_t(table.HighValue) - table.LowValue + 1;
  // The table is listed only if its bytes cover each value: LowValue 2 and HighValue 4 make 3
  // entries and need 12 bytes. Otherwise the text just tells how many distances are stored.
  if (entries >= 0 && entries * 4 <= table.Distances.Size && table.Distances.Data) {
    for (int64_t i = 0; i < entries; i++) {
      int32_t distance;
      // Copied byte by byte because binary data need not be aligned for an int32_t.
      std::memcpy(&distance, table.Distances.Data + i * 4, 4);
      text += (i == 0 ? " " : ", ") + std::to_string(table.LowValue + i) + " " + Target(position, distance);
    }
  } else {
    text += " (" + std::to_string(table.Distances.Size / 4) + " distances)";
  }
  return text + ", else " + Target(position, table.DefaultDistance);
}

// "Name=value" for a named code, or the number with "(unknown)".
std::string CodeOperand(TKComponent& instruction, const TKProperty& property) {
  const std::string name = OperandName(instruction, property);
  const PropertyValue value = GetProperty(instruction, property);
  const int32_t code = property.Type == PropType::Integer ? value.Integer : value.Byte;
  // A property id keeps its number even when the name is found, since the name depends on knowing
  // the class it belongs to.
  if (property.Type == PropType::Integer && std::strcmp(property.Name, "PropId") == 0)
    return "PropId=" + std::to_string(code) + (name.empty() ? "" : " (" + name + ")");
  if (name.empty()) return std::string(property.Name) + "=" + std::to_string(code) + " (unknown)";
  return std::string(property.Name) + "=" + name;
}

std::string PlainOperand(TKComponent& instruction, const TKProperty& property, const ComponentDescriber& describe) {
  const PropertyValue value = GetProperty(instruction, property);
  const std::string name = std::string(property.Name) + "=";
  switch (property.Type) {
    case PropType::Float:
    case PropType::Scalar:
      return name + FloatText(value.Float);
    case PropType::Integer:
      return name + std::to_string(value.Integer);
    case PropType::Byte:
      return name + std::to_string(value.Byte);
    case PropType::Boolean:
      // An empty result makes Operands drop the operand, so false booleans, like null references
      // below, do not appear in the line at all.
      return value.Byte ? name + "true" : "";
    case PropType::String:
      return name + "\"" + (value.String ? value.String : "") + "\"";
    case PropType::ComponentRef:
      return value.Component ? name + describe(*value.Component) : "";
    case PropType::Binary:
      return name + std::to_string(value.Binary.Size) + " bytes";
    default:
      return "";
  }
}

std::string Operands(TKComponent& instruction, int32_t position, const ComponentDescriber& describe) {
  const ClassId classId = instruction.GetClassId();
  if (classId == ClassId::TExpSwitchTable)
    return SwitchTargets(static_cast<const TExpSwitchTable&>(instruction), position);
  std::string text;
  auto add = [&](const std::string& operand) {
    if (!operand.empty()) text += (text.empty() ? "" : " ") + operand;
  };
  for (const TKProperty* property : instruction.Properties()) {
    if (property->PropId == 0 || property->Transient) continue;
    const std::string name = property->Name;
    if (classId == ClassId::TExpJump && name == "Distance") continue;
    // An unconditional jump compares nothing, so its OperandType would only mislead the reader.
    if (classId == ClassId::TExpJump && name == "OperandType" &&
        static_cast<const TExpJump&>(instruction).Kind == uint8_t(JumpKind::Always))
      continue;
    if (name == "FunctionId") {
      // A call is read as the function's name.
      const std::string function = OperandName(instruction, *property);
      add(function.empty() ? CodeOperand(instruction, *property) : function);
    } else if (HasOperandNames(instruction, *property)) {
      add(CodeOperand(instruction, *property));
    } else {
      add(PlainOperand(instruction, *property, describe));
    }
  }
  // Distance was skipped in the loop and comes last here, as a position.
  if (classId == ClassId::TExpJump) add(Target(position, static_cast<const TExpJump&>(instruction).Distance));
  return text;
}

}  // namespace

std::string DisassembleInstruction(TKComponent& instruction, int32_t position, const ComponentDescriber& describe) {
  char number[16];
  std::snprintf(number, sizeof number, "%4d", position);
  const TKComponentInfo* info = GetInfo(instruction);
  std::string line = std::string(number) + "  " + (info ? info->Name : "?");
  // This test has to precede the static_cast to TExpBase below, because a list can hold any
  // component.
  if (!dynamic_cast<TExpBase*>(&instruction)) return line + "  (not an instruction)";
  const std::string operands = Operands(instruction, position, describe);
  if (!operands.empty()) line += "  " + operands;
  if (!RowFor(static_cast<const TExpBase&>(instruction))) line += "  (not executable)";
  return line;
}

std::string Disassemble(const TKComponentList& code, const ComponentDescriber& describe,
                        const std::map<int32_t, std::string>& entries) {
  std::string text;
  for (int32_t i = 0; i < code.Count; i++) {
    // The label goes before its instruction; an entry at or beyond Count matches no position and
    // is not printed.
    if (auto entry = entries.find(i); entry != entries.end()) text += entry->second + ":\n";
    text += DisassembleInstruction(*code.At(i), i, describe) + "\n";
  }
  return text;
}

}  // namespace voxa
