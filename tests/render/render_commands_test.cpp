// The render commands against a driver that records what it is asked to do.
#include "render/render_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/component.h"
#include "render/null_driver.h"
#include "render/render_components.h"
#include "render/render_host.h"
#include "scene/meshes.h"
#include "scene/models.h"
#include "tests/support/code_assembler.h"
#include "tests/support/fixed_render_host.h"

namespace voxa {
namespace {

using testing::CodeAssembler;

// Stands in for the application: hands out the null driver.
class RecordingHost final : public testing::FixedRenderHost {
 public:
  // The member below hides the base's pointer of the same name, so the base one has to be
  // qualified. It points into this object, so a copied host would still hand out the original's
  // driver.
  RecordingHost() { FixedRenderHost::driver = &driver; }
  TNullDriver driver;
};

class RenderCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // TearDown puts this host back, also after a failed ASSERT or a test that installs a null
    // host.
    previous = GetRenderHost();
    SetRenderHost(&host);
  }
  void TearDown() override { SetRenderHost(previous); }

  // "Name(a, b, ...)" for every recorded call.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    for (const DriverCall& call : host.driver.Calls) {
      std::string text = call.name + "(";
      // Values are cut to two decimals, printed with six and shortened to five characters: 45
      // becomes "45.00", 180 becomes "180.0" and 1 becomes "1.000". A minus sign takes up one of
      // the five.
      for (size_t i = 0; i < call.arguments.size(); i++)
        text += (i ? ", " : "") + std::to_string(int(call.arguments[i] * 100) / 100.0).substr(0, 5);
      calls.push_back(text + ")");
    }
    return calls;
  }

  RecordingHost host;
  RenderHost* previous = nullptr;
};

// Rotations are in whole turns, so 0.125 becomes 45 degrees. Translate is issued even for a zero
// position; only zero angles and a unit scale are skipped.
TEST_F(RenderCommands, TransformsTranslateRotateZYXThenScaleSkippingIdentities) {
  struct Case {
    Vector3 position, rotation, scale;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {{1, 2, 3}, {0, 0, 0}, {1, 1, 1}, {"Translate(1.000, 2.000, 3.000)"}},
      {{0, 0, 0},
       {0.25f, 0.5f, 0.125f},
       {2, 1, 1},
       {"Translate(0.000, 0.000, 0.000)", "Rotate(45.00, 0.000, 0.000, 1.000)", "Rotate(180.0, 0.000, 1.000, 0.000)",
        "Rotate(90.00, 1.000, 0.000, 0.000)", "Scale(2.000, 1.000, 1.000)"}},
  };
  for (const Case& c : cases) {
    // The driver keeps adding to its list, so each case starts from an empty one.
    host.driver.Calls.clear();
    std::unique_ptr<TRenderTransform> transform(Create<TRenderTransform>());
    transform->Position = c.position;
    transform->Rotation = c.rotation;
    transform->Scale = c.scale;
    transform->Execute();
    EXPECT_EQ(Calls(), c.calls);
  }
}

TEST_F(RenderCommands, GroupsRestoreTheMatrixAroundTheirChildren) {
  std::unique_ptr<TRenderTransformGroup> group(Create<TRenderTransformGroup>());
  group->Position = {0, 1, 0};
  auto* mesh = Create<TMesh>();
  // The mesh is created outside the group and only referred to by the command, so the test has to
  // own it. The children are created into the group's list.
  std::unique_ptr<TMesh> meshOwner(mesh);
  Create<TRenderSetColor>(group->Children)->Color = {1, 0.5f, 0, 1};
  Create<TRenderMesh>(group->Children)->Mesh = mesh;
  Create<TRenderMesh>(group->Children);  // without a mesh: nothing
  group->Execute();
  // The push comes first and the pop last, with the children in list order between them. The group
  // restores only the matrix: no call sets the colour back.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"PushMatrix()", "Translate(0.000, 1.000, 0.000)",
                                               "SetColor(1.000, 0.500, 0.000, 1.000)", "RenderMesh()", "PopMatrix()"}));
}

