// Helpers the OpenGL drivers share across their files: texture parameters in GL's
// terms, the texture binding kept around work on another, and the report of a
// shader that fails. Only the driver files include it.
#pragma once

#include <string>

#include "render/gl_api.h"
#include "render/gl_drivers.h"

namespace voxa {

GLint MinificationFilter(TextureFilterCode filter);
GLint MagnificationFilter(TextureFilterCode filter);
GLint StoredFormat(const TextureImage& image);
GLint WrapMode(TextureWrap wrap);
// Of the texture bound on the active unit.
void SetWrap(GLint mode);

// Keeps the texture bound on the active unit while another is worked on.
class BindingScope {
 public:
  BindingScope() { glGetIntegerv(GL_TEXTURE_BINDING_2D, &saved); }
  ~BindingScope() { glBindTexture(GL_TEXTURE_2D, GLuint(saved)); }
  BindingScope(const BindingScope&) = delete;
  BindingScope& operator=(const BindingScope&) = delete;

 private:
  GLint saved = 0;
};

// A shader that fails is reported once per link, with the GL's log and its place.
void ReportShaderFailure(const TShader& shader, const char* what, const std::string& log);

// A byte offset into the bound buffer object, in the form the pointer calls take.
inline const void* BufferOffset(int32_t offset) { return reinterpret_cast<const void*>(intptr_t(offset)); }

}  // namespace voxa
