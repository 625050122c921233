// OpenGL entry points, resolved at run time through the platform's lookup; nothing
// links against the GL library. Each variable carries the name and the exact type
// of the GL function it stands for, so code inside namespace voxa calls
// glDrawArrays(...) as usual and reaches the variable, never the prototype.
//
// Depends on: platform/platform.h (GetGLProcAddress, LoadGLLibrary). Main (rendering)
// thread only; the variables are overwritten on each graphics initialisation and
// null again once the context goes (ForgetOpenGL), so code that may run without a
// context tests the entry point it calls.
#pragma once

// The variables take their types from the prototypes, which glext.h only declares
// when it is first read with GL_GLEXT_PROTOTYPES defined.
#if defined(__gl_glext_h_) && !defined(GL_GLEXT_PROTOTYPES)
#error "include render/gl_api.h before <GL/gl.h> and <GL/glext.h>, or define GL_GLEXT_PROTOTYPES for the build"
#endif
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>

// Resolved by LoadOpenGL: the functions of the GL library itself.
#define VOXA_GL_LIBRARY_FUNCTIONS(X) \
  X(glBindTexture)                   \
  X(glBlendFunc)                     \
  X(glClear)                         \
  X(glClearColor)                    \
  X(glColorPointer)                  \
  X(glDeleteTextures)                \
  X(glDepthFunc)                     \
  X(glDepthMask)                     \
  X(glDisable)                       \
  X(glDisableClientState)            \
  X(glDrawArrays)                    \
  X(glDrawElements)                  \
  X(glEnable)                        \
  X(glEnableClientState)             \
  X(glFlush)                         \
  X(glGenLists)                      \
  X(glGenTextures)                   \
  X(glGetFloatv)                     \
  X(glGetIntegerv)                   \
  X(glTexParameteri)                 \
  X(glLightModelfv)                  \
  X(glLightfv)                       \
  X(glLineWidth)                     \
  X(glLoadIdentity)                  \
  X(glLoadMatrixf)                   \
  X(glMaterialf)                     \
  X(glMaterialfv)                    \
  X(glMatrixMode)                    \
  X(glNormal3f)                      \
  X(glNormalPointer)                 \
  X(glOrtho)                         \
  X(glFrustum)                       \
  X(glCallList)                      \
  X(glTexSubImage2D)                 \
  X(glColor3f)                       \
  X(glColor3fv)                      \
  X(glColor4fv)                      \
  X(glColorMaterial)                 \
  X(glDeleteLists)                   \
  X(glGetTexImage)                   \
  X(glPolygonMode)                   \
  X(glPopAttrib)                     \
  X(glPushAttrib)                    \
  X(glRasterPos2f)                   \
  X(glPopMatrix)                     \
  X(glPushMatrix)                    \
  X(glReadPixels)                    \
  X(glRotatef)                       \
  X(glScalef)                        \
  X(glShadeModel)                    \
  X(glTexCoordPointer)               \
  X(glTexGeni)                       \
  X(glTexImage2D)                    \
  X(glTexParameterf)                 \
  X(glTranslatef)                    \
  X(glVertexPointer)                 \
  X(glViewport)

// Resolved by LoadGLExtensions, once a context is current. The swap interval is
// the platform's business (SetSwapInterval), so it has no entry here.
#define VOXA_GL_EXTENSION_FUNCTIONS(X) \
  X(glAttachShader)                    \
  X(glBindAttribLocation)              \
  X(glCompileShader)                   \
  X(glCreateShader)                    \
  X(glCreateProgram)                   \
  X(glDeleteShader)                    \
  X(glDeleteProgram)                   \
  X(glDetachShader)                    \
  X(glGetUniformLocation)              \
  X(glLinkProgram)                     \
  X(glShaderSource)                    \
  X(glUniform1f)                       \
  X(glUniform1i)                       \
  X(glUniform2fv)                      \
  X(glUniform3fv)                      \
  X(glUniform4fv)                      \
  X(glUniformMatrix3fv)                \
  X(glUniformMatrix4fv)                \
  X(glUseProgram)                      \
  X(glActiveTexture)                   \
  X(glClientActiveTexture)             \
  X(glBindBuffer)                      \
  X(glDeleteBuffers)                   \
  X(glGenBuffers)                      \
  X(glBufferData)                      \
  X(glBufferSubData)                   \
  X(glIsRenderbuffer)                  \
  X(glBindRenderbuffer)                \
  X(glDeleteRenderbuffers)             \
  X(glGenRenderbuffers)                \
  X(glRenderbufferStorage)             \
  X(glBindFramebuffer)                 \
  X(glDeleteFramebuffers)              \
  X(glGenFramebuffers)                 \
  X(glFramebufferTexture2D)            \
  X(glFramebufferRenderbuffer)         \
  X(glGenerateMipmap)                  \
  X(glDisableVertexAttribArray)        \
  X(glEnableVertexAttribArray)         \
  X(glVertexAttribPointer)

// Not used by the engine's drawing: reading back frames, diagnostics and queries
// for tools and tests. Resolved by LoadGLExtensions together with the second list.
#define VOXA_GL_EXTRA_FUNCTIONS(X) \
  X(glScissor)                     \
  X(glReadBuffer)                  \
  X(glPixelStorei)                 \
  X(glGetString)                   \
  X(glFinish)                      \
  X(glGetError)                    \
  X(glClearDepth)                  \
  X(glIsEnabled)                   \
  X(glIsBuffer)                    \
  X(glGetUniformfv)                \
  X(glGetShaderiv)                 \
  X(glGetShaderInfoLog)            \
  X(glGetProgramiv)                \
  X(glGetProgramInfoLog)

// The GLES 3 driver's own: the current values of attributes drawn without arrays, and
// blend factors as it saves them. Resolved by LoadGLExtensions too.
#define VOXA_GL_ES3_FUNCTIONS(X) \
  X(glVertexAttrib3f)            \
  X(glVertexAttrib4f)            \
  X(glVertexAttrib4fv)           \
  X(glBlendFuncSeparate)

namespace voxa {

#define VOXA_DECLARE_GL_ENTRY(name) extern decltype(&::name) name;
VOXA_GL_LIBRARY_FUNCTIONS(VOXA_DECLARE_GL_ENTRY)
VOXA_GL_EXTENSION_FUNCTIONS(VOXA_DECLARE_GL_ENTRY)
VOXA_GL_EXTRA_FUNCTIONS(VOXA_DECLARE_GL_ENTRY)
VOXA_GL_ES3_FUNCTIONS(VOXA_DECLARE_GL_ENTRY)
#undef VOXA_DECLARE_GL_ENTRY

}  // namespace voxa
