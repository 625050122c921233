// The GLES 3 / WebGL 2 driver: the fixed-function pipeline as a built-in program,
// vertex data streamed through buffer objects, state GL's attribute stack would
// keep saved by hand.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "math/vector_math.h"
#include "render/gl_api.h"
#include "render/gl_drivers.h"
#include "render/gl_drivers_internal.h"
#include "render/materials.h"
#include "render/mesh_buffers.h"
#include "render/render_components.h"
#include "scene/meshes.h"

namespace voxa {

namespace {

// Lighting is worked out per vertex in eye space, with the viewer taken to be infinitely far along
// +z, so the half vector adds (0, 0, 1) instead of a per-vertex eye direction. The lit colour goes
// out twice, interpolated and flat, and the fragment shader picks one. A spotCosCutoff of -1 or
// less means no cone. `#version` must stay right behind the opening parenthesis, since GLSL ES
// accepts it only on the first line.
const char* const kBuiltinVertexShader = R"(#version 300 es
precision highp float;
in vec4 position;
in vec3 normal;
in vec4 color;
in vec4 texCoord;
struct LightSource {
  bool on;
  vec4 position;
  vec3 spotDirection;
  float spotExponent, spotCosCutoff;
  vec4 diffuse, specular;
};
uniform mat4 modelViewMatrix, modelViewProjectionMatrix;
uniform mat3 normalMatrix;
uniform mat4 textureMatrices[4];
uniform bool sphereMaps[4];
uniform bool lighting, colorMaterial;
uniform vec4 sceneAmbient, materialAmbient, materialDiffuse, materialSpecular, materialEmission;
uniform float shininess;
uniform LightSource lights[8];
out vec4 smoothColor;
flat out vec4 flatColor;
out vec4 uv[4];

vec4 Lit(vec3 n, vec3 eye, vec4 base) {
  vec4 ambient = colorMaterial ? base : materialAmbient;
  vec4 diffuse = colorMaterial ? base : materialDiffuse;
  vec3 sum = materialEmission.rgb + ambient.rgb * sceneAmbient.rgb;
  for (int i = 0; i < 8; i++) {
    if (!lights[i].on) continue;
    bool positional = lights[i].position.w != 0.0;
    vec3 l = normalize(positional ? lights[i].position.xyz / lights[i].position.w - eye : lights[i].position.xyz);
    float spot = 1.0;
    if (positional && lights[i].spotCosCutoff > -1.0) {
      float along = dot(-l, normalize(lights[i].spotDirection));
      spot = along < lights[i].spotCosCutoff ? 0.0 : pow(max(along, 0.0), lights[i].spotExponent);
    }
    float facing = dot(n, l);
    vec3 term = max(facing, 0.0) * diffuse.rgb * lights[i].diffuse.rgb;
    if (facing > 0.0) {
      float half_ = max(dot(n, normalize(l + vec3(0.0, 0.0, 1.0))), 0.0);
      float highlight = shininess == 0.0 ? 1.0 : pow(half_, shininess);
      term += highlight * materialSpecular.rgb * lights[i].specular.rgb;
    }
    sum += spot * term;
  }
  return vec4(clamp(sum, 0.0, 1.0), diffuse.a);
}

vec4 SphereMap(vec3 eye, vec3 n) {
  vec3 r = reflect(normalize(eye), n);
  float m = 2.0 * sqrt(r.x * r.x + r.y * r.y + (r.z + 1.0) * (r.z + 1.0));
  float inverse = m > 0.0 ? 1.0 / m : 0.0;
  return vec4(r.x * inverse + 0.5, r.y * inverse + 0.5, texCoord.z, texCoord.w);
}

void main() {
  vec4 eye = modelViewMatrix * position;
  vec3 eye3 = eye.xyz / eye.w;
  vec3 n = normalize(normalMatrix * normal);
  vec4 c = lighting ? Lit(n, eye3, color) : color;
  smoothColor = c;
  flatColor = c;
  vec4 sphere = SphereMap(eye3, n);
  for (int i = 0; i < 4; i++) uv[i] = textureMatrices[i] * (sphereMaps[i] ? sphere : texCoord);
  gl_Position = modelViewProjectionMatrix * position;
  gl_PointSize = 1.0;
}
)";

// The four lookups are written out because GLSL ES 3.00 lets a sampler array be indexed only by
// constant expressions, which rules out a loop. Textured units multiply into the colour in turn,
// and a unit that is off leaves it alone. Dividing by w makes projective texture matrices work.
const char* const kBuiltinFragmentShader = R"(#version 300 es
precision highp float;
uniform bool flatShading;
uniform bool textured[4];
uniform sampler2D textures[4];
in vec4 smoothColor;
flat in vec4 flatColor;
in vec4 uv[4];
out vec4 fragColor;

void main() {
  vec4 c = flatShading ? flatColor : smoothColor;
  if (textured[0]) c *= texture(textures[0], uv[0].xy / uv[0].w);
  if (textured[1]) c *= texture(textures[1], uv[1].xy / uv[1].w);
  if (textured[2]) c *= texture(textures[2], uv[2].xy / uv[2].w);
  if (textured[3]) c *= texture(textures[3], uv[3].xy / uv[3].w);
  fragColor = c;
}
)";

// Builds the name GL knows an array element by: ("lights", 3, ".position") gives
// "lights[3].position".
std::string Indexed(const char* array, int index, const char* field = "") {
  return std::string(array) + "[" + std::to_string(index) + "]" + field;
}

// GLES 3 stores sized formats only from pixels of their own layout.
GLint StoredFormatES3(const TextureImage& image, GLenum type) {
  // `type` is the pixel type after UploadTexture's conversion, so a one-channel integer image
  // arrives here as GL_FLOAT and is stored as GL_R32F.
  if (image.format == GL_RED) return type == GL_FLOAT || image.texels == TexelFormat::Red32Float ? GL_R32F : GL_R8;
  switch (image.texels) {
    case TexelFormat::Rgba8:
    // 16-bit normalised texels are an extension in GLES 3.
    case TexelFormat::Rgba16:
      return image.format == GL_RGB ? GL_RGB8 : GL_RGBA8;
    case TexelFormat::Red32Float:
      return GL_R32F;
    default:
      // Here the internal format repeats the pixel format, unsized, and GL picks the storage from
      // the pixel type.
      return GLint(image.format);
  }
}

