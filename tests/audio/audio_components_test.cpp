// Audio components at work: the play command, songs and their reports, samples
// from scripts, raw data and Ogg Vorbis files, and what bad data does.
#include "audio/audio_components.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/synth.h"
#include "audio/wav.h"
#include "tests/audio/sound_measure.h"
#include "tests/class_table_checks.h"
#include "tests/core/test_classes.h"
#include "tests/support/application.h"
#include "tools/text_format.h"
#include "vm/builtins.h"
#include "vm/commands.h"
#include "vm/script_host.h"
#include "vm/variables.h"

namespace voxa {
namespace {

using testing::FirstSilenceAt;
using testing::FirstSoundAt;
using testing::MakeAs;
using testing::Peak;
using testing::Rms;
using testing::ZeroCrossingFrequency;

// Tests in this group render sound themselves, so song time and voices advance just as far as a
// test asks and results don't depend on an audio device.
class AudioComponentsTest : public testing::FreshSynthTest {
 protected:
  static std::vector<StereoFrame> RenderSeconds(double seconds) {
    // Rounding to the nearest frame keeps a product that falls just below a whole number from
    // losing a frame: 0.01 s gives 441 frames, 0.05 s gives 2205.
    std::vector<StereoFrame> frames(size_t(std::lround(seconds * kSynthSampleRate)));
    RenderLocked(frames.data(), int64_t(frames.size()));
    return frames;
  }
};

// A script host whose clock the test sets by hand. It installs itself for its own lifetime and
// puts the previous host back, so nested hosts must be destroyed in reverse order, as locals are.
class ClockHost : public ScriptHost {
 public:
  // The previous host is read in the initializer, before the body replaces it; read afterwards, it
  // would be this object, and the destructor would leave a dangling host installed.
  ClockHost() : previous_(GetScriptHost()) { SetScriptHost(this); }
  ~ClockHost() override { SetScriptHost(previous_); }
  float Time(TKComponent&) override { return time; }
  float DeltaTime(TKComponent&) override { return 0; }
  void Quit() override {}
  void CenterMouse() override {}
  void WindowToViewport(int, int, float&, float&) override {}
  bool GetDriverMatrix(int32_t, Matrix4&) override { return false; }
  void SetDriverMatrix(int32_t, const Matrix4&) override {}

  float time = 0;

 private:
  ScriptHost* previous_;
};

struct ReplayCase {
  float replayDelay;
  int plays;
};

TEST_F(AudioComponentsTest, PlaySoundExecutedEveryFramePlaysAtMostOncePerReplayDelay) {
  // The sixty frames cover one second, which has room for two plays half a second apart and four a
  // quarter apart. A delay of zero holds nothing back, so each frame plays.
  const ReplayCase cases[] = {{0.5f, 2}, {0.25f, 4}, {0, 60}};
  for (const ReplayCase& c : cases) {
    // Voices from the previous case must be gone, because the check below counts the whole pool.
    SynthReset();
    ClockHost clock;
    auto sound = MakeAs<TSound>();
    sound->Voice.Length = 10;
    auto play = MakeAs<TPlaySound>();
    play->Sound = sound.get();
    play->NoteNr = 60;
    play->ReplayDelay = c.replayDelay;
    for (int frame = 1; frame <= 60; frame++) {
      clock.time = float(frame) / 60;
      play->Execute();
      // Executing the command only queues a note; the flush starts it without rendering. As no
      // sound is rendered in this loop, no voice runs out, and the playing count equals the number
      // of plays.
      FlushNoteQueue();
    }
    // Sixty plays can exceed the number of voices, and the playing count can't go above the pool's
    // size.
    EXPECT_EQ(SynthPlayingVoiceCount(), std::min(c.plays, kSynthVoiceCount)) << c.replayDelay;
  }
}

// Channels run from 0 to 15, so 16 is the first invalid one. The last execution changes nothing
// but NoSound and does play, which shows that the second silence came from that setting and not
// from a faulty setup.
TEST_F(AudioComponentsTest, PlaySoundDoesNothingWithoutSoundOrOnAChannelOutsideTheSixteen) {
  auto application = testing::NewApplication();
  auto* sound = Create<TSound>(application->Content);
  auto* play = Create<TPlaySound>(application->OnUpdate);
  play->Sound = sound;
  play->Channel = 16;
  play->Execute();
  play->Channel = 1;
  application->NoSound = 255;
  play->Execute();
  FlushNoteQueue();
  EXPECT_EQ(SynthPlayingVoiceCount(), 0);
  application->NoSound = 0;
  play->Execute();
  FlushNoteQueue();
  EXPECT_EQ(SynthPlayingVoiceCount(), 1);
}

// A song over a square instrument, its notes found in the sound.
class SongTest : public AudioComponentsTest {
 protected:
  // The instrument is the first in the song's list, so it is program 0, which the songs below use
  // without a program event. The base setup runs first so that the song is built over a fresh
  // synthesizer.
  void SetUp() override {
    AudioComponentsTest::SetUp();
    music = MakeAs<TMusic>();
    instrument = Create<TSound>(music->Instruments);
    // At full instrument volume, a voice's volume is just the note's velocity times the song's
    // volume.
    instrument->Voice.Volume = 1;
  }
  void Load(std::vector<uint8_t> song) {
    // The song is moved into the fixture before its address is taken: MusicFile refers to these
    // bytes, so they must stay in place while the song plays.
    bytes = std::move(song);
    music->MusicFile = {int32_t(bytes.size()), bytes.data()};
  }
  // Frames where sound starts after silence, over `seconds`.
  std::vector<long> Onsets(double seconds) {
    const auto frames = RenderSeconds(seconds);
    std::vector<long> onsets;
    // The search alternates between the next sound and the next silence. Notes that overlap or
    // touch count as one onset, so songs measured this way need a gap between notes. A negative
    // position means nothing more was found.
    for (long at = FirstSoundAt(frames); at >= 0;) {
      onsets.push_back(at);
      const long silent = FirstSilenceAt(frames, size_t(at));
      if (silent < 0) break;
      at = FirstSoundAt(frames, size_t(silent));
    }
    return onsets;
  }

