/*
 * Turns queued or directly started notes into stereo frames, mixing through the channels of the
 * global Synth record. StartNote readies a voice, taken from the pool or the sound's own record,
 * and links it into a channel's list; Render walks those lists chunk by chunk, running source,
 * filter, pan, echo and volume in that order. When a control block fills, Render ages the voices,
 * recomputes modulation and pitch, and then advances the current song. Voice lists, block position
 * and scratch buffers are shared state, so Render, StartNote and the functions that detach voices
 * rely on SynthLock being held. Sample frames and voice records are borrowed from components,
 * which must have them forgotten here before freeing them.
 */
#include "audio/synth.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "audio/audio_components.h"
#include "core/typed_reference.h"
#include "math/random_noise.h"

namespace voxa {

// Constant-initialised, so the mixer may address it before any start-up code runs.
SynthState Synth = {
    .MasterVolume = 1,
    .Channels = {{.Active = 1, .Volume = 0.5f, .DelayLength = 0.1f},
                 {.Active = 1, .Volume = 0.5f, .DelayLength = 0.1f}},
    .GlobalLfos = {},
};

namespace {

constexpr double kTwoPow31 = 2147483648.0;
constexpr double kTwoPow32 = 4294967296.0;
// A channel quieter than this skips making its voices and its echo, though its voices still age
// and end on time.
constexpr float kSilentChannelVolume = 0.00001f;
constexpr float kEchoFeedback = 0.25f;
// One less than 2^30, a quarter of the 2^32 phase cycle: noise takes a new random value about four
// times per oscillator period.
constexpr int32_t kNoisePhaseDrop = 1073741823;

// A voice with Active 0 is free for the next note. Voices are linked into channel lists by
// pointer, so the array must not move.
SynthVoice pool[kSynthVoiceCount];
// Frames already rendered of the current control block, kept between Render calls because a device
// request rarely ends on a block boundary.
int blockPosition = 0;
// Notes waiting for FlushNoteQueue. QueueNote appends without taking the lock, so queueing belongs
// to one thread.
std::vector<TNoteEmitEntry> noteQueue;
// Records of sounds destroyed while notes of theirs waited in the queue (a model's
// OnRemove plays a sound of its own Definitions, and the model goes before the
// flush). A deque, so the queued notes' pointers hold while it grows; emptied by
// the flush.
std::deque<SynthVoice> orphanRecords;
TMusic* currentMusic = nullptr;
// Scratch for one channel at a time, reused by the next one; two renders at once would overwrite
// each other here.
StereoFrame channelMix[kSynthBlockLength];
// A non-null stand-by for SampleData with a count of 0: the voice stays in sample mode and is
// silent, where a null pointer would switch it to its oscillators.
const StereoFrame kNoFrames[1] = {};

// Denormals in the filter and echo tails would slow the mixing thread by orders of
// magnitude; flushing them to zero changes nothing audible.
class DenormalsOff {
 public:
#if defined(__SSE2__)
  // Sets the flush-to-zero and denormals-are-zero bits and keeps the rest of the control word,
  // which the destructor restores for the calling thread.
  DenormalsOff() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040); }
  ~DenormalsOff() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
#endif
};

int32_t Wrap(int64_t value) { return int32_t(uint32_t(uint64_t(value))); }

