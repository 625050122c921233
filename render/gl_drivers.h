// The graphics driver: one object hides which OpenGL pipeline draws. The
// fixed-function driver uses classic matrix stacks, lights and vertex arrays; the
// programmable driver emulates the same operations with its own matrix stacks,
// uniforms and generic vertex attributes on top of the project's shaders; the
// GLES 3 driver draws either pipeline with what GLES 3 and WebGL 2 offer. Every
// GPU call of the renderer goes through a driver, so another back-end, or the
// recording null driver, can stand in for the OpenGL ones.
//
// Depends on: render/gl_api.h (entry points resolved at run time), math/, the
// mesh data of scene/meshes.h. Main (rendering) thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/code_lists.h"
#include "core/references.h"
#include "math/vector_types.h"

namespace voxa {

class TLight;
class TMaterial;
class TMesh;
class TShader;
enum class BlendCode : uint8_t;
enum class ShadingCode : uint8_t;

constexpr uint32_t kMatrixModeModelView = 0x1700;
constexpr uint32_t kMatrixModeProjection = 0x1701;
constexpr uint32_t kMatrixModeTexture = 0x1702;

// The application's GraphicsPipeline, kept by the driver as its Kind.
// Any value above Programmable: the fixed-function driver without FixedFunction's lighting set-up
#define VOXA_GRAPHICS_PIPELINE_CODES(X) X(FixedFunction) X(Programmable)
VOXA_DEFINE_CODES(GraphicsPipelineCode, VOXA_GRAPHICS_PIPELINE_CODES)

// Also the filter of render targets.
#define VOXA_TEXTURE_FILTER_CODES(X) X(Linear) X(Nearest) X(LinearMipmaps)
VOXA_DEFINE_CODES(TextureFilterCode, VOXA_TEXTURE_FILTER_CODES)

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// What lies beyond a texture's edges; Unchanged leaves the texture's own setting.
enum class TextureWrap : uint8_t { Unchanged, Repeat, MirroredRepeat, ClampToEdge };

struct TextureUnitBinding {
  // None: the unit draws untextured and keeps the texture it holds. A texture
  // (0 included, which shows nothing) is bound and drawn with.
  std::optional<uint32_t> texture;
  // Texture coordinates from the normals instead of the geometry; only the
  // fixed-function driver of pipeline 0 generates them, the others leave them alone.
  bool sphereMap = false;
  // For the texture the unit holds afterwards.
  TextureWrap wrap = TextureWrap::Unchanged;
};

// How a texture stores its texels; AsPixels keeps the channels the pixels have.
enum class TexelFormat : uint8_t { AsPixels, Rgba8, Rgba16, Red32Float };

// Pixels are described by GL's names of their layout (GL_RGBA, GL_RGB, GL_RED with
// GL_UNSIGNED_BYTE, GL_FLOAT, GL_INT), as primitive modes are given by GL's names;
// rows are tightly packed, bottom row first.
struct TextureImage {
  int width = 0, height = 0;
  uint32_t format = 0, type = 0;
  // Null: the texels are undefined until drawn into.
  const void* pixels = nullptr;
  TexelFormat texels = TexelFormat::AsPixels;
  TextureFilterCode filter = TextureFilterCode::Linear;
  // The smaller levels follow each change of the picture.
  bool generateMipmaps = false;
  bool clampToEdge = false;
};

// A colour texture with a depth buffer that drawing can be sent to.
struct RenderTargetObjects {
  uint32_t texture = 0, depthBuffer = 0, framebuffer = 0;
};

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

  // False once the context is gone (or before there is one): GPU objects are
  // then dropped without a call.
  virtual bool HasContext() const = 0;

  // The frame -------------------------------------------------------------------
  virtual void SetViewport(const PixelRect& viewport) = 0;
  // Colour and depth inside `viewport`; with `letterbox` the rest of the window is
  // cleared black first, so the bands around a picture of fixed ratio stay black.
  // Without it the whole drawable (or what scissoring leaves of it) is cleared.
  virtual void ClearFrame(const Color& color, const PixelRect& viewport, bool letterbox) = 0;
  // Hands the frame's drawing to the GPU before it is read back or swapped.
  virtual void FinishDrawing() = 0;
  // RGBA bytes of the lower-left width x height of what drawing goes to, bottom row first.
  virtual std::vector<uint8_t> ReadPixels(int width, int height) = 0;
  // The current normal for arrays drawn without normals.
  virtual void SetNormal(const Vector3& normal) = 0;

