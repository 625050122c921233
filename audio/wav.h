// Sound as files: the WAV form (IEEE float stereo, 44100 Hz), a capture of the
// synthesizer's output in step with a clock, and the whole sound of a sample or
// a song as frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/synth.h"

namespace voxa {

class TMusic;
class TSample;

// The bytes of a WAV file holding the frames.
std::string WavBytes(const std::vector<StereoFrame>& frames);
// False, with the reason in error, when the file cannot be written.
bool WriteWav(const std::string& path, const std::vector<StereoFrame>& frames, std::string& error);
// Frames of a WAV file this program wrote; false when it is not such a file.
bool ReadWav(const std::string& bytes, std::vector<StereoFrame>& frames);

// Renders the synthesizer on the caller's thread so that the output is a function
// of the run's clock alone.
class SoundCapture {
 public:
  // Renders up to `seconds` since the capture began: floor(seconds x 44100)
  // frames in all, so a fixed frame step renders exactly step x 44100 frames a
  // frame, the fraction carried.
  void AdvanceTo(double seconds);
  const std::vector<StereoFrame>& Frames() const { return frames_; }

 private:
  std::vector<StereoFrame> frames_;
};

// The sample's stereo frames, produced first when needed.
std::vector<StereoFrame> SampleFrames(TSample& sample);
// The whole song played once with its instruments, from its start until its last
// note (and echo) has died away; the synthesizer is reset before and after. At
// most `maxSeconds`.
std::vector<StereoFrame> RenderSong(TMusic& music, double maxSeconds = 600);

}  // namespace voxa
