// The synthesizer at full load against a plain C++ loop of the same voice maths:
// 32 voices with both oscillators, the filter, two envelopes, two LFOs, four
// modulations each, and echo on all 16 channels. Prints the real-time factor
// (seconds of sound rendered per second of one core) of each.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/all_classes.h"
#include "audio/audio_components.h"
#include "audio/synth.h"
#include "bench/bench_support.h"

namespace voxa {
namespace {

using bench::CpuSeconds;

constexpr double kSecondsRendered = 20;
constexpr int kRuns = 3;

std::unique_ptr<TSound> FullPatch() {
  auto sound = std::unique_ptr<TSound>(Create<TSound>());
  SynthVoice& voice = sound->Voice;
  // Far beyond the 20 seconds rendered, so the notes do not run out and lighten the load during a
  // run.
  voice.Length = 1e6f;
  voice.Osc1Waveform = uint8_t(Osc1WaveformCode::Saw);
  voice.UseOsc2 = 1;
  voice.Osc2Waveform = uint8_t(Osc2WaveformCode::Square);
  voice.Osc2NoteModifier = 7.05f;
  voice.Osc2Volume = 0.5f;
  voice.UseFilter = 1;
  voice.FilterCutoff = 0.3f;
  voice.FilterQ = 0.6f;
  voice.Envelopes[0] = {.Active = 1, .AttackTime = 0.05f, .DecayTime = 0.2f, .SustainLevel = 0.7f, .ReleaseTime = 0.3f};
  voice.Envelopes[1] = {.Active = 1, .AttackTime = 0.5f, .DecayTime = 1, .SustainLevel = 0.2f, .ReleaseTime = 0.3f};
  voice.Lfos[0] = {.Active = 1, .IsBipolar = 1, .Style = uint8_t(LfoStyleCode::Sine), .Speed = 0.3f};
  voice.Lfos[1] = {.Active = 1, .Style = uint8_t(LfoStyleCode::Random), .Speed = 0.2f};
  // The numbers are source and destination codes: envelope 1 drives the volume, envelope 2 the
  // filter cutoff, LFO 1 the first oscillator's pitch and LFO 2 the pan.
  voice.Modulations[0] = {.Active = 1, .Source = 0, .Destination = 11, .Amount = 1};
  voice.Modulations[1] = {.Active = 1, .Source = 1, .Destination = 0, .Amount = 0.5f};
  voice.Modulations[2] = {.Active = 1, .Source = 2, .Destination = 9, .Amount = 0.2f};
  voice.Modulations[3] = {.Active = 1, .Source = 3, .Destination = 12, .Amount = 0.3f};
  return sound;
}

// Sets up channels and notes before the clock starts, so only clearing the buffer, locking and
// rendering are timed. The reset at the start gives each run the same starting state.
double SynthesizerSeconds() {
  SynthReset();
  for (SynthChannel& channel : Synth.Channels) {
    channel.Active = 1;
    channel.Volume = 0.5f;
    channel.UseDelay = 1;
    channel.DelayLength = 0.15f;
  }
  auto sound = FullPatch();
  for (int i = 0; i < kSynthVoiceCount; i++) {
    TNoteEmitEntry entry;
    entry.Voice = &sound->Voice;
    entry.NoteNr = float(36 + i);
    entry.VolumeScale = 1;
    // Two voices land on each channel: voices 0 and 16, notes 36 and 52, share channel 0. The
    // entry's Length stays 0, which keeps the patch's own length.
    entry.Channel = i % kSynthChannelCount;
    std::lock_guard lock(SynthLock());
    StartNote(entry, true);
  }
  std::vector<StereoFrame> out(kSynthMaxRenderFrames);
  const int64_t total = int64_t(kSecondsRendered * kSynthSampleRate);
  const double start = CpuSeconds();
  // 882000 frames in steps of 2205 make exactly 400 calls, so no partial block is needed.
  for (int64_t done = 0; done < total; done += kSynthMaxRenderFrames) {
    // Render adds to the buffer, so without this the blocks would pile up on each other.
    std::fill(out.begin(), out.end(), StereoFrame{});
    std::lock_guard lock(SynthLock());
    Render(out.data(), kSynthMaxRenderFrames);
  }
  const double seconds = CpuSeconds() - start;
  SynthReset();
  return seconds;
}

// The per-sample work alone, with nothing of the synthesizer's structure: two
// oscillators, the two-stage filter, panning, the mix and a per-channel echo.
struct PlainVoice {
  // A full cycle is 2^32, so unsigned overflow wraps the phase with no test.
  uint32_t phase1, phase2, increment1, increment2;
  float volume, s[4];
};

double PlainLoopSeconds() {
  std::vector<PlainVoice> voices(kSynthVoiceCount);
  for (int i = 0; i < kSynthVoiceCount; i++) {
    // Equal temperament with note 69 at 440 Hz: note 36 is 33 semitones lower, about 65.4 Hz, a
    // phase increment of about 6.37 million. The second oscillator runs at 1.5 times that, close
    // to the patch's 7.05 semitones.
    const double hertz = 440 * std::exp2((36 + i - 69) / 12.0);
    voices[size_t(i)] = {0,     0, uint32_t(hertz / 44100 * 4294967296.0), uint32_t(hertz * 1.5 / 44100 * 4294967296.0),
                         0.25f, {}};
  }
  std::vector<StereoFrame> echo(size_t(kSynthChannelCount) * kSynthDelayFrames);
  std::vector<StereoFrame> out(kSynthMaxRenderFrames), mix(kSynthMaxRenderFrames);
  std::vector<float> local(kSynthMaxRenderFrames);
  const int64_t total = int64_t(kSecondsRendered * kSynthSampleRate);
  // One write position serves all channels. Each channel steps its own copy, and the shared one
  // moves on only after the last channel has used it.
  int32_t write = 0;
  // The patch's cutoff and Q. The feedback gain is q + q / (1 - f), here about 1.457.
  const float f = 0.3f, g = 0.6f + 0.6f / 0.7f;
  const double start = CpuSeconds();
  for (int64_t done = 0; done < total; done += kSynthMaxRenderFrames) {
    std::fill(out.begin(), out.end(), StereoFrame{});
    for (int channel = 0; channel < kSynthChannelCount; channel++) {
      std::fill(mix.begin(), mix.end(), StereoFrame{});
      // Visits voices channel and channel + 16, the same pairing as in the synthesizer run.
      for (int v = channel; v < kSynthVoiceCount; v += kSynthChannelCount) {
        PlainVoice& voice = voices[size_t(v)];
        for (int i = 0; i < kSynthMaxRenderFrames; i++) {
          const float saw = float(int32_t(voice.phase1) / 65536) / 65536.0f - 1;
          const float square = int32_t(voice.phase2) < 0 ? -1.0f : 1.0f;
          voice.phase1 += voice.increment1;
          voice.phase2 += voice.increment2;
          voice.volume += 1e-9f;
          local[size_t(i)] = (saw + square * 0.5f) * voice.volume;
        }
        for (int i = 0; i < kSynthMaxRenderFrames; i++) {
          // The first stage takes feedback from the difference of the two stages. It must be
          // updated before the second, which follows its new value.
          voice.s[0] += f * ((voice.s[0] - voice.s[1]) * g + (local[size_t(i)] - voice.s[0]));
          voice.s[1] += f * (voice.s[0] - voice.s[1]);
          mix[size_t(i)].Left += voice.s[1] * 0.7f;
          mix[size_t(i)].Right += voice.s[1] * 0.6f;
        }
      }
      StereoFrame* buffer = &echo[size_t(channel) * kSynthDelayFrames];
      int32_t w = write;
      for (int i = 0; i < kSynthMaxRenderFrames; i++) {
        // Reads 6615 frames back, 0.15 s. Adding the buffer length first keeps the index from
        // going negative: a write position of 0 reads frame 81585.
        const StereoFrame r = buffer[(w + kSynthDelayFrames - 6615) % kSynthDelayFrames];
        const StereoFrame x = {r.Left * 0.25f + mix[size_t(i)].Left, r.Right * 0.25f + mix[size_t(i)].Right};
        // Stores the sum with the echo already in it, so each repeat returns at a quarter of the
        // level before.
        buffer[w] = x;
        w = (w + 1) % kSynthDelayFrames;
        out[size_t(i)].Left += x.Left * 0.5f;
        out[size_t(i)].Right += x.Right * 0.5f;
      }
    }
    write = (write + kSynthMaxRenderFrames) % kSynthDelayFrames;
  }
  const double seconds = CpuSeconds() - start;
  // Keep the result alive.
  if (out[7].Left == 12345.0f) std::puts("");
  return seconds;
}

// Keeps the fastest run, since other activity on the machine tends to add time rather than remove
// it. Every run calls the measure afresh, setup included.
template <class Measure>
double Best(Measure measure) {
  double best = 1e30;
  for (int run = 0; run < kRuns; run++) best = std::min(best, measure());
  return best;
}

}  // namespace
}  // namespace voxa

int main() {
  // Comes before the measurements because FullPatch makes its sound through Create.
  voxa::RegisterAllClasses();
  const double synth = voxa::Best(voxa::SynthesizerSeconds);
  const double plain = voxa::Best(voxa::PlainLoopSeconds);
  std::printf("%.0f s of sound, best of %d, CPU seconds:\n", voxa::kSecondsRendered, voxa::kRuns);
  // Seconds of sound per CPU second: 0.5 s spent on the 20 s rendered would print 40.
  std::printf("  synthesizer, full load   %.3f s  real-time factor %.0f\n", synth, voxa::kSecondsRendered / synth);
  std::printf("  plain C++ voice loop     %.3f s  real-time factor %.0f\n", plain, voxa::kSecondsRendered / plain);
  // Above 1 means the synthesizer used more CPU time than the plain loop.
  std::printf("  synthesizer / plain loop %.2f\n", synth / plain);
  return 0;
}
