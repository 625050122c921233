// The OpenGL state both desktop drivers set alike: the frame, lights, material
// state, textures, render targets, offscreen pictures, shader programs and the
// buffer objects of meshes.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "core/component.h"
#include "render/gl_api.h"
#include "render/gl_drivers.h"
#include "render/gl_drivers_internal.h"
#include "render/mesh_buffers.h"
#include "render/render_components.h"
#include "scene/meshes.h"

namespace voxa {

namespace {

// Drivers made by CreateDriver and still alive, latest last. Never destroyed: a
// driver left to static destruction (a headless window never closed) still finds it.
std::vector<TGLDriverBase*>& ContextDrivers() {
  static auto* drivers = new std::vector<TGLDriverBase*>();
  return *drivers;
}

// Both coordinates switch together: with only one of them generated, the other would still come
// from the mesh and the reflection would smear.
void SetTexCoordGeneration(bool sphereMap) {
  if (!sphereMap) {
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    return;
  }
  // Sphere mapping derives the coordinates from the normal and the view direction, so the mesh's
  // own texture coordinates go unused while it is on.
  glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
  glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
  glEnable(GL_TEXTURE_GEN_S);
  glEnable(GL_TEXTURE_GEN_T);
}

// The units that fixed-function drawing samples when their texturing is on.
int FixedFunctionTextureUnits() {
  // Without multi-texturing there is one unit and no limit to ask for. Otherwise the result is at
  // least 1, even if the query leaves nothing useful, so loops over the units still reach unit 0.
  if (!MultiTextureSupported) return 1;
  GLint units = 1;
  glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
  return std::max(units, 1);
}

// A material may have left any unit textured; an offscreen picture starts on
// unit 0 with none, and a producer turns on only the source it draws.
void UseTextureUnitZeroAlone() {
  // Counting down leaves unit 0 active at the end. BeginOffscreen relies on that, because the
  // texture matrix it pushes next belongs to the active unit.
  for (int unit = FixedFunctionTextureUnits() - 1; unit >= 0; unit--) {
    if (MultiTextureSupported) glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
  }
}

// Leaves the given matrix mode current, so the last of several calls decides which matrix later
// transforms change. Each call needs a PopMatrixOf with the same mode.
void PushIdentity(GLenum mode) {
  glMatrixMode(mode);
  glPushMatrix();
  glLoadIdentity();
}

void PopMatrixOf(GLenum mode) {
  glMatrixMode(mode);
  glPopMatrix();
}

// The length starts at 0, so a missing entry point gives an empty log. Text beyond 2047 characters
// is cut off, as the GL keeps the last byte of the buffer for the terminator.
std::string ShaderLog(GLuint handle) {
  char log[2048] = {0};
  GLsizei length = 0;
  if (glGetShaderInfoLog) glGetShaderInfoLog(handle, sizeof log, &length, log);
  return std::string(log, size_t(std::max(length, 0)));
}

// Works as ShaderLog does, but for the messages of linking, which belong to the program and not to
// a single stage.
std::string ProgramLog(GLuint handle) {
  char log[2048] = {0};
  GLsizei length = 0;
  if (glGetProgramInfoLog) glGetProgramInfoLog(handle, sizeof log, &length, log);
  return std::string(log, size_t(std::max(length, 0)));
}

// False when the text does not compile; the shader is attached either way.
bool CompileAndAttach(TShader& shader, const char* source, GLenum kind, uint32_t& handle, const char* name) {
  // A stage without source is left to the GL's default and counts as a success; its handle stays
  // as it was.
  if (!source || !*source) return true;
  handle = glCreateShader(kind);
  // The null length array tells the GL that the source ends at its terminating zero.
  glShaderSource(handle, 1, &source, nullptr);
  glCompileShader(handle);
  // Attached before the result is known, so that a failed stage is cleaned up by DeleteShader in
  // the same way as a good one.
  glAttachShader(GLuint(shader.ProgramHandle), handle);
  // Starts as true: where the status cannot be queried, the stage counts as compiled and a fault
  // shows up at linking at the latest.
  GLint compiled = GL_TRUE;
  if (glGetShaderiv) glGetShaderiv(handle, GL_COMPILE_STATUS, &compiled);
  if (compiled) return true;
  ReportShaderFailure(shader, name, ShaderLog(handle));
  return false;
}

// Owns the two buffer names of one mesh and deletes them with itself. The mesh keeps plain copies
// in VboHandles, which must not be deleted separately.
class MeshBufferObjects final : public GpuResource {
 public:
  MeshBufferObjects() { glGenBuffers(2, handles); }
  ~MeshBufferObjects() override {
    // The entry point is checked because a mesh may outlive the loaded GL functions.
    if (BufferObjectsSupported && glDeleteBuffers) glDeleteBuffers(2, handles);
  }

