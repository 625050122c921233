// Mesh producers through the data they leave in the mesh: counts, positions,
// indices and the optional arrays, and what malformed input gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/component.h"
#include "core/tasks.h"
#include "math/random_noise.h"
#include "math/vector_math.h"
#include "scene/meshes.h"
#include "tests/support/code_assembler.h"
#include "vm/instructions.h"

namespace voxa {
namespace {

using testing::CodeAssembler;

// Runs mesh producers on a fresh mesh and reads what they leave in its arrays. Most tests add
// producers to the mesh's Producers list, set their properties and call Refresh, which works
// through the list in order on a stack of meshes, so generators such as box and sphere come before
// the modifiers that change their output. Others call a step directly: building a net, scaling,
// appending, decoding a blob or splitting vertices into parts. Expected values come from formulas
// worked out in the tests, and input that cannot be built must end the process with a message
// naming the producer.
std::unique_ptr<TMesh> NewMesh() { return std::unique_ptr<TMesh>(Create<TMesh>()); }

// Creates the producer at the end of the mesh's list, so the order of the calls in a test is the
// order in which the producers run.
template <class T>
T* AddProducer(TMesh& mesh) {
  return Create<T>(mesh.Producers);
}

// Starts inverted, so that the first vertex replaces both corners. A mesh without vertices leaves
// low above high.
struct Bounds {
  Vector3 low{1e9f, 1e9f, 1e9f}, high{-1e9f, -1e9f, -1e9f};
};

Bounds BoundsOf(const TMesh& mesh) {
  Bounds b;
  for (int32_t i = 0; i < mesh.VerticesCount; i++) {
    const Vector3& p = mesh.Vertices[i];
    b.low = {std::min(b.low.x, p.x), std::min(b.low.y, p.y), std::min(b.low.z, p.z)};
    b.high = {std::max(b.high.x, p.x), std::max(b.high.y, p.y), std::max(b.high.z, p.z)};
  }
  return b;
}

void ExpectNear(const Vector3& actual, const Vector3& expected, float tolerance = 1e-5f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// A failed ASSERT leaves just this helper; the calling test goes on.
void ExpectIndicesInRange(const TMesh& mesh) {
  for (int32_t k = 0; k < mesh.IndicesCount; k++) {
    ASSERT_GE(mesh.Indices[k], 0) << k;
    ASSERT_LT(mesh.Indices[k], mesh.VerticesCount) << k;
  }
}

TEST(MeshNet, SmallestNetIsTwoTrianglesFacingUp) {
  auto mesh = NewMesh();
  mesh->MakeNet(0, 0);
  ASSERT_EQ(mesh->VerticesCount, 4);
  // x runs fastest, and the texture coordinate is the position moved by 0.5 into the range 0 to 1.
  const Vector3 corners[4] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}};
  for (int i = 0; i < 4; i++) {
    ExpectNear(mesh->Vertices[i], corners[i]);
    ExpectNear(mesh->Normals[i], {0, 0, 1});
    EXPECT_FLOAT_EQ(mesh->TexCoords[i].x, corners[i].x + 0.5f);
    EXPECT_FLOAT_EQ(mesh->TexCoords[i].y, corners[i].y + 0.5f);
  }
  // Both triangles run counter-clockwise seen from +z, in agreement with the normals. They share
  // the diagonal 1-2, once in each direction.
  const std::vector<int32_t> expected = {0, 1, 2, 1, 3, 2};
  EXPECT_EQ(std::vector<int32_t>(mesh->Indices, mesh->Indices + mesh->IndicesCount), expected);
}

TEST(MeshNet, RebuildingWithTheSameCountsKeepsTheStorage) {
  auto mesh = NewMesh();
  mesh->MakeNet(3, 2);
  const Vector3* storage = mesh->Vertices;
  // A mark that must vanish: the storage may be kept, but its contents have to be written again.
  mesh->Vertices[0].z = 9;
  mesh->MakeNet(3, 2);
  EXPECT_EQ(mesh->Vertices, storage);
  EXPECT_EQ(mesh->Vertices[0].z, 0) << "rewritten";
  // The arguments count the inner lines, so each side has two more vertices: (3 + 2) * (2 + 2) =
  // 20.
  EXPECT_EQ(mesh->VerticesCount, 5 * 4);
  ExpectNear(mesh->Vertices[mesh->VerticesCount - 1], {0.5f, 0.5f, 0});
}

TEST(MeshBox, SixFacesSpanMinusOneToOne) {
  struct Case {
    int32_t x, y;
    bool flat;
    int32_t vertices, triangles;
    float lowZ;
  };
  // A face has (x + 2) * (y + 2) vertices and 2 * (x + 1) * (y + 1) triangles. With 2 and 1 that
  // is 4 * 3 = 12 and 2 * 3 * 2 = 12, times six faces. The flat box is a single face at z = 0: 5 *
  // 5 = 25 and 2 * 4 * 4 = 32.
  for (const Case& c : {Case{0, 0, false, 24, 12, -1}, Case{2, 1, false, 6 * 12, 6 * 12, -1}, Case{0, 0, true, 4, 2, 0},
                        Case{3, 3, true, 25, 32, 0}}) {
    auto mesh = NewMesh();
    auto* box = AddProducer<TMeshBox>(*mesh);
    box->XCount = c.x;
    box->YCount = c.y;
    box->Grid2DOnly = c.flat;
    mesh->Refresh();
    SCOPED_TRACE(std::to_string(c.x) + "x" + std::to_string(c.y) + (c.flat ? " flat" : ""));
    EXPECT_EQ(mesh->VerticesCount, c.vertices);
    EXPECT_EQ(mesh->IndicesCount, 3 * c.triangles);
    ExpectIndicesInRange(*mesh);
    Bounds b = BoundsOf(*mesh);
    ExpectNear(b.low, {-1, -1, c.lowZ});
    ExpectNear(b.high, {1, 1, c.flat ? 0.0f : 1.0f});
  }
}

TEST(MeshBox, FirstFaceIsFrontThenScaleApplies) {
  auto mesh = NewMesh();
  auto* box = AddProducer<TMeshBox>(*mesh);
  box->Scale = {2, 3, 4};
  mesh->Refresh();
  // The first four vertices are the front face, moved from z = 1 to 4. Uneven scaling must still
  // leave its normal at unit length.
  for (int i = 0; i < 4; i++) {
    EXPECT_FLOAT_EQ(mesh->Vertices[i].z, 4) << i;
    ExpectNear(mesh->Normals[i], {0, 0, 1});
  }
  // The fifth face (rotated about x by -90 degrees) is the top.
  for (int i = 16; i < 20; i++) EXPECT_NEAR(mesh->Vertices[i].y, 3, 1e-5f) << i;
  ExpectNear(BoundsOf(*mesh).high, {2, 3, 4});
}

TEST(MeshSphere, RingsPolesAndFans) {
  struct Case {
    int32_t z, r;
  };
  for (const Case& c : {Case{10, 10}, Case{3, 5}, Case{4, 1}}) {
    auto mesh = NewMesh();
    auto* sphere = AddProducer<TMeshSphere>(*mesh);
    sphere->ZSamples = c.z;
    sphere->RadialSamples = c.r;
    mesh->Refresh();
    SCOPED_TRACE(std::to_string(c.z) + "/" + std::to_string(c.r));
    // Without the poles there are z - 2 rings, each with one extra vertex at the seam, then the
    // two poles: for 10 and 10, 8 * 11 + 2 = 90.
    const int32_t v = (c.z - 2) * (c.r + 1) + 2;
    ASSERT_EQ(mesh->VerticesCount, v);
    // The two fans at the poles have r triangles each and the z - 3 bands between rings 2r each,
    // together 2r(z - 2). With z = 3 there are no bands, just the fans.
    EXPECT_EQ(mesh->IndicesCount, 3 * 2 * c.r * (c.z - 2));
    ExpectIndicesInRange(*mesh);
    // The poles are stored after the rings, the lower one first.
    ExpectNear(mesh->Vertices[v - 2], {0, 0, -1});
    ExpectNear(mesh->Vertices[v - 1], {0, 0, 1});
    // The seam vertex repeats the ring's first.
    ExpectNear(mesh->Vertices[c.r], mesh->Vertices[0]);
    // On a unit sphere around the origin the normal equals the position.
    for (int32_t i = 0; i < v; i++) {
      EXPECT_NEAR(Length(mesh->Vertices[i]), 1, 1e-5f) << i;
      ExpectNear(mesh->Normals[i], mesh->Vertices[i]);
    }
  }
  // Three rings samples: one ring, at the equator.
  auto mesh = NewMesh();
  auto* sphere = AddProducer<TMeshSphere>(*mesh);
  sphere->ZSamples = 3;
  mesh->Refresh();
  for (int32_t i = 0; i <= 10; i++) EXPECT_FLOAT_EQ(mesh->Vertices[i].z, 0);
}

TEST(MeshScale, UnitScaleLeavesNormalsAsTheyAre) {
  auto mesh = NewMesh();
  mesh->CreateData(1, 0, false, false);
  mesh->Vertices[0] = {1, 2, 3};
  // A length of 5 on purpose: it shows whether scaling touched the normal at all.
  mesh->Normals[0] = {0, 0, 5};
  mesh->ScaleMesh({1, 1, 1});
  ExpectNear(mesh->Normals[0], {0, 0, 5});
  // A real scale does rework the normals and brings them back to length 1, even where the
  // direction stays the same.
  mesh->ScaleMesh({2, 1, 1});
  ExpectNear(mesh->Vertices[0], {2, 2, 3});
  ExpectNear(mesh->Normals[0], {0, 0, 1});
}

TEST(MeshNoise, DisplacementScalesAlongThePosition) {
  auto plain = NewMesh(), noisy = NewMesh();
  AddProducer<TMeshSphere>(*plain);
  AddProducer<TMeshSphere>(*noisy);
  auto* noise = AddProducer<TMeshNoise>(*noisy);
  noise->NoiseFrequency = {2, 2, 2};
  noise->NoiseScale = {0.5f, 0.5f, 0.5f};
  plain->Refresh();
  noisy->Refresh();
  ASSERT_EQ(noisy->VerticesCount, plain->VerticesCount);
  bool moved = false;
  for (int32_t i = 0; i < plain->VerticesCount; i++) {
    const Vector3 p = plain->Vertices[i], q = noisy->Vertices[i];
    // The noise is read at the position times the frequency and weighted by the scale. With the
    // same scale on all axes the vertex moves along its line from the origin.
    const float factor = 1 + 0.5f * Noise3(p.x * 2, p.y * 2, p.z * 2);
    ExpectNear(q, {p.x * factor, p.y * factor, p.z * factor});
    // Guards against noise that is 0 everywhere, for which the comparison above would pass with
    // nothing displaced.
    moved = moved || std::fabs(factor - 1) > 0.01f;
  }
  EXPECT_TRUE(moved);
}

// A loop merges its iterations with AppendMesh, which must order a pair as the combine does.
TEST(MeshCombine, OptionalArraysAndIndexOffsets) {
  // A is the mesh on top of the stack and B the one below it. Texture coordinates survive only if
  // both have them, while colours survive if either does.
  struct Case {
    bool texA, colA, texB, colB, texOut, colOut;
  };
  for (const bool append : {false, true}) {
    for (const Case& c : {Case{true, false, false, false, false, false}, Case{true, false, true, false, true, false},
                          Case{false, true, false, false, false, true}, Case{false, false, false, true, false, true}}) {
      SCOPED_TRACE(append ? "AppendMesh" : "TMeshCombine");
      auto mesh = NewMesh();
      TKArrayList stack(true);
      auto* b = Create<TMesh>();
      b->CreateData(3, 1, c.texB, c.colB);
      auto* a = Create<TMesh>();
      a->CreateData(4, 2, c.texA, c.colA);
      for (int32_t k = 0; k < 3; k++) b->Indices[k] = k;
      // Gives 3, 2, 1, 0, 3, 2, which all lie within A's four vertices.
      for (int32_t k = 0; k < 6; k++) a->Indices[k] = 3 - k % 4;
      for (int32_t i = 0; i < 3; i++) b->Vertices[i] = {float(i), 0, 0};
      for (int32_t i = 0; i < 4; i++) a->Vertices[i] = {0, float(i), 0};
      if (c.colB) std::fill_n(b->Colors, 3, PackedColor(0xff0000ff));
      if (c.colA) std::fill_n(a->Colors, 4, PackedColor(0xff00ff00));
      std::unique_ptr<TMesh> result;
      if (append) {
        // The receiver's vertices come first, so A has to be the receiver to match the combine. B
        // is left to the caller, who deletes it.
        a->AppendMesh(*b);
        delete b;
        result.reset(a);
      } else {
        // B goes on first, which leaves A on top.
        stack.Add(b);
        stack.Add(a);
        std::unique_ptr<TMeshCombine> combine(Create<TMeshCombine>());
        combine->ProduceOutput(mesh.get(), &stack);
        // Two meshes are taken and one is put back, which the test then owns.
        ASSERT_EQ(stack.Count, 1);
        result.reset(static_cast<TMesh*>(stack.Pop()));
      }
      EXPECT_EQ(result->TexCoords != nullptr, c.texOut);
      EXPECT_EQ(result->Colors != nullptr, c.colOut);
      ASSERT_EQ(result->VerticesCount, 7);
      // A fills places 0 to 3 and B places 4 to 6.
      ExpectNear(result->Vertices[3], {0, 3, 0});
      ExpectNear(result->Vertices[6], {2, 0, 0});
      // B's first index is 0 and becomes 0 + 4, the number of A's vertices.
      EXPECT_EQ(result->Indices[6], 4) << "the lower mesh's indices follow the top's vertices";
      ExpectIndicesInRange(*result);
      if (c.colOut) {
        // The side that had no colours is filled with 0, not left undefined.
        EXPECT_EQ(result->Colors[0], c.colA ? 0xff00ff00 : 0u);
        EXPECT_EQ(result->Colors[4], c.colB ? 0xff0000ff : 0u);
      }
    }
  }
}

TEST(MeshLoad, CopiesARefreshedSourceAndScalesTheCopy) {
  auto source = NewMesh();
  // The source is deliberately not refreshed here; the load has to see to that.
  AddProducer<TMeshSphere>(*source)->ZSamples = 5;
  auto mesh = NewMesh();
  auto* load = AddProducer<TMeshLoad>(*mesh);
  load->Mesh = source.get();
  load->Scale = {2, 2, 2};
  mesh->Refresh();
  ASSERT_NE(source->Vertices, nullptr) << "the source was brought up to date";
  ASSERT_EQ(mesh->VerticesCount, source->VerticesCount);
  // The copy needs storage of its own, or scaling it would scale the source as well.
  EXPECT_NE(mesh->Vertices, source->Vertices);
  for (int32_t i = 0; i < mesh->VerticesCount; i++) {
    ExpectNear(mesh->Vertices[i], {2 * source->Vertices[i].x, 2 * source->Vertices[i].y, 2 * source->Vertices[i].z});
    // Equal scales on all axes leave the direction of the normals unchanged.
    ExpectNear(mesh->Normals[i], source->Normals[i]);
  }
  EXPECT_EQ(std::vector<int32_t>(mesh->Indices, mesh->Indices + mesh->IndicesCount),
            std::vector<int32_t>(source->Indices, source->Indices + source->IndicesCount));
}

TEST(MeshLoad, ASourceOfAnotherClassCountsAsNone) {
  auto mesh = NewMesh();
  AddProducer<TMeshBox>(*mesh);
  auto* load = AddProducer<TMeshLoad>(*mesh);
  std::unique_ptr<TMeshBox> notAMesh(Create<TMeshBox>());
  // Compiled code stores a reference as raw memory, whatever its class.
  TKComponentList store;
  // The assignment goes through a script because C++ would not let a box pointer into this field.
  // The load must therefore check the class when it runs.
  CodeAssembler(&store).PropertyAddress(load, "Mesh").Component(notAMesh.get()).AssignPointer().Return(false, false);
  RunCode(&store);
  mesh->Refresh();
  // 24 is the plain box, six faces of four vertices.
  EXPECT_EQ(mesh->VerticesCount, 24) << "the box stays on top; the load adds nothing";
}

// Producers belong in a content's Producers list ---------------------------------------

TEST(MeshProducers, OutsideARefreshTheyDoNothingAndSaySoOncePerProducer) {
  std::unique_ptr<TLogicalGroup> commands(Create<TLogicalGroup>());
  Create<TMeshBox>(commands->Children);
  Create<TMeshNoise>(commands->Children);
  ::testing::internal::CaptureStderr();
  commands->Execute();
  // The second run adds nothing to the expected text, which holds one line for each producer and
  // not for each run.
  commands->Execute();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said,
            "$.Children[0]: TMeshBox is a producer and does nothing outside a content's Producers list\n"
            "$.Children[1]: TMeshNoise is a producer and does nothing outside a content's Producers list\n");
}