  std::unique_ptr<TMusic> music;
  TSound* instrument = nullptr;
  std::vector<uint8_t> bytes;
};

TEST_F(SongTest, NoteEventPlaysTheProgramsSoundForItsDurationPlusRelease) {
  instrument->Voice.Envelopes[0].ReleaseTime = 0.25f;
  music->Volume = 0.5f;
  // The bytes are a delta of 0, a note on channel 0, note 0x45 = 69, a duration of 0x64 = 100
  // ticks and velocity 127. At 0.01 s a tick the note lasts 1 s, and the 0.25 s release makes the
  // voice's length 1.25.
  Load({0x00, 0x90, 0x45, 0x64, 0x7F});
  StartMusic(*music);
  // This is one block, just enough for the song to reach its first event.
  RenderSeconds(0.01);
  const SynthVoice& voice = SynthVoicePool()[0];
  ASSERT_TRUE(voice.Active) << "started at the first block end, song time 0";
  EXPECT_EQ(voice.NoteNr, 69);
  EXPECT_FLOAT_EQ(voice.Length, 1.25f);
  EXPECT_FLOAT_EQ(voice.Volume, 0.5f);
  EXPECT_FALSE(music->Playing) << "the song ended after its only event";
}

struct SongCase {
  const char* what;
  std::vector<uint8_t> song;
  bool loop;
  float tempo;
  double seconds;
  // Expected starts are in ticks from the start of the song; at tempo 1 a tick lasts one block.
  std::vector<double> onsetTicks;
};

// Deltas use seven bits a byte with the high bit set on all but the last, so 0x81 0x00 is 128 and
// the third note falls at 10 + 128 = 138. They count from the previous event, not from the end of
// its note. A trailing delta of 0x14 is a rest that makes the pass 20 ticks long, hence the loop's
// starts at 0, 20, 40 and 60. In the last case, misreading the length of any event before the note
// would lose or move its start at 10.
TEST_F(SongTest, NotesStartAtTheirTicks) {
  // Five-tick notes at velocity 127 on channel 0.
  // clang-format off
  const SongCase cases[] = {
      {"deltas", {0x00, 0x90, 60, 5, 127, 0x0A, 0x90, 62, 5, 127, 0x81, 0x00, 0x90, 64, 5, 127},
       false, 1, 2, {0, 10, 138}},
      {"tempo 2", {0x00, 0x90, 60, 5, 127, 0x14, 0x90, 62, 5, 127}, false, 2, 0.5, {0, 20}},
      {"no loop", {0x00, 0x90, 60, 5, 127, 0x14}, false, 1, 0.7, {0}},
      {"loop", {0x00, 0x90, 60, 5, 127, 0x14}, true, 1, 0.7, {0, 20, 40, 60}},
      {"volume and program events", {0x00, 0xB0, 127, 0x00, 0xC0, 0, 0x00, 0xA0, 0x0A, 0x90, 60, 5, 127},
       false, 1, 0.5, {10}},
  };
  // clang-format on
  for (const SongCase& c : cases) {
    // Sound left over from the previous case would be counted as an onset of this one.
    SynthReset();
    Load(c.song);
    music->Loop = c.loop;
    music->Tempo = c.tempo;
    StartMusic(*music);
    const std::vector<long> onsets = Onsets(c.seconds);
    // The loop below indexes the expected ticks by onset, so a differing count has to stop the
    // test here.
    ASSERT_EQ(onsets.size(), c.onsetTicks.size()) << c.what;
    for (size_t i = 0; i < onsets.size(); i++) {
      // A note starts at the block end where the song reaches it. Song time grows
      // by float steps of 0.01 that can fall just short of an event's time, so a
      // note may come a block late; the next event's time counts from the last.
      const double expected = kSynthBlockLength + c.onsetTicks[i] * kSynthBlockLength / c.tempo;
      // For example, tick 20 at tempo 2 is due 1 + 20 / 2 = 11 blocks in, and is accepted up to
      // block 13.
      EXPECT_GE(double(onsets[i]), expected) << c.what << " note " << i;
      EXPECT_LE(double(onsets[i]), expected + 2 * kSynthBlockLength) << c.what << " note " << i;
    }
  }
}

TEST_F(SongTest, NotesForMissingProgramsAndInactiveChannelsAreSkipped) {
  // Program 3 on channel 0 (one instrument only), then a note on channel 5 (inactive).
  Load({0x00, 0xC0, 3, 0x00, 0x90, 60, 5, 127, 0x00, 0x95, 60, 5, 127});
  StartMusic(*music);
  EXPECT_EQ(Peak(RenderSeconds(0.2), 0, 8820), 0);
  // Skipped notes must not be reported either, or OnPlayNote would run for notes nobody hears.
  EXPECT_EQ(music->PlayedNoteCount, 0);
}

TEST_F(SongTest, TenNotesInOneFrameReportNine) {
  testing::ScopedTestClass<testing::TTestCommand> command(1);
  testing::TTestCommand* counter = command.Create(music->OnPlayNote);
  std::vector<uint8_t> song;
  // Zero deltas put all ten notes into the same block, so their reports pile up before the main
  // thread can collect any.
  for (int i = 0; i < 10; i++) song.insert(song.end(), {0x00, 0x90, uint8_t(60 + i), 3, 100});
  Load(song);
  StartMusic(*music);
  RenderSeconds(0.01);
  // The sound side only records the notes; this call runs OnPlayNote once per report and sets the
  // note fields. The ninth report is note 60 + 8 = 68, and its three ticks give a length of 0.03
  // s.
  UpdateCurrentMusic();
  EXPECT_EQ(counter->Executed, 9);
  EXPECT_EQ(music->NoteNr, 68) << "the ninth note was the last reported";
  EXPECT_FLOAT_EQ(music->NoteLength, 0.03f);
  UpdateCurrentMusic();
  EXPECT_EQ(counter->Executed, 9) << "reported once";
  music.reset();  // while the test class is still registered
}

TEST_F(SongTest, StopLetsSoundingNotesPlayOutAndAStartBeginsAgain) {
  // The first note lasts 0.2 s and the second is due at 0.1 s. Stopping after 0.05 s therefore
  // falls inside the first note and before the second.
  Load({0x00, 0x90, 60, 20, 127, 0x0A, 0x90, 62, 20, 127});
  auto control = MakeAs<TMusicControl>();
  control->Music = music.get();
  control->Execute();
  RenderSeconds(0.05);
  control->Kind = uint8_t(MusicControlKindCode::Stop);
  control->Execute();
  EXPECT_EQ(GetCurrentMusic(), nullptr);
  const auto tail = RenderSeconds(0.5);
  EXPECT_GT(Peak(tail, 0, 441), 0.1f) << "the first note plays out";
  // The two notes would overlap, so the second could not reuse the first one's voice and would
  // show up in the next one.
  EXPECT_EQ(SynthVoicePool()[1].Active, 0) << "the second note never starts";
  control->Kind = uint8_t(MusicControlKindCode::Start);
  control->Execute();
  EXPECT_EQ(music->SongTime, 0);
  EXPECT_EQ(GetCurrentMusic(), music.get());
}

struct BadSongCase {
  const char* what;
  std::vector<uint8_t> song;
  bool loop;
};

// Returning from the render at all is half of the check. A looping song whose pass takes no time
// could spin forever inside one block, and a byte with its high bit set at the end of the data
// invites reading past it. The absurd delta has five groups of seven bits, more than 32 bits can
// hold, and must leave its note waiting.
TEST_F(SongTest, BrokenSongsEndOrWaitWithoutHanging) {
  // clang-format off
  const BadSongCase cases[] = {
      {"empty, looping", {}, true},
      {"a delta cut off", {0x81}, true},
      {"a note cut off in its duration", {0x00, 0x90, 60, 0x81}, true},
      {"a note cut off before its velocity", {0x00, 0x90, 60, 0x05}, false},
      {"only zero deltas, looping", {0x00, 0x80, 0x00, 0xB0, 0x10}, true},
      {"an absurd delta", {0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 5, 127}, false},
  };
  // clang-format on
  for (const BadSongCase& c : cases) {
    SynthReset();
    Load(c.song);
    music->Loop = c.loop;
    StartMusic(*music);
    const auto frames = RenderSeconds(0.2);
    EXPECT_EQ(Peak(frames, 0, frames.size()), 0) << c.what;
  }
}

TEST_F(SongTest, RenderedSongEndsWhenItsLastNoteHasDecayed) {
  // Assigning a whole envelope also resets the fields not named here, so nothing but the sustain
  // and the 0.1 s release shapes the note.
  instrument->Voice.Envelopes[0] = {.Active = 1, .SustainLevel = 1, .ReleaseTime = 0.1f};
  Load({0x00, 0x90, 69, 10, 127, 0x14, 0x90, 72, 10, 127});
  // Looping is on to show that rendering to a finite list of frames ignores it; otherwise the
  // render would have no end.
  music->Loop = 1;
  const std::vector<StereoFrame> song = RenderSong(*music);
  // The second note starts at 0.2 s (a block after the start, perhaps one more)
  // and lasts 0.1 s plus its 0.1 s release.
  EXPECT_NEAR(double(song.size()) / kSynthSampleRate, 0.42, 0.015);
  EXPECT_GT(Peak(song, 0, 4410), 0.1f);
  EXPECT_EQ(music->Loop, 1) << "the song's own settings are left as they were";
  EXPECT_EQ(SynthPlayingVoiceCount(), 0);
}

TEST_F(SongTest, DestroyingThePlayingSongStopsItAndLetsItsSoundingNotePlayOut) {
  Load({0x00, 0x90, 60, 20, 127, 0x0A, 0x90, 62, 20, 127});
  StartMusic(*music);
  RenderSeconds(0.05);
  // The instrument belongs to the song and goes with it, so the voice still sounding must not
  // depend on either. The fixture's instrument pointer is invalid from here on.
  music.reset();
  EXPECT_EQ(GetCurrentMusic(), nullptr);
  const auto tail = RenderSeconds(0.5);
  EXPECT_GT(Peak(tail, 0, 441), 0.1f) << "the first note plays out";
  EXPECT_EQ(SynthVoicePool()[1].Active, 0) << "the second note never starts";
}

// Five-tick notes every ten ticks, then ten ticks of rest: a pass of count x 0.1 s.
std::vector<uint8_t> EveryTenTicks(uint8_t note, int count) {
  // The opening zero is the first note's delta; each 0x0A after a note is the delta of the next
  // one, and the last is left over as the closing rest.
  std::vector<uint8_t> song = {0x00};
  for (int i = 0; i < count; i++) song.insert(song.end(), {0x90, note, 5, 127, 0x0A});
  return song;
}

// What a script's arrayToBinary does to a Binary field: a new block, the old one let go.
void ArrayToBinary(TBinary& binary, const std::vector<uint8_t>& bytes) {
  auto array = MakeAs<TDefineArray>();
  array->VariableType = 4;  // bytes
  array->Size1 = int32_t(bytes.size());
  // Type and size are set before the data is asked for, since they decide how large the block
  // being written to is.
  std::memcpy(array->GetData(), bytes.data(), bytes.size());
  auto environment = std::make_unique<ExecutionEnvironment>();
  environment->Init();
  // Arguments are pushed in the order of the script call: the field to fill, then the array.
  environment->PushPointer(&binary);
  environment->PushPointer(array.get());
  CallFunction(FindBuiltin("arrayToBinary")->id, *environment);
}

TEST_F(SongTest, SongReplacedWhileItPlaysFinishesItsPassThenLoopsIntoTheNewOne) {
  Load(EveryTenTicks(60, 10));
  music->Loop = 1;
  StartMusic(*music);
  std::vector<StereoFrame> frames;
  // Frames of 0.02 s, each reporting the song's notes as the application does.
  auto play = [&frames](double seconds) {
    // The argument is the total time reached, not an amount to add: the later call with 1.5
    // renders 1.15 s more. The write position is taken after the resize, which may move the
    // frames.
    while (double(frames.size()) < seconds * kSynthSampleRate) {
      frames.resize(frames.size() + 882);
      RenderLocked(frames.data() + frames.size() - 882, 882);
      UpdateCurrentMusic();
    }
  };
  play(0.35);
  // Laid out differently: read from where the first song stood, it means nothing.
  ArrayToBinary(music->MusicFile, {0x00, 0xB0, 127, 0x00, 0x90, 84, 5, 127, 0x0A});
  play(1.5);
  int firstSong = 0, secondSong = 0;
  for (long at = FirstSoundAt(frames); at >= 0;) {
    // The window skips the first 50 frames and ends at 1500, inside a five-tick note of 2205
    // frames, so silence doesn't disturb the measured pitch. Note 84 is two octaves above note 60,
    // four times its 261.6 Hz.
    const double hertz = ZeroCrossingFrequency(frames, size_t(at) + 50, size_t(at) + 1500);
    const bool inFirstPass = at < long(1.05 * kSynthSampleRate);
    EXPECT_NEAR(hertz, inFirstPass ? 261.6 : 1046.5, 10) << "note at frame " << at;
    (inFirstPass ? firstSong : secondSong)++;
    const long silent = FirstSilenceAt(frames, size_t(at));
    at = silent < 0 ? -1 : FirstSoundAt(frames, size_t(silent));
  }
  EXPECT_EQ(firstSong, 10) << "the whole first pass";
  EXPECT_EQ(secondSong, 4) << "then a note every 0.1 s from the new song";
}

// The sound thread plays the song while the main thread keeps replacing it.
TEST_F(SongTest, SongReplacedOnTheMainThreadWhileTheSoundThreadPlaysIt) {
  // The songs differ in length and use one note number each, so reading mixed or released bytes is
  // likely to show up as some other note.
  const std::vector<uint8_t> songs[] = {EveryTenTicks(60, 3), EveryTenTicks(84, 7)};
  Load(songs[0]);
  music->Loop = 1;
  // Ten ticks pass in each block, so a pass of 30 or 70 ticks takes about three or seven blocks
  // and the song loops, and can pick up a replacement, many times in the three seconds.
  music->Tempo = 10;
  StartMusic(*music);
  std::atomic<bool> rendering = true;
  std::thread soundThread([&rendering] {
    RenderSeconds(3);
    rendering = false;
  });
  for (size_t replaced = 0; rendering; replaced++) {
    ArrayToBinary(music->MusicFile, songs[replaced % 2]);
    UpdateCurrentMusic();
    std::this_thread::yield();
  }
  // The voices are read only after the thread has ended, so the checks don't race with rendering.
  soundThread.join();
  for (int i = 0; i < kSynthVoiceCount; i++) {
    const float note = SynthVoicePool()[i].NoteNr;
    // A voice that has not been used still has note number 0.
    EXPECT_TRUE(note == 0 || note == 60 || note == 84) << "voice " << i << " played note " << note;
  }
  EXPECT_NE(SynthVoicePool()[0].NoteNr, 0) << "the song played";
}

// Samples -----------------------------------------------------------------------

struct RawCase {
  const char* what;
  std::vector<uint8_t> bytes;
  uint8_t format;
  float rate;
  int32_t frames;
  float firstValue;
};

std::vector<uint8_t> Repeated(std::vector<uint8_t> pattern, size_t times) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < times; i++) out.insert(out.end(), pattern.begin(), pattern.end());
  return out;
}

