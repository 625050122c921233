// The synthesizer through what it renders: pitch, level, envelopes, filter,
// panning, echo, the voice pool, block timing, samples and repeatability.
#include "audio/synth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "audio/audio_components.h"
#include "math/random_noise.h"
#include "tests/audio/sound_measure.h"
#include "tests/class_table_checks.h"

namespace voxa {
namespace {

using testing::FirstSilenceAt;
using testing::FirstSoundAt;
using testing::MakeAs;
using testing::Peak;
using testing::Rms;
using testing::ZeroCrossingFrequency;

// Renders notes straight into memory and measures the resulting frames. A test builds a TSound,
// hands its Voice to StartNote under the synth lock through Play, or to QueueNote and
// FlushNoteQueue, then pulls frames with RenderSeconds and measures pitch, peak, RMS or onset.
// Some tests also read the voice pool directly, where the first pooled note after a reset sits in
// slot 0. The synthesizer is global state, so loops over cases reset it before the next note, and
// a render continues where the previous one stopped.
constexpr float kSqrtHalf = 0.70710678f;
// A default sound (volume 0.25) on channel 0 (volume 0.5), centred.
constexpr float kCentredPeak = 0.25f * 0.5f * kSqrtHalf;

class SynthTest : public testing::FreshSynthTest {
 protected:
  // Fields not set here keep their defaults, and kCentredPeak relies on those for volume and pan.
  std::unique_ptr<TSound> Sine(float length = 1) {
    auto sound = MakeAs<TSound>();
    sound->Voice.Osc1Waveform = uint8_t(Osc1WaveformCode::Sine);
    sound->Voice.Length = length;
    return sound;
  }

  // Returns whether the note was accepted. The entry points at the sound's own Voice: by reference
  // that record itself plays, otherwise a pool voice plays a copy of it.
  static bool Play(TSound& sound, float note, int channel = 0, bool byReference = false) {
    TNoteEmitEntry entry;
    entry.Voice = &sound.Voice;
    entry.NoteNr = note;
    entry.VolumeScale = 1;
    entry.Channel = channel;
    entry.ByReference = byReference;
    std::lock_guard lock(SynthLock());
    return StartNote(entry, true);
  }

