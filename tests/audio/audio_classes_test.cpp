// Audio components: the sound's voice record, the mixer's global record, defaults.
// Their property lists are kept in tests/golden/classes.txt.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "audio/audio_components.h"
#include "audio/synth.h"
#include "core/component.h"
#include "tests/class_table_checks.h"

namespace voxa {
namespace {

using testing::MakeAs;

const TKProperty& PropertyOf(TKComponent& component, int propId) {
  const TKProperty* prop = GetProperties(component).GetById(propId);
  if (!prop) throw std::runtime_error("no property " + std::to_string(propId));
  return *prop;
}

// The synthesizer's global record is shared with every other test: each test
// that touches it puts it back.
class SynthRecordGuard {
 public:
  SynthRecordGuard() : saved_(Synth) {}
  ~SynthRecordGuard() { Synth = saved_; }

 private:
  SynthState saved_;
};

// Other properties are checked for overlaps with the rest of the registry; the
// mixer's must also stay inside the record they stand for.
TEST(AudioClassesTest, MixerPropertiesLieInsideTheSynthesizerRecord) {
  SynthRecordGuard guard;
  auto mixer = MakeAs<TAudioMixer>();
  ASSERT_NE(mixer, nullptr);
  const auto recordStart = reinterpret_cast<uintptr_t>(&Synth);
  for (TKProperty* property : GetProperties(*mixer)) {
    if (property->PropId == 0) continue;
    const auto start = reinterpret_cast<uintptr_t>(FieldAddress(*mixer, *property));
    EXPECT_GE(start, recordStart) << property->Name;
    EXPECT_LE(start + uintptr_t(PropertyCopyWidth(property->Type)), recordStart + sizeof(Synth)) << property->Name;
  }
}

TEST(AudioClassesTest, SoundPropertiesAreFieldsOfItsVoiceRecord) {
  auto sound = MakeAs<TSound>();
  ASSERT_NE(sound, nullptr);
  const SynthVoice& voice = sound->Voice;
  EXPECT_EQ(voice.Length, 1.0f);
  EXPECT_EQ(voice.Volume, 0.25f);
  EXPECT_EQ(voice.Osc2Volume, 1.0f);
  EXPECT_EQ(voice.Pan, 0.5f);
  EXPECT_EQ(voice.Envelopes[0].SustainLevel, 1.0f);
  EXPECT_EQ(voice.Envelopes[1].SustainLevel, 1.0f);
  EXPECT_EQ(voice.Envelopes[1].AttackTime, 0.0f);
  EXPECT_EQ(voice.EnvelopesAhead[0].SustainLevel, 0.0f);

  // The last member of each repeated group lands in the last record of its array.
  PropertyValue value;
  value.Float = 0.75f;
  SetProperty(*sound, PropertyOf(*sound, 31), value);
  EXPECT_EQ(voice.Modulations[3].Amount, 0.75f);
  EXPECT_EQ(voice.Modulations[2].Amount, 0.0f);

  value = PropertyValue();
  value.Byte = 2;
  SetProperty(*sound, PropertyOf(*sound, 48), value);
  EXPECT_EQ(voice.Lfos[1].Style, 2);
  EXPECT_EQ(voice.Lfos[0].Style, 0);

  value = PropertyValue();
  value.Float = 0.3f;
  SetProperty(*sound, PropertyOf(*sound, 41), value);
  EXPECT_EQ(voice.Envelopes[1].ReleaseTime, 0.3f);
}

TEST(AudioClassesTest, MixerPropertiesReachTheGlobalRecordThroughAnyInstance) {
  SynthRecordGuard guard;
  auto first = MakeAs<TAudioMixer>();
  auto second = MakeAs<TAudioMixer>();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);

  // After MasterVolume, four properties per channel.
  const TKProperty& channel3Volume = PropertyOf(*first, 2 + 3 * 4 + 1);
  ASSERT_STREQ(channel3Volume.Name, "Channel3Volume");
  PropertyValue value;
  value.Float = 0.8f;
  SetProperty(*first, channel3Volume, value);
  EXPECT_EQ(Synth.Channels[3].Volume, 0.8f);
  EXPECT_EQ(GetProperty(*second, channel3Volume).Float, 0.8f);

  const TKProperty& lfo2Speed = PropertyOf(*second, 73);
  value.Float = 0.3f;
  SetProperty(*second, lfo2Speed, value);
  EXPECT_EQ(Synth.GlobalLfos[1].Speed, 0.3f);
  EXPECT_EQ(GetProperty(*first, lfo2Speed).Float, 0.3f);

  // The synthesizer changes the record directly; every mixer sees it.
  Synth.Channels[15].UseDelay = 1;
  EXPECT_EQ(GetProperty(*first, PropertyOf(*first, 64)).Byte, 1);
  EXPECT_EQ(GetProperty(*second, PropertyOf(*second, 64)).Byte, 1);
}

TEST(AudioClassesTest, CreatingAMixerResetsOnlyTheMasterVolume) {
  SynthRecordGuard guard;
  Synth.MasterVolume = 0.25f;
  Synth.Channels[0].Active = 0;
  Synth.Channels[5].Volume = 0.7f;
  Synth.GlobalLfos[0].Speed = 0.4f;

  auto mixer = MakeAs<TAudioMixer>();
  ASSERT_NE(mixer, nullptr);
  EXPECT_EQ(Synth.MasterVolume, 1.0f);
  EXPECT_EQ(Synth.Channels[0].Active, 0);
  EXPECT_EQ(Synth.Channels[5].Volume, 0.7f);
  EXPECT_EQ(Synth.GlobalLfos[0].Speed, 0.4f);

  // A second mixer, after the project changed the volume, resets it again.
  Synth.MasterVolume = 0.5f;
  auto another = MakeAs<TAudioMixer>();
  ASSERT_NE(another, nullptr);
  EXPECT_EQ(Synth.MasterVolume, 1.0f);
}

TEST(AudioClassesTest, MusicAndSampleDefaults) {
  auto music = MakeAs<TMusic>();
  ASSERT_NE(music, nullptr);
  EXPECT_EQ(music->Tempo, 1.0f);
  EXPECT_EQ(music->Volume, 1.0f);
  EXPECT_EQ(music->Loop, 0);
  ASSERT_NE(music->Instruments, nullptr);
  EXPECT_EQ(music->Instruments->Owner, music.get());
  // Reports are held by value, so the sound thread adds them without allocating.
  EXPECT_EQ(music->PlayedNoteCount, 0);

  auto sample = MakeAs<TSample>();
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->Length, 0.0f);
  EXPECT_EQ(sample->Frames, nullptr);
}

}  // namespace
}  // namespace voxa
