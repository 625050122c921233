// Meshes in buffer objects: the renderer owns the GPU copy of a mesh's data.
// Part of the OpenGL back-end (render/gl_drivers_state.cpp), which draws them.
#pragma once

namespace voxa {

class TMesh;

// Before drawing: refreshes the mesh from its producers when needed, then places
// it in buffer objects unless it is dynamic, empty, already there, or buffer
// objects are unsupported.
void PrepareMesh(TMesh& mesh);

}  // namespace voxa
