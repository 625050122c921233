// The graphics driver: one object hides which OpenGL pipeline draws. The
// fixed-function driver uses classic matrix stacks, lights and vertex arrays; the
// programmable driver emulates the same operations with its own matrix stacks,
// uniforms and generic vertex attributes on top of the project's shaders.
//
// Depends on: render/gl_api.h (entry points resolved at run time), math/, the
// mesh data of scene/meshes.h. Main (rendering) thread only.
#pragma once

#include <cstdint>

#include "core/code_lists.h"
#include "core/references.h"
#include "math/vector_types.h"

namespace voxa {

class TMaterial;
class TMesh;
class TShader;

constexpr uint32_t kMatrixModeModelView = 0x1700;
constexpr uint32_t kMatrixModeProjection = 0x1701;
constexpr uint32_t kMatrixModeTexture = 0x1702;

// The application's GraphicsPipeline, kept by the driver as its Kind.
// Any value above Programmable: the fixed-function driver without FixedFunction's lighting set-up
#define VOXA_GRAPHICS_PIPELINE_CODES(X) X(FixedFunction) X(Programmable)
VOXA_DEFINE_CODES(GraphicsPipelineCode, VOXA_GRAPHICS_PIPELINE_CODES)

// The materials and shader it remembers as bound may be destroyed with a model's
// definitions: it forgets them then, so that a new one at the same address is
// bound afresh.
class TGLDriverBase : public ReferenceHolder {
 public:
  TGLDriverBase() { AddReferenceHolder(this); }
  virtual ~TGLDriverBase() { RemoveReferenceHolder(this); }
  TGLDriverBase(const TGLDriverBase&) = delete;
  TGLDriverBase& operator=(const TGLDriverBase&) = delete;
  void ForgetDestroyed(const DestroyedComponents& gone) override;

  virtual void Translate(float x, float y, float z) = 0;
  virtual void Rotate(float angle, float x, float y, float z) = 0;
  virtual void Scale(float x, float y, float z) = 0;
  virtual void MatrixMode(uint32_t mode) = 0;
  virtual void LoadIdentity() = 0;
  virtual void Ortho(float left, float right, float bottom, float top, float zNear, float zFar) = 0;
  virtual void PushMatrix() = 0;
  virtual void PopMatrix() = 0;
  virtual void RenderMesh(TMesh& mesh) = 0;
  // TexCoords are always given; Colors (4 bytes per vertex) may be null.
  virtual void RenderArrays(uint32_t primitiveMode, int vertexCount, int componentsPerVertex, const float* vertices,
                            const float* texCoords, const uint8_t* colors) = 0;
  virtual void Perspective(float fovY, float aspect, float zNear, float zFar) = 0;
  virtual void SetCurrentShader(TShader* shader) = 0;
  virtual void BeforeLinkShader(TShader& shader) = 0;
  virtual void AfterLinkShader(TShader& shader) = 0;
  virtual void SetColor(const Color& color) = 0;
  // Mode index: 0 model-view, 1 projection, 2 texture.
  virtual void GetMatrix(int mode, Matrix4& matrix) = 0;
  virtual void SetMatrix(int mode, const Matrix4& matrix) = 0;
  virtual void UpdateNormalMatrix() = 0;

  GraphicsPipelineCode GetKind() const { return GraphicsPipelineCode(Kind); }

  TMaterial* CurrentMaterial = nullptr;
  uint8_t Kind = 0;
};

class TGLDriverFixed : public TGLDriverBase {
 public:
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
  void SetCurrentShader(TShader* shader) override {}
  void BeforeLinkShader(TShader& shader) override {}
  void AfterLinkShader(TShader& shader) override {}
  void SetColor(const Color& color) override;
  void GetMatrix(int mode, Matrix4& matrix) override;
  void SetMatrix(int mode, const Matrix4& matrix) override;
  void UpdateNormalMatrix() override {}
};

// Generic attribute locations bound before every link.
constexpr uint32_t kAttribPosition = 0;
constexpr uint32_t kAttribNormal = 1;
constexpr uint32_t kAttribColor = 2;
constexpr uint32_t kAttribTexCoord = 3;

class TGLDriverProgrammable : public TGLDriverBase {
 public:
  static constexpr int kStackDepth = 16;

  TGLDriverProgrammable();

  void Translate(float x, float y, float z) override;
  void Rotate(float angle, float x, float y, float z) override;
  void Scale(float x, float y, float z) override;
  void MatrixMode(uint32_t mode) override;
  void LoadIdentity() override;
  void Ortho(float left, float right, float bottom, float top, float zNear, float zFar) override;
  // A push beyond the sixteenth entry and a pop at the first are ignored.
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
  void GetMatrix(int mode, Matrix4& matrix) override;
  void SetMatrix(int mode, const Matrix4& matrix) override;
  void UpdateNormalMatrix() override;

  // Sends the matrices and the colour to the current shader's uniforms; the
  // combined matrix is recomputed only when model-view or projection changed.
  void UpdateUniforms();
  void ForgetDestroyed(const DestroyedComponents& gone) override;

  // Stack 0 model-view, 1 projection, 2 texture; all zero until loaded.
  Matrix4 MatrixStacks[3][kStackDepth] = {};
  Matrix4* CurrentMatrices[3] = {};
  uint8_t MatrixDirty[3] = {};
  int32_t CurrentMode = 0;
  TShader* CurrentShader = nullptr;
  Matrix4 MvpMatrix;
  // 3 x 3, column-major.
  float NormalMatrix[9] = {};
  Color GlobalColor;

 private:
  Matrix4& Current() { return *CurrentMatrices[CurrentMode]; }
  void MultiplyCurrent(const Matrix4& factor);
};

// Capability flags of the current context: recomputed by LoadGLExtensions, false
// while there is none.
extern bool ShadersSupported;
extern bool MultiTextureSupported;
extern bool BufferObjectsSupported;
extern bool FramebuffersSupported;

// Fatal error "OpenGL could not be loaded" when the library is missing.
void LoadOpenGL();
void LoadGLExtensions();
// Every entry point null and every capability false: the platform calls it when the
// context goes (LoadOpenGL registers it), so that GPU objects released later skip
// the library instead of calling into a context or a library that is gone.
void ForgetOpenGL();
// An offscreen window whose context is current, with GL loaded: what tools, tests
// and benchmarks draw into without a display. Close it with CloseHeadlessGraphics.
void OpenHeadlessGraphics(int width, int height, const char* caption);
void CloseHeadlessGraphics();
// 1 creates the programmable driver; any other value the fixed-function one.
TGLDriverBase* CreateDriver(uint8_t pipeline);
// With the window's context current, right after CreateDriver.
void InitGraphicsState(TGLDriverBase& driver);
// Rotation in turns: z, then y, then x, each skipped when exactly 0.
void ApplyRotation(TGLDriverBase& driver, const Vector3& rotation);
// The textured square of side 1 centred at the origin in the z = 0 plane.
void DrawUnitQuad(TGLDriverBase& driver);

}  // namespace voxa
