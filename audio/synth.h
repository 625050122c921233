// The software synthesizer's records: voices, envelopes, LFOs, modulations,
// channels, and the global state that TAudioMixer exposes as properties.
//
// Depends on: core/component.h. Threading: the sound thread renders under the
// synthesizer lock; channel settings, the master volume and the global LFOs are
// plain fields written by the main thread without it (the sound thread reads
// each channel setting once a chunk, through ReadSetting).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/code_lists.h"
#include "core/component.h"

namespace voxa {

class TMusic;
class TSample;

constexpr int kSynthChannelCount = 16;
constexpr int kSynthGlobalLfoCount = 2;
constexpr int kSynthVoiceCount = 32;
constexpr int kSynthSampleRate = 44100;
// Control state is updated once a block (10 ms) and interpolated in between.
constexpr int kSynthBlockLength = 441;
constexpr float kSynthControlStep = 0.01f;
// Two seconds of echo memory per channel.
constexpr int kSynthDelayFrames = 88200;
// The most one Render call is asked for (50 ms).
constexpr int kSynthMaxRenderFrames = 2205;

struct StereoFrame {
  float Left = 0;
  float Right = 0;
};

// Random: sample and hold
#define VOXA_LFO_STYLE_CODES(X) X(Sine) X(Random) X(Square)
VOXA_DEFINE_CODES(LfoStyleCode, VOXA_LFO_STYLE_CODES)

struct SynthLfo {
  LfoStyleCode GetStyle() const { return LfoStyleCode(Style); }

  uint8_t Active = 0;
  uint8_t IsBipolar = 0;
  uint8_t Style = 0;
  float Speed = 0;
  float Value = 0;
  float Phase = 0;
};

struct SynthEnvelope {
  uint8_t Active = 0;
  float AttackTime = 0;
  float DecayTime = 0;
  float SustainLevel = 0;
  float ReleaseTime = 0;
  // 0 start, 1 attack, 2 decay, 3 sustain, 4 release, 5 finished.
  uint8_t State = 0;
  float Rate = 0;
  float Value = 0;
};

#define VOXA_MODULATION_SOURCE_CODES(X) X(Envelope1) X(Envelope2) X(Lfo1) X(Lfo2) X(GlobalLfo1) X(GlobalLfo2)
VOXA_DEFINE_CODES(ModulationSourceCode, VOXA_MODULATION_SOURCE_CODES)

// The voice field a modulation drives.
// Osc1PW: any higher value drives nothing
#define VOXA_MODULATION_DESTINATION_CODES(X) \
  X(FilterCutoff)                            \
  X(FilterQ)                                 \
  X(NoteNr)                                  \
  X(Lfo1Speed)                               \
  X(Lfo2Speed)                               \
  X(Modulation1Amount)                       \
  X(Modulation2Amount)                       \
  X(Modulation3Amount)                       \
  X(Modulation4Amount) X(Osc1NoteModifier) X(Osc2NoteModifier) X(Volume) X(Pan) X(Osc2Volume) X(Osc1PW)
VOXA_DEFINE_CODES(ModulationDestinationCode, VOXA_MODULATION_DESTINATION_CODES)

struct SynthModulation {
  ModulationSourceCode GetSource() const { return ModulationSourceCode(Source); }
  ModulationDestinationCode GetDestination() const { return ModulationDestinationCode(Destination); }

  uint8_t Active = 0;
  uint8_t Source = 0;
  uint8_t Destination = 0;
  float Amount = 0;
  float BaseValue = 0;
  // The voice field that Destination names, resolved when the note starts.
  float* Target = nullptr;
  float Step = 0;
};

#define VOXA_OSC1_WAVEFORM_CODES(X) X(Square) X(Saw) X(Noise) X(Sine)
VOXA_DEFINE_CODES(Osc1WaveformCode, VOXA_OSC1_WAVEFORM_CODES)

// Saw: any other value is silent
#define VOXA_OSC2_WAVEFORM_CODES(X) X(Square) X(Saw)
VOXA_DEFINE_CODES(Osc2WaveformCode, VOXA_OSC2_WAVEFORM_CODES)

// A sound's settings and the state of the note it plays. Sounds hold one; the
// pool copies it by value to start a note.
struct SynthVoice {
  Osc1WaveformCode GetOsc1Waveform() const { return Osc1WaveformCode(Osc1Waveform); }
  Osc2WaveformCode GetOsc2Waveform() const { return Osc2WaveformCode(Osc2Waveform); }