// GL turns signed integers into floats by normalising them; GLES 3 takes no integers for float texels.
std::vector<float> NormalisedIntegers(const TextureImage& image) {
  // One value a pixel, so the image must have a single channel. A negative size counts as zero and
  // gives an empty vector instead of a huge allocation.
  std::vector<float> values(size_t(std::max(image.width, 0)) * size_t(std::max(image.height, 0)));
  const auto* integers = static_cast<const int32_t*>(image.pixels);
  // The division is done in double because a float cannot hold 2147483647 exactly. 2147483647
  // becomes 1 and 0 stays 0, while -2147483648 lies just past -1 and is held there.
  for (size_t i = 0; i < values.size(); i++) values[i] = std::max(float(double(integers[i]) / 2147483647.0), -1.0f);
  return values;
}

// GLES 3 stores float pixels only in float texels; for 8-bit ones they become
// bytes, rounded as desktop GL rounds them.
std::vector<uint8_t> QuantisedFloats(const TextureImage& image) {
  // Any format but GL_RGB is read as four floats a pixel; UploadTexture keeps GL_RED images away
  // from here.
  const size_t channels = image.format == GL_RGB ? 3 : 4;
  std::vector<uint8_t> bytes(size_t(std::max(image.width, 0)) * size_t(std::max(image.height, 0)) * channels);
  const auto* values = static_cast<const float*>(image.pixels);
  // Clamping comes before scaling, as a value outside 0..1 would not fit a byte. 0.5 gives 127.5,
  // which lround takes up to 128; 1.7 gives 255.
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(std::lround(std::clamp(values[i], 0.0f, 1.0f) * 255));
  return bytes;
}

// Three indices a triangle for a triangle list, strip or fan of `count` vertices.
std::vector<uint32_t> TriangleIndices(uint32_t mode, int count) {
  // `i` is the last corner of each candidate triangle, so fewer than three vertices give an empty
  // list. So does a mode that is none of the three, such as lines.
  std::vector<uint32_t> indices;
  for (int i = 2; i < count; i++) {
    if (mode == GL_TRIANGLES) {
      // A list ends a triangle at every third vertex: six vertices give 0 1 2 and 3 4 5, and
      // leftover vertices are dropped.
      if (i % 3 != 2) continue;
      indices.insert(indices.end(), {uint32_t(i - 2), uint32_t(i - 1), uint32_t(i)});
    } else if (mode == GL_TRIANGLE_FAN) {
      // Every fan triangle shares vertex 0: five vertices give 0 1 2, 0 2 3 and 0 3 4.
      indices.insert(indices.end(), {0u, uint32_t(i - 1), uint32_t(i)});
    } else if (mode == GL_TRIANGLE_STRIP) {
      // Every second strip triangle runs the other way round, so its first two corners are
      // swapped: four vertices give 0 1 2 and 2 1 3. OutlineIndices tells front from back by this
      // order.
      if (i % 2 == 0)
        indices.insert(indices.end(), {uint32_t(i - 2), uint32_t(i - 1), uint32_t(i)});
      else
        indices.insert(indices.end(), {uint32_t(i - 1), uint32_t(i - 2), uint32_t(i)});
    }
  }
  return indices;
}

// Normals need the inverse transpose to stay perpendicular to a surface that is scaled unevenly: a
// model stretched by 2 along x has the x of its normals halved. InvertMatrix works in place, hence
// the copy.
Matrix4 InverseTranspose(const Matrix4& matrix) {
  Matrix4 inverse = matrix;
  InvertMatrix(inverse);
  Matrix4 result;
  for (int column = 0; column < 4; column++)
    for (int row = 0; row < 4; row++) result.m[column * 4 + row] = inverse.m[row * 4 + column];
  return result;
}

// Matrices are stored column by column, so this takes elements 0-2, 4-6 and 8-10 and skips the
// translation and the bottom row.
void Upper3x3(const Matrix4& matrix, float out[9]) {
  for (int column = 0; column < 3; column++)
    for (int row = 0; row < 3; row++) out[column * 3 + row] = matrix.m[column * 4 + row];
}

// Elements 12 to 14, the translation, are left out: a direction turns and scales with the matrix
// but does not move.
Vector3 TransformDirection(const Matrix4& m, const Vector3& v) {
  return {m.m[0] * v.x + m.m[4] * v.y + m.m[8] * v.z, m.m[1] * v.x + m.m[5] * v.y + m.m[9] * v.z,
          m.m[2] * v.x + m.m[6] * v.y + m.m[10] * v.z};
}

// With in[3] at 0 the translation drops out, so the same code serves directions. `in` and `out`
// must be different arrays, because `in` is still read after the first element of `out` is
// written.
void TransformPosition(const Matrix4& m, const float in[4], float out[4]) {
  for (int row = 0; row < 4; row++)
    out[row] = m.m[row] * in[0] + m.m[4 + row] * in[1] + m.m[8 + row] * in[2] + m.m[12 + row] * in[3];
}

}  // namespace

// Buffer objects for vertex data that has none of its own (arrays, dynamic meshes).
struct TGLDriverES3::Stream {
  // Buffer 0 takes vertex data and buffer 1 indices. The names come from GL right here, so the
  // context must be current; the driver therefore creates a Stream at the first draw that needs
  // one.
  Stream() { glGenBuffers(2, buffers); }
  ~Stream() {
    if (BufferObjectsSupported && glDeleteBuffers) glDeleteBuffers(2, buffers);
  }
  // A copy would delete the same two GL buffers a second time.
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  GLuint buffers[2] = {0, 0};
};

// Where a draw's attributes are: offsets into `buffer`, -1 for an attribute not given.
struct TGLDriverES3::VertexData {
  // Positions start at offset 0 of this buffer, which is why they have no offset field of their
  // own.
  uint32_t buffer = 0;
  // The indices of a mesh in a buffer; 0 when arrays are drawn.
  uint32_t elements = 0;
  // Floats per position, both in `buffer` and in `positions`; RenderArrays may pass a number other
  // than 3.
  int components = 3;
  // Byte offsets. For -1, BindAttributes sets one constant value for the whole draw.
  int32_t normals = -1, colors = -1, texCoords = -1;
  // The positions in memory, which outlines are worked out from.
  const float* positions = nullptr;
  int vertexCount = 0;
  // Set for meshes only. RenderArrays hands Draw a triangle list instead, and an outline is built
  // from whichever of the two there is.
  const int32_t* indices = nullptr;
};

