// The two graphics drivers against each other and against the GL's own matrices,
// drawing real frames in a headless context.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/component.h"
#include "math/vector_math.h"
#include "render/bitmap.h"
#include "render/gl_api.h"
#include "render/gl_drivers.h"
#include "render/materials.h"
#include "render/mesh_buffers.h"
#include "render/null_driver.h"
#include "render/render_components.h"
#include "scene/meshes.h"
#include "tests/support/code_assembler.h"

namespace voxa {
namespace {

// Checks the matrix stacks, the rotation helper and mesh storage without a GL context, then opens
// a headless one to compare pixels, uniforms and GL state. Components are built by numeric class
// id through Make, and the small matrix and frame helpers turn a mismatch into a readable failure.
// The context tests share one context for the whole suite, so state set by one is still there for
// the next. For that reason they start from NewDriver, which sets the state up again, and TearDown
// unselects the program and empties the GL's error queue.
constexpr int kMeshClassId = 14;
constexpr int kMaterialClassId = 16;
constexpr int kShaderClassId = 52;
// The pixel positions in the tests depend on this size. With the projection of StandardView one
// unit is 32 pixels wide and 24 high, so x = 0.5 lies at (0.5 + 1) * 32 = 48.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

template <class T>
std::unique_ptr<T> Make(int classId) {
  // The cast is unchecked, so classId has to be the id of T or of a class derived from it. The
  // returned pointer owns the component.
  return std::unique_ptr<T>(static_cast<T*>(CreateComponent(classId, nullptr)));
}

// Takes the values column by column, the way the GL stores them: element (row, column) is at
// column * 4 + row, and the translation sits in entries 12 to 14.
Matrix4 Columns(std::array<float, 16> values) {
  Matrix4 m;
  for (int i = 0; i < 16; i++) m.m[i] = values[size_t(i)];
  return m;
}

// Plain product, written out here so that it does not lean on the library's.
Matrix4 Product(const Matrix4& a, const Matrix4& b) {
  Matrix4 r;
  for (int c = 0; c < 4; c++)
    for (int row = 0; row < 4; row++) {
      // Summed in double and rounded once, so the expected value carries less error than the float
      // arithmetic it is compared with. For column 3, row 0 this is a[0]*b[12] + a[4]*b[13] +
      // a[8]*b[14] + a[12]*b[15].
      double sum = 0;
      for (int k = 0; k < 4; k++) sum += double(a.m[k * 4 + row]) * b.m[c * 4 + k];
      r.m[c * 4 + row] = float(sum);
    }
  return r;
}

::testing::AssertionResult MatrixNear(const Matrix4& actual, const Matrix4& expected, float tolerance = 1e-5f) {
  for (int i = 0; i < 16; i++) {
    // The tolerance is absolute for expected values up to 1 and relative above: with 1e-5, an
    // expected 0 may be off by 0.00001 and an expected 100 by 0.001. A tolerance of 0 demands
    // equal values.
    if (std::fabs(actual.m[i] - expected.m[i]) > tolerance * std::max(1.0f, std::fabs(expected.m[i]))) {
      std::string text;
      // Lists all sixteen pairs, with a star on the first one that differs, because a wrong matrix
      // is easier to recognise whole than from one element.
      for (int k = 0; k < 16; k++)
        text += std::to_string(actual.m[k]) + (k == i ? "*" : "") + " / " + std::to_string(expected.m[k]) + "\n";
      return ::testing::AssertionFailure() << "element " << i << " differs (actual / expected):\n" << text;
    }
  }
  return ::testing::AssertionSuccess();
}

// Without a context ------------------------------------------------------------

TEST(ProgrammableDriverMatrices, RotateByZeroTouchesNeitherMatrixNorDirtyFlag) {
  TGLDriverProgrammable driver;
  driver.LoadIdentity();
  driver.Translate(1, 2, 3);
  // Cleared by hand, since no shader is there to take the matrix; otherwise the check further down
  // could not tell whether Rotate raised the flag.
  driver.MatrixDirty[0] = 0;
  Matrix4 before;
  driver.GetMatrix(0, before);

  driver.Rotate(0, 1, 0, 0);
  // Minus zero equals zero in a float comparison, so it has to count as no turn as well.
  driver.Rotate(-0.0f, 0, 0, 1);

  Matrix4 after;
  driver.GetMatrix(0, after);
  EXPECT_TRUE(MatrixNear(after, before, 0));
  EXPECT_EQ(driver.MatrixDirty[0], 0);

  // A real turn is multiplied on the right, so the translation (1, 2, 3) stays in the last column
  // while the x axis becomes (0, 1, 0) and the y axis (-1, 0, 0).
  driver.Rotate(90, 0, 0, 1);
  EXPECT_EQ(driver.MatrixDirty[0], 1);
  driver.GetMatrix(0, after);
  EXPECT_TRUE(MatrixNear(after, Columns({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1})));
}

TEST(ProgrammableDriverMatrices, ModesKeepSeparateMatricesAndDirtyFlags) {
  TGLDriverProgrammable driver;
  // A default Matrix4 serves as the all-zero matrix. Because the stacks start out like this,
  // LoadIdentity has to come before the first Translate, Rotate or Scale: a product with zero
  // stays zero.
  Matrix4 zero;
  Matrix4 m;
  driver.GetMatrix(1, m);
  EXPECT_TRUE(MatrixNear(m, zero, 0)) << "a new driver starts from zero matrices";

  driver.MatrixMode(kMatrixModeProjection);
  driver.LoadIdentity();
  driver.Scale(2, 3, 4);
  EXPECT_EQ(driver.MatrixDirty[0], 0);
  EXPECT_EQ(driver.MatrixDirty[1], 1);
  driver.GetMatrix(0, m);
  EXPECT_TRUE(MatrixNear(m, zero, 0));

  // Sixteen different values, so that a transposed or shifted copy would show. SetMatrix goes by
  // index, and here it writes matrix 2 while the projection is the current mode.
  Matrix4 texture = Columns({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  driver.SetMatrix(2, texture);
  EXPECT_EQ(driver.MatrixDirty[2], 1);
  driver.GetMatrix(2, m);
  EXPECT_TRUE(MatrixNear(m, texture, 0));

  // Indices and modes outside the three are ignored rather than trusted.
  driver.SetMatrix(3, texture);
  driver.SetMatrix(-1, texture);
  driver.MatrixMode(0x1703);
  // Still the projection chosen above; a rejected mode must not change where the next operation
  // goes.
  EXPECT_EQ(driver.CurrentMode, 1);
  // Sevens differ from anything the driver holds, so they show that GetMatrix leaves its output
  // alone for a bad index instead of zeroing it.
  Matrix4 untouched = Columns({7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7});
  m = untouched;
  driver.GetMatrix(5, m);
  EXPECT_TRUE(MatrixNear(m, untouched, 0));
}

TEST(ProgrammableDriverMatrices, PushCopiesTheTopAndBothEndsOfTheStackAreClamped) {
  TGLDriverProgrammable driver;
  driver.LoadIdentity();
  driver.Translate(1, 0, 0);
  driver.PushMatrix();
  Matrix4 m;
  driver.GetMatrix(0, m);
  EXPECT_TRUE(MatrixNear(m, ScaleTranslation({1, 1, 1}, {1, 0, 0}), 0));
  driver.Rotate(90, 0, 1, 0);
  driver.PopMatrix();
  // The rotation went with the popped copy. Scaling multiplies on the right, so the diagonal
  // becomes 2 while the translation remains 1 and does not become 2.
  driver.Scale(2, 2, 2);
  driver.GetMatrix(0, m);
  EXPECT_TRUE(MatrixNear(m, Columns({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 0, 0, 1})));

  // Unbalanced use stays inside the sixteen entries.
  Matrix4 bottom = m;
  // Pushing comes before translating, so entry 0 is not written. Starting there, 15 pushes reach
  // the last of the sixteen entries and the other 25 stay on it; the 40 pops then need 15 steps to
  // return to entry 0 and stay there.
  for (int i = 0; i < 40; i++) {
    driver.PushMatrix();
    driver.Translate(0, 1, 0);
  }
  EXPECT_EQ(driver.CurrentMatrices[0], &driver.MatrixStacks[0][TGLDriverProgrammable::kStackDepth - 1]);
  for (int i = 0; i < 40; i++) driver.PopMatrix();
  EXPECT_EQ(driver.CurrentMatrices[0], &driver.MatrixStacks[0][0]);
  driver.GetMatrix(0, m);
  EXPECT_TRUE(MatrixNear(m, bottom, 0));
  // The position in the stack is kept per mode, so overrunning the model view stack leaves the
  // projection's where it was.
  EXPECT_EQ(driver.CurrentMatrices[1], &driver.MatrixStacks[1][0]);
}

TEST(ProgrammableDriverMatrices, NormalMatrixIsTheModelViewRotationPart) {
  TGLDriverProgrammable driver;
  driver.LoadIdentity();
  driver.Translate(5, 6, 7);
  driver.Rotate(90, 1, 0, 0);
  // Another mode with an identity matrix is made current first, to show that UpdateNormalMatrix
  // reads the model view matrix and not the current one.
  driver.MatrixMode(kMatrixModeTexture);
  driver.LoadIdentity();
  driver.UpdateNormalMatrix();
  // Nine values column by column. A quarter turn about x sends y to z, giving the column (0, 0,
  // 1), and z to minus y, giving (0, -1, 0). The translation (5, 6, 7) must not appear.
  const float expected[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
  for (int i = 0; i < 9; i++) EXPECT_NEAR(driver.NormalMatrix[i], expected[i], 1e-6) << i;
}

TEST(ApplyRotation, RotatesAboutZThenYThenXSkippingZeroComponents) {
  struct Case {
    // Measured in whole turns, not degrees: 0.25 becomes a Rotate by 90, and -0.2 one by -72.
    Vector3 turns;
    std::vector<std::vector<float>> expected;  // angle, x, y, z
  };
  const Case cases[] = {
      {{0, 0, 0}, {}},
      {{0.25f, 0, 0}, {{90, 1, 0, 0}}},
      {{0, 0.5f, 0.25f}, {{90, 0, 0, 1}, {180, 0, 1, 0}}},
      {{0.1f, -0.2f, 0.3f}, {{108, 0, 0, 1}, {-72, 0, 1, 0}, {36, 1, 0, 0}}},
  };
  for (const Case& c : cases) {
    // The null driver keeps the name and arguments of its calls, so the order of the turns and the
    // absence of skipped ones can be checked without any matrix. A fresh one per case starts with
    // an empty list.
    TNullDriver recorder;
    ApplyRotation(recorder, c.turns);
    // Fatal on a mismatch, because the loop below indexes the recorded calls by the expected
    // count.
    ASSERT_EQ(recorder.Calls.size(), c.expected.size()) << c.turns.x << " " << c.turns.y << " " << c.turns.z;
    for (size_t i = 0; i < c.expected.size(); i++) {
      const DriverCall& call = recorder.Calls[i];
      ASSERT_EQ(call.name, "Rotate");
      // The angle comes from a float multiplication, such as 0.1 * 360, and needs some tolerance;
      // the axes are plain zeros and ones and are compared exactly.
      EXPECT_NEAR(call.arguments[0], c.expected[i][0], 1e-4);
      EXPECT_EQ(call.arguments[1], c.expected[i][1]);
      EXPECT_EQ(call.arguments[2], c.expected[i][2]);
      EXPECT_EQ(call.arguments[3], c.expected[i][3]);
    }
  }

  // Through the programmable driver the result is the engine's usual Rz * Ry * Rx.
  TGLDriverProgrammable driver;
  driver.LoadIdentity();
  // Rotate multiplies on the right, so the z turn, being called first, ends up leftmost in the
  // product and acts last on a point.
  ApplyRotation(driver, {0.1f, -0.2f, 0.3f});
  Matrix4 m;
  driver.GetMatrix(0, m);
  EXPECT_TRUE(MatrixNear(m, CreateTransform({0.1f, -0.2f, 0.3f}, {1, 1, 1}, {0, 0, 0})));
}

// Mesh data -------------------------------------------------------------------

TEST(MeshData, CreateDataReusesMatchingStorageOnly) {
  auto mesh = Make<TMesh>(kMeshClassId);
  // The arguments are the number of vertices, the number of triangles, and whether to have
  // TexCoords and Colors. Two triangles make 6 indices.
  mesh->CreateData(4, 2, true, false);
  EXPECT_EQ(mesh->VerticesCount, 4);
  EXPECT_EQ(mesh->IndicesCount, 6);
  ASSERT_NE(mesh->TexCoords, nullptr);
  EXPECT_EQ(mesh->Colors, nullptr);
  for (int i = 0; i < 4; i++) EXPECT_TRUE(IsZero(mesh->Normals[i]));

  Vector3* vertices = mesh->Vertices;
  // The flag and the normal set here are marks: new storage would reset both, so finding them
  // unchanged after the same request proves that nothing was allocated or cleared.
  mesh->IsDynamic = 1;
  mesh->Normals[0] = {1, 2, 3};
  mesh->CreateData(4, 2, true, false);
  EXPECT_EQ(mesh->Vertices, vertices) << "same request keeps the storage";
  EXPECT_EQ(mesh->IsDynamic, 1);
  EXPECT_EQ(mesh->Normals[0].y, 2);

  // A different set of optional arrays must not leave a caller writing through null.
  mesh->CreateData(4, 2, true, true);
  ASSERT_NE(mesh->Colors, nullptr);
  // New storage starts with IsDynamic off and zero normals, so a caller has to set the flag after
  // CreateData and not before.
  EXPECT_EQ(mesh->IsDynamic, 0);
  EXPECT_TRUE(IsZero(mesh->Normals[0]));

  // Negative counts are taken as zero instead of reaching the allocation.
  mesh->CreateData(-5, -1, false, false);
  EXPECT_EQ(mesh->VerticesCount, 0);
  EXPECT_EQ(mesh->IndicesCount, 0);

  mesh->FreeData();
  EXPECT_EQ(mesh->Vertices, nullptr);
  EXPECT_EQ(mesh->Normals, nullptr);
  EXPECT_EQ(mesh->Indices, nullptr);
  EXPECT_EQ(mesh->TexCoords, nullptr);
  EXPECT_EQ(mesh->VerticesCount, 0);
}

TEST(MeshData, ComputeNormalsWeighsTrianglesByArea) {
  auto mesh = Make<TMesh>(kMeshClassId);
  mesh->CreateData(6, 3, false, false);
  const Vector3 positions[6] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 1}, {1, 0, 0}, {9, 9, 9}};
  for (int i = 0; i < 6; i++) mesh->Vertices[i] = positions[i];
  // A large triangle facing +z, a small one facing +y sharing vertex 0, and one
  // whose index is out of range.
  const int32_t indices[9] = {0, 1, 2, 0, 3, 4, 5, 1, 77};
  for (int i = 0; i < 9; i++) mesh->Indices[i] = indices[i];
  // Vertex 5 belongs to the out-of-range triangle alone. That triangle is skipped whole, so this
  // old normal has to be replaced by zero, and a zero sum must stay zero rather than be divided by
  // its length.
  mesh->Normals[5] = {4, 4, 4};

  mesh->ComputeNormals();

  // The cross product's length grows with the area. The large triangle gives (2,0,0) x (0,2,0) =
  // (0, 0, 4), the small one (0,0,1) x (1,0,0) = (0, 1, 0). At vertex 0 they add up to (0, 1, 4),
  // whose length is the square root of 17.
  const float s = 1 / std::sqrt(17.0f);
  const Vector3 expected[6] = {{0, s, 4 * s}, {0, 0, 1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}, {0, 0, 0}};
  for (int i = 0; i < 6; i++) {
    EXPECT_NEAR(mesh->Normals[i].x, expected[i].x, 1e-6) << i;
    EXPECT_NEAR(mesh->Normals[i].y, expected[i].y, 1e-6) << i;
    EXPECT_NEAR(mesh->Normals[i].z, expected[i].z, 1e-6) << i;
  }
}

TEST(MeshData, CopyAndDestroyMovesTheArrays) {
  auto mesh = Make<TMesh>(kMeshClassId);
  mesh->CreateData(3, 1, false, false);
  // The two meshes get different values, because CurrentRecursion belongs to the receiving mesh
  // and must still be 2 after the move.
  mesh->CurrentRecursion = 2;

  // Released from its unique_ptr because CopyAndDestroy destroys its argument; a pointer that
  // still owned it would delete it a second time.
  TMesh* other = Make<TMesh>(kMeshClassId).release();
  other->CreateData(5, 2, true, true);
  other->IsDynamic = 1;
  other->CurrentRecursion = 7;
  // The addresses are noted beforehand, since the source is gone after the call. Finding the same
  // addresses in the target shows that the arrays were handed over and not copied.
  Vector3* vertices = other->Vertices;
  Vector3* normals = other->Normals;
  int32_t* indices = other->Indices;
  Vector2* texCoords = other->TexCoords;
  PackedColor* colors = other->Colors;

  mesh->CopyAndDestroy(other);

  EXPECT_EQ(mesh->Vertices, vertices);
  EXPECT_EQ(mesh->Normals, normals);
  EXPECT_EQ(mesh->Indices, indices);
  EXPECT_EQ(mesh->TexCoords, texCoords);
  EXPECT_EQ(mesh->Colors, colors);
  EXPECT_EQ(mesh->VerticesCount, 5);
  EXPECT_EQ(mesh->IndicesCount, 6);
  EXPECT_EQ(mesh->IsDynamic, 1);
  EXPECT_EQ(mesh->CurrentRecursion, 2);

  // Something other than a mesh is destroyed and the data stays.
  struct OtherContent : TContent {
    void CopyAndDestroy(TContent* source) override { delete source; }
  };
  mesh->CopyAndDestroy(new OtherContent());
  EXPECT_EQ(mesh->Vertices, vertices);
}

// With a context --------------------------------------------------------------

// Pushes a fresh triangle and counts its runs.
class TriangleProducer : public TContentProducer {
 public:
  // Leaves one new mesh on the stack for whoever runs the producers to take over. Runs goes up
  // with every call, which lets a test tell a refresh from a reuse of earlier data.
  void ProduceOutput(TContent*, TKArrayList* stack) override {
    Runs++;
    auto* mesh = static_cast<TMesh*>(CreateComponent(kMeshClassId, nullptr));
    mesh->CreateData(3, 1, false, false);
    mesh->Vertices[1] = {1, 0, 0};
    mesh->Vertices[2] = {0, 1, 0};
    for (int i = 0; i < 3; i++) mesh->Indices[i] = i;
    stack->Add(mesh);
  }
  int Runs = 0;
};

struct Frame {
  // Holds 64 * 48 * 4 = 12288 bytes, exactly what ReadFrame has the GL write into it.
  std::vector<uint8_t> rgba = std::vector<uint8_t>(size_t(kWidth * kHeight * 4));
  // Row 0 is the bottom of the picture.
  std::array<int, 3> At(int x, int y) const {
    // Four bytes per pixel without row padding: (1, 1) starts at (64 + 1) * 4 = 260. Nothing
    // checks the range, so x has to be within 0..63 and y within 0..47. Alpha is left out.
    const uint8_t* p = &rgba[size_t((y * kWidth + x) * 4)];
    return {p[0], p[1], p[2]};
  }
};

::testing::AssertionResult PixelNear(const Frame& frame, int x, int y, std::array<int, 3> expected, int tolerance = 6) {
  std::array<int, 3> actual = frame.At(x, y);
  for (int c = 0; c < 3; c++)
    if (std::abs(actual[size_t(c)] - expected[size_t(c)]) > tolerance)
      return ::testing::AssertionFailure()
             << "pixel " << x << "," << y << " is " << actual[0] << " " << actual[1] << " " << actual[2]
             << ", expected " << expected[0] << " " << expected[1] << " " << expected[2];
  return ::testing::AssertionSuccess();
}

// Pixels whose channels differ by more than the tolerance.
int DifferingPixels(const Frame& a, const Frame& b, int tolerance = 3) {
  int count = 0;
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) {
      std::array<int, 3> pa = a.At(x, y), pb = b.At(x, y);
      for (int c = 0; c < 3; c++)
        if (std::abs(pa[size_t(c)] - pb[size_t(c)]) > tolerance) {
          // Leaving the channel loop here counts a pixel once, even when all three channels
          // differ.
          count++;
          break;
        }
    }
  return count;
}

int LitPixels(const Frame& frame) {
  int count = 0;
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) {
      std::array<int, 3> p = frame.At(x, y);
      // The frame is cleared to black, so a channel sum above 30 means something was drawn; (10,
      // 10, 10) still counts as background.
      if (p[0] + p[1] + p[2] > 30) count++;
    }
  return count;
}

class GLDriverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Tests touch GL before their first driver exists.
    OpenHeadlessGraphics(kWidth, kHeight, "test");
    // Another suite in the same program may already have made the default materials. They are
    // created here when missing, and the flag records that this suite has to destroy them.
    if (!DefaultMaterial) {
      CreateDefaultMaterials();
      ownsDefaultMaterials = true;
    }
  }

  static void TearDownTestSuite() {
    // Comes before the context closes, because components may delete GL objects as they go and
    // that needs a live context.
    if (ownsDefaultMaterials) DestroyDefaultMaterials();
    ownsDefaultMaterials = false;
    CloseHeadlessGraphics();
  }

  void TearDown() override {
    for (GLuint program : programs) glDeleteProgram(program);
    // A program deleted while selected lives on until it is unselected, so this completes the
    // deletions above. The test of the pointer covers the case where the entry points were not
    // loaded.
    if (glUseProgram) glUseProgram(0);
    // A TShader deletes its program when it goes, so some of the deletions above
    // name programs that are gone; their errors are not the next test's business.
    while (glGetError && glGetError() != GL_NO_ERROR) {
    }
  }

  static std::unique_ptr<TGLDriverBase> NewDriver(uint8_t pipeline) {
    std::unique_ptr<TGLDriverBase> driver(CreateDriver(pipeline));
    // Sets the shared context up again and applies DefaultMaterial, which therefore has to exist
    // by now. The caller owns the driver.
    InitGraphicsState(*driver);
    glViewport(0, 0, kWidth, kHeight);
    return driver;
  }

  // The projection maps the square -1..1 onto the whole window.
  static void StandardView(TGLDriverBase& driver) {
    driver.MatrixMode(kMatrixModeProjection);
    driver.LoadIdentity();
    driver.Ortho(-1, 1, -1, 1, -1, 1);
    // Model view is left as the current mode, so a test's Translate, Rotate and Scale calls after
    // this move the object and not the projection.
    driver.MatrixMode(kMatrixModeModelView);
    driver.LoadIdentity();
  }

  static void ClearFrame() {
    glClearColor(0, 0, 0, 1);
    // glClear obeys the depth write mask, so the depth buffer is cleared here only if the material
    // in force has its ZBuffer on.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }

  static Frame ReadFrame() {
    Frame frame;
    // Rows must follow one another without padding, since Frame::At computes its offsets that way.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, frame.rgba.data());
    return frame;
  }

  // A compile error is recorded as a test failure, but the stage is returned all the same, so the
  // caller can attach and delete it as usual. The caller owns it.
  static GLuint CompileStage(GLenum kind, const char* source) {
    GLuint stage = glCreateShader(kind);
    glShaderSource(stage, 1, &source, nullptr);
    glCompileShader(stage);
    GLint ok = 0;
    glGetShaderiv(stage, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      char log[1024] = {};
      glGetShaderInfoLog(stage, sizeof log, nullptr, log);
      ADD_FAILURE() << "shader does not compile: " << log;
    }
    return stage;
  }

  // A TShader whose program is built and linked the way the materials do it.
  std::unique_ptr<TShader> LinkShader(TGLDriverBase& driver, const char* vertexSource, const char* fragmentSource) {
    auto shader = Make<TShader>(kShaderClassId);
    GLuint program = glCreateProgram();
    // Noted before anything can fail, so that TearDown deletes the program even if compiling or
    // linking goes wrong.
    programs.push_back(program);
    shader->ProgramHandle = int32_t(program);
    GLuint vertex = CompileStage(GL_VERTEX_SHADER, vertexSource);
    GLuint fragment = CompileStage(GL_FRAGMENT_SHADER, fragmentSource);
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    // Attribute locations chosen for a program take effect at its next link, so the driver's first
    // hook has to run before glLinkProgram. The second one runs after it because uniform locations
    // can be asked for only once a program is linked.
    driver.BeforeLinkShader(*shader);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
      char log[1024] = {};
      glGetProgramInfoLog(program, sizeof log, nullptr, log);
      ADD_FAILURE() << "program does not link: " << log;
    }
    // While attached to the program the stages are merely marked for deletion; they go when the
    // program does.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    driver.AfterLinkShader(*shader);
    return shader;
  }

  // Selects the program, then lets the driver feed it.
  static void Use(TGLDriverBase& driver, TShader& shader) {
    // Uniform values go to the program that is selected, so this has to come before the driver
    // hands over its matrices and colour.
    glUseProgram(GLuint(shader.ProgramHandle));
    driver.SetCurrentShader(&shader);
  }

  static Matrix4 UniformMatrix(const TShader& shader, int32_t location) {
    Matrix4 m;
    glGetUniformfv(GLuint(shader.ProgramHandle), location, m.m);
    return m;
  }

  static std::unique_ptr<TMaterial> UnlitMaterial() {
    auto material = Make<TMaterial>(kMaterialClassId);
    // Without lighting the fixed pipeline passes vertex colours through unchanged, which makes its
    // pixels comparable with those of a shader that does no lighting.
    material->Light = 0;
    return material;
  }

  // A square of side 1 with a colour per corner: red, green, blue, white.
  static std::unique_ptr<TMesh> ColoredQuad(bool dynamic) {
    auto mesh = Make<TMesh>(kMeshClassId);
    mesh->CreateData(4, 2, false, true);
    const Vector3 corners[4] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
    // Red is in the lowest byte and alpha in the highest, so 0xff0000ff is opaque red and
    // 0xffff0000 opaque blue.
    const PackedColor colors[4] = {0xff0000ff, 0xff00ff00, 0xffff0000, 0xffffffff};
    for (int i = 0; i < 4; i++) {
      mesh->Vertices[i] = corners[i];
      mesh->Colors[i] = colors[i];
    }
    // Both triangles run counter-clockwise seen from +z, the GL's default front side; the other
    // way round, back-face culling would remove them.
    const int32_t indices[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; i++) mesh->Indices[i] = indices[i];
    mesh->ComputeNormals();
    // Set last, because CreateData turns the flag off. It decides whether the mesh is drawn from
    // buffers or straight from client memory.
    mesh->IsDynamic = dynamic;
    return mesh;
  }

  std::vector<GLuint> programs;
  static inline bool ownsDefaultMaterials = false;
};

