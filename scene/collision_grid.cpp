/*
 * Sorts models into square x/y cells so that a query looks only at models sharing a cell with it.
 * Build picks the cell size from the list's mean extent and empties the old placing, then leaves
 * the placing itself to Refresh, which can be called again whenever models may have changed.
 * Candidates reads those cells, while FillCaches works from the Uncached and LastActive records
 * that Refresh leaves behind, so both need a Build first. Models are known by list index
 * throughout, and a model that cannot be binned goes to Everywhere instead of being dropped.
 */
#include "scene/collision_grid.h"

#include <algorithm>
#include <cmath>

#include "scene/collision.h"

namespace voxa {

namespace {

// Beyond these a model is simply tested against everything.
constexpr int64_t kMaxCellsPerModel = 64;
// Indices within 2^30 stay distinct when Key cuts them to 32 bits, negative ones included.
constexpr float kMaxCellIndex = float(1 << 30);

bool Finite(const ShapeBounds& b) {
  return std::isfinite(b.x1) && std::isfinite(b.y1) && std::isfinite(b.x2) && std::isfinite(b.y2);
}

ShapeBounds Around(float x, float y, float rx, float ry) { return {x - rx, y - ry, x + rx, y + ry}; }

// Takes the corners in either order, so a shape whose minimum and maximum are swapped still gets
// proper bounds.
ShapeBounds Spanning(float ax, float ay, float bx, float by) {
  return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

// The style is compared too: a model whose CollisionStyle changed after caching would otherwise be
// read through the wrong fields of the shape.
bool CachedFor(const TModel& model, float now) {
  return model.Shape.valid && model.Shape.stamp == now && model.Shape.style == model.CollisionStyle;
}

}  // namespace

bool BoundsOf(TModel& model, float now, ShapeBounds& bounds) {
  const CollisionShape* shape = &model.Shape;
  CollisionShape fresh;
  if (!CachedFor(model, now)) {
    // Not stored: the pair loop fills the cache when it first tests the model.
    fresh = ComputedShape(model);
    shape = &fresh;
  }
  switch (model.GetCollisionStyle()) {
    case CollisionStyleCode::Rectangle:
    case CollisionStyleCode::Box:
      bounds = Spanning(shape->minimum.x, shape->minimum.y, shape->maximum.x, shape->maximum.y);
      break;
    case CollisionStyleCode::Sphere:
    case CollisionStyleCode::Circle: {
      const float r = std::fabs(shape->radius);
      bounds = Around(shape->centre.x, shape->centre.y, r, r);
      break;
    }
    case CollisionStyleCode::RotatedRectangle: {
      // The sum of the half sizes is at least the half diagonal, so the square holds the rectangle
      // at any angle: extents 3 and 4 give 7, where the corners reach only 5.
      const float r = std::fabs(shape->extentX) + std::fabs(shape->extentY);
      bounds = Around(shape->centre.x, shape->centre.y, r, r);
      break;
    }
    default:
      return false;
  }
  return Finite(bounds);
}

bool CollisionGrid::SameCells(const Placement& a, const Placement& b) {
  if (a.everywhere || b.everywhere) return a.everywhere == b.everywhere;
  return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

// A new Placement starts with everywhere set, so each early return below makes the model a
// candidate for every query.
CollisionGrid::Placement CollisionGrid::PlacementOf(TModel& model, float now) const {
  Placement placement;
  placement.fixed = CachedFor(model, now);
  ShapeBounds b;
  if (!BoundsOf(model, now, b)) return placement;
  const float scaled[4] = {b.x1 / CellSize, b.y1 / CellSize, b.x2 / CellSize, b.y2 / CellSize};
  // The negated comparison also rejects NaN, which a plain >= test would let through to the
  // integer conversion.
  for (float value : scaled)
    if (!(std::fabs(value) < kMaxCellIndex)) return placement;
  placement.x1 = int64_t(std::floor(scaled[0]));
  placement.y1 = int64_t(std::floor(scaled[1]));
  placement.x2 = int64_t(std::floor(scaled[2]));
  placement.y2 = int64_t(std::floor(scaled[3]));
  // With CellSize 2, bounds of 3..5 by -1..1 cover columns 1..2 and rows -1..0, which is 4 cells;
  // above 64 the model goes to Everywhere.
  placement.everywhere = (placement.x2 - placement.x1 + 1) * (placement.y2 - placement.y1 + 1) > kMaxCellsPerModel;
  return placement;
}

void CollisionGrid::Insert(int32_t index, const Placement& placement) {
  if (placement.everywhere) {
    Everywhere.push_back(index);
    return;
  }
  for (int64_t x = placement.x1; x <= placement.x2; x++)
    for (int64_t y = placement.y1; y <= placement.y2; y++) Cells[Key(x, y)].push_back(index);
}

// Needs the same placement the index was inserted with, or entries stay behind in cells it no
// longer covers.
void CollisionGrid::Erase(int32_t index, const Placement& placement) {
  if (placement.everywhere) {
    std::erase(Everywhere, index);
    return;
  }
  for (int64_t x = placement.x1; x <= placement.x2; x++)
    for (int64_t y = placement.y1; y <= placement.y2; y++) std::erase(Cells[Key(x, y)], index);
}

void CollisionGrid::Build(TKArrayList& models, float now) {
  Models = &models;
  // Cells are emptied but kept in the map, so their storage is reused by the next placing.
  for (auto& [key, cell] : Cells) cell.clear();
  Everywhere.clear();
  Placements.clear();
  double extentSum = 0;
  int32_t bounded = 0;
  for (int32_t i = 0; i < models.Count; i++) {
    ShapeBounds b;
    if (!BoundsOf(*static_cast<TModel*>(models.Get(i)), now, b)) continue;
    extentSum += std::max(b.x2 - b.x1, b.y2 - b.y1);
    bounded++;
  }
  const double mean = bounded > 0 ? extentSum / bounded : 0;
  // Cells are twice the mean longer side, so a model of average size touches at most two per axis:
  // sides 1 and 3 give a mean of 2 and cells of 4. Without usable extents the size falls back to
  // 1, which keeps the divisions in PlacementOf valid.
  CellSize = mean > 1e-6 && std::isfinite(mean) ? float(mean * 2) : 1.0f;
  SeenAt.assign(size_t(models.Count), 0);
  Query = 0;
  // Placements is empty here, so Refresh takes every model as new and inserts it.
  Refresh(now);
}

void CollisionGrid::Refresh(float now) {
  Uncached.clear();
  std::fill(std::begin(LastActive), std::end(LastActive), -1);
  const int32_t placed = int32_t(Placements.size());
  for (int32_t i = 0; i < Models->Count; i++) {
    auto* model = static_cast<TModel*>(Models->Get(i));
    const bool cached = CachedFor(*model, now);
    if (model->Active) {
      // Indices rise, so the last write leaves the highest active index of the style.
      if (model->CollisionStyle < kStyles) LastActive[model->CollisionStyle] = i;
      if (!cached) Uncached.push_back(i);
    }
    if (i >= placed) {
      Placements.push_back(PlacementOf(*model, now));
      Insert(i, Placements.back());
      continue;
    }
    Placement& placement = Placements[size_t(i)];
    // Both tests are needed: fixed says the stored cells came from a cached shape, cached says
    // that the cache still holds for this time.
    if (placement.fixed && cached) continue;
    const Placement moved = PlacementOf(*model, now);
    if (!SameCells(moved, placement)) {
      Erase(i, placement);
      Insert(i, moved);
    }
    // Stored even when the cells are the same, because fixed may have changed.
    placement = moved;
  }
  SeenAt.resize(size_t(Models->Count), 0);
}

void CollisionGrid::FillCaches(TModel& model, float now, int32_t start) {
  // Testing every pair would compute no shape for a model without an active partner of a testable
  // style from start on, so nothing is filled in that case.
  bool partner = false;
  for (int style = 0; style < kStyles && !partner; style++)
    partner = HasPairTest(model.CollisionStyle, uint8_t(style)) && LastActive[style] >= start;
  if (!partner) return;
  UpToDateShape(model, now);
  // Filled entries leave the list, so later calls do not visit them again; those before start or
  // without a pair test stay for another model.
  std::erase_if(Uncached, [&](int32_t j) {
    auto* other = static_cast<TModel*>(Models->Get(j));
    if (j < start || !HasPairTest(model.CollisionStyle, other->CollisionStyle)) return false;
    UpToDateShape(*other, now);
    return true;
  });
}

void CollisionGrid::Mark(int32_t index, int32_t start, std::vector<int32_t>& out) {
  // The stamp lets a model that spans several cells into the result only once per query.
  if (index < start || SeenAt[size_t(index)] == Query) return;
  SeenAt[size_t(index)] = Query;
  out.push_back(index);
}

void CollisionGrid::Candidates(TModel& model, float now, int32_t start, std::vector<int32_t>& out) {
  out.clear();
  const Placement area = PlacementOf(model, now);
  const int64_t cells = (area.x2 - area.x1 + 1) * (area.y2 - area.y1 + 1);
  if (area.everywhere || cells > int64_t(Cells.size()) + kMaxCellsPerModel) {
    for (int32_t j = std::max(start, 0); j < Models->Count; j++) out.push_back(j);
    return;
  }
  // When the counter wraps to 0, old stamps could match new queries, so they are all cleared and
  // counting restarts at 1.
  if (++Query == 0) {
    std::fill(SeenAt.begin(), SeenAt.end(), 0);
    Query = 1;
  }
  for (int64_t x = area.x1; x <= area.x2; x++) {
    for (int64_t y = area.y1; y <= area.y2; y++) {
      auto found = Cells.find(Key(x, y));
      if (found == Cells.end()) continue;
      for (int32_t index : found->second) Mark(index, start, out);
    }
  }
  for (int32_t index : Everywhere) Mark(index, start, out);
  // Cells are visited by position, which mixes the indices. The models appended below have higher
  // indices than the sorted ones, so the whole result stays ascending.
  std::sort(out.begin(), out.end());
  // Models added since the last placing have no cell yet.
  for (int32_t j = std::max(start, int32_t(Placements.size())); j < Models->Count; j++) out.push_back(j);
}

}  // namespace voxa
