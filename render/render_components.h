// The renderer's components: materials, textures, shaders and lights; the render
// commands that draw through the graphics driver (meshes, transforms, colour,
// nets, render targets, sprites, tiles, text, particles, beams); fonts, sprite
// sheets and tile sets.
//
// Depends on: core/behaviour.h, render/bitmap.h. Threading: main (rendering)
// thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "core/behaviour.h"
#include "core/code_lists.h"
#include "core/typed_reference.h"
#include "render/bitmap.h"

namespace voxa {

class TDefineArray;

class TFont;
class TMaterial;
class TMesh;
class TRenderTarget;
class TShader;

// Materials, textures, shaders, lights --------------------------------------

#define VOXA_TEXTURE_WRAP_MODE_CODES(X) X(MirroredRepeat) X(Repeat) X(ClampToEdge)
VOXA_DEFINE_CODES(TextureWrapModeCode, VOXA_TEXTURE_WRAP_MODE_CODES)

#define VOXA_TEX_COORD_SOURCE_CODES(X) X(SphereMap) X(Geometry)
VOXA_DEFINE_CODES(TexCoordSourceCode, VOXA_TEX_COORD_SOURCE_CODES)

class TMaterialTexture : public TKComponent {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TMaterialTexture;
  void DefineProperties(TKPropertyList& list) override;
  TextureWrapModeCode GetTextureWrapMode() const { return TextureWrapModeCode(TextureWrapMode); }
  TexCoordSourceCode GetTexCoordSource() const { return TexCoordSourceCode(TexCoordSource); }

  TKBitmap* Texture = nullptr;
  // Its colour texture is used when Texture is null.
  TRenderTarget* RenderTarget = nullptr;
  Vector3 TextureScale;
  float TextureX = 0;
  float TextureY = 0;
  // Turns about Origin.
  float TextureRotate = 0;
  uint8_t TextureWrapMode = 0;
  uint8_t TexCoordSource = 0;
  Vector3 Origin;

  // The texture this unit shows, made when needed: the bitmap's, else the render
  // target's colour texture (0 until the target is first selected); none when
  // there is neither, or the bitmap has no texture.
  std::optional<uint32_t> PrepareTexture();
};

#define VOXA_SHADING_CODES(X) X(Smooth) X(Flat) X(Wireframe) X(Points)
VOXA_DEFINE_CODES(ShadingCode, VOXA_SHADING_CODES)

// Named after the source and destination factors each code sets.
// PremultipliedAlpha: any higher value enables blending and keeps the factors
#define VOXA_BLEND_CODES(X) \
  X(Disabled) X(Alpha) X(AlphaAdditive) X(SourceColor) X(AlphaSaturateAdditive) X(InverseAlpha) X(PremultipliedAlpha)
VOXA_DEFINE_CODES(BlendCode, VOXA_BLEND_CODES)

class TMaterial : public TKComponent {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TMaterial;
  void DefineProperties(TKPropertyList& list) override;
  ShadingCode GetShading() const { return ShadingCode(Shading); }
  BlendCode GetBlend() const { return BlendCode(Blend); }

  TKComponentList* Textures = nullptr;
  float WireframeWidth = 0;
  uint8_t Shading = 0;
  voxa::Color Color;
  uint8_t Light = 0;
  voxa::Color SpecularColor;
  voxa::Color EmissionColor;
  float Shininess = 0;
  uint8_t Blend = 0;
  uint8_t ZBuffer = 0;
  uint8_t DrawBackFace = 0;
  TFont* Font = nullptr;
  TShader* Shader = nullptr;

  // Set only on the internal sprite and tile materials: the current colour is kept.
  uint8_t KeepColor = 0;
};

class TShader : public TKComponent {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TShader;
  ~TShader() override;
  void DefineProperties(TKPropertyList& list) override;
  void ResetGpuResources() override;

  const char* VertexShaderSource = nullptr;
  const char* GeometryShaderSource = nullptr;
  const char* FragmentShaderSource = nullptr;
  TKComponentList* UniformVariables = nullptr;
  uint8_t UpdateVarsOnEachUse = 0;
  TKComponentList* BeforeLinkExpression = nullptr;
  // The GL program name.
  int32_t ProgramHandle = 0;

  uint32_t VertexShaderHandle = 0;
  uint32_t FragmentShaderHandle = 0;
  uint32_t GeometryShaderHandle = 0;
  int32_t MvpLocation = -1;
  int32_t ModelViewLocation = -1;
  int32_t ProjectionLocation = -1;
  int32_t TextureMatrixLocation = -1;
  int32_t NormalMatrixLocation = -1;
  int32_t GlobalColorLocation = -1;
  // Application time of the last upload of the variables.
  float LastVariableUpdate = 0;
  int32_t FirstArrayTextureUnit = 0;
  int32_t ArrayTextureCount = 0;
  // False after a compile or link failure: the program is then not used.
  bool Usable = false;
};

// Matrices: any other value sends nothing
#define VOXA_ARRAY_KIND_CODES(X) X(FloatTexture) X(Matrices)
VOXA_DEFINE_CODES(ArrayKindCode, VOXA_ARRAY_KIND_CODES)

class TShaderVariable : public TKComponent {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TShaderVariable;
  ~TShaderVariable() override;
  void DefineProperties(TKPropertyList& list) override;
  void ResetGpuResources() override;
  ArrayKindCode GetArrayKind() const { return ArrayKindCode(ArrayKind); }

