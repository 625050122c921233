// The sound device: float stereo at 44100 Hz, pulled by the device's own thread.
#pragma once

#include <cstdint>
#include <string>

namespace voxa {

// Called on the device's thread to fill `frames` interleaved stereo frames.
using SoundDeviceFill = void (*)(float* interleaved, int frames);

// About `bufferFrames` frames of buffering. False, with the device's reason in
// error, when no device can be opened.
bool OpenSoundDevice(SoundDeviceFill fill, int bufferFrames, std::string& error);
// Stops the device thread (no fill runs after this returns); nothing when not open.
void CloseSoundDevice();
// 0 while no device is open (never opened, closed, or lost with none to take its place).
uint32_t SoundDeviceId();

// While the window is minimised the device stops asking for frames; a device
// opened in the meantime starts paused.
void PauseSoundDevice(bool paused);
bool SoundDevicePaused();
// The open device went away (unplugged): the default device takes its place with
// the same fill, or, when there is none, the run goes on silent until one appears.
// Devices other than the open one, and runs that never opened one, are left alone.
void SoundDeviceRemoved(uint32_t device);
void SoundDeviceAdded();

}  // namespace voxa
