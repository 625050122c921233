// Following a reference field of a particular class. Scripts write reference
// fields as raw memory, so a `T*` field may hold a component of any class; the
// engine reads such fields through Referenced, which answers null for a
// component that is not a T, instead of reading past a smaller object.
#pragma once

#include "core/component.h"

namespace voxa {

// The component the field holds when it is a T (or derived from one), else null.
// One dynamic_cast: cheap enough for per-frame paths.
template <class T>
T* Referenced(T* field) {
  static_assert(std::is_base_of_v<TKComponent, T>);
  // Through void*: the field's static type says nothing about what it points at.
  void* raw = const_cast<std::remove_const_t<T>*>(field);
  if (!raw) return nullptr;
  return dynamic_cast<T*>(static_cast<TKComponent*>(raw));
}

}  // namespace voxa