  const char* VariableName = nullptr;
  float Value = 0;
  TKComponentList* ValueExpression = nullptr;
  // A script array sent as a float texture or as matrices.
  TDefineArray* ValueArrayRef = nullptr;
  uint8_t ArrayKind = 0;
  // A script variable sent by its variable type.
  TKComponent* VariableRef = nullptr;

  int32_t Location = -1;
  uint32_t TextureHandle = 0;
  int32_t LastArraySize = 0;
};

// Spot: so is any higher value
#define VOXA_LIGHT_KIND_CODES(X) X(Directional) X(Point) X(Spot)
VOXA_DEFINE_CODES(LightKindCode, VOXA_LIGHT_KIND_CODES)

class TLight : public TKComponent {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TLight;
  void DefineProperties(TKPropertyList& list) override;
  LightKindCode GetKind() const { return LightKindCode(Kind); }

  Vector3 Position;
  // Written when the light is applied: 0 directional, 1 positional.
  float PositionW = 0;
  voxa::Color Color;
  uint8_t Enabled = 0;
  uint8_t Kind = 0;
  Vector3 SpotDirection;
  float SpotExponent = 0;
  float SpotCutoff = 0;
};

// Render commands -------------------------------------------------------------

class TRenderCommand : public TCommand {};

class TUseMaterial : public TRenderCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TUseMaterial;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;

  TMaterial* Material = nullptr;
};

class TRenderMesh : public TRenderCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TRenderMesh;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;

  TMesh* Mesh = nullptr;
};

class TRenderTransform : public TRenderCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TRenderTransform;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;

  Vector3 Scale;
  Vector3 Position;
  // Turns about x, y and z.
  Vector3 Rotation;
};

class TRenderTransformGroup : public TRenderCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TRenderTransformGroup;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;
  void Update() override;

  Vector3 Scale;
  Vector3 Position;
  Vector3 Rotation;
  TKComponentList* Children = nullptr;
};

class TRenderSetColor : public TRenderCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TRenderSetColor;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;

  voxa::Color Color;
};

class TRenderNet : public TRenderCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TRenderNet;
  ~TRenderNet() override;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;

  int32_t XCount = 0;
  int32_t YCount = 0;
  TKComponentList* RenderVertexExpression = nullptr;
  uint8_t VertexColors = 0;
  // The vertex the expression is working on.
  Vector3 Vertex;
  Vector3 TexCoord;
  voxa::Color Color;

  TMesh* NetMesh = nullptr;
};

#define VOXA_TEXTURE_FORMAT_CODES(X) X(Rgba8) X(Rgba16) X(Red32Float)
VOXA_DEFINE_CODES(TextureFormatCode, VOXA_TEXTURE_FORMAT_CODES)

// An off-screen colour texture with a depth buffer.
class TRenderTarget : public TKComponent {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TRenderTarget;
  ~TRenderTarget() override;
  void DefineProperties(TKPropertyList& list) override;
  void ResetGpuResources() override;
  TextureFilterCode GetFilter() const { return TextureFilterCode(Filter); }
  TextureFormatCode GetTextureFormat() const { return TextureFormatCode(TextureFormat); }

  uint8_t WidthCode = 0;
  uint8_t HeightCode = 0;
  int32_t CustomWidth = 0;
  int32_t CustomHeight = 0;
  uint8_t ClearBeforeUse = 0;
  uint8_t AutoPowerOfTwo = 0;
  voxa::Color ClearColor;
  uint8_t Filter = 0;
  uint8_t TextureFormat = 0;

  uint32_t TextureHandle = 0;
  uint32_t FramebufferHandle = 0;
  uint32_t RenderbufferHandle = 0;
};

class TSetRenderTarget : public TRenderCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TSetRenderTarget;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;

  // Null selects the window.
  TRenderTarget* RenderTarget = nullptr;
};

// Sprites, tiles, fonts, text ------------------------------------------------

class TSpriteSheet : public TKComponent {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TSpriteSheet;
  void DefineProperties(TKPropertyList& list) override;
  ~TSpriteSheet() override;

  TKBitmap* Bitmap = nullptr;
  // 12-byte little-endian records: X, Y, Width, Height, OriginX, OriginY as int16.
  TBinary SpriteData;

  TMaterial* SheetMaterial = nullptr;
};

class TRenderSprite : public TRenderCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TRenderSprite;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;

  TSpriteSheet* SpriteSheet = nullptr;
  int32_t SpriteIndex = 0;
  uint8_t MirrorHorizontal = 0;
  uint8_t MirrorVertical = 0;
};

