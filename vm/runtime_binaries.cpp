#include "vm/runtime_binaries.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace voxa {

namespace {

struct Block {
  // The field the block was made for; null once that field has moved on, so that
  // nobody writes into a block a clone may still be reading.
  const TBinary* owner;
  size_t capacity;
};

struct RuntimeBinaries {
  std::mutex lock;
  std::unordered_map<const void*, Block> blocks;
  size_t totalBytes = 0;
};

RuntimeBinaries& Binaries() {
  static RuntimeBinaries* binaries = new RuntimeBinaries();  // outlives every component
  return *binaries;
}

size_t GrownCapacity(size_t bytes, size_t previous) {
  const size_t doubled = std::min(previous * 2, size_t(INT32_MAX));
  return std::max(bytes, doubled);
}

}  // namespace

uint8_t* WritableBinaryBlock(const TBinary& binary, size_t bytes) {
  RuntimeBinaries& binaries = Binaries();
  std::lock_guard guard(binaries.lock);
  size_t previous = 0;
  const auto current = binaries.blocks.find(binary.Data);
  if (current != binaries.blocks.end() && current->second.owner == &binary) {
    if (current->second.capacity >= bytes) return binary.Data;
    previous = current->second.capacity;
  }
  const size_t capacity = GrownCapacity(bytes, previous);
  auto* block = static_cast<uint8_t*>(std::malloc(capacity));
  if (!block) return nullptr;
  if (previous) current->second.owner = nullptr;
  auto [entry, added] = binaries.blocks.try_emplace(block, Block{&binary, capacity});
  if (!added) {
    binaries.totalBytes -= entry->second.capacity;  // freed behind our back; the address is new again
    entry->second = Block{&binary, capacity};
  }
  binaries.totalBytes += capacity;
  return block;
}

size_t RuntimeBinaryBytes() {
  RuntimeBinaries& binaries = Binaries();
  std::lock_guard guard(binaries.lock);
  return binaries.totalBytes;
}

}  // namespace voxa
