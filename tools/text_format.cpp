/*
 * Converts a project's component tree between JSON text, memory and the binary form, while a
 * ProjectDocument records which properties were given and which components are labelled. Text is
 * first parsed into a JsonNode tree; TextReader then creates the components and holds back
 * references, operand names and script sources until the whole tree exists. TextWriter works the
 * other way round, settling labels over the whole tree before it prints anything. The stored and
 * labelled marks tie the two directions together: a document's property is written because it was
 * given, not because it differs from its default.
 */
#include "tools/text_format.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/assert.h"
#include "core/float_text.h"
#include "core/project_reader.h"
#include "tools/base64.h"
#include "tools/project_writer.h"
#include "tools/script_compiler.h"
#include "vm/operand_names.h"

namespace voxa {

namespace {

// JSON tree that keeps the text of floating-point numbers, so that a float
// written in shortest form reads back to the same bits.
struct JsonMember;

// One JSON value; kind says which of the fields below holds it, and the others keep their
// defaults.
struct JsonNode {
  enum class Kind { Null, Boolean, Integer, Unsigned, Float, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  int64_t integer = 0;
  // The JSON library reports whole numbers without a minus sign as unsigned and negative ones as
  // integer, so 5 arrives here and -5 in integer. Code that takes whole numbers has to accept both
  // kinds.
  uint64_t unsignedInteger = 0;
  // The decoded content of a String, or the source spelling of a Float.
  std::string text;
  std::vector<JsonNode> items;
  // A vector rather than a map: it keeps the order of the source and also a repeated key, which
  // lets ReadComponent report a property given twice.
  std::vector<JsonMember> members;
};

// Holds a JsonNode by value, so it must be defined after JsonNode, while JsonNode needs only the
// forward declaration for its vector.
struct JsonMember {
  std::string first;
  JsonNode second;
};

// Builds the JsonNode tree from the parser's events. Scalars go through Add; objects and arrays go
// through Open and stay on the open stack until their end event, so the top of the stack is the
// container that takes the next value.
class JsonTreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  JsonNode root;

  bool null() override { return Add(JsonNode{}); }
  bool boolean(bool value) override {
    JsonNode node;
    node.kind = JsonNode::Kind::Boolean;
    node.boolean = value;
    return Add(std::move(node));
  }
  bool number_integer(number_integer_t value) override {
    JsonNode node;
    node.kind = JsonNode::Kind::Integer;
    node.integer = value;
    return Add(std::move(node));
  }
  bool number_unsigned(number_unsigned_t value) override {
    JsonNode node;
    node.kind = JsonNode::Kind::Unsigned;
    node.unsignedInteger = value;
    return Add(std::move(node));
  }
  // The parsed double is ignored and only the spelling kept, because rounding first to double and
  // then to float can give a different result from rounding once to float.
  bool number_float(number_float_t, const string_t& text) override {
    JsonNode node;
    node.kind = JsonNode::Kind::Float;
    node.text = text;
    return Add(std::move(node));
  }
  bool string(string_t& value) override {
    JsonNode node;
    node.kind = JsonNode::Kind::String;
    node.text = value;
    return Add(std::move(node));
  }
  // JSON text has no binary values, so the text parser does not raise this event.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    JsonNode node;
    node.kind = JsonNode::Kind::Object;
    return Open(std::move(node));
  }
  bool key(string_t& name) override {
    // The member starts as a Null node; the value event that follows gets it from Slot and
    // overwrites it.
    open.back()->members.push_back({name, JsonNode{}});
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override {
    JsonNode node;
    node.kind = JsonNode::Kind::Array;
    return Open(std::move(node));
  }
  bool end_array() override { return Close(); }
  // Throwing ends the parse at once, so a half-built tree is never handed on and the caller need
  // not look at the result of sax_parse.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
    throw TextFormatError("invalid JSON at byte " + std::to_string(position) + ": " + error.what());
  }

 private:
  // Pointers into the tree under construction. They stay valid because only the innermost open
  // container grows, and no entry on the stack points into that container's own vectors.
  std::vector<JsonNode*> open;
  bool started = false;