  // Rounds to the nearest frame because differences of times fall just short: 0.15 - 0.1 gives
  // 2204.9999... frames, and truncating that to 2204 would stop one frame before the block update.
  static std::vector<StereoFrame> RenderSeconds(double seconds) {
    std::vector<StereoFrame> frames(size_t(std::lround(seconds * kSynthSampleRate)));
    RenderLocked(frames.data(), int64_t(frames.size()));
    return frames;
  }
};

// The three pitch fields are semitones that add up: 57 + 12 sounds as note 69, and 69 - 12 as note
// 57.
struct PitchCase {
  float note, baseNote, modifier;
  double hertz;
};

TEST_F(SynthTest, SineHasTheFrequencyOfItsNoteAndTheExpectedLevel) {
  // clang-format off
  const PitchCase cases[] = {
      {69, 0, 0, 440},     {57, 0, 0, 220},      {81, 0, 0, 880},
      {57, 12, 0, 440},    {69, 0, -12, 220},    {60, 0, 0, 261.6256},
  };
  // clang-format on
  for (const PitchCase& c : cases) {
    // The previous case rendered half of a one-second note, so without the reset its voice would
    // sound on top of this one.
    SynthReset();
    auto sound = Sine();
    sound->Voice.BaseNoteNr = c.baseNote;
    sound->Voice.Osc1NoteModifier = c.modifier;
    ASSERT_TRUE(Play(*sound, c.note));
    const auto frames = RenderSeconds(0.5);
    // The crossings can be off by about a frame in 22050, which is 0.04 Hz at 880 Hz, well inside
    // the tolerance.
    EXPECT_NEAR(ZeroCrossingFrequency(frames, 0, frames.size()), c.hertz, 0.5) << c.note;
    EXPECT_NEAR(Peak(frames, 0, frames.size()), kCentredPeak, 1e-3) << c.note;
  }
}

TEST_F(SynthTest, NoteSixtyNineStepsThePhaseByTheRoundedIncrement) {
  auto sound = Sine();
  sound->Voice.UseOsc2 = 1;
  sound->Voice.Osc1Waveform = uint8_t(Osc1WaveformCode::Square);
  sound->Voice.Osc1PW = 0.5f;
  ASSERT_TRUE(Play(*sound, 69));
  // The increments are set when the note starts, so they can be read before anything is rendered.
  const SynthVoice& voice = SynthVoicePool()[0];
  EXPECT_EQ(voice.Osc1Frequency, 440.0f);
  // A full cycle is 2^32 phase steps: 440 x 2^32 / 44100 is about 42852281.4, kept as a whole
  // number.
  EXPECT_EQ(voice.Osc1Increment, 42852281);
  EXPECT_EQ(voice.Osc2Increment, 42852281);
  // A pulse width of 0.5 becomes half of 2^31.
  EXPECT_EQ(voice.Osc1PulseThreshold, 1 << 30);
}

struct PanCase {
  float pan, left, right;
};

// The gains are sqrt(1 - pan) on the left and sqrt(pan) on the right, so their squares add up to
// 1: at 0.25 they are 0.866 and 0.5.
TEST_F(SynthTest, PanningIsEqualPower) {
  const PanCase cases[] = {{0, 1, 0}, {0.25f, std::sqrt(0.75f), 0.5f}, {0.5f, kSqrtHalf, kSqrtHalf}, {1, 0, 1}};
  for (const PanCase& c : cases) {
    SynthReset();
    auto sound = Sine();
    sound->Voice.Pan = c.pan;
    ASSERT_TRUE(Play(*sound, 69));
    const auto frames = RenderSeconds(0.1);
    // Sound volume times channel volume; dividing the peaks by it leaves the pan gain alone.
    const float unpanned = 0.25f * 0.5f;
    const float left = testing::PeakOf(frames, 0, frames.size(), testing::LeftOf) / unpanned;
    const float right = testing::PeakOf(frames, 0, frames.size(), testing::RightOf) / unpanned;
    EXPECT_NEAR(left, c.left, 1e-3) << c.pan;
    EXPECT_NEAR(right, c.right, 1e-3) << c.pan;
    // Squaring about doubles a small error in a gain near 1, hence the wider tolerance than for
    // the single channels.
    EXPECT_NEAR(left * left + right * right, 1, 2e-3) << c.pan;
  }
}

// Time is in seconds from the start of the note, not from the previous point.
struct EnvelopePoint {
  double time;
  float value;
};

TEST_F(SynthTest, EnvelopeReachesItsLevelsAtItsTimes) {
  auto sound = Sine();
  SynthEnvelope& envelope = sound->Voice.Envelopes[0];
  envelope = {.Active = 1, .AttackTime = 0.1f, .DecayTime = 0.1f, .SustainLevel = 0.5f, .ReleaseTime = 0.2f};
  ASSERT_TRUE(Play(*sound, 69));
  // The step that ends a stage goes on in the next with the same time step: the
  // block that reaches 1 at 0.1 s already decays by 0.05. The release starts at
  // 0.6 s (length minus attack, decay and release) and falls at 1 / 0.4 a second.
  // clang-format off
  const EnvelopePoint points[] = {
      {0.05, 0.5f}, {0.1, 0.95f}, {0.15, 0.7f}, {0.2, 0.5f}, {0.4, 0.5f}, {0.59, 0.5f},
      {0.7, 0.25f}, {0.79, 0.025f},
  };
  // clang-format on
  double rendered = 0;
  // The points must be in rising order, since rendering cannot go back. Their times are multiples
  // of 0.01 s, one block of 441 frames, so the value is read just after a control update.
  for (const EnvelopePoint& point : points) {
    RenderSeconds(point.time - rendered);
    rendered = point.time;
    EXPECT_NEAR(SynthVoicePool()[0].Envelopes[0].Value, point.value, 0.015) << point.time;
  }
}

// The fall is spread over the time left in the note, not over ReleaseTime: 1 / 0.1 a second here,
// which leaves 0.5 after 0.05 s. A fall over the 0.2 s release would still be at 0.75.
TEST_F(SynthTest, NoteNoLongerThanTheReleaseStartsInReleaseFromOne) {
  auto sound = Sine(0.1f);
  sound->Voice.Envelopes[0] = {.Active = 1, .SustainLevel = 1, .ReleaseTime = 0.2f};
  ASSERT_TRUE(Play(*sound, 69));
  EXPECT_EQ(SynthVoicePool()[0].Envelopes[0].State, 4);
  EXPECT_EQ(SynthVoicePool()[0].Envelopes[0].Value, 1.0f);
  RenderSeconds(0.05);
  EXPECT_NEAR(SynthVoicePool()[0].Envelopes[0].Value, 0.5f, 0.011);
}

TEST_F(SynthTest, EnvelopeModulatesTheVolumeAndTheSoundGetsItsVolumeBack) {
  // Attack to 0.1 s, sustain until 0.3 s (length minus attack and release), then
  // a release at 1 / 0.2 a second.
  auto sound = Sine(0.5f);
  sound->Voice.Envelopes[0] = {.Active = 1, .AttackTime = 0.1f, .SustainLevel = 1, .ReleaseTime = 0.1f};
  sound->Voice.Modulations[0] = {.Active = 1, .Source = 0, .Destination = 11, .Amount = 1};
  // Played by reference, so the modulation works on the sound's own record, and the checks of
  // Active and Volume below see what playing did to it. A pooled note would change just its copy.
  ASSERT_TRUE(Play(*sound, 69, 0, true));
  const auto frames = RenderSeconds(0.6);
  const auto window = [](double at) { return size_t(at * kSynthSampleRate); };
  // Rising through the attack, full in the sustain, falling in the release.
  EXPECT_NEAR(Peak(frames, window(0.045), window(0.055)), kCentredPeak * 0.5f, kCentredPeak * 0.06f);
  // The window ends short of 0.3 s to keep the start of the release out of it.
  EXPECT_NEAR(Peak(frames, window(0.15), window(0.29)), kCentredPeak, kCentredPeak * 0.01f);
  // At 0.4 s the release has run for 0.1 s at 5 a second, so half the level is left. The 10 ms
  // window spans about four periods at 440 Hz, enough to contain a crest.
  EXPECT_NEAR(Peak(frames, window(0.395), window(0.405)), kCentredPeak * 0.5f, kCentredPeak * 0.06f);
  EXPECT_LT(Peak(frames, window(0.52), window(0.6)), 1e-6);
  EXPECT_FALSE(sound->Voice.Active);
  EXPECT_EQ(sound->Voice.Volume, 0.25f) << "the modulated field returns to its start value";
}

// The ratios bound the filtered level divided by the unfiltered level of the same note.
struct FilterCase {
  float note;
  double lowestRatio, highestRatio;
};

// Note 33 is 55 Hz, far below the cutoff; note 105 is 3520 Hz, more than two octaves above it.
TEST_F(SynthTest, FilterPassesNotesBelowTheCutoffAndAttenuatesThoseAbove) {
  // Cutoff coefficient 0.1: about 700 Hz.
  const FilterCase cases[] = {{33, 0.9, 1.1}, {105, 0, 0.1}};
  for (const FilterCase& c : cases) {
    double rms[2];
    // The first pass, with the filter off, gives the reference level, so the bounds do not depend
    // on volume or pan.
    for (int filtered = 0; filtered < 2; filtered++) {
      SynthReset();
      auto sound = Sine();
      sound->Voice.UseFilter = uint8_t(filtered);
      sound->Voice.FilterCutoff = 0.1f;
      ASSERT_TRUE(Play(*sound, c.note));
      const auto frames = RenderSeconds(0.5);
      // Measuring the second half leaves out the filter's settling at the start of the note.
      rms[filtered] = Rms(frames, frames.size() / 2, frames.size());
    }
    EXPECT_GE(rms[1] / rms[0], c.lowestRatio) << c.note;
    EXPECT_LE(rms[1] / rms[0], c.highestRatio) << c.note;
  }
}

TEST_F(SynthTest, EchoRepeatsAtTheDelayAQuarterAsLoudEachTime) {
  Synth.Channels[0].UseDelay = 1;
  Synth.Channels[0].DelayLength = 0.1f;
  auto sound = Sine(0.05f);
  ASSERT_TRUE(Play(*sound, 69));
  const auto frames = RenderSeconds(0.5);
  // 0.2 s, twice the DelayLength set above.
  const size_t delay = 8820;
  // The end of the 0.05 s note, nominally frame 2205. It has to lie well before the first echo at
  // 8820, or there would be no gap to check.
  const long note = FirstSilenceAt(frames);
  ASSERT_GT(note, 2000);
  ASSERT_LT(note, 4000);
  const float original = Peak(frames, 0, size_t(note));
  EXPECT_NEAR(original, kCentredPeak, 1e-3);
  // Onset is compared with onset because the first audible frame need not be frame 0; the same
  // lead-in appears in the echo.
  EXPECT_EQ(FirstSoundAt(frames, size_t(note)), FirstSoundAt(frames) + long(delay))
      << "silence between the note and its echo";
  EXPECT_NEAR(Peak(frames, delay, delay + note), original / 4, 1e-4);
  // The echo is fed back into the delay, so the second repeat is a quarter of the first.
  EXPECT_NEAR(Peak(frames, 2 * delay, 2 * delay + note), original / 16, 1e-4);
}

TEST_F(SynthTest, PoolOfThirtyTwoVoicesDropsFurtherNotes) {
  auto sound = Sine(0.05f);
  for (int i = 0; i < kSynthVoiceCount; i++) ASSERT_TRUE(Play(*sound, float(40 + i))) << i;
  // A full pool refuses the note instead of cutting off a voice that is playing.
  EXPECT_FALSE(Play(*sound, 80)) << "a 33rd note";
  EXPECT_EQ(SynthPlayingVoiceCount(), kSynthVoiceCount);
  // The voices last 0.05 s and end at a block update; 0.07 s leaves two more blocks for that.
  RenderSeconds(0.07);
  EXPECT_EQ(SynthPlayingVoiceCount(), 0);
  EXPECT_TRUE(Play(*sound, 80)) << "ended voices are free again";
}

TEST_F(SynthTest, NotesAreDroppedForInactiveChannelsAndPlayingReferences) {
  auto sound = Sine();
  EXPECT_FALSE(Play(*sound, 69, 5)) << "channel 5 is inactive by default";
  EXPECT_FALSE(Play(*sound, 69, 16));
  EXPECT_TRUE(Play(*sound, 69, 0, true));
  // One record holds the state of one playing note, so it cannot start twice, even on another
  // channel.
  EXPECT_FALSE(Play(*sound, 69, 1, true)) << "the sound's own record already plays";
  Synth.Channels[5].Active = 1;
  Synth.Channels[5].Volume = 1;
  // A pooled note is still accepted while the sound's own record plays, because it gets a voice of
  // its own.
  EXPECT_TRUE(Play(*sound, 69, 5));
}

TEST_F(SynthTest, ControlUpdatesHappenAtBlockEnds) {
  auto sound = Sine();
  ASSERT_TRUE(Play(*sound, 69));
  const SynthVoice& voice = SynthVoicePool()[0];
  std::vector<StereoFrame> out(441);
  {
    // Render expects the caller to hold the lock, unlike RenderLocked, which RenderSeconds calls
    // without it.
    std::lock_guard lock(SynthLock());
    Render(out.data(), 441);
  }
  EXPECT_EQ(SynthBlockPosition(), 0);
  EXPECT_FLOAT_EQ(voice.Time, 0.01f) << "one block update";
  // After four calls the position is 400 and nothing has been updated. The fifth reaches 500,
  // passes the block end at 441, adds 0.01 s and leaves 500 - 441 = 59.
  for (int call = 1; call <= 5; call++) {
    std::lock_guard lock(SynthLock());
    Render(out.data(), 100);
    EXPECT_FLOAT_EQ(voice.Time, call < 5 ? 0.01f : 0.02f) << call;
  }
  EXPECT_EQ(SynthBlockPosition(), 59);
}

TEST_F(SynthTest, SilentChannelStillAgesAndEndsItsVoices) {
  Synth.Channels[0].Volume = 0.000001f;
  Synth.Channels[0].UseDelay = 1;
  auto sound = Sine(0.05f);
  ASSERT_TRUE(Play(*sound, 69));
  const auto frames = RenderSeconds(0.1);
  // Exactly zero: mixing at this volume would still give about 1.8e-7, so the channel must be left
  // out of the mix, not just scaled down.
  EXPECT_EQ(Peak(frames, 0, frames.size()), 0);
  EXPECT_EQ(SynthPlayingVoiceCount(), 0);
}

// A repeat position of -1 means no loop; 0 goes back to the first frame.
struct RepeatCase {
  int32_t repeatPosition;
  bool soundsAfterTheEnd;
};

TEST_F(SynthTest, SampleFallsSilentAtItsEndOrLoops) {
  for (const RepeatCase c : {RepeatCase{-1, false}, RepeatCase{0, true}}) {
    SynthReset();
    auto sample = MakeAs<TSample>();
    // Length has to be set before GetData, which sizes the frames from it: 0.01 s gives 441.
    sample->Length = 0.01f;
    StereoFrame* frames = sample->GetData();
    ASSERT_EQ(sample->FrameCount, 441);
    // A constant level makes the output independent of the exact read position, and the opposite
    // signs reveal swapped channels.
    for (int i = 0; i < sample->FrameCount; i++) frames[i] = {0.5f, -0.5f};
    auto sound = Sine(0.05f);
    sound->Voice.Volume = 1;
    sound->Voice.Sample = sample.get();
    // With the native rate the note number does not change the playing speed, so note 30 still
    // uses up one sample frame per output frame.
    sound->Voice.SampleUseNativeRate = 1;
    sound->Voice.SampleRepeatPosition = c.repeatPosition;
    ASSERT_TRUE(Play(*sound, 30));
    const auto out = RenderSeconds(0.04);
    EXPECT_NEAR(out[100].Left, 0.5f * 0.5f * kSqrtHalf, 1e-5) << "played one frame per output frame";
    EXPECT_NEAR(out[100].Right, -0.5f * 0.5f * kSqrtHalf, 1e-5);
    // These frames lie past the 441 frames of the sample but inside the 0.05 s note (2205 frames),
    // so silence here comes from the sample's end and not from the voice's.
    EXPECT_EQ(Peak(out, 442, 1200) > 0.1f, c.soundsAfterTheEnd) << c.repeatPosition;
  }
}

TEST_F(SynthTest, SameNotesGiveTheSameSamplesBitForBit) {
  auto render = [this] {
    SynthReset();
    // The noise draws from the random generator, so a second render without reseeding would
    // differ.
    ResetRandomGenerator();
    auto noise = MakeAs<TSound>();
    noise->Voice.Osc1Waveform = uint8_t(Osc1WaveformCode::Noise);
    noise->Voice.UseFilter = 1;
    noise->Voice.FilterCutoff = 0.3f;
    noise->Voice.FilterQ = 0.5f;
    noise->Voice.Lfos[0] = {.Active = 1, .Style = uint8_t(LfoStyleCode::Random), .Speed = 0.5f};
    noise->Voice.Modulations[0] = {.Active = 1, .Source = 2, .Destination = 0, .Amount = 0.5f};
    Synth.Channels[1].UseDelay = 1;
    Play(*noise, 60, 1);
    auto saw = Sine();
    saw->Voice.Osc1Waveform = uint8_t(Osc1WaveformCode::Saw);
    saw->Voice.UseOsc2 = 1;
    saw->Voice.HardSync = 1;
    saw->Voice.Osc2NoteModifier = 7;
    Play(*saw, 48);
    // The sounds are local and are destroyed once the frames have been rendered.
    return RenderSeconds(1);
  };
  const auto first = render();
  const auto second = render();
  ASSERT_EQ(first.size(), second.size());
  // Two silent renders would also be identical, so make sure there is something to compare.
  EXPECT_GT(Peak(first, 0, first.size()), 0.01f);
  // Compares bits, so even 0 and -0 count as different.
  EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(StereoFrame)), 0);
}