// Phases run round the full 32-bit range by design. Signed overflow is undefined in C++, so the
// sum is made in unsigned arithmetic.
int32_t AddWrapping(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

// Nearest, ties to even, keeping the low 32 bits of the integer.
int32_t RoundToInt32(double value) {
  if (!std::isfinite(value)) return 0;
  // Reducing modulo 2^32 first keeps the conversion to int64_t in range for huge values. A value
  // of exactly 2^32, one full cycle per frame, becomes 0.
  const double rounded = std::nearbyint(std::fmod(value, kTwoPow32));
  return Wrap(int64_t(rounded));
}

// Keeps the sign: 2.75 gives 0.75 and -1.25 gives -0.25.
float Fraction(float value) { return value - std::trunc(value); }

// 16-bit saw of a 32-bit phase: a ramp from -1.5 to -0.5.
float SawValue(int32_t phase) { return float(phase / 65536) / 65536.0f - 1.0f; }

SynthChannel* ChannelOf(int32_t index) {
  if (index < 0 || index >= kSynthChannelCount) return nullptr;
  return &Synth.Channels[index];
}

// Linking a record that is already in a list would overwrite its Next and corrupt that list, so
// StartNote asks here before playing by reference.
bool IsLinked(const SynthVoice* record) {
  for (const SynthChannel& channel : Synth.Channels)
    for (const SynthVoice* voice = channel.Voices; voice; voice = voice->Next)
      if (voice == record) return true;
  return false;
}

SynthVoice* FreePoolVoice() {
  for (SynthVoice& voice : pool)
    if (!voice.Active) return &voice;
  return nullptr;
}

// The pointer leads into this very voice, so it must be resolved again after a record is copied.
// An unknown code gives null, and such a modulation is skipped.
float* DestinationField(SynthVoice& voice, uint8_t destination) {
  using D = ModulationDestinationCode;
  switch (ModulationDestinationCode(destination)) {
    case D::FilterCutoff:
      return &voice.FilterCutoff;
    case D::FilterQ:
      return &voice.FilterQ;
    case D::NoteNr:
      return &voice.NoteNr;
    case D::Lfo1Speed:
      return &voice.Lfos[0].Speed;
    case D::Lfo2Speed:
      return &voice.Lfos[1].Speed;
    case D::Modulation1Amount:
      return &voice.Modulations[0].Amount;
    case D::Modulation2Amount:
      return &voice.Modulations[1].Amount;
    case D::Modulation3Amount:
      return &voice.Modulations[2].Amount;
    case D::Modulation4Amount:
      return &voice.Modulations[3].Amount;
    case D::Osc1NoteModifier:
      return &voice.Osc1NoteModifier;
    case D::Osc2NoteModifier:
      return &voice.Osc2NoteModifier;
    case D::Volume:
      return &voice.Volume;
    case D::Pan:
      return &voice.Pan;
    case D::Osc2Volume:
      return &voice.Osc2Volume;
    case D::Osc1PW:
      return &voice.Osc1PW;
  }
  return nullptr;
}

// The destination's new value from the scaled source value c and the start value b.
float DestinationValue(uint8_t destination, float b, float c) {
  using D = ModulationDestinationCode;
  switch (ModulationDestinationCode(destination)) {
    case D::FilterCutoff:
    case D::FilterQ:
      // The ceiling of 0.99 leaves FeedbackOf a divisor of about 0.01 or more; a cutoff of 1 would
      // divide by zero.
      return std::clamp(b + c, 0.0f, 0.99f);
    case D::NoteNr:
      // Full scale is two octaves: an amount of 0.5 with a source value of 1 raises the note by 12
      // semitones.
      return b + 24 * c;
    case D::Osc1NoteModifier:
    case D::Osc2NoteModifier:
      return b + c;
    case D::Volume:
    case D::Osc2Volume:
      // Levels are scaled, not shifted: a start value of 0.5 and a source of 0.8 give 0.4, and a
      // source of 0 silences.
      return std::clamp(b * c, 0.0f, 1.0f);
    case D::Osc1PW:
      return std::clamp(b + c, -1.0f, 1.0f);
    default:
      // Takes in pan, LFO speeds and modulation amounts. For pan the range matters, since
      // UpdatePitch takes square roots of Pan and 1 - Pan.
      return std::clamp(b + c, 0.0f, 1.0f);
  }
}

// With ahead set, envelopes are read from the copies that run one control step in front. LFOs have
// no such copy and give the same value both times.
float SourceValue(const SynthVoice& voice, uint8_t source, bool ahead) {
  using S = ModulationSourceCode;
  switch (ModulationSourceCode(source)) {
    case S::Envelope1:
      return (ahead ? voice.EnvelopesAhead : voice.Envelopes)[0].Value;
    case S::Envelope2:
      return (ahead ? voice.EnvelopesAhead : voice.Envelopes)[1].Value;
    case S::Lfo1:
      return voice.Lfos[0].Value;
    case S::Lfo2:
      return voice.Lfos[1].Value;
    case S::GlobalLfo1:
      return Synth.GlobalLfos[0].Value;
    case S::GlobalLfo2:
      return Synth.GlobalLfos[1].Value;
  }
  return 0;
}

// Sources advance before the modulations read them. A dt of 0 evaluates the targets without moving
// time, which is how StartNote sets the first values.
void UpdateModulation(SynthVoice& voice, float dt) {
  for (SynthEnvelope& envelope : voice.Envelopes)
    if (envelope.Active) AdvanceEnvelope(envelope, voice, dt);
  for (SynthEnvelope& envelope : voice.EnvelopesAhead)
    if (envelope.Active) AdvanceEnvelope(envelope, voice, dt);
  for (SynthLfo& lfo : voice.Lfos)
    if (lfo.Active) AdvanceLfo(lfo, dt);
  for (SynthModulation& modulation : voice.Modulations) {
    if (!modulation.Active || !modulation.Target) continue;
    const float now = SourceValue(voice, modulation.Source, false) * modulation.Amount;
    *modulation.Target = DestinationValue(modulation.Destination, modulation.BaseValue, now);
    const float ahead = SourceValue(voice, modulation.Source, true) * modulation.Amount;
    const float next = DestinationValue(modulation.Destination, modulation.BaseValue, ahead);
    // The target glides to its look-ahead value over one block. With a start volume of 0.5, amount
    // 1 and an envelope going from 0.2 to 0.641, it runs from 0.1 to 0.3205, a step of 0.0005 over
    // 441 frames.
    modulation.Step = (next - *modulation.Target) / float(kSynthBlockLength);
  }
}

void EndVoice(SynthVoice& voice) {
  voice.Active = 0;
  // A voice played by reference is the sound's own record, so modulated fields go back to their
  // start values; otherwise the next note would start from wherever this one stopped.
  for (SynthModulation& modulation : voice.Modulations)
    if (modulation.Active && modulation.Target) *modulation.Target = modulation.BaseValue;
  for (SynthLfo& lfo : voice.Lfos) {
    lfo.Value = 0;
    lfo.Phase = 0;
  }
  // This cuts the link to the rest of the list, so callers must take the voice out of its channel
  // first.
  voice.Next = nullptr;
}

void AttachSample(SynthVoice& voice, bool mayProduceSamples) {
  TSample& sample = *voice.Sample;
  // GetData may run producers and change FrameCount, so it comes before the count is read. When
  // producing is not allowed, a sample without frames yet plays as silence.
  const StereoFrame* frames = mayProduceSamples ? sample.GetData() : sample.Frames;
  voice.SampleData = frames && sample.FrameCount > 0 ? frames : kNoFrames;
  voice.SampleCount = frames ? sample.FrameCount : 0;
  voice.SamplePosition = 0;
}

StereoFrame SampleFrame(SynthVoice& voice) {
  const int32_t count = voice.SampleCount;
  const float position = voice.SamplePosition;
  // Written as a negation so that a NaN position also ends in silence and never reaches the
  // integer conversion.
  if (!(position < float(count))) return {};
  const int32_t i = int32_t(position);
  const float f = position - float(i);
  const StereoFrame& a = voice.SampleData[i];
  // The last frame blends into the first one. With 4 frames and position 3.25 the result is 0.75
  // of frame 3 plus 0.25 of frame 0.
  const StereoFrame& b = voice.SampleData[i + 1 < count ? i + 1 : 0];
  voice.SamplePosition += voice.SampleStep;
  // The overshoot is dropped: with 100 frames, step 1.5 and repeat position 20, position 99 moves
  // to 100.5 and then to exactly 20. A negative repeat position leaves it past the end, silent
  // until the voice's Length is up.
  if (voice.SamplePosition >= float(count) && voice.SampleRepeatPosition >= 0)
    voice.SamplePosition = float(voice.SampleRepeatPosition);
  return {(1 - f) * a.Left + f * b.Left, (1 - f) * a.Right + f * b.Right};
}

// The per-sample modulation steps. Only the volume and the oscillator 2 level are
// read while samples are made; the other targets take their steps after the loop,
// in the same order, so every field ends with the same additions.
struct VoiceSteps {
  // Each modulation adds one step at most, so these arrays of four must grow along with
  // SynthVoice::Modulations.
  float volume[4];
  int volumeCount = 0;
  float osc2Volume[4];
  int osc2VolumeCount = 0;
  // Other targets, each with its steps in modulation order.
  float* otherTargets[4];
  float otherSteps[4][4];
  int otherStepCounts[4] = {};
  int otherCount = 0;

  explicit VoiceSteps(SynthVoice& voice) {
    for (SynthModulation& modulation : voice.Modulations) {
      if (!modulation.Active || !modulation.Target) continue;
      if (modulation.Target == &voice.Volume) {
        volume[volumeCount++] = modulation.Step;
      } else if (modulation.Target == &voice.Osc2Volume) {
        osc2Volume[osc2VolumeCount++] = modulation.Step;
      } else {
        AddOther(modulation.Target, modulation.Step);
      }
    }
  }
  void AddOther(float* target, float step) {
    // Modulations of the same field share a slot, so their steps are added in turn to one running
    // value instead of overwriting each other's result.
    int slot = 0;
    while (slot < otherCount && otherTargets[slot] != target) slot++;
    if (slot == otherCount) otherTargets[otherCount++] = target;
    otherSteps[slot][otherStepCounts[slot]++] = step;
  }
  void StepOthers(int k) const;
};

float StepValue(float value, const float* steps, int count) {
  // Added one by one, not as a ready-made sum, because float rounding depends on the order of
  // additions.
  for (int m = 0; m < count; m++) value += steps[m];
  return value;
}

void VoiceSteps::StepOthers(int k) const {
  bool oneStepEach = true;
  for (int slot = 0; slot < otherCount; slot++) oneStepEach = oneStepEach && otherStepCounts[slot] == 1;
  // Also taken when there are no other targets: the unused lanes add zeros and nothing is written
  // back.
  if (oneStepEach) {
    // Up to four independent sums side by side.
    float value[4] = {}, step[4] = {};
    for (int slot = 0; slot < otherCount; slot++) {
      value[slot] = *otherTargets[slot];
      step[slot] = otherSteps[slot][0];
    }
    for (int i = 0; i < k; i++) {
      value[0] += step[0];
      value[1] += step[1];
      value[2] += step[2];
      value[3] += step[3];
    }
    for (int slot = 0; slot < otherCount; slot++) *otherTargets[slot] = value[slot];
    return;
  }
  for (int slot = 0; slot < otherCount; slot++) {
    float value = *otherTargets[slot];
    for (int i = 0; i < k; i++) value = StepValue(value, otherSteps[slot], otherStepCounts[slot]);
    *otherTargets[slot] = value;
  }
}

float Oscillator2Value(uint8_t waveform, int32_t& phase, int32_t increment) {
  const int32_t current = phase;
  // The value returned belongs to the phase before the advance, so the first frame of a note
  // sounds at the stored phase.
  phase = AddWrapping(current, increment);
  switch (Osc2WaveformCode(waveform)) {
    case Osc2WaveformCode::Square:
      return current < 0 ? -1.0f : 1.0f;
    case Osc2WaveformCode::Saw:
      return SawValue(current);
  }
  return 0;
}

// Oscillator 1 of one waveform; noise keeps `held` (the previous output) between draws.
template <Osc1WaveformCode Waveform>
float Oscillator1Value(int32_t& phase, int32_t threshold, float held) {
  // The threshold sets the share of the cycle spent at -1: at 0 it is half, and at 2^30 (pulse
  // width 0.5) it is three quarters.
  if constexpr (Waveform == Osc1WaveformCode::Square) return phase < threshold ? -1.0f : 1.0f;
  if constexpr (Waveform == Osc1WaveformCode::Saw) return SawValue(phase);
  if constexpr (Waveform == Osc1WaveformCode::Sine) return std::sin(float(phase) * float(M_PI / kTwoPow31));
  if constexpr (Waveform == Osc1WaveformCode::Noise) {
    // At 440 Hz the phase gains about 42.9 million per frame, so after a drop of 2^30 it takes
    // roughly 25 frames to reach 0 and draw again.
    if (phase >= 0) {
      phase = AddWrapping(phase, -kNoisePhaseDrop);
      return 2 * RandomFloat() - 1;
    }
  }
  return held;
}

template <Osc1WaveformCode Waveform>
void RenderOscillators(SynthVoice& voice, const VoiceSteps& steps, StereoFrame* local, int k) {
  int32_t phase1 = voice.Osc1Phase, phase2 = voice.Osc2Phase;
  const int32_t increment1 = voice.Osc1Increment, increment2 = voice.Osc2Increment;
  const int32_t threshold = voice.Osc1PulseThreshold;
  const bool sync = voice.HardSync, useOsc2 = voice.UseOsc2;
  const uint8_t waveform2 = voice.Osc2Waveform;
  float volume = voice.Volume, osc2Volume = voice.Osc2Volume;
  // The phase one frame back is rebuilt from the increment, since the voice does not store it; a
  // sync wrap on a chunk boundary is thus still noticed.
  int32_t previousPhase = AddWrapping(phase1, -increment1);
  float held = 0;
  for (int i = 0; i < k; i++) {
    held = Oscillator1Value<Waveform>(phase1, threshold, held);
    if (sync) {
      // Passing from positive to negative means oscillator 1 wrapped. Oscillator 2 takes over its
      // phase, overshoot included, so both restart from the same point.
      if (previousPhase > 0 && phase1 < 0) phase2 = phase1;
      previousPhase = phase1;
    }
    phase1 = AddWrapping(phase1, increment1);
    if (useOsc2) held += Oscillator2Value(waveform2, phase2, increment2) * osc2Volume;
    // The held value carries the volume too, so noise fades between draws: at volume 0.5 a draw of
    // 0.8 gives 0.4, then 0.2, until the next draw.
    held *= volume;
    local[i] = {held, held};
    volume = StepValue(volume, steps.volume, steps.volumeCount);
    osc2Volume = StepValue(osc2Volume, steps.osc2Volume, steps.osc2VolumeCount);
  }
  // The locals go back into the voice here, before PrepareVoice steps the other targets and before
  // the next chunk reads them.
  voice.Osc1Phase = phase1;
  voice.Osc2Phase = phase2;
  voice.Volume = volume;
  voice.Osc2Volume = osc2Volume;
}

void RenderSamplePlayback(SynthVoice& voice, const VoiceSteps& steps, StereoFrame* local, int k) {
  for (int i = 0; i < k; i++) {
    const StereoFrame frame = SampleFrame(voice);
    local[i] = {frame.Left * voice.Volume, frame.Right * voice.Volume};
    voice.Volume = StepValue(voice.Volume, steps.volume, steps.volumeCount);
    // Sample playback doesn't use this level, but stepping it leaves the field where an oscillator
    // voice would have it.
    voice.Osc2Volume = StepValue(voice.Osc2Volume, steps.osc2Volume, steps.osc2VolumeCount);
  }
}

void RenderSource(SynthVoice& voice, const VoiceSteps& steps, StereoFrame* local, int k) {
  using W = Osc1WaveformCode;
  // Tested by pointer alone, so a voice whose frames were taken away stays here and is silent.
  if (voice.SampleData) return RenderSamplePlayback(voice, steps, local, k);
  switch (voice.GetOsc1Waveform()) {
    case W::Square:
      return RenderOscillators<W::Square>(voice, steps, local, k);
    case W::Saw:
      return RenderOscillators<W::Saw>(voice, steps, local, k);
    case W::Noise:
      return RenderOscillators<W::Noise>(voice, steps, local, k);
    case W::Sine:
      return RenderOscillators<W::Sine>(voice, steps, local, k);
  }
  // Other waveforms make no new value: the held value, 0 at the start of a call.
  RenderOscillators<Osc1WaveformCode(255)>(voice, steps, local, k);
}

// Both channels in one pass: two independent recurrences keep the processor busy.
void Filter(StereoFrame* frames, int k, float f, float g, float* state) {
  // Two low-pass stages in series with feedback g on their difference; state holds left 1, right
  // 1, left 2, right 2.
  float left1 = state[0], right1 = state[1], left2 = state[2], right2 = state[3];
  for (int i = 0; i < k; i++) {
    left1 = left1 + f * ((left1 - left2) * g + (frames[i].Left - left1));
    right1 = right1 + f * ((right1 - right2) * g + (frames[i].Right - right1));
    // The second stage reads the first stage's new value. From rest with f 0.5, g 0 and a steady
    // input of 1, the output goes 0.25, then 0.5.
    left2 = left2 + f * (left1 - left2);
    right2 = right2 + f * (right1 - right2);
    frames[i] = {left2, right2};
  }
  state[0] = left1;
  state[1] = right1;
  state[2] = left2;
  state[3] = right2;
}

// Oscillator voices are mono: while both channels' filter states agree, one
// channel is filtered and copied, with the same result.
void FilterMono(StereoFrame* frames, int k, float f, float g, float* state) {
  float s1 = state[0], s2 = state[2];
  for (int i = 0; i < k; i++) {
    s1 = s1 + f * ((s1 - s2) * g + (frames[i].Left - s1));
    s2 = s2 + f * (s1 - s2);
    frames[i] = {s2, s2};
  }
  // Both channels are written so that FiltersMono still finds them equal at the next chunk.
  state[0] = state[1] = s1;
  state[2] = state[3] = s2;
}

// Sample voices may differ left and right, so they take the stereo filter whatever their state.
bool FiltersMono(const SynthVoice& voice) {
  const float* state = voice.FilterState;
  return !voice.SampleData && state[0] == state[1] && state[2] == state[3];
}

float FeedbackOf(const SynthVoice& voice) {
  const float q = voice.FilterQ;
  // Resonance grows as the cutoff opens: q 0.5 gives 1 at cutoff 0 and 2.5 at cutoff 0.75.
  return q + q / (1 - voice.FilterCutoff);
}

void FilterVoice(SynthVoice& voice, StereoFrame* frames, int k) {
  if (FiltersMono(voice))
    FilterMono(frames, k, voice.FilterCutoff, FeedbackOf(voice), voice.FilterState);
  else
    Filter(frames, k, voice.FilterCutoff, FeedbackOf(voice), voice.FilterState);
}

// A voice's sound for one chunk, before the filter and the mix.
struct PreparedVoice {
  SynthVoice* voice;
  StereoFrame frames[kSynthBlockLength];
};

// Voices prepared per chunk; more than this (only sounds played by reference can
// add voices beyond the pool) are made one at a time while mixing.
constexpr int kPreparedVoices = 64;
PreparedVoice prepared[kPreparedVoices];
int preparedCount = 0;

void PrepareVoice(SynthVoice& voice, StereoFrame* frames, int k) {
  const VoiceSteps steps(voice);
  RenderSource(voice, steps, frames, k);
  // Stepping comes before filtering, so the filter uses the cutoff and Q reached at the chunk's
  // end. Pan gains and oscillator increments come from UpdatePitch and hold until the next control
  // step.
  steps.StepOthers(k);
}

#if defined(__SSE2__)
// Four mono voices' filters side by side, each lane doing exactly what FilterMono does.
void FilterFourMono(PreparedVoice* const* group, int k) {
  alignas(16) float s1[4], s2[4], f[4], g[4];
  for (int lane = 0; lane < 4; lane++) {
    const SynthVoice& voice = *group[lane]->voice;
    s1[lane] = voice.FilterState[0];
    s2[lane] = voice.FilterState[2];
    f[lane] = voice.FilterCutoff;
    g[lane] = FeedbackOf(voice);
  }
  __m128 v1 = _mm_load_ps(s1), v2 = _mm_load_ps(s2);
  const __m128 vf = _mm_load_ps(f), vg = _mm_load_ps(g);
  StereoFrame *a = group[0]->frames, *b = group[1]->frames, *c = group[2]->frames, *d = group[3]->frames;
  alignas(16) float y[4];
  for (int i = 0; i < k; i++) {
    // _mm_set_ps takes the highest lane first, so group[0] lands in lane 0, matching the arrays
    // loaded above and the stores below.
    const __m128 x = _mm_set_ps(d[i].Left, c[i].Left, b[i].Left, a[i].Left);
    v1 = _mm_add_ps(v1, _mm_mul_ps(vf, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(v1, v2), vg), _mm_sub_ps(x, v1))));
    v2 = _mm_add_ps(v2, _mm_mul_ps(vf, _mm_sub_ps(v1, v2)));
    _mm_store_ps(y, v2);
    a[i] = {y[0], y[0]};
    b[i] = {y[1], y[1]};
    c[i] = {y[2], y[2]};
    d[i] = {y[3], y[3]};
  }
  _mm_store_ps(s1, v1);
  _mm_store_ps(s2, v2);
  for (int lane = 0; lane < 4; lane++) {
    float* state = group[lane]->voice->FilterState;
    state[0] = state[1] = s1[lane];
    state[2] = state[3] = s2[lane];
  }
}
#endif

