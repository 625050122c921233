/*
 * Draws meshes and plain arrays through two OpenGL pipelines, and creates and starts the driver
 * that does it. The fixed-function driver passes matrix work straight to GL, while the
 * programmable one keeps its own stacks and sends them as uniforms just before a draw. Both choose
 * between buffer objects and client memory for each mesh, and switch their arrays off again
 * afterwards. CreateDriver picks the class from the driver family and pipeline number;
 * InitGraphicsState must follow once the window's context is current, because it loads the entry
 * points and binds the default material.
 */
#include "render/gl_drivers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <optional>
#include <string>

#include "math/vector_math.h"
#include "platform/platform.h"
#include "render/gl_api.h"
#include "render/gl_drivers_internal.h"
#include "render/materials.h"
#include "render/mesh_buffers.h"
#include "render/render_components.h"
#include "scene/meshes.h"

namespace voxa {

// With the context drivers' list (gl_drivers_state.cpp).
void AddContextDriver(TGLDriverBase* driver);

namespace {

// The driver of the headless window while it is open.
std::unique_ptr<TGLDriverBase> headlessDriver;

int TextureCount(const TMaterial* material) {
  if (!material || !material->Textures) return 0;
  return material->Textures->Count;
}

// Dynamic meshes are always drawn from client memory, as are meshes whose first handle is still 0.
// Handle 0 holds the vertex data and handle 1 the indices.
bool DrawsFromBufferObjects(const TMesh& mesh) {
  return BufferObjectsSupported && !mesh.IsDynamic && mesh.VboHandles[0] != 0;
}

bool IsMatrixIndex(int mode) { return mode >= 0 && mode <= 2; }

// The texture-coordinate array of units first .. 0, walked downwards so that unit 0
// is the client-active one afterwards.
void EnableTexCoordArrays(int first, const void* texCoords) {
  // A negative `first` runs no pass, so a material without textures enables nothing. With three
  // textures `first` is 2 and units 2, 1 and 0 are set in turn.
  for (int unit = first; unit >= 0; unit--) {
    if (MultiTextureSupported) glClientActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, 0, texCoords);
  }
}

void DisableTexCoordArrays(int first) {
  for (int unit = first; unit >= 0; unit--) {
    if (MultiTextureSupported) glClientActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  }
}

}  // namespace

// Fixed-function driver -------------------------------------------------------

void TGLDriverFixed::Translate(float x, float y, float z) { glTranslatef(x, y, z); }

void TGLDriverFixed::Rotate(float angle, float x, float y, float z) { glRotatef(angle, x, y, z); }

void TGLDriverFixed::Scale(float x, float y, float z) { glScalef(x, y, z); }

void TGLDriverFixed::MatrixMode(uint32_t mode) { glMatrixMode(mode); }

void TGLDriverFixed::LoadIdentity() { glLoadIdentity(); }

void TGLDriverFixed::Ortho(float left, float right, float bottom, float top, float zNear, float zFar) {
  glOrtho(left, right, bottom, top, zNear, zFar);
}

void TGLDriverFixed::PushMatrix() { glPushMatrix(); }

void TGLDriverFixed::PopMatrix() { glPopMatrix(); }

// fovY is the full vertical angle in degrees, so pi / 360 both halves it and converts it to
// radians. With fovY 90, zNear 1 and aspect 2, h is 1 and w is 2. glFrustum multiplies the current
// matrix, so callers load the identity first to get a plain projection.
void TGLDriverFixed::Perspective(float fovY, float aspect, float zNear, float zFar) {
  double h = double(zNear) * std::tan(double(fovY) * std::numbers::pi / 360.0);
  double w = double(aspect) * h;
  glFrustum(-w, w, -h, h, zNear, zFar);
}

// Passing the address of r relies on the four channels lying next to each other as floats.
void TGLDriverFixed::SetColor(const Color& color) { glColor4fv(&color.r); }

