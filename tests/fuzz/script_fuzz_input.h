// Compiles arbitrary source the way the text form does, for the script fuzzer and
// the mutation test: false when the compiler fails in any way but error messages.
#pragma once

#include <cstdio>
#include <memory>
#include <regex>
#include <string>

#include "app/application.h"
#include "tools/script_compiler.h"
#include "vm/expressions.h"
#include "vm/variables.h"

namespace voxa::fuzz {

inline bool WellFormedError(const std::string& error) {
  static const std::regex kForm(R"(\$\.(Content\[0\]\.Source|OnUpdate\[0\]\.Expression):[0-9]+:[0-9]+: .+)");
  return std::regex_match(error, kForm);
}

// A project with a library, a few named variables, a constant, an array and a code list.
inline bool CompileAnySource(const std::string& library, const std::string& code) {
  ProjectDocument document;
  auto* app = Create<TKApplication>();
  document.root = app;
  auto* lib = Create<TKLibrary>(app->Content);
  auto* number = Create<TDefineVariable>(app->Content);
  auto* text = Create<TDefineVariable>(app->Content);
  text->VariableType = 2;
  auto* grid = Create<TDefineArray>(app->Content);
  grid->Dimensions = 1;
  grid->Size1 = grid->Size2 = 4;
  auto* limit = Create<TDefineConstant>(app->Content);
  limit->VariableType = 1;
  auto* command = Create<TKExpression>(app->OnUpdate);
  const std::map<std::string, TKComponent*> labels = {{"lib", lib},   {"x", number},    {"s", text},
                                                      {"grid", grid}, {"LIMIT", limit}, {"tick", command}};
  const TKProperty* expression = command->Properties().GetByName("Expression");
  std::vector<ScriptSource> sources = {{lib, nullptr, library, "$.Content[0].Source"},
                                       {command, expression, code, "$.OnUpdate[0].Expression"}};
  try {
    CompileScripts(document, labels, sources);
  } catch (const ScriptCompileError& error) {
    if (error.errors.empty() || error.errors.size() > kMaxScriptErrors) return false;
    for (const std::string& line : error.errors)
      if (!WellFormedError(line)) {
        std::fprintf(stderr, "malformed error: %s\n", line.c_str());
        return false;
      }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "unexpected exception: %s\n", error.what());
    return false;
  }
  return true;
}

}  // namespace voxa::fuzz