TEST(MeshLoop, CopiesMoveOnceMoreEachIteration) {
  auto mesh = NewMesh();
  auto* loop = AddProducer<TMeshLoop>(*mesh);
  loop->Count = 3;
  // The offset is applied once more for each copy: 0, 3 and 6. The last box therefore starts at x
  // = 5 and ends at 7.
  loop->Position = {3, 0, 0};
  Create<TMeshBox>(loop->OnIteration);
  mesh->Refresh();
  // Three boxes of 24 vertices.
  ASSERT_EQ(mesh->VerticesCount, 72);
  ExpectIndicesInRange(*mesh);
  // The counter stays at Count when the loop is done.
  EXPECT_EQ(loop->Iteration, 3);
  // The untransformed first copy comes first, the one moved most last.
  ExpectNear(mesh->Vertices[0], {-1, -1, 1});
  ExpectNear(mesh->Vertices[48], {5, -1, 1});
  Bounds b = BoundsOf(*mesh);
  ExpectNear(b.low, {-1, -1, -1});
  ExpectNear(b.high, {7, 1, 1});
}

TEST(MeshLoop, RecursionNestsTheWholeMeshUntilItsDepth) {
  struct Case {
    int32_t count, recursion, vertices;
  };
  // Count 2: each level is a box and the next level; the deepest level's last iteration is empty.
  for (const Case& c : {Case{2, 0, 48}, Case{2, 1, 48}, Case{2, 2, 72}, Case{3, 2, 6 * 24}}) {
    // At 24 vertices a box, the expected counts stand for two, two, three and six boxes.
    auto mesh = NewMesh();
    auto* loop = AddProducer<TMeshLoop>(*mesh);
    loop->Count = c.count;
    loop->RecursionCount = c.recursion;
    loop->Scale = {0.5f, 0.5f, 0.5f};
    Create<TMeshBox>(loop->OnIteration);
    mesh->Refresh();
    EXPECT_EQ(mesh->VerticesCount, c.vertices) << c.count << "/" << c.recursion;
    ExpectIndicesInRange(*mesh);
    // The depth is counted on the mesh itself, so it has to be back at 0 when the refresh ends.
    EXPECT_EQ(mesh->CurrentRecursion, 0);
  }
}

