// The model lifecycle: spawning, the per-frame update, removal and its flush,
// cloning from prototypes, model states and the model built-ins.
#include "scene/models.h"

#include <gtest/gtest.h>

#include <string>

#include "core/managed_heap.h"
#include "tests/scene/model_world.h"
#include "tests/support/code_assembler.h"
#include "vm/builtins.h"
#include "vm/expressions.h"
#include "vm/variables.h"

namespace voxa {
namespace {

using testing::ModelWorld;
using testing::ProbeEvent;

// Each test hangs probes and commands on template models, spawns them through a TSpawnModel
// command and reads the shared events log to see what ran, in which order and for which model.
// Spawning lists a clone, or the template itself, in its category; Frame advances the clock and
// lets UpdateAll run the lists. Remove runs OnRemove and deactivates a model, but the model leaves
// its category list only at the flush, so a test that calls Remove directly flushes before it
// expects an empty list. CurrentModel is a global: tests that set it to run a command by hand put
// it back to null.
TEST_F(ModelWorld, MotionIsIntegratedBeforeTheUpdateListRuns) {
  TModel* model = Template({1, 2, 3});
  model->Velocity = {1, 0, -2};
  model->RotationVelocity = {0, 0, 0.5f};
  Probe(model->OnUpdate, 1);
  TModel* live = SpawnClone(model);
  // Half a second gives x = 1 + 1 * 0.5 = 1.5, z = 3 - 2 * 0.5 = 2 and a rotation of 0.5 * 0.5 =
  // 0.25. The probe already sees the new position, so the move comes before OnUpdate.
  Frame(0.5f);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].model, live);
  EXPECT_FLOAT_EQ(events[0].position.x, 1.5f);
  EXPECT_FLOAT_EQ(events[0].position.z, 2.0f);
  EXPECT_FLOAT_EQ(events[0].lastPosition.x, 1.0f) << "LastPosition holds the value before the move";
  EXPECT_FLOAT_EQ(live->Rotation.z, 0.25f);
  EXPECT_FLOAT_EQ(model->Position.x, 1.0f) << "the template stays where it was";
  EXPECT_EQ(CurrentModel, nullptr) << "cleared after the update";
}

