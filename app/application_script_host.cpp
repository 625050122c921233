/*
 * Gives the script engine and the renderer access to the application through two host objects, so
 * neither needs to hold it directly. Calls that come with a component find the application at the
 * root of that component's tree; the rest go through one process-wide pointer. The pointer is
 * looked up again on each call, so the hosts can be installed before an application exists and
 * outlast it. Without an application, the methods return a neutral value or do nothing.
 */
#include "app/application_script_host.h"

#include <atomic>

#include "app/application.h"
#include "render/gl_drivers.h"
#include "render/render_host.h"
#include "vm/script_host.h"

namespace voxa {

namespace {

// The release store and acquire load make sure that a thread which sees the pointer also sees what
// was written to the application before it was published. They do not order later changes to its
// fields, and the pointer owns nothing.
std::atomic<TKApplication*> runningApplication{nullptr};

class ApplicationScriptHost final : public ScriptHost {
 public:
  float Time(TKComponent& context) override {
    TKApplication* application = ApplicationOf(context);
    return application ? application->Time : 0;
  }
  float DeltaTime(TKComponent& context) override {
    TKApplication* application = ApplicationOf(context);
    return application ? application->DeltaTime : 0;
  }
  // Only raises the flag: a frame in progress still updates and draws to its end, then FrameAt
  // returns false.
  void Quit() override {
    if (TKApplication* application = RunningApplication()) application->Terminating = true;
  }
  void CenterMouse() override {
    if (TKApplication* application = RunningApplication()) application->CenterMouse();
  }
  // Without an application the outputs stay untouched, so the caller must give them values
  // beforehand.
  void WindowToViewport(int x, int y, float& outX, float& outY) override {
    TKApplication* application = RunningApplication();
    if (!application) return;
    const Vector3 position = application->ConvertMousePosition(x, y);
    outX = position.x;
    outY = position.y;
  }
  // The driver is also null when the window cannot draw; false then means that matrix was not
  // written.
  bool GetDriverMatrix(int32_t mode, Matrix4& matrix) override {
    TGLDriverBase* driver = RunningDriver();
    if (!driver) return false;
    driver->GetMatrix(mode, matrix);
    return true;
  }
  void SetDriverMatrix(int32_t mode, const Matrix4& matrix) override {
    if (TGLDriverBase* driver = RunningDriver()) driver->SetMatrix(mode, matrix);
  }

 private:
  static TGLDriverBase* RunningDriver() {
    TKApplication* application = RunningApplication();
    return application ? application->Driver : nullptr;
  }
};

class ApplicationRenderHost final : public RenderHost {
 public:
  TGLDriverBase* Driver() override {
    TKApplication* application = RunningApplication();
    return application ? application->Driver : nullptr;
  }
  float Time() override {
    TKApplication* application = RunningApplication();
    return application ? application->Time : 0;
  }
  float DeltaTime() override {
    TKApplication* application = RunningApplication();
    return application ? application->DeltaTime : 0;
  }
  bool FrameLagging() override {
    TKApplication* application = RunningApplication();
    return application && application->FrameLagging;
  }
  int ViewportWidth() override {
    TKApplication* application = RunningApplication();
    return application ? application->ViewportWidth : 0;
  }
  int ViewportHeight() override {
    TKApplication* application = RunningApplication();
    return application ? application->ViewportHeight : 0;
  }
  float ViewportRatio() override {
    TKApplication* application = RunningApplication();
    return application ? application->ActualViewportRatio : 1;
  }
  int ScreenWidth() override {
    TKApplication* application = RunningApplication();
    return application ? application->ScreenWidth : 0;
  }
  void UpdateViewport() override {
    if (TKApplication* application = RunningApplication()) application->UpdateViewport();
  }
  // The screen size is swapped only for the calculation. A 256 by 256 target in a 1280 by 720
  // window with the WholeWindow code leaves a 256 by 256 viewport behind, while ScreenWidth is
  // 1280 again. Calling UpdateViewport restores the window's viewport.
  void UpdateViewportFor(int width, int height) override {
    TKApplication* application = RunningApplication();
    if (!application) return;
    const int32_t screenWidth = application->ScreenWidth, screenHeight = application->ScreenHeight;
    application->ScreenWidth = width;
    application->ScreenHeight = height;
    application->UpdateViewport();
    application->ScreenWidth = screenWidth;
    application->ScreenHeight = screenHeight;
  }
  // Points into the application, so it must not be kept beyond the application's life.
  RenderState* State() override {
    TKApplication* application = RunningApplication();
    return application ? &application->RendererState : nullptr;
  }
};

}  // namespace

TKApplication* RunningApplication() { return runningApplication.load(std::memory_order_acquire); }

void SetRunningApplication(TKApplication* application) {
  runningApplication.store(application, std::memory_order_release);
}

// The static objects live until the process ends, which keeps the registered pointers valid; a
// second call registers the same two objects.
void InstallApplicationScriptHost() {
  static ApplicationScriptHost host;
  SetScriptHost(&host);
  static ApplicationRenderHost renderHost;
  SetRenderHost(&renderHost);
}

}  // namespace voxa
