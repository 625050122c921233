/*
 * Connects the component tree to the synthesizer. Sound and mixer properties are bound straight to
 * synthesizer data; TPlaySound queues single notes, and TMusic decodes a song's byte stream into
 * notes. The main thread starts a song and refreshes samples, then the sound thread steps the song
 * through AdvanceMusic and leaves note reports, which TMusic::Update hands to the OnPlayNote
 * commands. SynthLock guards song data, sample frames and voice records as they change hands.
 * Samples must be produced on the main thread before a song plays them, and StartMusic sees to
 * that for its instruments.
 */
#include "audio/audio_components.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "core/binary_blocks.h"
#include "core/typed_reference.h"
#include "vm/script_host.h"
#include "vm/vm.h"

namespace voxa {

namespace {

// Song streams count time in ticks of this length: 50 ticks last 0.5 seconds at Tempo 1.
constexpr float kTickSeconds = 0.01f;
// A song whose events all fall on one tick cannot hold the sound thread longer
// than this many events a block.
constexpr int kMaxMusicEventsPerBlock = 1024;

// Names of the repeated groups ("Channel3Volume"); property lists keep the
// pointers for the life of the process.
const char* IndexedName(const char* group, int index, const char* field) {
  // A set's nodes do not move as it grows, so pointers given out earlier stay valid, and asking
  // for the same name again returns the same pointer.
  static std::set<std::string> names;
  return names.insert(group + std::to_string(index) + field).first->c_str();
}

// Finds the setting by its property name, so this code needs no knowledge of the application's
// class. Without an application, or without a Boolean property of that name, sound counts as on.
bool ApplicationSoundOff(TKComponent& component) {
  TKComponent* application = component.GetApp();
  if (!application) return false;
  const TKProperty* property = GetProperties(*application).GetByName("NoSound");
  return property && property->Type == PropType::Boolean && *FieldAddress(*application, *property) != 0;
}

float ApplicationTime(TKComponent& component) {
  ScriptHost* host = GetScriptHost();
  return host ? host->Time(component) : 0;
}

}  // namespace

void ReportUnusableAudio(const TKComponent& component, const std::string& what) {
  std::fprintf(stderr, "voxa: %s: %s; the sound stays silent\n", ComponentJsonPath(component).c_str(), what.c_str());
}

// Sounds and the play command -------------------------------------------------

TSound::~TSound() {
  // Notes may still refer to Voice, because entries carry its address. They must let go of it
  // under the lock before the memory is freed.
  std::lock_guard lock(SynthLock());
  ForgetVoiceRecord(&Voice);
}

// The properties are bound to the fields of Voice itself, with no copy between, so a note played
// by reference can follow later changes.
void TSound::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddFloat("Length", Voice.Length, 1).Describe("note length in seconds");
  list.AddScalar("Volume", Voice.Volume, 0.25f).Describe("note volume, 0..1");
  list.AddFloat("BaseNoteNr", Voice.BaseNoteNr).Describe("note number added to the played note (69 = 440 Hz)");
  list.AddByte("Osc1Waveform", Voice.Osc1Waveform)
      .WithCodes(CodeNames(Osc1WaveformCode{}))
      .Describe("waveform of oscillator 1");
  list.AddFloat("Osc1NoteModifier", Voice.Osc1NoteModifier).Describe("pitch offset of oscillator 1 in semitones");
  list.AddFloat("Osc1PW", Voice.Osc1PW).Describe("pulse width of oscillator 1, -1..1");
  list.AddBoolean("UseOsc2", Voice.UseOsc2).Describe("mix in oscillator 2");
  list.AddByte("Osc2Waveform", Voice.Osc2Waveform)
      .WithCodes(CodeNames(Osc2WaveformCode{}))
      .Describe("waveform of oscillator 2");
  list.AddFloat("Osc2NoteModifier", Voice.Osc2NoteModifier).Describe("pitch offset of oscillator 2 in semitones");
  list.AddFloat("Osc2Volume", Voice.Osc2Volume, 1).Describe("volume of oscillator 2 relative to oscillator 1");
  list.AddBoolean("HardSync", Voice.HardSync).Describe("oscillator 2 restarts with each cycle of oscillator 1");
  list.AddBoolean("UseFilter", Voice.UseFilter).Describe("pass the voice through the resonant low-pass filter");
  list.AddFloat("FilterCutoff", Voice.FilterCutoff).Describe("filter cutoff, 0..1");
  list.AddFloat("FilterQ", Voice.FilterQ).Describe("filter resonance, 0..1");
  list.AddScalar("Pan", Voice.Pan, 0.5f).Describe("stereo position: 0 left, 0.5 centre, 1 right");
  // Property names count from 1 and the array from 0: "Modulation1Active" is
  // Modulations[0].Active. Envelopes and LFOs follow the same scheme.
  for (int i = 0; i < 4; i++) {
    SynthModulation& modulation = Voice.Modulations[i];
    list.AddBoolean(IndexedName("Modulation", i + 1, "Active"), modulation.Active).Describe("modulation slot on");
    list.AddByte(IndexedName("Modulation", i + 1, "Source"), modulation.Source)
        .WithCodes(CodeNames(ModulationSourceCode{}))
        .Describe("what drives the modulation slot");
    list.AddByte(IndexedName("Modulation", i + 1, "Destination"), modulation.Destination)
        .WithCodes(CodeNames(ModulationDestinationCode{}))
        .Describe("what the modulation slot changes");
    list.AddFloat(IndexedName("Modulation", i + 1, "Amount"), modulation.Amount)
        .Describe("strength of the modulation slot");
  }
  // Envelopes[0] has a second use: PlayMusicNote adds its ReleaseTime to the length of each song
  // note.
  for (int i = 0; i < 2; i++) {
    SynthEnvelope& envelope = Voice.Envelopes[i];
    list.AddBoolean(IndexedName("Envelope", i + 1, "Active"), envelope.Active).Describe("envelope on");
    list.AddFloat(IndexedName("Envelope", i + 1, "AttackTime"), envelope.AttackTime)
        .Describe("envelope attack in seconds");
    list.AddFloat(IndexedName("Envelope", i + 1, "DecayTime"), envelope.DecayTime)
        .Describe("envelope decay in seconds");
    list.AddFloat(IndexedName("Envelope", i + 1, "SustainLevel"), envelope.SustainLevel, 1)
        .Describe("envelope sustain level, 0..1");
    list.AddFloat(IndexedName("Envelope", i + 1, "ReleaseTime"), envelope.ReleaseTime)
        .Describe("envelope release in seconds");
  }
  for (int i = 0; i < 2; i++) {
    SynthLfo& lfo = Voice.Lfos[i];
    list.AddBoolean(IndexedName("Lfo", i + 1, "Active"), lfo.Active).Describe("low-frequency oscillator on");
    list.AddBoolean(IndexedName("Lfo", i + 1, "IsBipolar"), lfo.IsBipolar)
        .Describe("the oscillator swings -1..1 instead of 0..1");
    list.AddByte(IndexedName("Lfo", i + 1, "Style"), lfo.Style)
        .WithCodes(CodeNames(LfoStyleCode{}))
        .Describe("waveform of the low-frequency oscillator");
    list.AddFloat(IndexedName("Lfo", i + 1, "Speed"), lfo.Speed).Describe("speed of the low-frequency oscillator");
  }
  list.AddComponentRef("Sample", Voice.Sample).Describe("a TSample played instead of the oscillators");
  list.AddInteger("SampleRepeatPosition", Voice.SampleRepeatPosition).Describe("sample frame the sample loops back to");
  list.AddBoolean("SampleUseNativeRate", Voice.SampleUseNativeRate)
      .Describe("play the sample at its own rate, ignoring the note");
}

