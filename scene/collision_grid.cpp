#include "scene/collision_grid.h"

#include <algorithm>
#include <cmath>

#include "scene/collision.h"

namespace voxa {

namespace {

// Beyond these a model is simply tested against everything.
constexpr int64_t kMaxCellsPerModel = 64;
constexpr float kMaxCellIndex = float(1 << 30);

bool Finite(const ShapeBounds& b) {
  return std::isfinite(b.x1) && std::isfinite(b.y1) && std::isfinite(b.x2) && std::isfinite(b.y2);
}

ShapeBounds Around(float x, float y, float rx, float ry) { return {x - rx, y - ry, x + rx, y + ry}; }

ShapeBounds Spanning(float ax, float ay, float bx, float by) {
  return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

}  // namespace

bool BoundsOf(TModel& model, float now, ShapeBounds& bounds) {
  const CollisionShape* shape = &model.Shape;
  CollisionShape fresh;
  if (!shape->valid || shape->stamp != now) {
    // Not stored: the pair loop fills the cache when it first tests the model.
    fresh = ComputedShape(model);
    shape = &fresh;
  }
  if (shape->style != model.CollisionStyle) return false;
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
      const float r = std::fabs(shape->extentX) + std::fabs(shape->extentY);
      bounds = Around(shape->centre.x, shape->centre.y, r, r);
      break;
    }
    default:
      return false;
  }
  return Finite(bounds);
}

int64_t CollisionGrid::CellOf(float coordinate) const { return int64_t(std::floor(coordinate / CellSize)); }

void CollisionGrid::Build(TKArrayList& models, float now) {
  Models = &models;
  BuiltCount = models.Count;
  for (auto& [key, cell] : Cells) cell.clear();
  Everywhere.clear();
  std::vector<ShapeBounds> bounds(size_t(models.Count));
  std::vector<bool> bounded(size_t(models.Count));
  double extentSum = 0;
  int32_t boundedCount = 0;
  for (int32_t i = 0; i < models.Count; i++) {
    bounded[size_t(i)] = BoundsOf(*static_cast<TModel*>(models.Get(i)), now, bounds[size_t(i)]);
    if (!bounded[size_t(i)]) continue;
    const ShapeBounds& b = bounds[size_t(i)];
    extentSum += std::max(b.x2 - b.x1, b.y2 - b.y1);
    boundedCount++;
  }
  const double mean = boundedCount > 0 ? extentSum / boundedCount : 0;
  CellSize = mean > 1e-6 && std::isfinite(mean) ? float(mean * 2) : 1.0f;
  for (int32_t i = 0; i < models.Count; i++) {
    const ShapeBounds& b = bounds[size_t(i)];
    const bool small = bounded[size_t(i)] && std::fabs(b.x1 / CellSize) < kMaxCellIndex &&
                       std::fabs(b.y1 / CellSize) < kMaxCellIndex && std::fabs(b.x2 / CellSize) < kMaxCellIndex &&
                       std::fabs(b.y2 / CellSize) < kMaxCellIndex;
    const int64_t x1 = small ? CellOf(b.x1) : 0, x2 = small ? CellOf(b.x2) : 0;
    const int64_t y1 = small ? CellOf(b.y1) : 0, y2 = small ? CellOf(b.y2) : 0;
    if (!small || (x2 - x1 + 1) * (y2 - y1 + 1) > kMaxCellsPerModel) {
      Everywhere.push_back(i);
      continue;
    }
    for (int64_t x = x1; x <= x2; x++)
      for (int64_t y = y1; y <= y2; y++) Cells[Key(x, y)].push_back(i);
  }
  SeenAt.assign(size_t(models.Count), 0);
  Query = 0;
  CountActive(models, now);
}

void CollisionGrid::CountActive(TKArrayList& models, float now) {
  Uncached.clear();
  for (auto& counts : ActiveFrom) counts.assign(size_t(models.Count) + 1, 0);
  for (int32_t j = models.Count - 1; j >= 0; j--) {
    auto* model = static_cast<TModel*>(models.Get(j));
    for (auto& counts : ActiveFrom) counts[size_t(j)] = counts[size_t(j) + 1];
    if (!model->Active) continue;
    if (model->CollisionStyle < kStyles) ActiveFrom[model->CollisionStyle][size_t(j)]++;
    if (!model->Shape.valid || model->Shape.stamp != now) Uncached.push_back(j);
  }
  std::reverse(Uncached.begin(), Uncached.end());
}

void CollisionGrid::FillCaches(TModel& model, float now, int32_t start) {
  if (start > BuiltCount) return;
  bool partner = false;
  for (int style = 0; style < kStyles && !partner; style++)
    partner = HasPairTest(model.CollisionStyle, uint8_t(style)) && ActiveFrom[style][size_t(start)] > 0;
  if (!partner) return;
  UpToDateShape(model, now);
  std::erase_if(Uncached, [&](int32_t j) {
    auto* other = static_cast<TModel*>(Models->Get(j));
    if (j < start || !HasPairTest(model.CollisionStyle, other->CollisionStyle)) return false;
    UpToDateShape(*other, now);
    return true;
  });
}

void CollisionGrid::Mark(int32_t index, int32_t start, std::vector<int32_t>& out) {
  if (index < start || SeenAt[size_t(index)] == Query) return;
  SeenAt[size_t(index)] = Query;
  out.push_back(index);
}

void CollisionGrid::AddAll(int32_t start, std::vector<int32_t>& out) {
  for (int32_t j = std::max(start, 0); j < Models->Count; j++) out.push_back(j);
}

void CollisionGrid::Candidates(TModel& model, float now, int32_t start, std::vector<int32_t>& out) {
  out.clear();
  ShapeBounds b;
  const bool bounded = BoundsOf(model, now, b) && std::fabs(b.x1 / CellSize) < kMaxCellIndex &&
                       std::fabs(b.y1 / CellSize) < kMaxCellIndex && std::fabs(b.x2 / CellSize) < kMaxCellIndex &&
                       std::fabs(b.y2 / CellSize) < kMaxCellIndex;
  const int64_t x1 = bounded ? CellOf(b.x1) : 0, x2 = bounded ? CellOf(b.x2) : 0;
  const int64_t y1 = bounded ? CellOf(b.y1) : 0, y2 = bounded ? CellOf(b.y2) : 0;
  if (!bounded || (x2 - x1 + 1) * (y2 - y1 + 1) > int64_t(Cells.size()) + kMaxCellsPerModel) {
    AddAll(start, out);
    return;
  }
  if (++Query == 0) {
    std::fill(SeenAt.begin(), SeenAt.end(), 0);
    Query = 1;
  }
  for (int64_t x = x1; x <= x2; x++) {
    for (int64_t y = y1; y <= y2; y++) {
      auto found = Cells.find(Key(x, y));
      if (found == Cells.end()) continue;
      for (int32_t index : found->second) Mark(index, start, out);
    }
  }
  for (int32_t index : Everywhere) Mark(index, start, out);
  std::sort(out.begin(), out.end());
  // Models added since the build have no cell yet.
  for (int32_t j = std::max(start, BuiltCount); j < Models->Count; j++) out.push_back(j);
}

}  // namespace voxa
