// Script threads: a component holding the code that the startThread built-in runs
// once on a new thread.
#pragma once

#include "core/component.h"

namespace voxa {

class TKThreadComponent : public TKComponent {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TKThreadComponent;
  void DefineProperties(TKPropertyList& list) override;

  TKComponentList* Expression = nullptr;
};

void RegisterThreadClasses();

}  // namespace voxa
