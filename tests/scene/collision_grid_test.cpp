// The grid broad phase reports exactly what testing every pair reports: the same
// collisions in the same order, with the same stop responses, also when the
// collision lists remove, spawn and move models during the pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "math/random_noise.h"
#include "scene/collision.h"
#include "tests/scene/model_world.h"

namespace voxa {
namespace {

using testing::ModelWorld;
using testing::ProbeEvent;
using testing::TProbe;

// Runs the same random scene twice, once testing every pair and once through the grid, and
// requires identical results. BuildScene makes templates whose collision lists change the scene
// during the pass, clones them and declares the checks. Run seeds both random sources, steps the
// world and condenses it into an Outcome of ordered reports and final positions. Models are
// identified by their random value, since pointers differ between the two worlds. Both runs share
// the fixture's event log, so Run clears it before building and copies out what it needs before
// returning.
struct Outcome {
  // (model, partner) by their RandomValue, which the two runs draw alike.
  std::vector<std::pair<float, float>> reports;
  // Taken category by category in list order, so a model that ends up in another list or at
  // another index also shows as a difference.
  std::vector<Vector3> positions;  // every listed model after the last frame
};

// Prints up to four reports before the index and six from it on, cut to the ends of the list. With
// at = 2 and a long list, this is reports 0 to 7.
std::string Around(const std::vector<std::pair<float, float>>& reports, ptrdiff_t at) {
  std::string text;
  for (ptrdiff_t i = std::max<ptrdiff_t>(0, at - 4); i < std::min<ptrdiff_t>(ptrdiff_t(reports.size()), at + 6); i++)
    text += " (" + std::to_string(reports[size_t(i)].first) + "," + std::to_string(reports[size_t(i)].second) + ")";
  return text;
}

class CollisionGrid : public ModelWorld {
 protected:
  // A dense random scene of every style, with lists that remove, spawn, move to
  // another category and shove other models.
  void BuildScene(TKApplication& world, uint32_t seed) {
    // The scene has its own generator, apart from RandomSeed, so both runs build the same layout.
    // The order of the draws below is part of that: a draw that depended on the broad phase mode
    // would make the two scenes differ.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0, 1);
    auto pick = [&](float lo, float hi) { return lo + (hi - lo) * unit(random); };
    std::vector<TModel*> templates;
    for (int t = 0; t < 12; t++) {
      auto* model = Create<TModel>(world.Components);
      model->Category = uint8_t(t % 3);
      model->CollisionStyle = uint8_t(t % 5);
      // Mostly ordinary sizes, sometimes zero or negative.
      const float size = unit(random) < 0.15f ? pick(-0.5f, 0) : pick(0.2f, 2.5f);
      model->CollisionBounds = {size, pick(0.2f, 2), pick(0.2f, 2), 0};
      model->CollisionOffset = {pick(-0.3f, 0.3f), pick(-0.3f, 0.3f), 0};
      Probe(model->OnCollision, t);
      // These are templates 1, 5 and 9, the self-removing ones that the spawn commands pick from
      // below.
      if (t % 4 == 1) Create<TRemoveModel>(model->OnCollision);
      if (t % 4 == 2) Create<TSpawnModel>(model->OnCollision)->Model = nullptr;  // filled below
      if (t % 4 == 3) Probe(model->OnCollision, 100 + t, 2);  // moves to category 2 at its next visit
      // Moves a model that may not have been tested yet in this pass.
      if (t % 3 == 0) Probe(model->OnCollision, 200 + t)->ShoveCategory = t % 2;
      templates.push_back(model);
    }
    // Done in a second loop because a spawn command may need a template that comes later: template
    // 2 can spawn template 9, which did not exist when its own list was filled.
    for (TModel* model : templates) {
      for (TKComponent* command : *model->OnCollision) {
        if (auto* spawn = dynamic_cast<TSpawnModel*>(command)) {
          // Only models that remove themselves when they collide: the scene stays small.
          spawn->Model = templates[1 + 4 * size_t(random() % 3)];
          spawn->PositionIsRelative = 255;
          spawn->Position = {pick(-1, 1), pick(-1, 1), 0};
        }
      }
    }
    for (int i = 0; i < 150; i++) {
      TModel* model = CloneModel(*templates[size_t(random() % templates.size())]);
      model->Position = {pick(-12, 12), pick(-12, 12), pick(-1, 1)};
      model->Velocity = {pick(-3, 3), pick(-3, 3), 0};
      // Rotation is in turns, so 0 to 1 covers every angle.
      model->Rotation.z = pick(0, 1);
      model->RotationVelocity.z = pick(-0.5f, 0.5f);
      model->Scale = {pick(0.5f, 1.5f), pick(0.5f, 1.5f), 1};
      world.Models->Spawn(*model);
    }
    // The checks mix pairs within one category and across two, with both actions. A stop response
    // moves a model during the pass, so a difference in test order can also show up in the
    // positions.
    world.Collisions->AddCheck(0, 1, uint8_t(CollisionActionCode::Report));
    world.Collisions->AddCheck(1, 1, uint8_t(CollisionActionCode::Stop));
    world.Collisions->AddCheck(2, 0, uint8_t(CollisionActionCode::Stop));
    world.Collisions->AddCheck(2, 2, uint8_t(CollisionActionCode::Report));
  }

