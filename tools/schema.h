// A JSON Schema of the text form, derived from the class registry: every class
// with its storable properties, their types, defaults and descriptions, byte codes
// as named values, labels and references, and code lists as source or
// instructions. Editors that read JSON Schema complete and check a project that
// names it in "$schema".
#pragma once

#include <string>

namespace voxa {

// The schema as JSON text (draft-07).
std::string WriteProjectSchema();

// The named byte codes of every class as a Markdown list, for the docs.
std::string ByteCodesMarkdown();

}  // namespace voxa