void FilterPreparedVoices(int k) {
  PreparedVoice* group[4];
  int grouped = 0;
  for (int i = 0; i < preparedCount; i++) {
    SynthVoice& voice = *prepared[i].voice;
    if (!voice.UseFilter) continue;
#if defined(__SSE2__)
    // Mono voices collect in fours and stereo ones are filtered at once. Each voice has its own
    // state and frames, so the order among voices doesn't change the result.
    if (FiltersMono(voice)) {
      group[grouped++] = &prepared[i];
      if (grouped == 4) {
        FilterFourMono(group, k);
        grouped = 0;
      }
      continue;
    }
#endif
    FilterVoice(voice, prepared[i].frames, k);
  }
  // The one to three mono voices left over from the last group.
  for (int i = 0; i < grouped; i++) FilterVoice(*group[i]->voice, group[i]->frames, k);
}

void MixVoice(const SynthVoice& voice, const StereoFrame* frames, StereoFrame* mix, int k) {
  const float panLeft = voice.PanLeft, panRight = voice.PanRight;
  for (int i = 0; i < k; i++) {
    mix[i].Left += frames[i].Left * panLeft;
    mix[i].Right += frames[i].Right * panRight;
  }
}

// The path for voices beyond the prepared ones: source, steps and filter run in the same order as
// in PrepareVoices.
void RenderVoice(SynthVoice& voice, StereoFrame* mix, int k) {
  StereoFrame local[kSynthBlockLength];
  PrepareVoice(voice, local, k);
  if (voice.UseFilter) FilterVoice(voice, local, k);
  MixVoice(voice, local, mix, k);
}