// The program that stands in for the fixed-function pipeline, with its uniform locations looked up
// once after linking. UseBuiltinProgram creates it at the first draw made with no program bound.
struct TGLDriverES3::BuiltinProgram {
  BuiltinProgram() {
    program = glCreateProgram();
    const GLuint vertex = Compile(GL_VERTEX_SHADER, kBuiltinVertexShader);
    const GLuint fragment = Compile(GL_FRAGMENT_SHADER, kBuiltinFragmentShader);
    // Attribute locations take effect at the next link, so they are bound before it.
    // BeforeLinkShader uses the same slots, which lets BindAttributes serve this program and the
    // project's shaders alike.
    glBindAttribLocation(program, kAttribPosition, "position");
    glBindAttribLocation(program, kAttribNormal, "normal");
    glBindAttribLocation(program, kAttribColor, "color");
    glBindAttribLocation(program, kAttribTexCoord, "texCoord");
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    // Compile does not ask for the shaders' status: a shader that failed to compile makes the link
    // fail too, so its trouble shows up here. Construction carries on after the message.
    if (!linked) {
      char log[2048] = {0};
      glGetProgramInfoLog(program, sizeof log, nullptr, log);
      std::fprintf(stderr, "the GLES 3 driver's built-in program does not link: %s\n", log);
    }
    // The linked program keeps its own executable, so the shader objects can go.
    glDetachShader(program, vertex);
    glDetachShader(program, fragment);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    LookUpLocations();
  }
  ~BuiltinProgram() {
    if (ShadersSupported && glDeleteProgram) glDeleteProgram(program);
  }
  BuiltinProgram(const BuiltinProgram&) = delete;
  BuiltinProgram& operator=(const BuiltinProgram&) = delete;

  // Attaches the shader as well, so `program` must exist before this is called. The caller deletes
  // the shader returned.
  GLuint Compile(GLenum kind, const char* source) {
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    glAttachShader(program, shader);
    return shader;
  }

  // Gives -1 for a uniform the linker dropped; glUniform calls ignore that location, so callers
  // need no check.
  GLint At(const std::string& name) const { return glGetUniformLocation(program, name.c_str()); }

  void LookUpLocations() {
    modelView = At("modelViewMatrix");
    mvp = At("modelViewProjectionMatrix");
    normalMatrix = At("normalMatrix");
    lighting = At("lighting");
    colorMaterial = At("colorMaterial");
    sceneAmbient = At("sceneAmbient");
    ambient = At("materialAmbient");
    diffuse = At("materialDiffuse");
    specular = At("materialSpecular");
    emission = At("materialEmission");
    shininess = At("shininess");
    flatShading = At("flatShading");
    // glUniform1i writes to the program in use, so it has to be bound for the sampler settings
    // below.
    glUseProgram(program);
    for (int unit = 0; unit < kSampledUnits; unit++) {
      textureMatrices[unit] = At(Indexed("textureMatrices", unit));
      sphereMaps[unit] = At(Indexed("sphereMaps", unit));
      textured[unit] = At(Indexed("textured", unit));
      // Sampler i reads texture unit i. The setting stays with the program, so it is made once
      // here and not at each draw.
      glUniform1i(At(Indexed("textures", unit)), unit);
    }
    // Draw takes a bound program for the renderer's own, so none may be left bound.
    glUseProgram(0);
    for (int i = 0; i < kLights; i++) {
      Light& light = lights[i];
      light.on = At(Indexed("lights", i, ".on"));
      light.position = At(Indexed("lights", i, ".position"));
      light.spotDirection = At(Indexed("lights", i, ".spotDirection"));
      light.spotExponent = At(Indexed("lights", i, ".spotExponent"));
      light.spotCosCutoff = At(Indexed("lights", i, ".spotCosCutoff"));
      light.diffuse = At(Indexed("lights", i, ".diffuse"));
      light.specular = At(Indexed("lights", i, ".specular"));
    }
  }

  // The built-in program must be in use. Values are sent only where the shader will read them:
  // with lighting off just the flag goes, and for a light that is off just its `on`. Older values
  // left in the program do no work then.
  void SendLights(const FixedState& fixed) const {
    glUniform1i(lighting, fixed.lighting);
    if (!fixed.lighting) return;
    glUniform1i(colorMaterial, fixed.colorMaterial);
    // Passing the address of `r` sends four floats, so Color must keep its components next to each
    // other in r, g, b, a order.
    glUniform4fv(sceneAmbient, 1, &fixed.sceneAmbient.r);
    glUniform4fv(ambient, 1, &fixed.ambient.r);
    glUniform4fv(diffuse, 1, &fixed.diffuse.r);
    glUniform4fv(specular, 1, &fixed.specular.r);
    glUniform4fv(emission, 1, &fixed.emission.r);
    glUniform1f(shininess, fixed.shininess);
    for (int i = 0; i < kLights; i++) {
      const TGLDriverES3::Light& source = fixed.lights[i];
      glUniform1i(lights[i].on, source.enabled);
      if (!source.enabled) continue;
      glUniform4fv(lights[i].position, 1, source.position);
      glUniform3fv(lights[i].spotDirection, 1, &source.spotDirection.x);
      glUniform1f(lights[i].spotExponent, source.spotExponent);
      // A cutoff of 180 degrees means no cone and becomes -2, clearly below the shader's test
      // against -1 and free of rounding in the cosine. A cutoff of 60 becomes 0.5.
      const float cosCutoff =
          source.spotCutoff >= 180 ? -2.0f : float(std::cos(double(source.spotCutoff) * std::numbers::pi / 180));
      glUniform1f(lights[i].spotCosCutoff, cosCutoff);
      glUniform4fv(lights[i].diffuse, 1, &source.diffuse.r);
      glUniform4fv(lights[i].specular, 1, &source.specular.r);
    }
  }

  GLuint program = 0;
  GLint modelView = -1, mvp = -1, normalMatrix = -1, lighting = -1, colorMaterial = -1, sceneAmbient = -1;
  GLint ambient = -1, diffuse = -1, specular = -1, emission = -1, shininess = -1, flatShading = -1;
  GLint textureMatrices[kSampledUnits] = {}, sphereMaps[kSampledUnits] = {}, textured[kSampledUnits] = {};
  struct Light {
    GLint on = -1, position = -1, spotDirection = -1, spotExponent = -1, spotCosCutoff = -1, diffuse = -1,
          specular = -1;
  } lights[kLights];
};

