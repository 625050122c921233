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
  // The models' RandomValue: who they were after their memory has gone.
  float modelValue;
  float partnerValue;
};

// Records the current model; with NewCategory >= 0 it also moves the model there,
// with ShoveCategory >= 0 it moves the last model of that category 0.7 along x.
struct TProbe : TCommand {
  int32_t Tag = 0;
  int32_t NewCategory = -1;
  int32_t ShoveCategory = -1;
  static inline std::vector<ProbeEvent>* Log = nullptr;

  void DefineProperties(TKPropertyList& list) override {
    TCommand::DefineProperties(list);
    list.AddInteger("Tag", Tag);
    list.AddInteger("NewCategory", NewCategory, -1);
    list.AddInteger("ShoveCategory", ShoveCategory, -1);
  }
  void Execute() override {
    TModel* model = CurrentModelObject();
    if (!model) {
      Log->push_back({Tag, nullptr, nullptr, {}, {}, 0, 0});
      return;
    }
    TModel* partner = model->CollidedWith;
    Log->push_back({Tag, model, partner, model->Position, model->LastPosition, model->RandomValue,
                    partner ? partner->RandomValue : 0});
    if (NewCategory >= 0) model->Category = uint8_t(NewCategory);
    TModels* models = ModelSetOf(this);
    if (ShoveCategory >= 0 && models && models->CategoryList(ShoveCategory).Count > 0)
      static_cast<TModel*>(models->CategoryList(ShoveCategory).Last())->Position.x += 0.7f;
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
