// A graphics driver that draws nothing. It records each call it receives, in
// order, and keeps what SetMatrix stores per mode so that GetMatrix hands it back;
// everything else is ignored. Headless tools and tests put it where a real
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

  // The calls named `name`, in order.
  std::vector<DriverCall> CallsNamed(const std::string& name) const;

  std::vector<DriverCall> Calls;
  Matrix4 Matrices[3];

 private:
  void Record(const char* name, std::initializer_list<float> arguments = {});
};

}  // namespace voxa
