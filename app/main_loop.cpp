// The application's life: start-up, the frame loop with its pacing, render
// passes, states and camera, screen-mode changes and shutdown.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/application.h"
#include "app/application_script_host.h"
#include "audio/audio_components.h"
#include "audio/sound_output.h"
#include "audio/wav.h"
#include "core/fatal_error.h"
#include "core/managed_heap.h"
#include "core/references.h"
#include "core/typed_reference.h"
#include "platform/platform.h"
#include "platform/resolutions.h"
#include "render/gl_drivers.h"
#include "render/materials.h"
#include "render/render_components.h"
#include "render/render_targets.h"
#include "render/screenshot.h"
#include "scene/collision.h"
#include "scene/models.h"
#include "vm/commands.h"
#include "vm/script_threads.h"

namespace voxa {

FrameHooks Hooks;

namespace {

// Limits DeltaTime but not Time: after a stall of 0.5 s, Time moves on by 0.5 and DeltaTime
// reports 0.1.
constexpr float kMaxDeltaTime = 0.1f;

int RoundToInt(float value) { return int(std::lround(value)); }

// Codes above 16:9 keep the widest ratio.
float FixedViewportRatio(ViewportRatioCode code, float customRatio) {
  if (code == ViewportRatioCode::Custom) return customRatio;
  if (code == ViewportRatioCode::Ratio4To3) return 4.0f / 3.0f;
  return 16.0f / 9.0f;
}

// Also keeps the divisions by the rate away from zero.
int32_t RateOrSixty(int32_t rate) { return rate < 1 || rate > 200 ? 60 : rate; }

// A virtual clock moves by itself once per Frame call, so sleeping would only slow the run down.
bool PacingSkipped(const TKApplication& application, bool swapIntervalControl) {
  if (IsClockVirtual()) return true;
  const FrameRateStyleCode style = application.GetFrameRateStyle();
  return style == FrameRateStyleCode::AsFastAsPossible ||
         (style == FrameRateStyleCode::SyncToDisplay && swapIntervalControl);
}

}  // namespace

// Timing starts at the third frame and the verdict falls at the eleventh, after eight intervals.
// At 60 Hz the limit is half of 16.7 ms: frames arriving every 2 ms mean the swaps do not wait,
// while 16 ms passes. The verdict then stays until Init assigns a new check.
bool SwapPacingCheck::SwapsPace(float frameTime, float refreshPeriod) {
  if (Decided) return Paces;
  Frames++;
  if (Frames == kSkippedFrames + 1) MeasureStart = frameTime;
  if (Frames < kSkippedFrames + 1 + kMeasuredFrames) return true;
  const float averageInterval = (frameTime - MeasureStart) / float(kMeasuredFrames);
  Decided = true;
  Paces = averageInterval >= refreshPeriod / 2;
  return Paces;
}

// The order matters throughout: models go while collisions and the window still exist, the closing
// commands run while the driver can still be used, and GPU objects are released before the context
// closes.
TKApplication::~TKApplication() {
  Terminating = true;
  if (Models) Models->RemoveAll();
  if (Models) Models->Collisions = nullptr;
  delete Collisions;
  Collisions = nullptr;
  delete DepthList;
  DepthList = nullptr;
  // Skipped if Init never finished opening the window, since these commands may count on one.
  if (Initialized && !WindowClosed) {
    // Sound closes before the leaving and closing commands run, so those run without a sound
    // output.
    if (!NoSound) SoundClose();
    if (CurrentState) CurrentState->OnLeave->ExecuteCommands();
    OnClose->ExecuteCommands();
    // The tree is destroyed after the context: its GPU objects go now, while the
    // context is current. A running script thread may be walking the tree; the
    // process then ends below anyway.
    if (RunningScriptThreadCount() == 0) ResetGpuResources();
    CloseWindow();
    WindowClosed = true;
    // The registered owner holds pointers to fields of this object and a callback capturing it;
    // clearing it keeps the window code from reaching them after destruction.
    SetWindowOwner({});
    // A script thread cannot be stopped and uses the tree: the process ends here
    // instead of freeing the tree under it.
    ExitIfScriptThreadsRun();
  }
  delete Models;
  Models = nullptr;
  // Matters when the block above was skipped; otherwise CloseWindow has already set Driver to null
  // and this does nothing.
  delete Driver;
  Driver = nullptr;
  // The tree is destroyed after this body, when this is no longer an application:
  // components asking the hosts from their destructors must find none.
  if (RunningApplication() == this) SetRunningApplication(nullptr);
}

void TKApplication::Update() {
  Content->UpdateComponents();
  Components->UpdateComponents();
}

void TKApplication::ResetGpuResources() {
  TKComponent::ResetGpuResources();
  RendererState.ReleaseGpuResources();
  // The destructor deletes Models and sets it to null, so this method must cope without it.
  if (!Models) return;
  for (int32_t c = 0; c < Models->CategoryCount(); c++) {
    TKArrayList& list = Models->CategoryList(c);
    for (int32_t i = 0; i < list.Count; i++) static_cast<TModel*>(list.Get(i))->ResetGpuResources();
  }
}

// The options are copied before Init, which reads them for the window, the driver and sound.
void TKApplication::Run(const RunOptions& options) {
  Options = options;
  Init();
  OnLoaded->ExecuteCommands();
  RunMessageLoop([this] { return Frame(); });
}

// The window owner is registered before the window opens, so a size reported during opening
// already finds its handler. InputReplay and WavCapture must be set by then, because Init decides
// from them whether devices are used.
void TKApplication::Init() {
  StartClock();
  BuildKeyMap();
  IgnoreInputDevices(InputReplay != nullptr);
  DetectJoysticks();
  SetWindowOwner({.escapeToQuit = &EscapeToQuit,
                  .mouseWheelDelta = &MouseWheelDelta,
                  .fullscreen = &Fullscreen,
                  .resized = [this](int width, int height) { WindowResized(width, height); }});
  if (Options.forceFullscreen) Fullscreen = 255;
  // Tested second, so a forced window wins if both options are set.
  if (Options.forceWindow) Fullscreen = 0;
  if (ShowOptionsDialog && !RunOptionsDialog(ScreenMode, Fullscreen)) {
    // Cancelling is the player's choice, not a failure.
    std::exit(0);
  }
  OpenWindow();
  // From here on, setters act on the window and the destructor runs the shutdown steps.
  Initialized = true;
  TargetFrameRate = GetDesktopRefreshRate();
  SwapIntervalControl = false;
  SwapCheck = SwapPacingCheck();
  // If the swap interval is refused, SwapIntervalControl stays false and Pace times the frames by
  // the clock.
  if (GetFrameRateStyle() == FrameRateStyleCode::SyncToDisplay && !IsClockVirtual())
    SwapIntervalControl = SetSwapInterval(1);
  if (IsClockVirtual()) SetSwapInterval(0);
  if (Options.noSound) NoSound = 255;
  // With a capture set, sound is rendered into it and no device is opened.
  if (!NoSound && !WavCapture) OpenSound();
}

// A machine without a sound device runs the project silent rather than not at all.
// Headless runs (servers, tests) play nothing and leave the settings as they are.
void TKApplication::OpenSound() {
  if (Options.headless) return;
  std::string error;
  if (SoundOpen(error)) return;
  std::fprintf(stderr, "voxa: no sound device (%s); running without sound\n", error.c_str());
  NoSound = 255;
}

// The size comes from the run options, then the custom size, then the resolution table; each pair
// counts only if both values are above 0. ChangeScreenMode calls this again, so nothing here may
// assume a first start.
void TKApplication::OpenWindow() {
  if (Options.width > 0 && Options.height > 0) {
    ScreenWidth = Options.width;
    ScreenHeight = Options.height;
  } else if (CustomScreenWidth > 0 && CustomScreenHeight > 0) {
    ScreenWidth = CustomScreenWidth;
    ScreenHeight = CustomScreenHeight;
  } else {
    // Modes beyond the table are clamped to its last entry.
    const Resolution& resolution = kResolutionTable[std::min<int>(ScreenMode, kResolutionCount - 1)];
    ScreenWidth = resolution.width;
    ScreenHeight = resolution.height;
  }
  int width = ScreenWidth, height = ScreenHeight;
  WindowHandle = int32_t(CreateGLWindow(width, height, Fullscreen != 0, UseStencilBuffer != 0, Caption));
  // The window may come out at another size than requested, so the size is read back before the
  // viewport is computed.
  ScreenWidth = width;
  ScreenHeight = height;
  // Without drawing, Driver stays null; the viewport is still computed, so mouse mapping and frame
  // logic keep working.
  if (CanDraw()) {
    DriverFamily family = SelectedDriverFamily();
    if (!Options.driver.empty()) DriverFamilyNamed(Options.driver, family);
    Driver = CreateDriver(GraphicsPipeline, family);
    InitGraphicsState(*Driver);
    ShowMouseCursor(MouseVisible != 0);
  }
  UpdateViewport();
}

// The driver goes first, while the context it draws with still exists.
void TKApplication::CloseWindow() {
  delete Driver;
  Driver = nullptr;
  CloseGLWindow();
}

void TKApplication::WindowResized(int width, int height) {
  // An empty size is ignored, so the last usable viewport remains.
  if (width < 1 || height < 1) return;
  ScreenWidth = width;
  ScreenHeight = height;
  WindowHandle = int32_t(GetWindowId());
  UpdateViewport();
}

// Fits the largest viewport of the chosen shape into the window and centres it. A 4:3 view in 1280
// by 720 is narrower than the window: it becomes 960 wide with X at 160. A 16:9 view in 800 by 800
// is wider: it becomes 450 high with Y at 175.
void TKApplication::UpdateViewport() {
  const float width = float(ScreenWidth), height = float(ScreenHeight);
  const ViewportRatioCode ratioCode = GetViewportRatio();
  if (ratioCode == ViewportRatioCode::WholeWindow) {
    ActualViewportRatio = height > 0 ? width / height : 1;
    ViewportX = ViewportY = 0;
    ViewportWidth = ScreenWidth;
    ViewportHeight = ScreenHeight;
  } else {
    const float ratio = FixedViewportRatio(ratioCode, CustomViewportRatio);
    ActualViewportRatio = ratio;
    if (ratio >= width / height) {
      ViewportWidth = ScreenWidth;
      ViewportHeight = RoundToInt(width / ratio);
      ViewportX = 0;
      ViewportY = RoundToInt((height - width / ratio) * 0.5f);
    } else {
      ViewportWidth = RoundToInt(ratio * height);
      ViewportHeight = ScreenHeight;
      ViewportX = RoundToInt((width - ratio * height) * 0.5f);
      ViewportY = 0;
    }
  }
  if (Driver) Driver->SetViewport(ViewportRect());
}

// Positions in the bars are clamped to the viewport's edge. With X at 160 and a width of 960,
// pixel 160 or less gives -1 and pixel 1119 or more gives about 0.998. ViewportY counts from the
// bottom, but serves as the top offset too because the bars are equally high. Starting from
// MousePosition keeps its z.
Vector3 TKApplication::ConvertMousePosition(int x, int y) const {
  const int clampedX = std::clamp(x - ViewportX, 0, std::max(ViewportWidth - 1, 0));
  const int clampedY = std::clamp(y - ViewportY, 0, std::max(ViewportHeight - 1, 0));
  Vector3 position = MousePosition;
  if (ViewportWidth <= 0 || ViewportHeight <= 0) return position;
  position.x = float(clampedX) / float(ViewportWidth) * 2 - 1;
  position.y = float(ViewportHeight - clampedY) / float(ViewportHeight) * 2 - 1;
  return position;
}

bool TKApplication::Frame() {
  if (IsClockVirtual()) AdvanceVirtualClock();
  return FrameAt(GetClock());
}

bool TKApplication::FrameAt(float t) {
  // The frame is not due yet: true keeps the loop running, and nothing has been counted or
  // updated.
  if (NextFrameTime > t) return true;
  // Checked before the pacing decision, so the frame that finds the swaps not waiting is already
  // paced by the clock.
  if (SwapIntervalControl && !SwapCheck.SwapsPace(t, 1.0f / float(RateOrSixty(TargetFrameRate)))) {
    SwapIntervalControl = false;
    SetSwapInterval(0);
  }
  const bool paced = !PacingSkipped(*this, SwapIntervalControl);
  if (paced) Pace(t);
  AdvanceTime(t);

  // FramesRun is raised only later, so adding 1 numbers the input from frame 1. Input comes before
  // GetMousePos so that a replayed pointer position is the one read.
  TakeFrameInput(FramesRun + 1);
  int mouseX, mouseY;
  GetMousePos(mouseX, mouseY);
  // Until the pointer is seen, MousePosition stays where it starts, (0, 0): a game
  // that follows the mouse does not jump to a corner on its first frame.
  if (MousePositionKnown()) MousePosition = ConvertMousePosition(mouseX, mouseY);

  FramesRun++;
  UpdateAll();
  RenderAll();
  if (IsLastFrame()) Terminating = true;
  if (Hooks.afterFrame && !Hooks.afterFrame(*this)) Terminating = true;

  FrameCount++;
  // Averages over slightly more than a second: 61 frames in 1.02 s give about 59.8.
  if (Time - LastFpsTime > 1) {
    FpsCounter = float(FrameCount) / (Time - LastFpsTime);
    FrameCount = 0;
    LastFpsTime = Time;
  }
  if (ManagedCount() > 0) CollectGarbage();
  // Whatever was destroyed outside the model set's flushes (content made and
  // dropped by producers, arrays) is let go here.
  SweepDestroyedReferences();
  if (paced) {
    // The clock is read again so the frame's own work is deducted: 11.7 ms left becomes a sleep of
    // 11. Waking early is harmless, as the due-time test at the top holds the next frame back.
    const int ms = int((NextFrameTime - GetClock()) * 1000);
    if (ms > 0) SleepMs(ms);
  }
  return !Terminating;
}

void TKApplication::TakeFrameInput(int frame) {
  if (InputReplay) {
    const InputSnapshot& input = InputReplay->Play(frame);
    // The size first: the mouse is replayed inside it.
    if (input.windowWidth != ScreenWidth || input.windowHeight != ScreenHeight)
      ResizeGLWindow(input.windowWidth, input.windowHeight);
    ApplyInput(input);
    MouseWheelDelta = input.wheel;
  }
  if (!InputRecording) return;
  InputSnapshot seen;
  CaptureInput(seen);
  seen.wheel = MouseWheelDelta;
  seen.windowWidth = ScreenWidth;
  seen.windowHeight = ScreenHeight;
  InputRecording->Record(seen, frame);
}

// The period is added to the previous due time, not to t, so small delays do not add up: at 60 per
// second, a frame due at 1.000 but run at 1.004 makes the next one due at about 1.017.
void TKApplication::Pace(float t) {
  if (GetFrameRateStyle() == FrameRateStyleCode::FixedFrameRate) TargetFrameRate = FixedFrameRate;
  TargetFrameRate = RateOrSixty(TargetFrameRate);
  // More than a second behind: restart from now instead of catching up.
  if (t - 1 > NextFrameTime) NextFrameTime = t;
  NextFrameTime += 1.0f / float(TargetFrameRate);
}

// A clock that steps back gives a DeltaTime of 0. PreviousTime takes the unclamped time, so a
// stall is not carried into the next frame.
void TKApplication::AdvanceTime(float t) {
  Time = t;
  DeltaTime = Time - PreviousTime;
  FrameLagging = DeltaTime > kMaxDeltaTime;
  if (FrameLagging) DeltaTime = kMaxDeltaTime;
  if (DeltaTime < 0) DeltaTime = 0;
  PreviousTime = Time;
}

// Collision checks follow the model update and so see the new positions; the note queue is flushed
// after the steps that may have filled it. CurrentState is read afresh at each step because
// commands may switch it.
void TKApplication::UpdateAll() {
  UpdateCurrentMusic();
  if (CurrentState) CurrentState->Update();
  OnUpdate->ExecuteCommands();
  OnRender->UpdateComponents();
  if ((!CurrentState || CurrentState->ModelUpdatesEnabled) && Models) Models->Update();
  if ((!CurrentState || CurrentState->CollisionsEnabled) && Collisions) Collisions->RunChecks();
  if (!NoSound) {
    // A minimised game's notes would all sound at once when it comes back.
    if (SoundPaused())
      DropNoteQueue();
    else
      FlushNoteQueue();
  }
  // Multiplying the frame number by the step avoids summing rounding errors: frame 90 at a step of
  // 1/60 lands on 1.5 s.
  if (WavCapture) WavCapture->AdvanceTo(Options.step > 0 ? double(FramesRun) * Options.step : double(GetClock()));
  if (WebResultsPending()) ProcessWebResults();
  // Cleared last, so the whole update sees this frame's wheel movement.
  MouseWheelDelta = 0;
}

void TKApplication::RenderAll() {
  // Without a window (tests of the frame logic) there is nothing to draw on.
  if (!Driver) return;
  for (int32_t pass = 0; pass < RenderPasses; pass++) {
    // Sampled before OnBeginRenderPass: a target which those commands switch on does not count as
    // active for this pass's viewport and clearing.
    const bool renderTargetActive = ActiveRenderTarget != nullptr;
    CurrentRenderPass = pass;
    if (OnBeginRenderPass->Count > 0) OnBeginRenderPass->ExecuteCommands();
    if (!Driver) return;  // a screen-mode change failed to bring a driver back
    if (GetViewportRatio() == ViewportRatioCode::Custom && !renderTargetActive) UpdateViewport();
    ApplyCamera();
    if (GetClearScreenMode() == ClearScreenModeCode::ClearEachPass && !renderTargetActive) ClearScreen();
    Driver->SetAmbientLight(AmbientLightColor);
    if (Lights->Count == 0) {
      Driver->SetDefaultLightDirection(LightPosition);
    } else {
      // The list position is the light's slot; an entry that is not a TLight leaves its slot
      // unset.
      for (int32_t i = 0; i < Lights->Count; i++)
        if (auto* light = dynamic_cast<TLight*>(Lights->At(i))) ApplyLight(*Driver, *light, i);
    }
    UseMaterial(*Driver, DefaultMaterial);
    auto renderModels = [this] { RenderModels(*this); };
    auto renderList = [this] {
      // Keeps transforms made by the render lists from leaking into models drawn after them.
      Driver->PushMatrix();
      if (OnRender->Count > 0) OnRender->ExecuteCommands();
      if (CurrentState) CurrentState->OnRender->ExecuteCommands();
      Driver->PopMatrix();
    };
    if (GetRenderOrder() == AppRenderOrderCode::ModelsFirst) {
      renderModels();
      renderList();
    } else {
      renderList();
      renderModels();
    }
    // Material and lights are reset so that the next pass starts from the same state.
    UseMaterial(*Driver, DefaultMaterial);
    for (int32_t i = 0; i < Lights->Count; i++) RemoveLight(*Driver, i);
  }
  Driver->FinishDrawing();
  // Pictures are taken before the swap, while the finished frame is still in the buffer.
  // IsLastFrame is asked here because FrameAt sets Terminating for it only after drawing.
  if ((Terminating || IsLastFrame()) && !Options.screenshotPath.empty())
    SaveScreenshot(*Driver, Options.screenshotPath, ScreenWidth, ScreenHeight);
  if (!Options.recordFramesDir.empty()) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%06d.png", int(FramesRun));
    SaveScreenshot(*Driver, Options.recordFramesDir + name, ScreenWidth, ScreenHeight);
  }
  SwapGLBuffers();
}

