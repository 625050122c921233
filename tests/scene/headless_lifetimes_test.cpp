// Game patterns in which one thing outlives another: models that remove
// themselves while they spawn or collide, references to removed models kept in
// steering, variables, arrays and threads, models owned by removed models, and
// collision checks declared while the pass runs. Each runs as a whole project
// through the real program; the sanitizer build reports any read of freed
// memory, and the state after the run shows what the game saw.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/voxa_process.h"

namespace voxa {
namespace {

// Runs small games written as JSON through the real program for a fixed number of frames and
// judges them by the variables in the dumped state. Each entry of kCases pairs a project with the
// values its variables must hold; the parameterized test writes the project out, runs it, parses
// the dump and looks up each variable through VariableValue and FindNamed. The scripts count
// events themselves, so a wrong lifetime shows as a wrong count, a null that was not seen or a
// failed run. Three further tests use the same fixture for a script error, endless recursion and
// deep nesting that ends.
struct LifetimeCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores
  // and must be unique in the table.
  const char* name;
  const char* project;
  // Counted in steps of a sixtieth of a second, with room left after the event under test. In
  // SteeringTargetRemoved the rock goes once App.Time passes 0.1, after about 7 steps, so some 13
  // of the 20 frames remain for lost to climb above 10.
  int frames;
  // "variable=value" pairs the state must hold after the last frame; a value
  // starting with '>' is a lower bound.
  std::vector<std::pair<const char*, const char*>> expected;
};

// Searches depth first and returns the first object with that name, so a name used twice gives
// whichever comes first. The result points into node, which must outlive it, and is null when
// nothing matches. An object without a name counts as having an empty one and is searched further.
const nlohmann::json* FindNamed(const nlohmann::json& node, const std::string& name) {
  if (node.is_object()) {
    if (node.value("name", "") == name) return &node;
    for (const auto& [key, value] : node.items())
      if (const nlohmann::json* found = FindNamed(value, name)) return found;
  } else if (node.is_array()) {
    for (const nlohmann::json& item : node)
      if (const nlohmann::json* found = FindNamed(item, name)) return found;
  }
  return nullptr;
}

// The value of a named int or float variable.
double VariableValue(const nlohmann::json& state, const std::string& name) {
  const nlohmann::json* variable = FindNamed(state, name);
  // Far below the values in the table, so a variable missing from the state fails an equality and
  // a lower bound alike.
  if (!variable) return -1e30;
  const char* field = variable->value("VariableType", 0) == 0 ? "FloatValue" : "IntValue";
  // A field left out of the dump reads as 0, so an expected 0, as for alive, holds whether or not
  // the field is written.
  return variable->contains(field) ? (*variable)[field].get<double>() : 0;
}

// Exact counts show that something happened neither too often nor too rarely. In
// ModelOwnedByARemovedClone four steps make 0.0667 and five 0.0833, the first past 0.07, so the
// carrier goes then and its shield stops counting at 5 of 12 frames. Two rocks that each spawn two
// pieces in OnRemove give debris 4, and two carriers with one shield each give shieldRemoved 2. In
// CollisionChecksDeclaredDuringThePass one hit a frame gives 3, though each hit declares 18 more
// checks.
const LifetimeCase kCases[] = {
    {"ChildThatRemovesItselfOnSpawn",
     R"({ "class": "TKApplication",
  "Content": [
    { "class": "TDefineVariable", "name": "booms", "VariableType": 1 },
    { "class": "TDefineVariable", "name": "shipRemoved", "VariableType": 1 },
    { "class": "TModel", "name": "boom", "OnSpawn": [ { "class": "TKExpression", "Expression": "booms += 1;" },
                                                   { "class": "TRemoveModel" } ] },
    { "class": "TModel", "name": "ship",
      "OnUpdate": [ { "class": "TSpawnModel", "Model": "boom", "SpawnerIsParent": true },
                    { "class": "TCondition", "Expression": "App.Time > 0.1", "OnTrue": [ { "class": "TRemoveModel" } ] } ],
      "OnRemove": [ { "class": "TKExpression", "Expression": "shipRemoved += 1;" } ] },
    { "class": "TModel", "name": "keeper",
      "OnUpdate": [ { "class": "TSpawnModel", "Model": "boom", "SpawnerIsParent": true } ] }
  ],
  "OnLoaded": [ { "class": "TSpawnModel", "Model": "ship" }, { "class": "TSpawnModel", "Model": "keeper" } ] })",
     12,
     {{"shipRemoved", "1"}, {"booms", ">12"}}},
    {"PartnerRemovedInOnCollisionReadsAsNull",
     R"({ "class": "TKApplication",
  "Content": [
    { "class": "TDefineVariable", "name": "hits", "VariableType": 1 },
    { "class": "TDefineVariable", "name": "gone", "VariableType": 1 },
    { "class": "TDefineVariable", "name": "x", "VariableType": 0 },
    { "class": "TModel", "name": "wall", "Category": 1, "CollisionStyle": 4, "CollisionBounds": [0.5, 0, 0, 0],
      "OnCollision": [ { "class": "TKExpression", "Expression": "hits += 1;" } ],
      "OnUpdate": [ { "class": "TKExpression", "Expression": "if (hits > 0) { if (CurrentModel.CollidedWith != null) x = CurrentModel.CollidedWith.Position.X; else gone += 1; }" } ] },
    { "class": "TModel", "name": "bullet", "Position": [-2, 0, 0], "Velocity": [12, 0, 0],
      "CollisionStyle": 4, "CollisionBounds": [0.1, 0, 0, 0],
      "OnCollision": [ { "class": "TRemoveModel" } ] }
  ],
  "OnLoaded": [ { "class": "TDefineCollision", "Cat1": 0, "Cat2": 1 },
                { "class": "TSpawnModel", "Model": "wall", "SpawnStyle": 1 },
                { "class": "TSpawnModel", "Model": "bullet" } ] })",
     30,
     {{"hits", "1"}, {"gone", ">10"}}},
    {"SteeringTargetRemoved",
     R"({ "class": "TKApplication",
  "Content": [
    { "class": "TDefineVariable", "name": "lost", "VariableType": 1 },
    { "class": "TModel", "name": "rock", "Position": [3, 0, 0],
      "OnUpdate": [ { "class": "TCondition", "Expression": "App.Time > 0.1", "OnTrue": [ { "class": "TRemoveModel" } ] } ] },
    { "class": "TModel", "name": "missile",
      "OnUpdate": [
        { "class": "TSteeringController", "MaxSpeed": 3, "MaxForce": 6, "Behaviours": [
          { "class": "TSteeringBehaviour", "name": "seek", "Kind": 0, "Weight": 1 } ] },
        { "class": "TKExpression", "Expression": "if (seek.TargetModel == null) lost += 1;" } ] }
  ],
  "OnLoaded": [ { "class": "TSpawnModel", "Model": "missile", "SpawnStyle": 1 },
                { "class": "TKExpression", "Expression": "seek.TargetModel = spawnModelCopy(rock);" } ] })",
     20,
     {{"lost", ">10"}}},
    {"ModelOwnedByARemovedClone",
     R"({ "class": "TKApplication",
  "Content": [
    { "class": "TDefineVariable", "name": "shieldUpdates", "VariableType": 1 },
    { "class": "TModel", "name": "carrier",
      "Definitions": [
        { "class": "TModel", "name": "shield", "Category": 2,
          "OnUpdate": [ { "class": "TKExpression", "Expression": "shieldUpdates += 1;" } ],
          "OnRender": [ { "class": "TRenderSetColor" } ] } ],
      "OnSpawn": [ { "class": "TSpawnModel", "Model": "shield", "SpawnStyle": 1 } ],
      "OnUpdate": [ { "class": "TCondition", "Expression": "App.Time > 0.07", "OnTrue": [ { "class": "TRemoveModel" } ] } ] }
  ],
  "OnLoaded": [ { "class": "TSpawnModel", "Model": "carrier" } ] })",
     12,
     {{"shieldUpdates", "5"}}},
    {"ShieldInDefinitionsSpawnedAsAChild",
     R"({ "class": "TKApplication",
  "Content": [
    { "class": "TDefineVariable", "name": "shieldRemoved", "VariableType": 1 },
    { "class": "TModel", "name": "carrier",
      "Definitions": [
        { "class": "TModel", "name": "shield",
          "OnRemove": [ { "class": "TKExpression", "Expression": "shieldRemoved += 1;" } ] } ],
      "OnSpawn": [ { "class": "TSpawnModel", "Model": "shield", "SpawnStyle": 1, "SpawnerIsParent": true } ],
      "OnUpdate": [ { "class": "TCondition", "Expression": "App.Time > 0.07", "OnTrue": [ { "class": "TRemoveModel" } ] } ] }
  ],
  "OnLoaded": [ { "class": "TSpawnModel", "Model": "carrier" }, { "class": "TSpawnModel", "Model": "carrier" } ] })",
     12,
     {{"shieldRemoved", "2"}}},
    {"CollisionChecksDeclaredDuringThePass",
     R"({ "class": "TKApplication",
  "Content": [
    { "class": "TDefineVariable", "name": "hits", "VariableType": 1 },
    { "class": "TModel", "name": "a", "CollisionStyle": 4, "CollisionBounds": [1, 0, 0, 0],
      "OnCollision": [ { "class": "TKExpression", "Expression": "hits += 1;" },
        { "class": "TDefineCollision", "Cat1": 2, "Cat2": 3 }, { "class": "TDefineCollision", "Cat1": 2, "Cat2": 4 },
        { "class": "TDefineCollision", "Cat1": 2, "Cat2": 5 }, { "class": "TDefineCollision", "Cat1": 2, "Cat2": 6 },
        { "class": "TDefineCollision", "Cat1": 2, "Cat2": 7 }, { "class": "TDefineCollision", "Cat1": 2, "Cat2": 8 },
        { "class": "TDefineCollision", "Cat1": 2, "Cat2": 9 }, { "class": "TDefineCollision", "Cat1": 2, "Cat2": 10 },
        { "class": "TDefineCollision", "Cat1": 2, "Cat2": 11 }, { "class": "TDefineCollision", "Cat1": 2, "Cat2": 12 },
        { "class": "TDefineCollision", "Cat1": 2, "Cat2": 13 }, { "class": "TDefineCollision", "Cat1": 2, "Cat2": 14 },
        { "class": "TDefineCollision", "Cat1": 2, "Cat2": 15 }, { "class": "TDefineCollision", "Cat1": 2, "Cat2": 16 },
        { "class": "TDefineCollision", "Cat1": 2, "Cat2": 17 }, { "class": "TDefineCollision", "Cat1": 2, "Cat2": 18 },
        { "class": "TDefineCollision", "Cat1": 2, "Cat2": 19 }, { "class": "TDefineCollision", "Cat1": 2, "Cat2": 20 } ] },
    { "class": "TModel", "name": "b", "Category": 1, "CollisionStyle": 4, "CollisionBounds": [1, 0, 0, 0] }
  ],
  "OnLoaded": [ { "class": "TDefineCollision", "Cat1": 0, "Cat2": 1, "Action": 1 },
                { "class": "TSpawnModel", "Model": "a" }, { "class": "TSpawnModel", "Model": "b" } ] })",
     3,
     {{"hits", "3"}}},
    {"ModelSpawnedInOnRemove",
     R"({ "class": "TKApplication",
  "Content": [
    { "class": "TDefineVariable", "name": "debris", "VariableType": 1 },
    { "class": "TModel", "name": "piece", "OnSpawn": [ { "class": "TKExpression", "Expression": "debris += 1;" } ] },
    { "class": "TModel", "name": "rock",
      "OnUpdate": [ { "class": "TRemoveModel" } ],
      "OnRemove": [ { "class": "TSpawnModel", "Model": "piece", "SpawnerIsParent": true },
                    { "class": "TSpawnModel", "Model": "piece" } ] }
  ],
  "OnLoaded": [ { "class": "TSpawnModel", "Model": "rock" }, { "class": "TSpawnModel", "Model": "rock" } ] })",
     4,
     {{"debris", "4"}}},
    {"TargetRemovedByAnotherModelsCollision",
     R"({ "class": "TKApplication",
  "Content": [
    { "class": "TDefineVariable", "name": "lost", "VariableType": 1 },
    { "class": "TModel", "name": "target", "Category": 1, "CollisionStyle": 4, "CollisionBounds": [0.5, 0, 0, 0],
      "OnCollision": [ { "class": "TRemoveModel" } ] },
    { "class": "TModel", "name": "hammer", "Position": [-2, 0, 0], "Velocity": [10, 0, 0],
      "CollisionStyle": 4, "CollisionBounds": [0.5, 0, 0, 0] },
    { "class": "TModel", "name": "hunter", "Category": 2, "Position": [0, 5, 0],
      "OnUpdate": [
        { "class": "TSteeringController", "MaxSpeed": 1, "MaxForce": 1, "Behaviours": [
          { "class": "TSteeringBehaviour", "name": "chase", "Kind": 0, "Weight": 1 } ] },
        { "class": "TKExpression", "Expression": "if (chase.TargetModel == null) lost += 1;" } ] }
  ],
  "OnLoaded": [ { "class": "TDefineCollision", "Cat1": 0, "Cat2": 1 },
                { "class": "TSpawnModel", "Model": "hunter", "SpawnStyle": 1 },
                { "class": "TSpawnModel", "Model": "hammer" },
                { "class": "TKExpression", "Expression": "chase.TargetModel = spawnModelCopy(target);" } ] })",
     30,
     {{"lost", ">10"}}},
    {"CollectedModelsKeptAcrossFrames",
     R"({ "class": "TKApplication",
  "Content": [
    { "class": "TDefineArray", "name": "all", "VariableType": 3, "Size1": 0 },
    { "class": "TDefineVariable", "name": "alive", "VariableType": 1 },
    { "class": "TDefineVariable", "name": "collected", "VariableType": 1 },
    { "class": "TModel", "name": "rock",
      "OnUpdate": [ { "class": "TCondition", "Expression": "App.Time > 0.05", "OnTrue": [ { "class": "TRemoveModel" } ] } ] }
  ],
  "OnLoaded": [ { "class": "TSpawnModel", "Model": "rock" }, { "class": "TSpawnModel", "Model": "rock" },
                { "class": "TSpawnModel", "Model": "rock" },
                { "class": "TKExpression", "Expression": "collectModels(all, 0); if (all[2] != null) collected = 3;" } ],
  "OnUpdate": [ { "class": "TKExpression",
    "Expression": "alive = 0; for (int i = 0; i < collected; i++) if (all[i] != null) alive += 1;" } ] })",
     10,
     {{"collected", "3"}, {"alive", "0"}}},
    {"CodeOfACopyNamingTheCopyItCameFrom",
     R"({ "class": "TKApplication",
  "Content": [
    { "class": "TDefineVariable", "name": "tries", "VariableType": 1 },
    { "class": "TModel", "name": "ship",
      "Definitions": [ { "class": "TModel", "name": "pod",
        "OnUpdate": [ { "class": "TKExpression", "Expression": "if (tries < 20) { tries += 1; spawnModelCopy(ship); }" } ] } ],
      "OnSpawn": [ { "class": "TKExpression", "Expression": "spawnModelCopy(pod);" } ],
      "OnUpdate": [ { "class": "TRemoveModel" } ] }
  ],
  "OnLoaded": [ { "class": "TSpawnModel", "Model": "ship" } ] })",
     8,
     {{"tries", ">5"}}},
    {"TemplateRemovedAndSpawnedAgainBeforeTheFlush",
     R"({ "class": "TKApplication",
  "Content": [
    { "class": "TDefineVariable", "name": "updates", "VariableType": 1 },
    { "class": "TModel", "name": "blinker",
      "OnUpdate": [ { "class": "TKExpression", "Expression": "updates += 1;" }, { "class": "TRemoveModel" },
                    { "class": "TSpawnModel", "Model": "blinker", "SpawnStyle": 1 } ] }
  ],
  "OnLoaded": [ { "class": "TSpawnModel", "Model": "blinker", "SpawnStyle": 1 } ] })",
     // Spawned again in its own update, it is met again later in the same pass: twice a frame.
     6,
     {{"updates", "12"}}},
    {"ThreadHoldingAModel",
     R"({ "class": "TKApplication",
  "Content": [
    { "class": "TDefineVariable", "name": "target", "VariableType": 3 },
    { "class": "TDefineVariable", "name": "seenNull", "VariableType": 1 },
    { "class": "TDefineVariable", "name": "x", "VariableType": 0 },
    { "class": "TModel", "name": "rock", "Position": [1, 0, 0],
      "OnUpdate": [ { "class": "TCondition", "Expression": "App.Time > 0.05", "OnTrue": [ { "class": "TRemoveModel" } ] } ] },
    { "class": "TKThreadComponent", "name": "watcher",
      "Expression": "model m = target; int k = 0; while (k < 2000 && seenNull == 0) { if (m != null) x = m.Position.X; else seenNull = 1; sleep(1); k += 1; }" }
  ],
  "OnLoaded": [ { "class": "TKExpression", "Expression": "target = spawnModelCopy(rock); startThread(watcher, 0);" } ],
  "OnUpdate": [ { "class": "TCondition", "Expression": "App.Time > 0.05", "OnTrue": [ { "class": "TKExpression", "Expression": "sleep(5);" } ] } ] })",
     60,
     {{"seenNull", "1"}, {"x", "1"}}},
};