void TGLDriverFixed::GetMatrix(int mode, Matrix4& matrix) {
  if (!IsMatrixIndex(mode)) return;
  // GL numbers the model-view, projection and texture queries consecutively, so the index can be
  // added; the matrix modes in SetMatrix work the same way.
  glGetFloatv(GLenum(GL_MODELVIEW_MATRIX + mode), matrix.m);
}

void TGLDriverFixed::SetMatrix(int mode, const Matrix4& matrix) {
  if (!IsMatrixIndex(mode)) return;
  // glLoadMatrixf writes to the selected stack, so the caller's matrix mode is saved and put back
  // around it.
  GLint previous = GL_MODELVIEW;
  glGetIntegerv(GL_MATRIX_MODE, &previous);
  glMatrixMode(GLenum(GL_MODELVIEW + mode));
  glLoadMatrixf(matrix.m);
  glMatrixMode(GLenum(previous));
}

void TGLDriverFixed::RenderMesh(TMesh& mesh) {
  const int textureCount = TextureCount(CurrentMaterial);
  // Runs before the mesh's arrays and handles are looked at, so the choices below use their state
  // after preparation.
  PrepareMesh(mesh);
  if (!mesh.Vertices) return;
  const bool withTexCoords = mesh.TexCoords && CurrentMaterial;

  glEnableClientState(GL_NORMAL_ARRAY);
  glEnableClientState(GL_VERTEX_ARRAY);
  if (!DrawsFromBufferObjects(mesh)) {
    glVertexPointer(3, GL_FLOAT, 0, mesh.Vertices);
    glNormalPointer(GL_FLOAT, 0, mesh.Normals);
    if (withTexCoords) EnableTexCoordArrays(textureCount - 1, mesh.TexCoords);
    // The Colors pointer also tells whether the buffer object branch has colours to use, although
    // there the data is read from ColorsOffset.
    if (mesh.Colors) {
      glEnableClientState(GL_COLOR_ARRAY);
      glColorPointer(4, GL_UNSIGNED_BYTE, 0, mesh.Colors);
    }
    glDrawElements(GL_TRIANGLES, mesh.IndicesCount, GL_UNSIGNED_INT, mesh.Indices);
  } else {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.VboHandles[1]);
    // Each gl...Pointer call records the array buffer bound at that moment, so the binding must
    // precede them; their last argument is then a byte offset instead of an address.
    glBindBuffer(GL_ARRAY_BUFFER, mesh.VboHandles[0]);
    glNormalPointer(GL_FLOAT, 0, BufferOffset(mesh.NormalsOffset));
    if (mesh.Colors) {
      glEnableClientState(GL_COLOR_ARRAY);
      glColorPointer(4, GL_UNSIGNED_BYTE, 0, BufferOffset(mesh.ColorsOffset));
    }
    if (withTexCoords) EnableTexCoordArrays(textureCount - 1, BufferOffset(mesh.TexCoordsOffset));
    glVertexPointer(3, GL_FLOAT, 0, BufferOffset(0));
    glDrawElements(GL_TRIANGLES, mesh.IndicesCount, GL_UNSIGNED_INT, BufferOffset(0));
    // With a buffer still bound, the next draw from client memory would have its addresses taken
    // as offsets.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  }

  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  if (CurrentMaterial) DisableTexCoordArrays(textureCount - 1);
  glDisableClientState(GL_COLOR_ARRAY);
}

void TGLDriverFixed::RenderArrays(uint32_t primitiveMode, int vertexCount, int componentsPerVertex,
                                  const float* vertices, const float* texCoords, const uint8_t* colors) {
  // At least unit 0 gets the coordinates, even without a material or with one that has no
  // textures. Two textures give a last unit of 1, none gives 0.
  const int lastUnit = std::max(TextureCount(CurrentMaterial), 1) - 1;
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(componentsPerVertex, GL_FLOAT, 0, vertices);
  if (texCoords) EnableTexCoordArrays(lastUnit, texCoords);
  if (colors) {
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, colors);
  }
  glDrawArrays(primitiveMode, 0, vertexCount);
  glDisableClientState(GL_VERTEX_ARRAY);
  if (texCoords) DisableTexCoordArrays(lastUnit);
  if (colors) {
    glDisableClientState(GL_COLOR_ARRAY);
    // A colour array leaves the current colour undefined.
    glColor3f(1, 1, 1);
  }
}

