// Making registered components and finding their properties in tests. The
// classes' property lists themselves are kept in tests/golden/classes.txt.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "core/component.h"

namespace voxa::testing {

template <class T>
std::unique_ptr<T> MakeAs() {
  return std::unique_ptr<T>(Create<T>());
}

inline const TKProperty& Prop(TKComponent& component, const char* name) {
  const TKProperty* property = GetProperties(component).GetByName(name);
  if (!property) throw std::runtime_error(std::string("no property ") + name);
  return *property;
}

}  // namespace voxa::testing