// What BeginOffscreen changes, for EndOffscreen to put back.
struct TGLDriverES3::Saved {
  FixedState fixed;
  Color color;
  GLint program = 0;
  int32_t mode = 0;
  GLint viewport[4] = {}, scissorBox[4] = {}, blendFactors[4] = {}, depthFunc = GL_LESS, activeTexture = GL_TEXTURE0;
  GLint unitZeroTexture = 0;
  GLfloat clearColor[4] = {};
  GLboolean scissor = GL_FALSE, blend = GL_FALSE, cull = GL_FALSE, depthTest = GL_FALSE, depthMask = GL_TRUE;

  // Call this before changing any GL state. It leaves unit 0 active when there are several units;
  // RestoreGL puts the former unit back.
  void CaptureGL() {
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_SCISSOR_BOX, scissorBox);
    // Colour and alpha have separate blend factors in GL, so all four are read and go back through
    // glBlendFuncSeparate.
    glGetIntegerv(GL_BLEND_SRC_RGB, &blendFactors[0]);
    glGetIntegerv(GL_BLEND_DST_RGB, &blendFactors[1]);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &blendFactors[2]);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &blendFactors[3]);
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColor);
    scissor = glIsEnabled(GL_SCISSOR_TEST);
    blend = glIsEnabled(GL_BLEND);
    cull = glIsEnabled(GL_CULL_FACE);
    depthTest = glIsEnabled(GL_DEPTH_TEST);
    // glGetIntegerv writes a GLint, which would overrun the one-byte GLboolean, so the answer
    // passes through a local.
    GLint writes = GL_TRUE;
    glGetIntegerv(GL_DEPTH_WRITEMASK, &writes);
    depthMask = GLboolean(writes);
    // The binding query below answers for the active unit only. The active unit itself was read
    // above, before this switch.
    if (MultiTextureSupported) glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &unitZeroTexture);
  }

  void RestoreGL() const {
    glUseProgram(GLuint(program));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glScissor(scissorBox[0], scissorBox[1], scissorBox[2], scissorBox[3]);
    auto enable = [](GLenum capability, GLboolean on) { on ? glEnable(capability) : glDisable(capability); };
    enable(GL_SCISSOR_TEST, scissor);
    enable(GL_BLEND, blend);
    enable(GL_CULL_FACE, cull);
    enable(GL_DEPTH_TEST, depthTest);
    glDepthMask(depthMask);
    glDepthFunc(GLenum(depthFunc));
    glBlendFuncSeparate(GLenum(blendFactors[0]), GLenum(blendFactors[1]), GLenum(blendFactors[2]),
                        GLenum(blendFactors[3]));
    glClearColor(clearColor[0], clearColor[1], clearColor[2], clearColor[3]);
    // The texture must go back to unit 0 first; only then may the former unit become active, or
    // the binding would land on the wrong one.
    if (MultiTextureSupported) glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, GLuint(unitZeroTexture));
    if (MultiTextureSupported) glActiveTexture(GLenum(activeTexture));
  }
};

namespace {

// With false, lighting and the other extras are left at their defaults, which is how offscreen
// pictures start. With true, light 0 shines, the vertex colour drives ambient and diffuse, and
// surfaces get a faint highlight.
TGLDriverES3::FixedState InitialFixedState(bool fixedFunctionSetUp) {
  TGLDriverES3::FixedState state;
  // GL's light 0 is white; the others start black.
  state.lights[0].diffuse = state.lights[0].specular = {1, 1, 1, 1};
  // SelectUnit loads these onto the texture stack, so each must be usable before anything has set
  // it.
  for (Matrix4& matrix : state.textureMatrices) matrix = IdentityMatrix();
  if (fixedFunctionSetUp) {
    state.lighting = true;
    state.lights[0].enabled = true;
    state.colorMaterial = true;
    state.specular = {0.1f, 0.1f, 0.1f, 1.0f};
    state.shininess = 5.0f;
  }
  return state;
}

}  // namespace

// What GL's texture attributes would keep around text: the units' bindings and enables.
struct TGLDriverES3::TextureState {
  // Flags are kept for all kUnits units, but GL bindings only for the kSampledUnits that the
  // built-in program can read.
  int activeUnit = 0;
  bool textured[kUnits] = {}, sphereMap[kUnits] = {};
  GLint bound[kSampledUnits] = {};
};

TGLDriverES3::TGLDriverES3() {
  Fixed = InitialFixedState(false);
  // Stack 2 holds the active unit's texture matrix; identity passes texture coordinates through
  // unchanged.
  MatrixStacks[2][0] = IdentityMatrix();
}

// The stream buffers and the built-in program skip GL once the context is gone.
TGLDriverES3::~TGLDriverES3() = default;

// While an offscreen picture is open this holds under the programmable pipeline too, because
// BeginOffscreen unbinds the program and the built-in one draws instead.
bool TGLDriverES3::EmulatesFixedFunction() const {
  return !saved.empty() || GetKind() != GraphicsPipelineCode::Programmable;
}

void TGLDriverES3::SetInitialState() {
  glEnable(GL_DEPTH_TEST);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Only the FixedFunction kind starts lit; the others get the plain state.
  Fixed = InitialFixedState(GetKind() == GraphicsPipelineCode::FixedFunction);
}

// Matrices ------------------------------------------------------------------------

// Each unit has a texture matrix of its own under the fixed-function pipeline: the
// active unit's is the top of stack 2, the others wait in Fixed.
void TGLDriverES3::SelectUnit(int unit) {
  // A unit out of range, or the one already active, changes nothing. The last check matters:
  // swapping a unit with itself would put its older stored matrix over the current one.
  if (!EmulatesFixedFunction() || unit == Fixed.activeUnit || unit < 0 || unit >= kUnits) return;
  Matrix4& top = *CurrentMatrices[2];
  // Going from unit 0 to 2, the top of the stack is stored in slot 0 and slot 2 is copied to the
  // top. The active unit's own slot is out of date until the next switch, so readers must take the
  // stack top for it.
  Fixed.textureMatrices[Fixed.activeUnit] = top;
  top = Fixed.textureMatrices[unit];
  Fixed.activeUnit = unit;
  // The top was written directly and not through the matrix methods, so its change is flagged by
  // hand.
  MatrixDirty[2] = 1;
}

// Drawing -------------------------------------------------------------------------

