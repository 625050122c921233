#include "audio/synth.h"

namespace voxa {

// Constant-initialised, so the mixer may address it before any start-up code runs.
SynthState Synth = {
    .MasterVolume = 1,
    .Channels = {{.Active = 1, .Volume = 0.5f, .DelayLength = 0.1f},
                 {.Active = 1, .Volume = 0.5f, .DelayLength = 0.1f}},
    .GlobalLfos = {},
};

}  // namespace voxa
