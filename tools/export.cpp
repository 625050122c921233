/*
 * Writes one component of a loaded project to a file or to standard output. ExportContent settles
 * the extension, finds the component by path or label, and scans a table of exporters for one that
 * accepts both the component's class and the extension. Where the exporter needs graphics, an
 * offscreen window is opened around the write and the project's GPU resources are released before
 * it closes. The writers know only files, so standard output is served through a temporary one.
 * Failures detected here are thrown as std::runtime_error.
 */
#include "tools/export.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "audio/audio_components.h"
#include "audio/wav.h"
#include "core/component.h"
#include "core/float_text.h"
#include "math/vector_math.h"
#include "render/bitmap.h"
#include "render/bitmap_png.h"
#include "render/gl_drivers.h"
#include "scene/meshes.h"
#include "tools/text_format.h"

namespace voxa {

namespace {

// Shortest text that reads back as the same float.
void AppendFloat(std::string& text, float value) {
  // Ample for the shortest form: -1.1754944e-38 takes 14 characters. The end of the text is
  // result.ptr, not a terminating zero.
  char buffer[32];
  const auto result = FloatToChars(buffer, buffer + sizeof buffer, value);
  text.append(buffer, result.ptr);
}

// Builds one OBJ statement: head "v" with 1, 0.5 and 0 gives "v 1 0.5 0" and a newline.
void AppendLine(std::string& text, const char* head, std::initializer_list<float> values) {
  text += head;
  for (float value : values) {
    text += ' ';
    AppendFloat(text, value);
  }
  text += '\n';
}

void AppendCorner(std::string& text, int32_t index, bool withTexCoords) {
  // OBJ counts from 1, and one number serves position, texture coordinate and normal because
  // MeshToObj writes all three lists in vertex order. Index 4 gives " 5/5/5", or " 5//5" without
  // texture coordinates.
  const std::string number = std::to_string(index + 1);
  text += ' ' + number + (withTexCoords ? "/" + number : "/") + "/" + number;
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error("cannot write \"" + path + "\"");
  file << data;
  file.close();
  if (!file) throw std::runtime_error("cannot write \"" + path + "\"");
}

// Derived classes are accepted too. The writers use an unchecked static_cast, so each must be
// called only after its accepts function returned true for the component.
bool IsMesh(const TKComponent& component) { return dynamic_cast<const TMesh*>(&component) != nullptr; }

void WriteMesh(TKComponent& component, const std::string& output) {
  auto& mesh = static_cast<TMesh&>(component);
  // Must come before MeshToObj, which only reads the arrays as they stand.
  mesh.Refresh();
  WriteFile(output, MeshToObj(mesh));
}

bool IsBitmap(const TKComponent& component) { return dynamic_cast<const TKBitmap*>(&component) != nullptr; }

void WriteBitmap(TKComponent& component, const std::string& output) {
  auto& bitmap = static_cast<TKBitmap&>(component);
  // Reports an empty bitmap by its size. SurfaceSize still asks for a window of at least 1 x 1, so
  // such a bitmap gets as far as this message.
  if (bitmap.PixelWidth() == 0 || bitmap.PixelHeight() == 0)
    throw std::runtime_error("the bitmap is " + std::to_string(bitmap.PixelWidth()) + " x " +
                             std::to_string(bitmap.PixelHeight()) + " pixels: there is nothing to write");
  if (!WriteBitmapPng(bitmap, output)) throw std::runtime_error("cannot write \"" + output + "\"");
}

bool IsSample(const TKComponent& component) { return dynamic_cast<const TSample*>(&component) != nullptr; }
bool IsMusic(const TKComponent& component) { return dynamic_cast<const TMusic*>(&component) != nullptr; }

void WriteFrames(const std::vector<StereoFrame>& frames, const std::string& output) {
  std::string error;
  if (!WriteWav(output, frames, error)) throw std::runtime_error(error);
}

void WriteSample(TKComponent& component, const std::string& output) {
  WriteFrames(SampleFrames(static_cast<TSample&>(component)), output);
}

void WriteMusic(TKComponent& component, const std::string& output) {
  WriteFrames(RenderSong(static_cast<TMusic&>(component)), output);
}

// An offscreen window of the runtime's kind, current while it lives. The project
// outlives it, so the project's textures and buffers go first, however the
// writer ended.
class HeadlessGraphics {
 public:
  HeadlessGraphics(TKComponent& project, int width, int height) : project(project) {
    // If this throws, the destructor does not run, so nothing is released or closed that was not
    // opened.
    OpenHeadlessGraphics(width, height, "voxa export");
  }
  ~HeadlessGraphics() {
    // GL objects can be deleted only while their context exists, so this must precede the close.
    project.ResetGpuResources();
    CloseHeadlessGraphics();
  }
  // A copy would release the resources and close the window a second time.
  HeadlessGraphics(const HeadlessGraphics&) = delete;
  HeadlessGraphics& operator=(const HeadlessGraphics&) = delete;