// The driver finds its inputs by these names, so renaming position, color or
// modelViewProjectionMatrix would leave the variable without data. The version line opens the
// string because GLSL allows nothing but blanks and comments before it.
const char* const kColorVertexShader = R"(#version 120
attribute vec3 position;
attribute vec4 color;
uniform mat4 modelViewProjectionMatrix;
varying vec4 vColor;
void main() {
  vColor = color;
  gl_Position = modelViewProjectionMatrix * vec4(position, 1.0);
})";

const char* const kColorFragmentShader = R"(#version 120
varying vec4 vColor;
void main() { gl_FragColor = vColor; })";

TEST_F(GLDriverTest, EveryEntryPointResolvesAndEveryCapabilityIsThere) {
  auto driver = NewDriver(0);
  EXPECT_TRUE(ShadersSupported);
  EXPECT_TRUE(MultiTextureSupported);
  EXPECT_TRUE(BufferObjectsSupported);
  EXPECT_TRUE(FramebuffersSupported);
// Handed to the lists of GL functions, which expand it once per name; #name puts the function that
// did not resolve into the failure message.
#define VOXA_EXPECT_RESOLVED(name) EXPECT_NE(reinterpret_cast<void*>(name), nullptr) << #name;
  VOXA_GL_LIBRARY_FUNCTIONS(VOXA_EXPECT_RESOLVED)
  VOXA_GL_EXTENSION_FUNCTIONS(VOXA_EXPECT_RESOLVED)
  VOXA_GL_EXTRA_FUNCTIONS(VOXA_EXPECT_RESOLVED)
#undef VOXA_EXPECT_RESOLVED
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLDriverTest, InitialStateAppliesTheDefaultMaterialAndLightsOnlyTheFixedPipeline) {
  for (uint8_t pipeline : {0, 1}) {
    SCOPED_TRACE(int(pipeline));
    // These four are set against what pipeline 0 should end up with, so the checks below see what
    // the initial setup does and not what was left over. For pipeline 1, lighting and colour
    // material have to stay off.
    glDisable(GL_LIGHTING);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    auto driver = NewDriver(pipeline);
    EXPECT_EQ(driver->Kind, pipeline);
    EXPECT_EQ(driver->CurrentMaterial, DefaultMaterial);
    EXPECT_EQ(dynamic_cast<TGLDriverProgrammable*>(driver.get()) != nullptr, pipeline == 1);
    EXPECT_EQ(glIsEnabled(GL_LIGHTING), pipeline == 0 ? GL_TRUE : GL_FALSE);
    EXPECT_EQ(glIsEnabled(GL_COLOR_MATERIAL), pipeline == 0 ? GL_TRUE : GL_FALSE);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_NORMALIZE));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    GLint depthFunc = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    EXPECT_EQ(depthFunc, GL_LEQUAL);
  }
  // Other values build the fixed-function driver but skip what belongs to pipeline 0.
  glDisable(GL_LIGHTING);
  auto other = NewDriver(2);
  EXPECT_NE(dynamic_cast<TGLDriverFixed*>(other.get()), nullptr);
  EXPECT_EQ(other->Kind, 2);
  EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
}