  // Finds where the next value belongs: the root if nothing is open, a new element if the
  // innermost container is an array, else the member that key() has just added.
  JsonNode* Slot() {
    if (open.empty()) {
      started = true;
      return &root;
    }
    JsonNode* parent = open.back();
    if (parent->kind == JsonNode::Kind::Array) {
      parent->items.emplace_back();
      return &parent->items.back();
    }
    return &parent->members.back().second;
  }
  bool Add(JsonNode node) {
    *Slot() = std::move(node);
    return true;
  }
  bool Open(JsonNode node) {
    JsonNode* slot = Slot();
    *slot = std::move(node);
    // The address pushed is that of the node inside the tree, not of the parameter, so later
    // children land in the tree.
    open.push_back(slot);
    return true;
  }
  bool Close() {
    open.pop_back();
    return true;
  }
};

// Property values in the text form ----------------------------------------------

// An editor's pointer to the project's JSON Schema; the project itself ignores it.
const std::string kSchemaKey = "$schema";

// Being noreturn, it can end functions such as ParseFloat that have no value to return on the
// failing path.
[[noreturn]] void FailAt(const std::string& path, const std::string& what) {
  throw TextFormatError(path + ": " + what);
}

// Accepts whole numbers as well, so 2 and 2.0 both do for a float, and the three strings that
// AppendFloat writes for values JSON has no number for.
float ParseFloat(const JsonNode& node, const std::string& path) {
  switch (node.kind) {
    case JsonNode::Kind::Integer:
      return float(node.integer);
    case JsonNode::Kind::Unsigned:
      return float(node.unsignedInteger);
    case JsonNode::Kind::Float: {
      float value = 0;
      auto [end, error] = FloatFromChars(node.text.data(), node.text.data() + node.text.size(), value);
      if (error == std::errc::result_out_of_range)
        return node.text[0] == '-' ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
      // The end check makes sure the whole spelling was consumed, not just a valid beginning of
      // it.
      if (error != std::errc() || end != node.text.data() + node.text.size()) FailAt(path, "bad number " + node.text);
      return value;
    }
    case JsonNode::Kind::String:
      if (node.text == "NaN") return std::numeric_limits<float>::quiet_NaN();
      if (node.text == "Infinity") return std::numeric_limits<float>::infinity();
      if (node.text == "-Infinity") return -std::numeric_limits<float>::infinity();
      break;
    default:
      break;
  }
  FailAt(path, "expected a number");
}

// Reads a whole number within low..high. A Float node is refused even if its value is whole, such
// as 1.0. The unsigned branch needs high to be at least 0 and below INT64_MAX.
int64_t ParseWhole(const JsonNode& node, const std::string& path, int64_t low, int64_t high) {
  int64_t value = 0;
  if (node.kind == JsonNode::Kind::Integer)
    value = node.integer;
  else if (node.kind == JsonNode::Kind::Unsigned && node.unsignedInteger <= uint64_t(high))
    value = int64_t(node.unsignedInteger);
  else if (node.kind == JsonNode::Kind::Unsigned)
    value = high + 1;
  else
    FailAt(path, "expected a whole number");
  // An unsigned value above high has been replaced by high + 1, which avoids a wrap in the cast to
  // int64_t and is certain to fail here. For a byte, 300 becomes 256 and is refused against
  // 0..255.
  if (value < low || value > high)
    FailAt(path, "value " + std::to_string(value) + " is outside " + std::to_string(low) + ".." + std::to_string(high));
  return value;
}

template <size_t Count>
void ParseFloats(const JsonNode& node, const std::string& path, PropertyValue& value) {
  // The count must match exactly; missing elements are not filled in and extra ones are not
  // dropped.
  if (node.kind != JsonNode::Kind::Array || node.items.size() != Count)
    FailAt(path, "expected an array of " + std::to_string(Count) + " numbers");
  for (size_t i = 0; i < Count; i++) value.Floats[i] = ParseFloat(node.items[i], path + "[" + std::to_string(i) + "]");
}

void ParseFloatValue(const JsonNode& node, const std::string& path, PropertyValue& value) {
  value.Float = ParseFloat(node, path);
}

void ParseString(const JsonNode& node, const std::string& path, PropertyValue& value) {
  // Undoes the UTF-8 encoding down to one byte per character, the reverse of AppendJsonString.
  if (node.kind != JsonNode::Kind::String) FailAt(path, "expected a string");
  // Characters U+0000..U+00FF are the bytes of the stored string.
  std::string bytes;
  const auto& text = node.text;
  for (size_t i = 0; i < text.size();) {
    auto lead = uint8_t(text[i]);
    // ASCII is the same in both forms and is copied as it is.
    if (lead < 0x80) {
      bytes.push_back(char(lead));
      i++;
    } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < text.size()) {
      // The lead byte's low two bits become the top two bits and the next byte gives the lower
      // six. For U+00E9, stored as C3 A9, this is (3 << 6) | 0x29 = 0xE9. Other lead bytes would
      // give values above 0xFF, which is why only C2 and C3 are let in.
      bytes.push_back(char(((lead & 0x03) << 6) | (uint8_t(text[i + 1]) & 0x3F)));
      i += 2;
    } else {
      FailAt(path, "a string may only hold characters U+0000 to U+00FF");
    }
  }
  // The stored form is a zero-terminated string, so a zero inside it would cut off the rest.
  if (bytes.find('\0') != std::string::npos) FailAt(path, "a string cannot hold U+0000");
  // The local bytes end with this function, so the value gets its own copy in project memory, with
  // one byte more for the terminator.
  auto* stored = reinterpret_cast<char*>(AllocateProjectMemory(bytes.size() + 1));
  std::memcpy(stored, bytes.c_str(), bytes.size() + 1);
  value.String = stored;
}