TEST(MeshLoop, IterationsThatAddNoVerticesMayRunManyTimes) {
  // 900 turns of 1/900 turn each bring a 19,702-vertex sphere back where it began.
  const auto sphereMesh = [](TMesh& mesh) {
    auto* sphere = AddProducer<TMeshSphere>(mesh);
    // (199 - 2) * (99 + 1) + 2 = 19702 vertices.
    sphere->ZSamples = 199;
    sphere->RadialSamples = 99;
  };
  auto plain = NewMesh(), turned = NewMesh();
  sphereMesh(*plain);
  sphereMesh(*turned);
  auto* loop = AddProducer<TMeshLoop>(*turned);
  // Working on 19702 vertices 900 times touches 17,731,800, more than the 16,777,216 at which a
  // runaway loop is stopped. The loop must pass because the mesh itself does not grow.
  loop->Count = 900;
  // Angles are in turns, so 900 steps of 1/900 make a full circle.
  Create<TMeshTransform>(loop->OnIteration)->Rotation = {0, 0, 1.0f / 900};
  plain->Refresh();
  turned->Refresh();
  ASSERT_EQ(turned->VerticesCount, 19702);
  ASSERT_EQ(turned->IndicesCount, plain->IndicesCount);
  EXPECT_TRUE(std::equal(plain->Indices, plain->Indices + plain->IndicesCount, turned->Indices));
  // The wider tolerance leaves room for the rounding of 900 rotations one after the other.
  for (int32_t v = 0; v < turned->VerticesCount; v += 97) ExpectNear(turned->Vertices[v], plain->Vertices[v], 1e-3f);
}

