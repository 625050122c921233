/*
 * Builds triangle meshes from the surface where a scalar field crosses 0, positive being outside.
 * A tree of function nodes supplies the field: a node takes a point into its own space by its
 * inverse transform, then computes a value or asks its children, so Prepare must run over the tree
 * before evaluation. BuildMesh hands the root to a Polygonizer, which follows the surface from
 * cube to cube or scans a whole lattice, splits crossed cubes into tetrahedra and joins their
 * triangles at shared edge vertices. Vertices are placed on their edges afterwards in batches, or
 * at once when the tree holds a script.
 */
#include "scene/implicit_meshes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <vector>

#include "core/tasks.h"
#include "math/random_noise.h"
#include "vm/vm.h"

namespace voxa {

void TImplicitFunction::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddVector3("Position", Position).Describe("translation of the function");
  list.AddVector3("Scale", Scale, {1, 1, 1}).Describe("scale of the function");
  list.AddVector3("Rotation", Rotation).Describe("rotation in turns");
}

void TImplicitPrimitive::DefineProperties(TKPropertyList& list) {
  TImplicitFunction::DefineProperties(list);
  list.AddByte("Kind", Kind).WithCodes(CodeNames(ImplicitPrimitiveKindCode{})).Describe("the shape");
  list.AddFloat("MajorRadius", MajorRadius).Describe("main radius");
  list.AddFloat("MinorRadius", MinorRadius).Describe("second radius (torus tube, rounding)");
}

void TImplicitExpression::DefineProperties(TKPropertyList& list) {
  TImplicitFunction::DefineProperties(list);
  list.AddExpression("Expression", Expression).Describe("code returning the field value at X, Y, Z");
  // Input slots for the code, rewritten by GetValue before each run. Two evaluations of one node
  // at the same time would overwrite each other's point.
  list.AddFloat("X", X).MarkTransient().Describe("x of the point being evaluated");
  list.AddFloat("Y", Y).MarkTransient().Describe("y of the point being evaluated");
  list.AddFloat("Z", Z).MarkTransient().Describe("z of the point being evaluated");
}

void TImplicitCombine::DefineProperties(TKPropertyList& list) {
  TImplicitFunction::DefineProperties(list);
  list.AddByte("Kind", Kind).WithCodes(CodeNames(ImplicitCombineKindCode{})).Describe("how the children combine");
  list.AddFloat("Blend", Blend).Describe("smoothness of the blend");
  list.AddComponentList("Children", Children).Describe("the functions combined");
}

void TImplicitWarp::DefineProperties(TKPropertyList& list) {
  TImplicitFunction::DefineProperties(list);
  list.AddByte("Kind", Kind).WithCodes(CodeNames(ImplicitWarpKindCode{})).Describe("the warp");
  list.AddComponentList("Children", Children).Describe("the function warped (the first member)");
  list.AddFloat("Amount", Amount).Describe("strength of the warp");
}

void TMeshImplicit::DefineProperties(TKPropertyList& list) {
  TMeshProducer::DefineProperties(list);
  list.AddComponentList("Functions", Functions).Describe("the field; only the first member is used");
  list.AddScalar("GridSize", GridSize, 0.05f).Describe("edge length of a lattice cube");
  list.AddInteger("GridBounds", GridBounds, 100)
      .Describe("cubes are visited only within -GridBounds..GridBounds on each axis");
  list.AddBoolean("FullScan", FullScan)
      .Describe("visit every cube within the bounds instead of starting from the surface");
}

}  // namespace voxa

// Field functions -----------------------------------------------------------------------

