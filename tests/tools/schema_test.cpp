// The JSON Schema of the text form against the examples, against faults the text
// reader refuses, and the descriptions and code names it is made from. The
// schema is checked by a small validator of the keywords it uses; a keyword
// outside them fails the test, so the validator cannot silently pass it.
#include "tools/schema.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/voxa_process.h"
#include "tools/text_format.h"

namespace voxa {
namespace {

using Json = nlohmann::json;

// Walks schema and instance together and collects every fault with its path instead of stopping at
// the first. Faults in the instance are returned; constructs of the schema that it cannot handle
// are thrown, so the two are never confused.
class SchemaValidator {
 public:
  explicit SchemaValidator(Json schema) : root(std::move(schema)) {}

  // The faults, one "PATH: what" each; empty when the instance is valid.
  std::vector<std::string> Check(const Json& instance) {
    std::vector<std::string> errors;
    Validate(root, instance, "$", errors);
    return errors;
  }

 private:
  Json root;

  // Only references into the schema's own definitions are followed: the part after
  // "#/definitions/" is the key to look up. Another form throws here, and a missing definition
  // makes at() throw.
  const Json& Resolve(const std::string& reference) const {
    const std::string prefix = "#/definitions/";
    if (reference.rfind(prefix, 0) != 0) throw std::runtime_error("unsupported $ref " + reference);
    return root.at("definitions").at(reference.substr(prefix.size()));
  }

  // An integer also counts as a "number", but 1.0 is no "integer", since the parser stores it as a
  // floating-point value.
  static bool HasType(const Json& instance, const std::string& type) {
    if (type == "integer") return instance.is_number_integer();
    if (type == "number") return instance.is_number();
    if (type == "string") return instance.is_string();
    if (type == "boolean") return instance.is_boolean();
    if (type == "null") return instance.is_null();
    if (type == "array") return instance.is_array();
    if (type == "object") return instance.is_object();
    throw std::runtime_error("unsupported type " + type);
  }

  // Numbers are compared by value, so 1 in the schema matches 1.0 in a project. Other values must
  // agree in type as well.
  static bool Equal(const Json& a, const Json& b) {
    if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
    return a == b;
  }

  // Tries a schema with a fault list of its own, so that a failed alternative of anyOf or an unmet
  // condition leaves nothing in the caller's list.
  bool Valid(const Json& schema, const Json& instance) {
    std::vector<std::string> errors;
    Validate(schema, instance, "$", errors);
    return errors.empty();
  }