void ParseInteger(const JsonNode& node, const std::string& path, PropertyValue& value) {
  value.Integer = int32_t(ParseWhole(node, path, INT32_MIN, INT32_MAX));
}

void ParseByte(const JsonNode& node, const std::string& path, PropertyValue& value) {
  value.Byte = uint8_t(ParseWhole(node, path, 0, 255));
}

// Project data and the class defaults hold true as 255.
constexpr uint8_t kStoredTrue = 255;

void ParseBoolean(const JsonNode& node, const std::string& path, PropertyValue& value) {
  if (node.kind != JsonNode::Kind::Boolean) FailAt(path, "expected true or false");
  // Writes 255 and not 1, while WriteBoolean takes any non-zero byte as true. A value held as 1 is
  // thus written as true and read back as 255.
  value.Byte = node.boolean ? kStoredTrue : 0;
}

void ParseBinary(const JsonNode& node, const std::string& path, PropertyValue& value) {
  if (node.kind != JsonNode::Kind::String) FailAt(path, "expected a base64 string");
  std::vector<uint8_t> bytes;
  if (!DecodeBase64(node.text, bytes)) FailAt(path, "not valid base64");
  // Size is an int32_t, so a longer value could not state its own length.
  if (bytes.size() > size_t(INT32_MAX)) FailAt(path, "binary value too large");
  TBinary& binary = value.Binary;
  binary.Size = int32_t(bytes.size());
  // An empty value allocates nothing and leaves Data untouched; Size is already 0.
  if (!bytes.empty()) {
    binary.Data = AllocateProjectMemory(bytes.size());
    std::memcpy(binary.Data, bytes.data(), bytes.size());
  }
}

// JSON has no numbers for NaN and the infinities, so they are written as strings, which ParseFloat
// turns back into the same kinds of value.
void AppendFloat(std::string& out, float value) {
  if (std::isnan(value)) {
    out += "\"NaN\"";
  } else if (std::isinf(value)) {
    out += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  } else {
    char buffer[32];
    auto result = FloatToChars(buffer, buffer + sizeof buffer, value);
    // FloatToChars is not relied on to add a terminator; result.ptr marks the end of the text.
    out.append(buffer, result.ptr);
  }
}

// Treats each stored byte as one character U+0001 to U+00FF and writes it as UTF-8, so the output
// is valid JSON whatever bytes the string holds.
void AppendJsonString(std::string& out, const char* text) {
  out += '"';
  for (const char* p = text; *p; p++) {
    auto byte = uint8_t(*p);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += char(byte);
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else if (byte >= 0x80) {
      // Splits the byte over two: 0xE9 gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9, the pair that
      // ParseString joins again.
      out += char(0xC0 | (byte >> 6));
      out += char(0x80 | (byte & 0x3F));
    } else {
      out += char(byte);
    }
  }
  out += '"';
}

void WriteFloatValue(std::string& out, const PropertyValue& value) { AppendFloat(out, value.Float); }

template <int Count>
void WriteFloats(std::string& out, const PropertyValue& value) {
  out += '[';
  for (int i = 0; i < Count; i++) {
    if (i) out += ", ";
    AppendFloat(out, value.Floats[i]);
  }
  out += ']';
}

void WriteString(std::string& out, const PropertyValue& value) {
  // A null string is written as an empty one, so the two cannot be told apart in the text.
  AppendJsonString(out, value.String ? value.String : "");
}
void WriteInteger(std::string& out, const PropertyValue& value) { out += std::to_string(value.Integer); }
void WriteByte(std::string& out, const PropertyValue& value) { out += std::to_string(value.Byte); }
void WriteBoolean(std::string& out, const PropertyValue& value) { out += value.Byte ? "true" : "false"; }

void WriteBinary(std::string& out, const PropertyValue& value) {
  out += '"';
  // A negative size counts as zero, since the cast to size_t would otherwise make it huge.
  out += EncodeBase64(value.Binary.Data, value.Binary.Size > 0 ? size_t(value.Binary.Size) : 0);
  out += '"';
}

// Defaults as `voxa classes` lists them: the byte of a Boolean, since a default
// may be 1 or 255.
std::string FloatsText(const float* values, int count) {
  std::string text;
  for (int i = 0; i < count; i++) {
    char number[32];
    // %g keeps six significant digits, which is for display only: a third shows as 0.333333.
    // Values that must read back exactly go through AppendFloat instead.
    std::snprintf(number, sizeof number, "%g", double(values[i]));
    text += i ? ", " : "";
    text += number;
  }
  return text;
}

