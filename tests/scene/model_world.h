// A headless application with a model set, templates in its tree and a probe
// command that records what it sees each time a list runs it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/application.h"
#include "scene/collision.h"
#include "scene/models.h"
#include "tests/core/test_classes.h"
#include "tests/support/application.h"
#include "vm/vm.h"

namespace voxa::testing {

struct ProbeEvent {
  int32_t tag;
  TModel* model;
  TModel* collidedWith;
  Vector3 position;
  Vector3 lastPosition;
};

// Records the current model; with NewCategory >= 0 it also moves the model there.
struct TProbe : TCommand {
  int32_t Tag = 0;
  int32_t NewCategory = -1;
  static inline std::vector<ProbeEvent>* Log = nullptr;

  void DefineProperties(TKPropertyList& list) override {
    TCommand::DefineProperties(list);
    list.AddInteger("Tag", Tag);
    list.AddInteger("NewCategory", NewCategory, -1);
  }
  void Execute() override {
    TModel* model = CurrentModelObject();
    Log->push_back(model ? ProbeEvent{Tag, model, model->CollidedWith, model->Position, model->LastPosition}
                         : ProbeEvent{Tag, nullptr, nullptr, {}, {}});
    if (model && NewCategory >= 0) model->Category = uint8_t(NewCategory);
  }
};

class ModelWorld : public ::testing::Test {
 protected:
  void SetUp() override { TProbe::Log = &events; }
  void TearDown() override { TProbe::Log = nullptr; }

  TModel* Template(Vector3 position = {}, uint8_t category = 0) {
    auto* model = Create<TModel>(app->Components);
    model->Position = position;
    model->Category = category;
    return model;
  }
  TProbe* Probe(TKComponentList* list, int32_t tag, int32_t newCategory = -1) {
    TProbe* probe = probeClass.Create(list);
    probe->Tag = tag;
    probe->NewCategory = newCategory;
    return probe;
  }
  // A spawn command in the application's tree (not run by any list).
  TSpawnModel* SpawnCommand(TModel* model, SpawnStyleCode style = SpawnStyleCode::Clone) {
    auto* spawn = Create<TSpawnModel>(app->Content);
    spawn->Model = model;
    spawn->SpawnStyle = uint8_t(style);
    return spawn;
  }
  TModel* SpawnClone(TModel* model) {
    SpawnCommand(model)->Execute();
    return Last(model->Category);
  }
  TModel* Last(int32_t category) { return static_cast<TModel*>(Models().CategoryList(category).Last()); }
  std::vector<TModel*> InCategory(int32_t category) {
    TKArrayList& list = Models().CategoryList(category);
    std::vector<TModel*> result;
    for (int32_t i = 0; i < list.Count; i++) result.push_back(static_cast<TModel*>(list.Get(i)));
    return result;
  }
  std::vector<int32_t> Tags() const {
    std::vector<int32_t> tags;
    for (const ProbeEvent& event : events) tags.push_back(event.tag);
    return tags;
  }
  void Frame(float dt = 0.1f) {
    app->Time += dt;
    app->DeltaTime = dt;
    app->UpdateAll();
  }
  TModels& Models() { return *app->Models; }

  std::vector<ProbeEvent> events;
  // Slot of a class these tests never use; the application goes before the slot.
  ScopedTestClass<TProbe> probeClass{uint8_t(ClassId::TWebOpen), "TProbe"};
  std::unique_ptr<TKApplication> app = NewApplication();
};

}  // namespace voxa::testing