// Programmable driver ---------------------------------------------------------

TGLDriverProgrammable::TGLDriverProgrammable() {
  // Each current pointer starts at the bottom entry of its stack, which PopMatrix never goes
  // below.
  for (int mode = 0; mode < 3; mode++) CurrentMatrices[mode] = &MatrixStacks[mode][0];
}

// The new factor goes on the right, as in glTranslatef and its relatives, so the transformation
// given last acts on the vertices first. The dirty flag makes UpdateUniforms rebuild the combined
// matrix.
void TGLDriverProgrammable::MultiplyCurrent(const Matrix4& factor) {
  Current() = MatrixMultiply(Current(), factor);
  MatrixDirty[CurrentMode] = 1;
}

void TGLDriverProgrammable::Translate(float x, float y, float z) {
  MultiplyCurrent(ScaleTranslation({1, 1, 1}, {x, y, z}));
}

// Each non-zero component adds a turn by the full angle about that coordinate axis, in the order
// x, y, z. ApplyRotation passes one axis per call, with the value 1.
void TGLDriverProgrammable::Rotate(float angle, float x, float y, float z) {
  if (angle == 0) return;
  const auto radians = float(double(angle) * std::numbers::pi / 180.0);
  Matrix4& current = Current();
  if (x != 0) current = MatrixMultiply(current, RotationX(radians));
  if (y != 0) current = MatrixMultiply(current, RotationY(radians));
  if (z != 0) current = MatrixMultiply(current, RotationZ(radians));
  MatrixDirty[CurrentMode] = 1;
}

void TGLDriverProgrammable::Scale(float x, float y, float z) { MultiplyCurrent(ScaleTranslation({x, y, z}, {})); }

// The three mode constants are consecutive, so 0x1701 selects stack 1, the projection. Any other
// value leaves the selection as it was.
void TGLDriverProgrammable::MatrixMode(uint32_t mode) {
  if (mode >= kMatrixModeModelView && mode <= kMatrixModeTexture) CurrentMode = int32_t(mode - kMatrixModeModelView);
}

void TGLDriverProgrammable::LoadIdentity() {
  Current() = IdentityMatrix();
  MatrixDirty[CurrentMode] = 1;
}

// Replaces the current matrix, where the fixed-function driver multiplies into it; the two agree
// after LoadIdentity. For left 0 and right 800, m[0] is 0.0025 and m[12] is -1, so x = 800 lands
// on 1. Equal opposite bounds would divide by zero.
void TGLDriverProgrammable::Ortho(float left, float right, float bottom, float top, float zNear, float zFar) {
  Matrix4 m;
  m.m[0] = 2 / (right - left);
  m.m[5] = 2 / (top - bottom);
  m.m[10] = 2 / (zNear - zFar);
  m.m[12] = -(right + left) / (right - left);
  m.m[13] = -(top + bottom) / (top - bottom);
  m.m[14] = (zNear + zFar) / (zNear - zFar);
  m.m[15] = 1;
  Current() = m;
  MatrixDirty[CurrentMode] = 1;
}

// Replaces the current matrix as Ortho does. The -1 in m[11] puts the negated eye-space z into w
// for the perspective divide. With zNear 1 and zFar 3, m[10] is -2 and m[14] is -3, so z = -1
// gives depth -1 and z = -3 gives depth 1.
void TGLDriverProgrammable::Perspective(float fovY, float aspect, float zNear, float zFar) {
  const auto f = float(1.0 / std::tan(double(fovY) * std::numbers::pi / 360.0));
  Matrix4 m;
  m.m[0] = f / aspect;
  m.m[5] = f;
  m.m[10] = -(zNear + zFar) / (zFar - zNear);
  m.m[11] = -1;
  m.m[14] = -2 * zNear * zFar / (zFar - zNear);
  Current() = m;
  MatrixDirty[CurrentMode] = 1;
}