  // Each keyword is checked independently and adds its faults to the shared list, so one value can
  // be reported several times. The path grows with each step down, as in "$.Content[0].Kind".
  void Validate(const Json& schema, const Json& instance, const std::string& path, std::vector<std::string>& errors) {
    // A schema may be a plain boolean. False under additionalProperties is what turns an unlisted
    // property name into a fault.
    if (schema.is_boolean()) {
      if (!schema.get<bool>()) errors.push_back(path + ": not allowed");
      return;
    }
    for (const auto& [keyword, value] : schema.items()) {
      // These need no check of their own: the first four only describe, definitions are reached
      // through $ref, and "then" is read together with "if".
      if (keyword == "$schema" || keyword == "title" || keyword == "description" || keyword == "default" ||
          keyword == "definitions" || keyword == "then")
        continue;
      if (keyword == "$ref") {
        Validate(Resolve(value), instance, path, errors);
      } else if (keyword == "allOf") {
        for (const Json& part : value) Validate(part, instance, path, errors);
      } else if (keyword == "anyOf") {
        bool any = false;
        for (const Json& part : value) any = any || Valid(part, instance);
        if (!any) errors.push_back(path + ": matches none of the allowed forms");
      } else if (keyword == "if") {
        // An unmet condition is not a fault; it only means that "then" does not apply. An "else"
        // has no branch here and would end in the throw below.
        if (Valid(value, instance) && schema.contains("then")) Validate(schema["then"], instance, path, errors);
      } else if (keyword == "type") {
        bool any = false;
        // The keyword holds one type name or a list of them; a single name is wrapped in a list so
        // that one loop serves both.
        for (const Json& type : value.is_array() ? value : Json::array({value})) any = any || HasType(instance, type);
        if (!any) errors.push_back(path + ": not of type " + value.dump());
      } else if (keyword == "enum") {
        bool any = false;
        for (const Json& allowed : value) any = any || Equal(allowed, instance);
        if (!any) errors.push_back(path + ": " + instance.dump() + " is not one of " + value.dump());
      } else if (keyword == "const") {
        if (!Equal(value, instance)) errors.push_back(path + ": is not " + value.dump());
      } else if (keyword == "properties") {
        // Keywords for objects say nothing about other values, so a string or number passes here.
        // Whether an object is wanted is left to "type". The array and number keywords below work
        // the same way.
        if (!instance.is_object()) continue;
        for (const auto& [name, member] : instance.items())
          if (value.contains(name)) Validate(value[name], member, path + "." + name, errors);
      } else if (keyword == "additionalProperties") {
        if (!instance.is_object()) continue;
        // Only the names in "properties" of this same schema object count as listed; those in a
        // part of allOf or behind a $ref do not. With no "properties" beside it, the keyword
        // applies to every member.
        for (const auto& [name, member] : instance.items())
          if (!schema.value("properties", Json::object()).contains(name))
            Validate(value, member, path + "." + name, errors);
      } else if (keyword == "required") {
        if (!instance.is_object()) continue;
        for (const Json& name : value)
          if (!instance.contains(name.get<std::string>())) errors.push_back(path + ": needs " + name.dump());
      } else if (keyword == "items") {
        if (!instance.is_array()) continue;
        for (size_t i = 0; i < instance.size(); i++)
          Validate(value, instance[i], path + "[" + std::to_string(i) + "]", errors);
      } else if (keyword == "minItems" || keyword == "maxItems") {
        if (!instance.is_array()) continue;
        const bool low = keyword == "minItems";
        // Both limits are inclusive: with minItems 3 and maxItems 3, an array of two fails the
        // first and one of three passes both.
        if (low ? instance.size() < value.get<size_t>() : instance.size() > value.get<size_t>())
          errors.push_back(path + ": " + std::to_string(instance.size()) + " items");
      } else if (keyword == "minimum" || keyword == "maximum") {
        if (!instance.is_number()) continue;
        const bool low = keyword == "minimum";
        if (low ? instance.get<double>() < value.get<double>() : instance.get<double>() > value.get<double>())
          errors.push_back(path + ": " + instance.dump() + " is out of range");
      } else if (keyword == "minLength") {
        if (instance.is_string() && instance.get<std::string>().size() < value.get<size_t>())
          errors.push_back(path + ": too short");
      } else if (keyword == "pattern") {
        // A search matches anywhere in the string, so a pattern that should cover the whole text
        // needs its own ^ and $.
        if (instance.is_string() &&
            !std::regex_search(instance.get<std::string>(), std::regex(value.get<std::string>())))
          errors.push_back(path + ": does not match " + value.get<std::string>());
      } else {
        throw std::runtime_error("the validator does not know the keyword " + keyword);
      }
    }
  }
};

// Binary mode keeps line endings as they are, which the exact comparisons below depend on. A file
// that cannot be opened gives an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The schema is generated and parsed once, on first use, and then shared by the tests. Checking
// does not change it, so their order does not matter.
SchemaValidator& Validator() {
  static SchemaValidator validator(Json::parse(WriteProjectSchema()));
  return validator;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Examples are found by listing the directory, so a new one is covered without a change here. The
// count guards against passing because nothing was found.
TEST(ProjectSchema, EveryExampleValidates) {
  int examples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(VOXA_SOURCE_DIR) + "/examples")) {
    if (entry.path().extension() != ".json") continue;
    examples++;
    const std::vector<std::string> errors = Validator().Check(Json::parse(ReadText(entry.path().string())));
    EXPECT_TRUE(errors.empty()) << entry.path() << "\n" << Joined(errors);
  }
  EXPECT_GT(examples, 0);
}

// One project and the verdict expected of both judges. With valid set, both accept it; with
// neither flag set, both refuse it; with only readerOnly set, the schema refuses what the reader
// takes, as for a camera Kind of 2.
struct ProjectCase {
  const char* what;
  const char* project;
  bool valid;
  // Project data may hold any byte, so the reader takes a code without a name;
  // the schema does not, since an author who writes one has made a mistake.
  bool readerOnly = false;
};

// Each project also goes through the text reader, which must agree.
const ProjectCase kProjects[] = {
    {"a minimal application", R"({"class": "TKApplication"})", true},
    {"the schema named at the top", R"({"$schema": "voxa.schema.json", "class": "TKApplication"})", true},
    {"a code by name", R"({"class": "TKApplication", "Camera": "cam", "Content": [
        {"class": "TCamera", "name": "cam", "Kind": "Orthographic"}]})",
     true},
    {"a code by number", R"({"class": "TCamera", "Kind": 1})", true},
    {"source and instructions", R"({"class": "TKApplication", "OnUpdate": [
        {"class": "TKExpression", "Expression": "App.ClearColor.R = 1;"},
        {"class": "TKExpression", "Expression": [{"class": "TExpConstantFloat", "Constant": 1.5}]},
        {"class": "TKExpression", "Expression": [{"class": "TExpFuncCall", "FunctionId": "sin"}]},
        {"class": "TKExpression", "Expression": [{"class": "TExpMisc", "Kind": "Drop"}]}]})",
     true},
    {"floats JSON has no number for", R"({"class": "TModel", "Position": ["NaN", "Infinity", "-Infinity"]})", true},
    {"binary data", R"({"class": "TMeshImport", "MeshData": "AAECAw=="})", true},
    {"a library's source lines", R"({"class": "TKLibrary", "Source": ["int f() {", " return 1; }"]})", true},
    {"a misspelt property", R"({"class": "TModel", "Positon": [0, 0, 0]})", false},
    {"a misspelt class", R"({"class": "TModle"})", false},
    {"no class", R"({"Position": [0, 0, 0]})", false},
    {"a code out of range", R"({"class": "TCamera", "Kind": 2})", false, true},
    {"an unknown code name", R"({"class": "TCamera", "Kind": "Isometric"})", false},
    {"a byte beyond 255", R"({"class": "TModel", "Category": 256})", false},
    {"a vector of two", R"({"class": "TModel", "Position": [0, 0]})", false},
    {"a transient property", R"({"class": "TModel", "ModelNumber": 3})", false},
    {"the id", R"({"class": "TModel", "ObjId": 3})", false},
    {"\"$schema\" below the top", R"({"class": "TKApplication", "Content": [
        {"$schema": "voxa.schema.json", "class": "TModel"}]})",
     false},
    {"a misspelt property below the top", R"({"class": "TKApplication", "Content": [
        {"class": "TModel", "OnUpdate": [{"class": "TKExpression", "Expresion": ""}]}]})",
     false},
    {"bad base64", R"({"class": "TMeshImport", "MeshData": "AAE"})", false},
    {"a number for a boolean", R"({"class": "TKApplication", "Fullscreen": 1})", false},
};