  uint32_t handles[2] = {0, 0};
};

// Positions, normals, colours and texture coordinates follow each other in the
// first buffer; the second holds the indices.
void Upload(TMesh& mesh) {
  // A vertex takes 12 bytes of position, 12 of normal, 4 of colour and 8 of texture coordinates,
  // the last two only if the mesh has them. With 100 vertices and both present, normals start at
  // 1200, colours at 2400 and texture coordinates at 2800, and the buffer is 3600 bytes long.
  // Without colours the texture coordinates move down to 2400.
  const auto vertexCount = GLsizeiptr(mesh.VerticesCount);
  const GLsizeiptr colorBytes = mesh.Colors ? vertexCount * 4 : 0;
  const GLsizeiptr texCoordBytes = mesh.TexCoords ? vertexCount * 8 : 0;
  mesh.NormalsOffset = int32_t(vertexCount * 12);
  mesh.ColorsOffset = int32_t(vertexCount * 24);
  mesh.TexCoordsOffset = int32_t(vertexCount * 24 + colorBytes);

  auto buffers = std::make_unique<MeshBufferObjects>();
  glBindBuffer(GL_ARRAY_BUFFER, buffers->handles[0]);
  // The null data only reserves the full size; the parts are then copied in one by one, since they
  // lie in separate arrays in client memory.
  glBufferData(GL_ARRAY_BUFFER, vertexCount * 24 + colorBytes + texCoordBytes, nullptr, GL_STATIC_DRAW);
  glBufferSubData(GL_ARRAY_BUFFER, 0, vertexCount * 12, mesh.Vertices);
  glBufferSubData(GL_ARRAY_BUFFER, mesh.NormalsOffset, vertexCount * 12, mesh.Normals);
  if (mesh.Colors) glBufferSubData(GL_ARRAY_BUFFER, mesh.ColorsOffset, colorBytes, mesh.Colors);
  if (mesh.TexCoords) glBufferSubData(GL_ARRAY_BUFFER, mesh.TexCoordsOffset, texCoordBytes, mesh.TexCoords);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers->handles[1]);
  // An index takes 4 bytes, so draws from this buffer have to use 32-bit unsigned indices.
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(mesh.IndicesCount) * 4, mesh.Indices, GL_STATIC_DRAW);
  // Left bound, the buffers would turn the next client-memory draw's pointers into offsets.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  // A non-zero first handle is also the mark by which PrepareMesh knows that the mesh has been
  // uploaded.
  mesh.VboHandles[0] = buffers->handles[0];
  mesh.VboHandles[1] = buffers->handles[1];
  // Ownership passes to the mesh only here; if anything before this throws, the local pointer
  // deletes the buffers.
  mesh.GpuBuffers = std::move(buffers);
}

}  // namespace

// Only minification can use mipmaps. LinearMipmaps blends between two levels as well as within
// them, and needs a complete chain, otherwise the texture does not draw.
GLint MinificationFilter(TextureFilterCode filter) {
  switch (filter) {
    case TextureFilterCode::Nearest:
      return GL_NEAREST;
    case TextureFilterCode::LinearMipmaps:
      return GL_LINEAR_MIPMAP_LINEAR;
    default:
      return GL_LINEAR;
  }
}