// Reads element 0 of Floats for a single float, so it counts on Float and Floats[0] being the same
// storage.
std::string FloatDefault(const PropertyValue& value) { return FloatsText(value.Floats, 1); }
std::string FourFloatsDefault(const PropertyValue& value) { return FloatsText(value.Floats, 4); }
std::string Vector3Default(const PropertyValue& value) { return FloatsText(value.Floats, 3); }
std::string IntegerDefault(const PropertyValue& value) { return std::to_string(value.Integer); }
std::string ByteDefault(const PropertyValue& value) { return std::to_string(value.Byte); }
std::string EmptyDefault(const PropertyValue&) { return "empty"; }
std::string NullDefault(const PropertyValue&) { return "null"; }

// The text form's columns of the property-type table (core/property_types.h).
// References and lists are written and read by the tree walk (labels, nested
// components); a Pointer never appears in the text form.
struct PropTypeText {
  // Null for types that the tree walk handles, so ReadProperty and WriteValue must sort out lists
  // and references before they call through these two. DefaultText is set in each row.
  void (*WriteJson)(std::string& out, const PropertyValue& value);
  void (*ParseJson)(const JsonNode& node, const std::string& path, PropertyValue& value);
  std::string (*DefaultText)(const PropertyValue& standard);
};

// clang-format off
constexpr PropTypeText kPropTypeText[kPropTypeCount] = {
  // WriteJson        ParseJson           DefaultText
  {WriteFloatValue,   ParseFloatValue,    FloatDefault},       // Float
  {WriteFloatValue,   ParseFloatValue,    FloatDefault},       // Scalar
  {WriteFloats<4>,    ParseFloats<4>,     FourFloatsDefault},  // Rect
  {WriteFloats<4>,    ParseFloats<4>,     FourFloatsDefault},  // Color
  {WriteString,       ParseString,        EmptyDefault},       // String
  {nullptr,           nullptr,            NullDefault},        // ComponentRef
  {WriteInteger,      ParseInteger,       IntegerDefault},     // Integer
  {WriteFloats<3>,    ParseFloats<3>,     Vector3Default},     // Vector3
  {nullptr,           nullptr,            EmptyDefault},       // ComponentList
  {WriteByte,         ParseByte,          ByteDefault},        // Byte
  {WriteBoolean,      ParseBoolean,       ByteDefault},        // Boolean
  {nullptr,           nullptr,            EmptyDefault},       // Expression
  {WriteBinary,       ParseBinary,        EmptyDefault},       // Binary
  {nullptr,           nullptr,            NullDefault},        // Pointer
};
// clang-format on

const PropTypeText& TextColumns(PropType type) {
  // The type's code is the index into the table, so the rows must stay in the order of the
  // PropType codes.
  VOXA_ASSERT(IsValidPropType(type), "property type code out of range");
  return kPropTypeText[int(type)];
}

// Reading the text form ---------------------------------------------------------

class TextReader {
 public:
  explicit TextReader(ProjectDocument& document) : document(document) {}

  // Builds the tree, then settles what was held back. Labels are complete only after ReadComponent
  // returns, and scripts come last because they are compiled against the labels and the resolved
  // tree.
  TKComponent* ReadRoot(const JsonNode& node) {
    TKComponent* root = ReadComponent(node, "$", nullptr);
    document.root = root;
    ResolveReferences();
    ResolveNames();
    if (!sources.empty()) CompileScripts(document, labels, sources);
    return root;
  }

 private:
  // The pointers refer to a component already in the tree; path is kept because a fault shows up
  // only after its JSON node has been left behind.
  struct PendingReference {
    TKComponent* component;
    const TKProperty* property;
    std::string label;
    std::string path;
  };

  // A code written by name; property ids need the references resolved first.
  struct PendingName {
    TKComponent* component;
    const TKProperty* property;
    std::string name;
    std::string path;
  };

  ProjectDocument& document;
  // Each label with its component, filled by ReadLabel and used both to resolve references and to
  // compile the scripts.
  std::map<std::string, TKComponent*> labels;
  std::vector<PendingReference> references;
  std::vector<PendingName> names;
  // Script text met during the walk. An entry with a null property is a library's source;
  // otherwise the property is the Expression the code belongs to.
  std::vector<ScriptSource> sources;

  [[noreturn]] static void Fail(const std::string& path, const std::string& what) { FailAt(path, what); }

