// Text projects run directly: built in memory, with the "name" labels kept so
// that a state dump shows them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace voxa {

class TKComponent;
class TKComponentList;

struct TextProjectBuild {
  std::vector<uint8_t> data;
  // JSON path of a labelled component ("$.Content[0]") -> its "name" label
  std::unordered_map<std::string, std::string> names;
  // The project file and every existing file a string property names.
  std::vector<std::string> files;
  // Code lists compiled from source text, by their JSON path: where each
  // instruction's source is ("$.OnUpdate[0].Expression:3:9").
  std::unordered_map<std::string, std::vector<std::string>> instructionSources;
};

// Where the source of an instruction of a built text project is, or "".
std::string InstructionSource(const TextProjectBuild& build, const TKComponentList& code, int32_t index);

// False with the messages, one "PATH: message" line each, in errors.
bool BuildTextProjectFile(const std::string& path, TextProjectBuild& build, std::string& errors);

// The state text, labelling components by their names where the tree still has
// them at the same paths.
std::string WriteNamedStateText(TKComponent& root, const std::unordered_map<std::string, std::string>& names);

}  // namespace voxa
