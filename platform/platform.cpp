// The window with its OpenGL context, display modes, the message loop with its
// window procedure, the mouse and the error box, on SDL2.
#include "platform/platform.h"

#include <SDL.h>
#include <dlfcn.h>
#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/fatal_error.h"
#include "platform/fibers.h"
#include "platform/input_script.h"
#include "platform/library_output.h"
#include "platform/sound_device.h"

namespace voxa {

// Owns the single window and its OpenGL context and carries SDL events to the rest of the program.
// InitPlatform starts SDL, CreateGLWindow replaces any existing window, and ShutdownPlatform
// undoes both. RunMessageLoop takes each event through TranslateSDLEvent and then
// HandlePlatformEvent, which updates KeyStates, the last mouse position and the owner's wheel
// value or posts a quit. Headless runs and input replays share these paths, with the flags below
// switching off what needs a real display or device.
bool IsFullscreen = false;
// While this is true a quit event is dropped, so closing a window during a mode change does not
// end the message loop.
bool ModeSwitching = false;

namespace {

bool platformStarted = false;
bool headless = false;
SDL_Window* window = nullptr;
SDL_GLContext context = nullptr;
WindowOwner windowOwner;
bool glLibraryHeld = false;
void (*contextLostHandler)() = nullptr;
std::atomic<bool> quitPosted{false};
int lastMouseX = 0, lastMouseY = 0;
bool mouseSeen = false;
bool inputDevicesIgnored = false;
// The offscreen driver's surface keeps the size it was made with; a resize makes a new one.
int headlessSurfaceWidth = 0, headlessSurfaceHeight = 0;
// In window coordinates: what leaving full screen goes back to.
int windowedWidth = 0, windowedHeight = 0;

#ifdef __EMSCRIPTEN__
// JavaScript, which clang-format would split.
// clang-format off
EM_JS(int, PageHasDocument, (), { return typeof document !== "undefined"; });
// The page shows a frame and delivers input only between the runtime's turns: a
// frame drawn waits for the next display refresh, anything else (node, a
// headless run) only lets the queued events through.
EM_ASYNC_JS(void, WaitForPageTurn, (int drawn), {
  if (drawn && typeof window !== "undefined" && !window.voxaFirstFrameAt) window.voxaFirstFrameAt = performance.now();
  await new Promise((resolve) => {
    if (drawn && typeof requestAnimationFrame === "function") requestAnimationFrame(() => resolve());
    else setTimeout(resolve, 0);
  });
});
EM_JS(void, ShowErrorOnPage, (const char* caption, const char* message), {
  if (Module["showError"]) Module["showError"](UTF8ToString(caption), UTF8ToString(message));
});
// clang-format on
#endif

bool DisplayAvailable() {
  if (headless || !CanDraw()) return false;
  if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

void ErrorBox(const char* caption, const char* message) {
#ifdef __EMSCRIPTEN__
  // A page shows it in place of the game; a browser's alert would stop everything behind it.
  ShowErrorOnPage(caption, message);
  return;
#endif
  // Without a display the message has gone to stderr; a box would never close.
  if (!DisplayAvailable()) return;
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, message, window);
}

void ReportContextLost() {
  if (contextLostHandler) contextLostHandler();
}

// Does not return, and callers rely on that: CreateGLWindow uses its window and context after
// these checks without testing them again.
[[noreturn]] void PlatformFatal(const char* message) {
  // SDL's reason helps whoever reads the terminal; the box keeps the fixed text.
  const char* reason = SDL_GetError();
  if (reason && *reason) std::fprintf(stderr, "SDL: %s\n", reason);
  FatalError(message);
}

int WindowDisplay() {
  // Falls back to display 0 with no window yet, or when SDL reports an error as a negative index.
  const int display = window ? SDL_GetWindowDisplayIndex(window) : 0;
  return display < 0 ? 0 : display;
}

bool DesktopMode(SDL_DisplayMode& mode) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
  return SDL_GetDesktopDisplayMode(WindowDisplay(), &mode) == 0;
}

// False without a window, or when the window reports no size.
bool WindowAndPixelSizes(int& windowWidth, int& windowHeight, int& pixelWidth, int& pixelHeight) {
  if (!window || headless) return false;
  SDL_GetWindowSize(window, &windowWidth, &windowHeight);
  SDL_GL_GetDrawableSize(window, &pixelWidth, &pixelHeight);
  return windowWidth > 0 && windowHeight > 0 && pixelWidth > 0 && pixelHeight > 0;
}

// A high-density display has more pixels than window coordinates.
void WindowToPixels(int& x, int& y) {
  int windowWidth, windowHeight, pixelWidth, pixelHeight;
  if (!WindowAndPixelSizes(windowWidth, windowHeight, pixelWidth, pixelHeight)) return;
  x = int(int64_t(x) * pixelWidth / windowWidth);
  y = int(int64_t(y) * pixelHeight / windowHeight);
}

void PixelsToWindow(int& x, int& y) {
  int windowWidth, windowHeight, pixelWidth, pixelHeight;
  if (!WindowAndPixelSizes(windowWidth, windowHeight, pixelWidth, pixelHeight)) return;
  x = int(int64_t(x) * windowWidth / pixelWidth);
  y = int(int64_t(y) * windowHeight / pixelHeight);
}

// A new offscreen window of the size, current with the same context, so that GPU
// objects survive; false (the old one kept) when it cannot be made.
bool ReplaceHeadlessSurface(int width, int height) {
  const Uint32 flags = SDL_GetWindowFlags(window);
  const Uint32 kept = flags & (SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_BORDERLESS);
  SDL_Window* replacement =
      SDL_CreateWindow(SDL_GetWindowTitle(window), 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | kept);
  if (!replacement) return false;
  if (SDL_GL_MakeCurrent(replacement, context) != 0) {
    SDL_DestroyWindow(replacement);
    SDL_GL_MakeCurrent(window, context);
    return false;
  }
  SDL_DestroyWindow(window);
  window = replacement;
  SDL_ShowWindow(window);
  if (flags & SDL_WINDOW_FULLSCREEN) SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
  headlessSurfaceWidth = width;
  headlessSurfaceHeight = height;
  return true;
}

// The window now has this size in window coordinates: a headless surface follows,
// and the owner hears of the drawable's size in pixels.
void FollowWindowSize(int width, int height) {
  if (!window || width < 1 || height < 1) return;
  const bool surfaceDiffers = width != headlessSurfaceWidth || height != headlessSurfaceHeight;
  if (headless && surfaceDiffers && !ReplaceHeadlessSurface(width, height)) return;
  int pixelWidth = 0, pixelHeight = 0;
  GetWindowPixelSize(pixelWidth, pixelHeight);
  if (windowOwner.resized) windowOwner.resized(pixelWidth, pixelHeight);
}

// VOXA_GL_CONTEXT=es3 asks for a GLES 3.0 context, as a browser gives: only the
// GLES 3 driver draws on it, and whatever else it is asked fails as it would there.
bool WantsGLES3Context() {
#ifdef __EMSCRIPTEN__
  return true;  // WebGL 2
#endif
  const char* kind = std::getenv("VOXA_GL_CONTEXT");
  return kind && std::strcmp(kind, "es3") == 0;
}

void RequestPixelFormat(int colorDepth, int depthBits, bool stencil) {
  SDL_GL_ResetAttributes();
  if (WantsGLES3Context()) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  } else {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  }
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  const bool trueColor = colorDepth >= 24;
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, trueColor ? 8 : 5);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, trueColor ? 8 : 6);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, trueColor ? 8 : 5);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, colorDepth == 32 ? 8 : 0);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depthBits);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, stencil ? 8 : 0);
}

