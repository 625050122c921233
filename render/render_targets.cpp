#include "render/render_targets.h"

#include <algorithm>

#include "render/gl_api.h"
#include "render/gl_drivers.h"
#include "render/render_components.h"
#include "render/render_host.h"

namespace voxa {

TRenderTarget* ActiveRenderTarget = nullptr;

namespace {

int SideFromCode(int custom, uint8_t code, int viewportSide) {
  if (custom != 0) return custom;
  if (code <= 2) return viewportSide >> code;
  // Beyond 2^20 pixels no texture can be made; keep the shift defined.
  return 128 << std::min(code - 3, 13);
}

int NextPowerOfTwo(int value) {
  int power = 1;
  while (power < value && power < (1 << 30)) power <<= 1;
  return power;
}

GLint MinFilter(uint8_t filter) {
  if (filter == 1) return GL_NEAREST;
  if (filter == 2) return GL_LINEAR_MIPMAP_LINEAR;
  return GL_LINEAR;
}

GLint InternalFormat(TextureFormatCode format) {
  switch (format) {
    case TextureFormatCode::Rgba16:
      return GL_RGBA16;
    case TextureFormatCode::Red32Float:
      return GL_R32F;
    default:
      return GL_RGBA8;
  }
}

void CreateTargetObjects(TRenderTarget& target, TargetSize allocation) {
  GLuint texture = 0, renderbuffer = 0, framebuffer = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, target.Filter == 1 ? GL_NEAREST : GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, MinFilter(target.Filter));
  glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
  glTexImage2D(GL_TEXTURE_2D, 0, InternalFormat(target.GetTextureFormat()), allocation.width, allocation.height, 0,
               GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenRenderbuffers(1, &renderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, allocation.width, allocation.height);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderbuffer);
  target.TextureHandle = texture;
  target.RenderbufferHandle = renderbuffer;
  target.FramebufferHandle = framebuffer;
}

}  // namespace

TargetSize RenderTargetSize(const TRenderTarget& target, int viewportWidth, int viewportHeight) {
  return {SideFromCode(target.CustomWidth, target.WidthCode, viewportWidth),
          SideFromCode(target.CustomHeight, target.HeightCode, viewportHeight)};
}

TargetSize RenderTargetAllocation(const TRenderTarget& target, TargetSize size) {
  if (!target.AutoPowerOfTwo) return size;
  return {NextPowerOfTwo(size.width), NextPowerOfTwo(size.height)};
}

void ActivateRenderTarget(TRenderTarget& target) {
  RenderHost* host = GetRenderHost();
  if (!FramebuffersSupported || !host) return;
  host->UpdateViewport();
  TargetSize size = RenderTargetSize(target, host->ViewportWidth(), host->ViewportHeight());
  size = {std::max(size.width, 1), std::max(size.height, 1)};
  const bool created = target.TextureHandle == 0;
  if (created)
    CreateTargetObjects(target, RenderTargetAllocation(target, size));
  else
    glBindFramebuffer(GL_FRAMEBUFFER, target.FramebufferHandle);
  host->UpdateViewportFor(size.width, size.height);
  if (created || target.ClearBeforeUse) {
    glClearColor(target.ClearColor.r, target.ClearColor.g, target.ClearColor.b, target.ClearColor.a);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
}

void BindRenderTargetTexture(TRenderTarget& target) { glBindTexture(GL_TEXTURE_2D, target.TextureHandle); }

// The component's own GL objects ------------------------------------------------

namespace {

void DeleteTargetObjects(TRenderTarget& target) {
  if (!FramebuffersSupported || target.TextureHandle == 0) return;
  glDeleteTextures(1, &target.TextureHandle);
  glDeleteFramebuffers(1, &target.FramebufferHandle);
  glDeleteRenderbuffers(1, &target.RenderbufferHandle);
  target.TextureHandle = target.FramebufferHandle = target.RenderbufferHandle = 0;
}

}  // namespace

TRenderTarget::~TRenderTarget() {
  if (ActiveRenderTarget == this) ActiveRenderTarget = nullptr;
  DeleteTargetObjects(*this);
}

void TRenderTarget::ResetGpuResources() {
  DeleteTargetObjects(*this);
  TKComponent::ResetGpuResources();
}

void TSetRenderTarget::Execute() {
  TRenderTarget* target = Referenced(RenderTarget);
  if (!FramebuffersSupported || target == ActiveRenderTarget) return;
  if (ActiveRenderTarget && ActiveRenderTarget->Filter == 2) {
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, ActiveRenderTarget->TextureHandle);
    glGenerateMipmap(GL_TEXTURE_2D);
    if (bound != 0) glBindTexture(GL_TEXTURE_2D, GLuint(bound));
  }
  if (target) {
    ActiveRenderTarget = target;
    ActivateRenderTarget(*target);
    return;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  ActiveRenderTarget = nullptr;
  if (RenderHost* host = GetRenderHost()) host->UpdateViewport();
}

}  // namespace voxa
