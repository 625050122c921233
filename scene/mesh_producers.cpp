// What each mesh producer builds or changes on the producer stack.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "core/project_reader.h"
#include "core/tasks.h"
#include "core/typed_reference.h"
#include "math/random_noise.h"
#include "math/vector_math.h"
#include "scene/meshes.h"
#include "vm/variables.h"
#include "vm/vm.h"

namespace voxa {

namespace {

Vector3 Multiply(const Vector3& a, const Vector3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

// Rejects a grid before a mesh is created for it. A net has two more vertices along each side than
// its count, so 0 x 0 still means 4 vertices. The limit is tested against six nets even when the
// caller builds one: 0 x 0 counts as 24 vertices.
void CheckNetCounts(const TKComponent& producer, int32_t xCount, int32_t yCount) {
  if (xCount < 0 || yCount < 0) MeshError(producer, "XCount and YCount must not be negative");
  const int64_t vertices = (int64_t(xCount) + 2) * (int64_t(yCount) + 2);
  if (6 * vertices > kMaxMeshVertices)
    MeshError(producer, "a grid of " + std::to_string(xCount) + " x " + std::to_string(yCount) + " is too large");
}

// Appends `net` transformed by `face` after the `done` vertices already in `box`.
void AppendFace(TMesh& box, const TMesh& net, const Matrix4& face, int32_t done, int32_t doneIndices) {
  // The caller must have sized the box's arrays for this face already, as nothing grows here.
  // Normals are not written, so they have to be computed once all the faces are in.
  for (int32_t i = 0; i < net.VerticesCount; i++) {
    box.Vertices[done + i] = TransformPoint(face, net.Vertices[i]);
    box.TexCoords[done + i] = net.TexCoords[i];
  }
  // The net's indices start at 0 for each face, so they move up by the vertices placed before:
  // index 2 on the second face of a 4-vertex net becomes 6.
  for (int32_t i = 0; i < net.IndicesCount; i++) box.Indices[doneIndices + i] = net.Indices[i] + done;
}

void CheckVertexCount(const TKComponent& producer, int64_t vertexCount) {
  if (vertexCount > kMaxMeshVertices)
    MeshError(producer, "the mesh would have " + std::to_string(vertexCount) + " vertices, more than the limit of " +
                            std::to_string(kMaxMeshVertices));
}

}  // namespace

// Box --------------------------------------------------------------------------

void TMeshBox::ProduceOutput(TContent*, TKArrayList* stack) {
  // Checked before anything is created, so a rejected grid leaves no mesh behind.
  CheckNetCounts(*this, XCount, YCount);
  auto* mesh = voxa::Create<TMesh>();
  if (Grid2DOnly) {
    mesh->MakeNet(XCount, YCount);
    mesh->ScaleMesh({2, 2, 1});
  } else {
    std::unique_ptr<TMesh> net(voxa::Create<TMesh>());
    net->MakeNet(XCount, YCount);
    // The six faces share no vertices. Each keeps its own copy along the box's edges, with its own
    // texture coordinates. CreateData takes triangles rather than indices, hence the division by
    // 3.
    mesh->CreateData(6 * net->VerticesCount, 6 * (net->IndicesCount / 3), true, false);
    // Doubles the net in x and y and lifts it to z = 1. This has to act before the face's
    // rotation, which then carries the lifted net round to its side: four turns about y, two about
    // x.
    const Matrix4 base = ScaleTranslation({2, 2, 1}, {0, 0, 1});
    const auto pi = std::numbers::pi_v<float>;
    const Matrix4 faces[6] = {RotationY(0),          RotationY(pi / 2),  RotationY(pi),
                              RotationY(3 * pi / 2), RotationX(-pi / 2), RotationX(pi / 2)};
    for (int f = 0; f < 6; f++)
      AppendFace(*mesh, *net, MatrixMultiply(faces[f], base), f * net->VerticesCount, f * net->IndicesCount);
  }
  // Scaling comes before the normals, so that they are computed from the final shape.
  mesh->ScaleMesh(Scale);
  mesh->ComputeNormals();
  stack->Add(mesh);
}

// Sphere -----------------------------------------------------------------------

void TMeshSphere::ProduceOutput(TContent*, TKArrayList* stack) {
  const int32_t rings = ZSamples, around = RadialSamples;
  if (rings < 3 || around < 1) MeshError(*this, "ZSamples must be at least 3 and RadialSamples at least 1");
  // The vertices are rings - 2 circles of around + 1 vertices, then the two poles. With 5 ZSamples
  // and 8 RadialSamples that is 3 x 9 + 2 = 29 vertices and 2 x 8 x 3 = 48 triangles: 32 in the
  // two bands between circles and 8 in each cap. Computed in 64 bits, because the product can
  // exceed 32 before it is compared with the limit.
  const int64_t vertexCount = (int64_t(rings) - 2) * (int64_t(around) + 1) + 2;
  if (vertexCount > kMaxMeshVertices || 2 * int64_t(around) * (rings - 2) > kMaxMeshVertices)
    MeshError(*this, "too many samples");
  auto* mesh = voxa::Create<TMesh>();
  mesh->CreateData(int32_t(vertexCount), 2 * around * (rings - 2), false, false);

  std::vector<float> cosines(size_t(around) + 1), sines(size_t(around) + 1);
  const float step = 1.0f / float(around);
  for (int32_t k = 0; k < around; k++) {
    const double angle = 2 * std::numbers::pi * double(step * float(k));
    cosines[size_t(k)] = float(std::cos(angle));
    sines[size_t(k)] = float(std::sin(angle));
  }
  // The closing vertex of a circle repeats the first one's values instead of computing a full
  // turn, so that rounding cannot open a gap at the seam.
  cosines[size_t(around)] = cosines[0];
  sines[size_t(around)] = sines[0];

  int32_t v = 0;
  for (int32_t j = 1; j <= rings - 2; j++) {
    // The circles are evenly spaced in z, not in angle, and leave out the poles: 5 rings give z =
    // -0.5, 0 and 0.5.
    const float z = float(j) * (2.0f / float(rings - 1)) - 1;
    // The absolute value keeps a rounding error near a pole from handing the square root a
    // negative number, which would give NaN.
    const float r = std::sqrt(std::fabs(1 - z * z));
    for (int32_t k = 0; k <= around; k++, v++) {
      mesh->Vertices[v] = {r * cosines[size_t(k)], r * sines[size_t(k)], z};
      // On a unit sphere about the origin the position is also the normal; normalizing removes the
      // rounding error.
      mesh->Normals[v] = mesh->Vertices[v];
      Normalize(mesh->Normals[v]);
    }
  }
  const int32_t bottom = v, top = v + 1;
  mesh->Vertices[bottom] = mesh->Normals[bottom] = {0, 0, -1};
  mesh->Vertices[top] = mesh->Normals[top] = {0, 0, 1};

  int32_t* index = mesh->Indices;
  auto triangle = [&index](int32_t a, int32_t b, int32_t c) {
    *index++ = a;
    *index++ = b;
    *index++ = c;
  };
  // There is one band fewer than there are circles. With 3 rings this loop does not run, and the
  // two caps meet at the single circle.
  for (int32_t band = 0; band <= rings - 4; band++) {
    for (int32_t k = 0; k < around; k++) {
      const int32_t c = band * (around + 1) + k;
      // Corners go counter-clockwise seen from outside, here and in both caps. The extra vertex in
      // each circle lets c + 1 be used without wrapping round to the circle's start.
      triangle(c, c + 1, c + around + 1);
      triangle(c + 1, c + around + 2, c + around + 1);
    }
  }
  for (int32_t k = 0; k < around; k++) triangle(k, bottom, k + 1);
  const int32_t lastRing = (around + 1) * (rings - 3);
  for (int32_t k = 0; k < around; k++) triangle(top, lastRing + k, lastRing + k + 1);

  mesh->ScaleMesh(Scale);
  stack->Add(mesh);
}

// Noise ------------------------------------------------------------------------

void TMeshNoise::ProduceOutput(TContent*, TKArrayList* stack) {
  TMesh* mesh = PopMesh(stack);
  if (!mesh) return;
  for (int32_t i = 0; i < mesh->VerticesCount; i++) {
    // A copy used for looking up the noise, while the vertex itself keeps its signs. Taking
    // absolute values gives mirrored points the same noise, so a shape symmetric about that plane
    // stays symmetric.
    Vector3 q = mesh->Vertices[i];
    if (SymmetryX) q.x = std::fabs(q.x);
    if (SymmetryY) q.y = std::fabs(q.y);
    if (SymmetryZ) q.z = std::fabs(q.z);
    const float a = Noise3(q.x * NoiseFrequency.x, q.y * NoiseFrequency.y, q.z * NoiseFrequency.z);
    // The noise scales the vertex about the origin rather than moving it along its normal. A noise
    // value of 0.5 with a NoiseScale.x of 0.2 gives 1.1, taking an x of 2 to 2.2; a vertex at the
    // origin does not move.
    const Vector3 factor = {1 + a * NoiseScale.x, 1 + a * NoiseScale.y, 1 + a * NoiseScale.z};
    mesh->Vertices[i] = Multiply(mesh->Vertices[i], factor);
    if (!mesh->Normals) continue;
    // The normal is stretched by the same factors and made unit length again, not recomputed from
    // the displaced triangles.
    mesh->Normals[i] = Multiply(mesh->Normals[i], factor);
    Normalize(mesh->Normals[i]);
  }
  mesh->ScaleMesh(Scale);
  stack->Add(mesh);
}

// Per-vertex script --------------------------------------------------------------

namespace {

// One part's script state: its own environment and the four argument arrays.
class VertexPart {
 public:
  // The sizes are the floats in a position, normal, colour and texture coordinate. The arrays are
  // pushed in that order, which is how the script finds its arguments, so the order must not
  // change.
  VertexPart() {
    for (auto& array : arrays) array.reset(voxa::Create<TDefineArray>());
    const int32_t sizes[4] = {3, 3, 4, 2};
    for (int a = 0; a < 4; a++) arrays[a]->Size1 = sizes[a];
    environment->Init();
    for (auto& array : arrays) environment->PushPointer(array.get());
  }