  // Script source: a string, or lines as an array of strings that are joined.
  static bool IsSourceText(const JsonNode& node) {
    if (node.kind == JsonNode::Kind::String) return true;
    // An empty array does not count as source: for an Expression it is then read as an empty list
    // of components.
    if (node.kind != JsonNode::Kind::Array || node.items.empty()) return false;
    for (const JsonNode& item : node.items)
      if (item.kind != JsonNode::Kind::String) return false;
    return true;
  }
  static std::string SourceText(const JsonNode& node) {
    if (node.kind == JsonNode::Kind::String) return node.text;
    std::string text;
    // The pieces are joined with nothing between them, so each string must carry its own line
    // break where one is wanted.
    for (const JsonNode& item : node.items) text += item.text;
    return text;
  }

  // Creates one component and, through ReadList, those nested in it. The owner is the list that
  // takes the new component, or null for the root.
  TKComponent* ReadComponent(const JsonNode& node, const std::string& path, TKComponentList* owner) {
    if (node.kind != JsonNode::Kind::Object) Fail(path, "a component must be a JSON object");
    // The class is looked up before any other member is read, so \"class\" may stand anywhere in
    // the object.
    const JsonNode* className = nullptr;
    for (auto& [key, value] : node.members)
      if (key == "class") className = &value;
    if (!className || className->kind != JsonNode::Kind::String)
      Fail(path, "a component needs \"class\" with a class name");
    TKComponentInfo* info = GetInfoByName(className->text.c_str());
    if (!info) Fail(path + ".class", "unknown class \"" + className->text + "\"");
    TKComponent* component = CreateComponent(info->ClassId, owner);
    if (!document.root) document.root = component;  // owns everything from here on

    for (auto& [key, value] : node.members) {
      std::string memberPath = path + "." + key;
      if (key == "class") continue;
      // Accepted at the root only. Further down, the key goes on to the property lookup like any
      // other name.
      if (key == kSchemaKey && path == "$") {
        if (value.kind != JsonNode::Kind::String) Fail(memberPath, "\"$schema\" must be a string");
        continue;
      }
      if (key == "name") {
        ReadLabel(*component, value, memberPath);
        continue;
      }
      // A library's source is taken here, ahead of the property lookup, and is not marked as a
      // stored property.
      if (key == "Source" && component->GetClassId() == ClassId::TKLibrary) {
        if (!IsSourceText(value)) Fail(memberPath, "a library's Source must be a string or an array of strings");
        sources.push_back({component, nullptr, SourceText(value), memberPath});
        continue;
      }
      // The property with id 0 holds the component's numeric id. It is refused by name, since the
      // text form uses labels and BuildBinaryProject assigns the numbers.
      const TKProperty* property = component->Properties().GetByName(key.c_str());
      if (!property || property->PropId == 0)
        Fail(memberPath, "class " + std::string(info->Name) + " has no property \"" + key + "\"");
      if (property->Transient) Fail(memberPath, "property \"" + key + "\" is transient and cannot be stored");
      if (!IsStorableType(property->Type))
        Fail(memberPath, "property \"" + key + "\" is a run-time pointer and cannot be stored");
      // Works because each property is marked as soon as it has been handled, further down in this
      // loop, including those whose value is still pending.
      if (document.IsStored(*component, *property)) Fail(memberPath, "property \"" + key + "\" is given twice");
      // An Expression takes either source text or an array of component objects. Source and
      // operand names are queued; everything else is read on the spot.
      if (property->Type == PropType::Expression && IsSourceText(value))
        sources.push_back({component, property, SourceText(value), memberPath});
      else if (value.kind == JsonNode::Kind::String && HasOperandNames(*component, *property))
        names.push_back({component, property, value.text, memberPath});
      else
        ReadProperty(*component, *property, value, memberPath);
      // The mark records that the key was present, whatever its value. A null reference is marked
      // too and so is written out again as null.
      document.MarkStored(*component, *property);
    }
    return component;
  }

  void ReadLabel(TKComponent& component, const JsonNode& value, const std::string& path) {
    if (value.kind != JsonNode::Kind::String || value.text.empty()) Fail(path, "a label must be a non-empty string");
    // emplace leaves an existing entry alone and returns false in second, which is how a repeated
    // label is found.
    if (!labels.emplace(value.text, &component).second) Fail(path, "label \"" + value.text + "\" is used twice");
    document.MarkLabelled(component);
    document.names[&component] = value.text;
  }

  void ReadProperty(TKComponent& component, const TKProperty& property, const JsonNode& node, const std::string& path) {
    if (IsListType(property.Type)) {
      ReadList(component, property, node, path);
    } else if (property.Type == PropType::ComponentRef) {
      ReadReference(component, property, node, path);
    } else {
      PropertyValue value;
      TextColumns(property.Type).ParseJson(node, path, value);
      SetProperty(component, property, value);
    }
  }

