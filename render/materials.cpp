#include "render/materials.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "render/bitmap.h"
#include "render/gl_api.h"
#include "render/gl_drivers.h"
#include "render/render_components.h"
#include "render/render_host.h"
#include "render/render_targets.h"
#include "scene/meshes.h"
#include "vm/variables.h"
#include "vm/vm.h"

namespace voxa {

TMaterial* DefaultMaterial = nullptr;
TMaterialTexture* DefaultMaterialTexture = nullptr;
bool TMaterialTexture::BindTexture() {
  if (TKBitmap* bitmap = Referenced(Texture)) {
    bitmap->UseTexture();
    return bitmap->Handle != 0;
  }
  TRenderTarget* target = Referenced(RenderTarget);
  if (!target) return false;
  BindRenderTargetTexture(*target);
  return true;
}

namespace {

// Booleans are bytes in which any non-zero value means true.
bool Differs(uint8_t a, uint8_t b) { return (a != 0) != (b != 0); }

void SetBlending(BlendCode blend) {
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
    case BlendCode::InverseAlpha:
      glBlendFunc(GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA);
      break;
    case BlendCode::PremultipliedAlpha:
      glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      break;
    default:
      break;  // blending on, factors as they were
  }
}

bool DrawsOutlines(ShadingCode shading) { return shading == ShadingCode::Wireframe || shading == ShadingCode::Points; }

void SetShading(const TMaterial* previous, ShadingCode shading) {
  if (previous && DrawsOutlines(previous->GetShading())) {
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glLineWidth(1.0f);
  }
  switch (shading) {
    case ShadingCode::Smooth:
      glShadeModel(GL_SMOOTH);
      break;
    case ShadingCode::Flat:
      glShadeModel(GL_FLAT);
      break;
    case ShadingCode::Wireframe:
      glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
      break;
    case ShadingCode::Points:
      glPolygonMode(GL_FRONT_AND_BACK, GL_POINT);
      break;
    default:
      break;
  }
}

int TextureCount(const TMaterial* material) { return material && material->Textures ? material->Textures->Count : 0; }

GLint WrapMode(uint8_t mode) {
  switch (TextureWrapModeCode(mode)) {
    case TextureWrapModeCode::Repeat:
      return GL_REPEAT;
    case TextureWrapModeCode::ClampToEdge:
      return GL_CLAMP_TO_EDGE;
    default:
      return GL_MIRRORED_REPEAT;
  }
}

void SetTextureMatrix(TGLDriverBase& driver, const TMaterialTexture& texture) {
  driver.MatrixMode(kMatrixModeTexture);
  driver.LoadIdentity();
  driver.Translate(texture.TextureX + texture.Origin.x, texture.TextureY + texture.Origin.y, 0);
  driver.Scale(texture.TextureScale.x, texture.TextureScale.y, 1);
  driver.Rotate(texture.TextureRotate * 360, 0, 0, 1);
  driver.Translate(-texture.Origin.x, -texture.Origin.y, 0);
  driver.MatrixMode(kMatrixModeModelView);
}

void SetTexCoordGeneration(bool sphereMap) {
  if (!sphereMap) {
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    return;
  }
  glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
  glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
  glEnable(GL_TEXTURE_GEN_S);
  glEnable(GL_TEXTURE_GEN_T);
}

void ApplyTextureUnits(TGLDriverBase& driver, const TMaterial* previous, TMaterial& material) {
  const int count = std::max(TextureCount(&material), TextureCount(previous));
  for (int unit = count - 1; unit >= 0; unit--) {
    if (MultiTextureSupported)
      glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    else if (unit > 0)
      continue;
    TMaterialTexture* texture = DefaultMaterialTexture;
    if (unit < TextureCount(&material))
      if (auto* own = dynamic_cast<TMaterialTexture*>(material.Textures->At(unit))) texture = own;
    if (texture->BindTexture())
      glEnable(GL_TEXTURE_2D);
    else
      glDisable(GL_TEXTURE_2D);
    SetTextureMatrix(driver, *texture);
    if (driver.GetKind() == GraphicsPipelineCode::FixedFunction)
      SetTexCoordGeneration(TexCoordSourceCode(texture->TexCoordSource) == TexCoordSourceCode::SphereMap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, WrapMode(texture->TextureWrapMode));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, WrapMode(texture->TextureWrapMode));
  }
}

// Shaders --------------------------------------------------------------------------

