// Where the functions of a library's code begin, for listings: the compiled code
// keeps no names, so they come from the library's "Source" in the project text.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace voxa {

class TKLibrary;

// The "Source" of the library at the JSON path (such as "$.Content[0]") of a text
// project, lines joined; empty when there is none.
std::string LibrarySourceAt(const std::string& projectText, const std::string& componentPath);

// Each function's first instruction, with the function's name where the source
// gives it ("function clamp01") and its number otherwise ("function #2").
std::map<int32_t, std::string> LibraryFunctionEntries(const TKLibrary& library, const std::string& source);

}  // namespace voxa
