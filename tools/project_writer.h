// Writes a component tree as binary project data, the exact inverse of the reader.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "core/component.h"

namespace voxa {

class ProjectWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Which properties of a component the data stores; the others keep their defaults.
using StoredPredicate = std::function<bool(const TKComponent&, const TKProperty&)>;

// A referenced component must carry its id in ObjId (and store it). Throws
// ProjectWriteError for values the format cannot hold.
std::vector<uint8_t> WriteProject(TKComponent& root, const StoredPredicate& isStored);

}  // namespace voxa