namespace voxa {

namespace {

// Called at every field evaluation, so the class test is by id, not dynamic_cast.
TImplicitFunction* Child(TKComponentList* children, int32_t index) {
  if (!children || index >= children->Count) return nullptr;
  TKComponent* child = children->At(index);
  const ClassId id = child ? child->GetClassId() : ClassId{};
  // A new function class has to be listed here to be accepted as a child, and in HoldsScript too
  // if it can lead to a script.
  if (id != ClassId::TImplicitPrimitive && id != ClassId::TImplicitExpression && id != ClassId::TImplicitCombine &&
      id != ClassId::TImplicitWarp)
    return nullptr;
  return static_cast<TImplicitFunction*>(child);
}

float Square(float value) { return value * value; }

}  // namespace

// Maps points from the parent's space into the function's own. Evaluation reads the matrix kept
// here, so a changed Position, Scale or Rotation has no effect until Prepare runs again.
void TImplicitFunction::Prepare() {
  InverseTransform = CreateTransform(Rotation, Scale, Position);
  InvertMatrix(InverseTransform);
}

void TImplicitFunction::EvaluateMany(const Vector3* points, float* values, int32_t count, int32_t batch) {
  // Buffers further down, such as the one in TImplicitCombine::GetValues, hold kImplicitBatch
  // values, hence the upper limit; the lower one keeps the loop advancing. Ten points with a batch
  // of 4 go as 4, 4 and 2.
  batch = std::clamp(batch, 1, kImplicitBatch);
  ImplicitPoints world;
  for (int32_t first = 0; first < count; first += batch) {
    const int32_t n = std::min(batch, count - first);
    for (int32_t i = 0; i < n; i++) world.Set(i, points[first + i]);
    EvaluateBatch(world, values + first, n);
  }
}

void TImplicitFunction::EvaluateBatch(const ImplicitPoints& points, float* values, int32_t count) {
  ImplicitPoints local;
  TransformPoints(InverseTransform, points.x, points.y, points.z, local.x, local.y, local.z, count);
  GetValues(local, values, count);
}

// Fallback that takes the points one at a time. An override must give the same values as GetValue,
// because single and batched evaluations feed the same surface.
void TImplicitFunction::GetValues(const ImplicitPoints& points, float* values, int32_t count) {
  for (int32_t i = 0; i < count; i++) values[i] = GetValue(points.x[i], points.y[i], points.z[i]);
}

// The values are not distances; what counts is where they cross 0. The unit sphere gives -1 at its
// centre. The radii matter to the torus alone, the other shapes being sized by Scale.
float TImplicitPrimitive::GetValue(float x, float y, float z) {
  switch (GetKind()) {
    case ImplicitPrimitiveKindCode::UnitSphere:
      return x * x + y * y + z * z - 1;
    case ImplicitPrimitiveKindCode::Torus: {
      const float major = Square(MajorRadius), minor = Square(MinorRadius);
      // A ring around the z axis. With radii 2 and 1 the field is 9 at the origin, outside in the
      // hole, -15 at 2, 0, 0 inside the tube and 0 at 3, 0, 0 on its skin.
      return Square(x * x + y * y + z * z - major - minor) - 4 * major * (minor - z * z);
    }
    case ImplicitPrimitiveKindCode::RoundedCube:
      // The high power flattens the faces and rounds the corners: 1, 0, 0 gives 0 and lies on the
      // surface, but 1, 1, 1 gives 2 and is outside.
      return Power(x, 8) + Power(y, 8) + Power(z, 8) - 1;
    default:
      return 0;
  }
}

void TImplicitPrimitive::GetValues(const ImplicitPoints& points, float* values, int32_t count) {
  switch (GetKind()) {
    case ImplicitPrimitiveKindCode::UnitSphere: {
      const float *x = points.x, *y = points.y, *z = points.z;
      for (int32_t i = 0; i < count; i++) values[i] = x[i] * x[i] + y[i] * y[i] + z[i] * z[i] - 1;
      return;
    }
    case ImplicitPrimitiveKindCode::Torus:
    case ImplicitPrimitiveKindCode::RoundedCube:
      TImplicitFunction::GetValues(points, values, count);
      return;
    default:
      std::fill(values, values + count, 0.0f);
  }
}

float TImplicitExpression::GetValue(float x, float y, float z) {
  X = x;
  Y = y;
  Z = z;
  return Expression ? RunCodeFloat(Expression) : 0;
}

void TImplicitCombine::Prepare() {
  TImplicitFunction::Prepare();
  for (int32_t i = 0; Children && i < Children->Count; i++)
    if (TImplicitFunction* child = Child(Children, i)) child->Prepare();
}

float TImplicitCombine::GetValue(float x, float y, float z) {
  TImplicitFunction* first = Child(Children, 0);
  TImplicitFunction* second = Child(Children, 1);
  if (!first) return 0;
  const float a = first->Evaluate(x, y, z);
  if (!second) return a;
  const float b = second->Evaluate(x, y, z);
  // Smooths the seam where the two fields are nearly equal: Blend / 16 at d = 0, falling to 0 at d
  // = Blend / 4. With Blend 0.8 and both fields at 0.1, a Union gives 0.05. The callers pass
  // absolute values, so a Blend of 0 makes the condition false and the division is not reached.
  const auto blend = [this](float d) { return d < Blend * 0.25f ? Blend * Square(d / Blend - 0.25f) : 0.0f; };
  switch (GetKind()) {
    case ImplicitCombineKindCode::Union:
      return std::min(a, b) - blend(std::fabs(a - b));
    case ImplicitCombineKindCode::Intersection:
      return std::max(a, b) + blend(std::fabs(a - b));
    case ImplicitCombineKindCode::Difference:
      // Subtracting a shape is intersecting with its complement, so b enters negated, here and in
      // the distance given to the blend.
      return std::max(a, -b) + blend(std::fabs(a + b));
    default:
      return 0;
  }
}

// Runs the first child over the whole batch before the second, where GetValue alternates between
// them point by point. Both take the points in this node's space, and values holds the first
// child's results until they are combined.
void TImplicitCombine::GetValues(const ImplicitPoints& points, float* values, int32_t count) {
  TImplicitFunction* first = Child(Children, 0);
  TImplicitFunction* second = Child(Children, 1);
  if (!first) return std::fill(values, values + count, 0.0f);
  first->EvaluateBatch(points, values, count);
  if (!second) return;
  // Room for one batch: count must not exceed kImplicitBatch.
  float b[kImplicitBatch];
  second->EvaluateBatch(points, b, count);
  const float blendAt = Blend;
  const auto blend = [blendAt](float d) { return d < blendAt * 0.25f ? blendAt * Square(d / blendAt - 0.25f) : 0.0f; };
  switch (GetKind()) {
    case ImplicitCombineKindCode::Union:
      for (int32_t i = 0; i < count; i++) values[i] = std::min(values[i], b[i]) - blend(std::fabs(values[i] - b[i]));
      return;
    case ImplicitCombineKindCode::Intersection:
      for (int32_t i = 0; i < count; i++) values[i] = std::max(values[i], b[i]) + blend(std::fabs(values[i] - b[i]));
      return;
    case ImplicitCombineKindCode::Difference:
      for (int32_t i = 0; i < count; i++) values[i] = std::max(values[i], -b[i]) + blend(std::fabs(values[i] + b[i]));
      return;
    default:
      std::fill(values, values + count, 0.0f);
  }
}

void TImplicitWarp::Prepare() {
  TImplicitFunction::Prepare();
  if (TImplicitFunction* child = Child(Children, 0)) child->Prepare();
}

// Moves the sampled point, not the shape, so the visible effect is the reverse of the mapping. In
// a Taper with Amount 1, the point at x 0.5, y 1 is looked up at x 1, which makes the child look
// half as wide there.
Vector3 TImplicitWarp::Warped(const Vector3& point) const {
  const float x = point.x, y = point.y, z = point.z, s = Amount;
  switch (GetKind()) {
    case ImplicitWarpKindCode::Twist: {
      const float w = y * s, c = std::cos(w), n = std::sin(w);
      return {x * c - z * n, y, x * n + z * c};
    }
    case ImplicitWarpKindCode::Bend: {
      const float w = x * s, c = 1 / s;
      return {-(y - c) * std::sin(w), (y - c) * std::cos(w) + c, z};
    }
    case ImplicitWarpKindCode::Taper:
      return {(y * s + 1) * x, y, z};
    default:
      return point;
  }
}

float TImplicitWarp::GetValue(float x, float y, float z) {
  TImplicitFunction* child = Child(Children, 0);
  return child ? child->Evaluate(Warped({x, y, z})) : 0;
}

void TImplicitWarp::GetValues(const ImplicitPoints& points, float* values, int32_t count) {
  TImplicitFunction* child = Child(Children, 0);
  if (!child) return std::fill(values, values + count, 0.0f);
  ImplicitPoints warped;
  for (int32_t i = 0; i < count; i++) warped.Set(i, Warped(points.At(i)));
  child->EvaluateBatch(warped, values, count);
}

// The polygonizer -----------------------------------------------------------------------

namespace {

// Lattice indices packed into one key, 19 bits each (offset to be positive).
constexpr int kAxisBits = 19;
// Half the 19-bit range: index -5 becomes 262139. The three fields take 57 bits, so a key cannot
// equal the table's all-ones marker.
constexpr int64_t kAxisOffset = int64_t(1) << (kAxisBits - 1);
static_assert(kMaxImplicitBounds + 2 < kAxisOffset);

uint64_t LatticeKey(int32_t i, int32_t j, int32_t k) {
  return (uint64_t(i + kAxisOffset) << (2 * kAxisBits)) | (uint64_t(j + kAxisOffset) << kAxisBits) |
         uint64_t(k + kAxisOffset);
}

// Open addressing over 64-bit keys; every key but the empty marker is allowed. A key
// and its value share a slot, so a lookup touches one place in memory.
template <class Value>
class LatticeTable {
 public:
  // The size has to be a power of two, since probing wraps with mask = size - 1; doubling keeps it
  // one.
  LatticeTable() { Resize(1024); }