TEST_F(SynthTest, EchoAndFilterTailsEndInZerosNotDenormals) {
  // From a peak near 2^-3.5, quartering gets below the smallest normal float, 2^-126, after about
  // 62 echoes, or 3.1 s. The 4 s render therefore goes through the range where denormals would
  // appear.
  Synth.Channels[0].UseDelay = 1;
  Synth.Channels[0].DelayLength = 0.025f;
  auto sound = Sine(0.05f);
  sound->Voice.UseFilter = 1;
  sound->Voice.FilterCutoff = 0.2f;
  sound->Voice.FilterQ = 0.9f;
  ASSERT_TRUE(Play(*sound, 69));
  // An echo every 0.05 s, each a quarter of the last: after 70 repeats a float has no room left.
  const auto frames = RenderSeconds(4);
  for (const StereoFrame& frame : frames) {
    ASSERT_NE(std::fpclassify(frame.Left), FP_SUBNORMAL);
    ASSERT_NE(std::fpclassify(frame.Right), FP_SUBNORMAL);
  }
  // The last 0.1 s covers two echo periods, so an echo still going round could not hide between
  // repeats.
  EXPECT_EQ(Peak(frames, frames.size() - 4410, frames.size()), 0);
  // The buffer is checked too, since its contents are what gets fed back.
  for (int i = 0; i < kSynthDelayFrames; i++) {
    ASSERT_NE(std::fpclassify(Synth.Channels[0].DelayBuffer[i].Left), FP_SUBNORMAL) << i;
  }
}