void TPlaySound::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddComponentRef("Sound", Sound).Describe("the TSound to play");
  list.AddFloat("NoteNr", NoteNr).Describe("note number (69 = 440 Hz)");
  list.AddInteger("Channel", Channel)
      .Describe("synthesizer channel 0..15; channels 0 and 1 start active, 2 to 15 silent");
  list.AddFloat("ReplayDelay", ReplayDelay).Describe("minimum seconds between two notes of this command");
  list.AddBoolean("ByReference", ByReference).Describe("the note follows later changes of the sound's properties");
}

// A missing sound, a channel out of range or sound switched off ends the command quietly, before
// LastPlayTime is touched.
void TPlaySound::Execute() {
  TSound* sound = Referenced(Sound);
  if (ApplicationSoundOff(*this) || !sound || Channel < 0 || Channel >= kSynthChannelCount) return;
  if (ReplayDelay > 0) {
    const float time = ApplicationTime(*this);
    // With ReplayDelay 0.5 and the last note at 2.0, a call at 2.3 is dropped and one at 2.5
    // plays. A dropped call does not move LastPlayTime, so steady calls cannot hold the note back
    // for ever. A LastPlayTime of 0 stands for no note yet.
    if (LastPlayTime > 0 && time < LastPlayTime + ReplayDelay) return;
    LastPlayTime = time;
  }
  TNoteEmitEntry entry;
  // The entry borrows the voice; TSound's destructor withdraws it.
  entry.Voice = &sound->Voice;
  entry.NoteNr = NoteNr;
  entry.Length = 0;
  entry.VolumeScale = 1;
  entry.Channel = Channel;
  entry.ByReference = ByReference;
  QueueNote(entry);
}