// 24 depth bits where the driver has them; 16 are enough. The GL library may
// complain of each way it tries to reach a display before one works.
void CreateWindowWithContext(const char* caption, int x, int y, int width, int height, Uint32 flags, int colorDepth,
                             bool stencil) {
  HeldBackLibraryOutput probe;
  for (const int depthBits : {24, 16}) {
    const bool lastTry = depthBits == 16;
    RequestPixelFormat(colorDepth, depthBits, stencil);
    window = SDL_CreateWindow(caption ? caption : "", x, y, std::max(width, 1), std::max(height, 1), flags);
    if (!window) {
      if (lastTry) {
        probe.Release();
        PlatformFatal("Unable to create window.");
      }
      continue;
    }
    context = SDL_GL_CreateContext(window);
    if (context) return;
    SDL_DestroyWindow(window);
    window = nullptr;
    if (lastTry) {
      probe.Release();
      PlatformFatal("Unable to create an OpenGL rendering context");
    }
  }
}

// SDL tries each video driver in turn (Wayland reports a missing session on stderr
// before X11 or the offscreen driver is taken).
void StartVideoAndJoysticks() {
  HeldBackLibraryOutput probe;
  if (!CanDraw()) {
    platformStarted = true;
    return;
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    probe.Release();
    PlatformFatal("Unable to initialise the video system.");
  }
  platformStarted = true;
  if (headless) return;
  // Without joysticks the game still runs; their absence reads as none attached.
  SDL_InitSubSystem(SDL_INIT_JOYSTICK);
}

}  // namespace