// Magnification has no mipmap modes in the GL, so LinearMipmaps becomes plain linear here.
GLint MagnificationFilter(TextureFilterCode filter) {
  return filter == TextureFilterCode::Nearest ? GL_NEAREST : GL_LINEAR;
}

// Chooses how the GL stores the texels, which is separate from the layout of the data handed over.
// Red32Float keeps values outside 0 to 1, which a normalised format would clamp. The default
// passes the data's format on and leaves the precision to the GL.
GLint StoredFormat(const TextureImage& image) {
  switch (image.texels) {
    case TexelFormat::Rgba8:
      return GL_RGBA8;
    case TexelFormat::Rgba16:
      return GL_RGBA16;
    case TexelFormat::Red32Float:
      return GL_R32F;
    default:
      return GLint(image.format);
  }
}

// Unchanged has no counterpart here and would come out as mirrored, so BindTextureUnit filters it
// out before calling.
GLint WrapMode(TextureWrap wrap) {
  switch (wrap) {
    case TextureWrap::Repeat:
      return GL_REPEAT;
    case TextureWrap::ClampToEdge:
      return GL_CLAMP_TO_EDGE;
    default:
      return GL_MIRRORED_REPEAT;
  }
}

void SetWrap(GLint mode) {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, mode);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, mode);
}

// The JSON path names the component within the project, so that the author of the shader can find
// it among others.
void ReportShaderFailure(const TShader& shader, const char* what, const std::string& log) {
  std::fprintf(stderr, "%s at %s: %s failed: %s\n", "TShader", ComponentJsonPath(shader).c_str(), what, log.c_str());
}

// Refresh runs first, so the upload reads the arrays and counts it leaves behind. A mesh is
// uploaded once, while its first handle is 0; dynamic meshes and those without vertices stay in
// client memory.
void PrepareMesh(TMesh& mesh) {
  mesh.Refresh();
  if (BufferObjectsSupported && !mesh.IsDynamic && mesh.VboHandles[0] == 0 && mesh.Vertices) Upload(mesh);
}

// The driver added last wins. When it is destroyed, the one added before it takes over again; null
// means none is alive.
TGLDriverBase* ContextDriver() { return ContextDrivers().empty() ? nullptr : ContextDrivers().back(); }

void AddContextDriver(TGLDriverBase* driver) { ContextDrivers().push_back(driver); }

TGLDriverOpenGL::TGLDriverOpenGL() = default;

// Takes the driver out of the list wherever it stands, so drivers may be destroyed in any order
// without leaving a dangling pointer for ContextDriver.
TGLDriverOpenGL::~TGLDriverOpenGL() { std::erase(ContextDrivers(), this); }

// Judged by a loaded entry point, not by asking the GL, which could not be called without a
// context.
bool TGLDriverOpenGL::HasContext() const { return glGenTextures != nullptr; }

// The frame ---------------------------------------------------------------------

void TGLDriverOpenGL::SetViewport(const PixelRect& viewport) {
  glViewport(viewport.x, viewport.y, viewport.width, viewport.height);
}

// With a letterbox the whole frame turns black first and the colour then fills the viewport alone.
// In a frame of 800 by 600 with a viewport of 800 by 450 at y 75, black bars of 75 rows remain
// above and below.
void TGLDriverOpenGL::ClearFrame(const Color& color, const PixelRect& viewport, bool letterbox) {
  if (letterbox) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // glClear ignores the viewport but obeys the scissor rectangle, so this is what keeps the
    // second clear off the bars.
    glEnable(GL_SCISSOR_TEST);
    glScissor(viewport.x, viewport.y, viewport.width, viewport.height);
  }
  glClearColor(color.r, color.g, color.b, color.a);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (letterbox) glDisable(GL_SCISSOR_TEST);
}