  // Resolved once every label is known.
  void ReadReference(TKComponent& component, const TKProperty& property, const JsonNode& node,
                     const std::string& path) {
    // Only queued here, as the label may belong to a component further on in the text. Null leaves
    // the property as it was created.
    if (node.kind == JsonNode::Kind::String)
      references.push_back({&component, &property, node.text, path});
    else if (node.kind != JsonNode::Kind::Null)
      Fail(path, "expected a label string or null");
  }

  void ReadList(TKComponent& component, const TKProperty& property, const JsonNode& node, const std::string& path) {
    if (node.kind != JsonNode::Kind::Array) Fail(path, "expected an array of components");
    // This is the component's own list, and each ReadComponent call passes it on as the owner, so
    // the children join it in the order of the array.
    TKComponentList* list = GetProperty(component, property).List;
    for (size_t i = 0; i < node.items.size(); i++)
      ReadComponent(node.items[i], path + "[" + std::to_string(i) + "]", list);
    // The list was filled through its pointer; this passes the finished value through SetProperty,
    // as for the other kinds of property.
    SetProperty(component, property, GetProperty(component, property));
  }

  void ResolveNames() {
    for (const PendingName& pending : names) {
      // The lookup gets the component too, because what a name means can depend on its other
      // properties, such as a reference set by ResolveReferences.
      const OperandValue code = OperandFromName(*pending.component, *pending.property, pending.name);
      if (!code.ok) Fail(pending.path, code.error);
      PropertyValue value;
      // The code goes into the field that matches the property's width: the full number for an
      // Integer, one byte otherwise.
      if (pending.property->Type == PropType::Integer)
        value.Integer = code.value;
      else
        value.Byte = uint8_t(code.value);
      SetProperty(*pending.component, *pending.property, value);
    }
  }

  void ResolveReferences() {
    for (const PendingReference& reference : references) {
      auto found = labels.find(reference.label);
      if (found == labels.end()) Fail(reference.path, "no component is labelled \"" + reference.label + "\"");
      // A property without AcceptsTarget takes a component of any class.
      if (reference.property->AcceptsTarget && !reference.property->AcceptsTarget(*found->second))
        Fail(reference.path, std::string("cannot refer to a ") + GetInfo(*found->second)->Name);
      PropertyValue value;
      value.Component = found->second;
      SetProperty(*reference.component, *reference.property, value);
    }
  }
};

// Writing the text form ---------------------------------------------------------

class TextWriter {
 public:
  // Decides every label before any output, because a reference may be printed ahead of the
  // component it points to. The first walk collects who needs a label, the second gives out the
  // caller's names, and the third numbers those still without one.
  TextWriter(TKComponent& root, const TextWriteOptions& options) : options(options) {
    WalkTree(root, [&](TKComponent& component) {
      if (options.labelled && options.labelled(component)) labelledSet.insert(&component);
      // Only references that will be printed count, so a target that just an excluded property
      // points to gets no label on that account.
      for (const TKProperty* property : component.Properties()) {
        if (property->Type != PropType::ComponentRef || !Includes(component, *property)) continue;
        if (TKComponent* target = GetProperty(component, *property).Component) referenced.insert(target);
      }
    });
    std::unordered_set<std::string> taken;
    if (options.labelName)
      WalkTree(root, [&](TKComponent& component) {
        std::string name = options.labelName(component);
        // The first component to claim a name keeps it. A later one with the same name gets a
        // number in the next walk, provided it needs a label at all.
        if (!name.empty() && taken.insert(name).second) labels[&component] = name;
      });
    // Numbers run in tree order and skip names already given out: if a component is named c1, the
    // first number used is c2.
    int next = 1;
    WalkTree(root, [&](TKComponent& component) {
      if (labels.count(&component) || !(labelledSet.count(&component) || referenced.count(&component))) return;
      std::string label;
      do label = "c" + std::to_string(next++);
      while (taken.count(label));
      labels[&component] = label;
    });
  }

  std::string Write(TKComponent& root) {
    WriteComponent(root, 0);
    out += '\n';
    // Moves the text out of the member, so a writer serves for one call.
    return std::move(out);
  }

 private:
  // Held by reference, so the options must outlive the writer.
  const TextWriteOptions& options;
  std::unordered_set<const TKComponent*> labelledSet;
  std::unordered_set<const TKComponent*> referenced;
  std::unordered_map<const TKComponent*, std::string> labels;
  std::string out;

  bool Includes(const TKComponent& component, const TKProperty& property) const {
    // Id 0 is left out because the label written as \"name\" stands for it. Without an include
    // predicate, every other storable property passes.
    if (property.PropId == 0 || !IsStorableType(property.Type)) return false;
    return !options.include || options.include(component, property);
  }

  void Indent(int depth) { out.append(size_t(depth) * 2, ' '); }

