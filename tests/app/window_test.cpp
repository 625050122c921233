// The window as a player handles it, driven through SDL's own event queue on the
// offscreen driver: resizing, Alt+Enter, minimising and sound devices coming and going.
#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <vector>

#include "app/application.h"
#include "audio/audio_components.h"
#include "audio/sound_output.h"
#include "audio/synth.h"
#include "platform/input_script.h"
#include "platform/platform.h"
#include "platform/sound_device.h"
#include "render/gl_api.h"
#include "tests/audio/sound_measure.h"
#include "tests/support/application.h"

namespace voxa {
namespace {

struct Pixel {
  int r, g, b;
};

class WindowHeadless : public ::testing::Test {
 protected:
  std::unique_ptr<TKApplication> app;

  void SetUp() override {
    InitPlatform({.headless = true});
    UseVirtualClock(0.1);
    app = Start();
  }
  void TearDown() override {
    app.reset();
    IgnoreInputDevices(false);
    UseVirtualClock(0);
    ShutdownPlatform();
  }

  // An 80 x 60 window cleared to blue, letterboxed to 4:3.
  static std::unique_ptr<TKApplication> Start(InputScript* replay = nullptr, InputRecorder* recorder = nullptr) {
    auto application = testing::NewApplication();
    application->ClearColor = {0, 0, 1, 1};
    application->ViewportRatio = uint8_t(ViewportRatioCode::Ratio4To3);
    application->InputReplay = replay;
    application->InputRecording = recorder;
    RunOptions options;
    options.headless = true;
    options.width = 80;
    options.height = 60;
    application->Options = options;
    application->Init();
    return application;
  }

  // What is waiting in SDL's queue reaches the window, then one frame runs.
  void Frame() {
    RunMessageLoop([this] {
      app->Frame();
      return false;
    });
  }

  static void Push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1); }
  void PushWindowEvent(SDL_WindowEventID id, int data1 = 0, int data2 = 0, uint32_t windowId = 0) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = windowId;
    event.window.event = Uint8(id);
    event.window.data1 = data1;
    event.window.data2 = data2;
    Push(event);
  }
  void PushKey(Uint32 type, SDL_Keycode key, Uint16 mod) {
    SDL_Event event{};
    event.type = type;
    event.key.keysym.sym = key;
    event.key.keysym.mod = mod;
    Push(event);
  }
  void PushMouse(int x, int y) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    Push(event);
  }

  // Bottom-up, as the drawable holds it.
  static Pixel Read(int x, int y) {
    uint8_t rgba[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return {rgba[0], rgba[1], rgba[2]};
  }

  void ExpectViewport(int x, int y, int width, int height) const {
    EXPECT_EQ(app->ViewportX, x);
    EXPECT_EQ(app->ViewportY, y);
    EXPECT_EQ(app->ViewportWidth, width);
    EXPECT_EQ(app->ViewportHeight, height);
  }
};

void ExpectPixel(Pixel actual, Pixel expected, const char* where) {
  EXPECT_NEAR(actual.r, expected.r, 2) << where;
  EXPECT_NEAR(actual.g, expected.g, 2) << where;
  EXPECT_NEAR(actual.b, expected.b, 2) << where;
}

constexpr Pixel kBlue{0, 0, 255}, kBlack{0, 0, 0};

TEST_F(WindowHeadless, AResizeFromTheEventQueueMovesScreenViewportAndMouseMapping) {
  Frame();
  ExpectViewport(0, 0, 80, 60);
  PushWindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 160, 60);
  PushMouse(40, 0);
  Frame();
  EXPECT_EQ(app->ScreenWidth, 160);
  EXPECT_EQ(app->ScreenHeight, 60);
  ExpectViewport(40, 0, 80, 60);
  EXPECT_EQ(app->MousePosition.x, -1) << "the picture's left edge";
  EXPECT_EQ(app->MousePosition.y, 1);
  // The drawable grew with the window: bands left and right, the picture between.
  ExpectPixel(Read(20, 30), kBlack, "left band");
  ExpectPixel(Read(80, 30), kBlue, "picture");
  ExpectPixel(Read(150, 59), kBlack, "right band, top row");

  PushMouse(10, 30);
  Frame();
  EXPECT_EQ(app->MousePosition.x, -1) << "inside the band: clamped to the picture";

  PushWindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 30, 30, uint32_t(app->WindowHandle) + 100);
  Frame();
  EXPECT_EQ(app->ScreenWidth, 160) << "another window's size is not this one's";
}

TEST_F(WindowHeadless, SetWindowSizeOnTheOffscreenDriverGivesScreenshotsOfTheNewSize) {
  Frame();
  SDL_SetWindowSize(SDL_GetWindowFromID(uint32_t(app->WindowHandle)), 96, 120);
  Frame();
  EXPECT_EQ(app->ScreenWidth, 96);
  EXPECT_EQ(app->ScreenHeight, 120);
  int width = 0, height = 0;
  GetWindowPixelSize(width, height);
  EXPECT_EQ(width, 96);
  EXPECT_EQ(height, 120);
  // 4:3 in a tall window: bands above and below the 72-row picture.
  ExpectViewport(0, 24, 96, 72);
  ExpectPixel(Read(95, 60), kBlue, "picture, right edge");
  ExpectPixel(Read(48, 110), kBlack, "band above");
  EXPECT_EQ(app->WindowHandle, int32_t(GetWindowId()));
}