void TGLDriverProgrammable::PushMatrix() {
  // A reference to the stored pointer, so that the increment moves the stack itself. The copy into
  // the next entry lets drawing continue from the same matrix, and the entry below stays untouched
  // for PopMatrix to return to.
  Matrix4*& current = CurrentMatrices[CurrentMode];
  if (current == &MatrixStacks[CurrentMode][kStackDepth - 1]) return;
  current[1] = current[0];
  current++;
  MatrixDirty[CurrentMode] = 1;
}

void TGLDriverProgrammable::PopMatrix() {
  Matrix4*& current = CurrentMatrices[CurrentMode];
  if (current == &MatrixStacks[CurrentMode][0]) return;
  current--;
  MatrixDirty[CurrentMode] = 1;
}

// Only stored here; the shader sees it at the next UpdateUniforms, which both render methods call
// before drawing.
void TGLDriverProgrammable::SetColor(const Color& color) { GlobalColor = color; }

void TGLDriverProgrammable::GetMatrix(int mode, Matrix4& matrix) {
  if (IsMatrixIndex(mode)) matrix = *CurrentMatrices[mode];
}

void TGLDriverProgrammable::SetMatrix(int mode, const Matrix4& matrix) {
  if (!IsMatrixIndex(mode)) return;
  *CurrentMatrices[mode] = matrix;
  MatrixDirty[mode] = 1;
}

// Takes the upper-left 3 x 3 of the model-view matrix, leaving out the translation, which must not
// move a direction. UpdateUniforms sends the last result without recomputing it, so this has to be
// called after the model-view matrix changes and before the draw.
void TGLDriverProgrammable::UpdateNormalMatrix() {
  const Matrix4& modelView = *CurrentMatrices[0];
  for (int column = 0; column < 3; column++)
    for (int row = 0; row < 3; row++) NormalMatrix[column * 3 + row] = modelView.m[column * 4 + row];
}

// glUniform calls act on the program in use, so the current shader's program must already be
// selected. A location of -1 means the linked program has no such active uniform, and that value
// is skipped.
void TGLDriverProgrammable::UpdateUniforms() {
  TShader* shader = CurrentShader;
  if (!shader) return;
  if (shader->MvpLocation >= 0) {
    // The flags are cleared only where the product is rebuilt. A shader without the combined
    // matrix leaves them set, so the next one that needs it still gets a fresh product.
    if (MatrixDirty[0] || MatrixDirty[1]) {
      // Projection times model-view, so a vertex goes to eye space first and then to clip space.
      MvpMatrix = MatrixMultiply(*CurrentMatrices[1], *CurrentMatrices[0]);
      MatrixDirty[0] = MatrixDirty[1] = 0;
    }
    glUniformMatrix4fv(shader->MvpLocation, 1, GL_FALSE, MvpMatrix.m);
  }
  if (shader->ModelViewLocation >= 0) glUniformMatrix4fv(shader->ModelViewLocation, 1, GL_FALSE, CurrentMatrices[0]->m);
  if (shader->ProjectionLocation >= 0)
    glUniformMatrix4fv(shader->ProjectionLocation, 1, GL_FALSE, CurrentMatrices[1]->m);
  if (shader->TextureMatrixLocation >= 0)
    glUniformMatrix4fv(shader->TextureMatrixLocation, 1, GL_FALSE, CurrentMatrices[2]->m);
  if (shader->NormalMatrixLocation >= 0) glUniformMatrix3fv(shader->NormalMatrixLocation, 1, GL_FALSE, NormalMatrix);
  if (shader->GlobalColorLocation >= 0) glUniform4fv(shader->GlobalColorLocation, 1, &GlobalColor.r);
}

