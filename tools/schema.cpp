/*
 * Builds a draft-07 JSON Schema of the project text form from the class registry, so it follows
 * the registered classes without a list kept by hand. WriteProjectSchema goes through the class
 * ids, makes a short-lived instance of each registered class to read its property list, and turns
 * the stored properties into schemas with a description, value forms and a default. The
 * definitions refer to one another by name, and if/then entries pick the definition that fits an
 * object's "class". ByteCodesMarkdown walks the same registry with the same filter to list the
 * named byte codes.
 */
#include "tools/schema.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "tools/text_format.h"
#include "vm/builtins.h"
#include "vm/operand_names.h"

namespace voxa {

namespace {

using Json = nlohmann::ordered_json;

const char* const kDefinitions = "#/definitions/";

// Draft-07 ignores keywords that stand beside "$ref", so the reference is an object of its own,
// and callers that need further keywords wrap it in "allOf".
Json Reference(const std::string& definition) { return {{"$ref", kDefinitions + definition}}; }

// Numbers, or the names the text form writes for values JSON has no number for.
Json FloatSchema() { return {{"type", {"number", "string"}}, {"pattern", "^(NaN|Infinity|-Infinity)$"}}; }

// Equal minItems and maxItems fix the length: a color is accepted with four numbers and refused
// with three.
Json FloatsSchema(int count) {
  return {{"type", "array"}, {"items", FloatSchema()}, {"minItems", count}, {"maxItems", count}};
}

Json ComponentListSchema() { return {{"type", "array"}, {"items", Reference("component")}}; }

// Source text, its lines, or the instructions themselves.
Json ExpressionSchema() {
  return {{"anyOf",
           {{{"type", "string"}},
            {{"type", "array"}, {"items", {{"type", "string"}}}, {"minItems", 1}},
            ComponentListSchema()}}};
}

Json WholeNumberSchema(int64_t low, int64_t high) { return {{"type", "integer"}, {"minimum", low}, {"maximum", high}}; }

// The class a reference must point to, as `voxa classes` names it.
std::string TargetClassName(const TKProperty& property) {
  if (!property.TargetType) return "";
  int status = 0;
  // The type name is mangled under the Itanium C++ ABI. It is demangled and cut after the last
  // "::", so voxa::TModel becomes TModel; if demangling fails, the raw name is used. The buffer
  // comes from malloc, hence std::free as its deleter.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(property.TargetType->name(), nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : property.TargetType->name();
  const size_t scope = name.rfind("::");
  return scope == std::string::npos ? name : name.substr(scope + 2);
}

Json NamesSchema(const Json& number, Json names) { return {{"anyOf", {number, {{"enum", std::move(names)}}}}}; }

Json BuiltinNames(ClassId owner) {
  Json names = Json::array();
  for (const Builtin& builtin : Builtins())
    if (builtin.callClass == owner) names.push_back(builtin.name);
  return names;
}

Json ClassNames() {
  Json names = Json::array();
  for (int id = 0; id < kClassCount; id++)
    if (const TKComponentInfo* info = GetInfoById(id)) names.push_back(info->Name);
  return names;
}

// Numbers and names, each code once as each.
Json CodesSchema(std::span<const char* const> codes) {
  // Two codes named A and B give the enum [0, 1, "A", "B"]. A number past the last name is refused
  // here, while the other naming kinds accept the whole integer range of the property.
  Json values = Json::array();
  for (size_t code = 0; code < codes.size(); code++) values.push_back(code);
  for (const char* name : codes) values.push_back(name);
  return {{"enum", values}};
}

// The value forms of a property, by its type and how its codes are named.
Json ValueSchema(ClassId owner, const TKProperty& property) {
  const OperandNames names = NamesOfOperand(owner, property);
  const bool isByte = property.Type == PropType::Byte;
  const Json number = isByte ? WholeNumberSchema(0, 255) : WholeNumberSchema(INT32_MIN, INT32_MAX);
  // Naming is settled before the type: an operand with named codes, built-ins, classes or property
  // ids returns from this switch, and the type switch below sees unnamed operands alone.
  switch (names.naming) {
    case OperandNaming::Codes:
      return CodesSchema(names.codes);
    case OperandNaming::Builtin:
      return NamesSchema(number, BuiltinNames(owner));
    case OperandNaming::ClassName:
      return NamesSchema(number, ClassNames());
    case OperandNaming::PropId:
      return {{"anyOf", {number, {{"type", "string"}}}}};
    case OperandNaming::None:
      break;
  }
  switch (property.Type) {
    case PropType::Float:
    case PropType::Scalar:
      return FloatSchema();
    case PropType::Rect:
    case PropType::Color:
      return FloatsSchema(4);
    case PropType::Vector3:
      return FloatsSchema(3);
    case PropType::String:
      return {{"type", "string"}};
    case PropType::ComponentRef:
      // minLength applies to strings only, so null still passes while an empty label does not.
      return {{"type", {"string", "null"}}, {"minLength", 1}};
    case PropType::Integer:
    case PropType::Byte:
      return number;
    case PropType::Boolean:
      return {{"type", "boolean"}};
    case PropType::ComponentList:
      return ComponentListSchema();
    case PropType::Expression:
      return ExpressionSchema();
    case PropType::Binary:
      return {{"type", "string"}, {"pattern", "^([A-Za-z0-9+/]{4})*([A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$"}};
    case PropType::Pointer:
      break;
  }
  return false;
}

Json FloatValue(float value) {
  // NaN is the one float unequal to itself. It and the infinities are written with the names
  // FloatSchema accepts, because JSON has no numbers for them.
  if (value != value) return "NaN";
  if (value > 3.4e38f) return "Infinity";
  if (value < -3.4e38f) return "-Infinity";
  return double(value);
}

Json FloatsValue(const float* values, int count) {
  Json array = Json::array();
  for (int i = 0; i < count; i++) array.push_back(FloatValue(values[i]));
  return array;
}

Json DefaultValue(const TKProperty& property) {
  const PropertyValue& value = property.DefaultValue;
  switch (property.Type) {
    case PropType::Float:
    case PropType::Scalar:
      return FloatValue(value.Float);
    case PropType::Rect:
    case PropType::Color:
      return FloatsValue(value.Floats, 4);
    case PropType::Vector3:
      return FloatsValue(value.Floats, 3);
    case PropType::String:
      return "";
    case PropType::Integer:
      return value.Integer;
    case PropType::Byte:
      return value.Byte;
    case PropType::Boolean:
      return value.Byte != 0;
    case PropType::ComponentRef:
      return nullptr;
    default:
      return Json();
  }
}

std::string CodesList(std::span<const char* const> codes) {
  std::string text;
  for (size_t code = 0; code < codes.size(); code++)
    text += (code ? ", " : "") + std::to_string(code) + " " + codes[code];
  return text;
}

std::string PropertyDescription(ClassId owner, const TKProperty& property) {
  std::string text = property.Description;
  const std::string target = TargetClassName(property);
  if (!target.empty()) text += " (the \"name\" of a " + target + ")";
  const OperandNames names = NamesOfOperand(owner, property);
  if (names.naming == OperandNaming::Codes) text += " (" + CodesList(names.codes) + ")";
  return text;
}

Json PropertySchema(ClassId owner, const TKProperty& property) {
  Json schema = {{"description", PropertyDescription(owner, property)}};
  schema.update(ValueSchema(owner, property));
  Json standard = DefaultValue(property);
  // DefaultValue returns null both for types without a default to show and for references. Only
  // for a reference is null a real default, so it is written there and left out elsewhere.
  if (!standard.is_null() || property.Type == PropType::ComponentRef) schema["default"] = standard;
  return schema;
}

// What the text form accepts for a property: stored, and not the id.
bool IsWritten(const TKProperty& property) {
  return property.PropId != 0 && !property.Transient && IsStorableType(property.Type);
}

Json ClassSchema(const TKComponentInfo& info, TKComponent& probe) {
  const ClassId owner = ClassId(info.ClassId);
  // additionalProperties is false below, so whatever an object may hold besides its stored
  // properties has to be entered here by hand: the class, the label, "$schema" and, for a library,
  // its source.
  Json properties = {
      {"class", {{"const", info.Name}}},
      {"name",
       {{"description", "a label that references to this component use"}, {"type", "string"}, {"minLength", 1}}},
      {"$schema",
       {{"description", "the JSON Schema editors check the project with (at the top only)"}, {"type", "string"}}},
  };
  if (owner == ClassId::TKLibrary)
    properties["Source"] = {{"description", "the library's functions as source text, or its lines"},
                            {"anyOf", {{{"type", "string"}}, {{"type", "array"}, {"items", {{"type", "string"}}}}}}};
  for (const TKProperty* property : probe.Properties())
    if (IsWritten(*property)) properties[property->Name] = PropertySchema(owner, *property);
  return {{"description", ClassDescriptionOf(info.ClassId)},
          {"type", "object"},
          {"properties", properties},
          {"additionalProperties", false}};
}

// Any component at the top; nested ones may not carry "$schema".
Json ComponentSchemas(Json& definitions) {
  Json dispatch = Json::array();
  for (int id = 0; id < kClassCount; id++) {
    const TKComponentInfo* info = GetInfoById(id);
    if (!info) continue;
    // The instance belongs to no list and is freed at the end of the turn; it exists so that its
    // property list can be read.
    std::unique_ptr<TKComponent> probe(CreateComponent(id, nullptr));
    definitions[info->Name] = ClassSchema(*info, *probe);
    // An entry reads "if class is X, then the X definition applies"; entries for other classes
    // pass without effect. An object with no "class" meets every condition, and the "required"
    // below reports what it lacks.
    dispatch.push_back(
        {{"if", {{"properties", {{"class", {{"const", info->Name}}}}}}}, {"then", Reference(info->Name)}});
  }
  definitions["topComponent"] = {
      {"type", "object"},
      {"required", {"class"}},
      {"properties", {{"class", {{"description", "the component's class"}, {"enum", ClassNames()}}}}},
      {"allOf", dispatch}};
  definitions["component"] = {{"allOf", {Reference("topComponent")}}, {"properties", {{"$schema", false}}}};
  return definitions;
}

}  // namespace

std::string WriteProjectSchema() {
  Json definitions = Json::object();
  ComponentSchemas(definitions);
  const Json schema = {{"$schema", "http://json-schema.org/draft-07/schema#"},
                       {"title", "Voxa project"},
                       {"description", "A project in the text form: one object per component, \"class\" first."},
                       {"allOf", {Reference("topComponent")}},
                       {"definitions", definitions}};
  return schema.dump(1) + "\n";
}

std::string ByteCodesMarkdown() {
  std::string text;
  for (int id = 0; id < kClassCount; id++) {
    const TKComponentInfo* info = GetInfoById(id);
    if (!info) continue;
    std::unique_ptr<TKComponent> probe(CreateComponent(id, nullptr));
    for (const TKProperty* property : probe->Properties()) {
      const OperandNames names = NamesOfOperand(ClassId(id), *property);
      // The filter the schema uses: codes of properties that the text form does not accept are not
      // listed.
      if (names.naming != OperandNaming::Codes || !IsWritten(*property)) continue;
      text += "- `" + std::string(info->Name) + "." + property->Name + "`: " + CodesList(names.codes) + "\n";
    }
  }
  return text;
}

}  // namespace voxa
