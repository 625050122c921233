// The sound device on SDL's dummy driver, with the window's events from SDL's queue:
// minimising pauses it, a device that goes away is replaced and the run goes on.
#include "platform/sound_device.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/platform.h"

namespace voxa {
namespace {

std::atomic<int> fills{0};

void CountingFill(float* interleaved, int frames) {
  for (int i = 0; i < frames * 2; i++) interleaved[i] = 0;
  fills++;
}

class SoundDeviceEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    InitPlatform({.headless = true});
  }
  void TearDown() override {
    CloseSoundDevice();
    ShutdownPlatform();
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);
  }

  // The event goes through SDL's queue to the window procedure.
  static void Deliver(SDL_Event event) {
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    RunMessageLoop([] { return false; });
  }
  static void DeliverWindowEvent(SDL_WindowEventID id) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = Uint8(id);
    Deliver(event);
  }
  static void DeliverSoundDeviceEvent(Uint32 type, Uint32 which) {
    SDL_Event event{};
    event.type = type;
    event.adevice.which = which;
    Deliver(event);
  }

  static SDL_AudioStatus Status() { return SDL_GetAudioDeviceStatus(SoundDeviceId()); }

  // True once the device has asked for frames again, within two seconds.
  static bool FillsGoOn() {
    const int before = fills;
    for (int waited = 0; waited < 2000 && fills == before; waited += 5) SDL_Delay(5);
    return fills != before;
  }
};

TEST_F(SoundDeviceEvents, MinimisingPausesAndADeviceThatGoesIsReplacedInTheSameState) {
  std::string error;
  ASSERT_TRUE(OpenSoundDevice(CountingFill, 512, error)) << error;
  EXPECT_TRUE(FillsGoOn());

  DeliverWindowEvent(SDL_WINDOWEVENT_MINIMIZED);
  EXPECT_EQ(Status(), SDL_AUDIO_PAUSED);
  DeliverSoundDeviceEvent(SDL_AUDIODEVICEREMOVED, SoundDeviceId());
  ASSERT_NE(SoundDeviceId(), 0u) << "the default device takes the place of the one that went";
  EXPECT_EQ(Status(), SDL_AUDIO_PAUSED) << "still minimised";
  DeliverWindowEvent(SDL_WINDOWEVENT_RESTORED);
  EXPECT_EQ(Status(), SDL_AUDIO_PLAYING);
  EXPECT_TRUE(FillsGoOn()) << "the same fill feeds the new device";

  const uint32_t open = SoundDeviceId();
  DeliverSoundDeviceEvent(SDL_AUDIODEVICEREMOVED, open + 7);
  DeliverSoundDeviceEvent(SDL_AUDIODEVICEADDED, 0);
  EXPECT_EQ(SoundDeviceId(), open) << "other devices coming and going change nothing";
  EXPECT_EQ(Status(), SDL_AUDIO_PLAYING);
}

TEST_F(SoundDeviceEvents, ARunWithoutADeviceOpensNoneWhenDevicesComeAndGo) {
  DeliverWindowEvent(SDL_WINDOWEVENT_MINIMIZED);
  DeliverSoundDeviceEvent(SDL_AUDIODEVICEREMOVED, 1);
  DeliverSoundDeviceEvent(SDL_AUDIODEVICEADDED, 0);
  DeliverWindowEvent(SDL_WINDOWEVENT_RESTORED);
  EXPECT_EQ(SoundDeviceId(), 0u);
}

}  // namespace
}  // namespace voxa
