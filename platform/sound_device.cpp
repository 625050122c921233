#include "platform/sound_device.h"

#include <SDL.h>

#include "platform/library_output.h"

namespace voxa {

namespace {

SDL_AudioDeviceID device = 0;
SoundDeviceFill deviceFill = nullptr;

void FillFromDevice(void*, Uint8* stream, int bytes) {
  deviceFill(reinterpret_cast<float*>(stream), bytes / int(2 * sizeof(float)));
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
  SDL_AudioSpec wanted = {};
  wanted.freq = 44100;
  wanted.format = AUDIO_F32SYS;
  wanted.channels = 2;
  wanted.samples = Uint16(bufferFrames);
  wanted.callback = FillFromDevice;
  deviceFill = fill;
  // No changes allowed: SDL converts to whatever the device takes.
  device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
  if (device == 0) {
    error = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  SDL_PauseAudioDevice(device, 0);
  return true;
}

void CloseSoundDevice() {
  if (!device) return;
  SDL_CloseAudioDevice(device);
  device = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace voxa
