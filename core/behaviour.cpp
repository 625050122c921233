/*
 * Runs lists of components as behaviour and rebuilds content from its producers. ExecuteCommands
 * is the common path: groups, states and refreshes pass their lists to it, and it recurses when a
 * command runs a list of its own. A refresh publishes the content and a stack in CurrentContent
 * and ProducerStack, which TContentProducer::Execute reads to find where its output goes. Both are
 * null when no refresh runs.
 */
#include "core/behaviour.h"

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/fatal_error.h"

namespace voxa {

TContent* CurrentContent = nullptr;
TKArrayList* ProducerStack = nullptr;

namespace {

// Lists may nest as deep as a game likes (a chain of models each spawning the
// next in its OnSpawn), but a list that runs itself (a state whose OnStart sets
// it again) must end in a message, not in a crash when the stack runs out.
constexpr uintptr_t kStackReserve = 512 * 1024;

// Gives the lowest address of the calling thread's stack, or 0 when the system can't tell, which
// turns the depth check off.
uintptr_t StackLowEnd() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  void* address = nullptr;
  size_t size = 0;
  pthread_attr_getstack(&attributes, &address, &size);
  pthread_attr_destroy(&attributes);
  return reinterpret_cast<uintptr_t>(address);
}

// The stack grows down, so here - lowEnd is what is left: with 600 KiB left the list runs, with
// 500 KiB left it ends in the message. The list must not be empty, since the message names its
// first member.
void CheckStackLeft(const TKComponentList& list) {
  thread_local const uintptr_t lowEnd = StackLowEnd();
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (lowEnd == 0 || here - lowEnd > kStackReserve) return;
  FatalError("Commands nest too deep at " + ComponentJsonPath(*list.At(0)) +
             " (the stack is nearly full): a list runs itself, directly or through others");
}

}  // namespace

void TKComponentList::ExecuteCommands() {
  if (Count == 0) return;
  CheckStackLeft(*this);
  // Count is read again on each round, so members appended by a running command still run in this
  // pass.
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
  list.AddComponentList("Children", Children).Describe("the grouped components");
}

void TLogicalGroup::Execute() { Children->ExecuteCommands(); }

void TLogicalGroup::Update() { Children->UpdateComponents(); }

void TContent::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddComponentList("Producers", Producers).Describe("the producers that build this content, in order");
}

// If the producers leave nothing on the stack, the content keeps the data it had, but still counts
// as unchanged afterwards.
void TContent::RefreshFromProducers() {
  TContent* savedContent = CurrentContent;
  TKArrayList* savedStack = ProducerStack;
  TKArrayList stack(true);
  CurrentContent = this;
  ProducerStack = &stack;

  Producers->ExecuteCommands();
  // The top object is the result. Pop hands over ownership, so whatever lies below it is deleted
  // by hand.
  if (stack.Count > 0) CopyAndDestroy(static_cast<TContent*>(stack.Pop()));
  while (stack.Count > 0) delete static_cast<TObject*>(stack.Pop());
  // Cleared after the producers have run, because setting a property on the way would mark the
  // content changed again.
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
  list.AddComponentList("Definitions", Definitions)
      .Describe("components that belong to the state (variables and the like); not run by the state");
  list.AddComponentList("OnStart", OnStart).Describe("commands executed when the state becomes current");
  list.AddComponentList("OnUpdate", OnUpdate).Describe("commands executed every frame while the state is current");
  list.AddComponentList("OnRender", OnRender)
      .Describe("render commands updated and drawn every frame while the state is current");
  list.AddComponentList("OnLeave", OnLeave).Describe("commands executed when another state replaces this one");
}

// Render commands are just updated here, not executed. OnStart, OnLeave and Definitions are left
// alone.
void TStateBase::Update() {
  OnUpdate->ExecuteCommands();
  OnRender->UpdateComponents();
}

}  // namespace voxa

#include "core/core_classes.h"

namespace voxa {

void RegisterCoreClasses() { RegisterClass<TLogicalGroup>(); }

}  // namespace voxa