void TGLDriverBase::ForgetDestroyed(const DestroyedComponents& gone) { gone.Forget(CurrentMaterial); }

// Once the shader is forgotten, UpdateUniforms returns early instead of reading its locations
// through a dangling pointer.
void TGLDriverProgrammable::ForgetDestroyed(const DestroyedComponents& gone) {
  TGLDriverBase::ForgetDestroyed(gone);
  gone.Forget(CurrentShader);
}

// Sends the uniforms at once, since each program keeps its own values and this one may hold those
// of an earlier draw. It does not select the program itself.
void TGLDriverProgrammable::SetCurrentShader(TShader* shader) {
  CurrentShader = shader;
  UpdateUniforms();
}

// Attribute locations take effect at the next link, so this has to run before it. The fixed
// numbers let the render methods set up arrays without asking each shader.
void TGLDriverProgrammable::BeforeLinkShader(TShader& shader) {
  const auto program = GLuint(shader.ProgramHandle);
  glBindAttribLocation(program, kAttribPosition, "position");
  glBindAttribLocation(program, kAttribNormal, "normal");
  glBindAttribLocation(program, kAttribColor, "color");
  glBindAttribLocation(program, kAttribTexCoord, "texCoord");
}

// Uniform locations are known only after linking and may change with a new link, so all of them
// are read again each time.
void TGLDriverProgrammable::AfterLinkShader(TShader& shader) {
  const auto program = GLuint(shader.ProgramHandle);
  shader.MvpLocation = glGetUniformLocation(program, "modelViewProjectionMatrix");
  shader.ModelViewLocation = glGetUniformLocation(program, "modelViewMatrix");
  shader.ProjectionLocation = glGetUniformLocation(program, "projectionMatrix");
  shader.TextureMatrixLocation = glGetUniformLocation(program, "textureMatrix");
  shader.NormalMatrixLocation = glGetUniformLocation(program, "normalMatrix");
  shader.GlobalColorLocation = glGetUniformLocation(program, "globalColor");
}

void TGLDriverProgrammable::RenderMesh(TMesh& mesh) {
  PrepareMesh(mesh);
  // Comes before the test for vertices, so the uniforms are brought up to date even when the mesh
  // has nothing to draw.
  UpdateUniforms();
  if (!mesh.Vertices) return;

  if (DrawsFromBufferObjects(mesh)) {
    glBindBuffer(GL_ARRAY_BUFFER, mesh.VboHandles[0]);
    glEnableVertexAttribArray(kAttribPosition);
    glVertexAttribPointer(kAttribPosition, 3, GL_FLOAT, GL_FALSE, 0, BufferOffset(0));
    glEnableVertexAttribArray(kAttribNormal);
    glVertexAttribPointer(kAttribNormal, 3, GL_FLOAT, GL_FALSE, 0, BufferOffset(mesh.NormalsOffset));
    if (mesh.Colors) {
      glEnableVertexAttribArray(kAttribColor);
      // GL_TRUE normalises the bytes, so 255 reaches the shader as 1.0; positions and texture
      // coordinates are floats and pass unchanged.
      glVertexAttribPointer(kAttribColor, 4, GL_UNSIGNED_BYTE, GL_TRUE, 0, BufferOffset(mesh.ColorsOffset));
    }
    if (mesh.TexCoords) {
      glEnableVertexAttribArray(kAttribTexCoord);
      glVertexAttribPointer(kAttribTexCoord, 2, GL_FLOAT, GL_FALSE, 0, BufferOffset(mesh.TexCoordsOffset));
    }
    // The index buffer has its own binding point and is needed only by the draw call, so it can be
    // bound after the attributes are set up.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.VboHandles[1]);
    glDrawElements(GL_TRIANGLES, mesh.IndicesCount, GL_UNSIGNED_INT, BufferOffset(0));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  } else {
    glEnableVertexAttribArray(kAttribPosition);
    glVertexAttribPointer(kAttribPosition, 3, GL_FLOAT, GL_FALSE, 0, mesh.Vertices);
    glEnableVertexAttribArray(kAttribNormal);
    glVertexAttribPointer(kAttribNormal, 3, GL_FLOAT, GL_FALSE, 0, mesh.Normals);
    if (mesh.Colors) {
      glEnableVertexAttribArray(kAttribColor);
      glVertexAttribPointer(kAttribColor, 4, GL_UNSIGNED_BYTE, GL_TRUE, 0, mesh.Colors);
    }
    if (mesh.TexCoords) {
      glEnableVertexAttribArray(kAttribTexCoord);
      glVertexAttribPointer(kAttribTexCoord, 2, GL_FLOAT, GL_FALSE, 0, mesh.TexCoords);
    }
    glDrawElements(GL_TRIANGLES, mesh.IndicesCount, GL_UNSIGNED_INT, mesh.Indices);
  }

  // Switches off all four attributes, whichever were enabled, so a later draw without colours or
  // texture coordinates does not read this mesh's arrays.
  for (GLuint attribute = kAttribPosition; attribute <= kAttribTexCoord; attribute++)
    glDisableVertexAttribArray(attribute);
}