  // Probing ends at an empty slot, which exists because Insert keeps at least half of the table
  // free. The pointer is good until an Insert resizes the table.
  Value* Find(uint64_t key) {
    for (size_t slot = Slot(key);; slot = (slot + 1) & mask)
      if (slots[slot].key == key)
        return &slots[slot].value;
      else if (slots[slot].key == kEmpty)
        return nullptr;
  }
  void Insert(uint64_t key, Value value) {
    if (2 * (count + 1) > slots.size()) Resize(slots.size() * 2);
    size_t slot = Slot(key);
    while (slots[slot].key != kEmpty && slots[slot].key != key) slot = (slot + 1) & mask;
    if (slots[slot].key == kEmpty) count++;
    slots[slot] = {key, value};
  }

 private:
  static constexpr uint64_t kEmpty = ~uint64_t(0);
  struct Entry {
    uint64_t key = kEmpty;
    Value value{};
  };
  size_t Slot(uint64_t key) const { return size_t((key * 0x9E3779B97F4A7C15ull) >> 20) & mask; }
  void Resize(size_t size) {
    std::vector<Entry> old = std::move(slots);
    slots.assign(size, Entry{});
    mask = size - 1;
    // Insert counts the entries again as it puts them back. It cannot resize in turn, because the
    // old entries fill at most a quarter of the doubled table.
    count = 0;
    for (const Entry& entry : old)
      if (entry.key != kEmpty) Insert(entry.key, entry.value);
  }