void FeedEcho(SynthChannel& channel, StereoFrame* mix, int k) {
  // Without a buffer, as when its allocation failed, the channel plays dry.
  if (!channel.DelayBuffer) return;
  for (int i = 0; i < k; i++) {
    // Read before write: with a delay of 0 both positions are equal, and this frame is still the
    // one written a whole buffer length ago.
    const StereoFrame r = channel.DelayBuffer[channel.DelayReadPos];
    const StereoFrame w = {r.Left * kEchoFeedback + mix[i].Left, r.Right * kEchoFeedback + mix[i].Right};
    channel.DelayBuffer[channel.DelayWritePos] = w;
    // The sum is both heard and stored, so a single pulse of 1 returns as 0.25, then 0.0625. It is
    // stored before the channel volume, which therefore scales the echo tail too.
    mix[i] = w;
    if (++channel.DelayWritePos == kSynthDelayFrames) channel.DelayWritePos = 0;
    if (++channel.DelayReadPos == kSynthDelayFrames) channel.DelayReadPos = 0;
  }
}

// A channel's settings as one chunk renders it. The main thread writes them at
// any moment, without the lock. Each is read once, when the chunk begins, and the
// whole chunk (which voices are made, mixed, echoed and scaled) follows that one
// reading: a change is heard from the next chunk, at most 441 frames (10 ms) later,
// and never splits a chunk into a part made with the old settings and a part mixed
// with the new ones.
struct ChunkChannel {
  bool renders;  // active, with voices or an echo
  bool sounds;   // loud enough to be made at all
  bool useDelay;
  float volume;
};

