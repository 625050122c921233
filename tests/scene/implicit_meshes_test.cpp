// Implicit surfaces: the field functions, and the meshes the polygonizer makes of
// them checked through the mesh data itself.
#include "scene/implicit_meshes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/tasks.h"
#include "math/random_noise.h"
#include "tests/support/code_assembler.h"

namespace voxa {
namespace {

using testing::CodeAssembler;

// Builds trees of implicit functions under a mesh producer, polygonizes them and measures the
// result against analytic shapes or against a second build of the same tree. The helper struct
// owns the root producer; tests hang functions in its list or in the Children of a combine or
// warp, set the grid, then build, and may change a property and build again. Tests of field values
// skip the mesh: they call Prepare and then evaluate points directly. Several tests write the
// global RandomSeed, so a test that depends on random numbers sets it first.
struct Producer {
  std::unique_ptr<TMeshImplicit> producer{Create<TMeshImplicit>()};

  // Without a list the new function goes to the top of the tree, in the producer's own Functions;
  // with the Children of a combine or warp it becomes an operand there.
  template <class T>
  T* Add(TKComponentList* list = nullptr) {
    return Create<T>(list ? list : producer->Functions);
  }
  // As the shape table below uses them, kind 0 is a sphere, 1 a torus and 2 a rounded cube. Other
  // numbers are accepted too, and the tests for unknown kinds rely on that.
  TImplicitPrimitive* Primitive(uint8_t kind, TKComponentList* list = nullptr, Vector3 position = {}) {
    auto* primitive = Add<TImplicitPrimitive>(list);
    primitive->Kind = kind;
    primitive->Position = position;
    return primitive;
  }
  // The caller owns the mesh. The producer keeps its tree, so tests may build from it repeatedly.
  std::unique_ptr<TMesh> Build() { return std::unique_ptr<TMesh>(producer->BuildMesh()); }
};

Vector3 Sub(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot3(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 Cross3(Vector3 a, Vector3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Length3(Vector3 a) { return std::sqrt(Dot3(a, a)); }
// The rounded cube's field sums eighth powers, and the derivative of x^8 points along x^7, so this
// gives the outward direction up to a positive factor.
float Pow7(float v) { return v * v * v * v * v * v * v; }

// Every edge is used once in each direction: closed and consistently wound.
::testing::AssertionResult ClosedAndConsistent(const TMesh& mesh) {
  // The key is an ordered pair, from corner to corner, so the two directions of an edge are
  // counted apart.
  std::map<std::pair<int32_t, int32_t>, int> directed;
  // The remainder closes the triangle: corners 0, 1, 2 give the edges 0-1, 1-2 and 2-0.
  for (int32_t t = 0; t < mesh.IndicesCount; t += 3)
    for (int c = 0; c < 3; c++) directed[{mesh.Indices[t + c], mesh.Indices[t + (c + 1) % 3]}]++;
  for (const auto& [edge, uses] : directed) {
    // Two uses in one direction mean that neighbours are wound opposite ways, or that more than
    // two triangles share the edge.
    if (uses != 1) return ::testing::AssertionFailure() << "edge used " << uses << " times in one direction";
    // An edge on a hole or a border has no partner running the other way. A mesh without triangles
    // passes this whole check, so callers compare counts where that matters.
    if (!directed.count({edge.second, edge.first})) return ::testing::AssertionFailure() << "an open edge";
  }
  return ::testing::AssertionSuccess();
}

struct Shape {
  const char* name;
  std::function<void(Producer&)> build;
  float gridSize;
  // The field's own distance from the surface and its outward direction at a point.
  std::function<float(Vector3)> distance;
  // Just the sign of its dot product with the normal is used, so it need not have unit length.
  std::function<Vector3(Vector3)> outward;
  // The exact volume enclosed, to compare with the sum over the triangles.
  double volume;
};

// Each shape brings its own closed formulas, independent of the field code. The torus lies around
// the z axis: at (1.35, 0, 0) its distance is |1.35 - 1| - 0.35 = 0. The rounded cube's distance
// is 0 at (0.8, 0, 0), since (1^8)^(1/8) * 0.8 - 0.8 = 0.
TEST(ImplicitMeshes, SphereTorusAndRoundedCubeAreClosedWithVerticesOnTheSurfaceAndNormalsOutward) {
  // clang-format off
  const Shape shapes[] = {
      {"sphere", [](Producer& p) { p.Primitive(0); }, 0.05f,
       [](Vector3 v) { return Length3(v) - 1; }, [](Vector3 v) { return v; }, 4 * M_PI / 3},
      {"torus", [](Producer& p) { auto* t = p.Primitive(1); t->MajorRadius = 1; t->MinorRadius = 0.35f; }, 0.05f,
       [](Vector3 v) { return std::hypot(std::hypot(v.x, v.y) - 1, v.z) - 0.35f; },
       [](Vector3 v) { const float r = std::hypot(v.x, v.y); return Vector3{v.x - v.x / r, v.y - v.y / r, v.z}; },
       2 * M_PI * M_PI * 0.35 * 0.35},
      {"rounded cube", [](Producer& p) { p.Primitive(2)->Scale = {0.8f, 0.8f, 0.8f}; }, 0.04f,
       [](Vector3 v) { return float(std::pow(std::pow(v.x / 0.8, 8) + std::pow(v.y / 0.8, 8) + std::pow(v.z / 0.8, 8), 0.125) * 0.8 - 0.8); },
       [](Vector3 v) { return Vector3{Pow7(v.x), Pow7(v.y), Pow7(v.z)}; },
       // 8 * Gamma(9/8)^3 / Gamma(11/8), scaled by 0.8^3
       8 * std::pow(std::tgamma(1.125), 3) / std::tgamma(1.375) * 0.512},
  };
  // clang-format on
  for (const Shape& shape : shapes) {
    Producer producer;
    shape.build(producer);
    producer.producer->GridSize = shape.gridSize;
    std::unique_ptr<TMesh> mesh = producer.Build();
    // Stops here on an empty or tiny mesh, which would let the loops below pass without testing
    // anything.
    ASSERT_GT(mesh->IndicesCount, 300) << shape.name;
    EXPECT_TRUE(ClosedAndConsistent(*mesh)) << shape.name;
    for (int32_t v = 0; v < mesh->VerticesCount; v++) {
      const Vector3 point = mesh->Vertices[v];
      // The tolerance follows the grid: a tenth of a cell, so 0.005 for the sphere's cells of
      // 0.05. Vertices merely placed at cell midpoints would miss it.
      ASSERT_LT(std::fabs(shape.distance(point)), 0.1f * shape.gridSize) << shape.name << " vertex " << v;
      ASSERT_GT(Dot3(mesh->Normals[v], shape.outward(point)), 0) << shape.name << " vertex " << v;
      ASSERT_NEAR(Length3(mesh->Normals[v]), 1, 1e-4f) << shape.name;
    }
    // Wound counter-clockwise seen from outside: the enclosed volume is positive and
    // near the shape's own. Bisection may tilt single slivers; hardly any disagree with the normals.
    double volume = 0;
    int32_t disagreeing = 0;
    for (int32_t t = 0; t < mesh->IndicesCount; t += 3) {
      const Vector3 a = mesh->Vertices[mesh->Indices[t]], b = mesh->Vertices[mesh->Indices[t + 1]],
                    c = mesh->Vertices[mesh->Indices[t + 2]];
      // The signed volume of the tetrahedron from the origin to the triangle. Over a closed
      // surface the parts outside the shape cancel; with the winding reversed the sum would be
      // negative.
      volume += Dot3(a, Cross3(b, c)) / 6.0;
      // Adds 1 for a triangle whose face normal does not point along its first vertex's normal. A
      // triangle of zero area has a zero cross product and counts too.
      disagreeing += Dot3(Cross3(Sub(b, a), Sub(c, a)), mesh->Normals[mesh->Indices[t]]) <= 0;
    }
    EXPECT_NEAR(volume, shape.volume, 0.02 * shape.volume) << shape.name;
    // Fewer than one triangle in 200 may disagree. The division is in whole numbers, so a mesh
    // needs at least 600 indices for the limit to reach 1.
    EXPECT_LT(disagreeing, mesh->IndicesCount / 3 / 200) << shape.name;
  }
}

TEST(ImplicitMeshes, TheSameProducerMakesTheSameMeshWhateverWasDrawnBefore) {
  Producer producer;
  auto* twist = producer.Add<TImplicitWarp>();
  twist->Amount = 1.3f;
  producer.Primitive(2, twist->Children)->Scale = {0.5f, 1, 0.5f};
  // Building must leave the global generator where it was, which the check after the first build
  // confirms.
  RandomSeed = 1234;
  std::unique_ptr<TMesh> first = producer.Build();
  EXPECT_EQ(RandomSeed, 1234u);
  // This draw and the new seed give the second build a different random state from the first, so a
  // mesh that depended on it would change.
  RandomRange(0, 1);
  RandomSeed = 99;
  std::unique_ptr<TMesh> second = producer.Build();
  ASSERT_EQ(first->VerticesCount, second->VerticesCount);
  ASSERT_EQ(first->IndicesCount, second->IndicesCount);
  // Comparing bytes is stricter than comparing floats: even 0 and -0 differ. It also fixes the
  // order in which vertices are numbered.
  EXPECT_EQ(std::memcmp(first->Vertices, second->Vertices, sizeof(Vector3) * size_t(first->VerticesCount)), 0);
  EXPECT_EQ(std::memcmp(first->Indices, second->Indices, sizeof(int32_t) * size_t(first->IndicesCount)), 0);
  EXPECT_TRUE(ClosedAndConsistent(*first));
}

TEST(ImplicitMeshes, CombinationsAndWarps) {
  struct Case {
    const char* what;
    std::function<TImplicitFunction*(Producer&)> build;
    Vector3 point;
    float expected;
  };
  // The first operand is a unit sphere at the origin and the second one is moved. Their order
  // matters for kind 2, which takes the second away from the first: max(-0.75, -5.25) = -0.75 in
  // the table.
  const auto combine = [](Producer& p, uint8_t kind, float blend, Vector3 second) {
    auto* c = p.Add<TImplicitCombine>();
    c->Kind = kind;
    c->Blend = blend;
    p.Primitive(0, c->Children);
    p.Primitive(0, c->Children, second);
    return c;
  };
  // The child is stretched along z so that x and z can be told apart. At (1, 1, 0) the twist
  // should give 1 + 0.25 - 1 = 0.25, where an unturned point would give 1 + 1 - 1 = 1.
  const auto warp = [](Producer& p, uint8_t kind, float amount) {
    auto* w = p.Add<TImplicitWarp>();
    w->Kind = kind;
    w->Amount = amount;
    p.Primitive(0, w->Children)->Scale = {1, 1, 2};
    return w;
  };
  // clang-format off
  const Case cases[] = {
      // a = 0.25 - 1, b = (x - 3)^2 - 1 = 5.25: the nearer wins.
      {"union",            [&](Producer& p) { return combine(p, 0, 0, {3, 0, 0}); },   {0.5f, 0, 0}, -0.75f},
      {"intersection",     [&](Producer& p) { return combine(p, 1, 0, {3, 0, 0}); },   {0.5f, 0, 0}, 5.25f},
      {"difference",       [&](Producer& p) { return combine(p, 2, 0, {3, 0, 0}); },   {0.5f, 0, 0}, -0.75f},
      // a = b = 0: blended union lowers by Blend * (0 - 0.25)^2.
      {"blended union",    [&](Producer& p) { return combine(p, 0, 0.4f, {2, 0, 0}); }, {1, 0, 0}, -0.025f},
      // a = -b: difference with Blend 0.4 gives max(a, -b) + 0.025.
      {"blended difference", [&](Producer& p) { return combine(p, 2, 0.4f, {2, 0, 0}); }, {1, 0, 0}, 0.025f},
      {"unknown combine",  [&](Producer& p) { return combine(p, 9, 0, {3, 0, 0}); },   {0.5f, 0, 0}, 0},
      // Twist by a quarter turn at y = 1: x goes to z, which the child scales by 1/2.
      {"twist",            [&](Producer& p) { return warp(p, 0, float(M_PI / 2)); },   {1, 1, 0}, 1 + 0.25f - 1},
      {"taper",            [&](Producer& p) { return warp(p, 2, 1); },                  {0.5f, 1, 0}, 1 + 1 - 1},
      {"bend",             [&](Producer& p) { return warp(p, 1, 0.5f); },               {0, 0.5f, 0}, 0.25f - 1},
      {"unknown warp",     [&](Producer& p) { return warp(p, 7, 1); },                  {0.5f, 0, 0}, 0.25f - 1},
      {"combine of one",   [&](Producer& p) { auto* c = p.Add<TImplicitCombine>(); p.Primitive(0, c->Children); return c; },
                                                                                         {0, 0, 0}, -1},
      {"empty warp",       [&](Producer& p) { return p.Add<TImplicitWarp>(); },         {0, 0, 0}, 0},
  };
  // clang-format on
  for (const Case& test : cases) {
    Producer producer;
    TImplicitFunction* function = test.build(producer);
    // No mesh is built here, so the test has to call Prepare itself before reading the field.
    function->Prepare();
    EXPECT_NEAR(function->Evaluate(test.point), test.expected, 1e-5f) << test.what;
  }
}

TEST(ImplicitMeshes, ManyPointsAtOnceGiveTheValuesOfOnePointAtATime) {
  // Returns the new node's Children so that calls can nest; a null list puts the node at the root.
  // The rotation makes both ways of evaluating go through a transform that is not the identity.
  const auto combine = [](Producer& p, TKComponentList* list, uint8_t kind, float blend) {
    auto* c = p.Add<TImplicitCombine>(list);
    c->Kind = kind;
    c->Blend = blend;
    c->Rotation = {0.1f, 0.05f, 0.2f};
    return c->Children;
  };
  const auto warp = [](Producer& p, TKComponentList* list, uint8_t kind, float amount) {
    auto* w = p.Add<TImplicitWarp>(list);
    w->Kind = kind;
    w->Amount = amount;
    return w->Children;
  };
  const auto torus = [](Producer& p, TKComponentList* list) {
    auto* t = p.Primitive(1, list, {0.2f, 0, 0.1f});
    t->MajorRadius = 0.9f;
    t->MinorRadius = 0.3f;
  };
  // clang-format off
  const std::pair<const char*, std::function<void(Producer&)>> trees[] = {
      {"every kind", [&](Producer& p) {
         // The first operand is the blended union, the second the intersection, because they are
         // added to this list in that order.
         TKComponentList* difference = combine(p, nullptr, 2, 0.3f);
         TKComponentList* blended = combine(p, difference, 0, 0.4f);
         torus(p, blended);
         p.Primitive(2, warp(p, blended, 0, 1.1f))->Scale = {0.7f, 1, 0.7f};
         TKComponentList* both = combine(p, difference, 1, 0);
         p.Primitive(0, warp(p, both, 1, 0.6f), {0, 0.3f, 0});
         p.Primitive(0, warp(p, both, 2, 0.5f))->Scale = {1.2f, 0.8f, 1};
       }},
      {"unknown kinds", [&](Producer& p) {
         TKComponentList* odd = combine(p, nullptr, 0, 0.2f);
         p.Primitive(0, warp(p, odd, 9, 1));
         TKComponentList* none = combine(p, odd, 7, 0);
         p.Primitive(5, none);
         torus(p, none);
       }},
      {"bend by 0 and empty lists", [&](Producer& p) {
         TKComponentList* odd = combine(p, nullptr, 1, 0.1f);
         p.Primitive(0, warp(p, odd, 1, 0));
         combine(p, odd, 0, 0);
         // A warp without children, next to a combine without children.
         warp(p, odd, 0, 1);
       }},
  };
  // clang-format on
  std::vector<Vector3> points;
  // A fixed seed keeps the points the same from run to run, so a failing point number can be found
  // again.
  RandomSeed = 7;
  // The count runs past three full batches, to take in a batch that is not filled.
  for (int n = 0; n < 3 * kImplicitBatch + 5; n++)
    points.push_back({RandomRange(0, 3), RandomRange(0, 3), RandomRange(0, 3)});
  const float infinity = std::numeric_limits<float>::infinity();
  // Put among the ordinary points, not at the end, so that signed zeros, infinities and a NaN
  // share batches with them.
  points.insert(points.begin() + 10, {{0, 0, 0}, {-0.0f, 0.5f, -0.0f}, {infinity, 0, 1}, {0, -infinity, NAN}});
  for (const auto& [what, build] : trees) {
    Producer producer;
    build(producer);
    // Just the first function of the list is evaluated, so each tree hangs from a single root.
    auto* function = static_cast<TImplicitFunction*>(producer.producer->Functions->At(0));
    function->Prepare();
    // Batches of 1 and 7 move the boundaries between batches to other points; the values must not
    // depend on where those fall.
    for (const int32_t batch : {kImplicitBatch, 1, 7}) {
      std::vector<float> values(points.size());
      function->EvaluateMany(points.data(), values.data(), int32_t(points.size()), batch);
      for (size_t n = 0; n < points.size(); n++) {
        const float single = function->Evaluate(points[n]);
        // A NaN has many bit patterns, so two NaNs count as equal here before the bytes are
        // compared.
        if (std::isnan(single) && std::isnan(values[n])) continue;
        // Equality of bits, not closeness: a result of -0 for 0, or one rounded in another order,
        // fails.
        ASSERT_EQ(std::memcmp(&single, &values[n], sizeof single), 0)
            << what << ", batches of " << batch << ", point " << n << ": " << values[n] << " for " << single;
      }
    }
  }
}

TEST(ImplicitMeshes, TheMeshIsTheSameOnOneProcessorAsOnSeveral) {
  Producer producer;
  auto* both = producer.Add<TImplicitCombine>();
  both->Blend = 0.3f;
  producer.Primitive(1, both->Children)->MajorRadius = 0.8f;
  // Relies on the torus being the first child added to the combine.
  static_cast<TImplicitPrimitive*>(both->Children->At(0))->MinorRadius = 0.3f;
  producer.Primitive(0, both->Children, {0.5f, 0.2f, 0})->Scale = {0.5f, 0.5f, 0.5f};
  producer.producer->GridSize = 0.03f;
  // Bounds count cells to each side of the origin, so the reach is 45 * 0.03 = 1.35, enough for
  // the torus, which ends at 0.8 + 0.3 = 1.1.
  producer.producer->GridBounds = 45;
  TTasks one(1), four(4);
  // The walk and the full scan are both compared between the two pools.
  for (const uint8_t fullScan : {0, 1}) {
    producer.producer->FullScan = fullScan;
    const std::unique_ptr<TMesh> alone(producer.producer->BuildMesh(one)), shared(producer.producer->BuildMesh(four));
    // With too few vertices the pool of four might have nothing to share out, and the comparison
    // would prove little.
    ASSERT_GT(alone->VerticesCount, 16 * kImplicitBatch * 4) << "enough vertices for every worker";
    ASSERT_EQ(alone->VerticesCount, shared->VerticesCount);
    ASSERT_EQ(alone->IndicesCount, shared->IndicesCount);
    const size_t bytes = sizeof(Vector3) * size_t(alone->VerticesCount);
    // The bytes match only if vertices keep their numbers whichever worker finishes first.
    EXPECT_EQ(std::memcmp(alone->Vertices, shared->Vertices, bytes), 0) << int(fullScan);
    EXPECT_EQ(std::memcmp(alone->Normals, shared->Normals, bytes), 0) << int(fullScan);
    EXPECT_EQ(std::memcmp(alone->Indices, shared->Indices, sizeof(int32_t) * size_t(alone->IndicesCount)), 0);
  }
}

TEST(ImplicitMeshes, AnExpressionFunctionReadsThePointThroughItsProperties) {
  Producer scripted;
  auto* expression = scripted.Add<TImplicitExpression>();
  CodeAssembler code(expression->Expression);
  code.Frame(1);
  // Loads each coordinate twice and multiplies, which leaves x², y² and z² on the stack.
  for (const char* axis : {"X", "Y", "Z"}) {
    code.PropertyAddress(expression, axis).Misc(MiscKind::Load32);
    code.PropertyAddress(expression, axis).Misc(MiscKind::Load32).FloatOp(FloatOperation::Mul);
  }
  // Two additions fold the three squares into one, then 1 is taken off: x² + y² + z² - 1, the
  // field of the unit sphere, which is 0 at (1, 0, 0).
  code.FloatOp(FloatOperation::Add).FloatOp(FloatOperation::Add).Float(1).FloatOp(FloatOperation::Sub).ReturnTop();
  // The script knows nothing of the offset; the function's own Position must move the point before
  // the script reads it, as it does for the primitive.
  expression->Position = {0.2f, 0, 0};
  Producer primitive;
  primitive.Primitive(0, nullptr, {0.2f, 0, 0});
  std::unique_ptr<TMesh> fromScript = scripted.Build(), fromPrimitive = primitive.Build();
  ASSERT_GT(fromScript->VerticesCount, 0);
  ASSERT_EQ(fromScript->VerticesCount, fromPrimitive->VerticesCount);
  // Equal indices show that the surface was crossed in the same cells and the same order.
  EXPECT_EQ(
      std::memcmp(fromScript->Indices, fromPrimitive->Indices, sizeof(int32_t) * size_t(fromScript->IndicesCount)), 0);
}

TEST(ImplicitMeshes, TheWalkFollowsOneSurfaceUnlessFullScan) {
  Producer producer;
  auto* both = producer.Add<TImplicitCombine>();
  producer.Primitive(0, both->Children)->Scale = {0.5f, 0.5f, 0.5f};
  // Two spheres of radius 0.5, one ending at x = 0.5 and the other starting at 1.5, so x = 1 tells
  // them apart. The grid reaches 30 * 0.1 = 3, past the far end at 2.5.
  producer.Primitive(0, both->Children, {2, 0, 0})->Scale = {0.5f, 0.5f, 0.5f};
  producer.producer->GridSize = 0.1f;
  producer.producer->GridBounds = 30;
  const std::unique_ptr<TMesh> walked = producer.Build();
  producer.producer->FullScan = 1;
  const std::unique_ptr<TMesh> scanned = producer.Build();
  ASSERT_GT(walked->VerticesCount, 0);
  EXPECT_TRUE(ClosedAndConsistent(*walked));
  EXPECT_TRUE(ClosedAndConsistent(*scanned));
  for (int32_t v = 0; v < walked->VerticesCount; v++) ASSERT_LT(walked->Vertices[v].x, 1);
  int32_t farSphere = 0;
  for (int32_t v = 0; v < scanned->VerticesCount; v++) farSphere += scanned->Vertices[v].x > 1;
  // The spheres have the same size, so about as many vertices are expected on the far one; half
  // leaves room for how each lies on the grid.
  EXPECT_GT(farSphere, walked->VerticesCount / 2) << "the scan finds the second sphere too";
}

TEST(ImplicitMeshes, AFullScanCoversTheWholeDefaultBox) {
  // 201^3 cubes: four times what a walk may visit, all of them scanned.
  Producer producer;
  producer.Primitive(0);
  producer.producer->GridSize = 0.05f;
  // 100 cells to each side and the middle one make 201 along an axis, with a reach of 100 * 0.05 =
  // 5.
  producer.producer->GridBounds = 100;
  const std::unique_ptr<TMesh> walked = producer.Build();
  producer.producer->FullScan = 1;
  ::testing::internal::CaptureStderr();
  const std::unique_ptr<TMesh> scanned = producer.Build();
  // A run stopped by the cube limit reports it on stderr, so silence means that the scan was
  // complete.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_NEAR(scanned->VerticesCount, walked->VerticesCount, walked->VerticesCount / 50);
  EXPECT_TRUE(ClosedAndConsistent(*scanned));
  // A sample of the vertices is enough here; the tolerance is one cell.
  for (int32_t v = 0; v < scanned->VerticesCount; v += 11) EXPECT_NEAR(Length3(scanned->Vertices[v]), 1, 0.05f);
}

TEST(ImplicitMeshes, FieldsWithoutASurfaceNearTheOriginGiveEmptyMeshes) {
  struct Case {
    const char* what;
    std::function<void(Producer&)> build;
  };
  const auto constant = [](Producer& p, float value) {
    auto* expression = p.Add<TImplicitExpression>();
    // A script that ignores the point and returns the same value everywhere.
    CodeAssembler(expression->Expression).Frame(1).Float(value).ReturnTop();
  };
  // clang-format off
  const Case cases[] = {
      {"nowhere positive",  [](Producer& p) { p.Primitive(77); }},
      {"nowhere negative",  [&](Producer& p) { constant(p, 1); }},
      {"NaN everywhere",    [&](Producer& p) { constant(p, std::numeric_limits<float>::quiet_NaN()); }},
      {"out of reach",      [](Producer& p) { p.Primitive(0, nullptr, {10, 0, 0}); }},
      {"no function",       [](Producer&) {}},
  };
  // clang-format on
  for (const Case& test : cases) {
    Producer producer;
    test.build(producer);
    std::unique_ptr<TMesh> mesh = producer.Build();
    // The producer still returns a mesh object when there is no surface, with both counts at 0.
    EXPECT_EQ(mesh->VerticesCount, 0) << test.what;
    EXPECT_EQ(mesh->IndicesCount, 0) << test.what;
  }
}

TEST(ImplicitMeshes, GridBoundsLimitTheWalk) {
  Producer producer;
  producer.Primitive(0);
  producer.producer->GridBounds = 0;
  std::unique_ptr<TMesh> startCube = producer.Build();
  EXPECT_GT(startCube->IndicesCount, 0);
  // A plane cuts a tetrahedron in at most a quadrilateral, which is two triangles: 6 * 2 * 3 = 36
  // indices at most.
  EXPECT_LE(startCube->IndicesCount, 6 * 2 * 3) << "six tetrahedra of one cube";

  // Every cube within enormous bounds: the cube limit stops the run.
  producer.producer->GridBounds = std::numeric_limits<int32_t>::max();
  // The full scan is needed here, since a walk would end by itself after going round the sphere.
  producer.producer->FullScan = 1;
  ::testing::internal::CaptureStderr();
  const auto begin = std::chrono::steady_clock::now();
  std::unique_ptr<TMesh> capped = producer.Build();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("the mesh is cut short"), std::string::npos);
  // A generous bound that catches a run without end; it does not measure speed.
  EXPECT_LT(seconds, 20);
}

TEST(ImplicitMeshes, AMeshRefreshesFromTheProducerLikeAnyOther) {
  std::unique_ptr<TMesh> mesh(Create<TMesh>());
  auto* producer = Create<TMeshImplicit>(mesh->Producers);
  auto* torus = Create<TImplicitPrimitive>(producer->Functions);
  torus->Kind = 1;
  torus->MajorRadius = 0.8f;
  torus->MinorRadius = 0.3f;
  mesh->Refresh();
  ASSERT_GT(mesh->IndicesCount, 0);
  EXPECT_TRUE(ClosedAndConsistent(*mesh));
  const int32_t vertices = mesh->VerticesCount;
  torus->MinorRadius = 0.2f;
  // The radius is a plain field, so the test raises the flag itself to have Refresh build again.
  mesh->Producers->IsChanged = true;
  mesh->Refresh();
  // The area is 4π² * 0.8 * r, so going from 0.3 to 0.2 takes a third of it away, and with the
  // same grid the vertex count falls too.
  EXPECT_LT(mesh->VerticesCount, vertices) << "a thinner torus has a smaller surface";
}

}  // namespace
}  // namespace voxa