// The properties point into the one global Synth, not into this component, so two mixers change
// the same settings.
void TAudioMixer::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  // The only non-zero default: creating a mixer resets the master volume and
  // leaves the channels and LFOs as they are.
  list.AddExternal("MasterVolume", &Synth.MasterVolume, PropType::Scalar)
      .Describe("volume of the whole mix")
      .DefaultValue.Float = 1;
  // Channels are named from 0, matching the channel numbers of TPlaySound, while the global LFOs
  // below are named from 1.
  for (int i = 0; i < kSynthChannelCount; i++) {
    SynthChannel& channel = Synth.Channels[i];
    list.AddExternal(IndexedName("Channel", i, "Active"), &channel.Active, PropType::Boolean)
        .Describe("channel sounds; channels 0 and 1 start active, 2 to 15 silent");
    list.AddExternal(IndexedName("Channel", i, "Volume"), &channel.Volume, PropType::Scalar).Describe("channel volume");
    list.AddExternal(IndexedName("Channel", i, "UseDelay"), &channel.UseDelay, PropType::Boolean)
        .Describe("channel echo on");
    list.AddExternal(IndexedName("Channel", i, "DelayLength"), &channel.DelayLength, PropType::Scalar)
        .Describe("echo delay in seconds");
  }
  for (int i = 0; i < kSynthGlobalLfoCount; i++) {
    SynthLfo& lfo = Synth.GlobalLfos[i];
    list.AddExternal(IndexedName("GlobalLfo", i + 1, "Active"), &lfo.Active, PropType::Boolean)
        .Describe("global low-frequency oscillator on");
    list.AddExternal(IndexedName("GlobalLfo", i + 1, "IsBipolar"), &lfo.IsBipolar, PropType::Boolean)
        .Describe("the oscillator swings -1..1 instead of 0..1");
    list.AddExternal(IndexedName("GlobalLfo", i + 1, "Style"), &lfo.Style, PropType::Byte)
        .WithCodes(CodeNames(LfoStyleCode{}))
        .Describe("waveform of the global low-frequency oscillator");
    list.AddExternal(IndexedName("GlobalLfo", i + 1, "Speed"), &lfo.Speed, PropType::Float)
        .Describe("speed of the global low-frequency oscillator");
  }
}

void TMusic::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddBinary("MusicFile", MusicFile).Describe("the song in the music stream format");
  list.AddComponentList("Instruments", Instruments)
      .Describe("TSound components; a channel's program number indexes this list");
  list.AddBoolean("Loop", Loop).Describe("restart at the end");
  list.AddFloat("Tempo", Tempo, 1).Describe("song time advances by Tempo times real time");
  list.AddScalar("Volume", Volume, 1).Describe("overall note volume");
  list.AddComponentList("OnPlayNote", OnPlayNote).Describe("commands run for each note the song plays");
  // These three fields hold a note only while OnPlayNote runs; ReportPlayedNotes overwrites them
  // for each report.
  list.AddFloat("NoteNr", NoteNr).MarkTransient().Describe("number of the note being reported to OnPlayNote");
  list.AddFloat("NoteChannel", NoteChannel).MarkTransient().Describe("channel of the note being reported");
  list.AddFloat("NoteLength", NoteLength).MarkTransient().Describe("length in seconds of the note being reported");
}

