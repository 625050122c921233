/*
 * Parses the command line of one authoring command and runs it. RunToolCommand looks the first
 * word up in a static table whose rows say which options, how many inputs and what kind of output
 * a command takes, gathers the arguments, checks them against the row and calls the row's handler.
 * Handlers read a project as text or binary, usually through a ProjectDocument, and hand the
 * result to the writers of other modules. They report failure by throwing; RunToolCommand turns
 * that into a message on stderr and an exit status: 2 for misuse, 1 for a failed run, 0 for
 * success.
 */
#include "tools/cli.h"

#include <cxxabi.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "app/project_source.h"
#include "app/runtime.h"
#include "core/project_reader.h"
#include "platform/executable.h"
#include "tools/bind.h"
#include "tools/bundle.h"
#include "tools/export.h"
#include "tools/library_functions.h"
#include "tools/project_writer.h"
#include "tools/schema.h"
#include "tools/script_compiler.h"
#include "tools/text_format.h"
#include "tools/text_project.h"
#include "tools/web_site.h"
#include "vm/disassembler.h"
#include "vm/expressions.h"
#include "vm/operand_names.h"

namespace voxa {

// The extern declaration in tools/cli.h gives this const external linkage; without that include it
// would be private to this source file. It is built during static initialization, so other static
// initializers must not read it.
const std::string kUsage =
    std::string(kRuntimeUsage) +
    "       voxa build SOURCE.json -o OUT.dat  text project to binary\n"
    "       voxa dump IN.dat [-o OUT.json] [--names]\n"
    "                                          binary project to text (standard output without -o);\n"
    "                                          --names: codes by name (Kind, FunctionId, PropId ...)\n"
    "       voxa disasm PROJECT [PATH]         the code lists of a project (.dat or .json) as instructions;\n"
    "                                          PATH picks one, e.g. '$.OnUpdate[0].Expression'\n"
    "       voxa bind PROJECT -o GAME          a copy of this runtime with the project (.dat or .json) inside\n"
    "       voxa classes [CLASS]               the component classes and their properties\n"
    "       voxa bundle PROJECT -o DIR [--name NAME] [--tar]\n"
    "                                          a folder a player unpacks and runs: the bound game, the\n"
    "                                          libraries it needs beyond the system's, a desktop entry, an icon\n"
    "       voxa web PROJECT -o DIR [--runtime DIR]\n"
    "                                          a static web site that plays the project in a browser\n"
    "       voxa schema [-o voxa.schema.json]  a JSON Schema of text projects, for editors\n"
    "       voxa export PROJECT TARGET -o FILE [--format obj|png|wav]\n"
    "                                          one content component (a \"name\" label or a path such as\n"
    "                                          '$.Content[2]') refreshed and written by FILE's extension\n"
    "                                          (.obj .png .wav) or as --format names\n"
    "       voxa --help | voxa --version | voxa COMMAND --help\n"
    "       -o - writes to standard output (build, bind and export to png or wav: only when it is not a\n"
    "       terminal; export needs --format then); build and dump report their stages on stderr for\n"
    "       inputs over 8 MB\n";

namespace {

// As an output name: standard output.
const std::string kStandardOutput = "-";

// Inputs this large take long enough that a person wonders whether anything happens.
constexpr uintmax_t kProgressThreshold = 8'000'000;

// What the command line gave a command beyond its input and -o.
struct ToolArguments {
  // Positional arguments in the order given, at most the command's maxInputs. A handler may read
  // inputs[0] unchecked only when its row requires an input.
  std::vector<std::string> inputs;
  // Empty when no -o was given. WriteOutput treats that like "-"; commands that cannot do so set
  // outputRequired.
  std::string output;
  bool names = false;
  std::string format;   // export: obj, png or wav instead of the output's extension
  std::string name;     // bundle: the game's file name instead of the project's
  bool tar = false;     // bundle: also a .tar.gz of the folder
  std::string runtime;  // web: the browser runtime's folder
};

// One row of kCommands. A row sets either run or runArguments, and runArguments wins when it is
// set. Some rows are filled by position, so a field inserted in the middle would shift their
// values; add new ones at the end.
struct ToolCommand {
  const char* name;
  const char* usage;
  bool outputRequired;
  void (*run)(const std::string& input, const std::string& output);
  // When false, the handler may receive an empty input string and must give it a meaning:
  // ListClasses takes it as every class.
  bool inputRequired = true;
  // Commands with more than an input and -o run this instead.
  void (*runArguments)(const ToolArguments& arguments) = nullptr;
  // 0 makes any positional argument an error, as for schema; 2 leaves room for disasm's PATH and
  // export's TARGET.
  size_t maxInputs = 1;
  // This and the other accepts flags gate options in RunToolCommand: an option whose flag is off
  // is reported as unknown.
  bool acceptsNames = false;
  // Binary data is never sent to a terminal.
  bool binaryOutput = false;
  bool acceptsFormat = false;
  bool acceptsBundleOptions = false;
  bool acceptsRuntime = false;
};

// One line a stage on stderr, for large inputs only; standard output may carry the result.
class Progress {
 public:
  Progress(const char* command, const std::string& input) : command(command) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(input, error);
    // The error_code overload does not throw for a missing input, so the handler's own open
    // reports it. On error the size is the largest uintmax_t, which would pass the threshold,
    // hence the !error test. A file of exactly 8,000,000 bytes stays silent; one of 8,400,000 is
    // announced as 8.4 MB.
    shown = !error && size > kProgressThreshold;
    megabytes = double(size) / 1e6;
  }

