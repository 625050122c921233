// The root of every project: the application with its frame-loop settings, the
// application states, the state-switch command and the camera.
#pragma once

#include <cstdint>
#include <string>

#include "app/run_options.h"
#include "core/behaviour.h"
#include "core/code_lists.h"
#include "platform/input_script.h"
#include "render/gl_drivers.h"
#include "render/render_host.h"

namespace voxa {

class TAppState;
class SoundCapture;
class TCamera;
class TCollisionChecks;
class TGLDriverBase;
class TKApplication;
class TModels;

// Steps the tools above the application add to its frame; each may be null.
struct FrameHooks {
  // After each frame; false ends the run (the runtime restarting a rebuilt project).
  bool (*afterFrame)(TKApplication&) = nullptr;
};
extern FrameHooks Hooks;

// Its enumerators live with the graphics drivers it selects (render/gl_drivers.h).
enum class GraphicsPipelineCode : uint8_t;

// NeverClear: any non-zero value never clears
#define VOXA_CLEAR_SCREEN_MODE_CODES(X) X(ClearEachPass) X(NeverClear)
VOXA_DEFINE_CODES(ClearScreenModeCode, VOXA_CLEAR_SCREEN_MODE_CODES)

#define VOXA_FRAME_RATE_STYLE_CODES(X) X(SyncToDisplay) X(AsFastAsPossible) X(FixedFrameRate)
VOXA_DEFINE_CODES(FrameRateStyleCode, VOXA_FRAME_RATE_STYLE_CODES)

#define VOXA_VIEWPORT_RATIO_CODES(X) X(WholeWindow) X(Custom) X(Ratio4To3) X(Ratio16To9)
VOXA_DEFINE_CODES(ViewportRatioCode, VOXA_VIEWPORT_RATIO_CODES)

#define VOXA_APP_RENDER_ORDER_CODES(X) X(ModelsFirst) X(RenderListFirst)
VOXA_DEFINE_CODES(AppRenderOrderCode, VOXA_APP_RENDER_ORDER_CODES)

// Whether buffer swaps wait for the display. A driver may accept a swap interval
// and still return from every swap at once (some virtual and remote displays); the
// first frames show it, and such a run is then paced by the clock instead.
class SwapPacingCheck {
 public:
  // Called with the clock value of every frame that relies on the swap; false once
  // the frames have been seen to come much faster than refreshPeriod.
  bool SwapsPace(float frameTime, float refreshPeriod);

 private:
  static constexpr int kSkippedFrames = 2;  // the first frames carry start-up work
  static constexpr int kMeasuredFrames = 8;
  int Frames = 0;
  float MeasureStart = 0;
  bool Decided = false;
  bool Paces = true;
};

class TKApplication : public TKComponent {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TKApplication;
  ~TKApplication() override;
  void DefineProperties(TKPropertyList& list) override;
  void Create(TKComponentList* ownerList) override;
  void Update() override;
  void ResetGpuResources() override;

  // Init, OnLoaded, then frames until the project quits.
  void Run(const RunOptions& options);
  void Init();
  void OpenSound();
  // One iteration of the main loop; false once the loop must end.
  bool Frame();
  // The frame at clock value t (Frame reads the clock).
  bool FrameAt(float t);
  // Before the frame's update: the replayed input in place, the input recorded.
  void TakeFrameInput(int frame);
  // Frame pacing at clock value t: when the next frame is due.
  void Pace(float t);
  // Time and the clamped DeltaTime for a frame at clock value t.
  void AdvanceTime(float t);
  void UpdateAll();
  void RenderAll();
  void OpenWindow();
  void CloseWindow();
  // The drawable has a new size in pixels: the screen size, viewport and mouse
  // mapping follow.
  void WindowResized(int width, int height);
  void UpdateViewport();
  void ApplyCamera();
  void ClearScreen();
  PixelRect ViewportRect() const { return {ViewportX, ViewportY, ViewportWidth, ViewportHeight}; }
  // Window pixels (y down) to -1..1 viewport coordinates (y up).
  Vector3 ConvertMousePosition(int x, int y) const;
  void SwitchState(TAppState* state);
  bool IsLastFrame() const { return Options.frames > 0 && FramesRun >= Options.frames; }
  void ChangeScreenMode(uint8_t mode);
  // The pointer to the window's centre, MousePosition to (0, 0).
  void CenterMouse();

  GraphicsPipelineCode GetGraphicsPipeline() const { return GraphicsPipelineCode(GraphicsPipeline); }
  ClearScreenModeCode GetClearScreenMode() const { return ClearScreenModeCode(ClearScreenMode); }
  FrameRateStyleCode GetFrameRateStyle() const { return FrameRateStyleCode(FrameRateStyle); }
  ViewportRatioCode GetViewportRatio() const { return ViewportRatioCode(ViewportRatio); }
  AppRenderOrderCode GetRenderOrder() const { return AppRenderOrderCode(RenderOrder); }