// Samples are signed and scaled by their largest positive value: 0x7FFF gives 1, 0x8001 gives -1,
// and the 8-bit 0x81 is -127, also -1. At 22050 Hz, 44100 samples last two seconds and become
// 88200 frames.
TEST_F(AudioComponentsTest, RawDataBecomesFramesAtTheOutputRate) {
  // clang-format off
  const RawCase cases[] = {
      {"16-bit, 44100", Repeated({0xFF, 0x7F}, 44100), 1, 44100, 44100, 1.0f},
      {"16-bit, 22050", Repeated({0x01, 0x80}, 44100), 1, 22050, 88200, -1.0f},
      {"8-bit", Repeated({0x81}, 100), 0, 44100, 100, -1.0f},
      {"16-bit, odd length", Repeated({0x00, 0x40}, 50), 1, 44100, 50, 0.5f},
  };
  // clang-format on
  for (const RawCase& c : cases) {
    std::vector<uint8_t> bytes = c.bytes;
    // The extra byte makes 101 bytes, still 50 whole samples; the stray half sample must be
    // dropped.
    if (std::string(c.what) == "16-bit, odd length") bytes.push_back(0x7F);
    auto sample = MakeAs<TSample>();
    auto* import = Create<TSampleImport>(sample->Producers);
    import->SampleData = {int32_t(bytes.size()), bytes.data()};
    import->SampleFormat = c.format;
    import->SampleRate = c.rate;
    const StereoFrame* frames = sample->GetData();
    ASSERT_NE(frames, nullptr) << c.what;
    EXPECT_EQ(sample->FrameCount, c.frames) << c.what;
    EXPECT_FLOAT_EQ(sample->Length, float(c.frames) / kSynthSampleRate) << c.what;
    EXPECT_NEAR(frames[0].Left, c.firstValue, 1e-4) << c.what;
    EXPECT_EQ(frames[0].Left, frames[0].Right) << c.what;
    // At half the output rate the last frame lies past the last input sample. The third from the
    // end, 88197, maps to 44098.5, which still has a sample on both sides.
    EXPECT_NEAR(frames[c.frames - 3].Left, c.firstValue, 1e-4) << c.what;
  }
}

