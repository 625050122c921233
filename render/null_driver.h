// A graphics driver that draws nothing. It records each call it receives, in
// order, and keeps what SetMatrix stores per mode so that GetMatrix hands it back;
// textures it is asked to make get names 1, 2, 3 ..., pixels read back are zero,
// shaders compile and link, and it draws offscreen pictures itself. Headless tools and tests put it where a real
// driver would be to see what a caller asks of the driver without a context.
#pragma once

#include <string>
#include <vector>

#include "render/gl_drivers.h"

namespace voxa {

struct DriverCall {
  std::string name;
  // The numeric arguments in the order the call takes them (modes and counts as floats).
  std::vector<float> arguments;
};

class TNullDriver : public TGLDriverBase {
 public:
  // The three matrices start as identities.
  TNullDriver();

  void Translate(float x, float y, float z) override;
  void Rotate(float angle, float x, float y, float z) override;
  void Scale(float x, float y, float z) override;
  void MatrixMode(uint32_t mode) override;
  void LoadIdentity() override;
  void Ortho(float left, float right, float bottom, float top, float zNear, float zFar) override;
  void PushMatrix() override;
  void PopMatrix() override;
  void RenderMesh(TMesh& mesh) override;
  void RenderArrays(uint32_t primitiveMode, int vertexCount, int componentsPerVertex, const float* vertices,
                    const float* texCoords, const uint8_t* colors) override;
  void Perspective(float fovY, float aspect, float zNear, float zFar) override;
  void SetCurrentShader(TShader* shader) override;
  void BeforeLinkShader(TShader& shader) override;
  void AfterLinkShader(TShader& shader) override;
  void SetColor(const Color& color) override;
  // Modes outside 0..2 leave the matrix as it is, like the real drivers.
  void GetMatrix(int mode, Matrix4& matrix) override;
  void SetMatrix(int mode, const Matrix4& matrix) override;
  void UpdateNormalMatrix() override;

  bool HasContext() const override { return true; }
  void SetViewport(const PixelRect& viewport) override;
  void ClearFrame(const Color& color, const PixelRect& viewport, bool letterbox) override;
  void FinishDrawing() override;
  std::vector<uint8_t> ReadPixels(int width, int height) override;
  void SetNormal(const Vector3& normal) override;
  void SetAmbientLight(const Color& ambient) override;
  void SetDefaultLightDirection(const Vector3& position) override;
  // Arguments: index, enabled, PositionW.
  void SetLight(int index, const TLight& light) override;
  void SwitchOffLight(int index) override;
  void SetLighting(bool enabled) override;
  // Arguments: shininess.
  void SetSurface(const TMaterial& material) override;
  void SetShading(ShadingCode shading) override;
  void SetLineWidth(float width) override;
  void SetDepthBuffer(bool enabled) override;
  void SetCulling(bool cullBackFaces) override;
  void SetBlend(BlendCode blend) override;
  // Arguments: unit, texture (-1 for none), sphereMap, wrap.
  void BindTextureUnit(int unit, const TextureUnitBinding& binding) override;
  void ReleaseTextureUnits(int first, int count) override;
  // Arguments: the texture given, width, height, texels, filter; then the name returned.
  uint32_t UploadTexture(uint32_t texture, const TextureImage& image) override;
  std::vector<float> ReadTexture(uint32_t texture, int width, int height, uint32_t format) override;
  void DeleteTexture(uint32_t texture) override;
  void PushTextureState() override;
  void PopTextureState() override;
  RenderTargetObjects CreateRenderTarget(int width, int height, TexelFormat texels, TextureFilterCode filter) override;
  void SelectRenderTarget(uint32_t framebuffer) override;
  void DeleteRenderTarget(const RenderTargetObjects& target) override;
  void GenerateMipmaps(uint32_t texture) override;
  TGLDriverBase& BeginOffscreen(int width, int height) override;
  void EndOffscreen() override;
  bool CompileShader(TShader& shader) override;
  bool LinkShader(TShader& shader, bool compiled) override;
  void DeleteShader(TShader& shader) override;
  void UseShaderProgram(const TShader* shader) override;
  // Locations 0, 1, 2 ... in the order the names are first asked for.
  int32_t ShaderVariableLocation(const TShader& shader, const char* name) override;
  // Arguments: location, floatsPerValue, count, then the values.
  void SetShaderValue(int32_t location, int floatsPerValue, int count, const float* values) override;
  void SetShaderInteger(int32_t location, int32_t value) override;

  // The calls named `name`, in order.
  std::vector<DriverCall> CallsNamed(const std::string& name) const;

  std::vector<DriverCall> Calls;
  Matrix4 Matrices[3];

 private:
  void Record(const char* name, std::initializer_list<float> arguments = {});
  uint32_t NewName() { return ++lastName; }

  uint32_t lastName = 0;
  std::vector<std::string> variableNames;
};

}  // namespace voxa