// Start and end ----------------------------------------------------------------------

void InitPlatform(const PlatformOptions& options) {
  if (platformStarted) {
    if (options.headless == headless) return;
    ShutdownPlatform();
  }
  headless = options.headless;
  if (headless)
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "offscreen", SDL_HINT_OVERRIDE);
  else
    SDL_ResetHint(SDL_HINT_VIDEODRIVER);
  SetErrorBoxHandler(ErrorBox);
  StartVideoAndJoysticks();
  if (headless) return;
  // Keys are read as keys; no input method should stand in between.
  SDL_StopTextInput();
}

#ifdef __EMSCRIPTEN__
// Node has no page, and a headless run in a page asks for none: no canvas to draw on.
bool CanDraw() { return !headless && PageHasDocument(); }
#else
// Headless desktop runs draw through SDL's off-screen driver.
bool CanDraw() { return true; }
#endif

void ShutdownPlatform() {
  if (window) CloseGLWindow();
  CloseJoysticks();
  // Entry points resolved without a window point into the library as well.
  if (glLibraryHeld) ReportContextLost();
  if (glLibraryHeld) SDL_GL_UnloadLibrary();
  glLibraryHeld = false;
  if (platformStarted) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK);
    // Sound or other users of SDL may still hold their subsystems.
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
  }
  platformStarted = false;
  windowOwner = {};
  quitPosted = false;
}

// Window and graphics context ------------------------------------------------------

