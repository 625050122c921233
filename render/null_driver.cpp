/*
 * Turns driver calls into entries of Calls, with Record as the single place that appends. The
 * transform calls, LoadIdentity included, are only logged and do not change Matrices; just the
 * constructor and SetMatrix write there. A caller that translates and then reads a matrix back
 * therefore gets the last one stored, not a computed result.
 */
#include "render/null_driver.h"

namespace voxa {

TNullDriver::TNullDriver() {
  // Multiples of 5 are the diagonal of a 4x4 matrix held as 16 values in a row: 0, 5, 10 and 15.
  for (Matrix4& matrix : Matrices)
    for (int i = 0; i < 4; i++) matrix.m[i * 5] = 1;
}

void TNullDriver::Record(const char* name, std::initializer_list<float> arguments) {
  Calls.push_back({name, std::vector<float>(arguments)});
}

// Returns copies, so the result stays as it is when more calls are recorded. The name must match
// exactly, including case.
std::vector<DriverCall> TNullDriver::CallsNamed(const std::string& name) const {
  std::vector<DriverCall> named;
  for (const DriverCall& call : Calls)
    if (call.name == name) named.push_back(call);
  return named;
}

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
void TNullDriver::RenderMesh(TMesh&) { Record("RenderMesh"); }
void TNullDriver::RenderArrays(uint32_t primitiveMode, int vertexCount, int componentsPerVertex, const float*,
                               const float*, const uint8_t*) {
  // The array pointers are left out, since the caller may free them after the call. Two particles
  // give {4, 12, 2}: GL_TRIANGLES, twelve vertices, two components each.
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
  // Recorded before the range test, so a call with an invalid mode shows up in the log too.
  Record("GetMatrix", {float(mode)});
  if (mode >= 0 && mode <= 2) matrix = Matrices[mode];
}

void TNullDriver::SetMatrix(int mode, const Matrix4& matrix) {
  Record("SetMatrix", {float(mode)});
  if (mode >= 0 && mode <= 2) Matrices[mode] = matrix;
}

void TNullDriver::UpdateNormalMatrix() { Record("UpdateNormalMatrix"); }

}  // namespace voxa