// The TEST_F tests below share this fixture for WriteFile and Voxa. They must not call GetParam,
// which has a value only in the TEST_P.
class HeadlessLifetimes : public testing::VoxaProcess, public ::testing::WithParamInterface<LifetimeCase> {};

// Some cases pair a result with another that shows the setup worked. In
// CollectedModelsKeptAcrossFrames, alive 0 would mean little without collected 3, which is set
// only if the third slot was filled at load. In ThreadHoldingAModel, x 1 shows that the thread
// read the rock's position before it saw null. That thread keeps the model in a local of its own,
// and the application's update sleeps once the time is past 0.05, so the thread gets turns between
// the rock's removal and the last frame.
TEST_P(HeadlessLifetimes, RunsCleanAndSeesWhatIsGoneAsNull) {
  const LifetimeCase& c = GetParam();
  WriteFile("game.json", c.project);
  const testing::RunResult run =
      Voxa("--headless --step 0.0166667 --frames " + std::to_string(c.frames) + " --dump-state state.json game.json");
  // Stops here on a failed run, since there may be no state.json to parse. The message carries the
  // program's error output, where a sanitizer report would appear.
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json state = nlohmann::json::parse(ReadFile(Path("state.json")));
  // In CodeOfACopyNamingTheCopyItCameFrom a pod spawns a ship, which spawns a pod, and a ship
  // removes itself in its own update. When tries passes 5, the chain has gone on although the
  // ships the pods came from were removed; the script's limit of 20 keeps it from growing without
  // end.
  for (const auto& [name, expected] : c.expected) {
    const double value = VariableValue(state, name);
    // The bound is strict, and expected + 1 steps over the '>' to the number. In
    // ChildThatRemovesItselfOnSpawn the keeper spawns one boom a frame, 12 in 12 frames, so more
    // than 12 needs the ship's booms too. In PartnerRemovedInOnCollisionReadsAsNull the bullet
    // moves 12 / 60 = 0.2 a frame and covers the 2 units to the wall's centre in 10 frames, which
    // leaves about 20 of the 30 for gone to pass 10.
    if (expected[0] == '>')
      EXPECT_GT(value, std::stod(expected + 1)) << name;
    else
      EXPECT_EQ(value, std::stod(expected)) << name;
  }
}

