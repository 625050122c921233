/*
 * Builds the whole bound executable in memory and then writes it out in one go. BoundExecutable
 * cuts the runtime back to the length RuntimeLength finds, then appends project, magic and size,
 * the same layout RuntimeLength reads from the end.
 */
#include "tools/bind.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "app/project_source.h"

namespace voxa {

namespace {

std::vector<char> ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot open \"" + path + "\"");
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) throw std::runtime_error("cannot read \"" + path + "\"");
  return bytes;
}

// The runtime without a project that may already be bound into it.
size_t RuntimeLength(const std::vector<char>& runtime) {
  if (runtime.size() < size_t(kEmbeddedTrailerSize)) return runtime.size();
  const char* trailer = runtime.data() + runtime.size() - kEmbeddedTrailerSize;
  if (std::memcmp(trailer, kEmbeddedMagic, sizeof kEmbeddedMagic) != 0) return runtime.size();
  uint64_t size;
  std::memcpy(&size, trailer + 8, 8);
  // A size larger than what precedes the trailer cannot be a project's, so the file counts as
  // unbound; without this test the subtraction below would wrap. A 1000-byte runtime with 200
  // project bytes loses those and the trailer, leaving 1000.
  if (size > runtime.size() - kEmbeddedTrailerSize) return runtime.size();
  return runtime.size() - kEmbeddedTrailerSize - size_t(size);
}

}  // namespace

std::vector<char> BoundExecutable(const std::string& runtimePath, const std::vector<uint8_t>& project) {
  std::vector<char> bound = ReadWholeFile(runtimePath);
  bound.resize(RuntimeLength(bound));
  bound.insert(bound.end(), project.begin(), project.end());
  const uint64_t size = project.size();
  bound.insert(bound.end(), kEmbeddedMagic, kEmbeddedMagic + sizeof kEmbeddedMagic);
  const auto* sizeBytes = reinterpret_cast<const char*>(&size);
  bound.insert(bound.end(), sizeBytes, sizeBytes + 8);
  return bound;
}

void BindProject(const std::string& runtimePath, const std::vector<uint8_t>& project, const std::string& outputPath) {
  // The runtime is read in full before the output is truncated, so an unreadable runtime leaves an
  // existing output alone.
  const std::vector<char> bound = BoundExecutable(runtimePath, project);
  std::ofstream out(outputPath, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write \"" + outputPath + "\"");
  out.write(bound.data(), std::streamsize(bound.size()));
  // Closing flushes what is still buffered, so a late write failure shows only in the test after
  // it.
  out.close();
  if (!out) throw std::runtime_error("cannot write \"" + outputPath + "\"");
  chmod(outputPath.c_str(), 0755);
}

}  // namespace voxa