  Outcome Run(TKApplication& world, BroadPhaseMode mode, uint32_t seed) {
    events.clear();
    // Must be set before BuildScene, because the models draw the values that identify them in the
    // reports as they are made.
    RandomSeed = seed;
    BuildScene(world, seed);
    world.Collisions->BroadPhase = mode;
    for (int frame = 1; frame <= 12; frame++) {
      // The clock has to advance each frame, since collision shapes are cached for as long as the
      // time stays the same.
      world.Time = float(frame) / 10;
      world.DeltaTime = 0.1f;
      world.UpdateAll();
      int32_t live = 0;
      for (int32_t c = 0; c < world.Models->CategoryCount(); c++) live += world.Models->CategoryList(c).Count;
      // Stops a runaway scene from hanging the test; the failure is recorded and the results so
      // far are still returned.
      if (live > 2000) {
        ADD_FAILURE() << "the scene grew to " << live << " models";
        break;
      }
    }
    Outcome outcome;
    // Tags 0 to 11 are the plain probes, one per template. Tags from 100 up belong to the probes
    // that move models, which would only repeat the same collisions.
    for (const ProbeEvent& event : events)
      if (event.tag < 100) outcome.reports.emplace_back(event.modelValue, event.partnerValue);
    for (int32_t c = 0; c < world.Models->CategoryCount(); c++) {
      TKArrayList& list = world.Models->CategoryList(c);
      for (int32_t i = 0; i < list.Count; i++) outcome.positions.push_back(static_cast<TModel*>(list.Get(i))->Position);
    }
    return outcome;
  }
};

TEST_F(CollisionGrid, ReportsWhatTestingEveryPairReportsOnRandomScenes) {
  for (uint32_t seed = 1; seed <= 12; seed++) {
    SCOPED_TRACE(seed);
    auto everyPairWorld = testing::NewApplication();
    auto gridWorld = testing::NewApplication();
    const Outcome everyPair = Run(*everyPairWorld, BroadPhaseMode::Never, seed);
    const Outcome grid = Run(*gridWorld, BroadPhaseMode::Always, seed);
    // Without this, two empty report lists would compare equal and the test would prove nothing.
    ASSERT_GT(everyPair.reports.size(), 20u) << "a scene where things collide";
    const auto mismatch =
        std::mismatch(grid.reports.begin(), grid.reports.end(), everyPair.reports.begin(), everyPair.reports.end());
    EXPECT_TRUE(mismatch.first == grid.reports.end() && mismatch.second == everyPair.reports.end())
        << "report " << (mismatch.first - grid.reports.begin()) << " of " << grid.reports.size() << " / "
        << everyPair.reports.size() << " differs" << Around(grid.reports, mismatch.first - grid.reports.begin())
        << " vs" << Around(everyPair.reports, mismatch.first - grid.reports.begin());
    // Has to be fatal, because the loop below uses the same index for both lists.
    ASSERT_EQ(grid.positions.size(), everyPair.positions.size());
    for (size_t i = 0; i < grid.positions.size(); i++) {
      // Exact equality is intended: the same tests and responses in the same order give the same
      // floats, so even a small drift means that the order changed.
      EXPECT_EQ(grid.positions[i].x, everyPair.positions[i].x) << i;
      EXPECT_EQ(grid.positions[i].y, everyPair.positions[i].y) << i;
    }
  }
}

// The probe is checked against a shape extremely far away and one at NaN. The far one does not
// overlap it. The NaN one does, because comparisons with NaN are false and no axis can separate
// the two, so the grid has to offer it as a candidate although it fits no cell.
TEST_F(CollisionGrid, ShapesWithoutFiniteBoundsAreCandidatesForEveryModel) {
  Models().CategoryList(1);
  app->Collisions->AddCheck(0, 1, uint8_t(CollisionActionCode::Report));
  app->Collisions->BroadPhase = BroadPhaseMode::Always;
  TModel* far = Template({1e30f, 0, 0}, 1);
  far->CollisionStyle = uint8_t(CollisionStyleCode::RotatedRectangle);
  far->CollisionBounds = {1, 1};
  TModel* nan = Template({std::nanf(""), 0, 0}, 1);
  nan->CollisionStyle = far->CollisionStyle;
  TModel* probe = Template({0, 0, 0}, 0);
  probe->CollisionStyle = far->CollisionStyle;
  probe->CollisionBounds = {1, 1};
  // Only this template has a probe, so each collision gives one event instead of two.
  Probe(probe->OnCollision, 1);
  SpawnClone(far);
  SpawnClone(nan);
  SpawnClone(probe);
  Frame();
  ASSERT_EQ(events.size(), 1u) << "a rotated rectangle at NaN collides (no axis separates), as every pair shows";
}

}  // namespace
}  // namespace voxa