void TGLDriverProgrammable::RenderArrays(uint32_t primitiveMode, int vertexCount, int componentsPerVertex,
                                         const float* vertices, const float* texCoords, const uint8_t* colors) {
  UpdateUniforms();
  glEnableVertexAttribArray(kAttribPosition);
  // componentsPerVertex may be 2, as in DrawUnitQuad; GL then fills in z = 0 and w = 1.
  glVertexAttribPointer(kAttribPosition, componentsPerVertex, GL_FLOAT, GL_FALSE, 0, vertices);
  if (colors) {
    glEnableVertexAttribArray(kAttribColor);
    glVertexAttribPointer(kAttribColor, 4, GL_UNSIGNED_BYTE, GL_TRUE, 0, colors);
  }
  if (texCoords) {
    glEnableVertexAttribArray(kAttribTexCoord);
    glVertexAttribPointer(kAttribTexCoord, 2, GL_FLOAT, GL_FALSE, 0, texCoords);
  }
  glDrawArrays(primitiveMode, 0, vertexCount);
  for (GLuint attribute = kAttribPosition; attribute <= kAttribTexCoord; attribute++)
    glDisableVertexAttribArray(attribute);
  // What the fixed-function pipeline's colour array leaves, for shaders that read gl_Color.
  if (colors) glColor3f(1, 1, 1);
}

// Shared operations -----------------------------------------------------------

namespace {

// An empty optional means that no family has been chosen yet. Keeping it as a local static makes
// it ready at the first call, even one made during static initialisation.
std::optional<DriverFamily>& ChosenFamily() {
  static std::optional<DriverFamily> family;
  return family;
}

}  // namespace

void SelectDriverFamily(DriverFamily family) { ChosenFamily() = family; }

// The first call without an earlier SelectDriverFamily settles the default and keeps it, so later
// changes to the environment variable have no effect. An explicit selection made earlier means the
// variable is never read.
DriverFamily SelectedDriverFamily() {
  if (!ChosenFamily()) {
#ifdef __EMSCRIPTEN__
    // A page has WebGL 2 alone.
    DriverFamily family = DriverFamily::ES3;
#else
    DriverFamily family = DriverFamily::DesktopGL;
#endif
    // The result can be ignored because an unknown name leaves `family` at its default.
    if (const char* name = std::getenv("VOXA_DRIVER")) DriverFamilyNamed(name, family);
    ChosenFamily() = family;
  }
  return *ChosenFamily();
}

bool DriverFamilyNamed(const std::string& name, DriverFamily& family) {
  if (name == "gl")
    family = DriverFamily::DesktopGL;
  else if (name == "es3")
    family = DriverFamily::ES3;
  else
    return false;
  return true;
}

