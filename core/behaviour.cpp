#include "core/behaviour.h"

#include <cstdio>

namespace voxa {

TContent* CurrentContent = nullptr;
TKArrayList* ProducerStack = nullptr;

void TKComponentList::ExecuteCommands() {
  for (int32_t i = 0; i < Count; i++) {
    TKComponent* member = At(i);
    if (auto* command = dynamic_cast<TCommand*>(member))
      command->Execute();
    else
      member->Update();
  }
}

void TLogicalGroup::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddComponentList("Children", Children);
}

void TLogicalGroup::Execute() { Children->ExecuteCommands(); }

void TLogicalGroup::Update() { Children->UpdateComponents(); }

void TContent::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddComponentList("Producers", Producers);
}

void TContent::RefreshFromProducers() {
  TContent* savedContent = CurrentContent;
  TKArrayList* savedStack = ProducerStack;
  TKArrayList stack(true);
  CurrentContent = this;
  ProducerStack = &stack;

  Producers->ExecuteCommands();
  if (stack.Count > 0) CopyAndDestroy(static_cast<TContent*>(stack.Pop()));
  while (stack.Count > 0) delete static_cast<TObject*>(stack.Pop());
  IsChanged = false;
  Producers->IsChanged = false;

  CurrentContent = savedContent;
  ProducerStack = savedStack;
}

void TContentProducer::Execute() {
  if (CurrentContent && ProducerStack) {
    ProduceOutput(CurrentContent, ProducerStack);
    return;
  }
  if (ReportedOutsideRefresh) return;
  ReportedOutsideRefresh = true;
  const TKComponentInfo* info = GetInfo(*this);
  std::fprintf(stderr, "%s: %s is a producer and does nothing outside a content's Producers list\n",
               ComponentJsonPath(*this).c_str(), info ? info->Name : "this component");
}

void TStateBase::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddComponentList("Definitions", Definitions);
  list.AddComponentList("OnStart", OnStart);
  list.AddComponentList("OnUpdate", OnUpdate);
  list.AddComponentList("OnRender", OnRender);
  list.AddComponentList("OnLeave", OnLeave);
}

void TStateBase::Update() {
  OnUpdate->ExecuteCommands();
  OnRender->UpdateComponents();
}

}  // namespace voxa

#include "core/core_classes.h"

namespace voxa {

void RegisterCoreClasses() { RegisterClass<TLogicalGroup>(); }

}  // namespace voxa