  uint8_t Active = 0;
  float NoteNr = 0;
  float Time = 0;
  float Volume = 0;
  float Length = 0;
  float BaseNoteNr = 0;
  uint8_t Osc1Waveform = 0;
  float Osc1NoteModifier = 0;
  float Osc1Frequency = 0;
  float Osc1PW = 0;
  int32_t Osc1Phase = 0;
  int32_t Osc1Increment = 0;
  int32_t Osc1PulseThreshold = 0;
  uint8_t Osc2Waveform = 0;
  float Osc2NoteModifier = 0;
  float Osc2Frequency = 0;
  int32_t Osc2Phase = 0;
  int32_t Osc2Increment = 0;
  SynthEnvelope Envelopes[2];
  // Envelopes running one control step ahead, for the per-sample slopes.
  SynthEnvelope EnvelopesAhead[2];
  uint8_t UseOsc2 = 0;
  uint8_t HardSync = 0;
  uint8_t UseFilter = 0;
  float FilterCutoff = 0;
  float FilterQ = 0;
  SynthModulation Modulations[4];
  SynthLfo Lfos[2];
  // 0 left, 0.5 centre, 1 right.
  float Pan = 0;
  float Osc2Volume = 0;
  float PanLeft = 0;
  float PanRight = 0;
  float FilterState[4] = {};
  TSample* Sample = nullptr;
  const StereoFrame* SampleData = nullptr;
  // Negative: no repeat.
  int32_t SampleRepeatPosition = 0;
  float SamplePosition = 0;
  float SampleStep = 0;
  int32_t SampleCount = 0;
  uint8_t SampleUseNativeRate = 0;
  SynthVoice* Next = nullptr;
};

struct SynthChannel {
  uint8_t Active = 0;
  float Volume = 0;
  // Newest first.
  SynthVoice* Voices = nullptr;
  uint8_t UseDelay = 0;
  // Fraction of the two-second echo buffer.
  float DelayLength = 0;
  StereoFrame* DelayBuffer = nullptr;
  int32_t DelayWritePos = 0;
  int32_t DelayReadPos = 0;
};

// A note waiting in the queue or reported by the music.
struct TNoteEmitEntry : TObject {
  // The record to play: copied into a pool voice, or played in place when
  // ByReference. A queued note whose sound is destroyed before the flush points at
  // the synthesizer's own copy of it instead; reports keep no record.
  SynthVoice* Voice = nullptr;
  float NoteNr = 0;
  // 0 keeps the sound's own length.
  float Length = 0;
  float VolumeScale = 0;
  int32_t Channel = 0;
  // Play the sound's own record instead of a pooled copy.
  uint8_t ByReference = 0;
};

struct SynthState {
  float MasterVolume = 1;
  SynthChannel Channels[kSynthChannelCount];
  SynthLfo GlobalLfos[kSynthGlobalLfoCount];
};

// The one synthesizer of the process; TAudioMixer's properties address it.
extern SynthState Synth;

// A setting the main thread may write while the sound thread renders, read whole.
template <class T>
T ReadSetting(T& field) {
#ifdef __cpp_lib_atomic_ref
  return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
#else
  // The browser build's C++ library (emscripten 3.1.6) has no atomic_ref.
  T value;
  __atomic_load(&field, &value, __ATOMIC_RELAXED);
  return value;
#endif
}

// Echo memory; idempotent. Render works without it (no echo) until it runs.
void SynthInit();
void SynthShutdown();
// No voice plays, echoes are empty, no note waits, no music is current, the
// block starts afresh; the channel, master and global LFO settings stay.
void SynthSilence();
// Back to the start-up state: no voice plays, echoes are empty, no note waits,
// no music is current, channels, master volume and global LFOs at their defaults.
void SynthReset();

// Held by Render's caller and by the main thread whenever it touches what Render
// walks. Re-entrant: a note start may produce a sample that frees old frames.
std::recursive_mutex& SynthLock();

// Main thread only; the note starts at the next FlushNoteQueue with its record as
// it is then (or as it was when its sound was destroyed).
void QueueNote(const TNoteEmitEntry& entry);
// Starts every queued note in order, under the lock.
void FlushNoteQueue();
// Main thread only: the queued notes go unplayed (nobody would hear them now, and
// all at once later).
void DropNoteQueue();
// Lock held. A sample not produced yet is produced first when mayProduceSamples
// (main thread), else the voice plays it as silence. False: the note was dropped.
bool StartNote(const TNoteEmitEntry& entry, bool mayProduceSamples);
// Adds n frames (at most kSynthMaxRenderFrames) into out; lock held.
void Render(StereoFrame* out, int n);
// Clears out and renders n frames (any number) under the lock.
void RenderLocked(StereoFrame* out, int64_t n);

// The music the synthesizer advances at every block end (lock held to change it).
void SetCurrentMusic(TMusic* music);
TMusic* GetCurrentMusic();

// Lock held. Voices stop reading frames that are about to be freed.
void ForgetSampleFrames(const StereoFrame* frames);
// Lock held, main thread. A sample that goes: the voices playing it fall silent
// and forget it, and queued notes that would play it are dropped.
void ForgetSample(const TSample* sample);
// Lock held, main thread. A sound's own record that goes leaves its channel;
// queued notes of it keep a copy of the record and play that in a pool voice.
void ForgetVoiceRecord(SynthVoice* record);

// For tests and measurements.
SynthVoice* SynthVoicePool();
int SynthBlockPosition();
int SynthPlayingVoiceCount();
void AdvanceEnvelope(SynthEnvelope& envelope, const SynthVoice& voice, float dt);
void AdvanceLfo(SynthLfo& lfo, float dt);
void UpdatePitch(SynthVoice& voice);

}  // namespace voxa
