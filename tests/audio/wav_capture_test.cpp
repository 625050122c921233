// The sound of a run captured with --wav, the WAV form itself, and a machine
// without a sound device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "audio/sound_output.h"
#include "audio/wav.h"
#include "tests/audio/sound_measure.h"
#include "tests/support/application.h"
#include "tests/support/voxa_process.h"

namespace voxa {
namespace {

using testing::FirstSoundAt;
using testing::Peak;
using testing::ZeroCrossingFrequency;

// Checks the sound that leaves the synthesizer, as WAV bytes in memory and as files written by the
// real program. The form test takes frames through WavBytes and ReadWav, and the device tests make
// opening fail through an environment variable. The command line tests build a project, run it
// headless with --wav, read the file back and measure its frames. With a fixed --step the number
// of frames and the onsets follow from the arguments, so they can be calculated.
TEST(WavForm, FramesComeBackFromTheBytesWithTheirFormat) {
  const std::vector<StereoFrame> frames = {{0.5f, -0.25f}, {1, -1}, {0, 0.125f}};
  const std::string bytes = WavBytes(frames);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes[20], 3) << "IEEE float";
  EXPECT_EQ(bytes[22], 2) << "stereo";
  // The rate is little-endian: 0x44 and 0xAC make 0xAC44, or 44100. Without the casts a signed
  // char would turn 0xAC negative and spoil the result.
  EXPECT_EQ(uint8_t(bytes[24]) | uint8_t(bytes[25]) << 8, 44100);
  std::vector<StereoFrame> back;
  ASSERT_TRUE(ReadWav(bytes, back));
  ASSERT_EQ(back.size(), frames.size());
  for (size_t i = 0; i < frames.size(); i++) {
    // Exact equality holds because the samples are stored as floats and not quantized.
    EXPECT_EQ(back[i].Left, frames[i].Left);
    EXPECT_EQ(back[i].Right, frames[i].Right);
  }
  // A RIFF header, a format chunk and a data chunk header need at least 44 bytes, so this cut
  // falls inside them.
  EXPECT_FALSE(ReadWav(bytes.substr(0, 40), back));
}

TEST(SoundDevice, MissingDeviceIsAnErrorWithTheReason) {
  // SDL picks its driver by this variable, so an unknown name makes opening fail even on a machine
  // with sound hardware.
  setenv("SDL_AUDIODRIVER", "voxa-no-such-driver", 1);
  std::string error;
  const bool opened = SoundOpen(error);
  // Removed before the checks so that later tests in the process do not inherit it.
  unsetenv("SDL_AUDIODRIVER");
  SoundClose();
  EXPECT_FALSE(opened);
  EXPECT_FALSE(error.empty());
}

TEST(SoundDevice, ApplicationWithoutADeviceSaysSoOnceAndRunsSilent) {
  auto application = testing::NewApplication();
  setenv("SDL_AUDIODRIVER", "voxa-no-such-driver", 1);
  ::testing::internal::CaptureStderr();
  application->OpenSound();
  const std::string err = ::testing::internal::GetCapturedStderr();
  unsetenv("SDL_AUDIODRIVER");
  EXPECT_NE(application->NoSound, 0) << "as with -s";
  // Searching backwards from position 0 can match nowhere but at the start, so this is a prefix
  // test.
  EXPECT_EQ(err.rfind("voxa: no sound device (", 0), 0u) << err;
  EXPECT_NE(err.find("); running without sound\n"), std::string::npos) << err;
  // The first newline is also the last character.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line";
}

// A sine beep at note 69 every quarter second; frames of 0.02 s.
const char kBeeps[] = R"({
  "class": "TKApplication", "CustomScreenWidth": 64, "CustomScreenHeight": 64,
  "Content": [ { "class": "TSound", "name": "beep", "Osc1Waveform": 3, "Length": 0.1, "Volume": 1 } ],
  "OnUpdate": [ { "class": "TPlaySound", "Sound": "beep", "NoteNr": 69, "ReplayDelay": 0.25 } ]
})";

class CommandLineWav : public testing::VoxaProcess {
 protected:
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
  // the frames may be empty, which the callers' size checks catch.
  std::vector<StereoFrame> Capture(const std::string& name, const std::string& switches = "") {
    const auto run = Voxa("--headless --step 0.02 --frames 30 " + switches + " --wav " + name + " beeps.dat");
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<StereoFrame> frames;
    EXPECT_TRUE(ReadWav(ReadFile(Path(name)), frames)) << name;
    return frames;
  }
};