  std::vector<Entry> slots;
  size_t mask = 0;
  size_t count = 0;
};

struct Corner {
  int32_t i, j, k;
  float value;
  Vector3 position;
  // The walk's record of the corner; not used by the scan.
  int32_t record = -1;
};

// A corner's number holds its offsets as bits, 4 for i, 2 for j and 1 for k: corner 5 lies at i +
// 1, j, k + 1. The tables below and the loops over corners depend on this.
struct Cube {
  int32_t i, j, k;
  Corner corners[8];
};

// clang-format off
constexpr int kTetrahedra[6][4] = {{0, 2, 4, 1}, {6, 2, 1, 4}, {6, 2, 3, 1}, {6, 4, 1, 5}, {6, 1, 3, 5}, {6, 3, 7, 5}};
// The offset to a neighbour and the numbers of the four corners shared with it. Towards i + 1
// these are 4 to 7, the ones with the i bit set.
struct Face { int di, dj, dk; int corners[4]; };
constexpr Face kFaces[6] = {
    {-1, 0, 0, {0, 1, 2, 3}}, {1, 0, 0, {4, 5, 6, 7}}, {0, -1, 0, {0, 1, 4, 5}},
    {0, 1, 0, {2, 3, 6, 7}},  {0, 0, -1, {0, 2, 4, 6}}, {0, 0, 1, {1, 3, 5, 7}}};
// Triangles by tetrahedron index, as edge numbers 1..6; 0 ends the list.
constexpr int kTetraTriangles[16][6] = {
    {0},                {5, 6, 3},          {2, 6, 4},          {3, 5, 4, 3, 4, 2},
    {1, 4, 5},          {3, 1, 4, 3, 4, 6}, {1, 2, 6, 1, 6, 5}, {1, 2, 3},
    {1, 3, 2},          {1, 5, 6, 1, 6, 2}, {1, 3, 6, 1, 6, 4}, {1, 5, 4},
    {3, 2, 4, 3, 4, 5}, {6, 2, 4},          {5, 3, 6},          {0}};
// clang-format on

// Ends of an edge between two corners of one cube, lowest index (i, then j, then k) first.
struct EdgeEnds {
  const Corner& low;
  const Corner& high;
  int di() const { return high.i - low.i; }
  int dj() const { return high.j - low.j; }
  int dk() const { return high.k - low.k; }
};

// Puts the ends in one fixed order, so tetrahedra and cubes sharing an edge find the same slot
// however they name it. Between 1, 0, 0 and 0, 1, 0 the low end is 0, 1, 0 and the direction 1,
// -1, 0.
EdgeEnds OrderedEnds(const Corner& p, const Corner& q) {
  const bool pFirst = std::tie(p.i, p.j, p.k) < std::tie(q.i, q.j, q.k);
  return {pFirst ? p : q, pFirst ? q : p};
}

// The walk's corners: the field value of every corner it met, the vertices on the
// edges whose lowest end it is, and whether the cube whose lowest corner it is has been
// placed, so that an edge or a cube is found with a corner instead of in a table of
// its own. A placed cube's corners are all made when it is placed.
class WalkCorners {
 public:
  // The corner's record, -1 when it has none.
  int32_t Find(int32_t i, int32_t j, int32_t k) {
    const int32_t* record = records.Find(LatticeKey(i, j, k));
    return record ? *record : -1;
  }
  // The corner must have no record yet: a second Add would replace the record and lose the
  // vertices kept with the first. Records are positions in entries, so they stay good as the
  // vector grows.
  int32_t Add(int32_t i, int32_t j, int32_t k, float value) {
    entries.push_back({value, {-1, -1, -1, -1, -1, -1, -1}, false});
    records.Insert(LatticeKey(i, j, k), int32_t(entries.size()) - 1);
    return int32_t(entries.size()) - 1;
  }
  float Value(int32_t record) const { return entries[size_t(record)].value; }
  bool CubeVisited(int32_t i, int32_t j, int32_t k) {
    const int32_t record = Find(i, j, k);
    return record >= 0 && entries[size_t(record)].cubeVisited;
  }
  void MarkVisited(const Cube& cube) { entries[size_t(cube.corners[0].record)].cubeVisited = true; }

  // Valid until the next Add.
  int32_t& Slot(const Corner& p, const Corner& q) {
    const EdgeEnds ends = OrderedEnds(p, q);
    // di is 0 or 1 with the lowest end first; dj and dk differ by -1, 0 or 1.
    const int direction = ends.di() * 9 + (ends.dj() + 1) * 3 + (ends.dk() + 1);
    // A slot of -1 has no vertex yet. Direction 1, -1, 0 gives 9 + 0 + 1 = 10, which the table
    // maps to place 3.
    return entries[size_t(ends.low.record)].edges[kDirectionSlot[direction]];
  }

 private:
  // The seven edge directions the six tetrahedra use, lowest end first: (0, 0, 1),
  // (0, 1, -1), (0, 1, 0), (1, -1, 0), (1, 0, -1), (1, 0, 0), (1, 1, -1).
  static constexpr int kDirections = 7;
  static constexpr int kDirectionSlot[18] = {-1, -1, -1, -1, -1, 0, 1, 2, -1, -1, 3, -1, 4, 5, -1, 6, -1, -1};

  struct Entry {
    float value;
    int32_t edges[kDirections];
    bool cubeVisited = false;
  };
  LatticeTable<int32_t> records;
  std::vector<Entry> entries;
};

// The scan's corners and edge vertices, for the two corner layers of one slab of cubes:
// layer `low` at lattice i = slab, layer high at slab + 1. Edges inside a layer are kept
// with it, so the next slab finds the vertices on the layer it shares with this one.
class ScanLayers {
 public:
  // Cubes from -bounds to bounds need corners up to bounds + 1, so bounds 1 gives 4 per side and
  // 16 per layer. The edge arrays start out as 0, which is a vertex number, so Reset has to come
  // before the first use.
  explicit ScanLayers(int32_t bounds) : bounds(bounds), side(2 * bounds + 2), area(size_t(side) * size_t(side)) {
    for (Layer& layer : layers) {
      layer.values.resize(area);
      layer.edges.resize(kLayerDirections * area);
    }
    across.resize(kCrossDirections * area);
  }

  // Makes the slab's high layer the next one's low layer and clears what the next slab fills.
  void Advance() {
    // The shared layer keeps its values and edge vertices, so the next slab reuses them. The new
    // high layer holds old values until EvaluateLayer fills it.
    std::swap(layers[0], layers[1]);
    std::fill(layers[1].edges.begin(), layers[1].edges.end(), -1);
    std::fill(across.begin(), across.end(), -1);
  }
  void Reset() {
    for (Layer& layer : layers) std::fill(layer.edges.begin(), layer.edges.end(), -1);
    std::fill(across.begin(), across.end(), -1);
  }
  float& Value(int layer, int32_t j, int32_t k) { return layers[layer].values[At(j, k)]; }