  void Reading(const std::string& input) const {
    if (shown) std::fprintf(stderr, "voxa %s: reading %s (%.1f MB)...\n", command, input.c_str(), megabytes);
  }
  void Stage(const char* what) const {
    if (shown) std::fprintf(stderr, "voxa %s: %s...\n", command, what);
  }
  void Writing(const std::string& output) const {
    // Dump may pass an empty name where another caller passes "-"; both mean standard output and
    // read the same here.
    const std::string where = output.empty() || output == kStandardOutput ? "to standard output" : output;
    if (shown) std::fprintf(stderr, "voxa %s: writing %s...\n", command, where.c_str());
  }

 private:
  // Not copied, so it must outlive the object; the handlers pass string literals.
  const char* command;
  bool shown = false;
  double megabytes = 0;
};

// The whole file as raw bytes. An empty file gives an empty string; only a failed open throws.
std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot open \"" + path + "\"");
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void WriteStandardOutput(const void* data, size_t size) {
  // stdout is buffered, so a full disk or a broken redirection may show up only at the flush. Both
  // results are checked, or the command could report success for truncated output.
  if (std::fwrite(data, 1, size, stdout) != size || std::fflush(stdout) != 0)
    throw std::runtime_error("cannot write to standard output");
}

// Replaces the file at path, or writes to standard output when path is "-".
void WriteBytes(const std::string& path, const void* data, size_t size) {
  if (path == kStandardOutput) return WriteStandardOutput(data, size);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error("cannot write \"" + path + "\"");
  file.write(static_cast<const char*>(data), std::streamsize(size));
  file.close();
  // Closing flushes what the stream still buffers, so a late write error is visible only when the
  // stream is tested again after close.
  if (!file) throw std::runtime_error("cannot write \"" + path + "\"");
}

// The binary data is complete in memory before WriteBytes opens the output, so a parse or compile
// error leaves an existing output file as it was. The writing stage is announced before
// BuildBinaryProject and so covers that work too.
void Build(const std::string& input, const std::string& output) {
  const Progress progress("build", input);
  progress.Reading(input);
  const std::string text = ReadText(input);
  progress.Stage("parsing");
  ProjectDocument document = ParseTextProject(text);
  progress.Writing(output);
  std::vector<uint8_t> data = BuildBinaryProject(document);
  WriteBytes(output, data.data(), data.size());
}

// For the commands whose result is text and whose -o is optional: no name means standard output.
void WriteOutput(const std::string& output, const std::string& text) {
  WriteBytes(output.empty() ? kStandardOutput : output, text.data(), text.size());
}

