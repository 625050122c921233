/*
 * Turns stereo float frames into WAV bytes and back, and collects frames from the synthesizer and
 * from samples. WavBytes writes a fixed 58-byte header followed by the raw frames, and ReadWav
 * looks for its fields at those same offsets, so the two must change together. SoundCapture and
 * RenderSong both advance the one global synthesizer through RenderLocked; RenderSong silences it
 * first and last, which also cuts off whatever a capture was recording.
 */
#include "audio/wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "audio/audio_components.h"

namespace voxa {

namespace {

constexpr uint16_t kIeeeFloatFormat = 3;
constexpr uint16_t kChannels = 2;
// Two 4-byte floats. Must equal the size of StereoFrame, since whole frames are copied to and from
// the file bytes.
constexpr uint16_t kBlockAlign = 8;
// A song's echo has died away once a block stays below this level.
constexpr float kSilenceLevel = 1e-5f;
constexpr double kMaxEchoTailSeconds = 10;

void Put32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; i++) out.push_back(char((value >> (8 * i)) & 0xFF));
}

void Put16(std::string& out, uint16_t value) {
  out.push_back(char(value & 0xFF));
  out.push_back(char(value >> 8));
}

uint32_t Get32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; i--) value = (value << 8) | uint8_t(bytes[at + size_t(i)]);
  return value;
}

float Peak(const StereoFrame* frames, size_t count) {
  float peak = 0;
  for (size_t i = 0; i < count; i++) peak = std::max({peak, std::fabs(frames[i].Left), std::fabs(frames[i].Right)});
  return peak;
}

}  // namespace

std::string WavBytes(const std::vector<StereoFrame>& frames) {
  const uint32_t dataBytes = uint32_t(frames.size() * kBlockAlign);
  std::string out;
  out.reserve(58 + dataBytes);
  out += "RIFF";
  // Everything after the first 8 bytes: the 58-byte header less 8, plus the samples.
  Put32(out, 50 + dataBytes);
  out += "WAVEfmt ";
  Put32(out, 18);
  Put16(out, kIeeeFloatFormat);
  Put16(out, kChannels);
  Put32(out, kSynthSampleRate);
  Put32(out, kSynthSampleRate * kBlockAlign);
  Put16(out, kBlockAlign);
  Put16(out, 32);
  Put16(out, 0);
  // Formats other than integer PCM carry their frame count.
  out += "fact";
  Put32(out, 4);
  Put32(out, uint32_t(frames.size()));
  out += "data";
  Put32(out, dataBytes);
  const size_t start = out.size();
  out.resize(start + dataBytes);
  if (dataBytes > 0) std::memcpy(&out[start], frames.data(), dataBytes);
  return out;
}

bool WriteWav(const std::string& path, const std::vector<StereoFrame>& frames, std::string& error) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << WavBytes(frames);
  file.close();
  if (file) return true;
  error = "cannot write the sound file \"" + path + "\"";
  return false;
}

bool ReadWav(const std::string& bytes, std::vector<StereoFrame>& frames) {
  if (bytes.size() < 58 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 8, "WAVEfmt ") != 0) return false;
  if (bytes.compare(50, 4, "data") != 0 || bytes[20] != char(kIeeeFloatFormat)) return false;
  // A cut-off file yields the whole frames it still has: 800 bytes announced but 20 present give 2
  // frames.
  const size_t dataBytes = std::min<size_t>(Get32(bytes, 54), bytes.size() - 58);
  frames.resize(dataBytes / kBlockAlign);
  if (!frames.empty()) std::memcpy(frames.data(), bytes.data() + 58, frames.size() * kBlockAlign);
  return true;
}

void SoundCapture::AdvanceTo(double seconds) {
  // The small addend absorbs rounding: a product of 440.9999999 still counts as 441 frames.
  const double target = std::floor(seconds * kSynthSampleRate + 1e-6);
  if (!(target > double(frames_.size()))) return;
  const size_t start = frames_.size();
  frames_.resize(size_t(target));
  RenderLocked(frames_.data() + start, int64_t(frames_.size() - start));
}

std::vector<StereoFrame> SampleFrames(TSample& sample) {
  const StereoFrame* frames = sample.GetData();
  if (!frames) return {};
  return std::vector<StereoFrame>(frames, frames + sample.FrameCount);
}

std::vector<StereoFrame> RenderSong(TMusic& music, double maxSeconds) {
  // A looping song might never stop playing, so the flag is cleared for the render and put back at
  // the end.
  const uint8_t loop = music.Loop;
  music.Loop = 0;
  SynthSilence();
  StartMusic(music);
  music.SoundOff = false;
  std::vector<StereoFrame> frames;
  const size_t maxFrames = size_t(std::max(maxSeconds, 0.0) * kSynthSampleRate);
  const size_t tailLimit = size_t(kMaxEchoTailSeconds * kSynthSampleRate);
  size_t silentSince = 0;
  while (frames.size() < maxFrames) {
    const size_t start = frames.size();
    frames.resize(start + kSynthBlockLength);
    RenderLocked(frames.data() + start, kSynthBlockLength);
    const bool notesLeft = music.Playing || SynthPlayingVoiceCount() > 0;
    if (notesLeft) silentSince = frames.size();
    const bool quiet = Peak(frames.data() + start, kSynthBlockLength) < kSilenceLevel;
    // Silence alone does not stop the render while the music plays or a voice sounds, so rests
    // survive. After that, a tail that stays loud is cut once it passes 441000 frames.
    if (!notesLeft && (quiet || frames.size() - silentSince > tailLimit)) break;
  }
  SynthSilence();
  music.Loop = loop;
  return frames;
}

}  // namespace voxa