TEST_F(CommandLineWav, RunRendersInStepWithTheFrameClockTheSameBytesEveryTime) {
  BuildProject("beeps", kBeeps);
  const std::vector<StereoFrame> frames = Capture("first.wav");
  ASSERT_EQ(frames.size(), 30u * 882u) << "0.02 s x 44100 a frame";
  // The note queued in frame 1 sounds from the start of the file, again 0.26 s later.
  EXPECT_LT(FirstSoundAt(frames), 10);
  EXPECT_NEAR(ZeroCrossingFrequency(frames, 0, 4000), 440, 2);
  EXPECT_NEAR(Peak(frames, 0, 4000), 0.5f * 0.70710678f, 1e-3);
  // The first beep ends near frame 4410 and the next starts near 11466, so this window lies in the
  // gap.
  EXPECT_EQ(Peak(frames, 5500, 11000), 0);
  // The delay of 0.25 s is noticed on a frame boundary: 12 steps give 0.24 s, 13 give 0.26 s,
  // hence 13 x 882.
  EXPECT_NEAR(double(FirstSoundAt(frames, 5500)), 13 * 882, 441);
  // The comma operator runs the second capture, drops its frames and yields the bytes of its file.
  EXPECT_EQ(ReadFile(Path("first.wav")), (Capture("second.wav"), ReadFile(Path("second.wav"))));
}

TEST_F(CommandLineWav, FractionalFrameStepsCarryTheRemainder) {
  BuildProject("beeps", kBeeps);
  const auto run = Voxa("--headless --step 0.0166667 --frames 60 --wav steps.wav beeps.dat");
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<StereoFrame> frames;
  ASSERT_TRUE(ReadWav(ReadFile(Path("steps.wav")), frames));
  // The exact total is about 44100.09 frames. Rounding every step up to 736 would give 44160.
  EXPECT_EQ(frames.size(), 44100u) << "60 x 735.0015 frames, the fraction carried";
}

// Muting must not shorten the file: its length comes from the frame clock.
TEST_F(CommandLineWav, NoSoundSwitchGivesASilentFileOfTheRunsLength) {
  BuildProject("beeps", kBeeps);
  const std::vector<StereoFrame> frames = Capture("silent.wav", "-s");
  EXPECT_EQ(frames.size(), 30u * 882u);
  EXPECT_EQ(Peak(frames, 0, frames.size()), 0);
}

TEST_F(CommandLineWav, ExampleProjectSoundsThroughoutWithoutClipping) {
  const std::string example = std::string(VOXA_BUILD_DIR) + "/examples/music_and_sounds.dat";
  // The quotes keep a build path with spaces in one piece.
  const auto run = Voxa("--headless --step 0.02 --frames 100 --wav example.wav '" + example + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<StereoFrame> frames;
  ASSERT_TRUE(ReadWav(ReadFile(Path("example.wav")), frames));
  ASSERT_EQ(frames.size(), 88200u);
  // Eight quarter seconds are checked separately, because a single peak over the whole run would
  // hide a silent stretch.
  for (size_t start = 0; start < frames.size(); start += 11025) {
    const float peak = Peak(frames, start, start + 11025);
    EXPECT_GT(peak, 0.05f) << "quarter second from frame " << start;
    EXPECT_LT(peak, 1.0f) << "quarter second from frame " << start;
  }
}

// A clone whose death sound is in its own Definitions removes itself after 0.2 s;
// the clone, and the sound with it, is destroyed before the frame's notes start.
const char kDeathSound[] = R"({
  "class": "TKApplication", "CustomScreenWidth": 64, "CustomScreenHeight": 64,
  "Content": [ { "class": "TModel", "name": "critter",
    "Definitions": [ { "class": "TSound", "name": "death", "Osc1Waveform": 3, "Length": 0.1, "Volume": 1 } ],
    "OnUpdate": [ { "class": "TKTimer", "Interval": 0.2, "RepeatCount": 1, "OnTimer": [ { "class": "TRemoveModel" } ] } ],
    "OnRemove": [ { "class": "TPlaySound", "Sound": "death", "NoteNr": 69 } ] } ],
  "OnLoaded": [ { "class": "TSpawnModel", "Model": "critter" } ]
})";

TEST_F(CommandLineWav, DeathSoundOfARemovedCloneIsHeard) {
  BuildProject("death", kDeathSound);
  const auto run = Voxa("--headless --step 0.02 --frames 30 --wav death.wav death.dat");
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<StereoFrame> frames;
  ASSERT_TRUE(ReadWav(ReadFile(Path("death.wav")), frames));
  const long onset = FirstSoundAt(frames);
  // Stops here on -1, which would become a huge index when cast to size_t below.
  ASSERT_GE(onset, 0) << "the death sound is heard";
  // The 0.2 s timer takes 10 steps of 882 frames; two frames either way are allowed.
  EXPECT_NEAR(double(onset), 10 * 882, 2 * 882) << "from the frame the clone was removed on";
  EXPECT_NEAR(ZeroCrossingFrequency(frames, size_t(onset), size_t(onset) + 4000), 440, 2);
  EXPECT_NEAR(Peak(frames, size_t(onset), size_t(onset) + 4000), 0.5f * 0.70710678f, 1e-3);
  // The 0.1 s sound is over 4410 frames after its onset, so anything later would be a second note.
  EXPECT_EQ(FirstSoundAt(frames, size_t(onset) + 6000), -1) << "once: the clone is gone";
}

TEST_F(CommandLineWav, UnwritableFileIsAnError) {
  BuildProject("beeps", kBeeps);
  const auto run = Voxa("--headless --step 0.02 --frames 2 --wav no/such/dir/out.wav beeps.dat");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("no/such/dir/out.wav"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace voxa
