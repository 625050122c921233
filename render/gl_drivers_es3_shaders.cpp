// Desktop GLSL brought to GLSL ES 3.00 for the GLES 3 driver: the compatibility
// built-ins a project's shaders use become the driver's attributes and uniforms
// (the names the programmable driver feeds), declared ahead of the source.
#include <cctype>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "render/gl_api.h"
#include "render/gl_drivers.h"

namespace voxa {

namespace {

// What a built-in becomes, and the declarations it needs (in order, each written once).
struct Replacement {
  // The views in both tables point at string literals, so they stay valid for the life of the
  // program. Each entry of needs is the id of a Declaration, not the text it puts out.
  std::string_view name, by;
  std::vector<std::string_view> needs;
};

struct Declaration {
  std::string_view id, text;
  // The name it declares: left out when the source has that name of its own.
  std::string_view declares;
};

// Ties the array size written in the voxa_TexCoord declarations to the driver's unit count; the
// static_assert below stops the build if the two drift apart.
constexpr int kTexCoordSets = TGLDriverES3::kSampledUnits;

// Order matters here: Header() writes declarations in table order, not in the order the source
// asked for them. The body of voxa_ftransform uses modelViewProjectionMatrix and voxa_Vertex, so
// its entry has to stay after both.
const std::vector<Declaration>& Declarations(bool vertex) {
  static const std::vector<Declaration> vertexDeclarations = {
      {"vertex", "in vec4 voxa_Vertex;", ""},
      {"normal", "in vec3 voxa_Normal;", ""},
      {"color", "in vec4 voxa_Color;", ""},
      {"texCoord", "in vec4 voxa_MultiTexCoord;", ""},
      {"frontColor", "out vec4 voxa_FrontColor;", ""},
      {"texCoords", "out vec4 voxa_TexCoord[4];", ""},
      {"modelView", "uniform mat4 modelViewMatrix;", "modelViewMatrix"},
      {"projection", "uniform mat4 projectionMatrix;", "projectionMatrix"},
      {"mvp", "uniform mat4 modelViewProjectionMatrix;", "modelViewProjectionMatrix"},
      {"normalMatrix", "uniform mat3 normalMatrix;", "normalMatrix"},
      {"textureMatrix", "uniform mat4 textureMatrix;", "textureMatrix"},
      {"ftransform", "vec4 voxa_ftransform() { return modelViewProjectionMatrix * voxa_Vertex; }", ""},
  };
  // voxa_FrontColor and voxa_TexCoord repeat the vertex table's names, types and array size with
  // in for out, because the two stages link by matching them. Change them in both tables together.
  static const std::vector<Declaration> fragmentDeclarations = {
      {"frontColor", "in vec4 voxa_FrontColor;", ""},
      {"texCoords", "in vec4 voxa_TexCoord[4];", ""},
      {"fragColor", "out vec4 voxa_FragColor;", ""},
      {"modelView", "uniform mat4 modelViewMatrix;", "modelViewMatrix"},
      {"projection", "uniform mat4 projectionMatrix;", "projectionMatrix"},
      {"mvp", "uniform mat4 modelViewProjectionMatrix;", "modelViewProjectionMatrix"},
      {"normalMatrix", "uniform mat3 normalMatrix;", "normalMatrix"},
      {"textureMatrix", "uniform mat4 textureMatrix;", "textureMatrix"},
  };
  static_assert(kTexCoordSets == 4, "the declarations above size gl_TexCoord");
  return vertex ? vertexDeclarations : fragmentDeclarations;
}

// Meaning depends on the stage. In a vertex shader gl_Color is the attribute voxa_Color, but in a
// fragment shader it is the interpolated voxa_FrontColor that the vertex stage wrote through
// gl_FrontColor. Likewise varying becomes out in one stage and in in the other.
const std::vector<Replacement>& Replacements(bool vertex) {
  static const std::vector<Replacement> common = {
      {"texture2D", "texture", {}},
      {"texture2DProj", "textureProj", {}},
      {"texture2DLod", "textureLod", {}},
      {"gl_ModelViewMatrix", "modelViewMatrix", {"modelView"}},
      {"gl_ProjectionMatrix", "projectionMatrix", {"projection"}},
      {"gl_ModelViewProjectionMatrix", "modelViewProjectionMatrix", {"mvp"}},
      {"gl_NormalMatrix", "normalMatrix", {"normalMatrix"}},
      {"gl_TextureMatrix", "textureMatrix", {"textureMatrix"}},
  };
  static const std::vector<Replacement> vertexOnly = [] {
    std::vector<Replacement> list = common;
    list.insert(list.end(), {{"attribute", "in", {}},
                             {"varying", "out", {}},
                             {"gl_Vertex", "voxa_Vertex", {"vertex"}},
                             {"gl_Normal", "voxa_Normal", {"normal"}},
                             {"gl_Color", "voxa_Color", {"color"}},
                             {"gl_FrontColor", "voxa_FrontColor", {"frontColor"}},
                             {"gl_TexCoord", "voxa_TexCoord", {"texCoords"}},
                             {"ftransform", "voxa_ftransform", {"vertex", "mvp", "ftransform"}}});
    // All eight sets read the one voxa_MultiTexCoord attribute, so a shader using
    // gl_MultiTexCoord0 and gl_MultiTexCoord3 gets the same coordinates from both.
    for (const char* set : {"gl_MultiTexCoord0", "gl_MultiTexCoord1", "gl_MultiTexCoord2", "gl_MultiTexCoord3",
                            "gl_MultiTexCoord4", "gl_MultiTexCoord5", "gl_MultiTexCoord6", "gl_MultiTexCoord7"})
      list.push_back({set, "voxa_MultiTexCoord", {"texCoord"}});
    return list;
  }();
  static const std::vector<Replacement> fragmentOnly = [] {
    std::vector<Replacement> list = common;
    list.insert(list.end(), {{"varying", "in", {}},
                             {"gl_Color", "voxa_FrontColor", {"frontColor"}},
                             {"gl_TexCoord", "voxa_TexCoord", {"texCoords"}},
                             {"gl_FragColor", "voxa_FragColor", {"fragColor"}}});
    return list;
  }();
  return vertex ? vertexOnly : fragmentOnly;
}

// The built-ins GLSL ES 3.00 has of its own.
bool IsES3BuiltIn(std::string_view name) {
  static const std::set<std::string_view> names = {"gl_Position",   "gl_PointSize", "gl_VertexID",
                                                   "gl_InstanceID", "gl_FragCoord", "gl_FrontFacing",
                                                   "gl_PointCoord", "gl_FragDepth", "gl_DepthRange"};
  // The gl_Max prefix lets the implementation limits through without listing them one by one.
  return names.contains(name) || name.starts_with("gl_Max");
}

// The cast matters: passing a negative char to the ctype functions is undefined, and bytes outside
// ASCII can be negative.
bool IsIdentifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentifierPart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The matrix of a unit is the one texture matrix the driver keeps: gl_TextureMatrix[i] drops its index.
size_t SkipSubscript(const std::string& source, size_t at) {
  size_t next = at;
  while (next < source.size() && std::isspace(static_cast<unsigned char>(source[next]))) next++;
  if (next >= source.size() || source[next] != '[') return at;
  int depth = 0;
  for (; next < source.size(); next++) {
    if (source[next] == '[') depth++;
    if (source[next] == ']' && --depth == 0) return next + 1;
  }
  return at;
}

// Makes a single pass over the source, collecting the rewritten body, the extension lines and the
// declarations needed, and builds the header last, once all needs are known. That state is never
// reset, so use one instance per shader.
class Translator {
 public:
  explicit Translator(bool vertex) : vertex(vertex) {}

