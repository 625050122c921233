// Any byte string given to the mesh blob decoder must end in a mesh whose indices
// all name vertices, or in a reason; never in a read or write out of bounds. The
// first byte chooses the optional colour and texture-coordinate streams.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/all_classes.h"
#include "core/references.h"
#include "scene/meshes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Components destroyed by the last input are released here, as a frame's end does.
  voxa::SweepDestroyedReferences();
  static const bool registered = (voxa::RegisterAllClasses(), true);
  (void)registered;
  if (size < 1) return 0;
  const bool colors = data[0] & 1, texCoords = data[0] & 2;
  std::string error;
  std::unique_ptr<voxa::TMesh> mesh(voxa::DecodeMeshBlob(data + 1, int64_t(size - 1), colors, texCoords, error));
  if (!mesh) return 0;
  for (int32_t k = 0; k < mesh->IndicesCount; k++)
    if (mesh->Indices[k] < 0 || mesh->Indices[k] >= mesh->VerticesCount) std::abort();
  mesh->ComputeNormals();
  return 0;
}