// The same sequence of matrix operations on both drivers gives the same matrices;
// the fixed-function one is the GL's own arithmetic.
TEST_F(GLDriverTest, ProgrammableMatricesMatchTheFixedFunctionOnes) {
  using Steps = void (*)(TGLDriverBase&);
  const std::pair<const char*, Steps> cases[] = {
      {"translate, rotate, scale",
       [](TGLDriverBase& d) {
         d.Translate(1, -2, 3);
         d.Rotate(30, 1, 0, 0);
         d.Rotate(-45, 0, 1, 0);
         d.Rotate(120, 0, 0, 1);
         d.Scale(2, 3, 0.5f);
       }},
      {"ortho",
       [](TGLDriverBase& d) {
         d.MatrixMode(kMatrixModeProjection);
         d.Ortho(-4, 4, -3, 3, 0.5f, 100);
         d.MatrixMode(kMatrixModeModelView);
       }},
      {"perspective",
       [](TGLDriverBase& d) {
         d.MatrixMode(kMatrixModeProjection);
         d.Perspective(60, 4.0f / 3, 0.1f, 100);
         d.MatrixMode(kMatrixModeModelView);
         d.Translate(0, 0, -5);
       }},
      {"texture matrix",
       [](TGLDriverBase& d) {
         d.MatrixMode(kMatrixModeTexture);
         d.Translate(0.75f, 0.5f, 0);
         d.Scale(2, 0.5f, 1);
         d.Rotate(90, 0, 0, 1);
         d.Translate(-0.5f, -0.5f, 0);
         d.MatrixMode(kMatrixModeModelView);
       }},
      {"push and pop",
       [](TGLDriverBase& d) {
         d.Translate(1, 0, 0);
         d.PushMatrix();
         d.Rotate(90, 0, 1, 0);
         d.PushMatrix();
         d.Scale(3, 3, 3);
         d.PopMatrix();
         d.Translate(0, 2, 0);
         d.PopMatrix();
         // What lies between the outer push and pop drops out: the result is a scale of 2 with the
         // translation (1, 0, 0). A pop that went one level wrong would leave a turn or a shift by
         // 2 behind.
         d.Scale(2, 2, 2);
       }},
      {"set matrix, then multiply",
       [](TGLDriverBase& d) {
         // The 0.5 in the bottom row makes this more than a rotation, scale and shift, so the
         // later scaling also has to treat the fourth row correctly.
         d.SetMatrix(1, Columns({1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0.5f, 4, 5, 6, 1}));
         d.SetMatrix(0, Columns({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1}));
         d.Rotate(45, 0, 0, 1);
         d.MatrixMode(kMatrixModeProjection);
         d.Scale(1, -1, 1);
         d.MatrixMode(kMatrixModeModelView);
       }},
  };

  auto fixed = NewDriver(0);
  auto programmable = NewDriver(1);
  for (const auto& [name, steps] : cases) {
    SCOPED_TRACE(name);
    // The fixed driver's matrices are read after the programmable one has run the same steps, so
    // the latter must keep its own matrices off the GL's stacks.
    for (TGLDriverBase* driver : {fixed.get(), programmable.get()}) {
      // Model view comes last, so it is the current mode when the steps begin; some of them start
      // with Translate and no MatrixMode.
      for (uint32_t mode : {kMatrixModeProjection, kMatrixModeTexture, kMatrixModeModelView}) {
        driver->MatrixMode(mode);
        driver->LoadIdentity();
      }
      steps(*driver);
    }
    for (int mode = 0; mode < 3; mode++) {
      Matrix4 expected, actual;
      fixed->GetMatrix(mode, expected);
      programmable->GetMatrix(mode, actual);
      EXPECT_TRUE(MatrixNear(actual, expected)) << "mode " << mode;
    }
  }
  GLint stackDepth = 0;
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &stackDepth);
  // The GL's stack starts at depth 1, so this shows that the pushes and pops reached it in
  // balance.
  EXPECT_EQ(stackDepth, 1);
}