// A note started later finds the sample made: producing it then would happen
// under the synthesizer's lock, in the middle of the sound.
TEST_F(AudioComponentsTest, RefreshContentProducesTheSampleAtOnce) {
  std::vector<uint8_t> bytes = Repeated({0x00, 0x40}, 100);
  auto sample = MakeAs<TSample>();
  auto* import = Create<TSampleImport>(sample->Producers);
  import->SampleData = {int32_t(bytes.size()), bytes.data()};
  import->SampleFormat = 1;
  import->SampleRate = kSynthSampleRate;
  auto refresh = MakeAs<TRefreshContent>();
  refresh->Component = sample.get();
  for (float level : {0.5f, -0.5f}) {
    // The import refers to this vector, so changing the high bytes in place changes its input:
    // 0x4000 is about 0.5 and 0xC000 about -0.5. The second round shows that a refresh replaces
    // frames already made.
    for (size_t high = 1; high < bytes.size(); high += 2) bytes[high] = level > 0 ? 0x40 : 0xC0;
    refresh->Execute();
    // The field is read directly because GetData would produce the frames itself and hide a
    // refresh that did nothing.
    ASSERT_NE(sample->Frames, nullptr) << level;
    EXPECT_EQ(sample->FrameCount, 100) << level;
    EXPECT_NEAR(sample->Frames[10].Left, level, 1e-4) << level;
    EXPECT_FALSE(sample->IsChanged) << level;
  }
}