void TGLDriverES3::RenderMesh(TMesh& mesh) {
  PrepareMesh(mesh);
  if (!mesh.Vertices) return;
  VertexData data{.positions = &mesh.Vertices[0].x, .vertexCount = mesh.VerticesCount, .indices = mesh.Indices};
  // A dynamic mesh is streamed at each draw even if it has buffers, so the picture follows its
  // arrays in memory.
  if (mesh.VboHandles[0] != 0 && !mesh.IsDynamic) {
    data.buffer = mesh.VboHandles[0];
    data.elements = mesh.VboHandles[1];
    data.normals = mesh.NormalsOffset;
    // The offset counts only when the mesh has the array; -1 makes BindAttributes use a constant
    // colour.
    data.colors = mesh.Colors ? mesh.ColorsOffset : -1;
    data.texCoords = mesh.TexCoords ? mesh.TexCoordsOffset : -1;
  } else {
    StreamMesh(mesh, data);
  }
  Draw(data, GL_TRIANGLES, mesh.IndicesCount, nullptr);
}

// A mesh without buffer objects of its own, laid out as theirs are, in the stream buffers.
void TGLDriverES3::StreamMesh(const TMesh& mesh, VertexData& data) {
  if (!stream) stream = std::make_unique<Stream>();
  const auto count = GLsizeiptr(mesh.VerticesCount);
  // A vertex takes 12 bytes of position, 12 of normal, 4 of colour and 8 of texture coordinates,
  // each kind in a block of its own. For 100 vertices with everything, normals start at 1200,
  // colours at 2400 and texture coordinates at 2800, 3600 bytes in all.
  const GLsizeiptr colorBytes = mesh.Colors ? count * 4 : 0, texCoordBytes = mesh.TexCoords ? count * 8 : 0;
  data.buffer = stream->buffers[0];
  data.elements = stream->buffers[1];
  data.normals = int32_t(count * 12);
  data.colors = mesh.Colors ? int32_t(count * 24) : -1;
  data.texCoords = mesh.TexCoords ? int32_t(count * 24 + colorBytes) : -1;
  glBindBuffer(GL_ARRAY_BUFFER, data.buffer);
  // Asking for new storage with no data lets GL keep the old contents for draws still under way,
  // instead of waiting for them before the buffer is refilled.
  glBufferData(GL_ARRAY_BUFFER, count * 24 + colorBytes + texCoordBytes, nullptr, GL_STREAM_DRAW);
  glBufferSubData(GL_ARRAY_BUFFER, 0, count * 12, mesh.Vertices);
  // Normals are copied without a test, unlike colours and texture coordinates, so the mesh must
  // have one for each vertex.
  glBufferSubData(GL_ARRAY_BUFFER, data.normals, count * 12, mesh.Normals);
  if (mesh.Colors) glBufferSubData(GL_ARRAY_BUFFER, data.colors, colorBytes, mesh.Colors);
  if (mesh.TexCoords) glBufferSubData(GL_ARRAY_BUFFER, data.texCoords, texCoordBytes, mesh.TexCoords);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, data.elements);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(mesh.IndicesCount) * 4, mesh.Indices, GL_STREAM_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void TGLDriverES3::RenderArrays(uint32_t primitiveMode, int vertexCount, int componentsPerVertex, const float* vertices,
                                const float* texCoords, const uint8_t* colors) {
  if (vertexCount <= 0) return;
  if (!stream) stream = std::make_unique<Stream>();
  const auto count = GLsizeiptr(vertexCount);
  // Four vertices of two floats with both extras take 32 bytes of positions, colours from 32 and
  // texture coordinates from 48, 80 bytes in all. There is no block for normals: the draw uses the
  // one from SetNormal.
  const GLsizeiptr positionBytes = count * componentsPerVertex * 4;
  const GLsizeiptr colorBytes = colors ? count * 4 : 0, texCoordBytes = texCoords ? count * 8 : 0;
  VertexData data{.buffer = stream->buffers[0],
                  .components = componentsPerVertex,
                  .positions = vertices,
                  .vertexCount = vertexCount};
  data.colors = colors ? int32_t(positionBytes) : -1;
  data.texCoords = texCoords ? int32_t(positionBytes + colorBytes) : -1;
  glBindBuffer(GL_ARRAY_BUFFER, data.buffer);
  glBufferData(GL_ARRAY_BUFFER, positionBytes + colorBytes + texCoordBytes, nullptr, GL_STREAM_DRAW);
  glBufferSubData(GL_ARRAY_BUFFER, 0, positionBytes, vertices);
  if (colors) glBufferSubData(GL_ARRAY_BUFFER, data.colors, colorBytes, colors);
  if (texCoords) glBufferSubData(GL_ARRAY_BUFFER, data.texCoords, texCoordBytes, texCoords);
  // Used only when outlines are drawn; a filled draw passes the primitive mode straight to GL.
  // Modes that TriangleIndices does not know give an empty outline.
  const std::vector<uint32_t> triangles = TriangleIndices(primitiveMode, vertexCount);
  Draw(data, primitiveMode, vertexCount, &triangles);
  // A colour array leaves the fixed-function pipeline's current colour white.
  if (colors && EmulatesFixedFunction()) GlobalColor = {1, 1, 1, 1};
}

// Edges (or corners) of the triangles; with culling on, only of those facing the
// viewer, as a polygon mode would draw them.
std::vector<uint32_t> TGLDriverES3::OutlineIndices(const VertexData& data,
                                                   const std::vector<uint32_t>& triangles) const {
  // The same product as in UseBuiltinProgram, so the facing found here agrees with what that
  // program puts on screen.
  const Matrix4 mvp = MatrixMultiply(*CurrentMatrices[1], *CurrentMatrices[0]);
  // Projects a vertex to normalised device coordinates, and returns false when it is not in front
  // of the eye.
  auto window = [&](uint32_t index, float& x, float& y) {
    const float* p = data.positions + size_t(index) * size_t(data.components);
    const float in[4] = {p[0], p[1], data.components > 2 ? p[2] : 0.0f, 1};
    float clip[4];
    TransformPosition(mvp, in, clip);
    // Dividing by a negative w would mirror the point and turn the facing round. A triangle with
    // such a corner is kept whichever way it faces, because the test below then fails early.
    if (clip[3] <= 0) return false;
    x = clip[0] / clip[3];
    y = clip[1] / clip[3];
    return true;
  };
  std::vector<uint32_t> outline;
  for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
    const uint32_t a = triangles[t], b = triangles[t + 1], c = triangles[t + 2];
    // Indices past the last vertex are dropped before any position is read through them.
    if (std::max({a, b, c}) >= uint32_t(data.vertexCount)) continue;
    float x[3], y[3];
    // GL does not cull lines or points, so it is done here by twice the signed area. Corners
    // (0,0), (1,0), (0,1) run counter-clockwise and give 1, so they stay; in the order (0,0),
    // (0,1), (1,0) they give -1 and go. A triangle seen edge-on gives 0 and goes too.
    if (Fixed.culling && window(a, x[0], y[0]) && window(b, x[1], y[1]) && window(c, x[2], y[2]) &&
        (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]) <= 0)
      continue;
    // Three corners for points, or three edges as six indices for lines. An edge shared by two
    // triangles is listed twice.
    if (Fixed.outline == Outline::Points)
      outline.insert(outline.end(), {a, b, c});
    else
      outline.insert(outline.end(), {a, b, b, c, c, a});
  }
  return outline;
}

