// Declaration of the category pairs that the per-frame collision pass tests.
#pragma once

#include "core/behaviour.h"

namespace voxa {

class TDefineCollision : public TCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TDefineCollision;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override {}

  int32_t Cat1 = 0;
  int32_t Cat2 = 0;
  // 0 only reports the collision, 1 also blocks the first model.
  uint8_t Action = 0;
};

}  // namespace voxa
