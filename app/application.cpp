/*
 * Connects the application, its states, the state-switch command and the camera to the property
 * system, and builds the model and collision sets the application works with. DefineProperties
 * ties each stored name to a field; most fields are then simply read by the frame loop when it
 * needs them. Caption, ScreenMode and Camera go through the setters at the top instead, since a
 * change to them must reach an open window. Until Init has set Initialized, those setters only
 * store the value, and opening the window picks it up later.
 */
#include "app/application.h"

#include "platform/platform.h"
#include "render/gl_drivers.h"
#include "scene/collision.h"
#include "scene/models.h"

namespace voxa {

namespace {

// The test compares addresses, not text: the same words at another address are stored and sent to
// the window again, which costs little.
void SetCaption(TKComponent& component, int32_t, const PropertyValue& value) {
  auto& application = static_cast<TKApplication&>(component);
  if (value.String == application.Caption) return;
  application.Caption = value.String;
  if (application.Initialized) SetWindowCaption(application.Caption);
}

// The field is not written here. ChangeScreenMode compares the new mode with the stored one, so
// storing it first would make the two equal and the window would never be reopened.
void SetScreenMode(TKComponent& component, int32_t, const PropertyValue& value) {
  static_cast<TKApplication&>(component).ChangeScreenMode(value.Byte);
}

// A null component is valid and brings back the built-in camera. ApplyCamera loads a fresh
// model-view matrix, which discards the transform of a model being drawn, so that transform has to
// be put back afterwards.
void SetCamera(TKComponent& component, int32_t, const PropertyValue& value) {
  auto& application = static_cast<TKApplication&>(component);
  application.Camera = static_cast<TCamera*>(value.Component);
  if (!application.Initialized) return;
  application.ApplyCamera();
  ReapplyModelTransform(application);
}

}  // namespace

void TKApplication::Create(TKComponentList* ownerList) {
  TKComponent::Create(ownerList);
  // The model set receives the address of Terminating, so it can see the flag change later. The
  // destructor deletes Models while this field still exists.
  Models = new TModels(this, &Terminating);
  Collisions = new TCollisionChecks(*Models);
  // The two sets now point at each other; the destructor clears this pointer before it deletes
  // Collisions.
  Models->Collisions = Collisions;
  DepthList = new TKArrayList(true);
}

void TKApplication::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddComponentList("OnLoaded", OnLoaded).Describe("commands executed once, after the window and sound are up");
  list.AddComponentList("Components", Components)
      .Describe("components updated together with Content when the application is updated");
  list.AddComponentList("OnUpdate", OnUpdate).Describe("commands executed every frame");
  list.AddComponentList("OnBeginRenderPass", OnBeginRenderPass)
      .Describe("commands executed at the start of each render pass");
  list.AddComponentList("OnRender", OnRender)
      .Describe("render commands updated every frame and executed in every render pass");
  list.AddComponentList("OnClose", OnClose).Describe("commands executed once at shutdown");
  list.AddComponentList("Lights", Lights).Describe("light components applied in every render pass");
  list.AddComponentList("Content", Content)
      .Describe("container for content (bitmaps, meshes, sounds, models) and other shared components");
  list.AddString("Caption", Caption).MarkManagedRoot().WithSetter(SetCaption).Describe("window title");
  // AdvanceTime overwrites this in each frame it runs and keeps it within 0 to 0.1.
  list.AddFloat("DeltaTime", DeltaTime).MarkTransient().Describe("seconds since the previous frame, at most 0.1");
  list.AddFloat("Time", Time).MarkTransient().Describe("seconds since start-up");
  // OpenWindow reads this when it creates the driver, so a change during the run waits until the
  // window is opened again, as ChangeScreenMode does.
  list.AddByte("GraphicsPipeline", GraphicsPipeline)
      .WithCodes(CodeNames(GraphicsPipelineCode{}))
      .Describe("which graphics driver draws: fixed-function or programmable (shaders)");
  list.AddFloat("FpsCounter", FpsCounter).MarkTransient().Describe("measured frames per second");
  list.AddInteger("CurrentRenderPass", CurrentRenderPass)
      .MarkTransient()
      .Describe("index of the render pass being drawn");
  list.AddVector3("MousePosition", MousePosition)
      .MarkTransient()
      .Describe("mouse x and y in -1..1 viewport coordinates, y up; z unused");
  // Init hands the window code a pointer to this field, and UpdateAll sets it back to 0 once the
  // frame's commands have seen it.
  list.AddInteger("MouseWheelDelta", MouseWheelDelta)
      .MarkTransient()
      .Describe("wheel notches of this frame, positive away from the user");
  list.AddByte("ClearScreenMode", ClearScreenMode)
      .WithCodes(CodeNames(ClearScreenModeCode{}))
      .Describe("whether each render pass clears colour and depth first");
  // With 0 or less nothing is drawn, but the frame still finishes and swaps its buffers.
  list.AddInteger("RenderPasses", RenderPasses, 1).Describe("number of render passes per frame");
  list.AddInteger("WindowHandle", WindowHandle).MarkTransient().Describe("the window's platform handle");
  list.AddColor("ClearColor", ClearColor).Describe("colour the screen is cleared to");
  list.AddColor("AmbientLightColor", AmbientLightColor, {0.4f, 0.4f, 0.4f, 1.0f})
      .Describe("ambient light of the lighting model");
  list.AddBoolean("Fullscreen", Fullscreen).Describe("change the display mode and cover the screen");
  list.AddByte("FrameRateStyle", FrameRateStyle)
      .WithCodes(CodeNames(FrameRateStyleCode{}))
      .Describe("frame pacing: with the display, as fast as possible, or FixedFrameRate");
  // Pace accepts 1 to 200 and takes 60 for anything else, so both 0 and 240 run at 60.
  list.AddInteger("FixedFrameRate", FixedFrameRate).Describe("frames per second when FrameRateStyle is Fixed");
  list.AddByte("ScreenMode", ScreenMode, 2).WithSetter(SetScreenMode).Describe("index into the resolution table");
  list.AddBoolean("ShowOptionsDialog", ShowOptionsDialog)
      .Describe("ask the user for resolution and full screen before the window opens");
  // A width and height given in the run options come before these two; a custom width of 800 with
  // a height of 0 falls through to ScreenMode.
  list.AddInteger("CustomScreenWidth", CustomScreenWidth)
      .Describe("window width in pixels; overrides ScreenMode when both custom sizes are above 0");
  list.AddInteger("CustomScreenHeight", CustomScreenHeight)
      .Describe("window height in pixels; overrides ScreenMode when both custom sizes are above 0");
  list.AddVector3("CameraPosition", CameraPosition, {0, 0, 10}).Describe("position of the built-in camera");
  // ApplyCamera multiplies by 360, so 0.25 turns the view by 90 degrees.
  list.AddVector3("CameraRotation", CameraRotation)
      .Describe("rotation of the built-in camera in turns (1 = 360 degrees) about x, y, z");
  list.AddComponentRef("Camera", Camera).WithSetter(SetCamera).Describe("a TCamera replacing the built-in camera");
  // Used only while Lights is empty; one entry in that list is enough to switch it off.
  list.AddVector3("LightPosition", LightPosition, {0, 0, 1}).Describe("direction of the default light");
  list.AddByte("ViewportRatio", ViewportRatio)
      .WithCodes(CodeNames(ViewportRatioCode{}))
      .Describe("shape of the viewport: the whole window, CustomViewportRatio, 4:3 or 16:9");
  // Needs no setter: with the Custom code RenderAll recomputes the viewport in each pass that
  // starts without an active render target.
  list.AddFloat("CustomViewportRatio", CustomViewportRatio)
      .Describe("viewport width / height when ViewportRatio is Custom");
  // This and the two clip distances serve the built-in camera only; a TCamera brings its own.
  list.AddFloat("FOV", FOV, 45).Describe("vertical field of view in degrees");
  list.AddFloat("ClipNear", ClipNear, 0.1f).Describe("near clipping distance");
  list.AddFloat("ClipFar", ClipFar, 100).Describe("far clipping distance");
  list.AddBoolean("MouseVisible", MouseVisible).Describe("show the mouse cursor over the window");
  // Booleans are stored as bytes with 255 for true, but tests such as Fullscreen != 0 accept any
  // non-zero byte.
  list.AddBoolean("EscapeToQuit", EscapeToQuit, 255).Describe("releasing Escape ends the program");
  list.AddBoolean("UseStencilBuffer", UseStencilBuffer).Describe("request 8 stencil bits");
  list.AddByte("RenderOrder", RenderOrder)
      .WithCodes(CodeNames(AppRenderOrderCode{}))
      .Describe("whether models are drawn before or after OnRender");
  list.AddInteger("ViewportX", ViewportX).MarkTransient().Describe("viewport left edge in window pixels");
  list.AddInteger("ViewportY", ViewportY)
      .MarkTransient()
      .Describe("viewport bottom edge in window pixels, from the bottom of the window");
  list.AddInteger("ViewportWidth", ViewportWidth).MarkTransient().Describe("viewport width in pixels");
  list.AddInteger("ViewportHeight", ViewportHeight).MarkTransient().Describe("viewport height in pixels");
  list.AddInteger("ScreenHeight", ScreenHeight).MarkTransient().Describe("client area height in pixels");
  list.AddInteger("ScreenWidth", ScreenWidth).MarkTransient().Describe("client area width in pixels");
  list.AddComponentList("Constants", Constants).Describe("container, in practice for string constants");
  list.AddComponentList("Auxiliary", Auxiliary).Describe("container the runtime does not use");
  list.AddBoolean("NoSound", NoSound).Describe("do not open the sound output");
}

