#include "audio/sound_output.h"

#include <algorithm>
#include <cstring>

#include "audio/synth.h"
#include "platform/sound_device.h"

namespace voxa {

namespace {

// A power of two near 50 ms; the device asks for at most this much at a time.
constexpr int kDeviceBufferFrames = 2048;
static_assert(kDeviceBufferFrames <= kSynthMaxRenderFrames);

// The device's thread: no allocation, no lock but the synthesizer's.
void FillDevice(float* interleaved, int frames) {
  auto* out = reinterpret_cast<StereoFrame*>(interleaved);
  std::fill_n(out, frames, StereoFrame{});
  std::lock_guard lock(SynthLock());
  for (int done = 0; done < frames; done += kSynthMaxRenderFrames)
    Render(out + done, std::min(kSynthMaxRenderFrames, frames - done));
}

}  // namespace

static_assert(sizeof(StereoFrame) == 2 * sizeof(float));

bool SoundOpen(std::string& error) { return OpenSoundDevice(FillDevice, kDeviceBufferFrames, error); }

void SoundClose() { CloseSoundDevice(); }

bool SoundPaused() { return SoundDeviceId() != 0 && SoundDevicePaused(); }

}  // namespace voxa