// Under the lock the song first stops being the current one, so the sound thread has no way left
// to its data. Only then are the holds given up, one for each slot, even when both slots point at
// the same block.
TMusic::~TMusic() {
  {
    std::lock_guard lock(SynthLock());
    if (GetCurrentMusic() == this) SetCurrentMusic(nullptr);
  }
  ReleaseBinaryBlock(StreamData.Data);
  ReleaseBinaryBlock(NextStreamData.Data);
}

namespace {

// Main thread, lock held. Points slot at data and holds its block; returns the
// block slot held before, to be let go (ReleaseBinaryBlock) once the lock is
// released and the sound thread can no longer reach it through slot.
const void* HoldSongData(TBinary& slot, const TBinary& data) {
  const void* previous = slot.Data;
  // The slot already holds this block, so a second hold would never be released; only the size can
  // differ.
  if (data.Data == previous) {
    slot.Size = data.Size;
    return nullptr;
  }
  RetainBinaryBlock(data.Data);
  slot = data;
  return previous;
}

}  // namespace

void TMusic::Update() {
  const void* replaced = nullptr;
  {
    std::lock_guard lock(SynthLock());
    // A script may have replaced the song (arrayToBinary): the next pass plays it.
    replaced = HoldSongData(NextStreamData, MusicFile);
    ReportPlayedNotes();
  }
  ReleaseBinaryBlock(replaced);
}

// Hands over the notes that PlayMusicNote stored, in playing order. The fields are set before each
// run of the commands because that is where the commands read the note from.
void TMusic::ReportPlayedNotes() {
  if (PlayedNoteCount == 0) return;
  if (OnPlayNote && OnPlayNote->Count > 0) {
    for (int32_t i = 0; i < PlayedNoteCount; i++) {
      NoteNr = PlayedNotes[i].NoteNr;
      NoteChannel = float(PlayedNotes[i].Channel);
      NoteLength = PlayedNotes[i].Length;
      OnPlayNote->ExecuteCommands();
    }
  }
  // Emptied even when there are no commands; otherwise the list would stay full and later notes
  // could not be reported.
  PlayedNoteCount = 0;
}

// Only the current song is looked at. Other songs pick up replaced data when StartMusic opens
// them.
void UpdateCurrentMusic() {
  if (TMusic* music = GetCurrentMusic()) music->Update();
}