TGLDriverBase* CreateDriver(uint8_t pipeline) { return CreateDriver(pipeline, SelectedDriverFamily()); }

// The caller owns the returned driver. The ES3 family uses one class for every pipeline value, so
// Kind is what tells that driver which pipeline to draw.
TGLDriverBase* CreateDriver(uint8_t pipeline, DriverFamily family) {
  TGLDriverBase* driver;
  if (family == DriverFamily::ES3)
    driver = new TGLDriverES3();
  else if (GraphicsPipelineCode(pipeline) == GraphicsPipelineCode::Programmable)
    driver = new TGLDriverProgrammable();
  else
    driver = new TGLDriverFixed();
  driver->Kind = pipeline;
  AddContextDriver(driver);
  return driver;
}

// The entry points must be loaded before SetInitialState calls them. The shared version of that
// method uses only functions resolved by LoadOpenGL, so it can come before LoadGLExtensions.
void InitGraphicsState(TGLDriverBase& driver) {
  LoadOpenGL();
  if (auto* openGL = dynamic_cast<TGLDriverOpenGL*>(&driver)) openGL->SetInitialState();
  LoadGLExtensions();
  // Forgets the material remembered from before, so that the default one is not compared with
  // state from an earlier initialisation.
  driver.CurrentMaterial = nullptr;
  UseMaterial(driver, DefaultMaterial);
}

// Reads the pipeline from Kind, so it must run after CreateDriver has stored it. Only pipeline 0
// gets the lighting set-up.
void TGLDriverOpenGL::SetInitialState() {
  glEnable(GL_DEPTH_TEST);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (GetKind() == GraphicsPipelineCode::FixedFunction) {
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_COLOR_MATERIAL);
    // Lets the colour given to SetColor drive the ambient and diffuse reflection, which lighting
    // would otherwise take from the material alone.
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    const float specular[4] = {0.1f, 0.1f, 0.1f, 1.0f};
    glMaterialfv(GL_FRONT, GL_SPECULAR, specular);
    glMaterialf(GL_FRONT, GL_SHININESS, 5.0f);
  }
  // Scaling in the model-view matrix also changes the length of normals; this brings them back to
  // unit length before lighting.
  glEnable(GL_NORMALIZE);
}

// Turns become degrees, so 0.25 gives 90. Because each rotation is multiplied on the right, a
// vertex is turned about x first, then y, then z.
void ApplyRotation(TGLDriverBase& driver, const Vector3& rotation) {
  if (rotation.z != 0) driver.Rotate(rotation.z * 360, 0, 0, 1);
  if (rotation.y != 0) driver.Rotate(rotation.y * 360, 0, 1, 0);
  if (rotation.x != 0) driver.Rotate(rotation.x * 360, 1, 0, 0);
}

// The corners run counter-clockwise from the lower left, so the fan of two triangles faces +z,
// matching the normal set here because the arrays carry none. With no colour array, the current
// colour applies.
void DrawUnitQuad(TGLDriverBase& driver) {
  static const float vertices[8] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f};
  static const float texCoords[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  driver.SetNormal({0, 0, 1});
  driver.RenderArrays(GL_TRIANGLE_FAN, 4, 2, vertices, texCoords, nullptr);
}

// The window has to exist before the entry points are resolved, since the extension lookup needs
// its context. Unlike InitGraphicsState, this sets no initial GL state and binds no default
// material.
void OpenHeadlessGraphics(int width, int height, const char* caption) {
  InitPlatform({.headless = true});
  CreateGLWindow(width, height, false, false, caption);
  LoadOpenGL();
  LoadGLExtensions();
  headlessDriver.reset(CreateDriver(0));
}

// The driver goes first, so that its destructor runs while the context still exists; the window
// and the platform follow in the reverse order of opening.
void CloseHeadlessGraphics() {
  headlessDriver.reset();
  CloseGLWindow();
  ShutdownPlatform();
}

}  // namespace voxa
