// A game for the web: a folder any static file server can serve, holding the
// page, the browser runtime and the project with the files it reads.
#pragma once

#include <string>
#include <vector>

namespace voxa {

struct WebSiteRequest {
  std::string project;                    // binary or text project, shipped in the form given
  std::vector<std::string> projectFiles;  // the files the project names, inside its folder
  std::string directory;
  std::string runtimeDirectory;  // empty: build-web/ beside the build of runtimePath
};

// The folder holding voxa.js and voxa.wasm; throws std::runtime_error saying
// where it looked when there is none.
std::string FindBrowserRuntime(const std::string& runtimePath, const std::string& runtimeDirectory);

// Throws std::runtime_error naming what could not be read or written.
void WriteWebSite(const std::string& runtimePath, const WebSiteRequest& request);

}  // namespace voxa