TEST_F(SynthTest, DestroyedSoundsAndSamplesStopSounding) {
  auto sample = MakeAs<TSample>();
  sample->Length = 1;
  StereoFrame* data = sample->GetData();
  for (int i = 0; i < sample->FrameCount; i++) data[i] = {0.5f, 0.5f};
  auto sampled = Sine();
  sampled->Voice.Sample = sample.get();
  ASSERT_TRUE(Play(*sampled, 69));
  auto byReference = Sine();
  ASSERT_TRUE(Play(*byReference, 69, 1, true));
  // Establishes that there is sound before the objects go, so the silence below means something.
  EXPECT_GT(Peak(RenderSeconds(0.05), 0, 2205), 0.05f);
  // The pooled voice has its own copy of the pointer, so clearing the field in the sound would not
  // be enough.
  sample.reset();
  byReference.reset();
  const auto after = RenderSeconds(0.05);
  EXPECT_EQ(Peak(after, 0, after.size()), 0) << "the voice reads no freed frames, the channel no freed record";
  EXPECT_EQ(SynthPlayingVoiceCount(), 1) << "the sampled voice plays on, silent, until its end";
  EXPECT_EQ(SynthVoicePool()[0].Sample, nullptr) << "and keeps no pointer to the destroyed sample";
}

