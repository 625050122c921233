/*
 * Answers the driver interface without a graphics library: nearly every method turns its arguments
 * into floats and appends one entry to Calls, so the order of Calls is the order of the requests.
 * Methods that must hand something back make it up from three pieces of state: Matrices for what
 * SetMatrix stored, lastName for new object names and variableNames for uniform locations.
 * Textures, render targets and shader programs draw on the same counter, so a name is not repeated
 * between these kinds. CallsNamed picks entries out of the log afterwards and leaves no entry
 * itself.
 */
#include "render/null_driver.h"

#include <algorithm>

#include "render/render_components.h"

namespace voxa {

TNullDriver::TNullDriver() {
  // Elements 0, 5, 10 and 15 are the diagonal of a 4x4 matrix stored as 16 floats, hence the step
  // of 5.
  for (Matrix4& matrix : Matrices)
    for (int i = 0; i < 4; i++) matrix.m[i * 5] = 1;
}

// The arguments are copied, so an entry outlives the call. Everything is held as float, which is
// exact for whole numbers only up to 16777216; larger handles or modes may be rounded.
void TNullDriver::Record(const char* name, std::initializer_list<float> arguments) {
  Calls.push_back({name, std::vector<float>(arguments)});
}

// Returns copies, so the result stays valid while Calls grows or is cleared. The name must match
// exactly, and no match gives an empty vector.
std::vector<DriverCall> TNullDriver::CallsNamed(const std::string& name) const {
  std::vector<DriverCall> named;
  for (const DriverCall& call : Calls)
    if (call.name == name) named.push_back(call);
  return named;
}

// The transform calls are logged but not computed: Matrices stays as it was, so GetMatrix after a
// Translate still returns what SetMatrix last stored.
void TNullDriver::Translate(float x, float y, float z) { Record("Translate", {x, y, z}); }
void TNullDriver::Rotate(float angle, float x, float y, float z) { Record("Rotate", {angle, x, y, z}); }
void TNullDriver::Scale(float x, float y, float z) { Record("Scale", {x, y, z}); }
void TNullDriver::MatrixMode(uint32_t mode) { Record("MatrixMode", {float(mode)}); }
void TNullDriver::LoadIdentity() { Record("LoadIdentity"); }
void TNullDriver::Ortho(float left, float right, float bottom, float top, float zNear, float zFar) {
  Record("Ortho", {left, right, bottom, top, zNear, zFar});
}
void TNullDriver::PushMatrix() { Record("PushMatrix"); }
void TNullDriver::PopMatrix() { Record("PopMatrix"); }
// The entry shows that a mesh was drawn and when, but not which one.
void TNullDriver::RenderMesh(TMesh&) { Record("RenderMesh"); }
// The three arrays are neither read nor logged, so their pointers may be null here.
void TNullDriver::RenderArrays(uint32_t primitiveMode, int vertexCount, int componentsPerVertex, const float*,
                               const float*, const uint8_t*) {
  Record("RenderArrays", {float(primitiveMode), float(vertexCount), float(componentsPerVertex)});
}
void TNullDriver::Perspective(float fovY, float aspect, float zNear, float zFar) {
  Record("Perspective", {fovY, aspect, zNear, zFar});
}
void TNullDriver::SetCurrentShader(TShader*) { Record("SetCurrentShader"); }
void TNullDriver::BeforeLinkShader(TShader&) { Record("BeforeLinkShader"); }
void TNullDriver::AfterLinkShader(TShader&) { Record("AfterLinkShader"); }
void TNullDriver::SetColor(const Color& color) { Record("SetColor", {color.r, color.g, color.b, color.a}); }

void TNullDriver::GetMatrix(int mode, Matrix4& matrix) {
  // Logged before the range check, so a call with a mode outside the range still shows up.
  Record("GetMatrix", {float(mode)});
  if (mode >= 0 && mode <= 2) matrix = Matrices[mode];
}

void TNullDriver::SetMatrix(int mode, const Matrix4& matrix) {
  // The entry holds only the mode; the values are in Matrices, where the next call for that mode
  // overwrites them.
  Record("SetMatrix", {float(mode)});
  if (mode >= 0 && mode <= 2) Matrices[mode] = matrix;
}

void TNullDriver::UpdateNormalMatrix() { Record("UpdateNormalMatrix"); }

void TNullDriver::SetViewport(const PixelRect& viewport) {
  Record("SetViewport", {float(viewport.x), float(viewport.y), float(viewport.width), float(viewport.height)});
}

void TNullDriver::ClearFrame(const Color& color, const PixelRect&, bool letterbox) {
  Record("ClearFrame", {color.r, color.g, color.b, color.a, float(letterbox)});
}

void TNullDriver::FinishDrawing() { Record("FinishDrawing"); }

std::vector<uint8_t> TNullDriver::ReadPixels(int width, int height) {
  Record("ReadPixels", {float(width), float(height)});
  // Negative sizes become 0 before the conversion to size_t, where -1 would turn into an enormous
  // count. There are 4 bytes per pixel, so 2 by 3 gives 24 bytes.
  return std::vector<uint8_t>(size_t(std::max(width, 0)) * size_t(std::max(height, 0)) * 4, 0);
}

void TNullDriver::SetNormal(const Vector3& normal) { Record("SetNormal", {normal.x, normal.y, normal.z}); }
void TNullDriver::SetAmbientLight(const Color& ambient) {
  Record("SetAmbientLight", {ambient.r, ambient.g, ambient.b, ambient.a});
}
void TNullDriver::SetDefaultLightDirection(const Vector3& position) {
  Record("SetDefaultLightDirection", {position.x, position.y, position.z});
}
void TNullDriver::SetLight(int index, const TLight& light) {
  // Enabled is a byte that may hold 255 for on; the comparison logs it as 1 or 0.
  Record("SetLight", {float(index), float(light.Enabled != 0), light.PositionW});
}
void TNullDriver::SwitchOffLight(int index) { Record("SwitchOffLight", {float(index)}); }
void TNullDriver::SetLighting(bool enabled) { Record("SetLighting", {float(enabled)}); }
void TNullDriver::SetSurface(const TMaterial& material) { Record("SetSurface", {material.Shininess}); }
void TNullDriver::SetShading(ShadingCode shading) { Record("SetShading", {float(shading)}); }
void TNullDriver::SetLineWidth(float width) { Record("SetLineWidth", {width}); }
void TNullDriver::SetDepthBuffer(bool enabled) { Record("SetDepthBuffer", {float(enabled)}); }
void TNullDriver::SetCulling(bool cullBackFaces) { Record("SetCulling", {float(cullBackFaces)}); }
void TNullDriver::SetBlend(BlendCode blend) { Record("SetBlend", {float(blend)}); }

void TNullDriver::BindTextureUnit(int unit, const TextureUnitBinding& binding) {
  // No texture: -1.
  const float texture = binding.texture ? float(*binding.texture) : -1.0f;
  // The texture name is read through the pointer, so a bound name of 0 is logged as 0 and stays
  // distinct from no texture.
  Record("BindTextureUnit", {float(unit), texture, float(binding.sphereMap), float(binding.wrap)});
}

void TNullDriver::ReleaseTextureUnits(int first, int count) {
  Record("ReleaseTextureUnits", {float(first), float(count)});
}

uint32_t TNullDriver::UploadTexture(uint32_t texture, const TextureImage& image) {
  // Texture 0 asks for a new name; any other is kept and uses up no name. A first upload logs 0
  // first and 1 last, and a later upload to it logs 1 in both places.
  const uint32_t name = texture != 0 ? texture : NewName();
  Record("UploadTexture", {float(texture), float(image.width), float(image.height), float(image.texels),
                           float(image.filter), float(name)});
  return name;
}

std::vector<float> TNullDriver::ReadTexture(uint32_t texture, int width, int height, uint32_t format) {
  Record("ReadTexture", {float(texture), float(width), float(height)});
  // Any format other than GL_RGB counts as four channels: 2 by 2 gives 12 floats for GL_RGB and 16
  // otherwise.
  const size_t channels = format == 0x1907 ? 3 : 4;  // GL_RGB
  return std::vector<float>(size_t(std::max(width, 0)) * size_t(std::max(height, 0)) * channels, 0.0f);
}

void TNullDriver::DeleteTexture(uint32_t texture) { Record("DeleteTexture", {float(texture)}); }
void TNullDriver::PushTextureState() { Record("PushTextureState"); }
void TNullDriver::PopTextureState() { Record("PopTextureState"); }

RenderTargetObjects TNullDriver::CreateRenderTarget(int width, int height, TexelFormat texels,
                                                    TextureFilterCode filter) {
  Record("CreateRenderTarget", {float(width), float(height), float(texels), float(filter)});
  // Braced initialisers are evaluated left to right, so the members get consecutive names in
  // order: 1, 2, 3 on a fresh driver, and the next texture is 4.
  return {NewName(), NewName(), NewName()};
}

void TNullDriver::SelectRenderTarget(uint32_t framebuffer) { Record("SelectRenderTarget", {float(framebuffer)}); }
void TNullDriver::DeleteRenderTarget(const RenderTargetObjects& target) {
  Record("DeleteRenderTarget", {float(target.texture)});
}
void TNullDriver::GenerateMipmaps(uint32_t texture) { Record("GenerateMipmaps", {float(texture)}); }

TGLDriverBase& TNullDriver::BeginOffscreen(int width, int height) {
  Record("BeginOffscreen", {float(width), float(height)});
  // Being its own offscreen driver, it logs the offscreen calls into the same Calls, between
  // BeginOffscreen and EndOffscreen.
  return *this;
}

void TNullDriver::EndOffscreen() { Record("EndOffscreen"); }

bool TNullDriver::CompileShader(TShader& shader) {
  Record("CompileShader");
  // The handle comes from the shared counter, which starts at 1, so it differs from the 0 that
  // DeleteShader leaves.
  shader.ProgramHandle = int32_t(NewName());
  return true;
}

// Returns true whatever compiled says; the flag can only be seen in the entry.
bool TNullDriver::LinkShader(TShader&, bool compiled) {
  Record("LinkShader", {float(compiled)});
  return true;
}

void TNullDriver::DeleteShader(TShader& shader) {
  // The handle has to be logged before it is cleared, or the entry would always say 0.
  Record("DeleteShader", {float(shader.ProgramHandle)});
  shader.ProgramHandle = 0;
}

void TNullDriver::UseShaderProgram(const TShader* shader) {
  // Null is logged as 0, the same as a shader without a program.
  Record("UseShaderProgram", {shader ? float(shader->ProgramHandle) : 0.0f});
}

int32_t TNullDriver::ShaderVariableLocation(const TShader&, const char* name) {
  auto known = std::find(variableNames.begin(), variableNames.end(), name);
  // insert may move the vector's storage, so known is replaced by the iterator it returns. The
  // shader is ignored: the same name gets the same location in every shader, and no name is
  // reported as missing.
  if (known == variableNames.end()) known = variableNames.insert(variableNames.end(), name);
  const auto location = int32_t(known - variableNames.begin());
  Record("ShaderVariableLocation", {float(location)});
  return location;
}

void TNullDriver::SetShaderValue(int32_t location, int floatsPerValue, int count, const float* values) {
  // Built directly because the number of values is known only at run time, which an initializer
  // list cannot express. Two values of 3 floats give 3 + 6 = 9 arguments.
  Calls.push_back({"SetShaderValue", {float(location), float(floatsPerValue), float(count)}});
  // With nothing to copy, values is not read and may be null.
  if (floatsPerValue > 0 && count > 0)
    Calls.back().arguments.insert(Calls.back().arguments.end(), values, values + floatsPerValue * count);
}

void TNullDriver::SetShaderInteger(int32_t location, int32_t value) {
  Record("SetShaderInteger", {float(location), float(value)});
}

}  // namespace voxa