  // Lights and the state a material sets -----------------------------------------
  virtual void SetAmbientLight(const Color& ambient) = 0;
  // Light 0 as a directional light from `position` (when a project has no lights).
  virtual void SetDefaultLightDirection(const Vector3& position) = 0;
  // Light `index` from the light's settings and its PositionW.
  virtual void SetLight(int index, const TLight& light) = 0;
  // Lights above 0 off; light 0 back on in white.
  virtual void SwitchOffLight(int index) = 0;
  virtual void SetLighting(bool enabled) = 0;
  // The material's specular and emission colours and its shininess.
  virtual void SetSurface(const TMaterial& material) = 0;
  // Outlines (wireframe, points) or filled polygons, smooth or flat.
  virtual void SetShading(ShadingCode shading) = 0;
  virtual void SetLineWidth(float width) = 0;
  // On: nearer or equal fragments pass and write their depth; off: everything
  // passes and nothing is written.
  virtual void SetDepthBuffer(bool enabled) = 0;
  virtual void SetCulling(bool cullBackFaces) = 0;
  virtual void SetBlend(BlendCode blend) = 0;

  // Textures ----------------------------------------------------------------------
  // Units above 0 are skipped without multi-texturing. The unit bound is the one
  // whose texture matrix the fixed-function pipeline's matrix operations change next.
  virtual void BindTextureUnit(int unit, const TextureUnitBinding& binding) = 0;
  // Units first .. first + count - 1 draw untextured; unit 0 is the selected one again.
  virtual void ReleaseTextureUnits(int first, int count) = 0;
  // A new texture when `texture` is 0, else new pixels of the same size for it;
  // the name of the texture. The bindings of the units stay as they were.
  virtual uint32_t UploadTexture(uint32_t texture, const TextureImage& image) = 0;
  // Texels of level 0 as floats of `format` (GL_RGBA or GL_RGB), bottom row first.
  virtual std::vector<float> ReadTexture(uint32_t texture, int width, int height, uint32_t format) = 0;
  virtual void DeleteTexture(uint32_t texture) = 0;
  // Around drawing that binds textures of its own (text): the units' bindings
  // and enables afterwards are those before.
  virtual void PushTextureState() = 0;
  virtual void PopTextureState() = 0;

  // Render targets ----------------------------------------------------------------
  virtual RenderTargetObjects CreateRenderTarget(int width, int height, TexelFormat texels,
                                                 TextureFilterCode filter) = 0;
  // Drawing goes to the target's framebuffer; 0 for the window.
  virtual void SelectRenderTarget(uint32_t framebuffer) = 0;
  virtual void DeleteRenderTarget(const RenderTargetObjects& target) = 0;
  // The smaller levels of a texture drawn into; the bindings stay as they were.
  virtual void GenerateMipmaps(uint32_t texture) = 0;

  // Drawing into a bitmap ---------------------------------------------------------
  // Until EndOffscreen, drawing in normalised device coordinates covers the lower-
  // left width x height of the framebuffer, cleared to transparent black, with the
  // fixed-function pipeline: unit 0 alone and untextured, no program, identity
  // matrices, white, no lighting, culling, depth test or blending. Returns the
  // driver to draw with meanwhile; afterwards the caller's state is as it was.
  // Pairs nest.
  virtual TGLDriverBase& BeginOffscreen(int width, int height) = 0;
  virtual void EndOffscreen() = 0;

  // Shader programs ---------------------------------------------------------------
  // A new program with the shader's sources compiled and attached; false when one
  // does not compile, which is reported once with the compiler's log.
  virtual bool CompileShader(TShader& shader) = 0;
  // Links the program; a failure after a clean compile is reported with the log.
  // A linked program is selected, with its samplers tex1 .. tex8 on units 0 .. 7.
  virtual bool LinkShader(TShader& shader, bool compiled) = 0;
  virtual void DeleteShader(TShader& shader) = 0;
  // Null: no program, the pipeline's own drawing.
  virtual void UseShaderProgram(const TShader* shader) = 0;
  virtual int32_t ShaderVariableLocation(const TShader& shader, const char* name) = 0;
  // `count` values of 1 to 4 floats each, or of 16 (a matrix).
  virtual void SetShaderValue(int32_t location, int floatsPerValue, int count, const float* values) = 0;
  virtual void SetShaderInteger(int32_t location, int32_t value) = 0;

  GraphicsPipelineCode GetKind() const { return GraphicsPipelineCode(Kind); }

  TMaterial* CurrentMaterial = nullptr;
  uint8_t Kind = 0;
};

// What both OpenGL drivers share: everything but matrices, drawing and the
// shader hooks goes to the same GL calls in either pipeline. While it lives, a
// driver of this kind is one its context's content can be made with
// (ContextDriver), the latest made first.
class TGLDriverOpenGL : public TGLDriverBase {
 public:
  TGLDriverOpenGL();
  ~TGLDriverOpenGL() override;