  void WriteComponent(TKComponent& component, int depth) {
    out += "{\n";
    Indent(depth + 1);
    out += "\"class\": ";
    WriteString(GetInfo(component)->Name);
    if (auto label = labels.find(&component); label != labels.end()) {
      out += ",\n";
      Indent(depth + 1);
      out += "\"name\": ";
      WriteString(label->second.c_str());
    }
    // Each property writes its comma before itself. As \"class\" always comes first, no trailing
    // comma can arise, even with no property included.
    for (const TKProperty* property : component.Properties()) {
      if (!Includes(component, *property)) continue;
      out += ",\n";
      Indent(depth + 1);
      WriteString(property->Name);
      out += ": ";
      // A name is tried first; if WriteName returns false it has written nothing, and the plain
      // value follows.
      if (!WriteName(component, *property)) WriteValue(component, *property, depth + 1);
    }
    out += '\n';
    Indent(depth);
    out += '}';
  }

  bool WriteName(TKComponent& component, const TKProperty& property) {
    if (!options.names || !HasOperandNames(component, property)) return false;
    const std::string name = OperandName(component, property);
    // A code without a name falls back to its number, which the reader takes as well.
    if (name.empty()) return false;
    WriteString(name.c_str());
    return true;
  }

  void WriteString(const char* text) { AppendJsonString(out, text); }

  // Lists and references must be dealt with before the table is used, as their WriteJson is null.
  void WriteValue(TKComponent& component, const TKProperty& property, int depth) {
    PropertyValue value = GetProperty(component, property);
    if (IsListType(property.Type))
      WriteList(*value.List, depth);
    else if (property.Type == PropType::ComponentRef)
      WriteLabel(value.Component);
    else
      TextColumns(property.Type).WriteJson(out, value);
  }

  void WriteLabel(const TKComponent* target) {
    // Gives null both for an empty reference and for a target outside the written tree, which the
    // constructor's walks never reached.
    auto label = labels.find(target);
    if (label == labels.end())
      out += "null";
    else
      WriteString(label->second.c_str());
  }

  void WriteList(const TKComponentList& list, int depth) {
    if (list.Count == 0) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (int32_t i = 0; i < list.Count; i++) {
      Indent(depth + 1);
      WriteComponent(*list.At(i), depth + 1);
      // The comma goes between elements only; JSON allows none after the last.
      out += i + 1 < list.Count ? ",\n" : "\n";
    }
    Indent(depth);
    out += ']';
  }
};

// Fills a document's marks while a binary project is being read, so that it can be written again
// with the same set of properties.
class StoredRecorder : public ReadObserver {
 public:
  explicit StoredRecorder(ProjectDocument& document) : document(document) {}
  void PropertyStored(TKComponent& component, const TKProperty& property) override {
    document.MarkStored(component, property);
    // Whether a stored id is ever referred to, it is written back.
    if (property.PropId == 0) document.MarkLabelled(component);
  }

 private:
  ProjectDocument& document;
};

}  // namespace

// ProjectDocument ---------------------------------------------------------------

ProjectDocument::ProjectDocument(ProjectDocument&& other) noexcept
    : root(other.root),
      names(std::move(other.names)),
      instructionSources(std::move(other.instructionSources)),
      sourcePaths(std::move(other.sourcePaths)),
      stored(std::move(other.stored)),
      labelled(std::move(other.labelled)) {
  // The tree now belongs to the new document; without this both destructors would delete it. The
  // maps stay valid, since they are keyed by component address and the components do not move.
  other.root = nullptr;
}

ProjectDocument::~ProjectDocument() { delete root; }

bool ProjectDocument::IsStored(const TKComponent& component, const TKProperty& property) const {
  // A component with no marks has no entry, and its bits reach only as far as its highest marked
  // id. With id 5 marked there are six bits, so asking for id 9 gives false.
  auto found = stored.find(&component);
  return found != stored.end() && size_t(property.PropId) < found->second.size() &&
         found->second[size_t(property.PropId)];
}

void ProjectDocument::MarkStored(const TKComponent& component, const TKProperty& property) {
  std::vector<bool>& bits = stored[&component];
  // Grows the bits just far enough for this id; the new ones in between start as false.
  if (bits.size() <= size_t(property.PropId)) bits.resize(size_t(property.PropId) + 1);
  bits[size_t(property.PropId)] = true;
}

// Entry points ------------------------------------------------------------------

void WalkTree(TKComponent& root, const std::function<void(TKComponent&)>& visit) {
  // Parents come before their children, and children in list order. The numbering of labels and
  // binary ids relies on this order being the same on each walk.
  visit(root);
  for (const TKProperty* property : root.Properties()) {
    if (!IsListType(property->Type)) continue;
    for (TKComponent* child : *GetProperty(root, *property).List) WalkTree(*child, visit);
  }
}

