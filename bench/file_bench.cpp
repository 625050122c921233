// A round trip of a 1,000,000-element float array through a file component
// (written whole through TargetArray, read back whole), beside fwrite and fread
// of the same bytes.
//
// Usage: voxa_file_bench [--runs N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/all_classes.h"
#include "bench/bench_support.h"
#include "files/file.h"
#include "vm/variables.h"

namespace {

using namespace voxa;
using Clock = voxa::bench::WallClock;
using voxa::bench::MillisecondsSince;

// About 4 MB of floats, so the transfer itself outweighs the cost of setting up an action.
constexpr int32_t kElements = 1000000;

// Each call makes a new TFileAction that dies on return. It only borrows the file, which must
// outlive the call. Creating and destroying the action falls inside the measured time.
void RunAction(TKFile& file, FileActionCode action) {
  std::unique_ptr<TFileAction> command(Create<TFileAction>());
  command->File = &file;
  command->Action = uint8_t(action);
  command->Execute();
}

// back must already have its full size, since fread is asked for back.size() elements. Opening and
// closing are timed too, and nothing forces the data to disk. A short transfer aborts, so no
// figure comes from a partial copy.
double PlainRoundTrip(const std::string& path, const std::vector<float>& data, std::vector<float>& back) {
  const Clock::time_point start = Clock::now();
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out || std::fwrite(data.data(), sizeof(float), data.size(), out) != data.size()) std::abort();
  std::fclose(out);
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in || std::fread(back.data(), sizeof(float), back.size(), in) != back.size()) std::abort();
  std::fclose(in);
  return MillisecondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  for (int i = 1; i < argc; i++) {
    if (std::string(argv[i]) == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "Usage: %s [--runs N]\n", argv[0]);
      return 2;
    }
  }
  RegisterAllClasses();
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("voxa_file_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(directory);
  SetProjectDirectory(directory.string());

  std::unique_ptr<TDefineArray> source(Create<TDefineArray>()), target(Create<TDefineArray>());
  source->Size1 = kElements;
  // The pointer is taken after Size1 is set and is used until the end, so source must not be
  // resized during the runs.
  auto* values = reinterpret_cast<float*>(source->GetData());
  // Multiples of a quarter up to 249,999.75 are exact in a float, so each element has a distinct
  // value.
  for (int32_t i = 0; i < kElements; i++) values[i] = float(i) * 0.25f;
  std::unique_ptr<TKFile> file(Create<TKFile>());
  file->FileName = "array.bin";
  file->Encoding = 1;

  std::vector<float> plain(values, values + kElements), back(kElements);
  double bestComponent = 1e300, bestPlain = 1e300;
  for (int run = 0; run < runs; run++) {
    Clock::time_point start = Clock::now();
    file->TargetArray = source.get();
    RunAction(*file, FileActionCode::Write);
    // Reading into a second array leaves source untouched as the reference for the comparison.
    file->TargetArray = target.get();
    RunAction(*file, FileActionCode::Read);
    bestComponent = std::min(bestComponent, MillisecondsSince(start));
    // The size is tested first, so memcmp can't run past a shorter target.
    if (target->Size1 != kElements || std::memcmp(target->GetData(), values, size_t(kElements) * 4) != 0) {
      std::fprintf(stderr, "the array did not come back\n");
      return 1;
    }
    bestPlain = std::min(bestPlain, PlainRoundTrip((directory / "plain.bin").string(), plain, back));
  }
  std::filesystem::remove_all(directory);
  // The rates below count the bytes twice, once written and once read: 4 MB in 8 ms gives 2 * 4 /
  // 8 * 1000 = 1000 MB/s.
  const double megabytes = kElements * 4.0 / 1e6;
  std::printf("round trip of %d floats, %.1f MB (best of %d)\n", kElements, megabytes, runs);
  std::printf("  TKFile:        %7.2f ms  %7.0f MB/s\n", bestComponent, 2 * megabytes / bestComponent * 1000);
  std::printf("  fwrite/fread:  %7.2f ms  %7.0f MB/s\n", bestPlain, 2 * megabytes / bestPlain * 1000);
  std::printf("  ratio TKFile / fwrite+fread: %.2f\n", bestComponent / bestPlain);
  return 0;
}
