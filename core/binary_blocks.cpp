/*
 * Keeps a locked map from block address to capacity and holder count. NewBinaryBlock enters a
 * block with one holder, retains and releases move that count, and the release that brings it to
 * zero drops the entry and then the memory. To rewrite a field, WritableBinaryBlock picks the
 * block, the caller fills it, and HoldBinaryBlock stores it and lets go of the old one.
 */
#include "core/binary_blocks.h"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace voxa {

namespace {

struct Block {
  size_t capacity;
  int32_t holders;
};

struct BinaryBlocks {
  std::mutex lock;
  std::unordered_map<const void*, Block> blocks;
  size_t bytes = 0;
};

BinaryBlocks& Blocks() {
  static auto* blocks = new BinaryBlocks();  // outlives every component
  return *blocks;
}

}  // namespace

uint8_t* NewBinaryBlock(size_t bytes) {
  // A request for 0 bytes still allocates one, so the block has an address of its own to serve as
  // its key; its capacity is recorded as 0.
  auto* block = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
  if (!block) return nullptr;
  BinaryBlocks& blocks = Blocks();
  std::lock_guard guard(blocks.lock);
  blocks.blocks[block] = Block{bytes, 1};
  blocks.bytes += bytes;
  return block;
}

void RetainBinaryBlock(const void* data) {
  if (!data) return;
  BinaryBlocks& blocks = Blocks();
  std::lock_guard guard(blocks.lock);
  const auto found = blocks.blocks.find(data);
  if (found != blocks.blocks.end()) found->second.holders++;
}

void ReleaseBinaryBlock(const void* data) {
  if (!data) return;
  BinaryBlocks& blocks = Blocks();
  std::unique_lock guard(blocks.lock);
  const auto found = blocks.blocks.find(data);
  if (found == blocks.blocks.end() || --found->second.holders > 0) return;
  blocks.bytes -= found->second.capacity;
  blocks.blocks.erase(found);
  // The entry must be gone before the memory is: once freed, the address may come back from malloc
  // and be registered anew.
  guard.unlock();
  std::free(const_cast<void*>(data));
}

uint8_t* WritableBinaryBlock(const TBinary& binary, size_t bytes) {
  {
    BinaryBlocks& blocks = Blocks();
    std::lock_guard guard(blocks.lock);
    const auto own = binary.Data ? blocks.blocks.find(binary.Data) : blocks.blocks.end();
    // Writing into a shared block would change its other holders too. Held once, a block of
    // capacity 100 serves 80 bytes but not 120.
    if (own != blocks.blocks.end() && own->second.holders == 1 && own->second.capacity >= bytes) return binary.Data;
  }
  return NewBinaryBlock(bytes);
}

void HoldBinaryBlock(TBinary& binary, uint8_t* block, int32_t size) {
  uint8_t* previous = binary.Data;
  binary.Data = block;
  binary.Size = size;
  // A reused block already counts this field, so releasing it here would free the data just
  // stored.
  if (previous != block) ReleaseBinaryBlock(previous);
}

size_t BinaryBlockBytes() {
  BinaryBlocks& blocks = Blocks();
  std::lock_guard guard(blocks.lock);
  return blocks.bytes;
}

size_t BinaryBlockCount() {
  BinaryBlocks& blocks = Blocks();
  std::lock_guard guard(blocks.lock);
  return blocks.blocks.size();
}

}  // namespace voxa
