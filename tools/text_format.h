// The text form of a project: JSON, one object per component with "class" and
// properties by name; lists are arrays; referenced components carry "name" and
// references are that label. Derived entirely from the class registry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/component.h"

namespace voxa {

class TextFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A tree together with which of its properties the data stores and which
// components carry an id (so that it can be written back unchanged).
class ProjectDocument {
 public:
  ProjectDocument() = default;
  ProjectDocument(ProjectDocument&& other) noexcept;
  ProjectDocument& operator=(ProjectDocument&&) = delete;
  ~ProjectDocument();

  bool IsStored(const TKComponent& component, const TKProperty& property) const;
  void MarkStored(const TKComponent& component, const TKProperty& property);
  bool IsLabelled(const TKComponent& component) const { return labelled.count(&component) != 0; }
  void MarkLabelled(const TKComponent& component) { labelled.insert(&component); }

  TKComponent* root = nullptr;
  // The "name" labels of the text form, by component.
  std::unordered_map<const TKComponent*, std::string> names;
  // Where the instructions compiled from source text came from: the JSON path of
  // the text and the line and column of the statement or expression each serves.
  struct SourcePlace {
    const std::string* path = nullptr;  // one of sourcePaths
    int32_t line = 0, column = 0;
  };
  std::unordered_map<const TKComponent*, SourcePlace> instructionSources;
  std::vector<std::unique_ptr<std::string>> sourcePaths;

 private:
  std::unordered_map<const TKComponent*, std::vector<bool>> stored;
  std::unordered_set<const TKComponent*> labelled;
};

// Parses the text form; throws TextFormatError naming the JSON path of the fault.
ProjectDocument ParseTextProject(const std::string& text);

// Reads binary project data keeping what it stores; throws ProjectFormatError.
ProjectDocument ReadBinaryProject(const uint8_t* data, int64_t size);

// Binary form of a document; labelled components get ids 1, 2, ... in tree order.
std::vector<uint8_t> BuildBinaryProject(ProjectDocument& document);

struct TextWriteOptions {
  // Which properties to write; by default the stored ones.
  std::function<bool(const TKComponent&, const TKProperty&)> include;
  // Components that get a label even when nothing refers to them.
  std::function<bool(const TKComponent&)> labelled;
  // Codes by name (Kind, FunctionId, PropId ...) where they have one.
  bool names = false;
  // A label of the component's own, written instead of a made-up one; empty for none.
  std::function<std::string(const TKComponent&)> labelName;
};

// Canonical text: properties in PropId order, labels c1, c2 ... in tree order,
// floats in shortest round-trip form.
std::string WriteTextProject(TKComponent& root, const TextWriteOptions& options);
std::string WriteTextProject(const ProjectDocument& document, bool names = false);

// Every property with its current value, transient ones included.
std::string WriteStateText(TKComponent& root);

// A property's default as `voxa classes` lists it.
std::string PropertyDefaultText(const TKProperty& property);

// Calls visit on the component and its descendants, lists in PropId order.
void WalkTree(TKComponent& root, const std::function<void(TKComponent&)>& visit);

// The JSON path of every component, as errors name them: "$", "$.Content[0]".
std::unordered_map<const TKComponent*, std::string> ComponentPaths(TKComponent& root);

// Every code list (Expression property) in tree order, with its JSON path
// ("$.OnUpdate[0].Expression").
void ForEachCodeList(TKComponent& root,
                     const std::function<void(const std::string& path, TKComponentList& code)>& visit);

}  // namespace voxa