// Fills the entry as Play does, but for QueueNote. It stores a pointer to the sound's record,
// which matters once the sound is destroyed before the flush.
TNoteEmitEntry NoteOf(TSound& sound, bool byReference) {
  TNoteEmitEntry entry;
  entry.Voice = &sound.Voice;
  entry.NoteNr = 69;
  entry.VolumeScale = 1;
  entry.ByReference = byReference;
  return entry;
}

// A model's OnRemove plays a sound from the model's own Definitions, and the model
// is destroyed before the frame's notes are flushed.
TEST_F(SynthTest, QueuedNoteOfASoundDestroyedBeforeTheFlushPlaysTheSound) {
  for (const bool byReference : {false, true}) {
    SCOPED_TRACE(byReference ? "by reference" : "pooled");
    SynthReset();
    auto sound = Sine(0.1f);
    sound->Voice.Volume = 1;
    QueueNote(NoteOf(*sound, byReference));
    sound->Voice.BaseNoteNr = 12;  // the record as it is at the flush, or when it goes
    sound.reset();
    FlushNoteQueue();
    const auto frames = RenderSeconds(0.2);
    EXPECT_LT(FirstSoundAt(frames), 10);
    // Note 69 plus the base of 12 gives 81, or 880 Hz. Hearing 440 Hz would mean the record had
    // been captured when the note was queued.
    EXPECT_NEAR(ZeroCrossingFrequency(frames, 0, 4000), 880, 3);
    EXPECT_NEAR(Peak(frames, 0, 4000), 0.5f * kSqrtHalf, 1e-3);
    const long end = FirstSilenceAt(frames);
    EXPECT_GE(end, 4410) << "the sound's own length, ended at a block update";
    EXPECT_LE(end, 4410 + 2 * kSynthBlockLength);
  }
}

