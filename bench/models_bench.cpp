// How the model update and the collision pass grow with the number of models.
//
// Spawns N moving models with sphere shapes, half in category 0 and half in
// category 1, scattered over a square whose area grows with N (the density
// stays that of a busy screen), declares the pair (0, 1), and times frames of
// TModels::Update and TCollisionChecks::RunChecks separately, best of several
// runs: testing every pair, with the grid, and with the grid where every
// collision runs a list (so the grid is rebuilt after each model that collided);
// and with churn: every frame a set number of models is removed (destroyed at
// the flush, every reference to them made null) and as many clones spawned.
//
// Usage: voxa_models_bench [--frames N] [--runs N] [--variant K] [--models N]
// (--variant: only the K-th of the variants below, counted from 1; --models: only that many)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "app/all_classes.h"
#include "app/application.h"
#include "bench/bench_support.h"
#include "core/behaviour.h"
#include "math/random_noise.h"
#include "scene/collision.h"
#include "scene/models.h"

namespace {

using namespace voxa;
using Clock = voxa::bench::WallClock;
using voxa::bench::MillisecondsSince;

struct Timing {
  double updateMs = 0, collisionMs = 0;
};

TModel* MakeTemplate(TKApplication& app, uint8_t category, bool collisionList) {
  auto* model = Create<TModel>(app.Components);
  // Any command in the list: the pass must assume it moved or spawned models.
  if (collisionList) Create<TLogicalGroup>(model->OnCollision);
  model->Category = category;
  model->CollisionStyle = uint8_t(CollisionStyleCode::Sphere);
  model->CollisionBounds = {0.5f};
  return model;
}

// Removes every k-th model of each category (k so that `removals` go in all), as
// bullets and explosions leave a busy game.
void RemoveSome(TKApplication& app, int removals, int frame) {
  TModels& models = *app.Models;
  int total = 0;
  for (int c = 0; c < models.CategoryCount(); c++) total += models.CategoryList(c).Count;
  if (removals <= 0 || total == 0) return;
  const int step = std::max(1, total / removals);
  int removed = 0;
  for (int c = 0; c < models.CategoryCount() && removed < removals; c++) {
    TKArrayList& list = models.CategoryList(c);
    for (int32_t j = frame % step; j < list.Count && removed < removals; j += step, removed++)
      models.Remove(*static_cast<TModel*>(list.Get(j)));
  }
}

void SpawnScattered(TKApplication& app, TModel& prototype, int count, float side) {
  for (int i = 0; i < count; i++) {
    TModel* model = CloneModel(prototype);
    model->Position = {RandomFloat() * side, RandomFloat() * side, 0};
    model->Velocity = {RandomFloat() * 2 - 1, RandomFloat() * 2 - 1, 0};
    app.Models->Spawn(*model);
  }
}

Timing RunScene(int models, int frames, BroadPhaseMode mode, bool collisionLists, int churn) {
  std::unique_ptr<TKApplication> app(Create<TKApplication>());
  const float side = std::sqrt(float(models)) * 4;
  TModel* prototypes[2];
  for (uint8_t category : {uint8_t(0), uint8_t(1)}) {
    prototypes[category] = MakeTemplate(*app, category, collisionLists);
    SpawnScattered(*app, *prototypes[category], models / 2, side);
  }
  app->Collisions->AddCheck(0, 1, uint8_t(CollisionActionCode::Report));
  app->Collisions->BroadPhase = mode;
  Timing timing;
  for (int frame = 1; frame <= frames; frame++) {
    app->DeltaTime = 1.0f / 60;
    app->Time = float(frame) / 60;
    if (churn > 0) {
      RemoveSome(*app, churn, frame);
      for (TModel* prototype : prototypes) SpawnScattered(*app, *prototype, churn / 2, side);
    }
    Clock::time_point start = Clock::now();
    app->Models->Update();
    timing.updateMs += MillisecondsSince(start);
    start = Clock::now();
    app->Collisions->RunChecks();
    timing.collisionMs += MillisecondsSince(start);
  }
  timing.updateMs /= frames;
  timing.collisionMs /= frames;
  return timing;
}

int ArgumentAfter(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; i++)
    if (std::strcmp(argv[i], name) == 0) return std::max(1, std::atoi(argv[i + 1]));
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAllClasses();
  const int frames = ArgumentAfter(argc, argv, "--frames", 60);
  const int runs = ArgumentAfter(argc, argv, "--runs", 3);
  struct Variant {
    const char* name;
    BroadPhaseMode mode;
    bool collisionLists;
    int churn;
  };
  const Variant variants[] = {{"every pair", BroadPhaseMode::Never, false, 0},
                              {"grid", BroadPhaseMode::Always, false, 0},
                              {"grid, collision lists", BroadPhaseMode::Always, true, 0},
                              {"grid, 500 removed and 500 spawned a frame", BroadPhaseMode::Always, false, 500}};
  const int only = ArgumentAfter(argc, argv, "--variant", 0);
  const int onlyModels = ArgumentAfter(argc, argv, "--models", 0);
  for (int v = 0; v < int(std::size(variants)); v++) {
    if (only > 0 && v + 1 != only) continue;
    const Variant& variant = variants[v];
    std::printf("%s\n%8s %12s %14s %14s\n", variant.name, "models", "update ms", "collision ms", "per model us");
    for (int models : {500, 1000, 2000, 4000}) {
      if (onlyModels > 0 && models != onlyModels) continue;
      Timing best{1e30, 1e30};
      for (int run = 0; run < runs; run++) {
        RandomSeed = uint32_t(12345 + run);
        const Timing timing = RunScene(models, frames, variant.mode, variant.collisionLists, variant.churn);
        best.updateMs = std::min(best.updateMs, timing.updateMs);
        best.collisionMs = std::min(best.collisionMs, timing.collisionMs);
      }
      std::printf("%8d %12.3f %14.3f %14.3f\n", models, best.updateMs, best.collisionMs,
                  (best.updateMs + best.collisionMs) * 1000 / models);
    }
  }
  return 0;
}
