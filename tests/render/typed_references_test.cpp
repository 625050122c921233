// References of a particular class written with a component of another class, as
// compiled code can (it stores references as raw memory): the renderer follows
// them as null. And text expressions whose value is not a string draw nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/component.h"
#include "core/project_reader.h"
#include "render/bitmap.h"
#include "render/null_driver.h"
#include "render/render_components.h"
#include "render/render_host.h"
#include "render/sprites.h"
#include "scene/meshes.h"
#include "tests/support/code_assembler.h"
#include "tests/support/fixed_render_host.h"
#include "vm/codes.h"
#include "vm/expressions.h"
#include "vm/variables.h"
#include "vm/vm.h"

namespace voxa {
namespace {

using testing::CodeAssembler;

// Writes component references of the wrong class into properties with VM code, then runs the
// commands that hold them and looks at what reached a recording null driver. TypedReferences
// installs the host for each test and puts the earlier one back; Make hangs new components on one
// owner, and StoreReference does the mistyped write. TextSources adds string constants and small
// hand-assembled expressions, and asks TextToDraw what a text command would show.
class NullDriverHost final : public testing::FixedRenderHost {
 public:
  // The base class has a driver pointer of the same name as the member below, so it must be
  // qualified here.
  NullDriverHost() { FixedRenderHost::driver = &driver; }
  TNullDriver driver;
};

// What "holder.Property = other;" compiles to.
void StoreReference(TKComponent* holder, const char* property, TKComponent* other) {
  TKComponentList store;
  // The property's address goes on first, then the component, and the last step stores one through
  // the other. A C++ assignment could not do this, as Mesh would not accept a TKBitmap.
  CodeAssembler(&store).PropertyAddress(holder, property).Component(other).AssignPointer().Return(false, false);
  RunCode(&store);
}

class TypedReferences : public ::testing::Test {
 protected:
  void SetUp() override {
    // The render host is global and this one lives in the fixture, so without the restore in
    // TearDown later tests would find a pointer to a destroyed host.
    previous = GetRenderHost();
    SetRenderHost(&host);
  }
  void TearDown() override { SetRenderHost(previous); }

  template <class T>
  T* Make() {
    return Create<T>(owner->Children);
  }

  NullDriverHost host;
  RenderHost* previous = nullptr;
  std::unique_ptr<TLogicalGroup> owner{Create<TLogicalGroup>()};
};

TEST_F(TypedReferences, DrawingCommandsTreatAComponentOfAnotherClassAsNone) {
  auto* mesh = Make<TRenderMesh>();
  StoreReference(mesh, "Mesh", Make<TKBitmap>());
  mesh->Execute();
  EXPECT_TRUE(host.driver.CallsNamed("RenderMesh").empty());

  auto* tile = Make<TRenderTile>();
  StoreReference(tile, "TileSet", Make<TSpriteSheet>());
  tile->Execute();
  // Calls holds what the driver recorded since the test began, so this covers the mesh command
  // above as well.
  EXPECT_TRUE(host.driver.Calls.empty()) << "no tile set, nothing drawn";

  auto* use = Make<TUseMaterial>();
  StoreReference(use, "Material", Make<TMesh>());
  use->Execute();
  EXPECT_EQ(host.driver.CurrentMaterial, nullptr);
}

TEST_F(TypedReferences, AMaterialTextureOfAnotherClassBindsNothing) {
  auto* texture = Make<TMaterialTexture>();
  StoreReference(texture, "Texture", Make<TMesh>());
  StoreReference(texture, "RenderTarget", Make<TKBitmap>());
  // Both sources are set, each to a wrong class, so false means that neither was taken for a
  // texture.
  EXPECT_FALSE(texture->PrepareTexture());
}

// Text sources ------------------------------------------------------------------------

class TextSources : public TypedReferences {
 protected:
  TExpStringConstant* Constant(const char* text) {
    auto* constant = Make<TExpStringConstant>();
    // Value is a plain char pointer, so the copy needs its closing zero: "hello" takes 6 bytes.
    auto* stored = reinterpret_cast<char*>(AllocateProjectMemory(std::strlen(text) + 1));
    std::memcpy(stored, text, std::strlen(text) + 1);
    constant->Value = stored;
    return constant;
  }
  // The text the command shows now, or "(nothing)".
  static std::string Shown(TRenderText& text) {
    std::string shown;
    // The marker keeps drawing nothing distinct from drawing an empty string.
    return TextToDraw(text, shown) ? shown : "(nothing)";
  }
};

TEST_F(TextSources, AnArrayOfAnotherClassCountsAsNone) {
  auto* text = Make<TRenderText>();
  text->Text = "fallback";
  StoreReference(text, "TextArrayRef", Make<TDefineVariable>());
  EXPECT_EQ(Shown(*text), "fallback");
}

TEST_F(TextSources, AnExpressionShowsOnlyAStringValue) {
  TExpStringConstant* hello = Constant("hello");
  TExpStringConstant* world = Constant(" world");
  struct Case {
    const char* what;
    // A plain function pointer: the lambdas below capture nothing, so the two constants are handed
    // in. They emit the body alone, and the loop adds the frame and the return.
    void (*code)(CodeAssembler&, TExpStringConstant*, TExpStringConstant*);
    const char* shown;
  };
  const Case cases[] = {
      {"a project string",
       [](CodeAssembler& c, TExpStringConstant* a, TExpStringConstant*) {
         c.PropertyAddress(a, "Value").Misc(MiscKind::LoadPointer);
       },
       "hello"},
      {"a string the script made",
       [](CodeAssembler& c, TExpStringConstant* a, TExpStringConstant* b) {
         c.PropertyAddress(a, "Value").Misc(MiscKind::LoadPointer);
         c.PropertyAddress(b, "Value").Misc(MiscKind::LoadPointer).Concat();
       },
       "hello world"},
      {"an int", [](CodeAssembler& c, TExpStringConstant*, TExpStringConstant*) { c.Int(1234); }, "(nothing)"},
      {"a float", [](CodeAssembler& c, TExpStringConstant*, TExpStringConstant*) { c.Float(2.5f); }, "(nothing)"},
      {"null", [](CodeAssembler& c, TExpStringConstant*, TExpStringConstant*) { c.Misc(MiscKind::PushNull); },
       "(nothing)"},
      {"a component", [](CodeAssembler& c, TExpStringConstant* a, TExpStringConstant*) { c.Component(a); },
       "(nothing)"},
  };
  for (const Case& c : cases) {
    auto* text = Make<TRenderText>();
    CodeAssembler code(text->TextExpression);
    code.Frame(1);
    c.code(code, hello, world);
    code.ReturnTop();
    EXPECT_EQ(Shown(*text), c.shown) << c.what;
  }
}

}  // namespace
}  // namespace voxa