TEST_F(GLDriverTest, ShaderReceivesProjectionTimesModelViewAndTheColour) {
  auto driver = NewDriver(1);
  auto& programmable = static_cast<TGLDriverProgrammable&>(*driver);
  auto withMvp = LinkShader(*driver, R"(#version 120
attribute vec3 position;
uniform mat4 modelViewProjectionMatrix;
void main() { gl_Position = modelViewProjectionMatrix * vec4(position, 1.0); })",
                            R"(#version 120
uniform vec4 globalColor;
void main() { gl_FragColor = globalColor; })");
  auto withoutMvp = LinkShader(*driver, R"(#version 120
attribute vec3 position;
uniform mat4 modelViewMatrix;
uniform mat4 projectionMatrix;
void main() { gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0); })",
                               R"(#version 120
void main() { gl_FragColor = vec4(1.0); })");
  ASSERT_GE(withMvp->MvpLocation, 0);
  ASSERT_GE(withMvp->GlobalColorLocation, 0);
  // The location is -1 for a uniform the program does not have; this shader declares the combined
  // matrix alone, the next one the two separate ones.
  EXPECT_EQ(withMvp->ModelViewLocation, -1);
  EXPECT_EQ(withoutMvp->MvpLocation, -1);
  ASSERT_GE(withoutMvp->ModelViewLocation, 0);

  // Not symmetric, and not interchangeable with the model view matrix, so multiplying in the wrong
  // order or transposing would give other numbers.
  const Matrix4 projection = Columns({1.5f, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1, -1, 0.25f, 0, -0.5f, 0});
  driver->SetMatrix(1, projection);
  driver->MatrixMode(kMatrixModeModelView);
  driver->LoadIdentity();
  driver->Translate(1, 2, 3);
  driver->Rotate(90, 0, 0, 1);
  driver->SetColor({0.25f, 0.5f, 0.75f, 1});
  Use(*driver, *withMvp);

  const Matrix4 modelView = Columns({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1});
  EXPECT_TRUE(MatrixNear(UniformMatrix(*withMvp, withMvp->MvpLocation), Product(projection, modelView)));
  // Uploading the combined matrix is what clears both flags, since it takes in the model view and
  // the projection at once.
  EXPECT_EQ(programmable.MatrixDirty[0], 0);
  EXPECT_EQ(programmable.MatrixDirty[1], 0);
  float color[4] = {};
  glGetUniformfv(GLuint(withMvp->ProgramHandle), withMvp->GlobalColorLocation, color);
  EXPECT_FLOAT_EQ(color[1], 0.5f);
  EXPECT_FLOAT_EQ(color[2], 0.75f);

  // A shader without the combined matrix leaves the flags for the next one that has it.
  const Matrix4 moved = Columns({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, -1, 0, 4, 1});
  driver->SetMatrix(0, moved);
  Use(*driver, *withoutMvp);
  EXPECT_EQ(programmable.MatrixDirty[0], 1);
  EXPECT_TRUE(MatrixNear(UniformMatrix(*withoutMvp, withoutMvp->ModelViewLocation), moved, 0));
  EXPECT_TRUE(MatrixNear(UniformMatrix(*withoutMvp, withoutMvp->ProjectionLocation), projection, 0));
  // If the shader in between had cleared the flag, this one would keep the product made with the
  // earlier model view matrix.
  Use(*driver, *withMvp);
  EXPECT_TRUE(MatrixNear(UniformMatrix(*withMvp, withMvp->MvpLocation), Product(projection, moved)));
}

