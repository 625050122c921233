#include "audio/audio_components.h"

#include <set>
#include <string>

namespace voxa {

namespace {

// Names of the repeated groups ("Channel3Volume"); property lists keep the
// pointers for the life of the process.
const char* IndexedName(const char* group, int index, const char* field) {
  static std::set<std::string> names;
  return names.insert(group + std::to_string(index) + field).first->c_str();
}

}  // namespace

void TSound::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddFloat("Length", Voice.Length, 1);
  list.AddScalar("Volume", Voice.Volume, 0.25f);
  list.AddFloat("BaseNoteNr", Voice.BaseNoteNr);
  list.AddByte("Osc1Waveform", Voice.Osc1Waveform);
  list.AddFloat("Osc1NoteModifier", Voice.Osc1NoteModifier);
  list.AddFloat("Osc1PW", Voice.Osc1PW);
  list.AddBoolean("UseOsc2", Voice.UseOsc2);
  list.AddByte("Osc2Waveform", Voice.Osc2Waveform);
  list.AddFloat("Osc2NoteModifier", Voice.Osc2NoteModifier);
  list.AddFloat("Osc2Volume", Voice.Osc2Volume, 1);
  list.AddBoolean("HardSync", Voice.HardSync);
  list.AddBoolean("UseFilter", Voice.UseFilter);
  list.AddFloat("FilterCutoff", Voice.FilterCutoff);
  list.AddFloat("FilterQ", Voice.FilterQ);
  list.AddScalar("Pan", Voice.Pan, 0.5f);
  for (int i = 0; i < 4; i++) {
    SynthModulation& modulation = Voice.Modulations[i];
    list.AddBoolean(IndexedName("Modulation", i + 1, "Active"), modulation.Active);
    list.AddByte(IndexedName("Modulation", i + 1, "Source"), modulation.Source);
    list.AddByte(IndexedName("Modulation", i + 1, "Destination"), modulation.Destination);
    list.AddFloat(IndexedName("Modulation", i + 1, "Amount"), modulation.Amount);
  }
  for (int i = 0; i < 2; i++) {
    SynthEnvelope& envelope = Voice.Envelopes[i];
    list.AddBoolean(IndexedName("Envelope", i + 1, "Active"), envelope.Active);
    list.AddFloat(IndexedName("Envelope", i + 1, "AttackTime"), envelope.AttackTime);
    list.AddFloat(IndexedName("Envelope", i + 1, "DecayTime"), envelope.DecayTime);
    list.AddFloat(IndexedName("Envelope", i + 1, "SustainLevel"), envelope.SustainLevel, 1);
    list.AddFloat(IndexedName("Envelope", i + 1, "ReleaseTime"), envelope.ReleaseTime);
  }
  for (int i = 0; i < 2; i++) {
    SynthLfo& lfo = Voice.Lfos[i];
    list.AddBoolean(IndexedName("Lfo", i + 1, "Active"), lfo.Active);
    list.AddBoolean(IndexedName("Lfo", i + 1, "IsBipolar"), lfo.IsBipolar);
    list.AddByte(IndexedName("Lfo", i + 1, "Style"), lfo.Style);
    list.AddFloat(IndexedName("Lfo", i + 1, "Speed"), lfo.Speed);
  }
  list.AddComponentRef("Sample", Voice.Sample);
  list.AddInteger("SampleRepeatPosition", Voice.SampleRepeatPosition);
  list.AddBoolean("SampleUseNativeRate", Voice.SampleUseNativeRate);
}

void TPlaySound::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddComponentRef("Sound", Sound);
  list.AddFloat("NoteNr", NoteNr);
  list.AddInteger("Channel", Channel);
  list.AddFloat("ReplayDelay", ReplayDelay);
  list.AddBoolean("ByReference", ByReference);
}

void TAudioMixer::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  // The only non-zero default: creating a mixer resets the master volume and
  // leaves the channels and LFOs as they are.
  list.AddExternal("MasterVolume", &Synth.MasterVolume, PropType::Scalar).DefaultValue.Float = 1;
  for (int i = 0; i < kSynthChannelCount; i++) {
    SynthChannel& channel = Synth.Channels[i];
    list.AddExternal(IndexedName("Channel", i, "Active"), &channel.Active, PropType::Boolean);
    list.AddExternal(IndexedName("Channel", i, "Volume"), &channel.Volume, PropType::Scalar);
    list.AddExternal(IndexedName("Channel", i, "UseDelay"), &channel.UseDelay, PropType::Boolean);
    list.AddExternal(IndexedName("Channel", i, "DelayLength"), &channel.DelayLength, PropType::Scalar);
  }
  for (int i = 0; i < kSynthGlobalLfoCount; i++) {
    SynthLfo& lfo = Synth.GlobalLfos[i];
    list.AddExternal(IndexedName("GlobalLfo", i + 1, "Active"), &lfo.Active, PropType::Boolean);
    list.AddExternal(IndexedName("GlobalLfo", i + 1, "IsBipolar"), &lfo.IsBipolar, PropType::Boolean);
    list.AddExternal(IndexedName("GlobalLfo", i + 1, "Style"), &lfo.Style, PropType::Byte);
    list.AddExternal(IndexedName("GlobalLfo", i + 1, "Speed"), &lfo.Speed, PropType::Float);
  }
}

void TMusic::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddBinary("MusicFile", MusicFile);
  list.AddComponentList("Instruments", Instruments);
  list.AddBoolean("Loop", Loop);
  list.AddFloat("Tempo", Tempo, 1);
  list.AddScalar("Volume", Volume, 1);
  list.AddComponentList("OnPlayNote", OnPlayNote);
  list.AddFloat("NoteNr", NoteNr).MarkTransient();
  list.AddFloat("NoteChannel", NoteChannel).MarkTransient();
  list.AddFloat("NoteLength", NoteLength).MarkTransient();
}

void TMusicControl::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddByte("Kind", Kind);
  list.AddComponentRef("Music", Music);
}

void TSample::DefineProperties(TKPropertyList& list) {
  TContent::DefineProperties(list);
  list.AddFloat("Length", Length);
}

void TSample::CopyAndDestroy(TContent* source) { delete source; }

void TSampleExpression::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  list.AddExpression("Expression", Expression);
  list.AddFloat("Sample", Sample).MarkTransient();
  list.AddFloat("Time", Time).MarkTransient();
}

void TSampleImport::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  list.AddBinary("SampleData", SampleData);
  list.AddFloat("SampleRate", SampleRate);
  list.AddByte("SampleFormat", SampleFormat);
  list.AddByte("FileFormat", FileFormat);
}

void RegisterAudioClasses() {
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