// Hands the queued commands to the GL without waiting for them to finish.
void TGLDriverOpenGL::FinishDrawing() { glFlush(); }

std::vector<uint8_t> TGLDriverOpenGL::ReadPixels(int width, int height) {
  // Negative sizes count as 0 and give an empty result without a GL call. Otherwise there are four
  // bytes per pixel, so 2 by 3 pixels take 24.
  std::vector<uint8_t> pixels(size_t(std::max(width, 0)) * size_t(std::max(height, 0)) * 4);
  if (pixels.empty()) return pixels;
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Reads from the lower left corner of the framebuffer bound for reading, with the bottom row
  // first.
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

void TGLDriverOpenGL::SetNormal(const Vector3& normal) { glNormal3f(normal.x, normal.y, normal.z); }

// Lights and material state -------------------------------------------------------

void TGLDriverOpenGL::SetAmbientLight(const Color& ambient) { glLightModelfv(GL_LIGHT_MODEL_AMBIENT, &ambient.r); }

void TGLDriverOpenGL::SetDefaultLightDirection(const Vector3& position) {
  // A fourth component of 0 makes this a direction towards the light and not a place. The GL
  // transforms it by the modelview matrix current at this call.
  const float direction[4] = {position.x, position.y, position.z, 0};
  glLightfv(GL_LIGHT0, GL_POSITION, direction);
}

void TGLDriverOpenGL::SetLight(int index, const TLight& light) {
  const auto id = GLenum(GL_LIGHT0 + index);
  if (light.Enabled)
    glEnable(id);
  else
    glDisable(id);
  // In the GL a cutoff of 180 means light in all directions; a point light needs it sent to undo
  // the cone a spot light may have left in the same slot.
  float cutoff = 180;
  if (light.GetKind() != LightKindCode::Directional) {
    if (light.GetKind() != LightKindCode::Point) {
      glLightfv(id, GL_SPOT_DIRECTION, &light.SpotDirection.x);
      glLightfv(id, GL_SPOT_EXPONENT, &light.SpotExponent);
      cutoff = light.SpotCutoff;
    }
    glLightfv(id, GL_SPOT_CUTOFF, &cutoff);
  }
  // PositionW is filled in by ApplyLight just before the call: 0 for a directional light, 1 for
  // one with a place. The position goes through the current modelview matrix, so the camera has to
  // be set up first.
  const float position[4] = {light.Position.x, light.Position.y, light.Position.z, light.PositionW};
  glLightfv(id, GL_POSITION, position);
  // Diffuse and specular share one colour, so highlights take the tint of the light.
  glLightfv(id, GL_DIFFUSE, &light.Color.r);
  glLightfv(id, GL_SPECULAR, &light.Color.r);
}

void TGLDriverOpenGL::SwitchOffLight(int index) {
  // Slot 0 is not switched off but falls back to a plain white light, so that a lit scene without
  // lights of its own is not black.
  if (index > 0) {
    glDisable(GLenum(GL_LIGHT0 + index));
    return;
  }
  glEnable(GL_LIGHT0);
  const float white[4] = {1, 1, 1, 1};
  glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
}

void TGLDriverOpenGL::SetLighting(bool enabled) {
  if (enabled)
    glEnable(GL_LIGHTING);
  else
    glDisable(GL_LIGHTING);
}

// Covers the parts of the surface that only lighting uses. The main colour is not among them;
// UseMaterial sends it through SetColor.
void TGLDriverOpenGL::SetSurface(const TMaterial& material) {
  glMaterialfv(GL_FRONT, GL_SPECULAR, &material.SpecularColor.r);
  glMaterialfv(GL_FRONT, GL_EMISSION, &material.EmissionColor.r);
  glMaterialf(GL_FRONT, GL_SHININESS, material.Shininess);
}

void TGLDriverOpenGL::SetShading(ShadingCode shading) {
  switch (shading) {
    case ShadingCode::Smooth:
      glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
      glShadeModel(GL_SMOOTH);
      break;
    case ShadingCode::Flat:
      glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
      glShadeModel(GL_FLAT);
      break;
    // Lines and points leave the shade model as it was, so colours between vertices follow the
    // last solid mode.
    case ShadingCode::Wireframe:
      glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
      break;
    case ShadingCode::Points:
      glPolygonMode(GL_FRONT_AND_BACK, GL_POINT);
      break;
    default:
      glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
      break;
  }
}

void TGLDriverOpenGL::SetLineWidth(float width) { glLineWidth(width); }

// The test is opened with GL_ALWAYS and not disabled. Without the depth buffer, later drawing
// covers earlier drawing and leaves the stored depths alone.
void TGLDriverOpenGL::SetDepthBuffer(bool enabled) {
  glDepthFunc(enabled ? GL_LEQUAL : GL_ALWAYS);
  glDepthMask(enabled ? GL_TRUE : GL_FALSE);
}

void TGLDriverOpenGL::SetCulling(bool cullBackFaces) {
  if (cullBackFaces)
    glEnable(GL_CULL_FACE);
  else
    glDisable(GL_CULL_FACE);
}

void TGLDriverOpenGL::SetBlend(BlendCode blend) {
  // The factors stay as they are when blending goes off, which does no harm because a mode with
  // its own factors sets them again.
  if (blend == BlendCode::Disabled) {
    glDisable(GL_BLEND);
    return;
  }
  glEnable(GL_BLEND);
  switch (blend) {
    case BlendCode::Alpha:
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      break;
    case BlendCode::AlphaAdditive:
      glBlendFunc(GL_SRC_ALPHA, GL_ONE);
      break;
    case BlendCode::SourceColor:
      glBlendFunc(GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR);
      break;
    case BlendCode::AlphaSaturateAdditive:
      glBlendFunc(GL_SRC_ALPHA_SATURATE, GL_ONE);
      break;
    // The mirror image of Alpha: a source alpha of 0.25 takes 0.75 of the source and 0.25 of what
    // is already there.
    case BlendCode::InverseAlpha:
      glBlendFunc(GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA);
      break;
    // The source colour has been multiplied by its alpha beforehand, so it is added whole.
    case BlendCode::PremultipliedAlpha:
      glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      break;
    default:
      break;  // blending on, factors as they were
  }
}

// Textures ------------------------------------------------------------------------

void TGLDriverOpenGL::BindTextureUnit(int unit, const TextureUnitBinding& binding) {
  // Selects the unit the rest of the method works on and leaves it active, so the caller can set
  // that unit's texture matrix next. Without multi-texturing only unit 0 exists and requests for
  // others are dropped.
  if (MultiTextureSupported)
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
  else if (unit > 0)
    return;
  if (binding.texture) {
    glBindTexture(GL_TEXTURE_2D, *binding.texture);
    glEnable(GL_TEXTURE_2D);
  } else {
    glDisable(GL_TEXTURE_2D);
  }
  // Coordinate generation belongs to the fixed-function pipeline, so other kinds of driver leave
  // it alone.
  if (GetKind() == GraphicsPipelineCode::FixedFunction) SetTexCoordGeneration(binding.sphereMap);
  // The wrap mode is stored in the texture object and not in the unit, so it has to follow the
  // binding, and it stays with the texture for later users.
  if (binding.wrap != TextureWrap::Unchanged) SetWrap(WrapMode(binding.wrap));
}

void TGLDriverOpenGL::ReleaseTextureUnits(int first, int count) {
  // With first 2 and count 3 this visits units 4, 3 and 2. A count of 0 visits none, but unit 0
  // still becomes active below.
  for (int unit = first + count - 1; unit >= first; unit--) {
    if (MultiTextureSupported) glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glDisable(GL_TEXTURE_2D);
  }
  if (MultiTextureSupported) glActiveTexture(GL_TEXTURE0);
}

// Returns the name of the texture: the one passed in, or a new one when that is 0. The binding of
// the active unit is restored on return, so an upload may happen between other bindings.
uint32_t TGLDriverOpenGL::UploadTexture(uint32_t texture, const TextureImage& image) {
  BindingScope keep;
  // Rows are tightly packed. At the GL's default alignment of 4, a row of 3 RGB pixels, 9 bytes,
  // would be read as 12 and the picture would skew.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (texture != 0) {
    glBindTexture(GL_TEXTURE_2D, texture);
    // Overwrites the texels in place, so the image must fit the size the texture was created with.
    // For another size, the caller deletes the texture and passes 0.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.width, image.height, image.format, image.type, image.pixels);
    return texture;
  }
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  if (image.clampToEdge) SetWrap(GL_CLAMP_TO_EDGE);
  // Set before the upload, because it is the upload of level 0 that triggers the building of the
  // smaller levels.
  if (image.generateMipmaps) glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
  glTexImage2D(GL_TEXTURE_2D, 0, StoredFormat(image), image.width, image.height, 0, image.format, image.type,
               image.pixels);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, MagnificationFilter(image.filter));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, MinificationFilter(image.filter));
  return name;
}