TEST_F(GLDriverTest, BuffersAreUploadedOnceAndFreedWithTheData) {
  auto driver = NewDriver(0);
  auto mesh = Make<TMesh>(kMeshClassId);
  mesh->CreateData(3, 1, true, true);
  PrepareMesh(*mesh);
  ASSERT_NE(mesh->VboHandles[0], 0u);
  ASSERT_NE(mesh->VboHandles[1], 0u);
  // The arrays lie one after another in a single buffer. Three positions of 12 bytes put the
  // normals at 36, three normals put the colours at 72, and three colours of 4 bytes put the
  // texture coordinates at 84.
  EXPECT_EQ(mesh->NormalsOffset, 36);
  EXPECT_EQ(mesh->ColorsOffset, 72);
  EXPECT_EQ(mesh->TexCoordsOffset, 84);
  EXPECT_TRUE(glIsBuffer(mesh->VboHandles[0]));
  GLint bound = -1;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
  EXPECT_EQ(bound, 0) << "a later client-memory draw would read from the buffer";
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &bound);
  EXPECT_EQ(bound, 0);

  const uint32_t first = mesh->VboHandles[0];
  PrepareMesh(*mesh);
  // An unchanged mesh keeps its buffer; a new handle would mean it was uploaded again for every
  // draw.
  EXPECT_EQ(mesh->VboHandles[0], first);

  // Another size replaces the arrays, so the buffer made from the old ones has to go with them.
  // Handle 0 then tells PrepareMesh to upload anew.
  mesh->CreateData(4, 2, false, false);
  EXPECT_EQ(mesh->VboHandles[0], 0u);
  EXPECT_FALSE(glIsBuffer(first));

  PrepareMesh(*mesh);
  EXPECT_NE(mesh->VboHandles[0], 0u);
  // Four positions and four normals of 12 bytes each: 48 + 48 = 96.
  EXPECT_EQ(mesh->ColorsOffset, 96) << "without colours or texture coordinates the layout ends after the normals";
  mesh->ResetGpuResources();
  EXPECT_EQ(mesh->VboHandles[0], 0u);

  auto dynamic = Make<TMesh>(kMeshClassId);
  dynamic->CreateData(3, 1, false, false);
  dynamic->IsDynamic = 1;
  PrepareMesh(*dynamic);
  // A dynamic mesh gets no buffer, since its arrays are expected to change; it is drawn from
  // client memory.
  EXPECT_EQ(dynamic->VboHandles[0], 0u);
}

