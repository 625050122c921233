// Compiles script source written in the text form into code lists: the
// functions of a TKLibrary's "Source" and every Expression property given as a
// string. Names reach components through their "name" labels and properties
// through the class property tables, so new classes need no compiler changes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/text_format.h"

namespace voxa {

class TKLibrary;

struct ScriptSource {
  TKComponent* owner = nullptr;
  const TKProperty* property = nullptr;  // the Expression property; null for a library's Source
  std::string text;
  std::string path;  // JSON path of the member holding the text
};

// Every error of a build, each "path:line:column: message", at most kMaxScriptErrors.
class ScriptCompileError : public TextFormatError {
 public:
  explicit ScriptCompileError(std::vector<std::string> errors);
  std::vector<std::string> errors;
};

constexpr size_t kMaxScriptErrors = 20;

// Compiles the sources into the document's tree; throws ScriptCompileError.
void CompileScripts(ProjectDocument& document, const std::map<std::string, TKComponent*>& labels,
                    const std::vector<ScriptSource>& sources);

}  // namespace voxa