// Following a reference to a model that is gone without testing it first is the
// script's mistake: a script error that names it, not a crash.
TEST_F(HeadlessLifetimes, FollowingAReferenceToARemovedModelIsAScriptError) {
  // The rock removes itself in its first update, while the application reads target in each frame
  // without a test. Whichever of the two updates runs first, the read meets a removed model by the
  // second frame, well within the 5.
  WriteFile("game.json", R"({ "class": "TKApplication",
  "Content": [
    { "class": "TDefineVariable", "name": "target", "VariableType": 3 },
    { "class": "TDefineVariable", "name": "x", "VariableType": 0 },
    { "class": "TModel", "name": "rock", "OnUpdate": [ { "class": "TRemoveModel" } ] }
  ],
  "OnLoaded": [ { "class": "TKExpression", "Expression": "target = spawnModelCopy(rock);" } ],
  "OnUpdate": [ { "class": "TKExpression", "Expression": "x = target.Position.X;" } ] })");
  const testing::RunResult run = Voxa("--headless --step 0.0166667 --frames 5 game.json");
  // The status alone could come from another failure, so the message is checked as well.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("memory access through a null address"), std::string::npos) << run.err;
}

// A state that sets itself again as it starts would run its lists for ever:
// the run ends with a message naming the list, not with a crash.
TEST_F(HeadlessLifetimes, AListThatRunsItselfEndsWithAMessage) {
  // OnSpawn sets the state once; the state's OnStart then sets it again from inside its own
  // running list, and so on. The command that keeps nesting is the one in OnStart, which is why
  // the expected path ends there and not in OnSpawn.
  WriteFile("game.json", R"({ "class": "TKApplication",
  "Content": [ { "class": "TModel", "name": "flip",
    "States": [ { "class": "TModelState", "name": "again",
      "OnStart": [ { "class": "TSetModelState", "State": "again" } ] } ],
    "OnSpawn": [ { "class": "TSetModelState", "State": "again" } ] } ],
  "OnLoaded": [ { "class": "TSpawnModel", "Model": "flip" } ] })");
  const testing::RunResult run = Voxa("--headless --step 0.0166667 --frames 2 game.json");
  EXPECT_EQ(run.status, 1);
  // A clone's lists are named where its template wrote them.
  EXPECT_NE(run.err.find("Commands nest too deep at $.Content[0].States[0].OnStart[0]"), std::string::npos) << run.err;
}

