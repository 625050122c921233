/*
 * Copies a static mesh's vertex and index arrays into two OpenGL buffers and notes in the mesh
 * where each array begins. PrepareMesh decides whether a copy is needed; Upload makes it and hands
 * the buffers to the mesh. The first handle doubles as the mark of an uploaded mesh, so one with a
 * nonzero handle is not copied again.
 */
#include "render/mesh_buffers.h"

#include <memory>

#include "render/gl_api.h"
#include "render/gl_drivers.h"
#include "scene/meshes.h"

namespace voxa {

namespace {

class MeshBufferObjects final : public GpuResource {
 public:
  MeshBufferObjects() { glGenBuffers(2, handles); }
  ~MeshBufferObjects() override {
    // The entry point is tested as well because extension functions are loaded at run time and may
    // be null.
    if (BufferObjectsSupported && glDeleteBuffers) glDeleteBuffers(2, handles);
  }

  uint32_t handles[2] = {0, 0};
};

// Positions, normals, colours and texture coordinates follow each other in the
// first buffer; the second holds the indices.
void Upload(TMesh& mesh) {
  // With 100 vertices, colours and texture coordinates, normals start at byte 1200, colours at
  // 2400 and texture coordinates at 2800, for 3600 bytes in all. An absent array takes no space.
  const auto vertexCount = GLsizeiptr(mesh.VerticesCount);
  const GLsizeiptr colorBytes = mesh.Colors ? vertexCount * 4 : 0;
  const GLsizeiptr texCoordBytes = mesh.TexCoords ? vertexCount * 8 : 0;
  mesh.NormalsOffset = int32_t(vertexCount * 12);
  mesh.ColorsOffset = int32_t(vertexCount * 24);
  mesh.TexCoordsOffset = int32_t(vertexCount * 24 + colorBytes);

  auto buffers = std::make_unique<MeshBufferObjects>();
  glBindBuffer(GL_ARRAY_BUFFER, buffers->handles[0]);
  glBufferData(GL_ARRAY_BUFFER, vertexCount * 24 + colorBytes + texCoordBytes, nullptr, GL_STATIC_DRAW);
  glBufferSubData(GL_ARRAY_BUFFER, 0, vertexCount * 12, mesh.Vertices);
  glBufferSubData(GL_ARRAY_BUFFER, mesh.NormalsOffset, vertexCount * 12, mesh.Normals);
  if (mesh.Colors) glBufferSubData(GL_ARRAY_BUFFER, mesh.ColorsOffset, colorBytes, mesh.Colors);
  if (mesh.TexCoords) glBufferSubData(GL_ARRAY_BUFFER, mesh.TexCoordsOffset, texCoordBytes, mesh.TexCoords);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers->handles[1]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(mesh.IndicesCount) * 4, mesh.Indices, GL_STATIC_DRAW);
  // Left bound, the buffers would turn the next client-memory draw's pointers into offsets.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  mesh.VboHandles[0] = buffers->handles[0];
  mesh.VboHandles[1] = buffers->handles[1];
  // The mesh now owns the buffers; VboHandles are plain copies, valid only as long as this object
  // lives.
  mesh.GpuBuffers = std::move(buffers);
}

}  // namespace

void PrepareMesh(TMesh& mesh) {
  // Refreshing comes first so that the tests and the copy below see the refreshed data.
  mesh.Refresh();
  if (BufferObjectsSupported && !mesh.IsDynamic && mesh.VboHandles[0] == 0 && mesh.Vertices) Upload(mesh);
}

}  // namespace voxa
