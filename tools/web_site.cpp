/*
 * Assembles a playable web folder. WriteWebSite first finds the browser runtime and checks the
 * project's file names, so that either problem throws before anything is written; then it copies
 * the runtime and the project files and writes index.html last. The names from ShippedNames serve
 * both as copy targets and as the file list inside the page, which keeps the two in step. A
 * failure during copying throws and leaves the files already copied in place.
 */
#include "tools/web_site.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace voxa {

// The size is given separately, so the page's bytes need no terminating zero.
extern const uint8_t kWebPage[];
extern const size_t kWebPageSize;

namespace fs = std::filesystem;

namespace {

// ShippedNames compares against entries 0 and 1 by index; a third runtime file needs a check there
// too.
constexpr const char* kRuntimeFiles[] = {"voxa.js", "voxa.wasm"};

bool HoldsRuntime(const fs::path& folder) {
  std::error_code error;
  for (const char* name : kRuntimeFiles)
    if (!fs::is_regular_file(folder / name, error)) return false;
  return true;
}

// JSON's string escapes, for names that go into the page's script.
std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      quoted += escape;
    } else if (c == '<') {
      quoted += "\\u003c";  // no "</script>" can end the page's script early
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// Quotes are left alone, so the result suits text between tags, not an attribute value.
std::string HtmlText(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '<')
      escaped += "&lt;";
    else if (c == '>')
      escaped += "&gt;";
    else if (c == '&')
      escaped += "&amp;";
    else
      escaped += c;
  }
  return escaped;
}

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Paths relative to the project's folder, the project first; a file outside the
// folder could not be found by the same name in the page.
std::vector<std::string> ShippedNames(const WebSiteRequest& request) {
  const fs::path folder = fs::absolute(request.project).parent_path();
  std::vector<std::string> names = {fs::path(request.project).filename().string()};
  for (const std::string& file : request.projectFiles) {
    const fs::path relative = fs::absolute(file).lexically_normal().lexically_relative(folder);
    // For a project in /g, /g/snd/a.ogg gives snd/a.ogg, while /h/a.ogg gives ../h/a.ogg and is
    // refused. An empty result means that no relative path exists.
    if (relative.empty() || *relative.begin() == "..") {
      throw std::runtime_error("the project reads \"" + file +
                               "\", which lies outside its folder; a web page finds only files beside the project");
    }
    if (std::find(names.begin(), names.end(), relative.string()) == names.end()) names.push_back(relative.string());
  }
  // A project file with one of these names would replace the copied runtime file, or be replaced
  // by the page written last.
  for (const std::string& name : names)
    if (name == "index.html" || name == kRuntimeFiles[0] || name == kRuntimeFiles[1])
      throw std::runtime_error(R"(the project's file ")" + name + R"(" has the name of the page's own)");
  return names;
}

std::string Page(const std::vector<std::string>& names, const std::string& title) {
  std::string page(reinterpret_cast<const char*>(kWebPage), kWebPageSize);
  std::string list = "[";
  // The list starts as "[", so a size above 1 means a name is already there and a comma is due.
  for (const std::string& name : names) list += (list.size() > 1 ? ", " : "") + JsonString(name);
  list += "]";
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  ReplaceAll(page, "@TITLE@", HtmlText(title));
  ReplaceAll(page, "@FILES@", list);
  ReplaceAll(page, "@STAMP@", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
  return page;
}

void Copy(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_directories(to.parent_path(), error);
  // This call overwrites the error from making the folders; if they are missing, the copy itself
  // fails and is reported. Copying a file onto itself is also an error, so the site cannot go into
  // the project's own folder.
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  if (error)
    throw std::runtime_error("cannot copy \"" + from.string() + "\" to \"" + to.string() + "\": " + error.message());
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so the test below also catches a disk that fills up at the end.
  out.close();
  if (!out) throw std::runtime_error("cannot write \"" + path.string() + "\"");
}

}  // namespace

std::string FindBrowserRuntime(const std::string& runtimePath, const std::string& runtimeDirectory) {
  // A folder named by the caller is the sole one tried; there is no fallback to the build folders.
  if (!runtimeDirectory.empty()) {
    if (HoldsRuntime(runtimeDirectory)) return runtimeDirectory;
    throw std::runtime_error("no browser runtime (voxa.js and voxa.wasm) in \"" + runtimeDirectory + "\"");
  }
  // For /v/build/voxa this tries /v/build-web, then /v/build/build-web.
  const fs::path build = fs::path(runtimePath).parent_path();
  for (const fs::path& candidate : {build.parent_path() / "build-web", build / "build-web"})
    if (HoldsRuntime(candidate)) return candidate.string();
  throw std::runtime_error("no browser runtime (voxa.js and voxa.wasm) in \"" +
                           (build.parent_path() / "build-web").string() +
                           "\"; build it with ./dev.sh web, or name its folder with --runtime DIR");
}

void WriteWebSite(const std::string& runtimePath, const WebSiteRequest& request) {
  const fs::path runtime = FindBrowserRuntime(runtimePath, request.runtimeDirectory);
  const std::vector<std::string> names = ShippedNames(request);
  const fs::path directory = request.directory;
  std::error_code error;
  fs::create_directories(directory, error);
  if (!fs::is_directory(directory, error))
    throw std::runtime_error("cannot make the folder \"" + directory.string() + "\"");
  for (const char* name : kRuntimeFiles) Copy(runtime / name, directory / name);
  const fs::path folder = fs::path(request.project).parent_path();
  for (const std::string& name : names) Copy(folder / name, directory / name);
  WriteText(directory / "index.html", Page(names, fs::path(request.project).stem().string()));
}

}  // namespace voxa
