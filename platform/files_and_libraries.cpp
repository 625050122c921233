/*
 * Reads and appends whole files through C stdio and opens shared libraries through the dl loader,
 * reporting failure as false or null. A FileHandle closes each file on every way out of a
 * function. In the browser build a finished write also calls the page's filesChanged hook, if the
 * page has set one.
 */
#include "platform/files_and_libraries.h"

#include <dlfcn.h>
#include <sys/stat.h>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include <cstdio>
#include <memory>

namespace voxa {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

#ifdef __EMSCRIPTEN__
// A page keeps the game's files in the browser's storage, so that saves survive a reload.
// clang-format off
EM_JS(void, TellPageFilesChanged, (), {
  if (Module["filesChanged"]) Module["filesChanged"]();
});
// clang-format on
#else
void TellPageFilesChanged() {}
#endif

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& data) {
  FileHandle file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  // A folder opens as well, and the end it seeks to is no size.
  struct stat info {};
  if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
  const long size = std::ftell(file.get());
  if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  // An empty file passes: zero bytes are asked for and zero come back. Reading into a local vector
  // keeps data as it was on a short read.
  if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return false;
  data = std::move(bytes);
  return true;
}

bool AppendToFile(const std::string& path, const void* data, size_t size, bool append) {
  FileHandle file(std::fopen(path.c_str(), append ? "ab" : "wb"));
  if (!file) return false;
  if (size > 0 && std::fwrite(data, 1, size, file.get()) != size) return false;
  // fwrite may only have filled the stdio buffer, so a full disk can first show here; FileCloser
  // ignores what fclose returns.
  if (std::fflush(file.get()) != 0) return false;
  TellPageFilesChanged();
  return true;
}

void* LoadDynamicLibrary(const char* name, std::string& failure) {
  void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = dlerror();
    failure = reason ? reason : "the loader gave no reason";
  }
  return library;
}

void* GetLibraryProc(void* library, const char* name, std::string* failure) {
  if (!library || !name) return nullptr;
  // Clears an older error, so that the dlerror below reports on this dlsym.
  dlerror();
  void* address = dlsym(library, name);
  if (!address && failure) {
    const char* reason = dlerror();
    *failure = reason ? reason : "the symbol is null";
  }
  return address;
}

}  // namespace voxa
