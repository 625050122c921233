#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "audio/audio_components.h"
#include "audio/synth.h"
#include "core/component.h"
#include "tests/class_table_checks.h"

namespace voxa {
namespace {

using testing::ClassRow;
using testing::Make;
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

const ClassRow kClasses[] = {
    VOXA_CLASS_ROW(105, TSound, 53, {}),
    VOXA_CLASS_ROW(106, TPlaySound, 6, {}),
    VOXA_CLASS_ROW(107, TAudioMixer, 74, {}),
    VOXA_CLASS_ROW(108, TMusic, 10, {"NoteNr", "NoteChannel", "NoteLength"}),
    VOXA_CLASS_ROW(109, TMusicControl, 3, {}),
    VOXA_CLASS_ROW(110, TSample, 3, {}),
    VOXA_CLASS_ROW(111, TSampleExpression, 4, {"Sample", "Time"}),
    VOXA_CLASS_ROW(112, TSampleImport, 5, {}),
};

TEST(AudioClassesTest, IdsMapToTheirClassesWithTheExpectedPropertiesAndTransients) {
  SynthRecordGuard guard;
  testing::ExpectClassRows(kClasses);
  testing::ExpectPropIdsFollowDeclarationOrder(kClasses);
}

// Each property owns its own bytes: inside the object, or, for the mixer,
// inside the global record.
TEST(AudioClassesTest, EveryPropertyOwnsDistinctBytes) {
  SynthRecordGuard guard;
  testing::ExpectPropertiesOwnDistinctBytes(kClasses, &Synth, sizeof(Synth));
}

struct PropRow {
  int ClassId;
  int PropId;
  const char* Name;
  PropType Type;
};

// The repeated groups of the sound and the mixer, the content base's shift,
// and the types that differ between neighbours.
const PropRow kProps[] = {
    {105, 1, "Length", PropType::Float},
    {105, 2, "Volume", PropType::Scalar},
    {105, 15, "Pan", PropType::Scalar},
    {105, 16, "Modulation1Active", PropType::Boolean},
    {105, 18, "Modulation1Destination", PropType::Byte},
    {105, 31, "Modulation4Amount", PropType::Float},
    {105, 32, "Envelope1Active", PropType::Boolean},
    {105, 35, "Envelope1SustainLevel", PropType::Float},
    {105, 41, "Envelope2ReleaseTime", PropType::Float},
    {105, 42, "Lfo1Active", PropType::Boolean},
    {105, 48, "Lfo2Style", PropType::Byte},
    {105, 49, "Lfo2Speed", PropType::Float},
    {105, 50, "Sample", PropType::ComponentRef},
    {105, 51, "SampleRepeatPosition", PropType::Integer},
    {105, 52, "SampleUseNativeRate", PropType::Boolean},
    {106, 3, "Channel", PropType::Integer},
    {106, 5, "ByReference", PropType::Boolean},
    {107, 1, "MasterVolume", PropType::Scalar},
    {107, 2, "Channel0Active", PropType::Boolean},
    {107, 3, "Channel0Volume", PropType::Scalar},
    {107, 5, "Channel0DelayLength", PropType::Scalar},
    {107, 64, "Channel15UseDelay", PropType::Boolean},
    {107, 65, "Channel15DelayLength", PropType::Scalar},
    {107, 66, "GlobalLfo1Active", PropType::Boolean},
    {107, 71, "GlobalLfo2IsBipolar", PropType::Boolean},
    {107, 72, "GlobalLfo2Style", PropType::Byte},
    {107, 73, "GlobalLfo2Speed", PropType::Float},
    {108, 1, "MusicFile", PropType::Binary},
    {108, 5, "Volume", PropType::Scalar},
    {108, 6, "OnPlayNote", PropType::ComponentList},
    {110, 1, "Producers", PropType::ComponentList},
    {110, 2, "Length", PropType::Float},
    {111, 1, "Expression", PropType::Expression},
    {112, 1, "SampleData", PropType::Binary},
    {112, 4, "FileFormat", PropType::Byte},
};

TEST(AudioClassesTest, PropertiesSitAtTheirStoredPositions) {
  SynthRecordGuard guard;
  testing::ExpectPropertiesAtStoredPositions(
      kProps, [](const PropRow&, const TKProperty& prop) { EXPECT_FALSE(prop.Transient); });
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
  auto first = Make(107);
  auto second = Make(107);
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

  auto mixer = Make(107);
  ASSERT_NE(mixer, nullptr);
  EXPECT_EQ(Synth.MasterVolume, 1.0f);
  EXPECT_EQ(Synth.Channels[0].Active, 0);
  EXPECT_EQ(Synth.Channels[5].Volume, 0.7f);
  EXPECT_EQ(Synth.GlobalLfos[0].Speed, 0.4f);

  // A second mixer, after the project changed the volume, resets it again.
  Synth.MasterVolume = 0.5f;
  auto another = Make(107);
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
  EXPECT_FALSE(music->PlayedNotes.ReferenceOnly);

  auto sample = MakeAs<TSample>();
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->Length, 0.0f);
  EXPECT_EQ(sample->Frames, nullptr);
}

}  // namespace
}  // namespace voxa