class TTileSet : public TKComponent {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TTileSet;
  void DefineProperties(TKPropertyList& list) override;
  ~TTileSet() override;

  TKBitmap* Bitmap = nullptr;
  int32_t TileWidth = 0;
  int32_t TileHeight = 0;
  // Pixels between neighbouring tiles.
  int32_t TileBorder = 0;

  TMaterial* SheetMaterial = nullptr;
};

class TRenderTile : public TRenderCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TRenderTile;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;

  TTileSet* TileSet = nullptr;
  int32_t TileIndex = 0;
  int32_t OriginX = 0;
  int32_t OriginY = 0;
  uint8_t MirrorHorizontal = 0;
  uint8_t MirrorVertical = 0;
};

// A grid of characters in a bitmap, or the built-in font when Bitmap is null.
class TFont : public TKComponent {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TFont;
  void DefineProperties(TKPropertyList& list) override;
  ~TFont() override;
  // Built-in glyphs are rebuilt on the next use.
  void ResetGpuResources() override;

  TKBitmap* Bitmap = nullptr;
  int32_t FirstChar = 0;
  int32_t CharPixelWidth = 0;
  int32_t CharPixelHeight = 0;
  int32_t BorderPixels = 0;

  uint8_t Initialized = 0;
  // Built-in font: glyph bitmaps of character codes 33 .. 127 at three sizes.
  TKComponentList* Glyphs16 = nullptr;
  TKComponentList* Glyphs32 = nullptr;
  TKComponentList* Glyphs64 = nullptr;
  // Bitmap font: cell metrics in texture units.
  int32_t CharsPerRow = 0;
  float CharTexWidth = 0;
  float CharTexHeight = 0;
  float CellStepU = 0;
  float CellStepV = 0;
  float TopV = 0;
};

// Left: any non-zero value puts the left edge at X
#define VOXA_TEXT_ALIGN_CODES(X) X(Centered) X(Left)
VOXA_DEFINE_CODES(TextAlignCode, VOXA_TEXT_ALIGN_CODES)

class TRenderText : public TRenderCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TRenderText;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;
  void ResetGpuResources() override;
  TextAlignCode GetAlign() const { return TextAlignCode(Align); }

  const char* Text = nullptr;
  TKComponentList* TextFloatExpression = nullptr;
  // A script array of character codes.
  TDefineArray* TextArrayRef = nullptr;
  float X = 0;
  float Y = 0;
  float Scale = 0;
  uint8_t Align = 0;
  TKComponentList* RenderCharExpression = nullptr;
  float FloatMultiply = 0;
  uint8_t UseModelSpace = 0;
  float StretchY = 0;
  TKComponentList* TextExpression = nullptr;
  // The character being drawn, for RenderCharExpression.
  float CharX = 0;
  float CharY = 0;
  int32_t CharI = 0;
  float CharRotate = 0;
  float CharScale = 0;
};

// Particles and beams ---------------------------------------------------------

struct TParticle : TObject {
  float LifeTime = 0;
  Vector2 Position;
  Vector2 Velocity;
  float Width = 0;
  float Height = 0;
  voxa::Color Color;
};

class TRenderParticles : public TRenderCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TRenderParticles;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;
  ~TRenderParticles() override;
  void Update() override;

  float ParticlesPerSecond = 0;
  // Radians; 0 points along +y, pi/2 along +x.
  float Direction = 0;
  float Spread = 0;
  float ParticleWidth = 0;
  float ParticleHeight = 0;
  float Speed = 0;
  float SpeedRange = 0;
  float Radius = 0;
  float ParticleLifetime = 0;
  float AnimateAlpha = 0;
  float AnimateSize = 0;
  float Damping = 0;
  float Duration = 0;
  float BeginTime = 0;
  TKComponentList* OnEmitExpression = nullptr;
  Vector3 Gravity;
  uint8_t FollowModel = 0;
  // The particle being emitted, for OnEmitExpression.
  voxa::Color EmitColor;
  float EmitDirection = 0;

  TKArrayList Particles;
  uint8_t* VertexBuffer = nullptr;
  int32_t VertexBufferSize = 0;
  float EmitAccumulator = 0;
  float ElapsedTime = 0;

 private:
  void Emit(float dt);
  void EmitOne();
};

struct TBeam : TObject {
  float Width = 0;
  float Angle = 0;
  float AngularSpeed = 0;
};

class TRenderBeams : public TRenderCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TRenderBeams;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;
  void Update() override;

  int32_t BeamCount = 0;
  float Length = 0;
  // Angular width of a beam, radians.
  float Width = 0;
  // Radians per second.
  float Speed = 0;

  TKArrayList Beams;
  // A BeamCount above the cap has been reported on stderr.
  bool LimitReported = false;
};

// Registers every component class of the render folder, bitmaps included.
void RegisterRenderClasses();

}  // namespace voxa
