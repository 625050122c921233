#include "vm/commands.h"

namespace voxa {

void TRepeat::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddInteger("Count", Count);
  list.AddComponentList("OnIteration", OnIteration);
  list.AddExpression("WhileExpression", WhileExpression);
  list.AddInteger("Iteration", Iteration).MarkTransient();
}

void TCondition::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddExpression("Expression", Expression);
  list.AddComponentList("OnTrue", OnTrue);
  list.AddComponentList("OnFalse", OnFalse);
}

void TKeyPress::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddString("Keys", Keys).MarkManagedRoot();
  list.AddByte("CharCode", CharCode);
  list.AddFloat("RepeatDelay", RepeatDelay);
  list.AddComponentList("OnPressed", OnPressed);
  list.AddInteger("KeyIndex", KeyIndex).MarkTransient();
}

void TRefreshContent::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddComponentRef("Component", Component);
}

void TKTimer::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddComponentList("OnTimer", OnTimer);
  list.AddFloat("Interval", Interval);
  list.AddInteger("RepeatCount", RepeatCount, -1);
  list.AddFloat("ElapsedTime", ElapsedTime).MarkTransient();
}

void TWebOpen::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddString("Url", Url).MarkManagedRoot();
  list.AddString("ResultString", ResultString).MarkTransient().MarkManagedRoot();
  list.AddBoolean("InBrowser", InBrowser);
  list.AddComponentList("OnResult", OnResult);
}

void TCallComponent::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddComponentRef("Component", Component);
}

}  // namespace voxa
