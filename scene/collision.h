// Declaration of the category pairs that the per-frame collision pass tests.
#pragma once

#include "core/behaviour.h"

namespace voxa {

enum class CollisionActionCode : uint8_t {
  Report = 0,
  Stop = 1,  // blocks the first model; any other value only reports
};

class TDefineCollision : public TCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TDefineCollision;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override {}
  CollisionActionCode GetAction() const { return CollisionActionCode(Action); }

  int32_t Cat1 = 0;
  int32_t Cat2 = 0;
  uint8_t Action = 0;
};

}  // namespace voxa