std::vector<float> TGLDriverOpenGL::ReadTexture(uint32_t texture, int width, int height, uint32_t format) {
  // Any format other than GL_RGB gets room for four floats per pixel, so it must not deliver more
  // than four channels.
  const size_t channels = format == GL_RGB ? 3 : 4;
  std::vector<float> pixels(size_t(std::max(width, 0)) * size_t(std::max(height, 0)) * channels, 0.0f);
  // Without a texture the caller still gets the full size, filled with zeros.
  if (texture == 0 || pixels.empty()) return pixels;
  BindingScope keep;
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, format, GL_FLOAT, pixels.data());
  return pixels;
}

void TGLDriverOpenGL::DeleteTexture(uint32_t texture) {
  if (texture != 0 && glDeleteTextures) glDeleteTextures(1, &texture);
}

// Uses the same attribute stack as BeginOffscreen, so the pairs have to nest: a push made inside
// an offscreen picture must be popped before the picture ends.
void TGLDriverOpenGL::PushTextureState() { glPushAttrib(GL_TEXTURE_BIT); }

void TGLDriverOpenGL::PopTextureState() { glPopAttrib(); }

// Render targets ---------------------------------------------------------------------

RenderTargetObjects TGLDriverOpenGL::CreateRenderTarget(int width, int height, TexelFormat texels,
                                                        TextureFilterCode filter) {
  RenderTargetObjects target;
  // Name 0 asks UploadTexture for a new texture. Clamping keeps the opposite edge from bleeding
  // into the border of the picture when it is sampled.
  target.texture = UploadTexture(0, {.width = width,
                                     .height = height,
                                     .format = GL_RGBA,
                                     .type = GL_UNSIGNED_BYTE,
                                     .texels = texels,
                                     .filter = filter,
                                     .generateMipmaps = true,
                                     .clampToEdge = true});
  glGenRenderbuffers(1, &target.depthBuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, target.depthBuffer);
  // The depth buffer has the size of the texture, so that every pixel of the colour picture has a
  // depth.
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glGenFramebuffers(1, &target.framebuffer);
  // The new framebuffer is still bound on return, so drawing goes to it until SelectRenderTarget
  // chooses another.
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.texture, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, target.depthBuffer);
  return target;
}

