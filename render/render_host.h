// The running application as render commands reach it. The renderer sits below
// the application, so the application registers a host at start-up, next to
// the script host; it answers for the running application. Without a host
// (tools, most tests) commands that need one do nothing and time stands still.
#pragma once

namespace voxa {

class RenderState;
class TFont;
class TGLDriverBase;
class TKComponent;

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
  // What the renderer keeps for the running application; null without one.
  virtual RenderState* State() = 0;
};

// What the renderer keeps for one running application outside its tree: the
// built-in text font, whose glyph textures belong to that application's graphics
// context. The application owns it, so a restart or a second run in the same
// process starts without the first one's glyphs.
class RenderState {
 public:
  RenderState() = default;
  ~RenderState();
  RenderState(const RenderState&) = delete;
  RenderState& operator=(const RenderState&) = delete;

  // The font with default properties that text draws with when the material in
  // use names none; made on first need, belonging to `application`.
  TFont& DefaultFont(TKComponent* application);
  // The font and its glyph textures go, while the context that made them is
  // still current; the next text makes them anew.
  void ReleaseGpuResources();

 private:
  TFont* defaultFont = nullptr;
};

// Null until the application registers.
RenderHost* GetRenderHost();
void SetRenderHost(RenderHost* host);
// The running driver, or null.
TGLDriverBase* HostDriver();
// What content (bitmaps, shaders) is made and released with: the running driver,
// else the OpenGL driver of the current context (tools, tests), else null.
TGLDriverBase* ContentDriver();
// The running application's frame step, or 0.
float HostDeltaTime();

}  // namespace voxa
