// `voxa export`: one content component of a project, refreshed as the runtime
// would refresh it, written to a file in the form its extension names.
#pragma once

#include <string>

namespace voxa {

class ProjectDocument;

// TARGET is a "name" label of a text project (`projectText`, empty for binary
// data) or a path such as "$.Content[2]". `format` ("obj", "png", "wav") chooses
// the form instead of the output's extension; an output of "-" is standard
// output. Throws std::runtime_error with the reason.
void ExportContent(ProjectDocument& document, const std::string& projectText, const std::string& target,
                   const std::string& output, const std::string& format = "");

// One exporter: the class it writes, the extensions it accepts and its writer.
// Adding a kind of content is adding a row to the table in export.cpp.
struct ContentExporter {
  const char* className;
  const char* extensions;  // space-separated, with the dots: ".obj"
  // Returns false when the component is not of this exporter's class.
  bool (*accepts)(const class TKComponent& component);
  // Refreshes the content and writes it; throws std::runtime_error on failure.
  void (*write)(class TKComponent& component, const std::string& output);
  // Content built on the GPU: the writer runs with a headless GL context current.
  bool needsGraphics = false;
};

// "obj, png or wav": the formats `format` may name, from the exporter table.
std::string ExportFormatNames();

// The Wavefront OBJ text of a mesh (exposed for tests).
std::string MeshToObj(const class TMesh& mesh);

}  // namespace voxa
