/*
 * Turns a JSON text project into binary data in memory and saves what that data alone would not
 * show: where each compiled instruction came from, the labels, and the files the project names.
 * BuildTextProjectFile gathers this while the parsed document is alive. Labels and source places
 * are keyed by JSON path, not by component pointer, so InstructionSource and WriteNamedStateText
 * can match them against another tree with the same layout.
 */
#include "tools/text_project.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unordered_set>

#include "tools/script_compiler.h"
#include "tools/text_format.h"

namespace voxa {

namespace {

std::unordered_map<std::string, std::vector<std::string>> InstructionSourcesByList(const ProjectDocument& document) {
  // Every entry is an instruction still in its list: the compiler forgets those it takes back.
  std::unordered_set<const TKComponentList*> lists;
  for (const auto& [instruction, place] : document.instructionSources)
    if (instruction->OwnerList) lists.insert(instruction->OwnerList);
  std::unordered_map<std::string, std::vector<std::string>> byList;
  for (const TKComponentList* list : lists) {
    std::vector<std::string>& places = byList[ListJsonPath(*list)];
    // One slot per instruction, so a list index is also an index here; an instruction without a
    // recorded place keeps an empty string.
    places.resize(size_t(list->Count));
    for (int32_t i = 0; i < list->Count; i++) {
      const auto found = document.instructionSources.find(list->At(i));
      if (found == document.instructionSources.end() || !found->second.path) continue;
      const ProjectDocument::SourcePlace& place = found->second;
      places[size_t(i)] = *place.path + ":" + std::to_string(place.line) + ":" + std::to_string(place.column);
    }
  }
  return byList;
}

}  // namespace

std::string InstructionSource(const TextProjectBuild& build, const TKComponentList& code, int32_t index) {
  const auto found = build.instructionSources.find(ListJsonPath(code));
  // A path without compiled source, or an index past the list as it was built, gives "" instead of
  // reading out of range.
  if (found == build.instructionSources.end() || index < 0 || size_t(index) >= found->second.size()) return "";
  return found->second[size_t(index)];
}

// On failure build may already be partly filled, so use it only after a true result.
bool BuildTextProjectFile(const std::string& path, TextProjectBuild& build, std::string& errors) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    errors = path + ": cannot open the file\n";
    return false;
  }
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  try {
    ProjectDocument document = ParseTextProject(text);
    build.data = BuildBinaryProject(document);
    build.files = {path};
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    WalkTree(*document.root, [&](TKComponent& component) {
      for (const TKProperty* property : component.Properties()) {
        if (property->Type != PropType::String || !document.IsStored(component, *property)) continue;
        const char* text = GetProperty(component, *property).String;
        if (!text || !*text || std::strlen(text) > 4096) continue;
        std::error_code error;
        // The project's folder is tried before the working directory: for games/a.json, "x.png"
        // means games/x.png, then x.png. An absolute path replaces the folder, so both candidates
        // are then the same.
        for (const std::filesystem::path& candidate : {folder / text, std::filesystem::path(text)})
          if (std::filesystem::is_regular_file(candidate, error)) {
            build.files.push_back(candidate.string());
            break;
          }
      }
    });
    build.instructionSources = InstructionSourcesByList(document);
    build.names.clear();
    for (const auto& [component, path] : ComponentPaths(*document.root))
      if (auto name = document.names.find(component); name != document.names.end()) build.names[path] = name->second;
  } catch (const ScriptCompileError& error) {
    // One compile can report several errors; each gets its own line with the project's path in
    // front.
    errors.clear();
    for (const std::string& line : error.errors) errors += path + ": " + line + "\n";
    return false;
  } catch (const std::exception& error) {
    errors = path + ": " + error.what() + "\n";
    return false;
  }
  return true;
}

std::string WriteNamedStateText(TKComponent& root, const std::unordered_map<std::string, std::string>& names) {
  const auto paths = ComponentPaths(root);
  TextWriteOptions options;
  options.labelName = [&](const TKComponent& component) {
    auto path = paths.find(&component);
    // An empty result tells the writer that the component has no label of its own.
    if (path == paths.end()) return std::string();
    auto name = names.find(path->second);
    return name == names.end() ? std::string() : name->second;
  };
  return WriteTextProject(root, options);
}

}  // namespace voxa