TEST(MeshTransform, AccumulateAppliesTheTransformOnceMoreEveryRefresh) {
  for (bool accumulate : {false, true}) {
    auto mesh = NewMesh();
    // The grid is made anew at each refresh, with vertex 0 at (-1, -1, 0). What builds up is held
    // in the transforms, not in the mesh.
    AddProducer<TMeshBox>(*mesh)->Grid2DOnly = 1;
    auto* move = AddProducer<TMeshTransform>(*mesh);
    move->Position = {0, 0, 1};
    move->Accumulate = accumulate;
    auto* turn = AddProducer<TMeshTransform>(*mesh);
    turn->Rotation = {0.25f, 0, 0};
    turn->Accumulate = accumulate;
    // A quarter turn about x takes the normal +z to -y, then -z, then +y.
    const Vector3 normals[3] = {{0, -1, 0}, {0, 0, -1}, {0, 1, 0}};
    for (int refresh = 1; refresh <= 3; refresh++) {
      // Marks the mesh as out of date; the producers have to run again each time for the
      // transforms to add up.
      mesh->Change();
      mesh->Refresh();
      SCOPED_TRACE(std::to_string(accumulate) + " refresh " + std::to_string(refresh));
      ExpectNear(mesh->Normals[0], accumulate ? normals[refresh - 1] : normals[0]);
      // The corner (-1, -1, 0), lifted to z = n and turned n quarter turns (n = 1 without Accumulate).
      const Vector3 corners[3] = {{-1, -1, -1}, {-1, 1, -2}, {-1, 3, 1}};
      // At the second refresh the corner is lifted to (-1, -1, 2), and half a turn about x makes
      // it (-1, 1, -2). Without Accumulate each refresh gives the first result again.
      ExpectNear(mesh->Vertices[0], accumulate ? corners[refresh - 1] : corners[0], 1e-4f);
    }
  }
}

