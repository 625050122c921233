// Any byte string becomes script source: the bytes up to the first zero byte are
// a library's Source, the rest a code list's. Compiling it must give code or
// error messages, each naming the source's path, line and column; nothing may
// crash, hang or touch memory out of bounds. The code is compiled, not run (the
// code fuzzer runs instructions).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/all_classes.h"
#include "core/references.h"
#include "tests/fuzz/script_fuzz_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  voxa::RegisterAllClasses();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Components destroyed by the last input are released here, as a frame's end does.
  voxa::SweepDestroyedReferences();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const size_t split = bytes.find('\0');
  const std::string library = split == std::string::npos ? bytes : bytes.substr(0, split);
  const std::string code = split == std::string::npos ? std::string() : bytes.substr(split + 1);
  if (!voxa::fuzz::CompileAnySource(library, code)) std::abort();
  return 0;
}
