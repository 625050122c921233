/*
 * Exposes the application, its states, the state-switch command and the camera to the property
 * system, and builds the application's model and collision objects. Each DefineProperties lists
 * the base class's properties first, then binds names to the fields that the frame loop and the
 * drawing code read directly. Caption, ScreenMode and Camera go through setters instead, because a
 * change has to reach the open window or the matrices at once. Those setters depend on
 * Initialized: before the window exists they just store the value, and opening the window or
 * drawing the first frame picks it up.
 */
#include "app/application.h"

#include "platform/platform.h"
#include "scene/collision.h"
#include "scene/models.h"

namespace voxa {

namespace {

void SetCaption(TKComponent& component, int32_t, const PropertyValue& value) {
  auto& application = static_cast<TKApplication&>(component);
  // Pointers are compared, not text, so equal text at another address still goes on to the window.
  if (value.String == application.Caption) return;
  application.Caption = value.String;
  if (application.Initialized) SetWindowCaption(application.Caption);
}

void SetScreenMode(TKComponent& component, int32_t, const PropertyValue& value) {
  static_cast<TKApplication&>(component).ChangeScreenMode(value.Byte);
}

void SetCamera(TKComponent& component, int32_t, const PropertyValue& value) {
  auto& application = static_cast<TKApplication&>(component);
  application.Camera = static_cast<TCamera*>(value.Component);
  if (!application.Initialized) return;
  application.ApplyCamera();
  // ApplyCamera reloads the model-view matrix from identity, which wipes the transform of a model
  // being drawn, so that transform is put back. A null Camera makes ApplyCamera use the
  // application's own camera properties.
  ReapplyModelTransform(application);
}

}  // namespace

void TKApplication::Create(TKComponentList* ownerList) {
  TKComponent::Create(ownerList);
  // Models comes first because Collisions takes a reference to it; the link back is then set by
  // hand. The destructor cuts that link before it deletes Collisions.
  Models = new TModels(this, &Terminating);
  Collisions = new TCollisionChecks(*Models);
  Models->Collisions = Collisions;
  DepthList = new TKArrayList(true);
}

void TKApplication::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddComponentList("OnLoaded", OnLoaded);
  list.AddComponentList("Components", Components);
  list.AddComponentList("OnUpdate", OnUpdate);
  list.AddComponentList("OnBeginRenderPass", OnBeginRenderPass);
  list.AddComponentList("OnRender", OnRender);
  list.AddComponentList("OnClose", OnClose);
  list.AddComponentList("Lights", Lights);
  list.AddComponentList("Content", Content);
  list.AddString("Caption", Caption).MarkManagedRoot().WithSetter(SetCaption);
  list.AddFloat("DeltaTime", DeltaTime).MarkTransient();
  list.AddFloat("Time", Time).MarkTransient();
  // Read when a window opens, as are Fullscreen and UseStencilBuffer, so a new value waits for the
  // next OpenWindow.
  list.AddByte("GraphicsPipeline", GraphicsPipeline);
  list.AddFloat("FpsCounter", FpsCounter).MarkTransient();
  list.AddInteger("CurrentRenderPass", CurrentRenderPass).MarkTransient();
  list.AddVector3("MousePosition", MousePosition).MarkTransient();
  list.AddInteger("MouseWheelDelta", MouseWheelDelta).MarkTransient();
  list.AddByte("ClearScreenMode", ClearScreenMode);
  // RenderAll loops this many times; with 0 nothing is drawn, yet the buffers are still swapped.
  list.AddInteger("RenderPasses", RenderPasses, 1);
  list.AddInteger("WindowHandle", WindowHandle).MarkTransient();
  list.AddColor("ClearColor", ClearColor);
  list.AddColor("AmbientLightColor", AmbientLightColor, {0.4f, 0.4f, 0.4f, 1.0f});
  list.AddBoolean("Fullscreen", Fullscreen);
  list.AddByte("FrameRateStyle", FrameRateStyle);
  list.AddInteger("FixedFrameRate", FixedFrameRate);
  list.AddByte("ScreenMode", ScreenMode, 2).WithSetter(SetScreenMode);
  list.AddBoolean("ShowOptionsDialog", ShowOptionsDialog);
  // Both sizes must be above zero to replace the ScreenMode entry, and a size in the run options
  // beats them.
  list.AddInteger("CustomScreenWidth", CustomScreenWidth);
  list.AddInteger("CustomScreenHeight", CustomScreenHeight);
  list.AddVector3("CameraPosition", CameraPosition, {0, 0, 10});
  // In full turns, not degrees: 0.25 becomes 90 degrees in ApplyCamera.
  list.AddVector3("CameraRotation", CameraRotation);
  list.AddComponentRef("Camera", Camera).WithSetter(SetCamera);
  list.AddVector3("LightPosition", LightPosition, {0, 0, 1});
  list.AddByte("ViewportRatio", ViewportRatio);
  list.AddFloat("CustomViewportRatio", CustomViewportRatio);
  list.AddFloat("FOV", FOV, 45);
  list.AddFloat("ClipNear", ClipNear, 0.1f);
  list.AddFloat("ClipFar", ClipFar, 100);
  list.AddBoolean("MouseVisible", MouseVisible);
  list.AddBoolean("EscapeToQuit", EscapeToQuit, 255);
  list.AddBoolean("UseStencilBuffer", UseStencilBuffer);
  list.AddByte("RenderOrder", RenderOrder);
  list.AddInteger("ViewportX", ViewportX).MarkTransient();
  list.AddInteger("ViewportY", ViewportY).MarkTransient();
  list.AddInteger("ViewportWidth", ViewportWidth).MarkTransient();
  list.AddInteger("ViewportHeight", ViewportHeight).MarkTransient();
  list.AddInteger("ScreenHeight", ScreenHeight).MarkTransient();
  list.AddInteger("ScreenWidth", ScreenWidth).MarkTransient();
  list.AddComponentList("Constants", Constants);
  list.AddComponentList("Auxiliary", Auxiliary);
  list.AddBoolean("NoSound", NoSound);
}

void TAppState::DefineProperties(TKPropertyList& list) {
  TStateBase::DefineProperties(list);
  // UpdateAll tests both flags on the current state; zero holds model updates or collision checks
  // while that state lasts. With no current state both run.
  list.AddBoolean("ModelUpdatesEnabled", ModelUpdatesEnabled, 255);
  list.AddBoolean("CollisionsEnabled", CollisionsEnabled, 255);
}

void TSetAppState::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddComponentRef("State", State);
}

void TCamera::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddByte("Kind", Kind);
  list.AddVector3("Position", Position);
  list.AddVector3("Rotation", Rotation);
  list.AddFloat("ClipNear", ClipNear, 0.1f);
  list.AddFloat("ClipFar", ClipFar, 100);
  list.AddFloat("OrthoZoom", OrthoZoom, 1.0f);
  list.AddFloat("FOV", FOV, 45);
}

void RegisterAppClasses() {
  RegisterClass<TKApplication>();
  RegisterClass<TAppState>();
  RegisterClass<TSetAppState>();
  RegisterClass<TCamera>();
}

}  // namespace voxa