  // Runs the script once per vertex, in index order, with the same environment throughout.
  // Position and normal point straight into the mesh, so what the script writes there needs no
  // copying back. Parts running at the same time must therefore have ranges that do not overlap.
  void Run(const TMeshExpression& producer, TMesh& mesh, int32_t first, int32_t count) {
    TDefineArray &position = *arrays[0], &normal = *arrays[1], &color = *arrays[2], &texCoord = *arrays[3];
    color.GetData();
    texCoord.GetData();
    if (mesh.TexCoords) texCoord.SetExternalData(&mesh.TexCoords[first]);
    auto* colorValues = reinterpret_cast<float*>(color.GetData());
    for (int32_t v = first; v < first + count; v++) {
      position.SetExternalData(&mesh.Vertices[v]);
      normal.SetExternalData(&mesh.Normals[v]);
      // The mesh stores a colour packed, while the script works on four floats, so it is unpacked
      // before the run and packed again after it.
      if (producer.VertexColors) {
        const Color unpacked = UnpackColor(mesh.Colors[v]);
        colorValues[0] = unpacked.r;
        colorValues[1] = unpacked.g;
        colorValues[2] = unpacked.b;
        colorValues[3] = unpacked.a;
      }
      RunCode(producer.Expression, environment.get());
      if (producer.VertexColors) {
        mesh.Colors[v] = PackColor({colorValues[0], colorValues[1], colorValues[2], colorValues[3]});
      }
      // Moves on to the next vertex's coordinates for the coming run. At the mesh's last vertex it
      // stays where it is, so the pointer does not leave the array.
      if (producer.HasTexCoords) texCoord.SetExternalData(&mesh.TexCoords[v + 1 < mesh.VerticesCount ? v + 1 : v]);
    }
  }