  TKComponentList* OnLoaded = nullptr;
  TKComponentList* Components = nullptr;
  TKComponentList* OnUpdate = nullptr;
  TKComponentList* OnBeginRenderPass = nullptr;
  TKComponentList* OnRender = nullptr;
  TKComponentList* OnClose = nullptr;
  TKComponentList* Lights = nullptr;
  TKComponentList* Content = nullptr;
  const char* Caption = nullptr;
  float DeltaTime = 0;
  float Time = 0;
  uint8_t GraphicsPipeline = 0;
  float FpsCounter = 0;
  int32_t CurrentRenderPass = 0;
  Vector3 MousePosition;
  int32_t MouseWheelDelta = 0;
  uint8_t ClearScreenMode = 0;
  int32_t RenderPasses = 0;
  int32_t WindowHandle = 0;
  Color ClearColor;
  Color AmbientLightColor;
  uint8_t Fullscreen = 0;
  uint8_t FrameRateStyle = 0;
  int32_t FixedFrameRate = 0;
  uint8_t ScreenMode = 0;
  uint8_t ShowOptionsDialog = 0;
  int32_t CustomScreenWidth = 0;
  int32_t CustomScreenHeight = 0;
  Vector3 CameraPosition;
  Vector3 CameraRotation;
  TCamera* Camera = nullptr;
  Vector3 LightPosition;
  uint8_t ViewportRatio = 0;
  float CustomViewportRatio = 0;
  float FOV = 0;
  float ClipNear = 0;
  float ClipFar = 0;
  uint8_t MouseVisible = 0;
  uint8_t EscapeToQuit = 0;
  uint8_t UseStencilBuffer = 0;
  uint8_t RenderOrder = 0;
  int32_t ViewportX = 0;
  int32_t ViewportY = 0;
  int32_t ViewportWidth = 0;
  int32_t ViewportHeight = 0;
  int32_t ScreenHeight = 0;
  int32_t ScreenWidth = 0;
  TKComponentList* Constants = nullptr;
  TKComponentList* Auxiliary = nullptr;
  uint8_t NoSound = 0;

  // Run-time state, never stored in the project.
  TKArrayList* DepthList = nullptr;
  int32_t FrameCount = 0;
  float LastFpsTime = 0;
  int32_t TargetFrameRate = 0;
  float NextFrameTime = 0;
  float PreviousTime = 0;
  TAppState* CurrentState = nullptr;
  TModels* Models = nullptr;
  TGLDriverBase* Driver = nullptr;
  TCollisionChecks* Collisions = nullptr;
  bool Terminating = false;
  bool WindowClosed = false;
  float ActualViewportRatio = 0;
  // The last frame's delta was clamped; particle updates thin out.
  bool FrameLagging = false;
  // Shutdown steps that need a window run only after Init.
  bool Initialized = false;
  RunOptions Options;
  int32_t FramesRun = 0;
  // Set before Run, owned by the caller: input replayed instead of the devices'
  // and where each frame's input is written.
  InputScript* InputReplay = nullptr;
  InputRecorder* InputRecording = nullptr;
  // Set before Run, owned by the caller: where the sound is rendered, frame by frame.
  SoundCapture* WavCapture = nullptr;
  SwapPacingCheck SwapCheck;
  // Swaps wait for the display, so the clock does not pace the frames.
  bool SwapIntervalControl = false;
  // The renderer's state for this application (the built-in font); released
  // with the application's GPU objects, before its context goes.
  RenderState RendererState;
};

class TAppState : public TStateBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TAppState;
  void DefineProperties(TKPropertyList& list) override;

  uint8_t ModelUpdatesEnabled = 0;
  uint8_t CollisionsEnabled = 0;
};

class TSetAppState : public TCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TSetAppState;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;

  TAppState* State = nullptr;
};

// Orthographic: any non-zero value is orthographic
#define VOXA_CAMERA_KIND_CODES(X) X(Perspective) X(Orthographic)
VOXA_DEFINE_CODES(CameraKindCode, VOXA_CAMERA_KIND_CODES)

class TCamera : public TKComponent {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TCamera;
  void DefineProperties(TKPropertyList& list) override;
  CameraKindCode GetKind() const { return CameraKindCode(Kind); }

  uint8_t Kind = 0;
  Vector3 Position;
  Vector3 Rotation;
  float ClipNear = 0;
  float ClipFar = 0;
  float OrthoZoom = 0;
  float FOV = 0;

  void Apply(float aspectRatio);
};

// The models' part of a render pass (app/model_drawing.cpp).
void RenderModels(TKApplication& application);
// The transform of the model being drawn, again: a camera switched from inside a
// model's render list takes effect at once.
void ReapplyModelTransform(TKApplication& application);

// The application a component belongs to (the root of its tree), or null.
inline TKApplication* ApplicationOf(TKComponent& component) { return static_cast<TKApplication*>(component.GetApp()); }

void RegisterAppClasses();

}  // namespace voxa