  bool HasContext() const override;
  void SetViewport(const PixelRect& viewport) override;
  void ClearFrame(const Color& color, const PixelRect& viewport, bool letterbox) override;
  void FinishDrawing() override;
  std::vector<uint8_t> ReadPixels(int width, int height) override;
  void SetNormal(const Vector3& normal) override;
  void SetAmbientLight(const Color& ambient) override;
  void SetDefaultLightDirection(const Vector3& position) override;
  void SetLight(int index, const TLight& light) override;
  void SwitchOffLight(int index) override;
  void SetLighting(bool enabled) override;
  void SetSurface(const TMaterial& material) override;
  void SetShading(ShadingCode shading) override;
  void SetLineWidth(float width) override;
  void SetDepthBuffer(bool enabled) override;
  void SetCulling(bool cullBackFaces) override;
  void SetBlend(BlendCode blend) override;
  void BindTextureUnit(int unit, const TextureUnitBinding& binding) override;
  void ReleaseTextureUnits(int first, int count) override;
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
  int32_t ShaderVariableLocation(const TShader& shader, const char* name) override;
  void SetShaderValue(int32_t location, int floatsPerValue, int count, const float* values) override;
  void SetShaderInteger(int32_t location, int32_t value) override;

  // The state of a new context for this driver: right after CreateDriver.
  virtual void SetInitialState();

 protected:
  // The driver offscreen pictures are drawn with: one of the fixed-function pipeline.
  virtual TGLDriverBase& OffscreenDriver() = 0;
  // What the GL compiles for a stage's source (GL_VERTEX_SHADER ...); false, with
  // the reason in `problem`, for a source this driver's shading language cannot take.
  virtual bool ShaderText(uint32_t stage, const char* source, std::string& text, std::string& problem);

 private:
  bool CompileStage(TShader& shader, const char* source, uint32_t kind, uint32_t& handle, const char* field);

  // The programs in use when the open BeginOffscreen calls came, innermost last.
  std::vector<int32_t> offscreenPrograms;
};

class TGLDriverFixed : public TGLDriverOpenGL {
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

 protected:
  TGLDriverBase& OffscreenDriver() override { return *this; }
};

// Generic attribute locations bound before every link.
constexpr uint32_t kAttribPosition = 0;
constexpr uint32_t kAttribNormal = 1;
constexpr uint32_t kAttribColor = 2;
constexpr uint32_t kAttribTexCoord = 3;

class TGLDriverProgrammable : public TGLDriverOpenGL {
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

 protected:
  // Bitmaps draw with the fixed-function pipeline, which shares the context.
  TGLDriverBase& OffscreenDriver() override { return offscreenDriver; }

 private:
  Matrix4& Current() { return *CurrentMatrices[CurrentMode]; }
  void MultiplyCurrent(const Matrix4& factor);

  TGLDriverFixed offscreenDriver;
};

// The driver that keeps to what GLES 3 and WebGL 2 offer: vertex data from buffer
// objects only, GLSL ES 3.00 shaders, none of GL's matrix stacks, lights, attribute
// stack or polygon modes. Pipeline 1 runs the project's shaders, the desktop
// built-ins they use (gl_ModelViewMatrix, ftransform(), gl_Vertex ...) declared by the
// driver; any other pipeline value draws with its built-in program, which computes
// what the fixed-function pipeline does: lights and material per vertex, texture
// matrices and sphere maps of units 0 .. kSampledUnits - 1 modulating the colour,
// vertex colours, flat shading. Outlines and points, which have no polygon mode
// here, are drawn as the edges or corners of the triangles, those facing away left
// out while back faces are culled. Bitmaps draw with its built-in program too.
class TGLDriverES3 : public TGLDriverProgrammable {
 public:
  static constexpr int kUnits = 8;
  static constexpr int kSampledUnits = 4;
  static constexpr int kLights = 8;

  TGLDriverES3();
  ~TGLDriverES3() override;

  void RenderMesh(TMesh& mesh) override;
  void RenderArrays(uint32_t primitiveMode, int vertexCount, int componentsPerVertex, const float* vertices,
                    const float* texCoords, const uint8_t* colors) override;
  void SetInitialState() override;
  void SetNormal(const Vector3& normal) override;
  void SetAmbientLight(const Color& ambient) override;
  void SetDefaultLightDirection(const Vector3& position) override;
  void SetLight(int index, const TLight& light) override;
  void SwitchOffLight(int index) override;
  void SetLighting(bool enabled) override;
  void SetSurface(const TMaterial& material) override;
  void SetShading(ShadingCode shading) override;
  void SetCulling(bool cullBackFaces) override;
  void BindTextureUnit(int unit, const TextureUnitBinding& binding) override;
  void ReleaseTextureUnits(int first, int count) override;
  uint32_t UploadTexture(uint32_t texture, const TextureImage& image) override;
  std::vector<float> ReadTexture(uint32_t texture, int width, int height, uint32_t format) override;
  void PushTextureState() override;
  void PopTextureState() override;
  TGLDriverBase& BeginOffscreen(int width, int height) override;
  void EndOffscreen() override;
  void BeforeLinkShader(TShader& shader) override;

