/*
 * Maps positions in a compiled library's code to function labels for listings. LibrarySourceAt
 * finds the library's source text in the project's JSON, and LibraryFunctionEntries pairs the
 * names parsed from that text with the stack-frame instructions in the code, by order alone. When
 * the JSON, the path or the source gives nothing usable, the result is empty text or numbered
 * labels instead of names.
 */
#include "tools/library_functions.h"

#include <nlohmann/json.hpp>
#include <regex>
#include <vector>

#include "tools/script_syntax.h"
#include "vm/expressions.h"

namespace voxa {

namespace {

// "$.Content[0].Children[2]" -> Content, 0, Children, 2.
const nlohmann::json* Follow(const nlohmann::json& root, const std::string& path) {
  const nlohmann::json* node = &root;
  static const std::regex step(R"(\.(\w+)\[(\d+)\])");
  // The iterator searches for steps instead of matching the whole path, so the leading "$" is
  // passed over, and "$" alone yields the root itself.
  for (auto it = std::sregex_iterator(path.begin(), path.end(), step); it != std::sregex_iterator(); ++it) {
    const std::string member = (*it)[1];
    const size_t index = std::stoul((*it)[2]);
    if (!node->is_object() || !node->contains(member)) return nullptr;
    node = &(*node)[member];
    if (!node->is_array() || index >= node->size()) return nullptr;
    node = &(*node)[index];
  }
  return node;
}

// Functions begin with their frame; an initializer comes first and is no function.
std::vector<int32_t> FunctionStarts(const TKLibrary& library) {
  std::vector<int32_t> starts;
  for (int32_t i = 0; i < library.Code->Count; i++)
    if (library.Code->At(i)->GetClassId() == ClassId::TExpStackFrame) starts.push_back(i);
  // With frames at 0, 12 and 30 and HasInitializer set, the functions start at 12 and 30.
  if (library.HasInitializer && !starts.empty() && starts.front() == 0) starts.erase(starts.begin());
  return starts;
}

std::vector<std::string> FunctionNames(const std::string& source) {
  std::vector<std::string> names;
  if (source.empty()) return names;
  try {
    // Extern functions compile to no code in the library and so have no frame; counting them would
    // upset the pairing by order.
    for (const script::FunctionDecl& function : script::ParseLibrary(source).functions)
      if (!function.isExtern) names.push_back(function.name);
  } catch (const std::exception&) {
    names.clear();
  }
  return names;
}

}  // namespace

std::string LibrarySourceAt(const std::string& projectText, const std::string& componentPath) {
  // With exceptions turned off, text that is not JSON comes back as a discarded value and ends as
  // an empty result.
  const nlohmann::json root = nlohmann::json::parse(projectText, nullptr, false);
  const nlohmann::json* library = root.is_discarded() ? nullptr : Follow(root, componentPath);
  if (!library || !library->is_object() || !library->contains("Source")) return "";
  const nlohmann::json& source = (*library)["Source"];
  if (source.is_string()) return source.get<std::string>();
  std::string text;
  // The strings are joined with nothing added between them, so line breaks come from the strings
  // themselves.
  if (source.is_array())
    for (const nlohmann::json& line : source)
      if (line.is_string()) text += line.get<std::string>();
  return text;
}

std::map<int32_t, std::string> LibraryFunctionEntries(const TKLibrary& library, const std::string& source) {
  const std::vector<int32_t> starts = FunctionStarts(library);
  const std::vector<std::string> names = FunctionNames(source);
  // Names only when every function is accounted for; a guess would mislabel them all.
  const bool named = names.size() == starts.size();
  std::map<int32_t, std::string> entries;
  for (size_t i = 0; i < starts.size(); i++)
    entries[starts[i]] = named ? "function " + names[i] : "function #" + std::to_string(i + 1);
  return entries;
}

}  // namespace voxa