void TKApplication::ClearScreen() {
  const bool letterboxed = ViewportWidth != ScreenWidth || ViewportHeight != ScreenHeight;
  if (Driver) Driver->ClearFrame(ClearColor, ViewportRect(), letterboxed);
}

// The view is built by moving the world opposite to the camera: rotations about x, y and z, then
// the negated position. The same order in TCamera::Apply makes equal values give equal views.
void TKApplication::ApplyCamera() {
  if (!Driver) return;
  if (TCamera* camera = Referenced(Camera)) {
    camera->Apply(ActualViewportRatio);
    return;
  }
  Driver->MatrixMode(kMatrixModeProjection);
  Driver->LoadIdentity();
  Driver->Perspective(FOV, ActualViewportRatio, ClipNear, ClipFar);
  Driver->MatrixMode(kMatrixModeModelView);
  Driver->LoadIdentity();
  Driver->Rotate(CameraRotation.x * 360, 1, 0, 0);
  Driver->Rotate(CameraRotation.y * 360, 0, 1, 0);
  Driver->Rotate(CameraRotation.z * 360, 0, 0, 1);
  Driver->Translate(-CameraPosition.x, -CameraPosition.y, -CameraPosition.z);
}

// Draws through the application owning this camera's tree, and does nothing if that has no driver.
void TCamera::Apply(float aspectRatio) {
  TKApplication* application = ApplicationOf(*this);
  if (!application || !application->Driver) return;
  TGLDriverBase& driver = *application->Driver;
  driver.MatrixMode(kMatrixModeProjection);
  driver.LoadIdentity();
  if (GetKind() == CameraKindCode::Perspective) {
    driver.Perspective(FOV, aspectRatio, ClipNear, ClipFar);
  } else {
    const float halfHeight = OrthoZoom, halfWidth = OrthoZoom * aspectRatio;
    driver.Ortho(-halfWidth, halfWidth, -halfHeight, halfHeight, ClipNear, ClipFar);
  }
  driver.MatrixMode(kMatrixModeModelView);
  driver.LoadIdentity();
  driver.Rotate(Rotation.x * 360, 1, 0, 0);
  driver.Rotate(Rotation.y * 360, 0, 1, 0);
  driver.Rotate(Rotation.z * 360, 0, 0, 1);
  driver.Translate(-Position.x, -Position.y, -Position.z);
}