 private:
  TKComponent& project;
};

// Drawing producers draw into the window's framebuffer, so a bitmap needs a window
// at least its own size.
std::pair<int, int> SurfaceSize(const TKComponent& component) {
  const auto* bitmap = dynamic_cast<const TKBitmap*>(&component);
  if (!bitmap) return {64, 64};
  // A window cannot have a zero side: a 256 x 0 bitmap gets a 256 x 1 surface.
  return {std::max(bitmap->PixelWidth(), 1), std::max(bitmap->PixelHeight(), 1)};
}

void Write(const ContentExporter& exporter, TKComponent& root, TKComponent& component, const std::string& output) {
  if (!exporter.needsGraphics) return exporter.write(component, output);
  const auto [width, height] = SurfaceSize(component);
  // Never used by name, but it must stay alive across the write. It takes the root so that
  // resources are released for the whole project, not just the exported component.
  HeadlessGraphics graphics(root, width, height);
  exporter.write(component, output);
}

// clang-format off
const ContentExporter kExporters[] = {
    {"TMesh", ".obj", IsMesh, WriteMesh},
    {"TKBitmap", ".png", IsBitmap, WriteBitmap, true},
    {"TSample", ".wav", IsSample, WriteSample},
    {"TMusic", ".wav", IsMusic, WriteMusic},
};
// clang-format on

// The path of the object carrying "name": label in the text form, or "".
std::string FindLabel(const nlohmann::json& node, const std::string& path, const std::string& label) {
  // Searches depth first through arrays of objects. In {"Content": [{"name": "a"}, {"name": "b"}]}
  // the label b yields "$.Content[1]". When a label occurs twice, the first one reached wins.
  // Array elements that are not objects return "" here.
  if (!node.is_object()) return "";
  if (auto name = node.find("name"); name != node.end() && name->is_string() && *name == label) return path;
  for (const auto& [key, value] : node.items()) {
    if (!value.is_array()) continue;
    for (size_t i = 0; i < value.size(); i++) {
      std::string found = FindLabel(value[i], path + "." + key + "[" + std::to_string(i) + "]", label);
      if (!found.empty()) return found;
    }
  }
  return "";
}

TKComponent* FindTarget(ProjectDocument& document, const std::string& projectText, const std::string& target) {
  std::string path = target;
  if (!target.starts_with("$")) {
    if (projectText.empty()) throw std::runtime_error("labels such as \"" + target + "\" exist only in text projects");
    // With exceptions off, malformed JSON parses to a discarded value, which is no object;
    // FindLabel then returns "" and the next line reports the label as not found.
    path = FindLabel(nlohmann::json::parse(projectText, nullptr, false), "$", target);
    if (path.empty()) throw std::runtime_error("no component is labelled \"" + target + "\"");
  }
  // The map leads from component to path, so the wanted path is found by scanning. The const_cast
  // is sound because the components belong to the caller's non-const document.
  for (const auto& [component, componentPath] : ComponentPaths(*document.root))
    if (componentPath == path) return const_cast<TKComponent*>(component);
  throw std::runtime_error("no component at " + path);
}

std::string Extension(const std::string& path) {
  const size_t dot = path.rfind('.');
  // A dot followed by a slash belongs to a folder name: "out.d/mesh" has no extension, while
  // "Mesh.OBJ" gives ".obj".
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return "";
  std::string extension = path.substr(dot);
  // tolower is undefined for negative values, so a char is made unsigned first.
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

bool Accepts(const ContentExporter& exporter, const std::string& extension) {
  // Padding both sides with spaces makes the search match whole entries of a space-separated list:
  // ".pn" is not found in " .png ".
  const std::string list = std::string(" ") + exporter.extensions + " ";
  return !extension.empty() && list.find(" " + extension + " ") != std::string::npos;
}

}  // namespace

std::string ExportFormatNames() {
  std::vector<std::string> names;
  for (const ContentExporter& exporter : kExporters) {
    std::istringstream extensions(exporter.extensions);
    for (std::string extension; extensions >> extension;)
      if (std::find(names.begin(), names.end(), extension.substr(1)) == names.end())
        names.push_back(extension.substr(1));
  }
  std::string text;
  // For obj, png and wav the separators are "", ", " and " or ", giving "obj, png or wav".
  for (size_t i = 0; i < names.size(); i++) text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  return text;
}

namespace {

// The extension --format names, else the output file's own.
std::string ChosenExtension(const std::string& output, const std::string& format) {
  // A given format overrides the output's extension. Without one the result may be empty, which no
  // exporter accepts, so ExportContent rejects it later.
  if (format.empty()) return Extension(output);
  // Passing through Extension lowers the case, so PNG is taken as ".png".
  const std::string extension = Extension("." + format);
  for (const ContentExporter& exporter : kExporters)
    if (Accepts(exporter, extension)) return extension;
  throw std::runtime_error("there is no format \"" + format + "\"; formats are " + ExportFormatNames());
}

// The writers write files: standard output gets a copy of a temporary one.
class StandardOutputCopy {
 public:
  StandardOutputCopy() {
    std::string pattern = (std::filesystem::temp_directory_path() / "voxa-export-XXXXXX").string();
    // mkstemp replaces the X characters in place and creates the file, which reserves the name.
    // The descriptor is closed because the writers open the file by path.
    const int descriptor = mkstemp(pattern.data());
    if (descriptor < 0) throw std::runtime_error("cannot make a temporary file for standard output");
    close(descriptor);
    path = pattern;
  }
  ~StandardOutputCopy() {
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove(path, error);
  }
  StandardOutputCopy(const StandardOutputCopy&) = delete;
  StandardOutputCopy& operator=(const StandardOutputCopy&) = delete;