ChunkChannel chunkChannels[kSynthChannelCount];

void ReadChunkSettings() {
  for (int i = 0; i < kSynthChannelCount; i++) {
    SynthChannel& channel = Synth.Channels[i];
    ChunkChannel& settings = chunkChannels[i];
    settings.useDelay = ReadSetting(channel.UseDelay) != 0;
    settings.volume = ReadSetting(channel.Volume);
    // The voice list is read plainly, unlike the settings, because it changes under the lock that
    // rendering holds. A channel with echo on renders without voices so that its tail can ring
    // out.
    settings.renders = ReadSetting(channel.Active) && (channel.Voices || settings.useDelay);
    settings.sounds = settings.volume >= kSilentChannelVolume;
  }
}

// Every voice's source, in channel and list order (noise draws from the shared
// generator in that order), then every filter, several voices at a time.
void PrepareVoices(int k) {
  preparedCount = 0;
  for (int i = 0; i < kSynthChannelCount; i++) {
    if (!chunkChannels[i].renders || !chunkChannels[i].sounds) continue;
    // Preparation stops after 64 voices over all channels together; RenderChannel makes the others
    // itself.
    for (SynthVoice* voice = Synth.Channels[i].Voices; voice && preparedCount < kPreparedVoices; voice = voice->Next) {
      prepared[preparedCount].voice = voice;
      PrepareVoice(*voice, prepared[preparedCount++].frames, k);
    }
  }
  FilterPreparedVoices(k);
}

void RenderChannel(SynthChannel& channel, const ChunkChannel& settings, int k, int& next) {
  std::fill_n(channelMix, k, StereoFrame{});
  // The mix is already cleared, so the channel adds silence, and its echo positions stand still
  // meanwhile.
  if (!settings.sounds) return;
  for (SynthVoice* voice = channel.Voices; voice; voice = voice->Next) {
    // Channels and voices are walked in the same order as in PrepareVoices, so one cursor pairs
    // each voice with its prepared frames. After the last prepared voice the cursor stops
    // matching.
    if (next < preparedCount && prepared[next].voice == voice)
      MixVoice(*voice, prepared[next++].frames, channelMix, k);
    else
      RenderVoice(*voice, channelMix, k);
  }
  if (settings.useDelay) FeedEcho(channel, channelMix, k);
  const float volume = settings.volume;
  for (int i = 0; i < k; i++) {
    channelMix[i].Left *= volume;
    channelMix[i].Right *= volume;
  }
}

