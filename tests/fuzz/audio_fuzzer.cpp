// Song data and sample data given to the synthesizer must end in sound or
// silence, never in a crash, a hang or a read outside the data. The first byte
// picks the path: 0 a song, 1 raw sample data (the next two bytes: format and
// a rate code), 2 Ogg Vorbis data.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/all_classes.h"
#include "audio/audio_components.h"
#include "audio/synth.h"
#include "core/references.h"

namespace {

using namespace voxa;

constexpr int kBlocksRendered = 100;

void PlaySong(const uint8_t* data, size_t size, bool loop) {
  std::unique_ptr<TMusic> music(Create<TMusic>());
  auto* sound = Create<TSound>(music->Instruments);
  sound->Voice.Envelopes[0] = {.Active = 1, .AttackTime = 0.01f, .SustainLevel = 0.5f, .ReleaseTime = 0.05f};
  Create<TSound>(music->Instruments)->Voice.Osc1Waveform = uint8_t(Osc1WaveformCode::Noise);
  music->MusicFile = {int32_t(size), const_cast<uint8_t*>(data)};
  music->Loop = loop;
  StartMusic(*music);
  std::vector<StereoFrame> out(kSynthBlockLength);
  for (int block = 0; block < kBlocksRendered; block++) RenderLocked(out.data(), kSynthBlockLength);
  SynthSilence();
}

void ImportSample(const uint8_t* data, size_t size, uint8_t fileFormat, uint8_t sampleFormat, float rate) {
  std::unique_ptr<TSample> sample(Create<TSample>());
  auto* import = Create<TSampleImport>(sample->Producers);
  import->SampleData = {int32_t(size), const_cast<uint8_t*>(data)};
  import->FileFormat = fileFormat;
  import->SampleFormat = sampleFormat;
  import->SampleRate = rate;
  sample->GetData();
  // Played as a sound: the frames are read to their end.
  auto sound = std::unique_ptr<TSound>(Create<TSound>());
  sound->Voice.Sample = sample.get();
  sound->Voice.Length = 0.05f;
  TNoteEmitEntry entry;
  entry.Voice = &sound->Voice;
  entry.NoteNr = 90;
  entry.VolumeScale = 1;
  {
    std::lock_guard lock(SynthLock());
    StartNote(entry, true);
  }
  std::vector<StereoFrame> out(kSynthMaxRenderFrames);
  RenderLocked(out.data(), kSynthMaxRenderFrames);
  SynthSilence();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Components destroyed by the last input are released here, as a frame's end does.
  voxa::SweepDestroyedReferences();
  static const bool registered = (RegisterAllClasses(), true);
  (void)registered;
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 3;
  if (mode == 0) {
    PlaySong(data + 1, size - 1, (data[0] & 0x80) != 0);
  } else if (mode == 1 && size >= 3) {
    // Rates from -1,000 to 254,000 Hz in steps of 1,000, and 0.
    const float rate = data[2] == 0 ? 0 : float(int(data[2]) - 2) * 1000;
    ImportSample(data + 3, size - 3, 0, data[1] % 3, rate);
  } else if (mode == 2) {
    ImportSample(data + 1, size - 1, 1, 0, 0);
  }
  return 0;
}