// Framebuffer 0 is the one the window system provides, so passing 0 ends drawing into a target.
void TGLDriverOpenGL::SelectRenderTarget(uint32_t framebuffer) { glBindFramebuffer(GL_FRAMEBUFFER, framebuffer); }

void TGLDriverOpenGL::DeleteRenderTarget(const RenderTargetObjects& target) {
  // A texture of 0 marks a target that was not created. The handles are read only and not cleared,
  // so the caller has to forget them afterwards.
  if (!FramebuffersSupported || target.texture == 0) return;
  glDeleteTextures(1, &target.texture);
  glDeleteFramebuffers(1, &target.framebuffer);
  glDeleteRenderbuffers(1, &target.depthBuffer);
}

void TGLDriverOpenGL::GenerateMipmaps(uint32_t texture) {
  BindingScope keep;
  glBindTexture(GL_TEXTURE_2D, texture);
  glGenerateMipmap(GL_TEXTURE_2D);
}

// Offscreen pictures -------------------------------------------------------------------

// A bitmap is often first needed in the middle of a render pass (by a material
// binding it, or after a graphics reset): it must draw as on a fresh context and
// hand the pass back as it was. The attribute stack keeps enables, units, colour,
// viewport and scissor; the matrices and the program are kept by hand.
TGLDriverBase& TGLDriverOpenGL::BeginOffscreen(int width, int height) {
  // This comes before any other change, since the state saved here is what EndOffscreen brings
  // back.
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  GLint program = 0;
  if (ShadersSupported) {
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glUseProgram(0);
  }
  // An entry is pushed even when it is 0, so each BeginOffscreen has one entry for its
  // EndOffscreen to take, and pictures may nest.
  offscreenPrograms.push_back(program);
  UseTextureUnitZeroAlone();
  // A sprite or tile drawn before leaves its pixel-to-texture matrix behind.
  PushIdentity(GL_TEXTURE);
  PushIdentity(GL_PROJECTION);
  // Pushed last, so the modelview matrix is current when the producer starts to draw.
  PushIdentity(GL_MODELVIEW);
  glDisable(GL_LIGHTING);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glViewport(0, 0, width, height);
  // Only the picture's corner of the frame is overwritten, and none of the frame shows through.
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, width, height);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // White leaves the colours of a texture unchanged where the two are multiplied.
  glColor3f(1, 1, 1);
  return OffscreenDriver();
}