// A death sound whose sample sits beside it in the same Definitions: whichever
// goes first, the queued note would play frames that no longer exist.
TEST_F(SynthTest, QueuedNoteWhoseSampleIsDestroyedBeforeTheFlushIsDropped) {
  for (const bool soundGoesFirst : {false, true}) {
    SCOPED_TRACE(soundGoesFirst ? "sound first" : "sample first");
    SynthReset();
    auto sample = MakeAs<TSample>();
    sample->Length = 0.1f;
    StereoFrame* data = sample->GetData();
    for (int i = 0; i < sample->FrameCount; i++) data[i] = {0.5f, 0.5f};
    auto sound = Sine(0.1f);
    sound->Voice.Sample = sample.get();
    QueueNote(NoteOf(*sound, false));
    // Resetting an empty pointer does nothing, so the three resets give the order sound, sample or
    // sample, sound depending on the case.
    if (soundGoesFirst) sound.reset();
    sample.reset();
    sound.reset();
    FlushNoteQueue();
    EXPECT_EQ(SynthPlayingVoiceCount(), 0);
    const auto frames = RenderSeconds(0.05);
    EXPECT_EQ(Peak(frames, 0, frames.size()), 0);
  }
}

// The main thread mutes channel 0 at any moment while the sound thread renders;
// channel 1's voices must still be made exactly once per frame rendered, which
// their oscillator phases count.
TEST_F(SynthTest, MutingAChannelWhileItRendersLeavesTheOtherChannelsInStep) {
  // Long enough that no voice ends during the test, which would stop its phase.
  auto sound = Sine(1000);
  sound->Voice.UseFilter = 1;
  sound->Voice.FilterCutoff = 0.5f;
  // After the reset in SetUp, these notes take pool slots 0 to 3 and the next eight take slots 4
  // to 11.
  for (int i = 0; i < 4; i++) ASSERT_TRUE(Play(*sound, float(60 + i), 0));
  for (int i = 0; i < 8; i++) ASSERT_TRUE(Play(*sound, float(60 + i), 1));
  constexpr int64_t kFrames = 4 * kSynthSampleRate;
  std::atomic<bool> rendering = true;
  std::thread soundThread([&rendering] {
    std::vector<StereoFrame> out(kSynthMaxRenderFrames);
    for (int64_t done = 0; done < kFrames; done += kSynthBlockLength) RenderLocked(out.data(), kSynthBlockLength);
    rendering = false;
  });
  // Volume is a plain float that the other thread reads during rendering, so it is written through
  // an atomic reference.
  std::atomic_ref<float> volume(Synth.Channels[0].Volume);
  while (rendering) {
    volume.store(volume.load(std::memory_order_relaxed) == 0 ? 0.5f : 0, std::memory_order_relaxed);
    std::this_thread::yield();
  }
  // The voices may be read without the lock from here on, as the join orders all rendering before
  // it.
  soundThread.join();
  for (int i = 4; i < 12; i++) {
    const SynthVoice& voice = SynthVoicePool()[i];
    // The phase wraps at 2^32, so the product is taken in unsigned arithmetic, where overflow is
    // defined. A block made twice or skipped would shift it by 441 increments.
    EXPECT_EQ(voice.Osc1Phase, int32_t(uint32_t(kFrames) * uint32_t(voice.Osc1Increment))) << "note " << voice.NoteNr;
  }
}

}  // namespace
}  // namespace voxa