void RenderChunk(StereoFrame* out, int k) {
  ReadChunkSettings();
  const float masterVolume = ReadSetting(Synth.MasterVolume);
  PrepareVoices(k);
  int next = 0;
  for (int c = 0; c < kSynthChannelCount; c++) {
    if (!chunkChannels[c].renders) continue;
    RenderChannel(Synth.Channels[c], chunkChannels[c], k, next);
    for (int i = 0; i < k; i++) {
      // Frames are added to what out holds, so whoever calls Render must clear the buffer first.
      out[i].Left += channelMix[i].Left;
      out[i].Right += channelMix[i].Right;
    }
  }
  // A master volume of 1 or more leaves the sum as it is; the setting attenuates but never
  // amplifies.
  if (masterVolume < 1) {
    for (int i = 0; i < k; i++) {
      out[i].Left *= masterVolume;
      out[i].Right *= masterVolume;
    }
  }
}

// The echo delay in frames, reduced into the buffer so any setting reads inside it.
int32_t EchoDelayFrames(float delayLength) {
  const double frames = std::trunc(double(delayLength) * kSynthDelayFrames);
  if (!std::isfinite(frames)) return 0;
  // A setting of 1.25 buffers gives a quarter of one. fmod keeps the sign, so a negative setting
  // gives a negative delay, which BlockUpdate folds back into the buffer.
  return int32_t(std::fmod(frames, double(kSynthDelayFrames)));
}

void AgeVoices(SynthChannel& channel) {
  // Walking the links, not the voices, lets an ended voice be unhooked from the head or the middle
  // of the list alike.
  SynthVoice** link = &channel.Voices;
  while (SynthVoice* voice = *link) {
    if (voice->Time >= voice->Length) {
      *link = voice->Next;
      EndVoice(*voice);
      continue;
    }
    // The last step is cut short to end at Length. A 25 ms note at 10 ms steps passes 10, 20 and
    // 25 ms, and is removed at the update after that.
    const float dt = std::min(kSynthControlStep, voice->Length - voice->Time);
    voice->Time += dt;
    // Modulation reads the new time, and UpdatePitch reads the note, pan and pulse width that
    // modulation has just set.
    UpdateModulation(*voice, dt);
    UpdatePitch(*voice);
    link = &voice->Next;
  }
}

void BlockUpdate() {
  for (SynthChannel& channel : Synth.Channels) {
    // On an inactive channel the voices neither sound nor age; they go on from the same place when
    // it is switched on again.
    if (!ReadSetting(channel.Active) || !channel.Voices) continue;
    if (ReadSetting(channel.UseDelay)) {
      int32_t read = channel.DelayWritePos - EchoDelayFrames(ReadSetting(channel.DelayLength));
      while (read < 0) read += kSynthDelayFrames;
      channel.DelayReadPos = read % kSynthDelayFrames;
    }
    for (SynthLfo& lfo : Synth.GlobalLfos)
      if (lfo.Active) AdvanceLfo(lfo, kSynthControlStep);
    AgeVoices(channel);
  }
}

}  // namespace

void SynthInit() {
  // Existing buffers are kept, so a second call does no harm. calloc hands them out zeroed, which
  // is silence.
  for (SynthChannel& channel : Synth.Channels)
    if (!channel.DelayBuffer)
      channel.DelayBuffer = static_cast<StereoFrame*>(std::calloc(kSynthDelayFrames, sizeof(StereoFrame)));
}

void SynthShutdown() {
  // Held so that no render is inside FeedEcho while its buffer is freed.
  std::lock_guard lock(SynthLock());
  noteQueue.clear();
  noteQueue.shrink_to_fit();
  orphanRecords.clear();
  for (SynthChannel& channel : Synth.Channels) {
    std::free(channel.DelayBuffer);
    channel.DelayBuffer = nullptr;
  }
}

void SynthSilence() {
  std::lock_guard lock(SynthLock());
  for (SynthChannel& channel : Synth.Channels) {
    while (SynthVoice* voice = channel.Voices) {
      channel.Voices = voice->Next;
      EndVoice(*voice);
    }
    if (channel.DelayBuffer) std::fill_n(channel.DelayBuffer, kSynthDelayFrames, StereoFrame{});
    channel.DelayWritePos = channel.DelayReadPos = 0;
  }
  // Done after the lists are emptied: resetting a linked voice would clear its Next and lose the
  // rest of its channel.
  for (SynthVoice& voice : pool) voice = SynthVoice();
  for (SynthLfo& lfo : Synth.GlobalLfos) lfo.Value = lfo.Phase = 0;
  blockPosition = 0;
  noteQueue.clear();
  orphanRecords.clear();
  currentMusic = nullptr;
}

void SynthReset() {
  SynthSilence();
  std::lock_guard lock(SynthLock());
  // Restores the start values of Synth but keeps the delay buffers, which remain in use. Two
  // channels are on and the others are off at volume 0.
  for (int i = 0; i < kSynthChannelCount; i++) {
    SynthChannel& channel = Synth.Channels[i];
    channel.Active = i < 2;
    channel.Volume = i < 2 ? 0.5f : 0;
    channel.DelayLength = i < 2 ? 0.1f : 0;
    channel.UseDelay = 0;
  }
  Synth.MasterVolume = 1;
  for (SynthLfo& lfo : Synth.GlobalLfos) lfo = SynthLfo();
}

std::recursive_mutex& SynthLock() {
  // Recursive because a holder may come back for it: FlushNoteQueue keeps it while a sample is
  // produced, and the scripts this runs can call functions that lock again.
  static std::recursive_mutex lock;
  return lock;
}

// The entry keeps a pointer to the sound's record until the flush. ForgetVoiceRecord and
// ForgetSample must be called before that record or its sample goes away.
void QueueNote(const TNoteEmitEntry& entry) { noteQueue.push_back(entry); }

void FlushNoteQueue() {
  if (noteQueue.empty()) return;
  std::lock_guard lock(SynthLock());
  // By index, on a copy: producing a sample runs scripts, which may queue notes.
  for (size_t i = 0; i < noteQueue.size(); i++) {
    const TNoteEmitEntry entry = noteQueue[i];
    // The result is ignored: a note that finds no free voice or no active channel is dropped, not
    // tried again.
    StartNote(entry, true);
  }
  noteQueue.clear();
  // Cleared after the last note has started, since queued entries may point into these records; by
  // then the pool voices hold their own copies.
  orphanRecords.clear();
}

void DropNoteQueue() {
  noteQueue.clear();
  orphanRecords.clear();
}