TEST_F(GLDriverTest, PrepareRefreshesFromTheProducersOnlyWhenNeeded) {
  auto driver = NewDriver(0);
  auto mesh = Make<TMesh>(kMeshClassId);
  auto* producer = new TriangleProducer();
  mesh->Producers->AddComponent(producer);

  PrepareMesh(*mesh);
  EXPECT_EQ(producer->Runs, 1);
  ASSERT_EQ(mesh->VerticesCount, 3);
  EXPECT_NE(mesh->VboHandles[0], 0u);
  PrepareMesh(*mesh);
  // The data is up to date after the first call, so the producers must not run again until
  // something reports a change. Both the mesh and its producer list can do so, as the next two
  // steps show.
  EXPECT_EQ(producer->Runs, 1);

  mesh->Change();
  PrepareMesh(*mesh);
  EXPECT_EQ(producer->Runs, 2);
  EXPECT_NE(mesh->VboHandles[0], 0u);
  mesh->Producers->Change();
  PrepareMesh(*mesh);
  EXPECT_EQ(producer->Runs, 3);

  // With nothing produced there is nothing to upload or draw.
  auto empty = Make<TMesh>(kMeshClassId);
  PrepareMesh(*empty);
  EXPECT_EQ(empty->VboHandles[0], 0u);
  // There is no result to compare: drawing a mesh without vertices or a buffer just has to return.
  driver->RenderMesh(*empty);
}

TEST_F(GLDriverTest, BothDriversAndBothMeshPathsDrawTheSamePixels) {
  auto unlit = UnlitMaterial();
  std::vector<std::pair<std::string, Frame>> frames;
  for (uint8_t pipeline : {0, 1}) {
    auto driver = NewDriver(pipeline);
    std::unique_ptr<TShader> shader;
    if (pipeline == 1) shader = LinkShader(*driver, kColorVertexShader, kColorFragmentShader);
    for (bool dynamic : {false, true}) {
      auto mesh = ColoredQuad(dynamic);
      UseMaterial(*driver, unlit.get());
      StandardView(*driver);
      driver->Translate(0.1f, -0.05f, 0);
      driver->Rotate(30, 0, 0, 1);
      driver->Scale(1.2f, 0.9f, 1);
      // Comes after the matrix calls because the driver hands its matrices over when the shader
      // becomes current, and after UseMaterial because a material without a shader may unselect
      // the program.
      if (shader) Use(*driver, *shader);
      ClearFrame();
      driver->RenderMesh(*mesh);
      // Confirms that the intended path was taken, as two frames drawn the same way would prove
      // nothing.
      EXPECT_EQ(mesh->VboHandles[0] != 0, !dynamic);
      frames.emplace_back(std::string(pipeline ? "programmable" : "fixed") + (dynamic ? " client arrays" : " buffers"),
                          ReadFrame());
      EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << frames.back().first;
    }
    // The shader and the driver are destroyed at the end of this round, so the program is
    // unselected and the shared default material put back first.
    glUseProgram(0);
    UseMaterial(*driver, DefaultMaterial);
  }

  const Frame& reference = frames[0].second;
  // The quad measures 1.2 by 0.9 units, about 1.2 * 32 * 0.9 * 24 = 829 pixels, so 600 leaves room
  // for edges. Its centre (0.1, -0.05) falls on 1.1 * 32 = 35.2 and 0.95 * 24 = 22.8, the pixel
  // (35, 22) tested below.
  EXPECT_GT(LitPixels(reference), 600);
  EXPECT_TRUE(PixelNear(reference, 1, 1, {0, 0, 0}));
  EXPECT_TRUE(PixelNear(reference, 62, 46, {0, 0, 0}));
  // The centre lies on the diagonal from the red to the blue corner.
  EXPECT_TRUE(PixelNear(reference, 35, 22, {128, 0, 128}, 24));
  // Of the 3072 pixels 8 may differ, because pixels on the slanted edges can fall either way
  // through rounding.
  for (size_t i = 1; i < frames.size(); i++)
    EXPECT_LE(DifferingPixels(frames[i].second, reference), 8) << frames[i].first << " vs " << frames[0].first;
}

TEST_F(GLDriverTest, UnitQuadPutsTexCoordOriginAtItsLowerLeftCorner) {
  // 2 x 2 texels: red at (0, 0), green at (1, 0), blue at (0, 1), white at (1, 1).
  const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
  // The default minifying filter expects mipmaps, and without them the texture would count as
  // incomplete. Nearest filtering also keeps the four texel colours from blending, so a probe sees
  // a pure colour.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

  auto unlit = UnlitMaterial();
  for (uint8_t pipeline : {0, 1}) {
    SCOPED_TRACE(int(pipeline));
    auto driver = NewDriver(pipeline);
    UseMaterial(*driver, unlit.get());
    std::unique_ptr<TShader> shader;
    if (pipeline == 1) {
      shader = LinkShader(*driver, R"(#version 120
attribute vec2 position;
attribute vec2 texCoord;
uniform mat4 modelViewProjectionMatrix;
varying vec2 vTexCoord;
void main() {
  vTexCoord = texCoord;
  gl_Position = modelViewProjectionMatrix * vec4(position, 0.0, 1.0);
})",
                          R"(#version 120
uniform sampler2D tex1;
varying vec2 vTexCoord;
void main() { gl_FragColor = texture2D(tex1, vTexCoord); })");
    }
    StandardView(*driver);
    if (shader) Use(*driver, *shader);
    glActiveTexture(GL_TEXTURE0);
    // Bound after UseMaterial, which manages the units itself and has no texture to put there.
    // Enabling GL_TEXTURE_2D matters to the fixed pipeline; a shader samples without it.
    glBindTexture(GL_TEXTURE_2D, texture);
    glEnable(GL_TEXTURE_2D);
    ClearFrame();
    DrawUnitQuad(*driver);
    glDisable(GL_TEXTURE_2D);
    Frame frame = ReadFrame();

    // The quad covers x 16..47 and y 12..35 of the 64 x 48 window.
    EXPECT_TRUE(PixelNear(frame, 18, 14, {255, 0, 0}));
    EXPECT_TRUE(PixelNear(frame, 45, 14, {0, 255, 0}));
    EXPECT_TRUE(PixelNear(frame, 18, 33, {0, 0, 255}));
    EXPECT_TRUE(PixelNear(frame, 45, 33, {255, 255, 255}));
    // These four probes sit two pixels outside the left, right, bottom and top edges, so a quad
    // that is too large or shifted is noticed.
    EXPECT_TRUE(PixelNear(frame, 14, 24, {0, 0, 0}));
    EXPECT_TRUE(PixelNear(frame, 49, 24, {0, 0, 0}));
    EXPECT_TRUE(PixelNear(frame, 32, 10, {0, 0, 0}));
    EXPECT_TRUE(PixelNear(frame, 32, 37, {0, 0, 0}));
    glUseProgram(0);
    UseMaterial(*driver, DefaultMaterial);
  }
  glDeleteTextures(1, &texture);
}