void Dump(const ToolArguments& arguments) {
  const std::string& input = arguments.inputs[0];
  const Progress progress("dump", input);
  progress.Reading(input);
  // Stays in scope until the text is written, so the document may be read from its memory
  // throughout.
  std::unique_ptr<TKInputStream> stream = TKInputStream::CreateFromFile(input);
  progress.Stage("parsing");
  ProjectDocument document = ReadBinaryProject(stream->Memory, stream->Size);
  progress.Writing(arguments.output);
  WriteOutput(arguments.output, WriteTextProject(document, arguments.names));
}

// Text when the file says so (.json, or a JSON object), otherwise binary data.
bool IsTextProject(const std::string& path, std::string_view data) {
  // The name alone decides for .json; otherwise the first byte after white space does. Data of two
  // spaces, a newline and '{' gives first = 3 and counts as text. Empty or blank data gives npos,
  // which must be tested before indexing.
  const size_t first = data.find_first_not_of(" \t\r\n");
  return path.ends_with(".json") || (first != std::string_view::npos && data[first] == '{');
}

// A view into the stream's own memory, valid only while the stream lives. Callers copy it into a
// string for the text parser.
std::string_view Contents(const TKInputStream& stream) {
  return {reinterpret_cast<const char*>(stream.Memory), size_t(stream.Size)};
}

// The stream is released on return, so the document handed back must hold nothing that points into
// the stream's memory.
ProjectDocument ReadAnyProject(const std::string& path) {
  std::unique_ptr<TKInputStream> stream = TKInputStream::CreateFromFile(path);
  if (IsTextProject(path, Contents(*stream))) return ParseTextProject(std::string(Contents(*stream)));
  return ReadBinaryProject(stream->Memory, stream->Size);
}

// A library's functions by name where the project's text has its source.
std::map<int32_t, std::string> FunctionEntries(const std::string& input, const std::string& path,
                                               TKComponentList& code) {
  // Code lists that do not belong to a library have no functions to name. The class id test is
  // also what makes the static_cast below valid.
  if (!code.Owner || code.Owner->GetClassId() != ClassId::TKLibrary) return {};
  const std::string text = input.ends_with(".json") ? ReadText(input) : "";
  // Cutting at the last dot turns the path of a code list into the path of its owner:
  // '$.OnUpdate[0].Expression' becomes '$.OnUpdate[0]'. For input not named .json the text passed
  // is empty.
  const std::string source = LibrarySourceAt(text, path.substr(0, path.rfind('.')));
  return LibraryFunctionEntries(static_cast<const TKLibrary&>(*code.Owner), source);
}

// Collects the listing of all code lists, or of the one at PATH, in a single string and writes it
// at the end, so an unknown PATH produces an error and no partial output.
void Disassemble(const ToolArguments& arguments) {
  ProjectDocument document = ReadAnyProject(arguments.inputs[0]);
  const std::string only = arguments.inputs.size() > 1 ? arguments.inputs[1] : "";
  const auto paths = ComponentPaths(*document.root);
  // Gives operands that refer to a component a readable form, such as "$.Content[2] (TMesh)". A
  // component that has no path in the project is described by its class name alone.
  const ComponentDescriber describe = [&](const TKComponent& component) {
    auto found = paths.find(&component);
    const std::string className = GetInfo(component)->Name;
    return found == paths.end() ? className : found->second + " (" + className + ")";
  };
  std::string text;
  bool found = false;
  ForEachCodeList(*document.root, [&](const std::string& path, TKComponentList& code) {
    if (!only.empty() && path != only) return;
    found = true;
    // Path headings appear only when listing everything. The text is still empty before the first
    // list, so the blank line separates lists without leading the output.
    if (only.empty()) text += (text.empty() ? "" : "\n") + path + "\n";
    // Qualified to mean the disassembler's function, not this handler of the same name.
    text += voxa::Disassemble(code, describe, FunctionEntries(arguments.inputs[0], path, code));
  });
  // Only a PATH that matched nothing is an error; a project without code lists prints nothing and
  // succeeds.
  if (!only.empty() && !found) throw std::runtime_error("no code list at " + only);
  WriteOutput(arguments.output, text);
}