// Every draw ends here: choose the program, set up the attributes, draw filled or as an outline,
// then undo the bindings. `triangles` is null for meshes, whose own indices serve for an outline;
// `count` is then the number of indices, otherwise of vertices.
void TGLDriverES3::Draw(const VertexData& data, uint32_t mode, int count, const std::vector<uint32_t>* triangles) {
  // The renderer's program, else the built-in one.
  GLint program = 0;
  // GL itself is asked, so a program bound by any route is respected.
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  const bool builtinDraw = program == 0;
  if (builtinDraw)
    UseBuiltinProgram();
  else
    UpdateUniforms();
  BindAttributes(data, builtinDraw);
  if (Fixed.outline != Outline::Filled && data.positions)
    DrawOutline(data, triangles ? *triangles : std::vector<uint32_t>(data.indices, data.indices + count));
  else if (data.elements)
    glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, BufferOffset(0));
  else
    glDrawArrays(mode, 0, count);
  // The loop relies on the four slots being consecutive, from position to texture coordinates. An
  // array left enabled would be read by later draws that set no data for it.
  for (GLuint attribute = kAttribPosition; attribute <= kAttribTexCoord; attribute++)
    glDisableVertexAttribArray(attribute);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  // Left bound, the built-in program would be taken for the renderer's at the next draw, which
  // would go to UpdateUniforms instead.
  if (builtinDraw) glUseProgram(0);
}

// Attributes drawn without an array take the current normal, the colour (white
// for a project's shader, as the desktop's current colour is) and no texture coordinates.
void TGLDriverES3::BindAttributes(const VertexData& data, bool builtinDraw) {
  // glVertexAttribPointer records the buffer bound at that moment, so this must come before the
  // pointers are set.
  glBindBuffer(GL_ARRAY_BUFFER, data.buffer);
  if (data.elements) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, data.elements);
  glEnableVertexAttribArray(kAttribPosition);
  // A stride of 0 means tightly packed. GL fills missing components with z = 0 and w = 1, so
  // two-component positions work in the shader's vec4.
  glVertexAttribPointer(kAttribPosition, data.components, GL_FLOAT, GL_FALSE, 0, BufferOffset(0));
  if (data.normals >= 0) {
    glEnableVertexAttribArray(kAttribNormal);
    glVertexAttribPointer(kAttribNormal, 3, GL_FLOAT, GL_FALSE, 0, BufferOffset(data.normals));
  } else {
    glVertexAttrib3f(kAttribNormal, Fixed.normal.x, Fixed.normal.y, Fixed.normal.z);
  }
  if (data.colors >= 0) {
    glEnableVertexAttribArray(kAttribColor);
    // GL_TRUE scales the bytes to 0..1, so 255 arrives in the shader as 1.0.
    glVertexAttribPointer(kAttribColor, 4, GL_UNSIGNED_BYTE, GL_TRUE, 0, BufferOffset(data.colors));
  } else if (builtinDraw) {
    glVertexAttrib4fv(kAttribColor, &GlobalColor.r);
  } else {
    glVertexAttrib4f(kAttribColor, 1, 1, 1, 1);
  }
  if (data.texCoords >= 0) {
    glEnableVertexAttribArray(kAttribTexCoord);
    glVertexAttribPointer(kAttribTexCoord, 2, GL_FLOAT, GL_FALSE, 0, BufferOffset(data.texCoords));
  } else {
    // w is 1, as GL fills it in for two-component arrays, so the fragment shader's division by w
    // leaves the coordinates as they are.
    glVertexAttrib4f(kAttribTexCoord, 0, 0, 0, 1);
  }
}

// Runs after BindAttributes and replaces only the index buffer. For a streamed mesh this
// overwrites its triangle indices in the same buffer; the list was already taken from memory, and
// the next draw uploads its own.
void TGLDriverES3::DrawOutline(const VertexData& data, const std::vector<uint32_t>& triangles) {
  const std::vector<uint32_t> outline = OutlineIndices(data, triangles);
  if (!stream) stream = std::make_unique<Stream>();
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, stream->buffers[1]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(outline.size() * 4), outline.data(), GL_STREAM_DRAW);
  glDrawElements(Fixed.outline == Outline::Points ? GL_POINTS : GL_LINES, GLsizei(outline.size()), GL_UNSIGNED_INT,
                 BufferOffset(0));
}

void TGLDriverES3::UseBuiltinProgram() {
  // Built at first use, so a renderer that brings its own shaders never compiles it.
  if (!builtin) builtin = std::make_unique<BuiltinProgram>();
  const BuiltinProgram& program = *builtin;
  glUseProgram(program.program);
  const Matrix4& modelView = *CurrentMatrices[0];
  const Matrix4 mvp = MatrixMultiply(*CurrentMatrices[1], modelView);
  float normalMatrix[9];
  // Only the upper 3x3 part is used, since moving the model does not change its normals.
  Upper3x3(InverseTranspose(modelView), normalMatrix);
  glUniformMatrix4fv(program.modelView, 1, GL_FALSE, modelView.m);
  glUniformMatrix4fv(program.mvp, 1, GL_FALSE, mvp.m);
  glUniformMatrix3fv(program.normalMatrix, 1, GL_FALSE, normalMatrix);
  glUniform1i(program.flatShading, Fixed.flat);
  // Writes uniforms, so it must follow glUseProgram above.
  program.SendLights(Fixed);
  for (int unit = 0; unit < kSampledUnits; unit++) {
    glUniform1i(program.textured[unit], Fixed.textured[unit]);
    // The fragment shader does not sample a unit that is off, so its matrix need not be sent.
    if (!Fixed.textured[unit]) continue;
    glUniform1i(program.sphereMaps[unit], Fixed.sphereMap[unit]);
    // The active unit's matrix lives on the stack and its slot in Fixed may be old, as SelectUnit
    // leaves it.
    const Matrix4& matrix = unit == Fixed.activeUnit ? *CurrentMatrices[2] : Fixed.textureMatrices[unit];
    glUniformMatrix4fv(program.textureMatrices[unit], 1, GL_FALSE, matrix.m);
  }
}