uint32_t CreateGLWindow(int& width, int& height, bool fullscreen, bool stencil, const char* caption) {
  if (!platformStarted) InitPlatform({});
  if (!CanDraw()) return 0;
  if (window) CloseGLWindow();

  SDL_DisplayMode desktop{};
  if (!DesktopMode(desktop)) desktop = SDL_DisplayMode{};
  const bool desktopSized = width == -1;
  // Off screen there is no monitor whose mode could change.
  IsFullscreen = fullscreen && !desktopSized && !headless;
  const int desktopDepth = desktop.format ? int(SDL_BYTESPERPIXEL(desktop.format)) * 8 : 32;
  const int colorDepth = IsFullscreen ? 32 : std::min(32, desktopDepth);

  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI;
  int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
  SDL_DisplayMode fullscreenMode{};
  bool switchMode = false;
  if (desktopSized) {
    width = desktop.w;
    height = desktop.h;
    flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    x = y = 0;
  } else if (IsFullscreen) {
    x = y = 0;
    SDL_DisplayMode wanted{};
    wanted.w = width;
    wanted.h = height;
    // A size no mode offers is refused quietly: the window keeps the size asked for.
    if (SDL_GetClosestDisplayMode(0, &wanted, &fullscreenMode)) {
      switchMode = true;
      width = fullscreenMode.w;
      height = fullscreenMode.h;
    } else {
      flags |= SDL_WINDOW_BORDERLESS;
    }
  } else {
    flags |= SDL_WINDOW_RESIZABLE;
  }

  CreateWindowWithContext(caption, x, y, width, height, flags, colorDepth, stencil);
  if (SDL_GL_MakeCurrent(window, context) != 0) PlatformFatal("Unable to activate OpenGL rendering context");

  if (switchMode && SDL_SetWindowDisplayMode(window, &fullscreenMode) != 0)
    PlatformFatal("Unable to switch to fullscreen.");
  SDL_ShowWindow(window);
  if (switchMode && SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) != 0)
    PlatformFatal("Unable to switch to fullscreen.");
  SDL_RaiseWindow(window);
  if (IsFullscreen) {
    // The monitor needs a moment to settle on the new mode.
    SDL_Delay(500);
    SDL_PumpEvents();
  }
  SDL_GetWindowSize(window, &windowedWidth, &windowedHeight);
  SDL_GetWindowSize(window, &headlessSurfaceWidth, &headlessSurfaceHeight);
  GetWindowPixelSize(width, height);
  mouseSeen = false;
  // A new window is not minimised.
  PauseSoundDevice(false);
  return SDL_GetWindowID(window);
}

void CloseGLWindow() {
  if (window) {
    SDL_GL_MakeCurrent(window, nullptr);
    if (context) SDL_GL_DeleteContext(context);
    context = nullptr;
    ReportContextLost();
    if (IsFullscreen) {
      SDL_SetWindowFullscreen(window, 0);
      SDL_ShowCursor(SDL_ENABLE);
    }
    SDL_DestroyWindow(window);
    window = nullptr;
  }
  IsFullscreen = false;
  std::memset(KeyStates, 0, sizeof KeyStates);
}

uint32_t GetWindowId() { return window ? SDL_GetWindowID(window) : 0; }

void GetWindowPixelSize(int& width, int& height) {
  width = height = 0;
  if (!window) return;
  if (headless) {
    width = headlessSurfaceWidth;
    height = headlessSurfaceHeight;
    return;
  }
  SDL_GL_GetDrawableSize(window, &width, &height);
}

void ResizeGLWindow(int width, int height) {
  if (!window || width < 1 || height < 1) return;
  PixelsToWindow(width, height);
  if (!headless) SDL_SetWindowSize(window, width, height);
  FollowWindowSize(width, height);
}

bool IsWindowFullscreen() { return window && (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN); }

void ToggleFullscreen() {
  if (!window) return;
  int width = 0, height = 0;
  if (IsWindowFullscreen()) {
    // A changed display mode goes back to the desktop's here.
    SDL_SetWindowFullscreen(window, 0);
    IsFullscreen = false;
    SDL_SetWindowBordered(window, SDL_TRUE);
    SDL_SetWindowResizable(window, SDL_TRUE);
    SDL_SetWindowSize(window, windowedWidth, windowedHeight);
    width = windowedWidth;
    height = windowedHeight;
  } else {
    SDL_GetWindowSize(window, &windowedWidth, &windowedHeight);
    SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    GetDesktopSize(width, height);
  }
  if (windowOwner.fullscreen) *windowOwner.fullscreen = IsWindowFullscreen() ? 255 : 0;
  FollowWindowSize(width, height);
}

void SetWindowCaption(const char* text) {
  if (window) SDL_SetWindowTitle(window, text ? text : "");
}