  const std::string& Path() const { return path; }
  void Send() const {
    std::ifstream file(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.eof() && file.fail()) throw std::runtime_error("cannot read the temporary file " + path);
    if (std::fwrite(data.data(), 1, data.size(), stdout) != data.size() || std::fflush(stdout) != 0)
      throw std::runtime_error("cannot write to standard output");
  }

 private:
  std::string path;
};

void WriteTo(const ContentExporter& exporter, TKComponent& root, TKComponent& component, const std::string& output) {
  if (output != "-") return Write(exporter, root, component, output);
  // Removed at scope exit even when the writer throws. Send runs only after a complete write, so a
  // failed export puts no partial data on standard output.
  const StandardOutputCopy copy;
  Write(exporter, root, component, copy.Path());
  copy.Send();
}

}  // namespace

// Writes positions, then optional texture coordinates, normals and faces. Colors and TexCoords may
// be null; Normals must cover every vertex, as it is read without a test.
std::string MeshToObj(const TMesh& mesh) {
  std::string text;
  for (int32_t i = 0; i < mesh.VerticesCount; i++) {
    const Vector3& p = mesh.Vertices[i];
    if (!mesh.Colors) {
      AppendLine(text, "v", {p.x, p.y, p.z});
      continue;
    }
    const Color c = UnpackColor(mesh.Colors[i]);
    // Colours follow the position on the same line, a widely read extension of OBJ.
    AppendLine(text, "v", {p.x, p.y, p.z, c.r, c.g, c.b});
  }
  if (mesh.TexCoords)
    for (int32_t i = 0; i < mesh.VerticesCount; i++) AppendLine(text, "vt", {mesh.TexCoords[i].x, mesh.TexCoords[i].y});
  for (int32_t i = 0; i < mesh.VerticesCount; i++)
    AppendLine(text, "vn", {mesh.Normals[i].x, mesh.Normals[i].y, mesh.Normals[i].z});
  // Takes indices in threes and drops an incomplete last triangle: with 8 indices k runs through 0
  // and 3, and 6 + 2 < 8 fails.
  for (int32_t k = 0; k + 2 < mesh.IndicesCount; k += 3) {
    text += 'f';
    for (int corner = 0; corner < 3; corner++) AppendCorner(text, mesh.Indices[k + corner], mesh.TexCoords);
    text += '\n';
  }
  return text;
}

void ExportContent(ProjectDocument& document, const std::string& projectText, const std::string& target,
                   const std::string& output, const std::string& format) {
  // Settled before the search, so an unknown format is reported even when the target is wrong as
  // well.
  const std::string extension = ChosenExtension(output, format);
  TKComponent* component = FindTarget(document, projectText, target);
  const std::string className = GetInfo(*component)->Name;
  bool knownClass = false;
  for (const ContentExporter& exporter : kExporters) {
    if (!exporter.accepts(*component)) continue;
    // Remembers that the class matched although the extension may not, which selects between the
    // two errors below: a TMesh sent to a .png file is told that it cannot be written as ".png".
    knownClass = true;
    if (Accepts(exporter, extension)) return WriteTo(exporter, *document.root, *component, output);
  }
  if (!knownClass) throw std::runtime_error(target + " is a " + className + ", not content that can be exported");
  throw std::runtime_error("a " + className + " cannot be written as \"" + extension + "\"");
}

}  // namespace voxa