// UpdateAll asks the current state for these two flags; with no current state, both models and
// collision checks run.
void TAppState::DefineProperties(TKPropertyList& list) {
  TStateBase::DefineProperties(list);
  list.AddBoolean("ModelUpdatesEnabled", ModelUpdatesEnabled, 255)
      .Describe("while current, the models are updated each frame");
  list.AddBoolean("CollisionsEnabled", CollisionsEnabled, 255)
      .Describe("while current, the collision checks run each frame");
}

// A null State is allowed: the current state is left and the application goes on without one.
void TSetAppState::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddComponentRef("State", State).Describe("the TAppState to make current");
}

void TCamera::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddByte("Kind", Kind).WithCodes(CodeNames(CameraKindCode{})).Describe("projection: perspective or orthographic");
  list.AddVector3("Position", Position).Describe("camera position");
  list.AddVector3("Rotation", Rotation).Describe("camera rotation in turns about x, then y, then z");
  list.AddFloat("ClipNear", ClipNear, 0.1f).Describe("near clipping distance");
  list.AddFloat("ClipFar", ClipFar, 100).Describe("far clipping distance");
  // With OrthoZoom 5 and an aspect ratio of 2, Apply shows 10 units in height and 20 in width.
  list.AddFloat("OrthoZoom", OrthoZoom, 1.0f).Describe("orthographic: half the height of the view in world units");
  list.AddFloat("FOV", FOV, 45).Describe("perspective: vertical field of view in degrees");
}

void RegisterAppClasses() {
  RegisterClass<TKApplication>();
  RegisterClass<TAppState>();
  RegisterClass<TSetAppState>();
  RegisterClass<TCamera>();
}

}  // namespace voxa
