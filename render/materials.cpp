/*
 * Turns materials into driver state, for the most part by sending only what differs from the
 * material used before. UseMaterial compares the new material with the driver's CurrentMaterial,
 * then prepares and binds the textures and, where shaders are supported, links the shader if
 * needed and sends its variables. Arrays sent as textures take the units after the material's own.
 * DefaultMaterialTexture fills units without a texture, so CreateDefaultMaterials has to run
 * before materials are applied. Light slots and the release of shader programs and array textures
 * are handled here as well.
 */
#include "render/materials.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "render/bitmap.h"
#include "render/gl_constants.h"
#include "render/gl_drivers.h"
#include "render/render_components.h"
#include "render/render_host.h"
#include "render/render_targets.h"
#include "scene/meshes.h"
#include "vm/variables.h"
#include "vm/vm.h"

namespace voxa {

// Both are null until CreateDefaultMaterials runs and again after DestroyDefaultMaterials, which
// owns their deletion.
TMaterial* DefaultMaterial = nullptr;
TMaterialTexture* DefaultMaterialTexture = nullptr;
std::optional<uint32_t> TMaterialTexture::PrepareTexture() {
  // A bitmap wins over a render target when both are set. An empty result makes the driver switch
  // texturing off for the unit; a bitmap whose handle is 0 counts as empty.
  if (TKBitmap* bitmap = Referenced(Texture)) {
    const uint32_t texture = bitmap->PrepareTexture();
    return texture != 0 ? std::optional(texture) : std::nullopt;
  }
  TRenderTarget* target = Referenced(RenderTarget);
  return target ? std::optional(target->TextureHandle) : std::nullopt;
}

namespace {

// Booleans are bytes in which any non-zero value means true.
bool Differs(uint8_t a, uint8_t b) { return (a != 0) != (b != 0); }

bool DrawsOutlines(ShadingCode shading) { return shading == ShadingCode::Wireframe || shading == ShadingCode::Points; }

// Accepts a null material or one without a list, so callers can pass the previous material
// unchecked.
int TextureCount(const TMaterial* material) { return material && material->Textures ? material->Textures->Count : 0; }

TextureWrap WrapOf(const TMaterialTexture& texture) {
  switch (TextureWrapModeCode(texture.TextureWrapMode)) {
    case TextureWrapModeCode::Repeat:
      return TextureWrap::Repeat;
    case TextureWrapModeCode::ClampToEdge:
      return TextureWrap::ClampToEdge;
    default:
      return TextureWrap::MirroredRepeat;
  }
}

// As in OpenGL, the call made last acts first on a coordinate: it is moved by minus the origin,
// rotated, scaled, and moved back together with the texture's offset. With origin 0.5, scale 2 and
// no rotation or offset, 1 becomes 0.5, then 1, then 1.5. The matrix belongs to the unit left
// active by BindTextureUnit.
void SetTextureMatrix(TGLDriverBase& driver, const TMaterialTexture& texture) {
  driver.MatrixMode(kMatrixModeTexture);
  driver.LoadIdentity();
  driver.Translate(texture.TextureX + texture.Origin.x, texture.TextureY + texture.Origin.y, 0);
  driver.Scale(texture.TextureScale.x, texture.TextureScale.y, 1);
  // The rotation is given in whole turns, so 0.25 is 90 degrees.
  driver.Rotate(texture.TextureRotate * 360, 0, 0, 1);
  driver.Translate(-texture.Origin.x, -texture.Origin.y, 0);
  // Back to the modelview matrix, so that transforms made while drawing do not land in the texture
  // matrix.
  driver.MatrixMode(kMatrixModeModelView);
}

TMaterialTexture& TextureOfUnit(TMaterial& material, int unit) {
  // A unit past the end of the list and an entry of another type both fall through to the default
  // texture.
  if (unit < TextureCount(&material))
    if (auto* own = dynamic_cast<TMaterialTexture*>(material.Textures->At(unit))) return *own;
  return *DefaultMaterialTexture;
}

// Units the previous material used and this one does not get the default texture
// unit, which shows nothing. Textures are made first: a bitmap drawn on first use
// must not find some units bound already.
void ApplyTextureUnits(TGLDriverBase& driver, const TMaterial* previous, TMaterial& material) {
  // After a material with three textures, one with a single texture still visits units 2, 1 and 0,
  // and the first two receive the default. If neither has textures, nothing is touched.
  const int units = std::max(TextureCount(&material), TextureCount(previous));
  std::vector<std::optional<uint32_t>> names(static_cast<size_t>(units));
  for (int unit = units - 1; unit >= 0; unit--) names[size_t(unit)] = TextureOfUnit(material, unit).PrepareTexture();
  // Without multi-texturing the driver binds unit 0 alone, whose texture matrix is set last.
  for (int unit = units - 1; unit >= 0; unit--) {
    const TMaterialTexture& texture = TextureOfUnit(material, unit);
    const bool sphereMap = TexCoordSourceCode(texture.TexCoordSource) == TexCoordSourceCode::SphereMap;
    driver.BindTextureUnit(unit, {names[size_t(unit)], sphereMap, WrapOf(texture)});
    SetTextureMatrix(driver, texture);
  }
}

// Shaders --------------------------------------------------------------------------

void LinkShader(TGLDriverBase& driver, TShader& shader) {
  // Compiling, the expression and linking keep this order: the expression may change program
  // settings that take effect only at the link.
  const bool compiled = driver.CompileShader(shader);
  driver.BeforeLinkShader(shader);
  RunCode(shader.BeforeLinkExpression);
  const bool linked = driver.LinkShader(shader, compiled);
  shader.Usable = compiled && linked;
  driver.AfterLinkShader(shader);
  // Cleared even after a failure. The program handle remains, so a broken shader is not compiled
  // and reported again at each use until it changes.
  shader.IsChanged = false;
}

// The variable's array data when it holds at least `floats` floats.
const float* VariableFloats(TKComponent* variable, int floats) {
  // The size check keeps the driver from reading past the array: a matrix needs 16 floats, so at
  // least 64 bytes. Null means there is nothing fit to send.
  auto* holder = dynamic_cast<TDefineVariable*>(variable);
  if (!holder) return nullptr;
  auto* array = dynamic_cast<TDefineArray*>(static_cast<TObject*>(holder->PointerValue));
  if (!array || array->ByteSize() < int64_t(floats) * 4) return nullptr;
  return reinterpret_cast<const float*>(array->GetData());
}

// Floats per value of a variable type: a float, a matrix, vectors of 2 to 4; 0 for the others.
int FloatsOfType(int32_t type) {
  switch (type) {
    case 0:
      return 1;
    case 5:
      return 16;
    case 6:
    case 7:
    case 8:
      // Types 6, 7 and 8 become 2, 3 and 4 floats.
      return type - 4;
    default:
      return 0;
  }
}

void SendVariableRef(TGLDriverBase& driver, const TShaderVariable& variable) {
  auto* holder = dynamic_cast<TDefineVariable*>(variable.VariableRef);
  if (!holder) return;
  const int floats = FloatsOfType(holder->VariableType);
  // A single float is held in the variable itself; vectors and matrices are reached through its
  // array. Types of 0 floats send nothing.
  if (floats == 1) {
    driver.SetShaderValue(variable.Location, 1, 1, &holder->FloatValue);
  } else if (floats > 1) {
    if (const float* values = VariableFloats(holder, floats))
      driver.SetShaderValue(variable.Location, floats, 1, values);
  }
}

// The array as a one-row texture of red floats (or integers) on the next unit after the material's.
void SendArrayTexture(TGLDriverBase& driver, TShader& shader, TShaderVariable& variable, TDefineArray& array) {
  const int32_t count = array.ElementCount();
  // With two textures in the material, the first array goes to unit 2 and the next to unit 3.
  const int unit = shader.FirstArrayTextureUnit + shader.ArrayTextureCount;
  // A texture is updated in place only at the same size. Resetting sets the handle to 0, so the
  // upload below creates a new one with the new width.
  if (count != variable.LastArraySize) {
    variable.LastArraySize = count;
    variable.ResetGpuResources();
  }
  const TextureImage image{.width = count,
                           .height = 1,
                           .format = GL_RED,
                           .type = GLenum(array.VariableType == 1 ? GL_INT : GL_FLOAT),
                           .pixels = array.GetData(),
                           .texels = TexelFormat::Red32Float,
                           .filter = TextureFilterCode::Nearest,
                           .clampToEdge = true};
  variable.TextureHandle = driver.UploadTexture(variable.TextureHandle, image);
  driver.BindTextureUnit(unit, {.texture = variable.TextureHandle});
  driver.SetShaderInteger(variable.Location, unit);
  // Moves the next array on by one unit, and tells ReleaseTextureUnits later how many units to
  // free.
  shader.ArrayTextureCount++;
}

void SendArray(TGLDriverBase& driver, TShader& shader, TShaderVariable& variable, TDefineArray& array) {
  if (variable.GetArrayKind() == ArrayKindCode::Matrices) {
    // Only an array of matrices holds 16 floats per element.
    if (array.VariableType != 5) return;
    driver.SetShaderValue(variable.Location, 16, array.ElementCount(), reinterpret_cast<const float*>(array.GetData()));
  } else if (variable.GetArrayKind() == ArrayKindCode::FloatTexture && array.ElementCount() > 0) {
    SendArrayTexture(driver, shader, variable, array);
  }
}

void UpdateVariables(TGLDriverBase& driver, TShader& shader) {
  // Counted afresh on each update, as the shader may be used by materials with different numbers
  // of textures.
  shader.FirstArrayTextureUnit = TextureCount(driver.CurrentMaterial);
  shader.ArrayTextureCount = 0;
  for (TKComponent* member : *shader.UniformVariables) {
    auto* variable = dynamic_cast<TShaderVariable*>(member);
    if (!variable) continue;
    // The sources have a fixed rank: an array, then a referenced variable, then an expression with
    // code in it, and last the plain value.
    if (TDefineArray* array = Referenced(variable->ValueArrayRef)) {
      SendArray(driver, shader, *variable, *array);
    } else if (variable->VariableRef) {
      SendVariableRef(driver, *variable);
    } else {
      const float value = variable->ValueExpression && variable->ValueExpression->Count > 0
                              ? RunCodeFloat(variable->ValueExpression)
                              : variable->Value;
      driver.SetShaderValue(variable->Location, 1, 1, &value);
    }
  }
}

void UseShader(TGLDriverBase& driver, TShader& shader) {
  bool relinked = false;
  if (shader.ProgramHandle == 0 || shader.IsChanged) {
    LinkShader(driver, shader);
    relinked = true;
  }
  // A shader that failed to build is replaced by no program at all, and drawing goes on without
  // it.
  if (!shader.Usable) {
    driver.UseShaderProgram(nullptr);
    driver.SetCurrentShader(nullptr);
    return;
  }
  // Has to come before the variables are sent, because uniform values go to the program in use.
  driver.UseShaderProgram(&shader);
  RenderHost* host = GetRenderHost();
  const float time = host ? host->Time() : 0;
  // Values are sent once per time of the host, however many draws share the shader, unless it asks
  // for an update on each use. Without a host the time stays 0, which counts as not yet updated,
  // so each use sends them.
  if (shader.UniformVariables->Count > 0 &&
      (shader.LastVariableUpdate == 0 || shader.LastVariableUpdate != time || shader.UpdateVarsOnEachUse)) {
    if (relinked)
      for (TKComponent* member : *shader.UniformVariables)
        if (auto* variable = dynamic_cast<TShaderVariable*>(member))
          variable->Location = driver.ShaderVariableLocation(shader, variable->VariableName);
    UpdateVariables(driver, shader);
    shader.LastVariableUpdate = time;
  }
  driver.SetCurrentShader(&shader);
}

void ApplyShader(TGLDriverBase& driver, const TMaterial* previous, TMaterial& material) {
  if (TShader* ending = previous ? Referenced(previous->Shader) : nullptr)
    driver.ReleaseTextureUnits(ending->FirstArrayTextureUnit, ending->ArrayTextureCount);
  if (TShader* shader = Referenced(material.Shader)) {
    UseShader(driver, *shader);
  } else {
    driver.UseShaderProgram(nullptr);
    driver.SetCurrentShader(nullptr);
  }
}

}  // namespace

void CreateDefaultMaterials() {
  // Removes an earlier pair first, so calling this again does not leak it.
  DestroyDefaultMaterials();
  DefaultMaterial = Create<TMaterial>();
  DefaultMaterialTexture = Create<TMaterialTexture>();
}

void DestroyDefaultMaterials() {
  delete DefaultMaterial;
  delete DefaultMaterialTexture;
  DefaultMaterial = nullptr;
  DefaultMaterialTexture = nullptr;
}

void UseMaterial(TGLDriverBase& driver, TMaterial* material) {
  TMaterial* previous = driver.CurrentMaterial;
  // Recorded before the shader is applied, because UpdateVariables counts the textures of the
  // current material. A null material is only recorded; the next one then counts as the first and
  // has all its state sent.
  driver.CurrentMaterial = material;
  if (!material) return;
  // Sent even if the material is the same as before, since drawing may have changed the colour in
  // between.
  if (!material->KeepColor) driver.SetColor(material->Color);
  if (material == previous) return;
  const bool first = previous == nullptr;

  // Surface and lighting belong to the fixed-function pipeline, so other drivers are not asked for
  // them.
  if (driver.GetKind() == GraphicsPipelineCode::FixedFunction) {
    driver.SetSurface(*material);
    if (first || Differs(previous->Light, material->Light)) driver.SetLighting(material->Light != 0);
  }

  if (first || previous->Shading != material->Shading) {
    if (previous && DrawsOutlines(previous->GetShading())) driver.SetLineWidth(1.0f);
    driver.SetShading(material->GetShading());
  }
  if (first || previous->WireframeWidth != material->WireframeWidth) driver.SetLineWidth(material->WireframeWidth);
  // Flags are compared by truth and not by value, so a change from 1 to 255 sends nothing.
  if (first || Differs(previous->ZBuffer, material->ZBuffer)) driver.SetDepthBuffer(material->ZBuffer != 0);
  if (first || Differs(previous->DrawBackFace, material->DrawBackFace)) driver.SetCulling(!material->DrawBackFace);
  if (first || previous->Blend != material->Blend) driver.SetBlend(material->GetBlend());

  ApplyTextureUnits(driver, previous, *material);
  if (ShadersSupported && (first || previous->Shader != material->Shader)) ApplyShader(driver, previous, *material);
}

// Lights ---------------------------------------------------------------------------

void ApplyLight(TGLDriverBase& driver, TLight& light, int index) {
  // Set before SetLight, which passes it on as the fourth component: 0 makes the position a
  // direction, 1 a place.
  light.PositionW = light.GetKind() == LightKindCode::Directional ? 0.0f : 1.0f;
  driver.SetLight(index, light);
}

void RemoveLight(TGLDriverBase& driver, int index) { driver.SwitchOffLight(index); }

// GPU objects of shaders -------------------------------------------------------------

// Without a driver the context is gone, and its objects with it.

TShader::~TShader() {
  if (TGLDriverBase* driver = ContentDriver()) driver->DeleteShader(*this);
}

void TShader::ResetGpuResources() {
  // The driver sets the program handle to 0, which makes the next UseShader compile and link
  // again.
  if (TGLDriverBase* driver = ContentDriver()) driver->DeleteShader(*this);
  TKComponent::ResetGpuResources();
}

TShaderVariable::~TShaderVariable() {
  if (TGLDriverBase* driver = ContentDriver(); driver && TextureHandle != 0) driver->DeleteTexture(TextureHandle);
}

void TShaderVariable::ResetGpuResources() {
  if (TGLDriverBase* driver = ContentDriver(); driver && TextureHandle != 0) driver->DeleteTexture(TextureHandle);
  // Without this the next upload would write to a texture that no longer exists; 0 makes it create
  // a new one. It is cleared even without a driver.
  TextureHandle = 0;
  TKComponent::ResetGpuResources();
}

}  // namespace voxa