// Compact blobs ---------------------------------------------------------------

struct Blob {
  std::vector<uint8_t> bytes;
  // Appends the value's bytes as they lie in memory, without padding. The template argument sets
  // the width, so Put<int32_t>(6) adds four bytes and an int16_t two; a wrong type would shift all
  // that follows.
  template <class T>
  Blob& Put(T value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof value);
    return *this;
  }
};

Blob TwoTriangleBlob(int16_t secondDelta = 3) {
  Blob blob;
  // The counts of vertices and triangles, in that order.
  blob.Put<int32_t>(6).Put<int32_t>(2);
  // The low corner (-1, 0, 2), then the extent (2, 4, 1). Positions are stored as fractions of
  // that extent.
  for (float f : {-1.0f, 0.0f, 2.0f, 2.0f, 4.0f, 1.0f}) blob.Put(f);
  // 65535 stands for the full extent and 13107 is a fifth of it, so x runs from -1 to 1 in six
  // steps, while y stays at 0 + 4 = 4 and z at 2 + 1 = 3.
  for (int v = 0; v < 6; v++)
    for (int axis = 0; axis < 3; axis++) blob.Put<uint16_t>(axis == 0 ? uint16_t(v * 13107) : 65535);
  for (int16_t i : {0, 1, 2}) blob.Put(i);
  // Each index is stored as the difference from the same corner of the triangle before: 0 + 3, 1 +
  // 3 and 2 + 3 give 3, 4, 5. A delta of 30 leads to vertex 30, which does not exist.
  for (int16_t d : {secondDelta, int16_t(3), int16_t(3)}) blob.Put(d);
  return blob;
}