void TGLDriverES3::SetNormal(const Vector3& normal) { Fixed.normal = normal; }

// Lights and material state ---------------------------------------------------------

void TGLDriverES3::SetAmbientLight(const Color& ambient) { Fixed.sceneAmbient = ambient; }

void TGLDriverES3::SetDefaultLightDirection(const Vector3& position) {
  // w = 0 marks a direction: the translation of the model-view matrix drops out, and the shader
  // neither subtracts the eye position nor applies a cone.
  const float direction[4] = {position.x, position.y, position.z, 0};
  TransformPosition(*CurrentMatrices[0], direction, Fixed.lights[0].position);
}

// Positions and directions are taken into eye space by the model-view matrix of the
// moment, as GL does when they are set.
void TGLDriverES3::SetLight(int index, const TLight& light) {
  if (index < 0 || index >= kLights) return;
  Light& target = Fixed.lights[index];
  target.enabled = light.Enabled != 0;
  const Matrix4& modelView = *CurrentMatrices[0];
  // A directional light keeps whatever cone values were there before; the shader looks at them
  // only when the position's w is not 0.
  if (light.GetKind() != LightKindCode::Directional) {
    // Clears the cone an earlier spotlight may have left at this index, so a point light shines
    // all round.
    target.spotCutoff = 180;
    if (light.GetKind() != LightKindCode::Point) {
      target.spotDirection = TransformDirection(modelView, light.SpotDirection);
      target.spotExponent = light.SpotExponent;
      target.spotCutoff = light.SpotCutoff;
    }
  }
  const float position[4] = {light.Position.x, light.Position.y, light.Position.z, light.PositionW};
  TransformPosition(modelView, position, target.position);
  // One colour serves both diffuse and specular; lights add no ambient part of their own.
  target.diffuse = target.specular = light.Color;
}

// Light 0 is not switched off but goes back to being an enabled light with white diffuse. Its
// specular colour, position and cone stay as they were last set.
void TGLDriverES3::SwitchOffLight(int index) {
  if (index < 0 || index >= kLights) return;
  if (index > 0) {
    Fixed.lights[index].enabled = false;
    return;
  }
  Fixed.lights[0].enabled = true;
  Fixed.lights[0].diffuse = {1, 1, 1, 1};
}

void TGLDriverES3::SetLighting(bool enabled) { Fixed.lighting = enabled; }

// Ambient and diffuse are not touched here; with colorMaterial on, the shader takes both from the
// vertex colour.
void TGLDriverES3::SetSurface(const TMaterial& material) {
  Fixed.specular = material.SpecularColor;
  Fixed.emission = material.EmissionColor;
  Fixed.shininess = material.Shininess;
}

void TGLDriverES3::SetShading(ShadingCode shading) {
  switch (shading) {
    case ShadingCode::Smooth:
    case ShadingCode::Flat:
      Fixed.outline = Outline::Filled;
      Fixed.flat = shading == ShadingCode::Flat;
      break;
    // Wireframe and Points leave `flat` alone, so outlines take the colouring of the last smooth
    // or flat setting.
    case ShadingCode::Wireframe:
      Fixed.outline = Outline::Lines;
      break;
    case ShadingCode::Points:
      Fixed.outline = Outline::Points;
      break;
    default:
      Fixed.outline = Outline::Filled;
      break;
  }
}

void TGLDriverES3::SetCulling(bool cullBackFaces) {
  // Kept besides GL's own state because OutlineIndices has to leave out back faces itself.
  Fixed.culling = cullBackFaces;
  TGLDriverOpenGL::SetCulling(cullBackFaces);
}

// Textures ------------------------------------------------------------------------

void TGLDriverES3::BindTextureUnit(int unit, const TextureUnitBinding& binding) {
  if (MultiTextureSupported)
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
  else if (unit > 0)
    return;
  // Moves the texture matrix along with the active unit, so matrix calls that follow act on this
  // unit's.
  SelectUnit(unit);
  // Without a texture pointer the GL binding stays, but the unit is marked untextured below, so
  // the built-in program skips it.
  if (binding.texture) glBindTexture(GL_TEXTURE_2D, *binding.texture);
  if (unit >= 0 && unit < kUnits) {
    Fixed.textured[unit] = binding.texture && *binding.texture != 0;
    if (GetKind() == GraphicsPipelineCode::FixedFunction) Fixed.sphereMap[unit] = binding.sphereMap;
  }
  // Wrapping belongs to the texture bound to the active unit, so it is set after the bind.
  if (binding.wrap != TextureWrap::Unchanged) SetWrap(WrapMode(binding.wrap));
}

void TGLDriverES3::ReleaseTextureUnits(int first, int count) {
  // Only the flags are cleared; the textures stay bound in GL. The range is cut to existing units:
  // first 1 and count 3 clear units 1 to 3 at most.
  for (int unit = std::max(first, 0); unit < std::min(first + count, kUnits); unit++) Fixed.textured[unit] = false;
  SelectUnit(0);
  if (MultiTextureSupported) glActiveTexture(GL_TEXTURE0);
}

uint32_t TGLDriverES3::UploadTexture(uint32_t texture, const TextureImage& image) {
  BindingScope keep;
  // Rows come without padding. At GL's default alignment of 4, a row of five 3-byte pixels would
  // be read as 16 bytes instead of 15 and the picture would slant.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Both vectors are declared out here because `pixels` may point into one of them until the
  // upload is done.
  std::vector<float> floats;
  std::vector<uint8_t> bytes;
  const void* pixels = image.pixels;
  GLenum type = image.type;
  if (type == GL_INT) {
    if (pixels) floats = NormalisedIntegers(image);
    // A null image stays null, so the texture gets its storage and no contents. The type still
    // changes, since GL checks it against the format even without pixels.
    pixels = pixels ? floats.data() : nullptr;
    type = GL_FLOAT;
  } else if (type == GL_FLOAT && image.format != GL_RED && image.texels != TexelFormat::Red32Float) {
    if (pixels) bytes = QuantisedFloats(image);
    pixels = pixels ? bytes.data() : nullptr;
    type = GL_UNSIGNED_BYTE;
  }
  GLuint name = texture;
  // An existing texture is overwritten in place and keeps its format, filters and wrapping. The
  // image must fit within its size, as glTexSubImage2D cannot enlarge it.
  if (texture != 0) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.width, image.height, image.format, type, pixels);
  } else {
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    if (image.clampToEdge) SetWrap(GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, StoredFormatES3(image, type), image.width, image.height, 0, image.format, type,
                 pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, MagnificationFilter(image.filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, MinificationFilter(image.filter));
  }
  // Smaller levels are made from level 0, so this follows the upload, also when an existing
  // texture was overwritten.
  if (image.generateMipmaps) glGenerateMipmap(GL_TEXTURE_2D);
  return name;
}