void Export(const ToolArguments& arguments) {
  // The table can state only a maximum of inputs, so the second one is demanded here before
  // inputs[1] is read.
  if (arguments.inputs.size() < 2)
    throw std::runtime_error("no TARGET given (a \"name\" label or a path such as $.Content[0])");
  const std::string& input = arguments.inputs[0];
  // Labels are looked up in the JSON text, so that text goes along beside the parsed document.
  // When it is empty, only targets given as paths can be found.
  const std::string text = input.ends_with(".json") ? ReadText(input) : "";
  ProjectDocument document = ReadAnyProject(input);
  ExportContent(document, text, arguments.inputs[1], arguments.output, arguments.format);
}

// The binary data a game ships with: a text project is built as running it builds it.
std::vector<uint8_t> ShippableProject(const std::string& input) {
  // Loads the input once and uses the same bytes to detect its form, to check it and, for binary
  // input, as the result.
  std::unique_ptr<TKInputStream> stream = TKInputStream::CreateFromFile(input);
  const bool text = IsTextProject(input, Contents(*stream));
  ProjectDocument document =
      text ? ParseTextProject(std::string(Contents(*stream))) : ReadBinaryProject(stream->Memory, stream->Size);
  // Refuse to ship a project the runtime would not load.
  if (document.root->GetClassId() != ClassId::TKApplication)
    throw std::runtime_error("the root component is not an application");
  // Binary input is returned byte for byte; its parsed document served only the check above. The
  // bytes are copied because the stream that holds them ends with this function.
  if (text) return BuildBinaryProject(document);
  return std::vector<uint8_t>(stream->Memory, stream->Memory + stream->Size);
}

// The running executable is the runtime that gets copied. With a file name BindProject writes the
// result; for standard output the whole image is made in memory first.
void Bind(const std::string& input, const std::string& output) {
  const std::vector<uint8_t> project = ShippableProject(input);
  if (output != kStandardOutput) return BindProject(ExecutablePath(), project, output);
  const std::vector<char> bound = BoundExecutable(ExecutablePath(), project);
  WriteStandardOutput(bound.data(), bound.size());
}

void Bundle(const ToolArguments& arguments) {
  const std::string& input = arguments.inputs[0];
  if (arguments.output == kStandardOutput) throw std::runtime_error("a bundle is a folder: name it with -o");
  BundleRequest request;
  // Throws for an unusable project before WriteBundle creates anything.
  request.project = ShippableProject(input);
  request.directory = arguments.output;
  // stem() drops the folder and the last extension only: "games/maze.json" gives "maze",
  // "maze.v2.json" gives "maze.v2".
  request.name = arguments.name.empty() ? std::filesystem::path(input).stem().string() : arguments.name;
  request.tar = arguments.tar;
  WriteBundle(ExecutablePath(), request);
}

void Web(const ToolArguments& arguments) {
  if (arguments.output == kStandardOutput) throw std::runtime_error("a web site is a folder: name it with -o");
  WebSiteRequest request;
  request.project = arguments.inputs[0];
  // Refuses what the runtime would not load, before anything is written.
  ShippableProject(request.project);
  if (IsTextProject(request.project, ReadText(request.project))) {
    TextProjectBuild build;
    std::string errors;
    // This builder reports through its result and a string, which become an exception here so that
    // RunToolCommand prints them like other failures.
    if (!BuildTextProjectFile(request.project, build, errors)) throw std::runtime_error(errors);
    // Leaves out the first entry and passes on the rest. This relies on a successful build listing
    // at least one file, since begin() + 1 needs an element.
    request.projectFiles.assign(build.files.begin() + 1, build.files.end());
  }
  request.directory = arguments.output;
  // Empty without --runtime, which leaves the choice of folder to WriteWebSite.
  request.runtimeDirectory = arguments.runtime;
  WriteWebSite(ExecutablePath(), request);
  std::printf(
      "Wrote %s: index.html, voxa.js, voxa.wasm and the project; serve the folder with any static file "
      "server (python3 -m http.server -d %s) and open it in a browser\n",
      request.directory.c_str(), request.directory.c_str());
}