TEST(MeshBlob, DecodesPositionsAndDeltaIndices) {
  std::string error;
  Blob blob = TwoTriangleBlob();
  // The two flags say whether colours and texture coordinates follow the indices; the blob itself
  // does not tell.
  std::unique_ptr<TMesh> mesh(DecodeMeshBlob(blob.bytes.data(), int64_t(blob.bytes.size()), false, false, error));
  ASSERT_NE(mesh, nullptr) << error;
  EXPECT_EQ(std::vector<int32_t>(mesh->Indices, mesh->Indices + 6), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
  ExpectNear(mesh->Vertices[0], {-1, 4, 3});
  ExpectNear(mesh->Vertices[5], {1, 4, 3});
  EXPECT_EQ(mesh->TexCoords, nullptr);
}

TEST(MeshBlob, ColoursAndTextureDeltas) {
  Blob blob = TwoTriangleBlob();
  for (int v = 0; v < 6; v++) blob.Put<uint32_t>(0x11223300u + uint32_t(v));
  // All the u values come before the v values, each as a difference from the vertex before, with
  // 32767 standing for 1. Thus u starts at 1 and falls back to 0.
  for (int16_t u : {32767, -32767, 0, 0, 0, 0}) blob.Put(u);
  for (int16_t v : {0, 100, 100, 100, 100, 100}) blob.Put(v);
  std::string error;
  std::unique_ptr<TMesh> mesh(DecodeMeshBlob(blob.bytes.data(), int64_t(blob.bytes.size()), true, true, error));
  ASSERT_NE(mesh, nullptr) << error;
  EXPECT_EQ(mesh->Colors[5], 0x11223305u);
  EXPECT_FLOAT_EQ(mesh->TexCoords[0].x, 1);
  EXPECT_FLOAT_EQ(mesh->TexCoords[1].x, 0);
  // Five steps of 100 add up to 500 at the last vertex.
  EXPECT_FLOAT_EQ(mesh->TexCoords[5].y, 500.0f / 32767.0f);
}

TEST(MeshBlob, MalformedDataIsRefusedWithAReason) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool colors;
    const char* reason;
  };
  Blob good = TwoTriangleBlob();
  std::vector<uint8_t> truncated(good.bytes.begin(), good.bytes.end() - 1);
  std::vector<uint8_t> negative = good.bytes;
  const int32_t minusOne = -1;
  // The triangle count follows the four bytes of the vertex count.
  std::memcpy(negative.data() + 4, &minusOne, 4);
  std::vector<uint8_t> huge = good.bytes;
  const int32_t big = 0x7fffffff;
  // These bytes are also too short for such a count, so the expected reason shows that the limit
  // is tested before the length.
  std::memcpy(huge.data(), &big, 4);
  for (const Case& c : {Case{"short header", {1, 2, 3}, false, "shorter than its header"},
                        Case{"truncated", truncated, false, "shorter than its counts"},
                        Case{"colours missing", good.bytes, true, "shorter than its counts"},
                        Case{"negative", negative, false, "negative"}, Case{"huge", huge, false, "limit"},
                        Case{"index out of range", TwoTriangleBlob(30).bytes, false, "is not a vertex"}}) {
    std::string error;
    std::unique_ptr<TMesh> mesh(DecodeMeshBlob(c.bytes.data(), int64_t(c.bytes.size()), c.colors, false, error));
    // A refusal returns null and puts the reason in the string.
    EXPECT_EQ(mesh, nullptr) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }
}