namespace {

// Like WalkTree, but also passes the path of each component in the form the reader uses in its
// errors: the third child in the root's list P is at $.P[2].
void WalkPaths(TKComponent& component, const std::string& path,
               const std::function<void(TKComponent&, const std::string&)>& visit) {
  visit(component, path);
  for (const TKProperty* property : component.Properties()) {
    if (!IsListType(property->Type)) continue;
    const TKComponentList& list = *GetProperty(component, *property).List;
    for (int32_t i = 0; i < list.Count; i++)
      WalkPaths(*list.At(i), path + "." + property->Name + "[" + std::to_string(i) + "]", visit);
  }
}

}  // namespace

std::unordered_map<const TKComponent*, std::string> ComponentPaths(TKComponent& root) {
  std::unordered_map<const TKComponent*, std::string> paths;
  WalkPaths(root, "$", [&](TKComponent& component, const std::string& path) { paths[&component] = path; });
  return paths;
}

// Calls visit for each Expression property, empty lists included. A component's lists are visited
// before the walk goes down into them, so a list that visit changes is walked as changed.
void ForEachCodeList(TKComponent& root,
                     const std::function<void(const std::string& path, TKComponentList& code)>& visit) {
  WalkPaths(root, "$", [&](TKComponent& component, const std::string& path) {
    for (const TKProperty* property : component.Properties())
      if (property->Type == PropType::Expression)
        visit(path + "." + property->Name, *GetProperty(component, *property).List);
  });
}

ProjectDocument ParseTextProject(const std::string& text) {
  JsonTreeBuilder builder;
  try {
    nlohmann::json::sax_parse(text, &builder);
  } catch (const nlohmann::json::exception& error) {
    // Catches what the JSON library itself throws; syntax errors already come as TextFormatError
    // from the builder.
    throw TextFormatError(std::string("invalid JSON: ") + error.what());
  }
  // If the reader throws, this local document is destroyed and takes the partly built tree with
  // it.
  ProjectDocument document;
  TextReader(document).ReadRoot(builder.root);
  return document;
}

ProjectDocument ReadBinaryProject(const uint8_t* data, int64_t size) {
  ProjectDocument document;
  // The observer marks properties while Read runs, before document.root is set, which works
  // because marks are keyed by component and not by the tree.
  StoredRecorder recorder(document);
  auto stream = TKInputStream::CreateFromMemory(data, size);
  document.root = TKBinaryReader(*stream, &recorder).Read();
  return document;
}

// Gives labelled components temporary numeric ids, writes the project and clears the ids again. It
// changes the tree and the marks on the way, which is why the document is not const.
std::vector<uint8_t> BuildBinaryProject(ProjectDocument& document) {
  int32_t nextId = 1;
  const TKProperty* idProperty = document.root->Properties().GetById(0);
  WalkTree(*document.root, [&](TKComponent& component) {
    // Counts in tree order and uses 0 for no id: labelled, unlabelled, labelled gives 1, 0, 2.
    component.ObjId = document.IsLabelled(component) ? nextId++ : 0;
    if (component.ObjId) document.MarkStored(component, *idProperty);
  });
  std::vector<uint8_t> data =
      WriteProject(*document.root, [&](const TKComponent& component, const TKProperty& property) {
        // The id follows the number just assigned, not an earlier mark; the other properties
        // follow their marks.
        return property.PropId == 0 ? component.ObjId != 0 : document.IsStored(component, property);
      });
  // The ids are meant for this one output; the next build numbers the components afresh.
  WalkTree(*document.root, [](TKComponent& component) { component.ObjId = 0; });
  return data;
}

std::string WriteTextProject(TKComponent& root, const TextWriteOptions& options) {
  return TextWriter(root, options).Write(root);
}

std::string WriteTextProject(const ProjectDocument& document, bool names) {
  TextWriteOptions options;
  options.names = names;
  // Limits the output to properties the document was given, so defaults are not spelled out.
  options.include = [&](const TKComponent& component, const TKProperty& property) {
    return document.IsStored(component, property);
  };
  // Keeps the label of a component that was labelled but that nothing refers to. With labelName
  // left unset, labels come out as c1, c2 and so on.
  options.labelled = [&](const TKComponent& component) { return document.IsLabelled(component); };
  return WriteTextProject(*document.root, options);
}

// Sets no predicate, so each storable property with a non-zero id is written whether or not the
// project gave it, and only components that are referred to get a label.
std::string WriteStateText(TKComponent& root) { return WriteTextProject(root, TextWriteOptions{}); }

std::string PropertyDefaultText(const TKProperty& property) {
  return TextColumns(property.Type).DefaultText(property.DefaultValue);
}

}  // namespace voxa