 private:
  std::unique_ptr<TDefineArray> arrays[4];
  // Declared after the arrays, so it is destroyed before them and does not outlive the pointers
  // pushed into it.
  std::unique_ptr<ExecutionEnvironment> environment = std::make_unique<ExecutionEnvironment>();
};

}  // namespace

TMeshExpression::VertexSplit TMeshExpression::SplitVertices(int32_t vertexCount, int32_t processors) {
  const ChunkSplit split = SplitIntoChunks(vertexCount, processors, kSmallestPart);
  return {split.chunks, split.chunkSize};
}

void TMeshExpression::RunOverVertices(TMesh& mesh, TTasks& tasks) {
  const int32_t vertexCount = mesh.VerticesCount;
  const VertexSplit split = SplitVertices(vertexCount, tasks.ProcessorCount());
  const int32_t parts = split.parts, partSize = split.partSize;
  // One state for each part that can run at once; made here, not in the parts:
  // creating components is for one thread at a time.
  const int32_t stateCount = std::min(parts, tasks.ProcessorCount());
  std::vector<std::unique_ptr<VertexPart>> states;
  for (int32_t i = 0; i < stateCount; i++) states.push_back(std::make_unique<VertexPart>());
  StateSlots slots(stateCount);
  tasks.Run(
      [&](int32_t part) {
        // The last part may be short: 10 vertices in parts of 4 give part 2 a start of 8 and a
        // count of 2. A part that starts at or beyond the end has nothing to do.
        const int32_t first = part * partSize;
        const int32_t count = std::min(partSize, vertexCount - first);
        if (count <= 0) return;
        // There can be more parts than states, so a part borrows a free state for its run instead
        // of using its own number as the index.
        const int32_t slot = slots.Take();
        states[size_t(slot)]->Run(*this, mesh, first, count);
        slots.Give(slot);
      },
      0, parts, 1);
}

void TMeshExpression::ProduceOutput(TContent*, TKArrayList* stack) {
  TMesh* mesh = PopMesh(stack);
  if (!mesh) return;
  // Both arrays must exist before the script runs, since the parts read and write them at each
  // vertex.
  if (VertexColors) mesh->AddColors();
  if (HasTexCoords) mesh->AddTexCoords();
  if (Expression && Expression->Count > 0) RunOverVertices(*mesh, GetTasks());
  // Scale is applied after the script, which therefore sees unscaled positions. With AutoNormals,
  // the computed normals replace those the script wrote.
  mesh->ScaleMesh(Scale);
  if (AutoNormals) mesh->ComputeNormals();
  stack->Add(mesh);
}

// Import -----------------------------------------------------------------------

namespace {

// Little-endian reads that fail instead of passing the end.
class BlobReader {
 public:
  // The data is not copied, so it must outlive the reader. Read and Skip advance without testing
  // the end; the caller establishes with Has that the bytes are there.
  BlobReader(const uint8_t* data, int64_t size) : data(data), size(size) {}