// "voxa::TCamera" -> "TCamera".
std::string ClassNameOfType(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so it must be released with free, not delete.
  // On failure it returns null, for which unique_ptr skips the deleter.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   std::free);
  // Copies the text, so the name does not depend on the demangled buffer. The raw type name stands
  // in when demangling fails.
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  size_t scope = name.rfind("::");
  // The 2 skips the "::" itself; a name without a scope is returned whole.
  return scope == std::string::npos ? name : name.substr(scope + 2);
}

// " codes: 0 Perspective, 1 Orthographic", or nothing for a property without names.
std::string CodesText(std::span<const char* const> names) {
  // A code is its position in names, so the order of that table is part of the output. An empty
  // span returns an empty string, which PropertyLine can append unconditionally.
  std::string text;
  for (size_t code = 0; code < names.size(); code++)
    text += (code ? ", " : " codes: ") + std::to_string(code) + " " + names[code];
  return text;
}

// PropId, name, type (with the class a reference must point to), default, flags,
// the names of its codes.
std::string PropertyLine(ClassId owner, const TKProperty& property) {
  // Each part brings its own leading space, so absent flags leave no gaps: a property that is
  // Transient and has a Setter ends in " Transient Setter".
  std::string line = "  " + std::to_string(property.PropId) + " " + property.Name + " " + PropTypeName(property.Type);
  // TargetType is a pointer and null for properties that are not typed references, so it is tested
  // before being followed.
  if (property.TargetType) line += "(" + ClassNameOfType(*property.TargetType) + ")";
  line += " = " + PropertyDefaultText(property);
  if (property.Transient) line += " Transient";
  if (property.NoClone) line += " NoClone";
  if (property.ManagedRoot) line += " ManagedRoot";
  if (property.Setter) line += " Setter";
  if (property.ExternalAddress) line += " External";
  return line + CodesText(NamesOfOperand(owner, property).codes);
}

// Walks the ids from 0 to kClassCount - 1 and prints each registered class, or only the one whose
// name matches exactly, case included.
void ListClasses(const std::string& only, const std::string&) {
  bool found = false;
  for (int id = 0; id < kClassCount; id++) {
    TKComponentInfo* info = GetInfoById(id);
    // An id may have no class info; that is tested first because the name comparison reads through
    // the pointer.
    if (!info || (!only.empty() && only != info->Name)) continue;
    found = true;
    // Properties() needs an instance, so one is created for each listed class and destroyed before
    // the next id.
    std::unique_ptr<TKComponent> probe(CreateComponent(id, nullptr));
    std::printf("%d %s\n", id, info->Name);
    for (const TKProperty* property : probe->Properties())
      std::printf("%s\n", PropertyLine(ClassId(id), *property).c_str());
  }
  if (!found) throw std::runtime_error("no class named \"" + only + "\"");
}

// Takes no input; the unnamed parameter only makes the signature fit ToolCommand::run.
void WriteSchema(const std::string&, const std::string& output) { WriteOutput(output, WriteProjectSchema()); }

