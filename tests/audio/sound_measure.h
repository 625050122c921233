// Measurements of rendered sound: pitch by zero crossings, level, onsets.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "audio/synth.h"
#include "math/random_noise.h"

namespace voxa::testing {

// Each test starts from a synthesizer with no voices, notes or song, and the
// random generator at its seed, so that noise renders the same every time.
class FreshSynthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SynthInit();
    SynthReset();
    ResetRandomGenerator();
  }
  void TearDown() override { SynthReset(); }
};

inline float LeftOf(const StereoFrame& frame) { return frame.Left; }
inline float RightOf(const StereoFrame& frame) { return frame.Right; }

// Frequency in Hz from the rising zero crossings of the left channel in [begin, end).
inline double ZeroCrossingFrequency(const std::vector<StereoFrame>& frames, size_t begin, size_t end) {
  end = std::min(end, frames.size());
  long first = -1, last = -1, crossings = 0;
  for (size_t i = begin + 1; i < end; i++) {
    if (frames[i - 1].Left < 0 && frames[i].Left >= 0) {
      if (first < 0) first = long(i);
      last = long(i);
      crossings++;
    }
  }
  if (crossings < 2) return 0;
  return double(crossings - 1) * kSynthSampleRate / double(last - first);
}

// Largest magnitude of one channel in [begin, end).
template <class Channel>
float PeakOf(const std::vector<StereoFrame>& frames, size_t begin, size_t end, Channel channel) {
  float peak = 0;
  for (size_t i = begin; i < std::min(end, frames.size()); i++) peak = std::max(peak, std::fabs(channel(frames[i])));
  return peak;
}

inline float Peak(const std::vector<StereoFrame>& frames, size_t begin, size_t end) {
  return std::max(PeakOf(frames, begin, end, LeftOf), PeakOf(frames, begin, end, RightOf));
}

inline double Rms(const std::vector<StereoFrame>& frames, size_t begin, size_t end) {
  end = std::min(end, frames.size());
  if (end <= begin) return 0;
  double sum = 0;
  for (size_t i = begin; i < end; i++) sum += double(frames[i].Left) * frames[i].Left;
  return std::sqrt(sum / double(end - begin));
}

// The first frame at or after `from` whose magnitude exceeds the threshold; -1 if none.
inline long FirstSoundAt(const std::vector<StereoFrame>& frames, size_t from = 0, float threshold = 1e-4f) {
  for (size_t i = from; i < frames.size(); i++)
    if (std::fabs(frames[i].Left) > threshold || std::fabs(frames[i].Right) > threshold) return long(i);
  return -1;
}

// The first frame at or after `from` where a whole millisecond stays below the threshold; -1 if none.
inline long FirstSilenceAt(const std::vector<StereoFrame>& frames, size_t from = 0, float threshold = 1e-6f) {
  size_t quiet = 0;
  for (size_t i = from; i < frames.size(); i++) {
    const bool silent = std::fabs(frames[i].Left) <= threshold && std::fabs(frames[i].Right) <= threshold;
    quiet = silent ? quiet + 1 : 0;
    if (quiet == 44) return long(i - 43);
  }
  return -1;
}

}  // namespace voxa::testing
