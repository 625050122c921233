// Platform layer: everything the engine needs from the operating system, on SDL2.
// The window with its OpenGL context, display modes, the message loop, keyboard,
// mouse and joystick input, the clock, the error box and the options dialog,
// threads, signals and locks. Nothing above this layer calls SDL.
//
// Seams for tests and tools: events can be fed to HandlePlatformEvent without a
// display; the clock can be virtual (a fixed step per frame); headless mode uses
// SDL's offscreen video driver and reports no input devices.
#pragma once

#include <cstdint>
#include <functional>

union SDL_Event;

namespace voxa {

// Virtual-key codes of the key-state table.
namespace vk {
constexpr uint8_t Back = 8, Tab = 9, Return = 13, Shift = 16, Control = 17, Menu = 18, Pause = 19, Capital = 20,
                  Escape = 27, Space = 32, Prior = 33, Next = 34, End = 35, Home = 36, Left = 37, Up = 38, Right = 39,
                  Down = 40, Insert = 45, Delete = 46, Numpad0 = 96, Multiply = 106, Add = 107, Subtract = 109,
                  Decimal = 110, Divide = 111, F1 = 112;  // F1..F11 are 112..122; 123.. belong to the mouse
// The mouse buttons share the table.
constexpr uint8_t MouseLeft = 123, MouseMiddle = 124, MouseRight = 125;
}  // namespace vk

// Window and graphics context ------------------------------------------------------

struct PlatformOptions {
  bool headless = false;  // no display server: offscreen video, no input devices
};
void InitPlatform(const PlatformOptions& options);
void ShutdownPlatform();

// Width and height are in/out: -1 asks for a borderless window of the desktop's size.
// Failures end the program with a message naming what failed. Returns the window's id.
// Full screen takes the nearest display mode at least that large and reports its
// size; headless runs ignore full screen. What comes back is the drawable's size in
// pixels, larger than the size asked for on a high-density display. A window that
// is not full screen can be resized by the player.
uint32_t CreateGLWindow(int& width, int& height, bool fullscreen, bool stencil, const char* caption);
// False in the browser runtime when it runs headless or outside a page (node):
// CreateGLWindow then opens nothing and returns 0, and frames run without drawing.
bool CanDraw();
void CloseGLWindow();
// The window's id; headless windows get a new one when they are resized.
uint32_t GetWindowId();
// The drawable's size in pixels.
void GetWindowPixelSize(int& width, int& height);
// Resizes the window to a drawable of width x height pixels (a replayed size); the
// owner hears of the size it got. A headless surface follows at once.
void ResizeGLWindow(int width, int height);
// Alt+Enter: full screen at the desktop's resolution, or back to the window size the
// window had before, without a new GL context. The owner hears of the new size.
void ToggleFullscreen();
bool IsWindowFullscreen();
void SetWindowCaption(const char* text);
void ShowMouseCursor(bool visible);
void SwapGLBuffers();
void* GetGLProcAddress(const char* name);
// For names that come from a project: null unless the GL implementation has the
// function, since the loader answers any gl... name with a stub that does nothing.
void* GetImplementedGLProcAddress(const char* name);
// False when the OpenGL library cannot be loaded.
bool LoadGLLibrary();
// Called when the GL context goes (CloseGLWindow; ShutdownPlatform, which also lets
// the library go): whoever resolved entry points forgets them there, so that a late
// call finds null instead of following an address into a context that is gone.
void SetGLContextLostHandler(void (*handler)());
int GetDesktopRefreshRate();
void GetDesktopSize(int& width, int& height);
// False when the platform offers no swap-interval control (headless runs never have one).
bool SetSwapInterval(int interval);

extern bool IsFullscreen;
extern bool ModeSwitching;

// Message loop -----------------------------------------------------------------------

// Runs until a quit arrives or the idle routine returns false; the idle routine runs
// whenever no event is waiting, and joysticks are polled after each idle call.
void RunMessageLoop(const std::function<bool()>& idleRoutine);
void PostQuit();

// What the window delivers, in platform-neutral form.
struct PlatformEvent {
  enum class Kind {
    Quit,
    KeyDown,
    KeyUp,
    MouseMove,
    ButtonDown,
    ButtonUp,
    Wheel,
    Resized,           // x, y: the window's new size in window coordinates
    ToggleFullscreen,  // Alt+Enter
    Minimized,
    Restored,
    SoundDeviceRemoved,  // device: the id of the device that went
    SoundDeviceAdded,
  } kind;
  uint8_t key = 0;      // virtual-key code for keys; vk::MouseLeft/Middle/Right for buttons
  int x = 0, y = 0;     // mouse position in client pixels
  int wheelDelta = 0;   // in 1/120 notches, positive away from the user
  uint32_t device = 0;  // sound device
};
// The window procedure: updates the key table, the mouse position and the
// application's wheel delta, posts quit; follows resizes and Alt+Enter, pauses the
// sound while the window is minimised and reopens a sound device that went away.
void HandlePlatformEvent(const PlatformEvent& event);
// Events of the player's devices, which a replay ignores; the others (quit, minimising,
// sound devices) are the machine's and always pass.
bool IsPlayerInput(PlatformEvent::Kind kind);
// What the window procedure reads and writes of its owner (the application):
// whether Escape quits, where the wheel's notches of the last event go, the
// full-screen setting that Alt+Enter changes and who hears of the drawable's new
// size in pixels. Null: Escape does not quit, the wheel and sizes are ignored.
struct WindowOwner {
  const uint8_t* escapeToQuit = nullptr;
  int32_t* mouseWheelDelta = nullptr;
  uint8_t* fullscreen = nullptr;
  std::function<void(int width, int height)> resized = nullptr;
};
void SetWindowOwner(const WindowOwner& owner);
// The window's SDL event in the form above; false for events the window procedure
// does not see (system keys - Alt combinations, F10 - pressed, unmapped keys, ...).
// Mouse positions come in window coordinates and leave in the drawable's pixels.
bool TranslateSDLEvent(const SDL_Event& event, PlatformEvent& out);
// The virtual-key code of an SDL key, 0 when it has none. The scancode is the
// fallback for symbols of other layouts: the code of the US key at that position.
uint8_t VirtualKeyFromSDL(int32_t keycode, int32_t scancode = 0);

// Input --------------------------------------------------------------------------------

extern uint8_t KeyStates[256];
extern uint8_t KeyMap[256];
void BuildKeyMap();
uint8_t IsKeyDown(uint8_t character);
// Client pixels, y down.
void GetMousePos(int& x, int& y);
void SetMousePos(int x, int y);
// Whether the pointer has been seen over the window since it opened (moved, placed,
// replayed); until then its position means nothing.
bool MousePositionKnown();

// Detects anew each time, after closing what an earlier detection opened.
void DetectJoysticks();
void CloseJoysticks();
void PollJoysticks();
int JoystickCount();
float GetJoystickAxis(int joystick, int axis);
bool GetJoystickButton(int joystick, int button);
float GetJoystickPOV(int joystick);
// The axis arithmetic, pure so that it can be checked without a device.
struct AxisCalibration {
  float offset = 0, scale = 0;
};
// Zero (reading -1) unless the range is a real one.
AxisCalibration CalibrateAxis(int32_t minimum, int32_t maximum);
// -1..1 from the raw position, whose lowest 4 bits are dropped first.
float ScaleAxis(uint32_t raw, const AxisCalibration& calibration);
// SDL's signed 16-bit position as a raw 0..65535 one.
inline uint32_t RawAxisFromSDL(int16_t position) { return uint32_t(int32_t(position) + 32768); }
// Degrees clockwise from up for an SDL hat; -1 when centred.
float PointOfViewFromHat(uint8_t hat);
// The touch facility this platform lacks.
inline int GetTouchCount() { return 0; }
inline void GetTouchPos(int index, int& x, int& y) { x = y = 0; }
inline int GetTouchId(int index) { return 0; }

// Time ---------------------------------------------------------------------------------

void StartClock();
// Seconds since StartClock; with a virtual clock, the current virtual time.
float GetClock();
int GetSecondsOfDay();
void SleepMs(int milliseconds);
// Deterministic runs: GetClock returns frame × step, where the frame counter is
// advanced by AdvanceVirtualClock (the application calls it before each frame).
// StartClock sets the counter back to 0; a step of 0 or less returns to real time.
void UseVirtualClock(double step);
bool IsClockVirtual();
void AdvanceVirtualClock();

// Errors and dialogs -------------------------------------------------------------------

void ShowErrorBox(const char* text);
// True when closed with OK; edits the two settings as the user changes them.
bool RunOptionsDialog(uint8_t& screenMode, uint8_t& fullscreen);

// Threads, signals and locks ----------------------------------------------------------

using ThreadHandle = void*;
ThreadHandle StartThread(const std::function<void()>& body);
// Waits for the thread to end and releases it.
void JoinThread(ThreadHandle thread);
using Signal = void*;
Signal CreateSignal();  // auto-reset, initially not signalled
void SetSignal(Signal signal);
void WaitSignal(Signal signal);
void CloseSignal(Signal signal);
int GetProcessorCount();
using Lock = void*;
Lock CreateLock();  // re-entrant
void DestroyLock(Lock lock);
void EnterLock(Lock lock);
void LeaveLock(Lock lock);

}  // namespace voxa