// Deep nesting that ends is a game's own business: a chain of 2,000 models, each
// spawned in the OnSpawn of the one before, all take part.
TEST_F(HeadlessLifetimes, ALongChainOfSpawnsInOnSpawnRuns) {
  // The first model raises links to 1 and spawns the second; the 2000th raises it to 2000 and
  // spawns one more, whose condition fails and ends the chain. Each link nests two lists, its
  // OnSpawn and the condition's OnTrue, so some 4000 are open at once. The limit that ends the
  // endless case above has to leave room for that.
  WriteFile("game.json", R"({ "class": "TKApplication",
  "Content": [ { "class": "TDefineVariable", "name": "links", "VariableType": 1 },
    { "class": "TModel", "name": "link", "OnSpawn": [ { "class": "TCondition", "Expression": "links < 2000",
      "OnTrue": [ { "class": "TKExpression", "Expression": "links += 1;" }, { "class": "TSpawnModel", "Model": "link" } ] } ] } ],
  "OnLoaded": [ { "class": "TSpawnModel", "Model": "link" } ] })");
  const testing::RunResult run = Voxa("--headless --step 0.0166667 --frames 2 --dump-state state.json game.json");
  ASSERT_EQ(run.status, 0) << run.err;
  // The parsed state is a temporary that lives until the end of this statement, which is enough
  // because VariableValue returns a number and not a pointer into it.
  EXPECT_EQ(VariableValue(nlohmann::json::parse(ReadFile(Path("state.json"))), "links"), 2000);
}

// The lambda puts the case's name in place of a running index, as in
// GamePatterns/HeadlessLifetimes.RunsCleanAndSeesWhatIsGoneAsNull/ThreadHoldingAModel, so a single
// case can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(GamePatterns, HeadlessLifetimes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LifetimeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace voxa