namespace {

bool ReadMusicByte(TMusic& music, uint8_t& value) {
  // A stopped song has position -1 and fails here like one at its end. The position moves only
  // when a byte was read.
  if (music.StreamPosition < 0 || music.StreamPosition >= music.StreamData.Size) return false;
  value = music.StreamData.Data[music.StreamPosition++];
  return true;
}

// A variable-length quantity; false when the data ends inside it.
bool ReadQuantity(TMusic& music, uint32_t& value) {
  value = 0;
  uint8_t byte;
  do {
    if (!ReadMusicByte(music, byte)) return false;
    // Each byte adds seven bits, high bits first, and a set top bit means another byte follows:
    // 0x81 0x48 gives 1 * 128 + 72 = 200 ticks, or 2 seconds.
    value = (value << 7) | (byte & 0x7F);
  } while (byte & 0x80);
  return true;
}

// Puts the song back at its first byte, with program 0 and full volume on every channel.
// StreamData must already hold the data to play, and ReadDelta must follow to set the time of the
// first event.
void OpenSong(TMusic& music) {
  music.StreamPosition = 0;
  music.SongTime = 0;
  music.NextEventTime = 0;
  music.Playing = 1;
  music.EventsSinceStart = 0;
  std::fill(std::begin(music.ChannelPrograms), std::end(music.ChannelPrograms), 0);
  std::fill(std::begin(music.ChannelVolumes), std::end(music.ChannelVolumes), 1.0f);
}

// Reads the wait before the next event and adds it to the previous event's time, not to SongTime.
// Running out of data here is how a song ends: it then loops or stops.
void ReadDelta(TMusic& music) {
  uint32_t delta;
  if (ReadQuantity(music, delta)) {
    music.NextEventTime += float(delta) * kTickSeconds;
    return;
  }
  // A pass without a single complete event must not loop, or this function would call itself
  // without end. OpenSong sets the count back to 0, so the nested call either reads a delta or
  // stops the song.
  if (music.Loop && music.EventsSinceStart > 0) {
    // The next pass plays the song as the main thread last saw it. Swapping keeps
    // one hold on each block without letting go of one here: the main thread's
    // next Update finds NextStreamData behind MusicFile and lets go of the old block.
    std::swap(music.StreamData, music.NextStreamData);
    OpenSong(music);
    ReadDelta(music);
  } else {
    StopMusic(music);
  }
}

// Starts one song note and stores a report of it. A program without an instrument, an inactive
// channel, a list member that is not a TSound, or sound switched off gives neither note nor
// report.
void PlayMusicNote(TMusic& music, int channel, uint8_t note, uint32_t ticks, uint8_t velocity) {
  const int32_t program = music.ChannelPrograms[channel];
  if (program < 0 || !music.Instruments || program >= music.Instruments->Count) return;
  if (!ReadSetting(Synth.Channels[channel].Active)) return;
  auto* sound = dynamic_cast<TSound*>(music.Instruments->At(program));
  if (!sound || music.SoundOff) return;
  TNoteEmitEntry entry;
  entry.Voice = &sound->Voice;
  entry.NoteNr = float(note);
  // The release comes on top of the written length: 50 ticks with a ReleaseTime of 0.2 make 0.7
  // seconds. OnPlayNote sees this longer value as NoteLength.
  entry.Length = float(ticks) * kTickSeconds + sound->Voice.Envelopes[0].ReleaseTime;
  // Velocity 127 is full strength. Velocity 64 at channel volume 0.5 and Volume 1 gives 64 / 127 *
  // 0.5, about 0.25.
  entry.VolumeScale = float(velocity) / 127 * music.ChannelVolumes[channel] * music.Volume;
  entry.Channel = channel;
  entry.ByReference = 0;
  StartNote(entry, false);
  // When the list is full the note still plays; only its report is dropped.
  if (music.PlayedNoteCount < kMusicReportedNotes) {
    // A report outlives the note's start; the instrument may not.
    entry.Voice = nullptr;
    music.PlayedNotes[music.PlayedNoteCount++] = entry;
  }
}

// False when the data ends inside the event.
bool HandleMusicEvent(TMusic& music) {
  uint8_t status, a, b;
  if (!ReadMusicByte(music, status)) return false;
  // The low four bits of the status byte are the channel and the high four the kind of event: 0x93
  // is a note on channel 3.
  const int channel = status & 15;
  switch (status & 0xF0) {
    case 0x90: {
      uint32_t ticks;
      // A note carries its own length, so no event ends it. The bytes 0x93 0x3C 0x32 0x7F play
      // note 60 on channel 3 for 50 ticks at velocity 127.
      if (!ReadMusicByte(music, a) || !ReadQuantity(music, ticks) || !ReadMusicByte(music, b)) return false;
      PlayMusicNote(music, channel, a, ticks, b);
      break;
    }
    case 0xB0:
      if (!ReadMusicByte(music, a)) return false;
      music.ChannelVolumes[channel] = float(a) / 127;
      break;
    case 0xC0:
      if (!ReadMusicByte(music, a)) return false;
      music.ChannelPrograms[channel] = a;
      break;
    // An unknown kind takes up its status byte alone; the next delta is read from the byte right
    // after it.
    default:
      break;
  }
  // Reached only by events read to their end, which is what ReadDelta relies on before it loops.
  music.EventsSinceStart++;
  return true;
}

// Instruments play their samples on the sound thread, which must not produce them.
void ProduceInstrumentSamples(TMusic& music) {
  if (!music.Instruments) return;
  for (TKComponent* member : *music.Instruments)
    if (auto* sound = dynamic_cast<TSound*>(member))
      if (TSample* sample = Referenced(sound->Voice.Sample)) sample->GetData();
}

}  // namespace

