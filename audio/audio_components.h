// The project's audio components: sounds (synthesizer patches), the play
// command, the mixer settings, songs and their control command, and sample
// content with its producers.
//
// Depends on: core/behaviour.h, audio/synth.h. Threading: main thread, except
// that a song advances on the sound thread under the synthesizer lock.
#pragma once

#include <cstdint>
#include <string>

#include "audio/synth.h"
#include "core/behaviour.h"
#include "core/code_lists.h"

namespace voxa {

// A patch: its properties are the settings of the voice record it holds.
class TSound : public TKComponent {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TSound;
  ~TSound() override;
  void DefineProperties(TKPropertyList& list) override;

  SynthVoice Voice;
};

class TPlaySound : public TCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TPlaySound;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;

  TSound* Sound = nullptr;
  float NoteNr = 0;
  int32_t Channel = 0;
  // Seconds before the sound may play again.
  float ReplayDelay = 0;
  uint8_t ByReference = 0;

  float LastPlayTime = 0;
};

// Has no storage of its own: every property is a field of the global Synth
// record, whichever instance it is reached through.
class TAudioMixer : public TKComponent {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TAudioMixer;
  void DefineProperties(TKPropertyList& list) override;
};

// Reports of the notes a song played, beyond which a frame's notes go unreported.
constexpr int kMusicReportedNotes = 9;

class TMusic : public TKComponent {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TMusic;
  ~TMusic() override;
  void DefineProperties(TKPropertyList& list) override;
  // Reports the notes played since the last frame to OnPlayNote, and hands a
  // replaced MusicFile to the song's next pass.
  void Update() override;
  // Lock held.
  void ReportPlayedNotes();

  TBinary MusicFile;
  // TSound components; a channel's program number indexes this list.
  TKComponentList* Instruments = nullptr;
  uint8_t Loop = 0;
  float Tempo = 0;
  float Volume = 0;
  TKComponentList* OnPlayNote = nullptr;
  // The note being reported to OnPlayNote.
  float NoteNr = 0;
  float NoteChannel = 0;
  float NoteLength = 0;

  uint8_t Playing = 0;
  // The song the sound thread reads: MusicFile as it was when the song started or
  // last looped. A script may replace MusicFile (arrayToBinary) while the song
  // plays; the song holds its own block (RetainBinaryBlock), so it reads one song
  // to the end of the pass, and the block is not freed under it.
  TBinary StreamData;
  // MusicFile as the main thread last saw it (Update, under the lock), held the
  // same way: the block the next pass plays.
  TBinary NextStreamData;
  // Read position in StreamData; -1 when no stream is open.
  int32_t StreamPosition = -1;
  float NextEventTime = 0;
  float SongTime = 0;
  int32_t ChannelPrograms[kSynthChannelCount] = {};
  float ChannelVolumes[kSynthChannelCount] = {};
  // The first notes played since the last report; the sound thread fills it
  // without allocating.
  TNoteEmitEntry PlayedNotes[kMusicReportedNotes];
  int32_t PlayedNoteCount = 0;
  // The application's NoSound when the song started.
  bool SoundOff = false;
  // Events handled since the song (re)started: an empty song never loops.
  int32_t EventsSinceStart = 0;
};

// Lock taken inside. Produces the instruments' samples first (main thread).
void StartMusic(TMusic& music);
// Lock held.
void StopMusic(TMusic& music);
// Lock held; from Render at every block end.
void AdvanceMusic(TMusic& music, float dt);
// The current music's reports (the application calls it once a frame).
void UpdateCurrentMusic();

#define VOXA_MUSIC_CONTROL_KIND_CODES(X) X(Start) X(Stop)
VOXA_DEFINE_CODES(MusicControlKindCode, VOXA_MUSIC_CONTROL_KIND_CODES)

class TMusicControl : public TCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TMusicControl;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;
  MusicControlKindCode GetKind() const { return MusicControlKindCode(Kind); }

  uint8_t Kind = 0;
  TMusic* Music = nullptr;
};

// Stereo frames at 44100 per second.
class TSample : public TContent {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TSample;
  ~TSample() override;
  void DefineProperties(TKPropertyList& list) override;
  void CopyAndDestroy(TContent* source) override;
  // The frames, produced first when there are none yet or anything changed;
  // without producers, round(Length x 44100) silent frames.
  StereoFrame* GetData();
  void Refresh();
  // Produces the sample now when it needs it, so that a refresh command does
  // the work on the main thread and not when a note next plays it.
  void Update() override;

  // Seconds.
  float Length = 0;

  StereoFrame* Frames = nullptr;
  int32_t FrameCount = 0;
  bool Produced = false;

 private:
  void TakeFrames(StereoFrame* frames, int32_t count);
  void FreeFrames();
};

// The longest sample made: ten minutes.
constexpr int64_t kMaxSampleFrames = int64_t(kSynthSampleRate) * 600;
// round(length x 44100), ties to even; -1 when that is no frame count a sample can have.
int64_t SampleFrameCount(float length);

class TSampleExpression : public TContentProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TSampleExpression;
  void DefineProperties(TKPropertyList& list) override;
  void ProduceOutput(TContent* content, TKArrayList* stack) override;

  TKComponentList* Expression = nullptr;
  // The frame value and its time, read and written by Expression.
  float Sample = 0;
  float Time = 0;
};

// Raw data only.
#define VOXA_SAMPLE_FORMAT_CODES(X) X(Signed8) X(Signed16LittleEndian)
VOXA_DEFINE_CODES(SampleFormatCode, VOXA_SAMPLE_FORMAT_CODES)

#define VOXA_SAMPLE_FILE_FORMAT_CODES(X) X(RawMono) X(OggVorbis)
VOXA_DEFINE_CODES(SampleFileFormatCode, VOXA_SAMPLE_FILE_FORMAT_CODES)

class TSampleImport : public TContentProducer {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TSampleImport;
  void DefineProperties(TKPropertyList& list) override;
  void ProduceOutput(TContent* content, TKArrayList* stack) override;
  SampleFormatCode GetSampleFormat() const { return SampleFormatCode(SampleFormat); }
  SampleFileFormatCode GetFileFormat() const { return SampleFileFormatCode(FileFormat); }

  TBinary SampleData;
  // Source frames per second.
  float SampleRate = 0;
  uint8_t SampleFormat = 0;
  uint8_t FileFormat = 0;
};

// Ogg Vorbis data decoded into the sample: false (the sample untouched) when the
// data cannot be decoded, with the reason in error.
bool DecodeOggVorbis(const TBinary& data, TSample& sample, std::string& error);

// One line on stderr: the component's path, what is wrong, and that it stays silent.
void ReportUnusableAudio(const TKComponent& component, const std::string& what);

// Registers every component class of the audio folder.
void RegisterAudioClasses();

}  // namespace voxa