  int32_t& Slot(const Corner& p, const Corner& q) {
    const EdgeEnds ends = OrderedEnds(p, q);
    const size_t at = At(ends.low.j, ends.low.k);
    const int direction = (ends.dj() + 1) * 3 + (ends.dk() + 1);
    // An edge with di 1 runs between the two layers. One with di 0 lies in the layer picked by
    // comparing its i with slab, so slab must be set before a cube is polygonized.
    if (ends.di() != 0) return across[size_t(kCrossSlot[direction]) * area + at];
    Layer& layer = layers[ends.low.i == slab ? 0 : 1];
    return layer.edges[size_t(kLayerSlot[direction]) * area + at];
  }

  int32_t slab = 0;

 private:
  // The edge directions the six tetrahedra use, by (dj + 1) * 3 + (dk + 1): within a
  // layer (0, 0, 1), (0, 1, -1), (0, 1, 0); across (1, -1, 0), (1, 0, -1), (1, 0, 0), (1, 1, -1).
  static constexpr int kLayerDirections = 3, kCrossDirections = 4;
  static constexpr int kLayerSlot[9] = {-1, -1, -1, -1, -1, 0, 1, 2, -1};
  static constexpr int kCrossSlot[9] = {-1, 0, -1, 1, 2, -1, 3, -1, -1};

  struct Layer {
    std::vector<float> values;
    std::vector<int32_t> edges;
  };

  size_t At(int32_t j, int32_t k) const { return size_t(j + bounds) * size_t(side) + size_t(k + bounds); }

  const int32_t bounds, side;
  const size_t area;
  Layer layers[2];
  std::vector<int32_t> across;
};

// A script may keep state from one evaluation to the next, so a tree that holds one
// is evaluated point after point, in the order of the walk.
bool HoldsScript(TImplicitFunction* function) {
  if (!function) return false;
  TKComponentList* children = nullptr;
  switch (function->GetClassId()) {
    case ClassId::TImplicitExpression:
      return true;
    case ClassId::TImplicitCombine:
      children = static_cast<TImplicitCombine*>(function)->Children;
      break;
    case ClassId::TImplicitWarp:
      children = static_cast<TImplicitWarp*>(function)->Children;
      break;
    default:
      return false;
  }
  for (int32_t i = 0; children && i < children->Count; i++)
    if (HoldsScript(Child(children, i))) return true;
  return false;
}

Vector3 Midpoint(const Vector3& p, const Vector3& q) {
  return {(p.x + q.x) * 0.5f, (p.y + q.y) * 0.5f, (p.z + q.z) * 0.5f};
}

Vector3 Ahead(const Vector3& p, int axis, float step) {
  if (axis == 0) return {p.x + step, p.y, p.z};
  return axis == 1 ? Vector3{p.x, p.y + step, p.z} : Vector3{p.x, p.y, p.z + step};
}

// The gradient's direction from forward differences; 0 when they are not finite.
Vector3 UnitOrZero(Vector3 n) {
  const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  if (!std::isfinite(length)) return {0, 0, 0};
  if (length != 0) n = {n.x / length, n.y / length, n.z / length};
  return n;
}

// Made for a single Run: the walk or scan appends to positions, normals and triangles, the walk
// uses up cubesLeft, and nothing resets them.
class Polygonizer {
 public:
  Polygonizer(TImplicitFunction& function, TTasks& tasks, float size, int32_t bounds, bool fullScan)
      : function(function),
        tasks(tasks),
        size(size),
        delta(size / 100),
        bounds(bounds),
        fullScan(fullScan),
        batch(HoldsScript(&function) ? 1 : kImplicitBatch) {}

  // False when the cube limit cut the walk short.
  bool Run();

  std::vector<Vector3> positions, normals;
  std::vector<int32_t> triangles;

 private:
  float Field(const Vector3& point) { return function.Evaluate(point); }
  void Fields(const Vector3* points, float* values, int32_t count) {
    function.EvaluateMany(points, values, count, batch);
  }
  bool FindSign(bool positive, Vector3& found);
  Vector3 Bisect(Vector3 p, float value, Vector3 q, int evaluations);
  // The half step puts the centre of cube 0, 0, 0 on start: with size 0.05 and start at the
  // origin, its corners lie at -0.025 and 0.025.
  Vector3 CornerPosition(int32_t i, int32_t j, int32_t k) const {
    return {start.x + (float(i) - 0.5f) * size, start.y + (float(j) - 0.5f) * size, start.z + (float(k) - 0.5f) * size};
  }
  void MakeCorners(Cube& cube, unsigned wanted);
  Cube MakeCube(int32_t i, int32_t j, int32_t k);
  template <class Edges>
  void PolygonizeCube(const Cube& cube, Edges& edges);
  int32_t EdgeVertex(const Corner& p, const Corner& q, int32_t& slot);
  void PlaceVertices(int32_t first, int32_t end);
  void PlaceAllVertices();
  void PlaceVertexBatch(int32_t first, int32_t count);
  bool TestFace(const Cube& cube, const Face& face);
  void Walk();
  void Scan();
  void EvaluateLayer(ScanLayers& layers, int layer, int32_t i);
  void EvaluateRow(ScanLayers& layers, int layer, int32_t i, int32_t j);
  void ScanSlab(ScanLayers& layers, int32_t i);