// Runs on the main thread and always begins at the song's start. Samples are produced and the
// sound setting is looked up before the lock is taken, so the sound thread is not held up by that
// work. The song becomes current last, when its position and first event time are ready.
void StartMusic(TMusic& music) {
  ProduceInstrumentSamples(music);
  const bool soundOff = ApplicationSoundOff(music);
  const void* replaced[2];
  {
    std::lock_guard lock(SynthLock());
    replaced[0] = HoldSongData(music.StreamData, music.MusicFile);
    // Both slots start with the same block, so a looping song repeats itself until Update finds
    // new data in MusicFile. Each slot has its own hold.
    replaced[1] = HoldSongData(music.NextStreamData, music.MusicFile);
    // A copy for PlayMusicNote, so that the sound thread need not search the component tree. A
    // later change of the setting reaches a song when it is started again.
    music.SoundOff = soundOff;
    OpenSong(music);
    ReadDelta(music);
    SetCurrentMusic(&music);
  }
  for (const void* block : replaced) ReleaseBinaryBlock(block);
}

// Position -1 makes further reads fail, and Playing 0 ends the loop in AdvanceMusic. The song is
// not removed as the current one, so its last notes can still be reported.
void StopMusic(TMusic& music) {
  music.StreamPosition = -1;
  music.Playing = 0;
}

// Moves the song on by dt seconds of real time: 0.02 at Tempo 2 is 0.04 of song time. Every event
// that is due is handled, followed by the delta to the one after it.
void AdvanceMusic(TMusic& music, float dt) {
  music.SongTime += dt * music.Tempo;
  for (int events = 0; music.Playing && music.SongTime >= music.NextEventTime; events++) {
    // The remaining events stay due and go on with the next call.
    if (events == kMaxMusicEventsPerBlock) return;
    // Song time goes back to the event's own time, so in one call only events with a zero delta
    // follow it. With song time 1.013, an event at 1.00 and the next at 1.01, the second waits for
    // the next call.
    music.SongTime = music.NextEventTime;
    // The event was cut off. Moving to the end makes ReadDelta treat this as the song's end
    // instead of reading on from the middle of the event.
    if (!HandleMusicEvent(music)) music.StreamPosition = music.StreamData.Size;
    ReadDelta(music);
  }
}

void TMusicControl::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddByte("Kind", Kind)
      .WithCodes(CodeNames(MusicControlKindCode{}))
      .Describe("what to do with the music: start or stop it");
  list.AddComponentRef("Music", Music).Describe("the TMusic to start or stop");
}

// Stop clears the current song whichever one Music names, but Music must refer to a song or
// nothing happens.
void TMusicControl::Execute() {
  TMusic* music = Referenced(Music);
  if (!music) return;
  if (GetKind() == MusicControlKindCode::Start) {
    StartMusic(*music);
  } else if (GetKind() == MusicControlKindCode::Stop) {
    std::lock_guard lock(SynthLock());
    SetCurrentMusic(nullptr);
  }
}

// Samples -------------------------------------------------------------------------

namespace {}  // namespace

// Rounds to the nearest whole frame. Returns -1 for a length that is negative, NaN or above
// kMaxSampleFrames; the negated test is what catches NaN. A result of 0 is valid and means an
// empty sample.
int64_t SampleFrameCount(float length) {
  const double frames = std::nearbyint(double(length) * kSynthSampleRate);
  if (!(frames >= 0) || frames > double(kMaxSampleFrames)) return -1;
  return int64_t(frames);
}

namespace {

// Sets only the length; the frames are made by the first GetData.
TSample* NewSample(float length) {
  auto* sample = Create<TSample>();
  sample->Length = length;
  return sample;
}

}  // namespace

TSample::~TSample() {
  {
    std::lock_guard lock(SynthLock());
    // Notes playing this sample must drop it before its memory goes. FreeFrames takes the lock
    // again by itself.
    ForgetSample(this);
  }
  FreeFrames();
}

void TSample::DefineProperties(TKPropertyList& list) {
  TContent::DefineProperties(list);
  list.AddFloat("Length", Length).Describe("length in seconds of a sample that producers build from nothing");
}