// A shader that fails is reported once per link, with the GL's log and its place.
void ReportShaderFailure(const TShader& shader, const char* what, const std::string& log) {
  std::fprintf(stderr, "%s at %s: %s failed: %s\n", "TShader", ComponentJsonPath(shader).c_str(), what, log.c_str());
}

std::string ShaderLog(GLuint handle) {
  char log[2048] = {0};
  GLsizei length = 0;
  if (glGetShaderInfoLog) glGetShaderInfoLog(handle, sizeof log, &length, log);
  return std::string(log, size_t(std::max(length, 0)));
}

std::string ProgramLog(GLuint handle) {
  char log[2048] = {0};
  GLsizei length = 0;
  if (glGetProgramInfoLog) glGetProgramInfoLog(handle, sizeof log, &length, log);
  return std::string(log, size_t(std::max(length, 0)));
}

void DeleteProgram(TShader& shader) {
  const auto program = GLuint(shader.ProgramHandle);
  for (uint32_t* handle : {&shader.VertexShaderHandle, &shader.FragmentShaderHandle, &shader.GeometryShaderHandle}) {
    if (*handle == 0) continue;
    if (program) glDetachShader(program, *handle);
    glDeleteShader(*handle);
    *handle = 0;
  }
  if (program) glDeleteProgram(program);
  shader.ProgramHandle = 0;
}

// False when the text does not compile; the shader is attached either way.
bool CompileAndAttach(TShader& shader, const char* source, GLenum kind, uint32_t& handle, const char* name) {
  if (!source || !*source) return true;
  handle = glCreateShader(kind);
  glShaderSource(handle, 1, &source, nullptr);
  glCompileShader(handle);
  glAttachShader(GLuint(shader.ProgramHandle), handle);
  GLint compiled = GL_TRUE;
  if (glGetShaderiv) glGetShaderiv(handle, GL_COMPILE_STATUS, &compiled);
  if (compiled) return true;
  ReportShaderFailure(shader, name, ShaderLog(handle));
  return false;
}

void LinkShader(TGLDriverBase& driver, TShader& shader) {
  DeleteProgram(shader);
  shader.ProgramHandle = int32_t(glCreateProgram());
  bool ok = CompileAndAttach(shader, shader.VertexShaderSource, GL_VERTEX_SHADER, shader.VertexShaderHandle,
                             "compiling VertexShaderSource");
  ok = CompileAndAttach(shader, shader.FragmentShaderSource, GL_FRAGMENT_SHADER, shader.FragmentShaderHandle,
                        "compiling FragmentShaderSource") &&
       ok;
  ok = CompileAndAttach(shader, shader.GeometryShaderSource, GL_GEOMETRY_SHADER, shader.GeometryShaderHandle,
                        "compiling GeometryShaderSource") &&
       ok;
  driver.BeforeLinkShader(shader);
  RunCode(shader.BeforeLinkExpression);
  const auto program = GLuint(shader.ProgramHandle);
  glLinkProgram(program);
  GLint linked = GL_TRUE;
  if (glGetProgramiv) glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked && ok) ReportShaderFailure(shader, "linking", ProgramLog(program));
  shader.Usable = ok && linked;
  driver.AfterLinkShader(shader);
  glUseProgram(shader.Usable ? program : 0);
  if (shader.Usable) {
    for (int k = 1; k <= 8; k++) {
      const std::string name = "tex" + std::to_string(k);
      const GLint location = glGetUniformLocation(program, name.c_str());
      if (location >= 0) glUniform1i(location, k - 1);
    }
  }
  shader.IsChanged = false;
}

// The variable's array data when it holds at least `floats` floats.
const float* VariableFloats(TKComponent* variable, int floats) {
  auto* holder = dynamic_cast<TDefineVariable*>(variable);
  if (!holder) return nullptr;
  auto* array = dynamic_cast<TDefineArray*>(static_cast<TObject*>(holder->PointerValue));
  if (!array || array->ByteSize() < int64_t(floats) * 4) return nullptr;
  return reinterpret_cast<const float*>(array->GetData());
}

