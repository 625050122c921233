// The four small bases that give the tree behaviour: commands, logical groups,
// content rebuilt by producers, and states.
#pragma once

#include "core/component.h"

namespace voxa {

class TCommand : public TKComponent {
 public:
  virtual void Execute() = 0;
};

class TLogicalGroup : public TCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TLogicalGroup;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;
  void Update() override;

  TKComponentList* Children = nullptr;
};

// Content is produced, not stored: its producers run on a shared stack whenever it
// must be rebuilt, and the content takes over the object left on top.
class TContent : public TKComponent {
 public:
  void DefineProperties(TKPropertyList& list) override;
  // Takes over the data of a same-class object built by the producers and destroys it.
  virtual void CopyAndDestroy(TContent* source) = 0;
  void RefreshFromProducers();

  TKComponentList* Producers = nullptr;
};

class TContentProducer : public TCommand {
 public:
  // Outside a refresh there is nothing to produce into: the producer does nothing
  // and says so once.
  void Execute() override;
  // Pops the inputs it needs from the stack and pushes a new content object
  // (created without an owner list) of the content's class.
  virtual void ProduceOutput(TContent* content, TKArrayList* stack) = 0;

  bool ReportedOutsideRefresh = false;
};

// Valid while a refresh runs; refreshes nest, so each saves and restores these.
extern TContent* CurrentContent;
extern TKArrayList* ProducerStack;

class TStateBase : public TKComponent {
 public:
  void DefineProperties(TKPropertyList& list) override;
  void Update() override;

  TKComponentList* Definitions = nullptr;
  TKComponentList* OnStart = nullptr;
  TKComponentList* OnUpdate = nullptr;
  TKComponentList* OnRender = nullptr;
  TKComponentList* OnLeave = nullptr;
};

}  // namespace voxa
