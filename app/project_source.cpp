/*
 * Turns a project's bytes into a component tree and returns its root for the caller to own.
 * LoadApplication picks the source and LoadApplicationFromData takes bytes from memory; both pass
 * a stream to ReadApplication, which throws ProjectFormatError for a wrong root. Both loaders
 * catch that error and end in FatalError with the source's name.
 */
#include "app/project_source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/fatal_error.h"
#include "files/file.h"
#include "platform/executable.h"

namespace voxa {

// The project lies just before the trailer at the file's end: in a file of 1000 bytes with a
// project of 200, the trailer starts at 984 and the project at 784.
std::unique_ptr<TKInputStream> OpenEmbeddedProject() {
  int file = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (file < 0) return nullptr;
  struct stat info {};
  uint8_t trailer[kEmbeddedTrailerSize];
  std::unique_ptr<TKInputStream> stream;
  if (fstat(file, &info) == 0 && info.st_size > kEmbeddedTrailerSize &&
      pread(file, trailer, sizeof trailer, info.st_size - kEmbeddedTrailerSize) == kEmbeddedTrailerSize &&
      std::memcmp(trailer, kEmbeddedMagic, sizeof kEmbeddedMagic) == 0) {
    uint64_t size;
    std::memcpy(&size, trailer + 8, 8);
    // Compared unsigned before the cast to int64_t, so a huge size cannot put start before the
    // mapping.
    if (size <= uint64_t(info.st_size - kEmbeddedTrailerSize)) {
      // Private and writable: the reader unmasks strings where they lie, and only
      // the pages it writes stop being shared with the executable's file.
      const size_t length = size_t(info.st_size);
      // Maps the whole file because mmap needs a page-aligned offset, and the project may start
      // anywhere.
      void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, file, 0);
      if (mapped != MAP_FAILED) {
        auto* start = static_cast<uint8_t*>(mapped) + (info.st_size - kEmbeddedTrailerSize - int64_t(size));
        std::shared_ptr<void> mapping(mapped, [length](void* at) { munmap(at, length); });
        stream = TKInputStream::CreateOwning(std::move(mapping), start, int64_t(size));
      }
    }
  }
  // The mapping outlives the descriptor.
  close(file);
  return stream;
}

namespace {

TKComponent* ReadApplication(TKInputStream& stream) {
  TKBinaryReader reader(stream);
  TKComponent* root = reader.Read();
  if (root->GetClassId() != ClassId::TKApplication) {
    std::string name = GetInfo(*root)->Name;
    delete root;
    throw ProjectFormatError("the root component is a " + name + ", not an application");
  }
  return root;
}

}  // namespace

void UseFolderOfProject(const std::string& projectPath) {
  const size_t slash = projectPath.find_last_of('/');
  // "a/b.json" gives "a", "b.json" gives ".", and "/b.json" keeps the slash and gives "/".
  SetProjectDirectory(slash == std::string::npos ? "." : projectPath.substr(0, slash == 0 ? 1 : slash));
}

TKComponent* LoadApplicationFromData(std::vector<uint8_t> data, const std::string& source) {
  try {
    auto stream = TKInputStream::CreateOwning(std::move(data));
    return ReadApplication(*stream);
  } catch (const ProjectFormatError& error) {
    FatalError("Cannot load project \"" + source + "\": " + error.what());
  }
}

TKComponent* LoadApplication(const char* commandLinePath) {
  std::string source;
  try {
    std::unique_ptr<TKInputStream> stream = OpenEmbeddedProject();
    // A bound project shorter than 5 bytes counts as none.
    if (stream && stream->Size >= 5) {
      source = "the project bound into " + ExecutablePath();
    } else if (commandLinePath && *commandLinePath) {
      source = commandLinePath;
      stream = TKInputStream::CreateFromFile(source);
      UseFolderOfProject(source);
    } else {
      source = ExecutableDirectory() + "/voxa.dat";
      stream = TKInputStream::CreateFromFile(source);
    }
    return ReadApplication(*stream);
  } catch (const ProjectFormatError& error) {
    FatalError("Cannot load project " + (source.empty() ? std::string() : "\"" + source + "\"") + ": " + error.what());
  }
}

}  // namespace voxa