TEST_F(GLDriverTest, MaterialsSwitchOnlyTheStateThatDiffers) {
  auto driver = NewDriver(0);
  auto special = Make<TMaterial>(kMaterialClassId);
  // The settings differ from the defaults on purpose, so that switching to this material and back
  // has to change each piece of state checked by expectState.
  special->Light = 0;
  special->ZBuffer = 0;
  special->DrawBackFace = 1;
  special->Shading = 2;
  special->WireframeWidth = 3;
  special->Blend = 2;
  special->Color = {0.5f, 0.25f, 1, 1};

  auto expectState = [](bool lit, bool zbuffer, bool culled, GLint polygonMode, float lineWidth, bool blended) {
    EXPECT_EQ(glIsEnabled(GL_LIGHTING), lit ? GL_TRUE : GL_FALSE);
    GLint value = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &value);
    // Turning ZBuffer off does not disable the depth test: the comparison becomes GL_ALWAYS and
    // writing stops, so the material draws over everything and leaves the depths alone.
    EXPECT_EQ(value, zbuffer ? GL_LEQUAL : GL_ALWAYS);
    glGetIntegerv(GL_DEPTH_WRITEMASK, &value);
    EXPECT_EQ(value, zbuffer ? GL_TRUE : GL_FALSE);
    EXPECT_EQ(glIsEnabled(GL_CULL_FACE), culled ? GL_TRUE : GL_FALSE);
    // The GL returns two values here, front and back, so a single integer would be overrun.
    GLint modes[2] = {};
    glGetIntegerv(GL_POLYGON_MODE, modes);
    EXPECT_EQ(modes[0], polygonMode);
    EXPECT_EQ(modes[1], polygonMode);
    float width = 0;
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(width, lineWidth);
    EXPECT_EQ(glIsEnabled(GL_BLEND), blended ? GL_TRUE : GL_FALSE);
  };

  UseMaterial(*driver, special.get());
  expectState(false, false, false, GL_LINE, 3, true);
  GLint factor = 0;
  glGetIntegerv(GL_BLEND_SRC_RGB, &factor);
  EXPECT_EQ(factor, GL_SRC_ALPHA);
  glGetIntegerv(GL_BLEND_DST_RGB, &factor);
  EXPECT_EQ(factor, GL_ONE);
  float color[4] = {};
  glGetFloatv(GL_CURRENT_COLOR, color);
  EXPECT_EQ(color[1], 0.25f);

  // The same material again sets the colour and nothing else.
  glEnable(GL_CULL_FACE);
  special->Color.g = 0.75f;
  UseMaterial(*driver, special.get());
  // Culling was switched on behind the driver's back and stays on, which shows that the driver
  // compares materials and does not ask the GL.
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  glGetFloatv(GL_CURRENT_COLOR, color);
  EXPECT_EQ(color[1], 0.75f);
  // Puts the GL back to what the current material asks for, so the driver's picture of the state
  // is right again before the next switch.
  glDisable(GL_CULL_FACE);

  // Back to filled polygons: the line width returns to 1, and the new material's
  // width is applied only where it differs from the old one's.
  auto filled = Make<TMaterial>(kMaterialClassId);
  filled->WireframeWidth = 3;
  UseMaterial(*driver, filled.get());
  expectState(true, true, true, GL_FILL, 1, false);

  UseMaterial(*driver, DefaultMaterial);
  expectState(true, true, true, GL_FILL, 1, false);

  // Blend value, source factor, destination factor. The value 2 was checked above, and 9 ends up
  // with the same factors as 6.
  const std::array<GLenum, 3> blendFactors[] = {
      {1, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}, {3, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR},
      {4, GL_SRC_ALPHA_SATURATE, GL_ONE},        {5, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA},
      {6, GL_ONE, GL_ONE_MINUS_SRC_ALPHA},       {9, GL_ONE, GL_ONE_MINUS_SRC_ALPHA}};
  for (const auto& [blend, source, destination] : blendFactors) {
    auto blended = Make<TMaterial>(kMaterialClassId);
    blended->Blend = uint8_t(blend);
    UseMaterial(*driver, blended.get());
    EXPECT_TRUE(glIsEnabled(GL_BLEND)) << blend;
    glGetIntegerv(GL_BLEND_SRC_RGB, &factor);
    EXPECT_EQ(GLenum(factor), source) << blend;
    glGetIntegerv(GL_BLEND_DST_RGB, &factor);
    EXPECT_EQ(GLenum(factor), destination) << blend;
    // The driver remembers its current material by pointer, so it is moved off this one before the
    // end of the round destroys it.
    UseMaterial(*driver, DefaultMaterial);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
  }

  // A kept colour is left alone; null clears the cache so the next material applies in full.
  auto keeping = Make<TMaterial>(kMaterialClassId);
  keeping->KeepColor = 1;
  // Black differs from the colour set by hand on the next line, so a driver that ignored KeepColor
  // would be caught.
  keeping->Color = {0, 0, 0, 1};
  glColor4fv(std::array<float, 4>{0.2f, 0.4f, 0.6f, 1}.data());
  UseMaterial(*driver, keeping.get());
  glGetFloatv(GL_CURRENT_COLOR, color);
  EXPECT_FLOAT_EQ(color[2], 0.6f);
  UseMaterial(*driver, nullptr);
  EXPECT_EQ(driver->CurrentMaterial, nullptr);
  // Both the previous material and the default one cull back faces, so a switch by difference
  // would leave culling off. That it comes back on proves the full application after null.
  glDisable(GL_CULL_FACE);
  UseMaterial(*driver, DefaultMaterial);
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
}

// Texture units, shaders --------------------------------------------------------

Matrix4 TextureMatrixOfUnit(int unit) {
  // The texture matrix belongs to the active unit, so the unit has to be selected for the query.
  // Unit 0 is made active again afterwards, since code that binds textures without choosing a unit
  // relies on it.
  glActiveTexture(GLenum(GL_TEXTURE0 + unit));
  Matrix4 m;
  glGetFloatv(GL_TEXTURE_MATRIX, m.m);
  glActiveTexture(GL_TEXTURE0);
  return m;
}

bool Texturing(int unit) {
  glActiveTexture(GLenum(GL_TEXTURE0 + unit));
  const bool enabled = glIsEnabled(GL_TEXTURE_2D);
  glActiveTexture(GL_TEXTURE0);
  return enabled;
}

TEST_F(GLDriverTest, TextureUnitsFollowTheMaterialAndExtraUnitsSwitchOff) {
  auto driver = NewDriver(0);
  auto target = Make<TRenderTarget>(int(TRenderTarget::kClassId));
  // No real texture is needed: nothing is drawn, and the test reads just the enable flags and the
  // texture matrices.
  target->TextureHandle = 0;
  auto three = Make<TMaterial>(kMaterialClassId);
  for (int unit = 0; unit < 3; unit++) {
    auto* texture = Create<TMaterialTexture>(three->Textures);
    texture->RenderTarget = target.get();
    texture->TextureRotate = 0.25f;
  }
  UseMaterial(*driver, three.get());
  for (int unit = 0; unit < 3; unit++) {
    EXPECT_TRUE(Texturing(unit)) << unit;
    // A quarter turn about the default origin (0.5, 0.5): (1, 0.5) goes to (0.5, 1).
    const Vector3 turned = TransformPoint(TextureMatrixOfUnit(unit), {1, 0.5f, 0});
    // Relative to the origin the point is (0.5, 0); a quarter turn makes it (0, 0.5), and adding
    // the origin back gives (0.5, 1).
    EXPECT_NEAR(turned.x, 0.5f, 1e-6f) << unit;
    EXPECT_NEAR(turned.y, 1, 1e-6f) << unit;
  }
  GLint active = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  EXPECT_EQ(active, GL_TEXTURE0) << "the loop ends on unit 0";

  auto one = Make<TMaterial>(kMaterialClassId);
  Create<TMaterialTexture>(one->Textures)->RenderTarget = target.get();
  UseMaterial(*driver, one.get());
  EXPECT_TRUE(Texturing(0));
  for (int unit : {1, 2}) {
    EXPECT_FALSE(Texturing(unit)) << unit;
    // A matrix left behind on a switched-off unit would distort the texture of the next material
    // that uses it.
    EXPECT_TRUE(MatrixNear(TextureMatrixOfUnit(unit), IdentityMatrix())) << unit;
  }
  // The materials are declared after the driver and so destroyed before it; this keeps the driver
  // from holding a pointer to one of them.
  UseMaterial(*driver, DefaultMaterial);
  EXPECT_FALSE(Texturing(0));
}