// For 0->2, frame one runs the probe in list 0 and only sets Category; frame two moves the model
// to list 2, which is still ahead in that frame, so it updates once. For 2->0, frame two moves it
// to list 0, which has already been walked, so that frame logs nothing.
TEST_F(ModelWorld, ACategoryChangeTakesEffectAtTheModelsNextVisit) {
  struct Case {
    uint8_t from, to;
    std::vector<int> updatesPerFrame;
  };
  // The move happens at the next visit of the old list: a model moving up is
  // updated in its new list in that same frame, one moving down only a frame later.
  const Case cases[] = {{0, 2, {1, 1, 1}}, {2, 0, {1, 0, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + "->" + std::to_string(c.to));
    TModel* model = Template({}, c.from);
    Probe(model->OnUpdate, 1, c.to);
    Models().CategoryList(2);
    TModel* live = SpawnClone(model);
    std::vector<int> updates;
    for (int frame = 0; frame < 3; frame++) {
      // Clearing first makes the log's size the number of updates in this frame alone.
      events.clear();
      Frame();
      updates.push_back(int(events.size()));
      if (frame == 0) {
        EXPECT_EQ(InCategory(c.from), std::vector<TModel*>{live}) << "not moved yet";
      }
    }
    EXPECT_EQ(updates, c.updatesPerFrame);
    EXPECT_EQ(InCategory(c.to), std::vector<TModel*>{live});
    // Both cases share one model set. The first leaves its model in category 2, where the second
    // spawns and expects to find only its own.
    Models().Remove(*live);
    Models().FlushRemoved();
  }
}

// Reference style puts the template itself in the category list instead of a clone. While it is
// active, a further Execute only writes the spawn's position and scale to it.
TEST_F(ModelWorld, ASpawnByReferenceOnAnActiveTemplateOnlyMovesIt) {
  TModel* model = Template({5, 5, 5});
  Probe(model->OnSpawn, 1);
  TSpawnModel* spawn = SpawnCommand(model, SpawnStyleCode::Reference);
  spawn->Execute();
  EXPECT_EQ(InCategory(0), std::vector<TModel*>{model});
  EXPECT_FLOAT_EQ(model->Position.x, 5) << "a zero position keeps the template's";
  spawn->Position = {1, 2, 3};
  spawn->Scale = {2, 2, 2};
  spawn->Execute();
  EXPECT_EQ(InCategory(0), std::vector<TModel*>{model}) << "not spawned twice";
  EXPECT_EQ(events.size(), 1u) << "OnSpawn ran once";
  EXPECT_FLOAT_EQ(model->Position.y, 2);
  EXPECT_FLOAT_EQ(model->Scale.x, 2);

  Models().Remove(*model);
  Models().FlushRemoved();
  EXPECT_TRUE(InCategory(0).empty());
  EXPECT_EQ(model->OwnerList, app->Components) << "a referenced template is never destroyed";
  // The flush took the template out of its category but left it alive in Components, so the same
  // command can activate it again.
  spawn->Execute();
  EXPECT_TRUE(model->Active) << "and may be spawned again";
}

// The ship clone runs its own OnSpawn as the current model, so the nested spawn takes it as
// spawner: (10, 20, 0) + (1, 0, 0) gives (11, 20, 0), and the bullet template's (9, 9, 9) is
// dropped. The bullet has a category of its own so that Last(0) in SpawnClone still returns the
// ship.
TEST_F(ModelWorld, SpawnPositionIsRelativeToTheSpawner) {
  TModel* bullet = Template({9, 9, 9}, 1);
  TModel* ship = Template({10, 20, 0});
  auto* spawn = Create<TSpawnModel>(ship->OnSpawn);
  spawn->Model = bullet;
  spawn->Position = {1, 0, 0};
  spawn->PositionIsRelative = 255;
  spawn->SpawnerIsParent = 255;
  TModel* liveShip = SpawnClone(ship);
  ASSERT_EQ(InCategory(1).size(), 1u);
  TModel* liveBullet = InCategory(1)[0];
  EXPECT_FLOAT_EQ(liveBullet->Position.x, 11);
  EXPECT_FLOAT_EQ(liveBullet->Position.y, 20);
  EXPECT_EQ(liveBullet->Parent, liveShip) << "a spawner is active while its OnSpawn runs";
  EXPECT_EQ(liveShip->Children->Count, 1);
  EXPECT_EQ(CurrentModel, nullptr) << "restored after the spawn";
}

// A model's OnRemove runs before those of its children, and a child's whole subtree is finished
// before the next sibling is taken. With children first and second, and a grandchild below first,
// that gives parent, second, first, grandchild.
TEST_F(ModelWorld, RemovingAParentRemovesItsChildrenDepthFirstLastChildFirst) {
  TModel* model = Template();
  Probe(model->OnRemove, 0);
  TModel* parent = SpawnClone(model);
  // The spawner is taken from CurrentModel, so setting it here stands in for a command run from
  // that model's own list. Last(0) is the new child because every model in this test is in
  // category 0 and new ones go to the end.
  auto spawnChildOf = [&](TModel* spawner) {
    TSpawnModel* spawn = SpawnCommand(model);
    spawn->SpawnerIsParent = 255;
    CurrentModel = spawner;
    spawn->Execute();
    CurrentModel = nullptr;
    return Last(0);
  };
  TModel* first = spawnChildOf(parent);
  TModel* second = spawnChildOf(parent);
  TModel* grandchild = spawnChildOf(first);
  ASSERT_EQ(first->Parent, parent);
  ASSERT_EQ(grandchild->Parent, first);

  Models().Remove(*parent);
  std::vector<TModel*> order;
  // All the clones carry the same probe tag, so the order is read from the model pointers. They
  // are still valid, as nothing is freed before the flush.
  for (const ProbeEvent& event : events) order.push_back(event.model);
  EXPECT_EQ(order, (std::vector<TModel*>{parent, second, first, grandchild}));
  EXPECT_EQ(parent->Children->Count, 0);
  EXPECT_EQ(InCategory(0).size(), 4u) << "still listed until the flush";
  EXPECT_FALSE(first->Active);
  Models().Remove(*parent);
  EXPECT_EQ(events.size(), 4u) << "removing again before the flush does nothing";
  Models().FlushRemoved();
  EXPECT_TRUE(InCategory(0).empty());
}

TEST_F(ModelWorld, AReferencedChildSpawnedAgainBeforeTheFlushLeavesItsParentRemovable) {
  TModel* parent = SpawnClone(Template());
  TModel* child = Template({}, 1);
  TSpawnModel* spawn = SpawnCommand(child, SpawnStyleCode::Reference);
  spawn->SpawnerIsParent = 255;
  CurrentModel = parent;
  spawn->Execute();
  Models().Remove(*child);
  spawn->Execute();  // inactive again, so spawned again: a child twice over, still pending removal
  CurrentModel = nullptr;
  ASSERT_EQ(parent->Children->Count, 1);
  // The child is now both parented again and waiting for the flush from its first removal.
  // Removing the parent still has to detach it, or Children would keep an entry that never goes
  // away.
  Models().Remove(*parent);
  EXPECT_EQ(parent->Children->Count, 0);
  Models().FlushRemoved();
  EXPECT_EQ(child->OwnerList, app->Components) << "the template stays in its list";
}

// The template named by the command only selects a category: rock stands for category 3, so the
// clone of other goes as well, while the ship in category 1 stays.
TEST_F(ModelWorld, RemoveAllModelsNamingATemplateEmptiesItsCategory) {
  TModel* rock = Template({}, 3);
  TModel* other = Template({}, 3);
  TModel* ship = Template({}, 1);
  SpawnClone(rock);
  SpawnClone(other);
  SpawnClone(ship);
  auto* removeAll = Create<TRemoveAllModels>(app->Content);
  removeAll->Model = rock;
  removeAll->Execute();
  Models().FlushRemoved();
  EXPECT_TRUE(InCategory(3).empty()) << "models of other templates in that category go too";
  EXPECT_EQ(InCategory(1).size(), 1u);
  // Without a template the command is not tied to a category, so the remaining ship goes too.
  removeAll->Model = nullptr;
  removeAll->Execute();
  Models().FlushRemoved();
  EXPECT_TRUE(InCategory(1).empty());
}

// ModelNumber is copied from the template, so it tells which template a clone came from.
// RandomValue is drawn afresh for each clone and tells two clones of one template apart.
TEST_F(ModelWorld, ClonesShareTheTemplatesNumberAndDrawTheirOwnRandomValue) {
  TModel* model = Template();
  TModel* a = SpawnClone(model);
  TModel* b = SpawnClone(model);
  EXPECT_EQ(a->ModelNumber, model->ModelNumber);
  EXPECT_EQ(b->ModelNumber, model->ModelNumber);
  EXPECT_NE(a->RandomValue, b->RandomValue);
  EXPECT_NE(Template()->ModelNumber, model->ModelNumber) << "every creation counts";
}

// Cloning copies the Definitions list with its contents, so writing 1 to a's variable leaves b's
// copy at the template's 3.
TEST_F(ModelWorld, DefinitionsArePerInstance) {
  TModel* model = Template();
  auto* health = Create<TDefineVariable>(model->Definitions);
  health->FloatValue = 3;
  TModel* a = SpawnClone(model);
  TModel* b = SpawnClone(model);
  auto* aHealth = static_cast<TDefineVariable*>(a->Definitions->At(0));
  aHealth->FloatValue = 1;
  EXPECT_EQ(static_cast<TDefineVariable*>(b->Definitions->At(0))->FloatValue, 3);
  EXPECT_NE(aHealth, health);
}

TEST_F(ModelWorld, ScriptsReachTheCurrentModelsOwnDefinitions) {
  TModel* model = Template();
  auto* counter = Create<TDefineVariable>(model->Definitions);
  const int32_t value = testing::PropIdOf(*counter, "FloatValue");
  auto* script = Create<TKExpression>(model->OnUpdate);
  testing::CodeAssembler code(script->Expression);
  auto definitionAddress = [&] {
    code.Misc(MiscKind::PushModel);
    code.Add<TExpLoadModelDefined>()->DefinitionIndex = 0;
    code.PropOffset(value).AddToPointer();
  };
  // The address is pushed twice because Load32 uses up one copy and Assign4 needs the other as its
  // destination. The script therefore adds 1 to the model's own FloatValue at every update.
  definitionAddress();
  definitionAddress();
  code.Misc(MiscKind::Load32).Float(1).FloatOp(FloatOperation::Add).Assign4().Return(false, false);
  // Model a is there for three frames and b for the last two, hence 3 and 2 below.
  TModel* a = SpawnClone(model);
  Frame();
  TModel* b = SpawnClone(model);
  Frame();
  Frame();
  EXPECT_EQ(static_cast<TDefineVariable*>(a->Definitions->At(0))->FloatValue, 3);
  EXPECT_EQ(static_cast<TDefineVariable*>(b->Definitions->At(0))->FloatValue, 2);
  EXPECT_EQ(counter->FloatValue, 0) << "the template's own is untouched";
}

// The prototype is cloned first and the derived model is laid over it. Its zero Position counts as
// unset and keeps base's x of 7, its Velocity replaces base's, and its OnSpawn commands follow
// base's, which gives tags 1, 2.
TEST_F(ModelWorld, APrototypeChainClonesBaseListsFirst) {
  TModel* base = Template({7, 0, 0});
  Probe(base->OnSpawn, 1);
  base->Velocity = {1, 0, 0};
  TModel* derived = Template();
  derived->Prototype = base;
  derived->Velocity = {0, 2, 0};
  Probe(derived->OnSpawn, 2);
  TModel* live = SpawnClone(derived);
  EXPECT_EQ(Tags(), (std::vector<int32_t>{1, 2}));
  EXPECT_FLOAT_EQ(live->Position.x, 7) << "a default value in the template leaves the prototype's";
  EXPECT_FLOAT_EQ(live->Velocity.y, 2);
  EXPECT_EQ(live->ModelNumber, derived->ModelNumber);
  EXPECT_EQ(derived->Prototype, base) << "restored after cloning";

  events.clear();
  // A model that is its own prototype is laid down twice, once as the base and once as itself, so
  // its OnSpawn probe runs twice. Following the link further would never end.
  derived->Prototype = derived;
  SpawnClone(derived);
  EXPECT_EQ(Tags(), (std::vector<int32_t>{2, 2})) << "a prototype that is the model itself ends the chain";
}

// Spawning enters the state (1) and the frame updates it (3). Setting the same state again is not
// skipped: it runs OnLeave (2) and then OnStart (1).
TEST_F(ModelWorld, SettingTheCurrentStateAgainLeavesAndReentersIt) {
  TModel* model = Template();
  auto* state = Create<TModelState>(model->States);
  Probe(state->OnStart, 1);
  Probe(state->OnLeave, 2);
  Probe(state->OnUpdate, 3);
  auto* setState = Create<TSetModelState>(model->OnSpawn);
  // The command names the template's state, but in the clone it has to lead to the clone's copy,
  // or live models would share one state object.
  setState->State = state;
  TModel* live = SpawnClone(model);
  ASSERT_NE(live->CurrentState, nullptr);
  EXPECT_NE(live->CurrentState, state) << "the clone's own state";
  Frame();
  CurrentModel = live;
  static_cast<TSetModelState*>(live->OnSpawn->At(0))->Execute();
  CurrentModel = nullptr;
  EXPECT_EQ(Tags(), (std::vector<int32_t>{1, 3, 2, 1}));
}

// The probe stands before the remove command, so each model logs once before it goes. Two events
// show that the first removal did not make the walk skip the second model, and no explicit flush
// is needed because the frame does it.
TEST_F(ModelWorld, AModelRemovingItselfInItsUpdateIsGoneAfterTheFrame) {
  TModel* model = Template();
  Probe(model->OnUpdate, 1);
  Create<TRemoveModel>(model->OnUpdate);
  SpawnClone(model);
  SpawnClone(model);
  Frame();
  EXPECT_EQ(events.size(), 2u);
  EXPECT_TRUE(InCategory(0).empty());
  Frame();
  EXPECT_EQ(events.size(), 2u);
}

// Removing the one rock spawns another from its OnRemove. If RemoveAll also took models spawned
// while it runs, every removal would feed the next and it would not end.
TEST_F(ModelWorld, ModelsSpawnedOnRemovalSurviveRemoveAll) {
  TModel* rock = Template();
  auto* spawnDebris = Create<TSpawnModel>(rock->OnRemove);
  spawnDebris->Model = rock;  // every removed rock leaves another rock behind
  SpawnClone(rock);
  Models().RemoveAll();
  Models().FlushRemoved();
  ASSERT_EQ(InCategory(0).size(), 1u) << "RemoveAll ends";
  EXPECT_TRUE(InCategory(0)[0]->Active);
}

TEST_F(ModelWorld, ManySpawnRemoveCyclesLeaveNothingBehind) {
  TModel* model = Template();
  Create<TDefineVariable>(model->Definitions);
  Create<TRemoveModel>(model->OnUpdate);
  TSpawnModel* spawn = SpawnCommand(model);
  // The baseline is taken after the template and the command exist, so any difference at the end
  // comes from the clones.
  const int32_t managed = ManagedCount();
  for (int i = 0; i < 100000; i++) {
    spawn->Execute();
    Frame(0.001f);
  }
  EXPECT_TRUE(InCategory(0).empty());
  // Only one model is listed at a time, so a large capacity would mean that removed entries pile
  // up instead of their slots being reused.
  EXPECT_LE(Models().CategoryList(0).Capacity, 64);
  EXPECT_EQ(ManagedCount(), managed);
}

TEST_F(ModelWorld, TheBuiltinsSpawnCopiesAndCollectActiveModels) {
  TModel* model = Template({}, 4);
  Probe(model->OnSpawn, 1);
  ExecutionEnvironment environment;
  environment.Init();
  environment.PushPointer(model);
  // This built-in takes the template from the stack and leaves the pointer to the spawned copy in
  // its place.
  CallPointerFunction(34, environment);
  auto* copy = environment.Pop().As<TModel>();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, model);
  EXPECT_TRUE(copy->Active);
  EXPECT_EQ(events.size(), 1u) << "OnSpawn ran";

  TModel* second = SpawnClone(model);
  TModel* removed = SpawnClone(model);
  // There is no flush here, so the removed model is still in the category list and only its
  // inactive state can keep it out of the array.
  Models().Remove(*removed);
  auto* array = Create<TDefineArray>(app->Content);
  array->VariableType = uint8_t(VariableType::Component);
  environment.PushPointer(array);
  environment.PushInt(4);
  CallFunction(42, environment);
  // Both arguments were popped and no result was pushed.
  EXPECT_EQ(environment.StackPointer, 0);
  ASSERT_EQ(array->Size1, 2) << "the removed model is left out";
  auto** elements = reinterpret_cast<TModel**>(array->GetData());
  EXPECT_EQ(elements[0], copy);
  EXPECT_EQ(elements[1], second);
  EXPECT_NE(elements[1], removed);

  array->VariableType = uint8_t(VariableType::Float);
  // Two models are still active, so a size of 5 can be told apart from the 2 that a collection
  // would set.
  array->Size1 = 5;
  environment.PushPointer(array);
  environment.PushInt(4);
  CallFunction(42, environment);
  EXPECT_EQ(array->Size1, 5) << "an array of another type is left alone";
}

}  // namespace
}  // namespace voxa
