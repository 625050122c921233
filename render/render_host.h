// The running application as render commands reach it. The renderer sits below
// the application, so the application registers a host at start-up, next to
// the script host; it answers for the running application. Without a host
// (tools, most tests) commands that need one do nothing and time stands still.
#pragma once

namespace voxa {

class TGLDriverBase;

class RenderHost {
 public:
  virtual ~RenderHost() = default;
  // Null while there is no window.
  virtual TGLDriverBase* Driver() = 0;
  // The application's frame time.
  virtual float Time() = 0;
  // Seconds since the previous frame.
  virtual float DeltaTime() = 0;
  // Behind the frame rate it aims for: particles then skip some updates.
  virtual bool FrameLagging() = 0;
  virtual int ViewportWidth() = 0;
  virtual int ViewportHeight() = 0;
  // Width / height of the viewport.
  virtual float ViewportRatio() = 0;
  // The window's width in pixels, whatever render target is selected.
  virtual int ScreenWidth() = 0;
  // The window's viewport again, fields and GL state both.
  virtual void UpdateViewport() = 0;
  // The application's viewport rule applied to a picture of width x height
  // instead of the window (a render target while it is selected).
  virtual void UpdateViewportFor(int width, int height) = 0;
};

// Null until the application registers.
RenderHost* GetRenderHost();
void SetRenderHost(RenderHost* host);
// The running driver, or null.
TGLDriverBase* HostDriver();
// The running application's frame step, or 0.
float HostDeltaTime();

}  // namespace voxa
