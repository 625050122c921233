/*
 * Registers the script-thread component and lists its code under the property name "Expression".
 */
#include "core/threads.h"

namespace voxa {

void TKThreadComponent::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddExpression("Expression", Expression);
}

void RegisterThreadClasses() {
  RegisterClass<TKThreadComponent>();
}

}  // namespace voxa