// Links the voice into a list that Render walks, so the lock must be held. Returns false, with
// nothing started, for a bad or inactive channel, a missing record or no free voice.
bool StartNote(const TNoteEmitEntry& entry, bool mayProduceSamples) {
  SynthChannel* channel = ChannelOf(entry.Channel);
  if (!channel || !ReadSetting(channel->Active) || !entry.Voice) return false;
  SynthVoice* voice = entry.Voice;
  if (entry.ByReference) {
    // One record can sound once at a time, so a second note by reference is refused while the
    // first still plays.
    if (voice->Active || IsLinked(voice)) return false;
  } else {
    voice = FreePoolVoice();
    if (!voice) return false;
    *voice = *entry.Voice;
  }
  voice->Time = 0;
  voice->Active = 1;
  voice->NoteNr = entry.NoteNr;
  // A length of 0 keeps the patch's own Length.
  if (entry.Length != 0) voice->Length = entry.Length;
  // Scaled before the start values are taken below, so that volume modulation works from the
  // scaled level.
  voice->Volume *= entry.VolumeScale;
  for (int i = 0; i < 2; i++) voice->EnvelopesAhead[i] = voice->Envelopes[i];
  for (int i = 0; i < 2; i++) voice->Envelopes[i].State = voice->EnvelopesAhead[i].State = 0;
  // Puts these copies one control step in front of the real envelopes, the lead from which
  // UpdateModulation works out its steps.
  for (SynthEnvelope& envelope : voice->EnvelopesAhead) AdvanceEnvelope(envelope, *voice, kSynthControlStep);
  // The record may bring a pointer from an earlier note; left in place it would keep the voice in
  // sample mode.
  voice->SampleData = nullptr;
  // A sound whose Sample was set to another class plays its oscillators alone.
  if (voice->Sample && !Referenced(voice->Sample)) voice->Sample = nullptr;
  if (voice->Sample) AttachSample(*voice, mayProduceSamples);
  for (SynthModulation& modulation : voice->Modulations) {
    if (!modulation.Active) continue;
    // Resolved after the copy above, so the pointer leads into this voice. All start values are
    // gathered before UpdateModulation writes to any target, so none is taken from a modulated
    // field.
    modulation.Target = DestinationField(*voice, modulation.Destination);
    if (modulation.Target) modulation.BaseValue = *modulation.Target;
  }
  UpdateModulation(*voice, 0);
  UpdatePitch(*voice);
  // Linked last, once the voice is complete; new voices go to the head of the list.
  voice->Next = channel->Voices;
  channel->Voices = voice;
  return true;
}

void Render(StereoFrame* out, int n) {
  [[maybe_unused]] DenormalsOff denormalsOff;
  int done = 0;
  while (done < n) {
    // Chunks end at block boundaries. With 400 of 441 frames done, a request for 1000 is made as
    // 41, 441, 441 and 77, with an update after each of the first three.
    const int k = std::min(n - done, kSynthBlockLength - blockPosition);
    RenderChunk(out + done, k);
    done += k;
    blockPosition += k;
    if (blockPosition < kSynthBlockLength) break;
    blockPosition = 0;
    BlockUpdate();
    // The song advances after the voices have aged, so a note it starts now is not aged before its
    // first frame. The pointer is read again at each block end because the song may stop.
    if (currentMusic) AdvanceMusic(*currentMusic, kSynthControlStep);
  }
}

void RenderLocked(StereoFrame* out, int64_t n) {
  std::fill_n(out, n, StereoFrame{});
  std::lock_guard lock(SynthLock());
  for (int64_t done = 0; done < n; done += kSynthMaxRenderFrames)
    Render(out + done, int(std::min<int64_t>(kSynthMaxRenderFrames, n - done)));
}

// Render follows this pointer at block ends, so change it under the lock and clear it before the
// song is destroyed.
void SetCurrentMusic(TMusic* music) { currentMusic = music; }

TMusic* GetCurrentMusic() { return currentMusic; }

// To be called before the frames are freed. Voices playing them go silent but keep their place and
// end at their usual time.
void ForgetSampleFrames(const StereoFrame* frames) {
  if (!frames) return;
  auto forget = [frames](SynthVoice& voice) {
    if (voice.SampleData != frames) return;
    voice.SampleData = kNoFrames;
    voice.SampleCount = 0;
  };
  for (SynthVoice& voice : pool) forget(voice);
  // Reaches voices played by reference, which lie outside the pool.
  for (SynthChannel& channel : Synth.Channels)
    for (SynthVoice* voice = channel.Voices; voice; voice = voice->Next) forget(*voice);
}

void ForgetSample(const TSample* sample) {
  if (!sample) return;
  auto forget = [sample](SynthVoice& voice) {
    if (voice.Sample != sample) return;
    voice.Sample = nullptr;
    // Still in sample mode, now without frames: silent until the note ends.
    if (voice.SampleData) {
      voice.SampleData = kNoFrames;
      voice.SampleCount = 0;
    }
  };
  // Queued notes with this sample are dropped altogether, not played on their oscillators.
  std::erase_if(noteQueue,
                [sample](const TNoteEmitEntry& entry) { return entry.Voice && entry.Voice->Sample == sample; });
  for (SynthVoice& voice : pool) forget(voice);
  for (SynthChannel& channel : Synth.Channels)
    for (SynthVoice* voice = channel.Voices; voice; voice = voice->Next) forget(*voice);
  for (SynthVoice& record : orphanRecords) forget(record);
}

void ForgetVoiceRecord(SynthVoice* record) {
  for (SynthChannel& channel : Synth.Channels) {
    for (SynthVoice** link = &channel.Voices; *link; link = &(*link)->Next) {
      if (*link != record) continue;
      *link = record->Next;
      // Puts modulated fields back first, so a copy made below for waiting notes starts from the
      // sound's own settings.
      EndVoice(*record);
      break;
    }
  }
  SynthVoice* copy = nullptr;
  for (TNoteEmitEntry& entry : noteQueue) {
    if (entry.Voice != record) continue;
    // One copy serves all waiting notes of the record, and none is made when no note waits.
    if (!copy) copy = &orphanRecords.emplace_back(*record);
    entry.Voice = copy;
    // The sound's own record is gone: the note plays the copy in a pool voice.
    entry.ByReference = 0;
  }
}

