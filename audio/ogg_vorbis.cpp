// Ogg Vorbis sample data, decoded from memory by the integer decoder.
#include <tremor/ivorbisfile.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "audio/audio_components.h"

namespace voxa {

namespace {

// A hole in the data: the decoder skips it when asked again.
constexpr long kDecoderHole = OV_HOLE;

// Borrows the caller's bytes. ReadMemory caps what it takes and SeekMemory refuses targets outside
// the data, so position stays within 0 to size.
struct MemoryStream {
  const uint8_t* data;
  int64_t size;
  int64_t position;
};

// Follows fread: the result counts whole items, not bytes, and 0 marks the end of the data.
size_t ReadMemory(void* destination, size_t size, size_t count, void* source) {
  auto& stream = *static_cast<MemoryStream*>(source);
  if (size == 0) return 0;
  const int64_t left = std::max<int64_t>(stream.size - stream.position, 0);
  const int64_t bytes = std::min<int64_t>(int64_t(std::min<size_t>(size * count, size_t(INT64_MAX))), left);
  if (bytes > 0) std::memcpy(destination, stream.data + stream.position, size_t(bytes));
  stream.position += bytes;
  return size_t(bytes) / size;
}

int SeekMemory(void* source, ogg_int64_t offset, int whence) {
  auto& stream = *static_cast<MemoryStream*>(source);
  int64_t position;
  if (whence == SEEK_SET)
    position = offset;
  else if (whence == SEEK_CUR)
    position = stream.position + offset;
  else if (whence == SEEK_END)
    position = stream.size + offset;
  else
    return -1;
  // A position equal to size is accepted, because the decoder seeks to the end to learn how long
  // the data is.
  if (position < 0 || position > stream.size) return -1;
  stream.position = position;
  return 0;
}

// ov_clear calls this; the bytes belong to the TBinary, so there is nothing to release.
int CloseMemory(void*) { return 0; }

long TellMemory(void* source) { return long(static_cast<MemoryStream*>(source)->position); }

// Reads up to `bytes` of interleaved 16-bit frames; a hole is skipped, any other
// error ends the data.
int64_t ReadPcm(OggVorbis_File& file, std::vector<int16_t>& buffer, int64_t bytes) {
  int64_t got = 0;
  char* start = reinterpret_cast<char*>(buffer.data());
  while (got < bytes) {
    int section = 0;
    // ov_read takes an int length, so a long stream is fetched in requests of at most 1 MiB.
    const int request = int(std::min<int64_t>(bytes - got, 1 << 20));
    const long result = ov_read(&file, start + got, request, &section);
    if (result == kDecoderHole) continue;
    if (result <= 0) break;
    got += result;
  }
  return got;
}

// Picks source frames by position without blending. At rate 22050 the step is 0.5, so x runs 0,
// 0.5, 1, 1.5 and each source frame is used twice. Mono goes to both sides; with more than two
// channels the frames stay as GetData gave them.
void ResampleInto(const std::vector<int16_t>& pcm, int channels, int64_t total, long rate, TSample& sample) {
  StereoFrame* frames = sample.GetData();
  if (!frames || channels > 2) return;
  const double step = double(rate) / kSynthSampleRate;
  double x = 0;
  int64_t i = 0;
  for (int32_t frame = 0; frame < sample.FrameCount && i < total - 1; frame++) {
    const float left = float(pcm[size_t(i * channels)]) / 32767;
    const float right = channels == 2 ? float(pcm[size_t(i * channels + 1)]) / 32767 : left;
    frames[frame] = {left, right};
    x += step;
    i = int64_t(x);
  }
}

}  // namespace

bool DecodeOggVorbis(const TBinary& data, TSample& sample, std::string& error) {
  MemoryStream stream{data.Data, std::max(data.Size, 0), 0};
  OggVorbis_File file;
  const ov_callbacks callbacks = {ReadMemory, SeekMemory, CloseMemory, TellMemory};
  if (ov_open_callbacks(&stream, &file, nullptr, 0, callbacks) != 0) {
    error = "the sample data is not Ogg Vorbis";
    return false;
  }
  const vorbis_info* info = ov_info(&file, -1);
  const int channels = info ? info->channels : 0;
  const long rate = info ? info->rate : 0;
  const int64_t total = ov_pcm_total(&file, -1);
  const double seconds = rate > 0 ? double(total) / double(rate) : -1;
  // Checked before allocating: the limit on total also bounds the size of pcm.
  if (channels < 1 || rate <= 0 || total <= 0 || total > kMaxSampleFrames || SampleFrameCount(float(seconds)) < 0) {
    ov_clear(&file);
    error = "the Ogg Vorbis data has no usable frames";
    return false;
  }
  std::vector<int16_t> pcm(size_t((total + 4096) * channels), 0);
  const int64_t got = ReadPcm(file, pcm, int64_t(channels) * total * 2);
  ov_clear(&file);
  if (got < 1) {
    error = "the Ogg Vorbis data decodes to nothing";
    return false;
  }
  // Must be set before ResampleInto, whose GetData call sizes the frames from Length.
  sample.Length = float(seconds);
  ResampleInto(pcm, channels, total, rate, sample);
  return true;
}

}  // namespace voxa
