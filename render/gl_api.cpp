/*
 * Fills in a table of function pointers, one per GL function, by stamping out the lists in the
 * header with a macro that defines, resolves or clears each entry. LoadOpenGL comes first, then
 * LoadGLExtensions with a context current, and ForgetOpenGL undoes both when the context goes.
 */
#include "render/gl_api.h"

#include "core/fatal_error.h"
#include "platform/platform.h"
#include "render/gl_drivers.h"

namespace voxa {

#define VOXA_DEFINE_GL_ENTRY(name) decltype(&::name) name = nullptr;
VOXA_GL_LIBRARY_FUNCTIONS(VOXA_DEFINE_GL_ENTRY)
VOXA_GL_EXTENSION_FUNCTIONS(VOXA_DEFINE_GL_ENTRY)
VOXA_GL_EXTRA_FUNCTIONS(VOXA_DEFINE_GL_ENTRY)
VOXA_GL_ES3_FUNCTIONS(VOXA_DEFINE_GL_ENTRY)
#undef VOXA_DEFINE_GL_ENTRY

bool ShadersSupported = false;
bool MultiTextureSupported = false;
bool BufferObjectsSupported = false;
bool FramebuffersSupported = false;

// A name the lookup does not know leaves its variable null.
#define VOXA_RESOLVE_GL_ENTRY(name) name = reinterpret_cast<decltype(name)>(GetGLProcAddress(#name));

// Stops with a fatal error before any lookup if the library is missing. The lost-context handler
// is registered here, so the pointers are cleared even if LoadGLExtensions never runs.
void LoadOpenGL() {
  if (!LoadGLLibrary()) FatalError("OpenGL could not be loaded");
  VOXA_GL_LIBRARY_FUNCTIONS(VOXA_RESOLVE_GL_ENTRY)
  SetGLContextLostHandler(ForgetOpenGL);
}

void LoadGLExtensions() {
  VOXA_GL_EXTENSION_FUNCTIONS(VOXA_RESOLVE_GL_ENTRY)
  VOXA_GL_EXTRA_FUNCTIONS(VOXA_RESOLVE_GL_ENTRY)
  VOXA_GL_ES3_FUNCTIONS(VOXA_RESOLVE_GL_ENTRY)
  ShadersSupported = glUseProgram != nullptr;
  MultiTextureSupported = glActiveTexture != nullptr;
  BufferObjectsSupported = glBindBuffer != nullptr;
  FramebuffersSupported = glIsRenderbuffer != nullptr;
}

#undef VOXA_RESOLVE_GL_ENTRY

#define VOXA_FORGET_GL_ENTRY(name) name = nullptr;

void ForgetOpenGL() {
  VOXA_GL_LIBRARY_FUNCTIONS(VOXA_FORGET_GL_ENTRY)
  VOXA_GL_EXTENSION_FUNCTIONS(VOXA_FORGET_GL_ENTRY)
  VOXA_GL_EXTRA_FUNCTIONS(VOXA_FORGET_GL_ENTRY)
  VOXA_GL_ES3_FUNCTIONS(VOXA_FORGET_GL_ENTRY)
  ShadersSupported = MultiTextureSupported = BufferObjectsSupported = FramebuffersSupported = false;
}

#undef VOXA_FORGET_GL_ENTRY

}  // namespace voxa