  // What the fixed-function pipeline would hold: eye-space light positions and
  // directions as they were when set.
  struct Light {
    bool enabled = false;
    float position[4] = {0, 0, 1, 0};
    Vector3 spotDirection{0, 0, -1};
    float spotExponent = 0, spotCutoff = 180;
    Color diffuse{0, 0, 0, 1}, specular{0, 0, 0, 1};
  };
  enum class Outline : uint8_t { Filled, Lines, Points };
  struct FixedState {
    bool lighting = false;
    // Ambient and diffuse follow the colour (FixedFunction's set-up).
    bool colorMaterial = false;
    Color sceneAmbient{0.2f, 0.2f, 0.2f, 1};
    Color ambient{0.2f, 0.2f, 0.2f, 1}, diffuse{0.8f, 0.8f, 0.8f, 1};
    Color specular{0, 0, 0, 1}, emission{0, 0, 0, 1};
    float shininess = 0;
    Light lights[kLights];
    bool flat = false;
    Outline outline = Outline::Filled;
    bool culling = false;
    Vector3 normal{0, 0, 1};
    int activeUnit = 0;
    bool textured[kUnits] = {};
    bool sphereMap[kUnits] = {};
    // Of every unit but the active one, whose matrix is the top of stack 2.
    Matrix4 textureMatrices[kUnits];
  };

  FixedState Fixed;

  // A desktop GLSL source as GLSL ES 3.00, or false with the construct it has
  // no counterpart for.
  static bool TranslateShader(uint32_t stage, const std::string& source, std::string& text, std::string& problem);

 protected:
  TGLDriverBase& OffscreenDriver() override { return *this; }
  bool ShaderText(uint32_t stage, const char* source, std::string& text, std::string& problem) override;

 private:
  struct Stream;
  struct BuiltinProgram;
  struct Saved;
  struct VertexData;
  struct TextureState;

  bool EmulatesFixedFunction() const;
  void SelectUnit(int unit);
  // Triangles: the triangle list an outline is made of when drawing arrays; a mesh's own indices otherwise.
  void Draw(const VertexData& data, uint32_t mode, int count, const std::vector<uint32_t>* triangles);
  void UseBuiltinProgram();
  void StreamMesh(const TMesh& mesh, VertexData& data);
  void BindAttributes(const VertexData& data, bool builtinDraw);
  void DrawOutline(const VertexData& data, const std::vector<uint32_t>& triangles);
  std::vector<uint32_t> OutlineIndices(const VertexData& data, const std::vector<uint32_t>& triangles) const;

  std::unique_ptr<Stream> stream;
  std::unique_ptr<BuiltinProgram> builtin;
  std::vector<Saved> saved;
  std::vector<TextureState> textureStates;
};

// Which drivers CreateDriver makes: desktop OpenGL's two, or the GLES 3 one for
// either pipeline. Until chosen, the environment variable VOXA_DRIVER says ("es3").
enum class DriverFamily : uint8_t { DesktopGL, ES3 };
void SelectDriverFamily(DriverFamily family);
DriverFamily SelectedDriverFamily();
// "gl" or "es3"; false for any other name.
bool DriverFamilyNamed(const std::string& name, DriverFamily& family);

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
// An offscreen window whose context is current, with GL loaded and a fixed-function
// driver of its own: what tools, tests and benchmarks draw into without a display.
// Close it with CloseHeadlessGraphics.
void OpenHeadlessGraphics(int width, int height, const char* caption);
void CloseHeadlessGraphics();
// The OpenGL driver made last of those alive, or null: what content (bitmaps,
// shaders, GPU objects) is made and released with when no application runs.
TGLDriverBase* ContextDriver();
// 1 creates the programmable driver; any other value the fixed-function one (of
// the selected family).
TGLDriverBase* CreateDriver(uint8_t pipeline);
TGLDriverBase* CreateDriver(uint8_t pipeline, DriverFamily family);
// With the window's context current, right after CreateDriver.
void InitGraphicsState(TGLDriverBase& driver);
// Rotation in turns: z, then y, then x, each skipped when exactly 0.
void ApplyRotation(TGLDriverBase& driver, const Vector3& rotation);
// The textured square of side 1 centred at the origin in the z = 0 plane.
void DrawUnitQuad(TGLDriverBase& driver);

}  // namespace voxa
