// The synthesizer's stream on the sound device: float stereo at 44100 Hz with
// about 50 ms of buffering, rendered on the device's thread.
#pragma once

#include <string>

namespace voxa {

// False, with the device's reason in error, when there is no sound device.
bool SoundOpen(std::string& error);
// Nothing when not open.
void SoundClose();
// The device is open and paused while the window is minimised.
bool SoundPaused();

}  // namespace voxa