SynthVoice* SynthVoicePool() { return pool; }

int SynthBlockPosition() { return blockPosition; }

int SynthPlayingVoiceCount() {
  int count = 0;
  for (const SynthChannel& channel : Synth.Channels)
    for (const SynthVoice* voice = channel.Voices; voice; voice = voice->Next) count++;
  return count;
}

void AdvanceEnvelope(SynthEnvelope& envelope, const SynthVoice& voice, float dt) {
  // A finished stage loops straight into the next within the same call; a return means waiting for
  // the next control step. The states run start, attack, decay, sustain, release, done.
  for (;;) {
    switch (envelope.State) {
      case 0:
        // A note no longer than its release skips the other stages and fades from 1 across its
        // whole length: 0.2 s gives a rate of 5 per second.
        if (voice.Length > envelope.ReleaseTime) {
          envelope.State = 1;
          envelope.Value = 0;
          if (envelope.AttackTime > 0)
            envelope.Rate = 1 / envelope.AttackTime;
          else
            envelope.Value = 1;
        } else {
          envelope.State = 4;
          envelope.Value = 1;
          envelope.Rate = 1 / voice.Length;
        }
        continue;
      case 1:
        envelope.Value += dt * envelope.Rate;
        if (envelope.Value < 1) return;
        envelope.Value = 1;
        envelope.State = 2;
        // The rate is negative when the sustain level is below 1: falling to 0.5 in 0.2 s is -2.5
        // per second. Without a decay time the value jumps, and the next pass enters sustain at
        // once.
        if (envelope.DecayTime > 0)
          envelope.Rate = (envelope.SustainLevel - 1) / envelope.DecayTime;
        else
          envelope.Value = envelope.SustainLevel;
        continue;
      case 2:
        if (envelope.Value > envelope.SustainLevel) {
          envelope.Value += dt * envelope.Rate;
          return;
        }
        envelope.State = 3;
        // The last decay step may fall below the sustain level, and this corrects it one call
        // later.
        envelope.Value = envelope.SustainLevel;
        continue;
      case 3:
        if (voice.Time < voice.Length - envelope.AttackTime - envelope.DecayTime - envelope.ReleaseTime) return;
        envelope.State = 4;
        // The rate covers a full fall from 1 in the time left, so a lower sustain level reaches 0
        // early: from 0.5 with 0.6 s left it takes 0.3 s.
        if (envelope.ReleaseTime > 0)
          envelope.Rate = 1 / (voice.Length - voice.Time);
        else
          envelope.Value = 0;
        continue;
      case 4:
        if (envelope.Value > 0) {
          // The value can end slightly below 0 for one step before the next call sets it to 0; the
          // clamps in DestinationValue absorb that for volumes.
          envelope.Value -= dt * envelope.Rate;
        } else {
          envelope.Value = 0;
          envelope.State = 5;
        }
        return;
      default:
        return;
    }
  }
}

void AdvanceLfo(SynthLfo& lfo, float dt) {
  switch (lfo.GetStyle()) {
    case LfoStyleCode::Sine:
      lfo.Phase += dt;
      // Phase counts seconds here, and the rate is 20 times Speed: a Speed of 0.1 gives two cycles
      // a second.
      lfo.Value = std::sin(lfo.Speed * lfo.Phase * 20 * float(2 * M_PI));
      if (!lfo.IsBipolar) lfo.Value = 0.5f * lfo.Value + 0.5f;
      break;
    case LfoStyleCode::Random:
      // Phase counts draws here: a Speed of 0.5 gives 20 new values a second, each held until the
      // next. The fraction carries over, so the average rate stays exact.
      lfo.Phase += lfo.Speed * 40 * dt;
      if (lfo.Phase > 1) {
        lfo.Phase = Fraction(lfo.Phase);
        const float r = RandomFloat();
        lfo.Value = lfo.IsBipolar ? 1 - 2 * r : r;
      }
      break;
    case LfoStyleCode::Square: {
      lfo.Phase += dt;
      const float x = Fraction(lfo.Speed * lfo.Phase * 20 * 2);
      lfo.Value = x > 0.5f ? 1.0f : 0.0f;
      // The first half of a cycle gives 0, or 1 when bipolar; the second half gives 1, or -1.
      if (lfo.IsBipolar) lfo.Value = 1 - 2 * lfo.Value;
      break;
    }
  }
}

void UpdatePitch(SynthVoice& voice) {
  // Equal-power panning: the squares of the two gains add up to 1, so the centre, 0.5, gives about
  // 0.707 on each side. Pan must stay within 0 to 1.
  voice.PanLeft = std::sqrt(1 - voice.Pan);
  voice.PanRight = std::sqrt(voice.Pan);
  // Semitones from note 69, which is 440 Hz; 12 more double the frequency, so note 81 gives 880
  // Hz.
  const double e = double(voice.NoteNr) - 69 + double(voice.BaseNoteNr);
  voice.Osc1Frequency = voice.SampleUseNativeRate ? float(kSynthSampleRate)
                                                  : float(440 * std::exp2((e + double(voice.Osc1NoteModifier)) / 12));
  // The sample is read at Osc1Frequency frames per second. At the native rate that is one frame
  // per output frame, whatever the note.
  if (voice.Sample) voice.SampleStep = voice.Osc1Frequency / float(kSynthSampleRate);
  // A full cycle is 2^32, so the phase wraps by itself: 440 Hz gives 42852281 per frame.
  voice.Osc1Increment = RoundToInt32(double(voice.Osc1Frequency) / kSynthSampleRate * 2 * kTwoPow31);
  if (voice.GetOsc1Waveform() == Osc1WaveformCode::Square)
    voice.Osc1PulseThreshold = RoundToInt32(double(voice.Osc1PW) * kTwoPow31);
  if (voice.UseOsc2) {
    // Shares the note with oscillator 1 but has its own modifier and ignores the native-rate
    // setting, so the two can be detuned.
    voice.Osc2Frequency = float(440 * std::exp2((e + double(voice.Osc2NoteModifier)) / 12));
    voice.Osc2Increment = RoundToInt32(double(voice.Osc2Frequency) / kSynthSampleRate * kTwoPow32);
  }
}

}  // namespace voxa