TEST(ProjectSchema, AgreesWithTheTextReader) {
  for (const ProjectCase& test : kProjects) {
    const std::vector<std::string> errors = Validator().Check(Json::parse(test.project));
    EXPECT_EQ(errors.empty(), test.valid) << test.what << "\n" << Joined(errors);
    bool read = true;
    // Only the reader's own error counts as a refusal. Any other exception leaves the test and
    // fails it, so a crash on bad input is not taken for a correct rejection.
    try {
      ParseTextProject(test.project);
    } catch (const TextFormatError&) {
      read = false;
    }
    EXPECT_EQ(read, test.valid || test.readerOnly) << test.what << ": the text reader disagrees";
  }
}

// The descriptions go into the schema, so a class or property added without one is caught here.
TEST(ProjectSchema, EveryClassAndStoredPropertyIsDescribed) {
  for (int id = 0; id < kClassCount; id++) {
    const TKComponentInfo* info = GetInfoById(id);
    // Not every number below kClassCount has to belong to a class.
    if (!info) continue;
    EXPECT_STRNE(ClassDescriptionOf(id), "") << info->Name;
    // The property list is reached through an object, so one of each class is created and freed
    // again at the end of its round.
    std::unique_ptr<TKComponent> probe(CreateComponent(id, nullptr));
    for (const TKProperty* property : probe->Properties())
      EXPECT_STRNE(property->Description, "") << info->Name << "." << property->Name;
  }
}

// The name is resolved while reading: "Circle" ends up as the byte 4, just as if the number had
// been written. A misspelt name must be an error and not fall back to some default.
TEST(ProjectSchema, ReadsACodeByNameAsItsNumber) {
  ProjectDocument document = ParseTextProject(R"({"class": "TModel", "CollisionStyle": "Circle"})");
  const TKProperty* style = document.root->Properties().GetByName("CollisionStyle");
  EXPECT_EQ(GetProperty(*document.root, *style).Byte, 4);
  EXPECT_THROW(ParseTextProject(R"({"class": "TModel", "CollisionStyle": "Circel"})"), TextFormatError);
}

// docs/coordinates-and-input.md lists the codes between two markers; the list is
// made from the class tables. VOXA_UPDATE_GOLDEN=1 rewrites it.
TEST(ProjectSchema, TheDocsListEveryNamedCode) {
  const std::string path = std::string(VOXA_SOURCE_DIR) + "/docs/coordinates-and-input.md";
  const std::string begin = "<!-- byte codes: begin -->\n", end = "<!-- byte codes: end -->";
  std::string text = ReadText(path);
  const size_t from = text.find(begin), to = text.find(end);
  // The positions are checked before they are used: a missing marker or a reversed pair would make
  // the length computed below meaningless.
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to) << path << " lacks the markers";
  const std::string listed = text.substr(from + begin.size(), to - from - begin.size());
  // In this mode the file is rewritten and the test returns without comparing. Only the text
  // between the markers is replaced; the markers and the prose around them stay.
  if (std::getenv("VOXA_UPDATE_GOLDEN")) {
    text.replace(from + begin.size(), listed.size(), ByteCodesMarkdown());
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  EXPECT_EQ(listed, ByteCodesMarkdown()) << "regenerate with VOXA_UPDATE_GOLDEN=1 ctest -R TheDocsListEveryNamedCode";
}

class SchemaCommand : public testing::VoxaProcess {};

// The command must write exactly what the library function returns, which is the schema the tests
// above check. The file name is the one projects give in "$schema". A stray argument is refused,
// not ignored.
TEST_F(SchemaCommand, WritesTheSchemaAProjectNames) {
  ASSERT_EQ(Voxa("schema -o voxa.schema.json").status, 0);
  EXPECT_EQ(ReadText(Path("voxa.schema.json")), WriteProjectSchema());
  EXPECT_NE(Voxa("schema extra").status, 0);
}

}  // namespace
}  // namespace voxa
