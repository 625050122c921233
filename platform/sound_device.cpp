#include "platform/sound_device.h"

#include <SDL.h>

#include "platform/library_output.h"

namespace voxa {

namespace {

SDL_AudioDeviceID device = 0;
SoundDeviceFill deviceFill = nullptr;
SDL_AudioSpec wantedSpec = {};
// The device went away while open; the next one to appear takes its place.
bool deviceLost = false;
bool pausedWhileMinimized = false;

void FillFromDevice(void*, Uint8* stream, int bytes) {
  // A frame is two 4-byte floats: 8192 bytes make 1024 frames.
  deviceFill(reinterpret_cast<float*>(stream), bytes / int(2 * sizeof(float)));
}

bool OpenDefaultDevice() {
  // No changes allowed: SDL converts to whatever the device takes.
  device = SDL_OpenAudioDevice(nullptr, 0, &wantedSpec, nullptr, 0);
  if (device == 0) return false;
  deviceLost = false;
  SDL_PauseAudioDevice(device, pausedWhileMinimized ? 1 : 0);
  return true;
}

}  // namespace

bool OpenSoundDevice(SoundDeviceFill fill, int bufferFrames, std::string& error) {
  if (device) return true;
  // SDL tries each sound back-end; those that find no server or card say so at
  // length (ALSA eight lines), and SDL's reason is the one worth a line.
  HeldBackLibraryOutput probe;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error = SDL_GetError();
    return false;
  }
  wantedSpec = {};
  wantedSpec.freq = 44100;
  wantedSpec.format = AUDIO_F32SYS;
  wantedSpec.channels = 2;
  wantedSpec.samples = Uint16(bufferFrames);
  wantedSpec.callback = FillFromDevice;
  deviceFill = fill;
  if (!OpenDefaultDevice()) {
    error = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  return true;
}

void CloseSoundDevice() {
  const bool opened = device != 0 || deviceLost;
  if (device) SDL_CloseAudioDevice(device);
  device = 0;
  deviceLost = false;
  pausedWhileMinimized = false;
  if (opened) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

uint32_t SoundDeviceId() { return device; }

bool SoundDevicePaused() { return pausedWhileMinimized; }

void PauseSoundDevice(bool paused) {
  pausedWhileMinimized = paused;
  if (device) SDL_PauseAudioDevice(device, paused ? 1 : 0);
}

void SoundDeviceRemoved(uint32_t removed) {
  if (device == 0 || removed != device) return;
  SDL_CloseAudioDevice(device);
  device = 0;
  deviceLost = true;
  OpenDefaultDevice();
}

void SoundDeviceAdded() {
  if (deviceLost) OpenDefaultDevice();
}

}  // namespace voxa