TEST(MeshImport, EmptyDataProducesNothing) {
  auto mesh = NewMesh();
  AddProducer<TMeshImport>(*mesh);
  mesh->Refresh();
  // An import without data puts no mesh on the stack, so the arrays stay null.
  EXPECT_EQ(mesh->Vertices, nullptr);
}

// Per-vertex scripts --------------------------------------------------------------

// position.z = position.x * 2; colour red = 1 (arguments: position, normal, colour, texture coordinate).
void WriteLiftScript(TKComponentList* code) {
  CodeAssembler a(code);
  a.Frame(0);
  // The address of z is pushed first and waits on the stack for the assignment. Then x is loaded
  // from element 0 and doubled. Place -6 is the position argument and -4, further down, the
  // colour.
  a.Int(2).Load(-6).ArrayElement().Int(0).Load(-6).ArrayElement().Misc(3).Float(2).FloatOp(FloatOperation::Mul);
  a.Assign4();
  a.Int(0).Load(-4).ArrayElement().Float(1).Assign4();
  a.Return(true, false);
}

TEST(MeshExpression, EveryVertexRunsOnceWhateverTheSplit) {
  // The grids have 2 * 2 = 4, 32 * 32 = 1024 and 302 * 302 = 91204 vertices, which covers a single
  // part as well as many.
  for (int32_t count : {0, 30, 300}) {
    for (int32_t processors : {1, 2, 3}) {
      auto mesh = NewMesh();
      auto* grid = AddProducer<TMeshBox>(*mesh);
      grid->Grid2DOnly = 1;
      grid->XCount = grid->YCount = count;
      auto* script = AddProducer<TMeshExpression>(*mesh);
      script->VertexColors = 1;
      script->AutoNormals = 0;
      WriteLiftScript(script->Expression);
      TTasks tasks(processors);
      mesh->Refresh();
      // Refresh ran on the process pool; run once more over a fresh grid on this one.
      auto again = NewMesh();
      again->MakeNet(count, count);
      // The script writes colours, so the array has to exist before it runs; in the refresh above
      // VertexColors asks for it.
      again->AddColors();
      script->RunOverVertices(*again, tasks);
      for (TMesh* m : {mesh.get(), again.get()}) {
        for (int32_t i = 0; i < m->VerticesCount; i++) {
          ASSERT_FLOAT_EQ(m->Vertices[i].z, m->Vertices[i].x * 2) << count << "/" << processors << " vertex " << i;
          // Red is the lowest byte of the packed colour, and 1.0 becomes 255.
          ASSERT_EQ(m->Colors[i] & 0xff, 0xffu);
        }
      }
    }
  }
}