  // On failure problem is set and text is left untouched.
  bool Run(const std::string& source, std::string& text, std::string& problem) {
    size_t at = 0;
    bool lineStart = true;
    while (at < source.size()) {
      const char c = source[at];
      // A # opens a directive only when nothing but whitespace precedes it on its line.
      if (lineStart && c == '#') {
        at = Directive(source, at);
        continue;
      }
      if (c == '\n')
        lineStart = true;
      else if (!std::isspace(static_cast<unsigned char>(c)))
        lineStart = false;
      // Comments are copied whole, so a built-in named in one is neither replaced nor declared,
      // and cannot make the translation fail. The newline after a // comment is left for the loop,
      // which needs it to set lineStart.
      if (source.compare(at, 2, "//") == 0) {
        at = CopyUntil(source, at, source.find('\n', at));
      } else if (source.compare(at, 2, "/*") == 0) {
        const size_t end = source.find("*/", at + 2);
        at = CopyUntil(source, at, end == std::string::npos ? end : end + 2);
      } else if (IsIdentifierStart(c)) {
        size_t end = at;
        while (end < source.size() && IsIdentifierPart(source[end])) end++;
        if (!Identifier(source, at, end, problem)) return false;
        // Not simply end: Identifier() may have skipped a subscript as well.
        at = identifierEnd;
      } else {
        body += c;
        at++;
      }
    }
    // The #line restarts numbering after the header, whose length varies, so compiler messages
    // refer to lines of the source.
    text = Header() + "#line 1\n" + body;
    return true;
  }

