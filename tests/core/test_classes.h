// Classes that exist only in tests, run in a registry slot for the life of a
// ScopedTestClass so that behaviour can be observed from outside.
#pragma once

#include <gtest/gtest.h>

#include "core/behaviour.h"

namespace voxa::testing {

// Puts T into the registry slot classId and gives the slot's earlier entry back on destruction.
// The registry is handed the address of the info member, so this object must outlive every use of
// the slot, and scopes sharing an id must end in reverse order.
template <class T>
class ScopedTestClass {
 public:
  explicit ScopedTestClass(uint8_t classId, const char* name = "TTestClass") : classId(classId) {
    info.ClassId = classId;
    info.ClassType = &typeid(T);
    info.Factory = [] { return static_cast<TKComponent*>(new T()); };
    info.Name = name;
    // Comes last so that the registry receives a completely filled entry.
    previous = ExchangeClassInfo(classId, &info);
  }
  ~ScopedTestClass() { ExchangeClassInfo(classId, previous); }
  T* Create(TKComponentList* owner = nullptr) { return static_cast<T*>(CreateComponent(classId, owner)); }

 private:
  uint8_t classId;
  TKComponentInfo info;
  TKComponentInfo* previous;
};

struct TTestCommand : TCommand {
  int32_t Executed = 0;
  void Execute() override { Executed++; }
};

struct TTestContent : TContent {
  int32_t Value = 0;
  int32_t Updated = 0;
  void DefineProperties(TKPropertyList& list) override {
    TContent::DefineProperties(list);
    list.AddInteger("Value", Value);
  }
  void Update() override { Updated++; }
  void CopyAndDestroy(TContent* source) override {
    // The cast is unchecked, so source must be a TTestContent. It is consumed here: the caller
    // must not use it afterwards.
    Value = static_cast<TTestContent*>(source)->Value;
    delete source;
  }
};

// Pushes a content carrying its Value; optionally refreshes another content first.
struct TTestProducer : TContentProducer {
  int32_t Value = 0;
  TTestContent* Nested = nullptr;
  TContent* SeenContent = nullptr;
  TKArrayList* SeenStack = nullptr;
  // -1 means ProduceOutput has not run; an empty stack records 0.
  int32_t SeenStackCount = -1;
  // Shared by all producers; set it to the id TTestContent is registered under before any output
  // is produced.
  static inline uint8_t ContentClassId = 0;

  void DefineProperties(TKPropertyList& list) override {
    TContentProducer::DefineProperties(list);
    list.AddInteger("Value", Value);
    list.AddComponentRef("Nested", Nested);
  }
  void ProduceOutput(TContent* content, TKArrayList* stack) override {
    // Runs before the fields below are recorded, so they show what the nested refresh left behind
    // for this producer.
    if (Nested) Nested->RefreshFromProducers();
    SeenContent = CurrentContent;
    SeenStack = ProducerStack;
    SeenStackCount = stack->Count;
    auto* result = static_cast<TTestContent*>(CreateComponent(ContentClassId, nullptr));
    result->Value = Value;
    stack->Add(result);
  }
};

}  // namespace voxa::testing