// Eight parts a processor, so that a thread that comes late or runs slow holds up
// only a small part; never a part under 512 vertices.
TEST(MeshExpression, PartsAreSeveralAProcessorButNeverSmall) {
  struct Case {
    int32_t vertices, processors, parts, partSize;
  };
  // clang-format off
  for (const Case& c : {Case{300, 4, 1, 512}, Case{512, 8, 1, 512}, Case{1000, 4, 2, 512}, Case{5000, 3, 10, 512},
                        Case{65536, 2, 16, 4096}, Case{65537, 2, 16, 4097}, Case{1000000, 1, 8, 125000},
                        Case{0, 2, 1, 0}}) {
    // clang-format on
    const auto split = TMeshExpression::SplitVertices(c.vertices, c.processors);
    EXPECT_EQ(split.parts, c.parts) << c.vertices << " on " << c.processors;
    EXPECT_EQ(split.partSize, c.partSize) << c.vertices << " on " << c.processors;
    // Widened before multiplying, so the check itself cannot overflow.
    EXPECT_GE(int64_t(split.parts) * split.partSize, c.vertices) << "every vertex has a part";
    // The last part must begin before the end. The maximum with 1 lets the case without vertices
    // pass, as it still has one part, of size 0.
    EXPECT_LT(int64_t(split.parts - 1) * split.partSize, std::max(c.vertices, 1)) << "no part is empty";
  }
}

// Bad input ends the run with the producer's place -----------------------------------

TEST(MeshErrorsDeathTest, BadCountsNameTheProducer) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*setUp)(TMesh&);
    // A regular expression, which is why the dollar sign and the brackets of a path are escaped.
    const char* message;
  };
  const Case cases[] = {
      {"sphere", [](TMesh& m) { AddProducer<TMeshSphere>(m)->ZSamples = 2; }, "TMeshSphere at \\$.Producers\\[0\\]"},
      {"box", [](TMesh& m) { AddProducer<TMeshBox>(m)->XCount = -1; }, "TMeshBox at .*negative"},
      {"grid",
       [](TMesh& m) {
         auto* box = AddProducer<TMeshBox>(m);
         // Each side is valid by itself, but a face would have about 10^10 vertices, more than a
         // 32-bit count holds.
         box->XCount = box->YCount = 100000;
       },
       "too large"},
      {"self load",
       [](TMesh& m) {
         AddProducer<TMeshBox>(m);
         // The box comes first so that there is a mesh on the stack, and the load is therefore
         // number 1 in the message.
         AddProducer<TMeshLoad>(m)->Mesh = &m;
       },
       "TMeshLoad at \\$.Producers\\[1\\]: the mesh it loads is the one being built"},
      {"deep recursion",
       [](TMesh& m) {
         auto* loop = AddProducer<TMeshLoop>(m);
         loop->Count = 2;
         loop->RecursionCount = 1000;
       },
       "RecursionCount 1000 is above the limit"},
      {"runaway loop",
       [](TMesh& m) {
         auto* loop = AddProducer<TMeshLoop>(m);
         // At 24 vertices a box the limit is passed at copy 699,051, long before the count is
         // reached.
         loop->Count = 2000000000;
         Create<TMeshBox>(loop->OnIteration);
       },
       "TMeshLoop at .*more than 16777216 vertices"},
      {"bad blob",
       [](TMesh& m) {
         // Static, because MeshData keeps pointing at the bytes after this function has returned.
         // They are just the 32 bytes of a header: one vertex, no triangles and no position data
         // after it.
         static uint8_t bytes[32] = {1};
         auto* import = AddProducer<TMeshImport>(m);
         import->MeshData = {32, bytes};
       },
       "TMeshImport at .*shorter than its counts"},
  };
  for (const Case& c : cases) {
    // The mesh is built inside the statement, which runs in a child process, so the exit does not
    // end the test program. Status 1 tells a reported error from a crash.
    EXPECT_EXIT(
        {
          auto mesh = NewMesh();
          c.setUp(*mesh);
          mesh->Refresh();
        },
        ::testing::ExitedWithCode(1), c.message)
        << c.what;
  }
}

TEST(MeshModifiers, AnEmptyStackProducesNothing) {
  auto mesh = NewMesh();
  // None of these has a mesh below it to work on, and the load has no source, so each must leave
  // the stack as it found it.
  AddProducer<TMeshNoise>(*mesh);
  AddProducer<TMeshTransform>(*mesh);
  AddProducer<TMeshExpression>(*mesh);
  AddProducer<TMeshCombine>(*mesh);
  AddProducer<TMeshLoad>(*mesh);
  mesh->Refresh();
  EXPECT_EQ(mesh->Vertices, nullptr);
  EXPECT_EQ(mesh->VerticesCount, 0);
}

}  // namespace
}  // namespace voxa