 private:
  size_t CopyUntil(const std::string& source, size_t from, size_t end) {
    if (end == std::string::npos) end = source.size();
    body.append(source, from, end - from);
    return end;
  }

  // #version goes (the header brings its own), #extension moves ahead of the
  // declarations; the line stays, empty, so the compiler's line numbers are the source's.
  size_t Directive(const std::string& source, size_t at) {
    size_t end = source.find('\n', at);
    if (end == std::string::npos) end = source.size();
    const std::string line = source.substr(at, end - at);
    size_t word = 1;
    while (word < line.size() && (line[word] == ' ' || line[word] == '\t')) word++;
    const std::string_view directive = std::string_view(line).substr(word);
    // Returning the position of the newline, not the one after it, lets the loop copy it and keep
    // the empty line.
    if (directive.starts_with("version")) return end;
    if (directive.starts_with("extension")) {
      extensions += line + "\n";
      return end;
    }
    // Other directives (#define ...) have their built-ins replaced like the code.
    body += '#';
    // Only the # is consumed, so the rest of the line goes through the loop: #define POS gl_Vertex
    // becomes #define POS voxa_Vertex and asks for the attribute's declaration.
    return at + 1;
  }

  bool Identifier(const std::string& source, size_t at, size_t end, std::string& problem) {
    const std::string_view name = std::string_view(source).substr(at, end - at);
    identifierEnd = end;
    seen.insert(std::string(name));
    // Names are compared whole, so texture2DProj is not caught by the texture2D entry.
    for (const Replacement& replacement : Replacements(vertex)) {
      if (replacement.name != name) continue;
      body += replacement.by;
      for (std::string_view need : replacement.needs) Need(need);
      if (name == "gl_TextureMatrix") identifierEnd = SkipSubscript(source, end);
      return true;
    }
    // Reached only when the stage's table has no entry, so gl_Vertex in a fragment shader is
    // refused here, while gl_Position passes unchanged.
    if (name.starts_with("gl_") && !IsES3BuiltIn(name)) {
      problem = std::string(name) + " has no GLES 3 counterpart";
      return false;
    }
    body += name;
    return true;
  }

  // Keeps each id once, however often the built-in appears.
  void Need(std::string_view id) {
    for (std::string_view have : needed)
      if (have == id) return;
    needed.push_back(id);
  }

  // #version must come first, and #extension lines must precede other code. The precision lines
  // are needed because ES fragment shaders have no default float precision and sampler2D defaults
  // to lowp.
  std::string Header() const {
    std::string header =
        "#version 300 es\n" + extensions + "precision highp float;\nprecision highp int;\nprecision highp sampler2D;\n";
    for (const Declaration& declaration : Declarations(vertex)) {
      bool wanted = false;
      for (std::string_view id : needed) wanted |= id == declaration.id;
      if (!wanted || (!declaration.declares.empty() && seen.contains(std::string(declaration.declares)))) continue;
      header += std::string(declaration.text) + "\n";
    }
    return header;
  }

  const bool vertex;
  std::string body, extensions;
  std::vector<std::string_view> needed;
  // Identifiers met in the source as written, before replacement; voxa names put in by the
  // translator are not recorded.
  std::set<std::string> seen;
  size_t identifierEnd = 0;
};

}  // namespace

bool TGLDriverES3::TranslateShader(uint32_t stage, const std::string& source, std::string& text, std::string& problem) {
  if (stage != GL_VERTEX_SHADER && stage != GL_FRAGMENT_SHADER) {
    problem = "geometry shaders have no GLES 3 counterpart";
    return false;
  }
  // Source already written for ES 3.00 passes through unchanged. Only leading whitespace is
  // skipped, and 15 is the length of the directive compared.
  size_t first = source.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && source.compare(first, 15, "#version 300 es") == 0) {
    text = source;
    return true;
  }
  return Translator(stage == GL_VERTEX_SHADER).Run(source, text, problem);
}

// The pointer becomes a std::string, so it must be non-null and null-terminated.
bool TGLDriverES3::ShaderText(uint32_t stage, const char* source, std::string& text, std::string& problem) {
  return TranslateShader(stage, source, text, problem);
}

}  // namespace voxa