TEST_F(RenderCommands, NetRunsItsScriptPerVertexAndReusesItsMesh) {
  std::unique_ptr<TRenderNet> net(Create<TRenderNet>());
  net->XCount = 2;
  net->YCount = 1;
  net->VertexColors = 1;
  // Vertex.z = Vertex.z + 0.1; Color.r = TexCoord.x
  CodeAssembler code(net->RenderVertexExpression);
  // Vertex.z is the third float, 8 bytes in. This address waits for Assign4 while the next line
  // loads the old value and adds 0.1.
  code.Frame(0).PropertyAddress(net.get(), "Vertex").Int(8).AddToPointer();
  code.PropertyAddress(net.get(), "Vertex").Int(8).AddToPointer().Misc(3).Float(0.1f).FloatOp(FloatOperation::Add);
  code.Assign4();
  // Red and TexCoord.x are both first in their structures, so neither address needs an offset.
  code.PropertyAddress(net.get(), "Color").PropertyAddress(net.get(), "TexCoord").Misc(3).Assign4();
  code.Return(true, false);
  net->Execute();
  ASSERT_NE(net->NetMesh, nullptr);
  const TMesh& mesh = *net->NetMesh;
  EXPECT_TRUE(mesh.IsDynamic);
  // Counts of 2 and 1 give 4 × 3 vertices, two more in each direction than the count.
  ASSERT_EQ(mesh.VerticesCount, 4 * 3);
  for (int32_t i = 0; i < mesh.VerticesCount; i++) {
    EXPECT_FLOAT_EQ(mesh.Vertices[i].z, 0.1f) << i;
    // Red is the lowest byte of the packed colour, scaled from 0..1 to 0..255 and rounded to the
    // nearest integer.
    EXPECT_EQ(mesh.Colors[i] & 0xff, uint32_t(std::lround(mesh.TexCoords[i].x * 255))) << i;
  }
  // The script lifts each vertex by the same amount, so the grid stays flat and its normal points
  // along +z.
  EXPECT_FLOAT_EQ(mesh.Normals[0].z, 1) << "normals recomputed for the lifted grid";
  const Vector3* storage = mesh.Vertices;
  net->Execute();
  // The same address means the second run filled the existing vertex array again. Starting from
  // the lifted vertices would have given z = 0.2 below.
  EXPECT_EQ(net->NetMesh->Vertices, storage);
  EXPECT_FLOAT_EQ(net->NetMesh->Vertices[0].z, 0.1f) << "rebuilt, not lifted twice";
  EXPECT_EQ(host.driver.CallsNamed("RenderMesh").size(), 2u);
}

// Taking the normal matrix before the scale keeps the factor of 3 out of it, so scaling the model
// does not change the length of its normals.
TEST_F(RenderCommands, ModelTransformTakesTheNormalMatrixBeforeTheScale) {
  std::unique_ptr<TModel> model(Create<TModel>());
  model->Position = {1, 0, 0};
  model->Rotation = {0, 0.25f, 0};
  model->Scale = {3, 3, 3};
  ApplyModelTransform(host.driver, *model);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Translate(1.000, 0.000, 0.000)", "Rotate(90.00, 0.000, 1.000, 0.000)",
                                               "UpdateNormalMatrix()", "Scale(3.000, 3.000, 3.000)"}));
  host.driver.Calls.clear();
  model->Scale = {1, 1, 1};
  ApplyModelTransform(host.driver, *model);
  EXPECT_TRUE(host.driver.CallsNamed("Scale").empty());
}

TEST_F(RenderCommands, WithoutADriverNothingHappens) {
  SetRenderHost(nullptr);
  std::unique_ptr<TRenderNet> net(Create<TRenderNet>());
  net->Execute();
  std::unique_ptr<TRenderTransform> transform(Create<TRenderTransform>());
  transform->Execute();
  // The net stops before it builds its mesh, so nothing is allocated without a driver. The host's
  // own driver still exists and shows that no call reached it.
  EXPECT_EQ(net->NetMesh, nullptr);
  EXPECT_TRUE(host.driver.Calls.empty());
}

}  // namespace
}  // namespace voxa
