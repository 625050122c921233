#include "scene/collision.h"

namespace voxa {

void TDefineCollision::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddInteger("Cat1", Cat1);
  list.AddInteger("Cat2", Cat2);
  list.AddByte("Action", Action);
}

}  // namespace voxa