TEST_F(AudioComponentsTest, ScriptedSampleIsAToneOnBothChannels) {
  // The script stores sin(Time * 2764.601535) at the address of its own Sample field. The factor
  // is 2 pi times 440, hence the 440 Hz expected below. It writes a single float, which must reach
  // both channels.
  const std::string text = R"({
    "class": "TSample", "Length": 1,
    "Producers": [ { "class": "TSampleExpression", "name": "tone", "Expression": [
      { "class": "TExpStackFrame", "LocalCount": 0 },
      { "class": "TExpLoadComponent", "Component": "tone" },
      { "class": "TExpLoadPropOffset", "PropId": "Sample" },
      { "class": "TExpAddToPointer" },
      { "class": "TExpLoadComponent", "Component": "tone" },
      { "class": "TExpLoadPropOffset", "PropId": "Time" },
      { "class": "TExpAddToPointer" },
      { "class": "TExpMisc", "Kind": "Load32" },
      { "class": "TExpConstantFloat", "Constant": 2764.601535 },
      { "class": "TExpOpBinaryFloat", "Kind": "Mul" },
      { "class": "TExpFuncCall", "FunctionId": "sin" },
      { "class": "TExpAssign4" },
      { "class": "TExpReturn", "HasFrame": true } ] } ] })";
  ProjectDocument document = ParseTextProject(text);
  std::unique_ptr<TKComponent> root(document.root);
  // Ownership has passed to the local pointer; clearing this one leaves the tree with a single
  // owner.
  document.root = nullptr;
  auto& sample = dynamic_cast<TSample&>(*root);
  const std::vector<StereoFrame> frames = SampleFrames(sample);
  ASSERT_EQ(frames.size(), 44100u);
  EXPECT_NEAR(ZeroCrossingFrequency(frames, 0, frames.size()), 440, 0.5);
  EXPECT_NEAR(Peak(frames, 0, frames.size()), 1, 1e-3);
  for (size_t i = 0; i < frames.size(); i += 997) EXPECT_EQ(frames[i].Left, frames[i].Right) << i;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Frames of a 16-bit PCM WAV file.
