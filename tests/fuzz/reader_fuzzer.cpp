// Any byte string given to the reader must end in a tree or a ProjectFormatError,
// never in a crash, a hang or memory that nothing owns.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/all_classes.h"
#include "core/project_reader.h"
#include "core/references.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Components destroyed by the last input are released here, as a frame's end does.
  voxa::SweepDestroyedReferences();
  static const bool registered = (voxa::RegisterAllClasses(), true);
  (void)registered;
  // In place from a private copy of exactly the input's size, as the runtime reads,
  // and copied out of memory that must stay as it is, as the tools read.
  std::unique_ptr<voxa::TKInputStream> streams[] = {
      voxa::TKInputStream::CreateOwning(std::vector<uint8_t>(data, data + size)),
      voxa::TKInputStream::CreateFromMemory(data, int64_t(size))};
  for (const auto& stream : streams) {
    try {
      voxa::TKBinaryReader reader(*stream);
      delete reader.Read();
    } catch (const voxa::ProjectFormatError&) {
    }
  }
  return 0;
}