void ShowMouseCursor(bool visible) {
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

void SwapGLBuffers() {
  if (window) SDL_GL_SwapWindow(window);
}

void* GetGLProcAddress(const char* name) {
  if (!name || !SDL_WasInit(SDL_INIT_VIDEO)) return nullptr;
  return SDL_GL_GetProcAddress(name);
}

namespace {

// Every entry point of the GL registry is a symbol of the GL library; the stubs
// the loader makes for other names are not. GL from another library is trusted.
bool GLLibraryExports(const char* name) {
  void* library = dlopen("libGL.so.1", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (!library) return true;
  const bool exported = dlsym(library, name) != nullptr;
  dlclose(library);
  return exported;
}

// Other vendors' libraries may load Mesa's dispatch without drawing through it.
bool ContextIsMesa() {
  using GetStringFn = const unsigned char* (*)(unsigned);
  constexpr unsigned kVersion = 0x1F02;
  auto getString = context ? reinterpret_cast<GetStringFn>(GetGLProcAddress("glGetString")) : nullptr;
  const unsigned char* version = getString ? getString(kVersion) : nullptr;
  return version && std::strstr(reinterpret_cast<const char*>(version), "Mesa");
}

// Mesa gives each GL function it implements a slot in its dispatch table, and
// none to a name it only hands a stub. Window-system functions have no slot.
bool MesaImplements(const char* name) {
  if (std::strncmp(name, "glX", 3) == 0 || !ContextIsMesa()) return true;
  void* dispatch = dlopen("libglapi.so.0", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (!dispatch) return true;
  using SlotOf = int (*)(const char*);
  auto slotOf = reinterpret_cast<SlotOf>(dlsym(dispatch, "_glapi_get_proc_offset"));
  const bool implemented = !slotOf || slotOf(name) >= 0;
  dlclose(dispatch);
  return implemented;
}

}  // namespace

void* GetImplementedGLProcAddress(const char* name) {
  if (!name || !GLLibraryExports(name) || !MesaImplements(name)) return nullptr;
  return GetGLProcAddress(name);
}

bool LoadGLLibrary() {
  if (glLibraryHeld) return true;
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
  // Held until shutdown, so that entry points survive a window being replaced.
  HeldBackLibraryOutput probe;
  glLibraryHeld = SDL_GL_LoadLibrary(nullptr) == 0;
  return glLibraryHeld;
}

void SetGLContextLostHandler(void (*handler)()) { contextLostHandler = handler; }

int GetDesktopRefreshRate() {
  SDL_DisplayMode mode{};
  // 0 means unknown, both when there is no desktop mode and when SDL reports no rate.
  return DesktopMode(mode) ? std::max(mode.refresh_rate, 0) : 0;
}

void GetDesktopSize(int& width, int& height) {
  SDL_DisplayMode mode{};
  if (!DesktopMode(mode)) mode = SDL_DisplayMode{};
  width = mode.w;
  height = mode.h;
}

bool SetSwapInterval(int interval) {
  // The off-screen driver accepts an interval but never waits for a display.
  if (!context || headless) return false;
  // False means that swaps are not known to wait for the display, so the caller cannot count on
  // them for pacing.
  return SDL_GL_SetSwapInterval(interval) == 0;
}

// Message loop -----------------------------------------------------------------------

void PostQuit() { quitPosted = true; }

void RunMessageLoop(const std::function<bool()>& idleRoutine) {
  for (;;) {
    if (quitPosted.exchange(false)) return;
    SDL_Event event;
    if (SDL_WasInit(SDL_INIT_EVENTS) && SDL_PollEvent(&event)) {
      PlatformEvent translated{PlatformEvent::Kind::Quit};
      const bool delivered = TranslateSDLEvent(event, translated);
      if (delivered && !(inputDevicesIgnored && IsPlayerInput(translated.kind))) HandlePlatformEvent(translated);
      continue;
    }
    const bool goOn = idleRoutine();
    PollJoysticks();
    if (!goOn) return;
#ifdef __EMSCRIPTEN__
    WaitForPageTurn(CanDraw() && window != nullptr);
    RunDueFibers();
#endif
  }
}

bool IsPlayerInput(PlatformEvent::Kind kind) {
  using Kind = PlatformEvent::Kind;
  return kind != Kind::Quit && kind != Kind::Minimized && kind != Kind::Restored && kind != Kind::SoundDeviceRemoved &&
         kind != Kind::SoundDeviceAdded;
}

namespace {

bool TranslateWindowEvent(const SDL_WindowEvent& event, PlatformEvent& out) {
  using Kind = PlatformEvent::Kind;
  // A window replaced by a screen-mode change or a headless resize may leave events behind.
  if (window && event.windowID != 0 && event.windowID != SDL_GetWindowID(window)) return false;
  switch (event.event) {
    case SDL_WINDOWEVENT_CLOSE:
      out.kind = Kind::Quit;
      return true;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      out.kind = Kind::Resized;
      out.x = event.data1;
      out.y = event.data2;
      return true;
    case SDL_WINDOWEVENT_MINIMIZED:
      out.kind = Kind::Minimized;
      return true;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
      out.kind = Kind::Restored;
      return true;
    default:
      return false;
  }
}

bool TranslateSoundDeviceEvent(const SDL_AudioDeviceEvent& event, PlatformEvent& out) {
  if (event.iscapture) return false;
  out.kind = event.type == SDL_AUDIODEVICEREMOVED ? PlatformEvent::Kind::SoundDeviceRemoved
                                                  : PlatformEvent::Kind::SoundDeviceAdded;
  out.device = event.which;
  return true;
}

bool IsAltEnter(const SDL_Keysym& keysym) {
  const bool enter = keysym.sym == SDLK_RETURN || keysym.sym == SDLK_KP_ENTER;
  return enter && (keysym.mod & KMOD_ALT) && !(keysym.mod & KMOD_CTRL);
}

}  // namespace

bool TranslateSDLEvent(const SDL_Event& event, PlatformEvent& out) {
  using Kind = PlatformEvent::Kind;
  out = PlatformEvent{Kind::Quit};
  switch (event.type) {
    case SDL_QUIT:
      return true;
    case SDL_WINDOWEVENT:
      return TranslateWindowEvent(event.window, out);
    case SDL_AUDIODEVICEADDED:
    case SDL_AUDIODEVICEREMOVED:
      return TranslateSoundDeviceEvent(event.adevice, out);
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const SDL_Keysym& keysym = event.key.keysym;
      const bool down = event.type == SDL_KEYDOWN;
      // Held down, the keys repeat: one toggle per press.
      if (down && IsAltEnter(keysym)) {
        out.kind = Kind::ToggleFullscreen;
        return !event.key.repeat;
      }
      // Alt combinations and F10 belong to the system. Releases still pass, so
      // that a key held before Alt never stays down.
      const bool systemKey = keysym.sym == SDLK_F10 || ((keysym.mod & KMOD_ALT) && !(keysym.mod & KMOD_CTRL));
      if (down && systemKey) return false;
      out.key = VirtualKeyFromSDL(keysym.sym, keysym.scancode);
      out.kind = down ? Kind::KeyDown : Kind::KeyUp;
      return out.key != 0;
    }
    case SDL_MOUSEMOTION:
      out.kind = Kind::MouseMove;
      out.x = event.motion.x;
      out.y = event.motion.y;
      WindowToPixels(out.x, out.y);
      return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      switch (event.button.button) {
        case SDL_BUTTON_LEFT:
          out.key = vk::MouseLeft;
          break;
        case SDL_BUTTON_MIDDLE:
          out.key = vk::MouseMiddle;
          break;
        case SDL_BUTTON_RIGHT:
          out.key = vk::MouseRight;
          break;
        default:
          return false;
      }
      out.kind = event.type == SDL_MOUSEBUTTONDOWN ? Kind::ButtonDown : Kind::ButtonUp;
      out.x = event.button.x;
      out.y = event.button.y;
      WindowToPixels(out.x, out.y);
      return true;
    case SDL_MOUSEWHEEL: {
      float notches = event.wheel.preciseY != 0 ? event.wheel.preciseY : float(event.wheel.y);
      if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
      out.kind = Kind::Wheel;
      out.wheelDelta = int(std::clamp(std::lround(notches * 120.0f), -32768L, 32767L));
      return out.wheelDelta != 0;
    }
    default:
      return false;
  }
}

void SetWindowOwner(const WindowOwner& owner) { windowOwner = owner; }

void HandlePlatformEvent(const PlatformEvent& event) {
  using Kind = PlatformEvent::Kind;
  switch (event.kind) {
    case Kind::Quit:
      if (!ModeSwitching) PostQuit();
      break;
    case Kind::KeyDown:
      KeyStates[event.key] = 1;
      break;
    case Kind::KeyUp:
      if (event.key == vk::Escape && windowOwner.escapeToQuit && *windowOwner.escapeToQuit) PostQuit();
      KeyStates[event.key] = 0;
      break;
    case Kind::MouseMove:
      // The window reports positions as two unsigned 16-bit halves.
      lastMouseX = uint16_t(event.x);
      lastMouseY = uint16_t(event.y);
      mouseSeen = true;
      break;
    case Kind::ButtonDown:
    case Kind::ButtonUp:
      KeyStates[event.key] = event.kind == Kind::ButtonDown ? 1 : 0;
      break;
    case Kind::Wheel:
      if (windowOwner.mouseWheelDelta) *windowOwner.mouseWheelDelta = std::clamp(event.wheelDelta, -32768, 32767) / 120;
      break;
    case Kind::Resized:
      FollowWindowSize(event.x, event.y);
      break;
    case Kind::ToggleFullscreen:
      ToggleFullscreen();
      break;
    case Kind::Minimized:
    case Kind::Restored:
      PauseSoundDevice(event.kind == Kind::Minimized);
      break;
    case Kind::SoundDeviceRemoved:
      SoundDeviceRemoved(event.device);
      break;
    case Kind::SoundDeviceAdded:
      SoundDeviceAdded();
      break;
  }
}

// Mouse ------------------------------------------------------------------------------

namespace {
#ifdef __EMSCRIPTEN__
// A page's canvas has the mouse focus before the pointer has come near it.
constexpr bool kFocusMeansPointerInside = false;
#else
constexpr bool kFocusMeansPointerInside = true;
#endif
}  // namespace

void GetMousePos(int& x, int& y) {
  // Headless and full-screen runs go by what the window reported last; so does a
  // window the pointer has not entered, which SDL would report at its corner.
  if (window && !IsFullscreen && !headless && !inputDevicesIgnored && SDL_GetMouseFocus() == window &&
      (kFocusMeansPointerInside || mouseSeen)) {
    SDL_GetMouseState(&x, &y);
    mouseSeen = true;
    WindowToPixels(x, y);
    return;
  }
  x = lastMouseX;
  y = lastMouseY;
}

bool MousePositionKnown() { return mouseSeen; }

void SetMousePos(int x, int y) {
  lastMouseX = x;
  lastMouseY = y;
  mouseSeen = true;
  if (!window || headless || inputDevicesIgnored) return;
  PixelsToWindow(x, y);
  SDL_WarpMouseInWindow(window, x, y);
}

// Affects the message loop and both mouse functions: events other than a quit are dropped,
// positions come from the stored values and the pointer is not moved.
void IgnoreInputDevices(bool ignore) { inputDevicesIgnored = ignore; }
bool InputDevicesIgnored() { return inputDevicesIgnored; }

// Errors -----------------------------------------------------------------------------

void ShowErrorBox(const char* text) { ErrorBox("VOXA Error", text ? text : ""); }

}  // namespace voxa