GLint TextureOfUnit(int unit) {
  glActiveTexture(GLenum(GL_TEXTURE0 + unit));
  GLint name = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
  glActiveTexture(GL_TEXTURE0);
  return name;
}

std::unique_ptr<TKBitmap> SolidBitmap(Color color) {
  std::unique_ptr<TKBitmap> bitmap(Create<TKBitmap>());
  // Nothing is drawn yet. The producer added below runs when the bitmap is first needed, which the
  // next test arranges to happen in the middle of a material switch.
  bitmap->Width = bitmap->Height = 8;
  auto* rect = Create<TBitmapRect>(bitmap->Producers);
  rect->UseBlankSource = 1;
  rect->Color = color;
  // The corners -1 and 1 span the whole bitmap, so every pixel gets the colour.
  rect->Area = {-1, -1, 1, 1};
  return bitmap;
}

// A bitmap made while a material binds it (its first use, or the first after a
// graphics reset) is drawn on a clean slate, whatever the previous material left
// on the units, and the material's program stays selected when the previous
// material had the same shader.
TEST_F(GLDriverTest, ABitmapMadeWhileAMaterialBindsItIgnoresThePreviousMaterial) {
  for (uint8_t pipeline : {0, 1}) {
    auto driver = NewDriver(pipeline);
    auto shader = Make<TShader>(kShaderClassId);
    shader->VertexShaderSource = kColorVertexShader;
    shader->FragmentShaderSource = kColorFragmentShader;
    auto blue = SolidBitmap({0, 0, 1, 1});
    auto previous = UnlitMaterial();
    previous->Shader = shader.get();
    // Leaves a blue texture on units 0 and 1, the two units on which the red bitmap is then made
    // in turn.
    for (int unit = 0; unit < 2; unit++) Create<TMaterialTexture>(previous->Textures)->Texture = blue.get();
    for (int redUnit : {0, 1}) {
      auto red = SolidBitmap({1, 0, 0, 1});
      auto next = UnlitMaterial();
      next->Shader = shader.get();
      // With redUnit 1, unit 0 gets an entry without a texture, so the red bitmap is made after
      // another unit has already been handled.
      for (int unit = 0; unit <= redUnit; unit++) Create<TMaterialTexture>(next->Textures);
      static_cast<TMaterialTexture*>(next->Textures->At(redUnit))->Texture = red.get();
      // The second round repeats the first after ResetGpuResources at the end of the loop has
      // dropped the bitmap's texture, so it has to be drawn again.
      for (const char* when : {"first use", "after a reset"}) {
        const std::string name =
            std::string(when) + ", unit " + std::to_string(redUnit) + ", pipeline " + std::to_string(pipeline);
        UseMaterial(*driver, previous.get());
        UseMaterial(*driver, next.get());
        GLint program = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        EXPECT_EQ(GLuint(program), GLuint(shader->ProgramHandle)) << name;
        // Drawing the bitmap uses the GL itself, so the unit, its enable flag and the program must
        // be right again once the material is applied.
        EXPECT_EQ(TextureOfUnit(redUnit), red->Handle) << name;
        EXPECT_TRUE(Texturing(redUnit)) << name;
        const std::vector<float> pixels = red->GetPixelsRGBA();
        // Had the leftover blue texture modulated the drawing, (1, 0, 0) times (0, 0, 1) would
        // have given black.
        EXPECT_EQ(std::vector<float>(pixels.begin(), pixels.begin() + 4), (std::vector<float>{1, 0, 0, 1})) << name;
        UseMaterial(*driver, DefaultMaterial);
        red->ResetGpuResources();
      }
    }
  }
}

TEST_F(GLDriverTest, ShadersLinkOnUseFeedTheirVariablesAndNameSamplers) {
  auto driver = NewDriver(1);
  auto material = UnlitMaterial();
  auto shader = Make<TShader>(kShaderClassId);
  shader->VertexShaderSource = kColorVertexShader;
  // All three uniforms contribute to the colour, because GLSL may drop one that does not, and its
  // value could then not be read back.
  shader->FragmentShaderSource = R"(#version 120
uniform sampler2D tex2; uniform float scale; uniform float fromScript; varying vec4 vColor;
void main() { gl_FragColor = vColor * scale * fromScript + texture2D(tex2, vec2(0.0)); })";
  auto* constant = Create<TShaderVariable>(shader->UniformVariables);
  constant->VariableName = "scale";
  constant->Value = 0.5f;
  auto* computed = Create<TShaderVariable>(shader->UniformVariables);
  computed->VariableName = "fromScript";
  computed->Value = 9;  // ignored: the expression gives the value
  // A small program that returns 0.25. The number is exact in binary, so the uniform can be
  // compared without tolerance.
  testing::CodeAssembler(computed->ValueExpression).Frame(1).Float(0.25f).Store(0).Return(true, true);
  material->Shader = shader.get();

  UseMaterial(*driver, material.get());
  const auto program = GLuint(shader->ProgramHandle);
  ASSERT_NE(program, 0u);
  GLint current = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(GLuint(current), program);
  float value = 0;
  glGetUniformfv(program, glGetUniformLocation(program, "scale"), &value);
  EXPECT_EQ(value, 0.5f);
  glGetUniformfv(program, glGetUniformLocation(program, "fromScript"), &value);
  EXPECT_EQ(value, 0.25f);
  float unit = -1;
  glGetUniformfv(program, glGetUniformLocation(program, "tex2"), &unit);
  // Sampler names count from 1 and units from 0, so tex2 reads unit 1. Starting from -1 shows that
  // the value really came from the GL.
  EXPECT_EQ(unit, 1);

  UseMaterial(*driver, DefaultMaterial);
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(current, 0);
  // A change relinks on the next use.
  shader->Change();
  UseMaterial(*driver, material.get());
  EXPECT_FALSE(shader->IsChanged);
  UseMaterial(*driver, DefaultMaterial);
}

TEST_F(GLDriverTest, ABrokenShaderIsReportedOnceWithItsPlaceAndNotUsed) {
  auto driver = NewDriver(1);
  std::unique_ptr<TKComponent> owner(CreateComponent(ClassId::TKApplication, nullptr));
  // Declared after the owner and so destroyed before it, which keeps its Shader pointer from
  // outliving the shader in the owner's list.
  auto materialOwner = Make<TMaterial>(kMaterialClassId);
  TMaterial* material = materialOwner.get();
  TKComponentList* content = GetProperty(*owner, *owner->Properties().GetByName("Content")).List;
  auto* shader = Create<TShader>(content);
  // With a second shader in the list, the index in the reported place says which of the two is
  // meant.
  Create<TShader>(content);
  shader->VertexShaderSource = kColorVertexShader;
  // Just the fragment stage is at fault, so the report has to name FragmentShaderSource and not
  // the vertex source, which compiles.
  shader->FragmentShaderSource = "#version 120\nvoid main() { gl_FragColor = undefinedThing; }";
  material->Shader = shader;

  ::testing::internal::CaptureStderr();
  for (int frame = 0; frame < 3; frame++) {
    UseMaterial(*driver, material);
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
    // Switching away makes the next round a real change of material, so the broken shader is met
    // again each time and its failure has to be remembered.
    UseMaterial(*driver, DefaultMaterial);
  }
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("TShader at $.Content[0]: compiling FragmentShaderSource failed: "), std::string::npos)
      << report;
  EXPECT_NE(report.find("undefinedThing"), std::string::npos) << "the GL's log is part of the report";
  // The inner search finds the first message and the outer one starts a character later, so any
  // second message would be found.
  EXPECT_EQ(report.find("compiling", report.find("compiling") + 1), std::string::npos) << "reported once";
}

}  // namespace
}  // namespace voxa