std::vector<StereoFrame> PcmWavFrames(const std::string& bytes, int& channels, int& rate) {
  std::vector<StereoFrame> frames;
  // Chunks start after the 12-byte RIFF header. Each has a four-byte id and a four-byte size, then
  // its data, so the channel count is at offset 8 + 2 and the rate at 8 + 4.
  size_t at = 12;
  channels = rate = 0;
  while (at + 8 <= bytes.size()) {
    const std::string id = bytes.substr(at, 4);
    uint32_t size;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (id == "fmt ") {
      channels = uint8_t(bytes[at + 10]);
      std::memcpy(&rate, bytes.data() + at + 12, 4);
    } else if (id == "data" && channels > 0) {
      const auto* pcm = reinterpret_cast<const int16_t*>(bytes.data() + at + 8);
      // The declared size is limited to the bytes present, so a wrong length in the header can't
      // cause a read past the end.
      const size_t count = std::min<size_t>(size, bytes.size() - at - 8) / 2 / size_t(channels);
      for (size_t i = 0; i < count; i++)
        frames.push_back({float(pcm[i * size_t(channels)]) / 32767,
                          float(pcm[i * size_t(channels) + size_t(channels) - 1]) / 32767});
    }
    // Chunks are padded to an even length, and the padding byte isn't part of the stated size.
    at += 8 + size + (size & 1);
  }
  return frames;
}