void TGLDriverOpenGL::EndOffscreen() {
  // The matrices go back before the attributes. The texture matrix was pushed on unit 0, and
  // glPopAttrib makes the earlier unit active again, so in the other order the pop could hit
  // another unit's stack. Drawing in between has to leave unit 0 active.
  PopMatrixOf(GL_TEXTURE);
  PopMatrixOf(GL_PROJECTION);
  PopMatrixOf(GL_MODELVIEW);
  glPopAttrib();
  const int32_t program = offscreenPrograms.empty() ? 0 : offscreenPrograms.back();
  if (!offscreenPrograms.empty()) offscreenPrograms.pop_back();
  if (ShadersSupported) glUseProgram(GLuint(program));
}

// Shader programs ------------------------------------------------------------------------

bool TGLDriverOpenGL::ShaderText(uint32_t, const char* source, std::string& text, std::string&) {
  text = source;
  return true;
}

bool TGLDriverOpenGL::CompileStage(TShader& shader, const char* source, uint32_t kind, uint32_t& handle,
                                   const char* field) {
  // Empty stages end here, before ShaderText copies the source into a string, which a null pointer
  // would not survive.
  if (!source || !*source) return true;
  std::string text, problem;
  if (!ShaderText(kind, source, text, problem)) {
    ReportShaderFailure(shader, ("translating " + std::string(field)).c_str(), problem);
    return false;
  }
  return CompileAndAttach(shader, text.c_str(), kind, handle, ("compiling " + std::string(field)).c_str());
}