// GLES 3 reads textures only through a framebuffer, as bytes.
std::vector<float> TGLDriverES3::ReadTexture(uint32_t texture, int width, int height, uint32_t format) {
  const size_t channels = format == GL_RGB ? 3 : 4;
  const size_t count = size_t(std::max(width, 0)) * size_t(std::max(height, 0));
  // Starts as zeros, which is what callers get when there is no texture, no area or no framebuffer
  // support.
  std::vector<float> pixels(count * channels, 0.0f);
  if (texture == 0 || pixels.empty() || !FramebuffersSupported) return pixels;
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  // Four bytes a pixel are read whatever `format` says, since GLES 3 guarantees RGBA bytes for
  // reading normalised colour.
  std::vector<uint8_t> bytes(count * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
  glDeleteFramebuffers(1, &framebuffer);
  // For GL_RGB the alpha is skipped: the green of pixel 2 comes from byte 9 and goes to float 7. A
  // byte of 255 gives 1.0.
  for (size_t i = 0; i < count; i++)
    for (size_t c = 0; c < channels; c++) pixels[i * channels + c] = float(bytes[i * 4 + c]) / 255.0f;
  return pixels;
}

// Matrices are not part of what is saved; PopTextureState brings the right one back by selecting
// the unit again.
void TGLDriverES3::PushTextureState() {
  TextureState state{.activeUnit = Fixed.activeUnit};
  std::copy(std::begin(Fixed.textured), std::end(Fixed.textured), std::begin(state.textured));
  std::copy(std::begin(Fixed.sphereMap), std::end(Fixed.sphereMap), std::begin(state.sphereMap));
  GLint active = GL_TEXTURE0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  // Each unit has to be made active to ask for its binding, so the unit active before is read
  // first and put back afterwards.
  for (int unit = 0; unit < (MultiTextureSupported ? kSampledUnits : 1); unit++) {
    if (MultiTextureSupported) glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &state.bound[unit]);
  }
  if (MultiTextureSupported) glActiveTexture(GLenum(active));
  textureStates.push_back(state);
}

void TGLDriverES3::PopTextureState() {
  // A pop without a push does nothing.
  if (textureStates.empty()) return;
  const TextureState state = textureStates.back();
  textureStates.pop_back();
  for (int unit = 0; unit < (MultiTextureSupported ? kSampledUnits : 1); unit++) {
    if (MultiTextureSupported) glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, GLuint(state.bound[unit]));
  }
  // Fixed.activeUnit still names the unit in use now, which SelectUnit needs to store the present
  // matrix in the right slot.
  SelectUnit(state.activeUnit);
  if (MultiTextureSupported) glActiveTexture(GLenum(GL_TEXTURE0 + state.activeUnit));
  std::copy(std::begin(state.textured), std::end(state.textured), std::begin(Fixed.textured));
  std::copy(std::begin(state.sphereMap), std::end(state.sphereMap), std::begin(Fixed.sphereMap));
}

// Offscreen pictures -------------------------------------------------------------------

TGLDriverBase& TGLDriverES3::BeginOffscreen(int width, int height) {
  Saved state{.fixed = Fixed, .color = GlobalColor, .mode = CurrentMode};
  // Everything is captured before the first change below. Pictures may nest: each call adds an
  // entry to `saved`, and EndOffscreen takes back the latest.
  state.CaptureGL();
  saved.push_back(state);

  // A sprite or tile drawn before leaves its pixel-to-texture matrix behind.
  for (int32_t mode = 0; mode < 3; mode++) {
    // PushMatrix works on the stack CurrentMode names, so all three are visited: model-view,
    // projection and texture.
    CurrentMode = mode;
    PushMatrix();
    LoadIdentity();
  }
  CurrentMode = 0;
  Fixed = InitialFixedState(false);
  GlobalColor = {1, 1, 1, 1};
  // With no program bound, Draw uses the built-in one for the picture.
  glUseProgram(0);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glViewport(0, 0, width, height);
  // Only the picture's corner of the frame is overwritten, and none of the frame shows through.
  glEnable(GL_SCISSOR_TEST);
  // glClear heeds the scissor box but not the viewport, so setting the viewport alone would let it
  // wipe the whole frame.
  glScissor(0, 0, width, height);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  return *this;
}

void TGLDriverES3::EndOffscreen() {
  if (saved.empty()) return;
  const Saved state = saved.back();
  // Undoes the three pushes of BeginOffscreen, so matrix pushes made in between must be balanced
  // by then.
  for (int32_t mode = 0; mode < 3; mode++) {
    CurrentMode = mode;
    PopMatrix();
  }
  saved.pop_back();
  // Set after the loop, which uses CurrentMode itself. Fixed returns as a whole, so its active
  // unit again matches the texture matrix just popped back to the top.
  CurrentMode = state.mode;
  Fixed = state.fixed;
  GlobalColor = state.color;
  state.RestoreGL();
}

// Shader programs ------------------------------------------------------------------------

void TGLDriverES3::BeforeLinkShader(TShader& shader) {
  TGLDriverProgrammable::BeforeLinkShader(shader);
  const auto program = GLuint(shader.ProgramHandle);
  // The attribute names of a project's shader get the slots that BindAttributes fills. The program
  // must already exist and not yet be linked, since a binding made after the link has no effect
  // until the next one.
  glBindAttribLocation(program, kAttribPosition, "voxa_Vertex");
  glBindAttribLocation(program, kAttribNormal, "voxa_Normal");
  glBindAttribLocation(program, kAttribColor, "voxa_Color");
  glBindAttribLocation(program, kAttribTexCoord, "voxa_MultiTexCoord");
}

}  // namespace voxa