class OggImportTest : public AudioComponentsTest {
 protected:
  std::unique_ptr<TSample> Import(const std::string& data) {
    // The import refers to these bytes, so they are kept in the fixture; the next call replaces
    // them, and an earlier sample must not be produced again after that.
    bytes.assign(data.begin(), data.end());
    auto sample = MakeAs<TSample>();
    auto* import = Create<TSampleImport>(sample->Producers);
    import->FileFormat = uint8_t(SampleFileFormatCode::OggVorbis);
    import->SampleData = {int32_t(bytes.size()), bytes.data()};
    // Asking for the data decodes the file now, so messages appear while the caller is capturing
    // them.
    sample->GetData();
    return sample;
  }
  std::vector<uint8_t> bytes;
};

TEST_F(OggImportTest, ImportedFileMatchesTheStandardDecodersLengthAndLevel) {
  const std::string sounds = "/usr/share/sounds/freedesktop/stereo/";
  for (const char* name : {"complete.oga", "audio-channel-front-left.oga"}) {
    const std::string path = sounds + name;
    const std::string wav =
        (std::filesystem::temp_directory_path() / (std::string("voxa_ogg_") + name + ".wav")).string();
    if (!std::filesystem::exists(path) || std::system(("oggdec -Q -o '" + wav + "' '" + path + "'").c_str()) != 0)
      GTEST_SKIP() << "needs oggdec and " << path;
    int channels, rate;
    const std::vector<StereoFrame> reference = PcmWavFrames(ReadBytes(wav), channels, rate);
    std::filesystem::remove(wav);
    ASSERT_GT(reference.size(), 1000u) << name;

    auto sample = Import(ReadBytes(path));
    const std::vector<StereoFrame> frames = SampleFrames(*sample);
    // The reference keeps the file's own rate while the import converts to the output rate, so
    // lengths are compared in seconds and loudness by RMS, which resampling barely changes.
    const double seconds = double(reference.size()) / rate;
    EXPECT_NEAR(sample->Length, seconds, 1e-4) << name;
    EXPECT_NEAR(double(frames.size()), seconds * kSynthSampleRate, 1) << name;
    const double level = Rms(reference, 0, reference.size());
    // A silent reference would make the ratio below meaningless.
    ASSERT_GT(level, 0.001) << name;
    EXPECT_NEAR(Rms(frames, 0, frames.size()) / level, 1, 0.02) << name;
    if (channels == 1) {
      EXPECT_EQ(frames[frames.size() / 2].Left, frames[frames.size() / 2].Right) << name;
    }
  }
}