bool TGLDriverOpenGL::CompileShader(TShader& shader) {
  // Removes the program and stages of an earlier compilation, so that compiling again does not
  // leak them.
  DeleteShader(shader);
  shader.ProgramHandle = int32_t(glCreateProgram());
  bool ok = CompileStage(shader, shader.VertexShaderSource, GL_VERTEX_SHADER, shader.VertexShaderHandle,
                         "VertexShaderSource");
  // The call stands to the left of the && so that this stage is compiled even if the one before
  // failed, and one attempt reports the problems of all stages.
  ok = CompileStage(shader, shader.FragmentShaderSource, GL_FRAGMENT_SHADER, shader.FragmentShaderHandle,
                    "FragmentShaderSource") &&
       ok;
  ok = CompileStage(shader, shader.GeometryShaderSource, GL_GEOMETRY_SHADER, shader.GeometryShaderHandle,
                    "GeometryShaderSource") &&
       ok;
  return ok;
}

bool TGLDriverOpenGL::LinkShader(TShader& shader, bool compiled) {
  const auto program = GLuint(shader.ProgramHandle);
  glLinkProgram(program);
  GLint linked = GL_TRUE;
  if (glGetProgramiv) glGetProgramiv(program, GL_LINK_STATUS, &linked);
  // After a failed compilation the link fails as a consequence, so it is not reported a second
  // time.
  if (!linked && compiled) ReportShaderFailure(shader, "linking", ProgramLog(program));
  const bool usable = compiled && linked;
  // A usable program is made current because glUniform1i writes to the program in use; it stays
  // current on return.
  glUseProgram(usable ? program : 0);
  if (!usable) return linked;
  // Samplers named tex1 to tex8 get units 0 to 7, the order in which a material's textures are
  // bound. A name the shader does not use has location -1 and is skipped.
  for (int k = 1; k <= 8; k++) {
    const std::string name = "tex" + std::to_string(k);
    const GLint location = glGetUniformLocation(program, name.c_str());
    if (location >= 0) glUniform1i(location, k - 1);
  }
  return linked;
}

void TGLDriverOpenGL::DeleteShader(TShader& shader) {
  if (!ShadersSupported || !glDeleteProgram) return;
  const auto program = GLuint(shader.ProgramHandle);
  // Works on half-built shaders too: stages that are 0 are skipped, and handles are zeroed once
  // deleted, so a second call finds nothing to do.
  for (uint32_t* handle : {&shader.VertexShaderHandle, &shader.FragmentShaderHandle, &shader.GeometryShaderHandle}) {
    if (*handle == 0) continue;
    if (program) glDetachShader(program, *handle);
    glDeleteShader(*handle);
    *handle = 0;
  }
  if (program) glDeleteProgram(program);
  shader.ProgramHandle = 0;
}

void TGLDriverOpenGL::UseShaderProgram(const TShader* shader) {
  glUseProgram(shader ? GLuint(shader->ProgramHandle) : 0);
}

// Gives -1 for a name that is not an active uniform; the GL silently ignores values sent there.
int32_t TGLDriverOpenGL::ShaderVariableLocation(const TShader& shader, const char* name) {
  return glGetUniformLocation(GLuint(shader.ProgramHandle), name);
}

// Writes to the program in use, so UseShaderProgram has to come first. The count is in values, not
// floats: two matrices are a count of 2 and 32 floats. Sizes not listed send nothing.
void TGLDriverOpenGL::SetShaderValue(int32_t location, int floatsPerValue, int count, const float* values) {
  switch (floatsPerValue) {
    case 1:
      if (count == 1) glUniform1f(location, values[0]);
      break;
    case 2:
      glUniform2fv(location, count, values);
      break;
    case 3:
      glUniform3fv(location, count, values);
      break;
    case 4:
      glUniform4fv(location, count, values);
      break;
    case 16:
      // GL_FALSE means the matrices are already laid out column by column.
      glUniformMatrix4fv(location, count, GL_FALSE, values);
      break;
    default:
      break;
  }
}

// Also carries the texture unit for a sampler, which the GL accepts only as an integer.
void TGLDriverOpenGL::SetShaderInteger(int32_t location, int32_t value) { glUniform1i(location, value); }

}  // namespace voxa
