/*
 * Translates between the numbers held by instruction operands and the names that stand for them in
 * text, in both directions. A lookup by class and property name picks a naming scheme, and the
 * scheme decides how to go from number to name and back: an index into a list of names, the table
 * of built-ins, a property of the class at hand, or a class name. Both directions share that
 * lookup, so an operand has a scheme either both ways or not at all. Reading a name reports
 * failure as a result with a message, while printing a number without a name gives an empty
 * string.
 */
#include "vm/operand_names.h"

#include <cstring>
#include <optional>
#include <span>

#include "vm/builtins.h"
#include "vm/codes.h"
#include "vm/expressions.h"

namespace voxa {

namespace {

using Naming = OperandNaming;

// One row ties a property of one class to the way its values are named. The owner is matched by
// exact class id, so a row does not cover classes derived from it.
struct NamedField {
  ClassId owner;
  const char* property;
  Naming naming;
  std::span<const char* const> names;  // Naming::Codes
};

// clang-format off
const NamedField kNamedFields[] = {
    {ClassId::TExpOpBinaryFloat,    "Kind",          Naming::Codes,     CodeNames(FloatOperation{})},
    {ClassId::TExpOpBinaryInt,      "Kind",          Naming::Codes,     CodeNames(IntOperation{})},
    {ClassId::TExpJump,             "Kind",          Naming::Codes,     CodeNames(JumpKind{})},
    {ClassId::TExpJump,             "OperandType",   Naming::Codes,     CodeNames(JumpOperand{})},
    {ClassId::TExpAccessLocal,      "Access",        Naming::Codes,     CodeNames(LocalAccess{})},
    {ClassId::TExpMisc,             "Kind",          Naming::Codes,     CodeNames(MiscKind{})},
    {ClassId::TExpConvert,          "Kind",          Naming::Codes,     CodeNames(ConvertKind{})},
    {ClassId::TExpArrayUtil,        "Kind",          Naming::Codes,     CodeNames(ArrayUtilKind{})},
    {ClassId::TExpArrayUtil,        "ElementType",   Naming::Codes,     CodeNames(VariableType{})},
    {ClassId::TExpInitLocalArray,   "ElementType",   Naming::Codes,     CodeNames(VariableType{})},
    {ClassId::TExpGetRawMemElement, "ElementType",   Naming::Codes,     CodeNames(VariableType{})},
    {ClassId::TExpExternalFuncCall, "ReturnType",    Naming::Codes,     CodeNames(VariableType{})},
    {ClassId::TDefineVariable,      "VariableType",  Naming::Codes,     CodeNames(VariableType{})},
    {ClassId::TDefineConstant,      "VariableType",  Naming::Codes,     CodeNames(VariableType{})},
    {ClassId::TDefineArray,         "VariableType",  Naming::Codes,     CodeNames(VariableType{})},
    {ClassId::TExpFuncCall,         "FunctionId",    Naming::Builtin,   {}},
    {ClassId::TExpPointerFuncCall,  "FunctionId",    Naming::Builtin,   {}},
    {ClassId::TExpMat4FuncCall,     "FunctionId",    Naming::Builtin,   {}},
    {ClassId::TExpLoadPropOffset,   "PropId",        Naming::PropId,    {}},
    {ClassId::TExpInvokeComponent,  "ClassId",       Naming::ClassName, {}},
};
// clang-format on

// The operands above, then the byte codes properties name themselves.
std::optional<NamedField> FindField(ClassId owner, const TKProperty& property) {
  // The table comes first, so a row here wins over names the property carries itself.
  for (const NamedField& field : kNamedFields)
    if (field.owner == owner && std::strcmp(field.property, property.Name) == 0) return field;
  if (!property.CodeNames.empty()) return NamedField{owner, property.Name, Naming::Codes, property.CodeNames};
  return std::nullopt;
}

std::optional<NamedField> FindField(const TKComponent& component, const TKProperty& property) {
  return FindField(component.GetClassId(), property);
}

// Types other than Integer are read through the byte member, so a byte code does not pick up the
// other bytes of the value.
int32_t StoredCode(TKComponent& component, const TKProperty& property) {
  const PropertyValue value = GetProperty(component, property);
  return property.Type == PropType::Integer ? value.Integer : value.Byte;
}

// The property list of a registered class, built on a probe when no instance has.
const TKPropertyList* ClassProperties(const TKComponentInfo& info) {
  // Creating an instance fills in the list that is read back from the same record below; the probe
  // itself is of no further use.
  if (!info.Properties) delete CreateComponent(info.ClassId, nullptr);
  return info.Properties;
}

// The cast needs a TExpLoadPropOffset, which holds because the table gives Naming::PropId to that
// class alone.
std::string PropertyName(TKComponent& component, int32_t propId) {
  const TKComponentInfo* info = ClassBeforePropOffset(static_cast<TExpLoadPropOffset&>(component));
  if (!info) return "";
  const TKProperty* property = ClassProperties(*info)->GetById(propId);
  // Id 0 counts as no property here, as it does in PropIdFromName.
  return property && propId > 0 ? property->Name : "";
}

OperandValue Failure(std::string error) { return {false, 0, std::move(error)}; }

OperandValue PropIdFromName(TKComponent& component, const std::string& name) {
  const TKComponentInfo* info = nullptr;
  std::string propertyName = name;
  // "TModel.Position" splits at the first dot into class "TModel" and property "Position". A name
  // without a dot takes its class from the instruction before.
  if (const size_t dot = name.find('.'); dot != std::string::npos) {
    info = GetInfoByName(name.substr(0, dot).c_str());
    if (!info) return Failure("no class named \"" + name.substr(0, dot) + "\"");
    propertyName = name.substr(dot + 1);
  } else {
    info = ClassBeforePropOffset(static_cast<TExpLoadPropOffset&>(component));
    if (!info)
      return Failure("the class of the component is not known here; write \"Class." + name + "\" for \"" + name + "\"");
  }
  const TKProperty* property = ClassProperties(*info)->GetByName(propertyName.c_str());
  if (!property || property->PropId == 0)
    return Failure(std::string(info->Name) + " has no property \"" + propertyName + "\"");
  return {true, property->PropId, ""};
}

// A known name still fails when another call instruction is the one that calls it, and the message
// then gives both classes.
OperandValue BuiltinFromName(const TKComponent& component, const std::string& name) {
  const Builtin* builtin = FindBuiltin(name);
  if (!builtin) return Failure("no built-in function \"" + name + "\"");
  if (builtin->callClass != component.GetClassId())
    return Failure(name + " is called by " + ClassNameOf(int(builtin->callClass)) + ", not by " +
                   ClassNameOf(int(component.GetClassId())));
  return {true, builtin->id, ""};
}

// The position in the list is the code, so the third name gives 2. The match is exact, and the
// first of two equal names wins.
OperandValue CodeFromName(const NamedField& field, const std::string& name) {
  for (size_t code = 0; code < field.names.size(); code++)
    if (name == field.names[code]) return {true, int32_t(code), ""};
  std::string known;
  for (const char* candidate : field.names) known += (known.empty() ? "" : ", ") + std::string(candidate);
  return Failure("unknown " + std::string(field.property) + " \"" + name + "\" (one of " + known + ")");
}

}  // namespace

bool HasOperandNames(const TKComponent& component, const TKProperty& property) {
  return FindField(component, property).has_value();
}

// Works from the class id alone, without an instance. A property with no names gives the default,
// OperandNaming::None.
OperandNames NamesOfOperand(ClassId owner, const TKProperty& property) {
  const std::optional<NamedField> field = FindField(owner, property);
  if (!field) return {};
  return {field->naming, field->names};
}

std::string OperandName(TKComponent& component, const TKProperty& property) {
  const std::optional<NamedField> field = FindField(component, property);
  if (!field) return "";
  const int32_t code = StoredCode(component, property);
  switch (field->naming) {
    case Naming::Codes:
      return code >= 0 && size_t(code) < field->names.size() ? field->names[size_t(code)] : "";
    case Naming::Builtin: {
      // A built-in called by another instruction class gets no name, so a name printed here is one
      // BuiltinFromName accepts for the same component.
      const Builtin* builtin = FindBuiltin(uint8_t(code));
      return builtin && builtin->callClass == component.GetClassId() ? builtin->name : "";
    }
    case Naming::PropId:
      return PropertyName(component, code);
    case Naming::ClassName: {
      const TKComponentInfo* info = code >= 0 && code < kClassCount ? GetInfoById(code) : nullptr;
      return info ? info->Name : "";
    }
    case Naming::None:
      break;
  }
  return "";
}

// The component is left unchanged; the caller stores the value once ok is true.
OperandValue OperandFromName(TKComponent& component, const TKProperty& property, const std::string& name) {
  const std::optional<NamedField> field = FindField(component, property);
  if (!field) return Failure(std::string(property.Name) + " takes a number, not a name");
  switch (field->naming) {
    case Naming::Codes:
      return CodeFromName(*field, name);
    case Naming::Builtin:
      return BuiltinFromName(component, name);
    case Naming::PropId:
      return PropIdFromName(component, name);
    case Naming::ClassName: {
      const TKComponentInfo* info = GetInfoByName(name.c_str());
      if (!info) return Failure("no class named \"" + name + "\"");
      return {true, info->ClassId, ""};
    }
    case Naming::None:
      break;
  }
  return Failure("no names");
}

// Looks back one instruction and no further. An instruction in no list, or the first in its list,
// has nothing before it and gives null.
const TKComponentInfo* ClassBeforePropOffset(const TExpLoadPropOffset& instruction) {
  const TKComponentList* list = instruction.OwnerList;
  const int32_t index = list ? list->IndexOf(&instruction) : -1;
  if (index <= 0) return nullptr;
  const TKComponent* before = list->At(index - 1);
  if (before->GetClassId() == ClassId::TExpLoadComponent) {
    const TKComponent* loaded = static_cast<const TExpLoadComponent*>(before)->Component;
    return loaded ? GetInfo(*loaded) : nullptr;
  }
  // The answer is TModel itself, whatever class the current model has when the code runs.
  if (before->GetClassId() == ClassId::TExpMisc &&
      static_cast<const TExpMisc*>(before)->Kind == uint8_t(MiscKind::PushModel))
    return GetInfoById(int(ClassId::TModel));
  return nullptr;
}

}  // namespace voxa
