/*
 * Switches drawing between the window and off-screen textures. TSetRenderTarget finishes the
 * target being left and passes the new one to ActivateRenderTarget, which creates its GL objects
 * on first use or binds the existing ones, then sets the viewport and clears. A texture handle of
 * 0 means that a target has no objects yet, and ActiveRenderTarget carries the current choice from
 * one command to the next.
 */
#include "render/render_targets.h"

#include <algorithm>

#include "render/gl_drivers.h"
#include "render/render_components.h"
#include "render/render_host.h"

namespace voxa {

TRenderTarget* ActiveRenderTarget = nullptr;

namespace {

// A custom size wins. Codes 0 to 2 halve the viewport side, so code 2 makes 320 of 1280; from 3 on
// they are fixed powers of two, so code 5 gives 128 << 2 = 512.
int SideFromCode(int custom, uint8_t code, int viewportSide) {
  if (custom != 0) return custom;
  if (code <= 2) return viewportSide >> code;
  // Beyond 2^20 pixels no texture can be made; keep the shift defined.
  return 128 << std::min(code - 3, 13);
}

// 300 becomes 512, 256 stays, and 0 or less gives 1. The bound of 2^30 keeps the shift from
// overflowing an int.
int NextPowerOfTwo(int value) {
  int power = 1;
  while (power < value && power < (1 << 30)) power <<= 1;
  return power;
}

TexelFormat TexelsOf(TextureFormatCode format) {
  switch (format) {
    case TextureFormatCode::Rgba16:
      return TexelFormat::Rgba16;
    case TextureFormatCode::Red32Float:
      return TexelFormat::Red32Float;
    default:
      return TexelFormat::Rgba8;
  }
}

void CreateTargetObjects(TGLDriverBase& driver, TRenderTarget& target, TargetSize allocation) {
  const RenderTargetObjects objects = driver.CreateRenderTarget(
      allocation.width, allocation.height, TexelsOf(target.GetTextureFormat()), TextureFilterCode(target.Filter));
  target.TextureHandle = objects.texture;
  target.RenderbufferHandle = objects.depthBuffer;
  target.FramebufferHandle = objects.framebuffer;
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
  TGLDriverBase* driver = ContentDriver();
  if (!FramebuffersSupported || !host || !driver) return;
  // Size codes are relative to the window, so the host's viewport is refreshed before its width
  // and height are read.
  host->UpdateViewport();
  TargetSize size = RenderTargetSize(target, host->ViewportWidth(), host->ViewportHeight());
  // Halving a viewport side of 1 gives 0, hence the lower bound.
  size = {std::max(size.width, 1), std::max(size.height, 1)};
  const bool created = target.TextureHandle == 0;
  if (created)
    CreateTargetObjects(*driver, target, RenderTargetAllocation(target, size));
  else
    driver->SelectRenderTarget(target.FramebufferHandle);
  // The viewport gets the requested size, not the rounded allocation: 300 by 200 within a 512 by
  // 256 texture.
  host->UpdateViewportFor(size.width, size.height);
  // A new target is cleared even without ClearBeforeUse, because nothing has been drawn into it
  // yet.
  if (created || target.ClearBeforeUse) driver->ClearFrame(target.ClearColor, {}, false);
}

// The component's own GL objects ------------------------------------------------

namespace {

void DeleteTargetObjects(TRenderTarget& target) {
  if (target.TextureHandle == 0) return;
  if (TGLDriverBase* driver = ContentDriver())
    driver->DeleteRenderTarget({target.TextureHandle, target.RenderbufferHandle, target.FramebufferHandle});
  // Zeroed even when there is no driver, so a second call does nothing and the next activation
  // creates the objects again.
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
  TGLDriverBase* driver = ContentDriver();
  // Selecting the current target again, or the window twice, does nothing, so it does not clear
  // either.
  if (!FramebuffersSupported || !driver || target == ActiveRenderTarget) return;
  // The smaller levels derive from the finished picture, so they are built on leaving the target.
  if (ActiveRenderTarget && ActiveRenderTarget->GetFilter() == TextureFilterCode::LinearMipmaps)
    driver->GenerateMipmaps(ActiveRenderTarget->TextureHandle);
  if (target) {
    ActiveRenderTarget = target;
    ActivateRenderTarget(*target);
    return;
  }
  driver->SelectRenderTarget(0);
  ActiveRenderTarget = nullptr;
  if (RenderHost* host = GetRenderHost()) host->UpdateViewport();
}

}  // namespace voxa