void SendVariableRef(const TShaderVariable& variable) {
  auto* holder = dynamic_cast<TDefineVariable*>(variable.VariableRef);
  if (!holder) return;
  switch (holder->VariableType) {
    case 0:
      glUniform1f(variable.Location, holder->FloatValue);
      break;
    case 5:
      if (const float* m = VariableFloats(holder, 16)) glUniformMatrix4fv(variable.Location, 1, GL_FALSE, m);
      break;
    case 6:
      if (const float* v = VariableFloats(holder, 2)) glUniform2fv(variable.Location, 1, v);
      break;
    case 7:
      if (const float* v = VariableFloats(holder, 3)) glUniform3fv(variable.Location, 1, v);
      break;
    case 8:
      if (const float* v = VariableFloats(holder, 4)) glUniform4fv(variable.Location, 1, v);
      break;
    default:
      break;
  }
}

void SendArrayTexture(TShader& shader, TShaderVariable& variable, TDefineArray& array) {
  const int32_t count = array.ElementCount();
  const int unit = shader.FirstArrayTextureUnit + shader.ArrayTextureCount;
  if (MultiTextureSupported) glActiveTexture(GLenum(GL_TEXTURE0 + unit));
  glEnable(GL_TEXTURE_2D);
  if (count != variable.LastArraySize) {
    variable.LastArraySize = count;
    variable.ResetGpuResources();
  }
  const GLenum type = array.VariableType == 1 ? GL_INT : GL_FLOAT;
  const void* data = array.GetData();
  if (variable.TextureHandle) {
    glBindTexture(GL_TEXTURE_2D, variable.TextureHandle);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, count, 1, GL_RED, type, data);
  } else {
    glGenTextures(1, &variable.TextureHandle);
    glBindTexture(GL_TEXTURE_2D, variable.TextureHandle);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, count, 1, 0, GL_RED, type, data);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  }
  glUniform1i(variable.Location, unit);
  shader.ArrayTextureCount++;
}

void SendArray(TShader& shader, TShaderVariable& variable, TDefineArray& array) {
  if (variable.GetArrayKind() == ArrayKindCode::Matrices) {
    // Only an array of matrices holds 16 floats per element.
    if (array.VariableType != 5) return;
    const int32_t count = array.ElementCount();
    glUniformMatrix4fv(variable.Location, count, GL_FALSE, reinterpret_cast<const float*>(array.GetData()));
  } else if (variable.GetArrayKind() == ArrayKindCode::FloatTexture && array.ElementCount() > 0) {
    SendArrayTexture(shader, variable, array);
  }
}

void UpdateVariables(TGLDriverBase& driver, TShader& shader) {
  shader.FirstArrayTextureUnit = TextureCount(driver.CurrentMaterial);
  shader.ArrayTextureCount = 0;
  for (TKComponent* member : *shader.UniformVariables) {
    auto* variable = dynamic_cast<TShaderVariable*>(member);
    if (!variable) continue;
    if (TDefineArray* array = Referenced(variable->ValueArrayRef))
      SendArray(shader, *variable, *array);
    else if (variable->VariableRef)
      SendVariableRef(*variable);
    else
      glUniform1f(variable->Location, variable->ValueExpression && variable->ValueExpression->Count > 0
                                          ? RunCodeFloat(variable->ValueExpression)
                                          : variable->Value);
  }
}

void UseShader(TGLDriverBase& driver, TShader& shader) {
  bool relinked = false;
  if (shader.ProgramHandle == 0 || shader.IsChanged) {
    LinkShader(driver, shader);
    relinked = true;
  }
  if (!shader.Usable) {
    glUseProgram(0);
    driver.SetCurrentShader(nullptr);
    return;
  }
  glUseProgram(GLuint(shader.ProgramHandle));
  RenderHost* host = GetRenderHost();
  const float time = host ? host->Time() : 0;
  if (shader.UniformVariables->Count > 0 &&
      (shader.LastVariableUpdate == 0 || shader.LastVariableUpdate != time || shader.UpdateVarsOnEachUse)) {
    if (relinked)
      for (TKComponent* member : *shader.UniformVariables)
        if (auto* variable = dynamic_cast<TShaderVariable*>(member))
          variable->Location = glGetUniformLocation(GLuint(shader.ProgramHandle), variable->VariableName);
    UpdateVariables(driver, shader);
    shader.LastVariableUpdate = time;
  }
  driver.SetCurrentShader(&shader);
}

void EndShader(TShader& shader) {
  for (int k = shader.ArrayTextureCount; k >= 1; k--) {
    if (MultiTextureSupported) glActiveTexture(GLenum(GL_TEXTURE0 + shader.FirstArrayTextureUnit + k - 1));
    glDisable(GL_TEXTURE_2D);
  }
  if (MultiTextureSupported) glActiveTexture(GL_TEXTURE0);
}

