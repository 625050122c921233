/*
 * Hands render commands a copy of the frame values of the application at the root of their tree.
 * The root's type is checked at run time, so a command under another root gets an empty context.
 */
#include "app/frame_context_source.h"

#include "app/application.h"
#include "render/frame_context.h"

namespace voxa {

namespace {

FrameContext ApplicationFrameContext(TKComponent& command) {
  auto* application = dynamic_cast<TKApplication*>(command.GetApp());
  if (!application) return {};
  FrameContext context;
  context.Driver = application->Driver;
  context.DeltaTime = application->DeltaTime;
  context.ViewportRatio = application->ActualViewportRatio;
  context.ScreenWidth = application->ScreenWidth;
  context.FrameLagging = application->FrameLagging;
  return context;
}

}  // namespace

void InstallFrameContextSource() { SetFrameContextSource(ApplicationFrameContext); }

}  // namespace voxa