// A song may start a note on the sound thread and read the frames then: they
// change hands under the synthesizer lock.
void TSample::TakeFrames(StereoFrame* frames, int32_t count) {
  // Takes over frames, which must come from malloc or calloc because std::free releases them.
  // Whoever uses the old frames is told before the pointer changes, and the old block is freed
  // after the lock is released.
  StereoFrame* old = nullptr;
  {
    std::lock_guard lock(SynthLock());
    ForgetSampleFrames(Frames);
    old = Frames;
    Frames = frames;
    FrameCount = count;
  }
  std::free(old);
}

void TSample::FreeFrames() {
  if (Frames) TakeFrames(nullptr, 0);
}

// Moves the frames instead of copying them. A source of another class changes nothing here but is
// deleted all the same.
void TSample::CopyAndDestroy(TContent* source) {
  auto* other = dynamic_cast<TSample*>(source);
  if (other) {
    Length = other->Length;
    TakeFrames(other->Frames, other->FrameCount);
    // Cleared before the delete below, or the source's destructor would free the frames that now
    // belong to this sample.
    other->Frames = nullptr;
    other->FrameCount = 0;
  }
  delete source;
}

// Frames are made on first use and again after a change to the sample or its producers. The result
// is null for an empty sample or one that could not be made, so callers must test it.
StereoFrame* TSample::GetData() {
  if (!Produced || IsChanged || (Producers && Producers->IsChanged)) Refresh();
  return Frames;
}

void TSample::Update() { GetData(); }

void TSample::Refresh() {
  FreeFrames();
  // Set before the outcome is known, so a sample that cannot be made is reported once and not
  // tried again at every GetData.
  Produced = true;
  if (Producers && Producers->Count > 0) {
    RefreshFromProducers();
    return;
  }
  IsChanged = false;
  const int64_t count = SampleFrameCount(Length);
  if (count < 0) {
    ReportUnusableAudio(*this, "a sample of " + std::to_string(Length) + " seconds cannot be made");
    return;
  }
  if (count == 0) return;
  // calloc gives silence. If it fails, the count is 0 as well, so FrameCount never promises frames
  // that are not there.
  auto* frames = static_cast<StereoFrame*>(std::calloc(size_t(count), sizeof(StereoFrame)));
  TakeFrames(frames, frames ? int32_t(count) : 0);
}

// Works in place on a sample left on top of the stack by an earlier producer. Otherwise it starts
// from a new sample with the content's length, and anything else on top stays below it.
void TSampleExpression::ProduceOutput(TContent* content, TKArrayList* stack) {
  TSample* sample = nullptr;
  if (stack->Count > 0) sample = dynamic_cast<TSample*>(static_cast<TObject*>(stack->Last()));
  if (sample) {
    stack->Pop();
  } else {
    auto* contentSample = dynamic_cast<TSample*>(content);
    sample = NewSample(contentSample ? contentSample->Length : 0);
  }
  StereoFrame* frames = sample->GetData();
  if (frames && sample->FrameCount > 0 && Expression) {
    auto environment = std::make_unique<ExecutionEnvironment>();
    Time = 0;
    // Time runs from 0 and stops one step short of Length: 4 frames over 0.5 seconds see 0, 0.125,
    // 0.25 and 0.375.
    const float step = sample->Length / float(sample->FrameCount);
    for (int32_t i = 0; i < sample->FrameCount; i++) {
      // The expression finds the old left value in Sample and may build on it; leaving it alone
      // keeps it. The result goes to both sides, so the old right side is lost.
      Sample = frames[i].Left;
      environment->Init();
      RunCode(Expression, environment.get());
      frames[i] = {Sample, Sample};
      Time += step;
    }
  }
  stack->Add(sample);
}