// Searched by name, so the order of rows has no effect. The dump, classes, schema and disasm rows
// are positional: the end of schema's, false, WriteSchema, false, nullptr, 0, sets outputRequired,
// run, inputRequired, runArguments and maxInputs. The usage strings double as the text shown after
// a usage error.
const ToolCommand kCommands[] = {
    {.name = "build",
     .usage = "Usage: voxa build SOURCE.json -o OUT.dat\nConverts a text project to binary project data.\n"
              "-o - writes it to standard output, which must not be a terminal.\n"
              "Inputs over 8 MB show their stages on stderr.\n",
     .outputRequired = true,
     .run = Build,
     .binaryOutput = true},
    {"dump",
     "Usage: voxa dump IN.dat [-o OUT.json] [--names]\nWrites binary project data as canonical text; with --names,\n"
     "codes that have names (Kind, FunctionId, PropId ...) are written by name.\n"
     "Without -o, or with -o -, the text goes to standard output. Inputs over 8 MB show their stages on stderr.\n",
     false, nullptr, true, Dump, 1, true},
    {.name = "bind",
     .usage = "Usage: voxa bind PROJECT -o GAME\nWrites a copy of this runtime with the project bound into it;\n"
              "a text project (.json) is built first, as running it would build it.\n"
              "-o - writes it to standard output, which must not be a terminal.\n",
     .outputRequired = true,
     .run = Bind,
     .binaryOutput = true},
    {.name = "bundle",
     .usage = "Usage: voxa bundle PROJECT -o DIR [--name NAME] [--tar]\n"
              "Writes a folder a player can unpack anywhere and run: DIR/NAME (the bound game; NAME from the\n"
              "project's file name unless --name says otherwise), DIR/lib with the shared libraries it needs\n"
              "except the system's (C library, GL and windowing stack, sound servers), found through the\n"
              "game's run path, DIR/NAME.desktop and DIR/NAME.png. --tar also writes NAME.tar.gz beside DIR.\n",
     .outputRequired = true,
     .run = nullptr,
     .runArguments = Bundle,
     .acceptsBundleOptions = true},
    {.name = "web",
     .usage = "Usage: voxa web PROJECT -o DIR [--runtime DIR]\n"
              "Writes a static web site that plays the project (binary or text) in a browser: DIR/index.html,\n"
              "the browser runtime (voxa.js, voxa.wasm) and the project with the files it reads from its folder.\n"
              "The runtime is found in build-web/ beside this build (./dev.sh web builds it), or where --runtime\n"
              "says. Any static file server serves DIR; the page takes ?frames=N&step=S&replay=FILE&size=WxH.\n",
     .outputRequired = true,
     .run = nullptr,
     .runArguments = Web,
     .acceptsRuntime = true},
    {"classes",
     "Usage: voxa classes [CLASS]\nLists class ids, properties (PropId, name, type(referenced class) = default,\n"
     "flags: Transient NoClone ManagedRoot Setter External, and the names of a byte's codes).\n",
     false, ListClasses, false},
    {"schema",
     "Usage: voxa schema [-o voxa.schema.json]\nWrites a JSON Schema of text projects (standard output without -o); a\n"
     "project that names it in \"$schema\" is completed and checked by editors that read JSON Schema.\n",
     false, WriteSchema, false, nullptr, 0},
    {"disasm",
     "Usage: voxa disasm PROJECT [PATH]\nPrints the code lists of a project (binary or text) one instruction a line,\n"
     "each list headed by its path; PATH (such as '$.OnUpdate[0].Expression') prints that one only.\n",
     false, nullptr, true, Disassemble, 2},
    {.name = "export",
     .usage = "Usage: voxa export PROJECT TARGET -o FILE [--format obj|png|wav]\n"
              "Refreshes one content component of a project (binary or text) as the runtime would and writes it\n"
              "by FILE's extension, or as --format names: a TMesh as Wavefront OBJ (.obj), a TKBitmap as RGBA PNG,\n"
              "top row first (.png), a TSample or TMusic as WAV, float stereo at 44100 Hz (.wav).\n"
              "TARGET is a \"name\" label of a text project or a path such as '$.Content[2]'.\n"
              "-o - writes to standard output and needs --format; PNG and WAV data never go to a terminal.\n",
     .outputRequired = true,
     .run = nullptr,
     .runArguments = Export,
     .maxInputs = 2,
     .acceptsFormat = true},
};

// Returns a pointer into the static table, valid for the whole run, or null for a word that is no
// command.
const ToolCommand* FindCommand(const std::string& word) {
  for (const ToolCommand& command : kCommands)
    if (word == command.name) return &command;
  return nullptr;
}

// OBJ is text; every other export format is binary.
bool WritesBinary(const ToolCommand& command, const ToolArguments& arguments) {
  // An export without --format counts as binary here, but one bound for standard output has
  // already been refused by then, so this matters only with a format given.
  return command.binaryOutput || (command.acceptsFormat && arguments.format != "obj");
}

