// Whole projects run headless on the virtual clock: what the model lifecycle,
// collision and steering leave in the dumped state after a number of frames.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/voxa_process.h"

namespace voxa {
namespace {

// A script that adds 1 to the named variable.
std::string Increment(const std::string& variable) {
  const std::string address = R"({ "class": "TExpLoadComponent", "Component": ")" + variable +
                              R"(" }, { "class": "TExpLoadPropOffset", "PropId": "FloatValue" },
      { "class": "TExpAddToPointer" })";
  return R"({ "class": "TKExpression", "Expression": [ { "class": "TExpStackFrame", "LocalCount": 0 }, )" + address +
         ", " + address + R"(, { "class": "TExpMisc", "Kind": "Load32" },
      { "class": "TExpConstantFloat", "Constant": 1 }, { "class": "TExpOpBinaryFloat", "Kind": "Add" },
      { "class": "TExpAssign4" }, { "class": "TExpReturn", "HasFrame": true } ] })";
}

// Places in the ship project's Content list.
constexpr size_t kSpawned = 0, kHits = 1, kRemoved = 2, kShip = 3;

// A ship (the template itself in the world) flies at 2 units a second from x = -5
// into a rock (a clone) at the origin; the rock removes itself when hit. Their
// circles touch at a distance of 0.9, which the ship passes on frame 21.
std::string ShipAndRockProject() {
  return R"({
  "class": "TKApplication", "name": "app",
  "Content": [
    { "class": "TDefineVariable", "name": "spawned" },
    { "class": "TDefineVariable", "name": "hits" },
    { "class": "TDefineVariable", "name": "removed" },
    { "class": "TModel", "name": "ship", "Position": [-5, 0, 0], "Velocity": [2, 0, 0],
      "CollisionStyle": 4, "CollisionBounds": [0.45, 0, 0, 0],
      "OnSpawn": [ )" +
         Increment("spawned") + R"( ], "OnCollision": [ )" + Increment("hits") + R"( ] },
    { "class": "TModel", "name": "rock", "Category": 1, "CollisionStyle": 4, "CollisionBounds": [0.45, 0, 0, 0],
      "OnCollision": [ { "class": "TRemoveModel" } ],
      "OnRemove": [ )" +
         Increment("removed") + R"( ] }
  ],
  "OnLoaded": [
    { "class": "TDefineCollision", "Cat1": 0, "Cat2": 1 },
    { "class": "TSpawnModel", "Model": "ship", "SpawnStyle": 1 },
    { "class": "TSpawnModel", "Model": "rock" }
  ]
})";
}

// A seeker steers towards a beacon 3 units up and to the right.
constexpr const char kSeekProject[] = R"({
  "class": "TKApplication", "name": "app",
  "Content": [
    { "class": "TModel", "name": "beacon", "Position": [3, 3, 0] },
    { "class": "TModel", "name": "seeker", "OnUpdate": [
      { "class": "TSteeringController", "MaxSpeed": 3, "MaxForce": 6, "Behaviours": [
        { "class": "TSteeringBehaviour", "Kind": 0, "TargetModel": "beacon" } ] } ] }
  ],
  "OnLoaded": [
    { "class": "TSpawnModel", "Model": "beacon", "SpawnStyle": 1 },
    { "class": "TSpawnModel", "Model": "seeker", "SpawnStyle": 1 }
  ]
})";

class HeadlessModels : public testing::VoxaProcess {
 protected:
  nlohmann::json RunFrames(const std::string& project, int frames) {
    RunResult run = Voxa("--headless --size 32x32 --step 0.1 --frames " + std::to_string(frames) + " " + project +
                         ".dat --dump-state state.json");
    EXPECT_EQ(run.status, 0) << run.err;
    return nlohmann::json::parse(ReadFile(Path("state.json")));
  }
  // The dump carries no names: content is found by its place in the list.
  static const nlohmann::json& Content(const nlohmann::json& state, size_t index) { return state["Content"][index]; }
  static float Value(const nlohmann::json& state, size_t index) {
    return Content(state, index)["FloatValue"].get<float>();
  }
  using RunResult = testing::RunResult;
};

TEST_F(HeadlessModels, AShipMeetsARockOnTheFrameTheirShapesOverlap) {
  BuildProject("ships", ShipAndRockProject());
  struct Case {
    int frames;
    float hits, removed;
  };
  const Case cases[] = {{20, 0, 0}, {21, 1, 1}, {30, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    const nlohmann::json state = RunFrames("ships", c.frames);
    EXPECT_EQ(Value(state, kSpawned), 1);
    EXPECT_EQ(Value(state, kHits), c.hits);
    EXPECT_EQ(Value(state, kRemoved), c.removed) << "the rock removes itself once";
    EXPECT_NEAR(Content(state, kShip)["Position"][0].get<float>(), -5 + 0.2f * float(c.frames), 1e-4);
  }
}

TEST_F(HeadlessModels, ASteeringModelReachesItsTarget) {
  BuildProject("seek", kSeekProject);
  const nlohmann::json state = RunFrames("seek", 150);
  const nlohmann::json& seeker = Content(state, 1);
  EXPECT_NEAR(seeker["Position"][0].get<float>(), 3, 0.1);
  EXPECT_NEAR(seeker["Position"][1].get<float>(), 3, 0.1);
}

}  // namespace
}  // namespace voxa
