// The broad phase of the collision pass: a uniform grid over the x/y bounds of
// the second list's shapes, which hands the pair loop only the models that may
// collide with a given one, in list order, so that the events stay exactly those
// of testing every pair.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "scene/models.h"

namespace voxa {

// x/y bounds that contain the shape whatever model it is tested against; false
// when they cannot be told (not finite, or a cached shape of another style).
struct ShapeBounds {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
bool BoundsOf(TModel& model, float now, ShapeBounds& bounds);

class CollisionGrid {
 public:
  // Over every model of the list, with the shapes they would have at time now.
  void Build(TKArrayList& models, float now);
  // After lists ran, which may have moved, spawned, removed or reshaped models:
  // models whose shape is not fixed for this time yet are placed again, new ones
  // added. Shapes cached for this time cannot change until the time moves on.
  void Refresh(float now);
  // Fills the shape caches that testing the model against every active model
  // from start would fill, so that shapes are computed when they would have been.
  void FillCaches(TModel& model, float now, int32_t start);
  // Indices from start to the list's current end of the models that may collide
  // with the model, ascending.
  void Candidates(TModel& model, float now, int32_t start, std::vector<int32_t>& out);

 private:
  struct Placement {
    int64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool everywhere = true;
    // The shape was cached for this time when placed: it stays as it is.
    bool fixed = false;
  };
  Placement PlacementOf(TModel& model, float now) const;
  static bool SameCells(const Placement& a, const Placement& b);
  void Insert(int32_t index, const Placement& placement);
  void Erase(int32_t index, const Placement& placement);
  void Mark(int32_t index, int32_t start, std::vector<int32_t>& out);
  static uint64_t Key(int64_t x, int64_t y) { return (uint64_t(uint32_t(x)) << 32) | uint32_t(y); }

  TKArrayList* Models = nullptr;
  float CellSize = 1;
  std::vector<Placement> Placements;
  // Per occupied cell, the models in it (by index); models too big or without
  // bounds are candidates for every query.
  std::unordered_map<uint64_t, std::vector<int32_t>> Cells;
  std::vector<int32_t> Everywhere;
  std::vector<uint32_t> SeenAt;
  uint32_t Query = 0;
  // Active models whose shape is not cached for the time of the last placing.
  std::vector<int32_t> Uncached;
  // Per style, the index of the last active model of that style (-1: none).
  static constexpr int kStyles = 5;
  int32_t LastActive[kStyles] = {-1, -1, -1, -1, -1};
};

}  // namespace voxa