void ApplyShader(TGLDriverBase& driver, const TMaterial* previous, TMaterial& material) {
  if (TShader* ending = previous ? Referenced(previous->Shader) : nullptr) EndShader(*ending);
  if (TShader* shader = Referenced(material.Shader)) {
    UseShader(driver, *shader);
  } else {
    glUseProgram(0);
    driver.SetCurrentShader(nullptr);
  }
}

}  // namespace

void CreateDefaultMaterials() {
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
  driver.CurrentMaterial = material;
  if (!material) return;
  if (!material->KeepColor) driver.SetColor(material->Color);
  if (material == previous) return;
  const bool first = previous == nullptr;

  if (driver.GetKind() == GraphicsPipelineCode::FixedFunction) {
    glMaterialfv(GL_FRONT, GL_SPECULAR, &material->SpecularColor.r);
    glMaterialfv(GL_FRONT, GL_EMISSION, &material->EmissionColor.r);
    glMaterialf(GL_FRONT, GL_SHININESS, material->Shininess);
    if (first || Differs(previous->Light, material->Light)) {
      if (material->Light)
        glEnable(GL_LIGHTING);
      else
        glDisable(GL_LIGHTING);
    }
  }

  if (first || previous->Shading != material->Shading) SetShading(previous, material->GetShading());
  if (first || previous->WireframeWidth != material->WireframeWidth) glLineWidth(material->WireframeWidth);

  if (first || Differs(previous->ZBuffer, material->ZBuffer)) {
    if (material->ZBuffer) {
      glDepthFunc(GL_LEQUAL);
      glDepthMask(GL_TRUE);
    } else {
      glDepthFunc(GL_ALWAYS);
      glDepthMask(GL_FALSE);
    }
  }

  if (first || Differs(previous->DrawBackFace, material->DrawBackFace)) {
    if (material->DrawBackFace)
      glDisable(GL_CULL_FACE);
    else
      glEnable(GL_CULL_FACE);
  }

  if (first || previous->Blend != material->Blend) SetBlending(material->GetBlend());

  ApplyTextureUnits(driver, previous, *material);
  if (ShadersSupported && (first || previous->Shader != material->Shader)) ApplyShader(driver, previous, *material);
}

// Lights ---------------------------------------------------------------------------

void ApplyLight(TLight& light, int index) {
  const auto id = GLenum(GL_LIGHT0 + index);
  if (light.Enabled)
    glEnable(id);
  else
    glDisable(id);
  float cutoff = 180;
  light.PositionW = light.GetKind() == LightKindCode::Directional ? 0.0f : 1.0f;
  if (light.GetKind() != LightKindCode::Directional) {
    if (light.GetKind() != LightKindCode::Point) {
      glLightfv(id, GL_SPOT_DIRECTION, &light.SpotDirection.x);
      glLightfv(id, GL_SPOT_EXPONENT, &light.SpotExponent);
      cutoff = light.SpotCutoff;
    }
    glLightfv(id, GL_SPOT_CUTOFF, &cutoff);
  }
  const float position[4] = {light.Position.x, light.Position.y, light.Position.z, light.PositionW};
  glLightfv(id, GL_POSITION, position);
  glLightfv(id, GL_DIFFUSE, &light.Color.r);
  glLightfv(id, GL_SPECULAR, &light.Color.r);
}

void RemoveLight(int index) {
  if (index > 0) {
    glDisable(GLenum(GL_LIGHT0 + index));
    return;
  }
  glEnable(GL_LIGHT0);
  const float white[4] = {1, 1, 1, 1};
  glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
}

// GPU objects of shaders -------------------------------------------------------------

TShader::~TShader() {
  if (ShadersSupported && glDeleteProgram) DeleteProgram(*this);
}

void TShader::ResetGpuResources() {
  if (ShadersSupported) DeleteProgram(*this);
  TKComponent::ResetGpuResources();
}

TShaderVariable::~TShaderVariable() {
  if (TextureHandle && glDeleteTextures) glDeleteTextures(1, &TextureHandle);
}

void TShaderVariable::ResetGpuResources() {
  if (TextureHandle && glDeleteTextures) glDeleteTextures(1, &TextureHandle);
  TextureHandle = 0;
  TKComponent::ResetGpuResources();
}

}  // namespace voxa