// Returns the exit status for misuse, so callers can report and leave in one statement.
int UsageError(const ToolCommand& command, const std::string& message) {
  std::fprintf(stderr, "voxa %s: %s\n%s", command.name, message.c_str(), command.usage);
  return 2;
}

}  // namespace

bool IsToolCommand(const std::string& word) { return FindCommand(word) != nullptr; }

// argv[0] must have passed IsToolCommand: the lookup result is dereferenced without a test.
// Options and inputs may be mixed in any order, and a repeated option keeps its last value.
int RunToolCommand(int argc, char** argv) {
  const ToolCommand& command = *FindCommand(argv[0]);
  ToolArguments arguments;
  // An alias, so assigning it below also fills the field that runArguments handlers read.
  std::string& output = arguments.output;
  for (int i = 1; i < argc; i++) {
    std::string argument = argv[i];
    // Help ends the run as soon as it is reached, so required inputs need not be present. A wrong
    // argument before it is still reported first.
    if (argument == "--help" || argument == "-h") {
      std::fputs(command.usage, stdout);
      return 0;
    }
    if (argument == "-o") {
      if (i + 1 >= argc) return UsageError(command, "-o needs a file name");
      // The next word is taken whatever it looks like, which is how "-o -" works; advancing i
      // keeps it from being parsed again as an argument.
      output = argv[++i];
    } else if (argument == "--names" && command.acceptsNames) {
      arguments.names = true;
    } else if (argument == "--format" && command.acceptsFormat) {
      if (i + 1 >= argc) return UsageError(command, "--format needs a format (" + ExportFormatNames() + ")");
      arguments.format = argv[++i];
    } else if (argument == "--name" && command.acceptsBundleOptions) {
      if (i + 1 >= argc) return UsageError(command, "--name needs the game's file name");
      arguments.name = argv[++i];
    } else if (argument == "--runtime" && command.acceptsRuntime) {
      if (i + 1 >= argc) return UsageError(command, "--runtime needs the browser runtime's folder");
      arguments.runtime = argv[++i];
    } else if (argument == "--tar" && command.acceptsBundleOptions) {
      arguments.tar = true;
    } else if (argument.size() > 1 && argument[0] == '-') {
      // Options that belong to other commands end up here too. A lone "-" has size 1, so it skips
      // this branch and counts as an input.
      return UsageError(command, "unknown option " + argument);
    } else if (arguments.inputs.size() < command.maxInputs) {
      arguments.inputs.push_back(argument);
    } else {
      return UsageError(command, "unexpected argument " + argument);
    }
  }
  const std::string input = arguments.inputs.empty() ? "" : arguments.inputs[0];
  // Also catches an empty string passed as the first input.
  if (input.empty() && command.inputRequired) return UsageError(command, "no input file given");
  if (command.outputRequired && output.empty()) return UsageError(command, "no output file given (-o)");
  if (command.acceptsFormat && output == kStandardOutput && arguments.format.empty())
    return UsageError(command, "-o - needs --format (" + ExportFormatNames() + ")");
  // Testing for "-" alone is enough: the commands that write binary data require -o, so their
  // output cannot be empty here. Redirected output passes because isatty is then false.
  if (WritesBinary(command, arguments) && output == kStandardOutput && isatty(STDOUT_FILENO))
    return UsageError(command, "standard output is a terminal; redirect it or name a file with -o");
  try {
    if (command.runArguments)
      command.runArguments(arguments);
    else
      command.run(input, output);
  } catch (const ScriptCompileError& error) {
    // A script can have several errors; each gets its own line, headed by the project's file name.
    for (const std::string& line : error.errors) std::fprintf(stderr, "%s: %s\n", input.c_str(), line.c_str());
    return 1;
  } catch (const std::exception& error) {
    // classes and schema can run without an input, so the message then leaves out the file name.
    if (input.empty())
      std::fprintf(stderr, "voxa %s: %s\n", command.name, error.what());
    else
      std::fprintf(stderr, "voxa %s: %s: %s\n", command.name, input.c_str(), error.what());
    return 1;
  }
  return 0;
}

}  // namespace voxa