// CurrentState changes first, so the old state's OnLeave commands already run under the new one.
// Switching to the same state runs its OnLeave and OnStart again.
void TKApplication::SwitchState(TAppState* state) {
  TAppState* previous = CurrentState;
  CurrentState = state;
  if (previous) previous->OnLeave->ExecuteCommands();
  if (state) state->OnStart->ExecuteCommands();
}

void TSetAppState::Execute() {
  if (TKApplication* application = ApplicationOf(*this)) application->SwitchState(Referenced(State));
}

// The clamp comes before the comparison, so two modes beyond the table count as the same. GPU
// objects must be released before CloseWindow takes their context away, and ScreenMode stored
// before OpenWindow reads it.
void TKApplication::ChangeScreenMode(uint8_t mode) {
  mode = uint8_t(std::min<int>(mode, kResolutionCount - 1));
  if (mode == ScreenMode) return;
  ScreenMode = mode;
  if (!Initialized) return;
  ModeSwitching = true;
  ResetGpuResources();
  CloseWindow();
  OpenWindow();
  ModeSwitching = false;
}

// MousePosition is set at once, so commands later in this frame see the centre without waiting for
// the next reading.
void TKApplication::CenterMouse() {
  SetMousePos(ScreenWidth / 2, ScreenHeight / 2);
  MousePosition.x = 0;
  MousePosition.y = 0;
}

}  // namespace voxa