TEST_F(WindowHeadless, AltEnterTogglesDesktopFullScreenKeepingGpuObjectsAndHidingEnter) {
  Frame();
  auto isTexture = reinterpret_cast<unsigned char (*)(unsigned)>(GetGLProcAddress("glIsTexture"));
  ASSERT_NE(isTexture, nullptr);
  unsigned texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  int desktopWidth = 0, desktopHeight = 0;
  GetDesktopSize(desktopWidth, desktopHeight);
  ASSERT_GT(desktopWidth, 80);

  PushKey(SDL_KEYDOWN, SDLK_LALT, KMOD_LALT);
  PushKey(SDL_KEYDOWN, SDLK_RETURN, KMOD_LALT);
  Frame();
  EXPECT_EQ(KeyStates[vk::Return], 0) << "the game must not see the Enter of Alt+Enter";
  EXPECT_TRUE(IsWindowFullscreen());
  EXPECT_EQ(app->Fullscreen, 255);
  EXPECT_EQ(app->ScreenWidth, desktopWidth);
  EXPECT_EQ(app->ScreenHeight, desktopHeight);
  ExpectPixel(Read(desktopWidth / 2, desktopHeight / 2), kBlue, "full screen, centre");
  EXPECT_TRUE(isTexture(texture)) << "the context must be the same";

  PushKey(SDL_KEYUP, SDLK_RETURN, KMOD_LALT);
  PushKey(SDL_KEYDOWN, SDLK_RETURN, KMOD_LALT);
  Frame();
  EXPECT_FALSE(IsWindowFullscreen());
  EXPECT_EQ(app->Fullscreen, 0);
  EXPECT_EQ(app->ScreenWidth, 80) << "back to the size before";
  EXPECT_EQ(app->ScreenHeight, 60);
  ExpectPixel(Read(79, 59), kBlue, "window, top right");
  EXPECT_TRUE(isTexture(texture));
  EXPECT_EQ(KeyStates[vk::Return], 0);
  glDeleteTextures(1, &texture);
}

TEST_F(WindowHeadless, MinimisingAndSoundDevicesComingAndGoingLeaveTheRunGoing) {
  Frame();
  PushWindowEvent(SDL_WINDOWEVENT_MINIMIZED);
  SDL_Event removed{};
  removed.type = SDL_AUDIODEVICEREMOVED;
  removed.adevice.which = 1;
  Push(removed);
  SDL_Event added{};
  added.type = SDL_AUDIODEVICEADDED;
  Push(added);
  PushWindowEvent(SDL_WINDOWEVENT_RESTORED);
  const int framesBefore = app->FramesRun;
  Frame();
  Frame();
  EXPECT_EQ(app->FramesRun, framesBefore + 2);
  EXPECT_FALSE(app->Terminating);
  EXPECT_EQ(SoundDeviceId(), 0u) << "a run without sound opens no device";
}

// Recorded while the player resizes, replayed: the same frames at the same sizes.
TEST_F(WindowHeadless, AReplayResizesWhereTheRecordingDid) {
  std::ostringstream recording;
  InputRecorder recorder(recording);
  app.reset();
  app = Start(nullptr, &recorder);
  std::vector<std::vector<uint8_t>> recorded;
  auto frame = [&](std::vector<std::vector<uint8_t>>& pictures) {
    Frame();
    std::vector<uint8_t> picture(size_t(app->ScreenWidth) * size_t(app->ScreenHeight) * 4);
    glReadPixels(0, 0, app->ScreenWidth, app->ScreenHeight, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
    pictures.push_back(picture);
  };
  frame(recorded);
  PushWindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 120, 40);
  frame(recorded);
  frame(recorded);
  EXPECT_NE(recording.str().find("frame 2 window 120 40\n"), std::string::npos) << recording.str();

  InputScript replay;
  std::istringstream text(recording.str());
  std::string error;
  ASSERT_TRUE(replay.Parse(text, "recording", error)) << error;
  app.reset();
  app = Start(&replay);
  std::vector<std::vector<uint8_t>> replayed;
  for (int i = 0; i < 3; i++) frame(replayed);
  EXPECT_EQ(app->ScreenWidth, 120);
  EXPECT_EQ(app->ScreenHeight, 40);
  ASSERT_EQ(replayed.size(), recorded.size());
  for (size_t i = 0; i < recorded.size(); i++) EXPECT_TRUE(replayed[i] == recorded[i]) << "frame " << i + 1;
}

class MinimisedSound : public testing::FreshSynthTest {
 protected:
  void SetUp() override {
    FreshSynthTest::SetUp();
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
  }
  void TearDown() override {
    SoundClose();
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    FreshSynthTest::TearDown();
  }
};

TEST_F(MinimisedSound, NotesOfFramesWhileMinimisedAreDroppedNotHeardAllAtOnceLater) {
  auto application = testing::NewApplication();
  auto* sound = Create<TSound>(application->Content);
  sound->Voice.Length = 10;
  auto* play = Create<TPlaySound>(application->OnUpdate);
  play->Sound = sound;
  play->NoteNr = 60;
  std::string error;
  ASSERT_TRUE(SoundOpen(error)) << error;

  PauseSoundDevice(true);
  for (int frame = 0; frame < 3; frame++) application->UpdateAll();
  EXPECT_EQ(SynthPlayingVoiceCount(), 0);
  PauseSoundDevice(false);
  application->UpdateAll();
  SoundClose();  // the device's thread no longer renders while the voices are counted
  EXPECT_EQ(SynthPlayingVoiceCount(), 1) << "only the note of the frame after coming back";
}

}  // namespace
}  // namespace voxa
