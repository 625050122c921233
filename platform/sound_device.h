// The sound device: float stereo at 44100 Hz, pulled by the device's own thread.
#pragma once

#include <string>

namespace voxa {

// Called on the device's thread to fill `frames` interleaved stereo frames.
using SoundDeviceFill = void (*)(float* interleaved, int frames);

// About `bufferFrames` frames of buffering. False, with the device's reason in
// error, when no device can be opened.
bool OpenSoundDevice(SoundDeviceFill fill, int bufferFrames, std::string& error);
// Stops the device thread (no fill runs after this returns); nothing when not open.
void CloseSoundDevice();

}  // namespace voxa