  TImplicitFunction& function;
  TTasks& tasks;
  const float size, delta;
  const int32_t bounds;
  const bool fullScan;
  // Points evaluated at a time.
  const int32_t batch;
  Vector3 start{};
  WalkCorners walkCorners;
  std::vector<Cube> stack;
  // Drops below 0 when a cube is refused, which is how Run tells that the mesh is cut short.
  int32_t cubesLeft = kMaxImplicitCubes;
};

// Draws points until one has the wanted sign, a value of 0 counting as not positive. The range
// grows by 0.05 percent per failed draw, to about 148 times size after 10000, so the search widens
// as it goes on. On false, found holds the last point drawn.
bool Polygonizer::FindSign(bool positive, Vector3& found) {
  float range = size;
  for (int attempt = 0; attempt < 10001; attempt++) {
    const float x = RandomRange(0, range * 0.5f);
    const float y = RandomRange(0, range * 0.5f);
    const float z = RandomRange(0, range * 0.5f);
    found = {x, y, z};
    if ((Field(found) > 0) == positive) return true;
    range *= 1.0005f;
  }
  return false;
}

// The field must differ in sign between p and q, value being the field at p. Ten evaluations
// narrow the bracket to 1/1024 of its length, and its middle is returned without being evaluated.
Vector3 Polygonizer::Bisect(Vector3 p, float value, Vector3 q, int evaluations) {
  Vector3 pos = value >= 0 ? p : q, neg = value >= 0 ? q : p;
  for (int n = 0;; n++) {
    const Vector3 middle = Midpoint(pos, neg);
    if (n == evaluations) return middle;
    (Field(middle) > 0 ? pos : neg) = middle;
  }
}

// Makes the corners in `wanted` (a bit per corner number): a corner met before from its
// record, the others evaluated together, in corner order.
void Polygonizer::MakeCorners(Cube& cube, unsigned wanted) {
  int missing[8], missingCount = 0;
  Vector3 points[8];
  for (int n = 0; n < 8; n++) {
    if (!(wanted >> n & 1)) continue;
    Corner& corner = cube.corners[n];
    corner = {cube.i + (n >> 2 & 1), cube.j + (n >> 1 & 1), cube.k + (n & 1), 0, {}};
    corner.position = CornerPosition(corner.i, corner.j, corner.k);
    corner.record = walkCorners.Find(corner.i, corner.j, corner.k);
    if (corner.record >= 0) {
      corner.value = walkCorners.Value(corner.record);
    } else {
      points[missingCount] = corner.position;
      missing[missingCount++] = n;
    }
  }
  float values[8];
  Fields(points, values, missingCount);
  for (int m = 0; m < missingCount; m++) {
    Corner& corner = cube.corners[missing[m]];
    corner.value = values[m];
    corner.record = walkCorners.Add(corner.i, corner.j, corner.k, corner.value);
  }
}

Cube Polygonizer::MakeCube(int32_t i, int32_t j, int32_t k) {
  Cube cube{i, j, k, {}};
  MakeCorners(cube, 0xff);
  return cube;
}

// Until it is placed a vertex holds its edge's ends: the positive one as its position,
// the other as its normal. Only the corners decide the cubes and triangles, so the
// vertices can be placed after the walk, many at a time.
int32_t Polygonizer::EdgeVertex(const Corner& p, const Corner& q, int32_t& slot) {
  // Tetrahedra around an edge share its vertex: the first to ask creates it, later ones get its
  // number.
  if (slot >= 0) return slot;
  const bool pPositive = p.value >= 0;
  positions.push_back(pPositive ? p.position : q.position);
  normals.push_back(pPositive ? q.position : p.position);
  slot = int32_t(positions.size()) - 1;
  // A script must see its points in walk order, so its vertex is placed before another corner is
  // evaluated.
  if (batch == 1) PlaceVertices(slot, slot + 1);
  return slot;
}

void Polygonizer::PlaceVertices(int32_t first, int32_t end) {
  for (int32_t at = first; at < end; at += kImplicitBatch) PlaceVertexBatch(at, std::min(kImplicitBatch, end - at));
}

// Each vertex is placed from its own edge alone, so parts of the list go to the pool.
void Polygonizer::PlaceAllVertices() {
  constexpr int32_t kSmallestPart = 16 * kImplicitBatch;
  const int32_t total = int32_t(positions.size());
  const ChunkSplit split = SplitIntoChunks(total, tasks.ProcessorCount(), kSmallestPart);
  // The parts write to separate ranges of positions and normals, and neither vector may grow while
  // they run.
  tasks.Run(
      [&](int32_t part) {
        const int32_t first = part * split.chunkSize;
        PlaceVertices(first, std::min(total, first + split.chunkSize));
      },
      0, split.chunks, 1);
}

// Bisection with 4 evaluations along each vertex's edge, then the normal from forward
// differences at the point found: each step for the whole batch at once.
void Polygonizer::PlaceVertexBatch(int32_t first, int32_t count) {
  Vector3* pos = positions.data() + first;
  Vector3* neg = normals.data() + first;
  Vector3 middle[kImplicitBatch], shifted[kImplicitBatch];
  float value[kImplicitBatch];
  // Four halvings leave 1/16 of the edge; the middle of that is within 1/32 of the edge length of
  // a crossing, about 0.0016 for an edge of 0.05.
  for (int step = 0; step < 4; step++) {
    for (int32_t v = 0; v < count; v++) middle[v] = Midpoint(pos[v], neg[v]);
    Fields(middle, value, count);
    for (int32_t v = 0; v < count; v++) (value[v] > 0 ? pos[v] : neg[v]) = middle[v];
  }
  for (int32_t v = 0; v < count; v++) middle[v] = Midpoint(pos[v], neg[v]);
  float centre[kImplicitBatch], ahead[3][kImplicitBatch];
  Fields(middle, centre, count);
  // Three evaluations ahead, one at the centre and four for the bisection make eight a vertex. The
  // differences are not divided by delta, because normalizing removes the factor.
  for (int axis = 0; axis < 3; axis++) {
    for (int32_t v = 0; v < count; v++) shifted[v] = Ahead(middle[v], axis, delta);
    Fields(shifted, ahead[axis], count);
  }
  for (int32_t v = 0; v < count; v++) {
    pos[v] = middle[v];
    neg[v] = UnitOrZero({ahead[0][v] - centre[v], ahead[1][v] - centre[v], ahead[2][v] - centre[v]});
  }
}

template <class Edges>
void Polygonizer::PolygonizeCube(const Cube& cube, Edges& edges) {
  for (const auto& tetrahedron : kTetrahedra) {
    const Corner& a = cube.corners[tetrahedron[0]];
    const Corner& b = cube.corners[tetrahedron[1]];
    const Corner& c = cube.corners[tetrahedron[2]];
    const Corner& d = cube.corners[tetrahedron[3]];
    // One bit per corner above 0, a being 8 and d 1. With just a positive the index is 8, whose
    // triangle 1, 3, 2 uses the edges from a to b, d and c. ScanSlab and TestFace apply the same
    // strict test and must go on doing so, or they would disagree about which cubes are crossed.
    const int index = (a.value > 0 ? 8 : 0) + (b.value > 0 ? 4 : 0) + (c.value > 0 ? 2 : 0) + (d.value > 0 ? 1 : 0);
    if (index == 0 || index == 15) continue;
    const Corner* ends[7][2] = {{}, {&a, &b}, {&a, &c}, {&a, &d}, {&b, &c}, {&b, &d}, {&c, &d}};
    int32_t vertex[7] = {};
    for (int e = 1; e <= 6; e++) {
      const Corner &p = *ends[e][0], &q = *ends[e][1];
      // Edges with a sign change are the ones the triangle table names for this index. The slot
      // reference stays good during the call, since creating a vertex adds no corner.
      if ((p.value > 0) != (q.value > 0)) vertex[e] = EdgeVertex(p, q, edges.Slot(p, q));
    }
    for (int t = 0; t < 6 && kTetraTriangles[index][t] != 0; t++)
      triangles.push_back(vertex[kTetraTriangles[index][t]]);
  }
}

// Pushes the cube beyond a face when the surface passes through that face. False means that the
// cube limit is spent; a uniform face, a neighbour out of bounds or one already placed gives true,
// with nothing to do.
bool Polygonizer::TestFace(const Cube& cube, const Face& face) {
  const bool positive = cube.corners[face.corners[0]].value > 0;
  bool mixed = false;
  for (int n = 1; n < 4; n++) mixed |= (cube.corners[face.corners[n]].value > 0) != positive;
  if (!mixed) return true;
  const int32_t i = cube.i + face.di, j = cube.j + face.dj, k = cube.k + face.dk;
  if (std::abs(i) > bounds || std::abs(j) > bounds || std::abs(k) > bounds) return true;
  if (walkCorners.CubeVisited(i, j, k)) return true;
  if (cubesLeft-- <= 0) return false;
  Cube neighbour{i, j, k, {}};
  // The four corners on the face are the cube's, with the face's axis bit flipped.
  const int axisBit = face.di != 0 ? 4 : face.dj != 0 ? 2 : 1;
  unsigned wanted = 0;
  for (int n = 0; n < 8; n++) {
    // Towards i + 1 the neighbour's corners 0 to 3 are the cube's 4 to 7, so corner 2 is copied
    // from 2 ^ 4 = 6, record included. The rest go into wanted.
    const bool onFace = ((n & axisBit) != 0) == (face.di + face.dj + face.dk < 0);
    if (onFace)
      neighbour.corners[n] = cube.corners[n ^ axisBit];
    else
      wanted |= 1u << n;
  }
  MakeCorners(neighbour, wanted);
  // Needs the record of corner 0, hence after MakeCorners. Marking at the push keeps the cube from
  // being pushed twice.
  walkCorners.MarkVisited(neighbour);
  stack.push_back(neighbour);
  return true;
}

// Follows the surface outward from the first cube; separate pieces that the crossed cubes do not
// reach are left to a full scan.
void Polygonizer::Walk() {
  Vector3 inside, outside;
  if (!FindSign(true, outside) || !FindSign(false, inside)) return;
  start = Bisect(outside, Field(outside), inside, 10);
  cubesLeft--;
  stack.push_back(MakeCube(0, 0, 0));
  walkCorners.MarkVisited(stack.back());
  while (!stack.empty()) {
    // A copy, because TestFace pushes onto the stack and may move its storage.
    const Cube cube = stack.back();
    PolygonizeCube(cube, walkCorners);
    stack.pop_back();
    for (const Face& face : kFaces)
      if (!TestFace(cube, face)) return;
  }
}

void Polygonizer::EvaluateRow(ScanLayers& layers, int layer, int32_t i, int32_t j) {
  // Sized for the largest scan, so bounds must be clamped to kMaxImplicitScanBounds beforehand, as
  // BuildMesh does.
  Vector3 row[2 * kMaxImplicitScanBounds + 2];
  for (int32_t k = -bounds; k <= bounds + 1; k++) row[k + bounds] = CornerPosition(i, j, k);
  Fields(row, &layers.Value(layer, j, -bounds), 2 * bounds + 2);
}

// Rows of a layer go to the pool unless a script is evaluated; a script runs on one thread.
void Polygonizer::EvaluateLayer(ScanLayers& layers, int layer, int32_t i) {
  constexpr int32_t kSmallestPart = 8;
  const int32_t rows = 2 * bounds + 2;
  if (batch == 1) {
    for (int32_t j = -bounds; j <= bounds + 1; j++) EvaluateRow(layers, layer, i, j);
    return;
  }
  const ChunkSplit split = SplitIntoChunks(rows, tasks.ProcessorCount(), kSmallestPart);
  tasks.Run(
      [&](int32_t part) {
        const int32_t first = part * split.chunkSize, end = std::min(rows, first + split.chunkSize);
        for (int32_t row = first; row < end; row++) EvaluateRow(layers, layer, i, row - bounds);
      },
      0, split.chunks, 1);
}

void Polygonizer::ScanSlab(ScanLayers& layers, int32_t i) {
  layers.slab = i;
  Cube cube{i, 0, 0, {}};
  for (int32_t j = -bounds; j <= bounds; j++) {
    for (int32_t k = -bounds; k <= bounds; k++) {
      int positive = 0;
      for (int n = 0; n < 8; n++) {
        const int32_t cj = j + (n >> 1 & 1), ck = k + (n & 1);
        const float value = layers.Value(n >> 2 & 1, cj, ck);
        cube.corners[n] = {i + (n >> 2 & 1), cj, ck, value, {}};
        positive += value > 0;
      }
      if (positive == 0 || positive == 8) continue;
      for (Corner& corner : cube.corners) corner.position = CornerPosition(corner.i, corner.j, corner.k);
      cube.j = j;
      cube.k = k;
      PolygonizeCube(cube, layers);
    }
  }
}

void Polygonizer::Scan() {
  ScanLayers layers(bounds);
  layers.Reset();
  EvaluateLayer(layers, 0, -bounds);
  for (int32_t i = -bounds; i <= bounds; i++) {
    // The low layer is left over from the step before, so bounds 1 takes four layer evaluations
    // for three slabs.
    EvaluateLayer(layers, 1, i + 1);
    ScanSlab(layers, i);
    layers.Advance();
  }
}

bool Polygonizer::Run() {
  if (fullScan)
    Scan();
  else
    Walk();
  if (batch > 1) PlaceAllVertices();
  return cubesLeft >= 0;
}

}  // namespace

TMesh* TMeshImplicit::BuildMesh() { return BuildMesh(GetTasks()); }

TMesh* TMeshImplicit::BuildMesh(TTasks& tasks) {
  auto* mesh = voxa::Create<TMesh>();
  TImplicitFunction* function =
      Functions && Functions->Count > 0 ? dynamic_cast<TImplicitFunction*>(Functions->At(0)) : nullptr;
  if (!function) {
    mesh->CreateData(0, 0, false, false);
    return mesh;
  }
  // A fixed seed lets FindSign start from the same random sequence in each build. The old seed is
  // put back so that other users of the random numbers are not disturbed.
  const uint32_t savedSeed = RandomSeed;
  RandomSeed = 0;
  function->Prepare();
  // Zero, negative, infinite and NaN sizes fall back to the default.
  const float size = GridSize > 0 && std::isfinite(GridSize) ? GridSize : 0.05f;
  const int32_t bounds = std::clamp(GridBounds, 0, FullScan ? kMaxImplicitScanBounds : kMaxImplicitBounds);
  Polygonizer polygonizer(*function, tasks, size, bounds, FullScan != 0);
  // A GridBounds above the limit counts as cut short too; a negative one is taken as 0 and is not
  // reported.
  const bool whole = polygonizer.Run() && bounds == std::max(GridBounds, 0);
  if (!whole && !LimitReported) {
    LimitReported = true;
    if (FullScan)
      std::fprintf(stderr, "voxa: TMeshImplicit: a full scan reaches GridBounds %d at most; the mesh is cut short\n",
                   kMaxImplicitScanBounds);
    else
      std::fprintf(stderr, "voxa: TMeshImplicit: the surface needs more than %d cubes; the mesh is cut short\n",
                   kMaxImplicitCubes);
  }
  RandomSeed = savedSeed;
  const int32_t vertexCount = int32_t(polygonizer.positions.size());
  const int32_t triangleCount = int32_t(polygonizer.triangles.size() / 3);
  mesh->CreateData(vertexCount, triangleCount, false, false);
  std::copy(polygonizer.positions.begin(), polygonizer.positions.end(), mesh->Vertices);
  std::copy(polygonizer.normals.begin(), polygonizer.normals.end(), mesh->Normals);
  // Turns the winding around: a triangle collected as 5, 6, 7 is stored as 7, 6, 5.
  for (int32_t t = 0; t < triangleCount; t++)
    for (int c = 0; c < 3; c++) mesh->Indices[t * 3 + c] = polygonizer.triangles[size_t(t * 3 + 2 - c)];
  return mesh;
}

void TMeshImplicit::ProduceOutput(TContent* content, TKArrayList* stack) {
  TMesh* mesh = BuildMesh();
  // The stack takes the mesh over; without a stack it is deleted here, since nothing else is given
  // it.
  if (stack)
    stack->Add(mesh);
  else
    delete mesh;
}

}  // namespace voxa