  bool Has(int64_t bytes) const { return bytes >= 0 && size - offset >= bytes; }
  template <class T>
  T Read() {
    T value;
    // Copied bytewise because a value can start at an offset that its type's alignment does not
    // allow.
    std::memcpy(&value, data + offset, sizeof value);
    offset += int64_t(sizeof value);
    return value;
  }
  const uint8_t* Here() const { return data + offset; }
  void Skip(int64_t bytes) { offset += bytes; }

 private:
  const uint8_t* data;
  int64_t size;
  int64_t offset = 0;
};

// A coordinate stream: the first value absolute, then deltas, each over 32767.
void ReadCoordinates(BlobReader& reader, TMesh& mesh, bool isV) {
  int32_t sum = 0;
  for (int32_t i = 0; i < mesh.VerticesCount; i++) {
    // For example, 16384 gives about 0.5, and a following delta of 16383 brings the sum to 32767,
    // which is exactly 1. As the sum is wider than the stored values, coordinates can go beyond 1.
    sum += reader.Read<int16_t>();
    float& target = isV ? mesh.TexCoords[i].y : mesh.TexCoords[i].x;
    target = float(sum) / 32767.0f;
  }
}

}  // namespace

TMesh* DecodeMeshBlob(const uint8_t* data, int64_t size, bool withColors, bool withTexCoords, std::string& error) {
  BlobReader reader(data, size);
  // The header is two 4-byte counts followed by six floats, the minimum and the extent.
  if (!reader.Has(32)) {
    error = "the mesh data is shorter than its header";
    return nullptr;
  }
  const auto vertexCount = reader.Read<int32_t>();
  const auto triangleCount = reader.Read<int32_t>();
  if (vertexCount < 0 || triangleCount < 0) {
    error = "negative vertex or triangle count";
    return nullptr;
  }
  if (vertexCount > kMaxMeshVertices || triangleCount > kMaxMeshVertices) {
    error = "more vertices or triangles than the limit of " + std::to_string(kMaxMeshVertices);
    return nullptr;
  }
  const int64_t indexCount = 3 * int64_t(triangleCount);
  // Bytes after the header: 6 per vertex, 2 per index, and 4 per vertex each for colours and
  // texture coordinates. One plain triangle needs 18 + 6 = 24. This one test covers all the reads
  // below, so a new stream must be added to the sum. The 24 in the test is the part of the header
  // not yet read.
  const int64_t needed = int64_t(vertexCount) * 6 + indexCount * 2 + (withColors ? int64_t(vertexCount) * 4 : 0) +
                         (withTexCoords ? int64_t(vertexCount) * 4 : 0);
  if (!reader.Has(24 + needed)) {
    error = "the mesh data is shorter than its counts say";
    return nullptr;
  }
  Vector3 minimum, extent;
  for (float* f : {&minimum.x, &minimum.y, &minimum.z}) *f = reader.Read<float>();
  for (float* f : {&extent.x, &extent.y, &extent.z}) *f = reader.Read<float>();

  // Owned here until the end, so a bad index found halfway frees the partly filled mesh.
  auto mesh = std::unique_ptr<TMesh>(voxa::Create<TMesh>());
  mesh->CreateData(vertexCount, triangleCount, withTexCoords, withColors);
  for (int32_t i = 0; i < vertexCount; i++) {
    float q[3];
    // Positions are stored as fractions of the bounding box: 0 is the minimum and 65535 the
    // minimum plus the extent.
    for (float& value : q) value = float(reader.Read<uint16_t>()) / 65535.0f;
    mesh->Vertices[i] = {q[0] * extent.x + minimum.x, q[1] * extent.y + minimum.y, q[2] * extent.z + minimum.z};
  }
  for (int64_t k = 0; k < indexCount; k++) {
    const int32_t value = reader.Read<int16_t>();
    // The first triangle is absolute; after it, each index is a signed difference from the same
    // corner of the triangle before. 0, 1, 2 followed by 3, 3, 3 gives 3, 4, 5. Each result is
    // checked before a later one builds on it.
    mesh->Indices[k] = k < 3 ? value : int32_t(uint32_t(mesh->Indices[k - 3]) + uint32_t(value));
    if (mesh->Indices[k] < 0 || mesh->Indices[k] >= vertexCount) {
      error = "index " + std::to_string(k) + " (" + std::to_string(mesh->Indices[k]) + ") is not a vertex";
      return nullptr;
    }
  }
  if (withColors) {
    std::memcpy(mesh->Colors, reader.Here(), size_t(vertexCount) * 4);
    reader.Skip(int64_t(vertexCount) * 4);
  }
  if (withTexCoords) {
    // All the u values come first, then all the v values, each stream with its own running sum.
    ReadCoordinates(reader, *mesh, false);
    ReadCoordinates(reader, *mesh, true);
  }
  return mesh.release();
}

void TMeshImport::ProduceOutput(TContent*, TKArrayList* stack) {
  if (MeshData.Size <= 0 || !MeshData.Data) return;
  std::string error;
  TMesh* mesh = DecodeMeshBlob(MeshData.Data, MeshData.Size, HasVertexColors, HasTextureCoords, error);
  // The lines below use the mesh at once, so they rely on MeshError not returning.
  if (!mesh) MeshError(*this, error);
  mesh->ScaleMesh(Scale);
  // The data holds no normals, so they are made from the scaled triangles.
  mesh->ComputeNormals();
  stack->Add(mesh);
}

// Combine, load, transform ---------------------------------------------------------

void TMeshCombine::ProduceOutput(TContent*, TKArrayList* stack) {
  if (!stack || stack->Count < 2) return;
  // Both entries are looked at before either is popped, so the stack is left as it was when one of
  // them is not a mesh.
  auto* topA = dynamic_cast<TMesh*>(static_cast<TObject*>(stack->Get(stack->Count - 1)));
  auto* topB = dynamic_cast<TMesh*>(static_cast<TObject*>(stack->Get(stack->Count - 2)));
  if (!topA || !topB) return;
  stack->Pop();
  stack->Pop();
  // The popped meshes are owned here and freed on leaving, also when the vertex check fails.
  std::unique_ptr<TMesh> a(topA), b(topB);
  const int64_t vertexCount = int64_t(a->VerticesCount) + b->VerticesCount;
  CheckVertexCount(*this, vertexCount);
  auto* mesh = voxa::Create<TMesh>();
  // Texture coordinates survive only if both meshes have them, colours if either does. The top
  // mesh's vertices come first in the result.
  mesh->CreateData(int32_t(vertexCount), (a->IndicesCount + b->IndicesCount) / 3, a->TexCoords && b->TexCoords,
                   a->Colors || b->Colors);
  const int32_t na = a->VerticesCount, nb = b->VerticesCount;
  std::copy_n(a->Vertices, na, mesh->Vertices);
  std::copy_n(b->Vertices, nb, mesh->Vertices + na);
  std::copy_n(a->Normals, na, mesh->Normals);
  std::copy_n(b->Normals, nb, mesh->Normals + na);
  std::copy_n(a->Indices, a->IndicesCount, mesh->Indices);
  for (int32_t i = 0; i < b->IndicesCount; i++) mesh->Indices[a->IndicesCount + i] = b->Indices[i] + na;
  if (mesh->Colors) {
    // The half that came without colours keeps packed value 0.
    std::fill_n(mesh->Colors, na + nb, PackedColor(0));
    if (a->Colors) std::copy_n(a->Colors, na, mesh->Colors);
    if (b->Colors) std::copy_n(b->Colors, nb, mesh->Colors + na);
  }
  if (mesh->TexCoords) {
    std::copy_n(a->TexCoords, na, mesh->TexCoords);
    std::copy_n(b->TexCoords, nb, mesh->TexCoords + na);
  }
  stack->Add(mesh);
}

void TMeshLoad::ProduceOutput(TContent*, TKArrayList* stack) {
  TMesh* loaded = Referenced(Mesh);
  if (!loaded) return;
  // Tested before Refresh, since refreshing a mesh from within its own build would start that
  // build again.
  if (loaded->Refreshing) MeshError(*this, "the mesh it loads is the one being built");
  loaded->Refresh();
  // Producers further on change the mesh on the stack in place, so they are given a copy and the
  // referenced mesh stays intact.
  auto* mesh = voxa::Create<TMesh>();
  const TMesh& source = *loaded;
  mesh->CreateData(source.VerticesCount, source.IndicesCount / 3, source.TexCoords != nullptr,
                   source.Colors != nullptr);
  std::copy_n(source.Vertices, source.VerticesCount, mesh->Vertices);
  std::copy_n(source.Normals, source.VerticesCount, mesh->Normals);
  std::copy_n(source.Indices, mesh->IndicesCount, mesh->Indices);
  if (source.TexCoords) std::copy_n(source.TexCoords, source.VerticesCount, mesh->TexCoords);
  if (source.Colors) std::copy_n(source.Colors, source.VerticesCount, mesh->Colors);
  mesh->ScaleMesh(Scale);
  stack->Add(mesh);
}

void TMeshTransform::Create(TKComponentList* ownerList) {
  TMeshProducer::Create(ownerList);
  VertexTransform = NormalTransform = IdentityMatrix();
}

void TMeshTransform::ProduceOutput(TContent*, TKArrayList* stack) {
  TMesh* mesh = PopMesh(stack);
  if (!mesh) return;
  // With Accumulate the matrices carry over from run to run: a Position of 1 along x, without
  // rotation or scaling, moves the mesh by 1, then 2, then 3. A run that finds no mesh returns
  // above and does not advance them.
  if (!Accumulate) VertexTransform = NormalTransform = IdentityMatrix();
  VertexTransform = MatrixMultiply(VertexTransform, CreateTransform(Rotation, Scale, Position));
  // Normals take the rotation alone; a translation or scale would spoil their direction or length.
  NormalTransform = MatrixMultiply(NormalTransform, CreateTransform(Rotation, {1, 1, 1}, {}));
  mesh->TransformMesh(VertexTransform, NormalTransform);
  stack->Add(mesh);
}

// Loop -------------------------------------------------------------------------

namespace {

// A copy of the whole content mesh one level deeper, built by its own producers.
TMesh* RecursionCopy(TMesh& content) {
  auto* copy = static_cast<TMesh*>(Clone(content));
  copy->CurrentRecursion = content.CurrentRecursion + 1;
  // Copies of copies all refer to the first mesh, not to the one they were cloned from.
  copy->CopyOf = content.CopyOf ? content.CopyOf : &content;
  // CurrentRecursion must be set before this, because a loop run by the rebuild reads it to decide
  // whether to go deeper.
  copy->Refresh();
  return copy;
}

}  // namespace

// Iteration i's mesh, moved by the loop transform i times, after the meshes before it.
void TMeshLoop::MergeIteration(TKArrayList* stack, const Matrix4& vertexMatrix, const Matrix4& normalMatrix) {
  TMesh* top = PopMesh(stack);
  if (!top) return;
  top->TransformMesh(vertexMatrix, normalMatrix);
  if (TMesh* below = PopMesh(stack)) {
    // Tested in 64 bits before appending, as the sum of two index counts could overflow 32.
    if (int64_t(below->VerticesCount) + top->VerticesCount > kMaxMeshVertices ||
        int64_t(below->IndicesCount) + top->IndicesCount > std::numeric_limits<int32_t>::max())
      MeshError(*this, "the loop would build more than " + std::to_string(kMaxMeshVertices) + " vertices");
    below->AppendMesh(*top);
    delete top;
    top = below;
  }
  stack->Add(top);
}

void TMeshLoop::ProduceOutput(TContent* content, TKArrayList* stack) {
  auto* contentMesh = dynamic_cast<TMesh*>(content);
  if (RecursionCount > kMaxMeshRecursion)
    MeshError(*this, "RecursionCount " + std::to_string(RecursionCount) + " is above the limit of " +
                         std::to_string(kMaxMeshRecursion));
  Matrix4 vertexMatrix = IdentityMatrix(), normalMatrix = IdentityMatrix();
  Iteration = 0;
  for (int32_t i = 0; i < Count; i++) {
    // With recursion on, the last iteration adds a deeper copy of the whole mesh in place of
    // running the commands. A mesh already RecursionCount levels deep stops here instead, which
    // ends the recursion.
    if (RecursionCount > 0 && Count == Iteration + 1) {
      if (!contentMesh || contentMesh->CurrentRecursion >= RecursionCount) break;
      stack->Add(RecursionCopy(*contentMesh));
    } else if (OnIteration) {
      OnIteration->ExecuteCommands();
    }
    Iteration++;
    // The matrices still hold the product of the earlier iterations, as they advance after the
    // merge. Iteration 0 stays in place, and with a Position of 2 along x and nothing else,
    // iteration 3 moves by 6.
    if (i > 0) MergeIteration(stack, vertexMatrix, normalMatrix);
    vertexMatrix = MatrixMultiply(vertexMatrix, CreateTransform(Rotation, Scale, Position));
    normalMatrix = MatrixMultiply(normalMatrix, CreateTransform(Rotation, {1, 1, 1}, {}));
  }
  if (TMesh* top = PopMesh(stack)) {
    // Done once on the finished mesh, not between merges, where the next append would need the
    // room again.
    top->ShrinkStorage();
    stack->Add(top);
  }
}

}  // namespace voxa