TEST_F(OggImportTest, CorruptOrForeignDataLeavesTheSampleSilentWithAMessage) {
  const std::string path = "/usr/share/sounds/freedesktop/stereo/complete.oga";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "needs " << path;
  const std::string file = ReadBytes(path);
  std::string garbled = file;
  for (size_t i = 200; i < garbled.size(); i += 7) garbled[i] = char(garbled[i] ^ 0x5A);
  // The inputs fail at different depths: no data, no Ogg marker, a file cut off within its first
  // 60 bytes, and a valid marker followed by zeros.
  const std::string cases[] = {"", "not an ogg file at all", file.substr(0, 60), "OggS" + std::string(100, '\0')};
  for (const std::string& data : cases) {
    ::testing::internal::CaptureStderr();
    auto sample = Import(data);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(sample->FrameCount, 0) << data.size();
    EXPECT_NE(err.find("$.Producers[0]: "), std::string::npos) << err;
  }
  // Damage after the headers decodes what it can, never past the file's length.
  for (const std::string& data : {garbled, file.substr(0, file.size() / 2)}) {
    ::testing::internal::CaptureStderr();
    // Damaged audio may or may not produce a message, so the captured text is dropped and just the
    // frame count is checked.
    auto sample = Import(data);
    ::testing::internal::GetCapturedStderr();
    EXPECT_LE(sample->FrameCount, int32_t(1.1 * kSynthSampleRate)) << data.size();
  }
}

struct UnusableImportCase {
  uint8_t fileFormat, sampleFormat;
  float rate;
  const char* message;
};

// NaN is a case of its own because every ordered comparison with it is false, so a plain test for
// zero or less would let it through. At a rate of 1e-30, the 500 samples would last about 5e32
// seconds, far more frames than a 32-bit count can hold.
TEST_F(AudioComponentsTest, UnusableImportSettingsNameTheProducer) {
  // clang-format off
  const UnusableImportCase cases[] = {
      {0, 1, 0, "sample rate 0"},
      {0, 1, -8000, "sample rate -8000"},
      {0, 1, NAN, "sample rate nan"},
      {0, 1, 1e-30f, "cannot be made"},
      {0, 2, 44100, "sample format 2"},
      {7, 0, 44100, "file format 7"},
  };
  // clang-format on
  std::vector<uint8_t> bytes(1000, 0x10);
  for (const UnusableImportCase& c : cases) {
    auto sample = MakeAs<TSample>();
    // A length other than zero makes it visible if a failed import overwrites it.
    sample->Length = 0.5f;
    auto* import = Create<TSampleImport>(sample->Producers);
    import->SampleData = {int32_t(bytes.size()), bytes.data()};
    import->FileFormat = c.fileFormat;
    import->SampleFormat = c.sampleFormat;
    import->SampleRate = c.rate;
    ::testing::internal::CaptureStderr();
    sample->GetData();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("voxa: $.Producers[0]: "), std::string::npos) << c.message << ": " << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(sample->Length, 0.5f) << "the sample keeps the content's length";
  }
}

}  // namespace
}  // namespace voxa