namespace {

// index counts values, not bytes. Eight-bit data is signed, so 127 gives 1. Sixteen-bit data has
// its low byte first: 0x00 0x40 is 16384, or about 0.5. The most negative values come out slightly
// below -1.
float RawValue(const TBinary& data, bool sixteenBits, int64_t index) {
  if (!sixteenBits) return float(int8_t(data.Data[index])) / 127;
  const auto low = data.Data[2 * index], high = data.Data[2 * index + 1];
  return float(int16_t(uint16_t(low | (high << 8)))) / 32767;
}

void ImportRaw(TSampleImport& import, TSample& sample) {
  // SampleFormat is also the shift that turns bytes into frames below, so only 0 (one byte) and 1
  // (two bytes) may pass.
  if (import.SampleFormat > 1) {
    ReportUnusableAudio(import, "sample format " + std::to_string(import.SampleFormat) + " is not 0 or 1");
    return;
  }
  if (!(import.SampleRate > 0) || !std::isfinite(import.SampleRate)) {
    ReportUnusableAudio(import, "sample rate " + std::to_string(import.SampleRate) + " is not above 0");
    return;
  }
  // A negative size counts as no data, and an odd last byte of sixteen-bit data is dropped: 11
  // bytes make 5 frames.
  const int64_t count = int64_t(std::max(import.SampleData.Size, 0)) >> import.SampleFormat;
  const float length = float(double(count) / double(import.SampleRate));
  if (SampleFrameCount(length) < 0) {
    ReportUnusableAudio(import, "a sample of " + std::to_string(length) + " seconds cannot be made");
    return;
  }
  // Must be set before GetData, which makes as many frames as Length asks for. 11025 frames at a
  // rate of 22050 make 0.5 seconds.
  sample.Length = length;
  StereoFrame* frames = sample.GetData();
  if (!frames) return;
  // Each output frame takes the source frame at or before its position, without blending. At half
  // the synthesizer's rate the step is 0.5 and the source frames go 0, 0, 1, 1, 2. Output frames
  // the loop does not reach keep their silence.
  const double step = double(import.SampleRate) / kSynthSampleRate;
  double x = 0;
  int64_t i = 0;
  for (int32_t frame = 0; frame < sample.FrameCount && i < count - 1; frame++) {
    const float value = RawValue(import.SampleData, import.SampleFormat == 1, i);
    frames[frame] = {value, value};
    x += step;
    i = int64_t(x);
  }
}

}  // namespace

// A sample is pushed whether or not the import worked, so the stack grows by one in every case.
void TSampleImport::ProduceOutput(TContent* content, TKArrayList* stack) {
  auto* contentSample = dynamic_cast<TSample*>(content);
  TSample* sample = NewSample(contentSample ? contentSample->Length : 0);
  if (GetFileFormat() == SampleFileFormatCode::RawMono) {
    ImportRaw(*this, *sample);
  } else if (GetFileFormat() == SampleFileFormatCode::OggVorbis) {
    std::string error;
    if (!DecodeOggVorbis(SampleData, *sample, error)) ReportUnusableAudio(*this, error);
  } else {
    ReportUnusableAudio(*this, "file format " + std::to_string(FileFormat) + " is not 0 (raw) or 1 (Ogg Vorbis)");
  }
  stack->Add(sample);
}

void TSampleExpression::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  list.AddExpression("Expression", Expression).Describe("code run once per sample frame; it sets Sample from Time");
  list.AddFloat("Sample", Sample).MarkTransient().Describe("the value of the frame being computed, -1..1");
  list.AddFloat("Time", Time).MarkTransient().Describe("seconds from the sample's start of the frame being computed");
}

void TSampleImport::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  list.AddBinary("SampleData", SampleData).Describe("the imported sound data");
  list.AddFloat("SampleRate", SampleRate).Describe("frames per second of raw SampleData");
  list.AddByte("SampleFormat", SampleFormat)
      .WithCodes(CodeNames(SampleFormatCode{}))
      .Describe("sample format of raw SampleData");
  list.AddByte("FileFormat", FileFormat)
      .WithCodes(CodeNames(SampleFileFormatCode{}))
      .Describe("raw samples or Ogg Vorbis");
}

void RegisterAudioClasses() {
  // Comes before the classes are registered because TAudioMixer binds its properties to the global
  // Synth.
  SynthInit();
  RegisterClass<TSound>();
  RegisterClass<TPlaySound>();
  RegisterClass<TAudioMixer>();
  RegisterClass<TMusic>();
  RegisterClass<TMusicControl>();
  RegisterClass<TSample>();
  RegisterClass<TSampleExpression>();
  RegisterClass<TSampleImport>();
}

}  // namespace voxa
