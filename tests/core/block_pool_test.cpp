/*
 * Exercises the pool through Allocate, Free and SlabCount: blocks must be aligned and disjoint,
 * freed cells must serve later requests, and the number of slabs must stay bounded. Each test has
 * its own pool and returns every block to it before the pool goes away. SlabCount includes the
 * empty slabs the pool keeps spare, which is why it can stay above zero once everything is freed.
 */
#include "core/block_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace voxa {
namespace {

struct Block {
  unsigned char* bytes;
  size_t size;
};

// The factor is odd, so sizes less than 256 apart get different bytes: size 1 gives 8, size 2
// gives 15.
unsigned char PatternOf(size_t size) { return static_cast<unsigned char>(size * 7 + 1); }

TEST(BlockPool, EverySizeGetsAnAlignedBlockOfItsOwn) {
  BlockPool pool;
  std::vector<Block> blocks;
  for (size_t size = 1; size <= kLargestPooledBlock; size++) {
    auto* bytes = static_cast<unsigned char*>(pool.Allocate(size));
    ASSERT_EQ(reinterpret_cast<uintptr_t>(bytes) % 16, 0u) << size;
    std::memset(bytes, PatternOf(size), size);
    blocks.push_back({bytes, size});
  }
  // A block that overlapped another would have had its bytes overwritten.
  for (const Block& block : blocks)
    for (size_t i = 0; i < block.size; i++) ASSERT_EQ(block.bytes[i], PatternOf(block.size)) << block.size;
  for (const Block& block : blocks) pool.Free(block.bytes);
}

TEST(BlockPool, FreedCellsAreHandedOutAgain) {
  BlockPool pool;
  std::vector<void*> blocks;
  for (int i = 0; i < 500; i++) blocks.push_back(pool.Allocate(100));
  const size_t slabs = pool.SlabCount();
  for (void* block : blocks) pool.Free(block);
  blocks.clear();
  // Asking for 97 bytes after 100 shows that a freed cell serves a request of a slightly different
  // size.
  for (int i = 0; i < 500; i++) blocks.push_back(pool.Allocate(97));
  EXPECT_LE(pool.SlabCount(), slabs);
  for (void* block : blocks) pool.Free(block);
}

TEST(BlockPool, EmptySlabsAreKeptForAnySizeUpToALimit) {
  BlockPool pool;
  std::vector<void*> blocks;
  // Two hundred slabs' worth of one size (31 cells of 2,048 bytes a slab).
  for (int i = 0; i < 31 * 200; i++) blocks.push_back(pool.Allocate(2000));
  EXPECT_EQ(pool.SlabCount(), 200u);
  for (void* block : blocks) pool.Free(block);
  EXPECT_EQ(pool.SlabCount(), kSpareSlabsKept) << "past the limit, empty slabs go back";
  blocks.clear();
  for (int i = 0; i < 2000; i++) blocks.push_back(pool.Allocate(100));
  EXPECT_EQ(pool.SlabCount(), kSpareSlabsKept) << "another size takes the spare slabs";
  for (void* block : blocks) pool.Free(block);
}

// The managed heap's pattern: a frame of growing strings, all freed by one collection.
TEST(BlockPool, RepeatedFramesDoNotGrowThePool) {
  BlockPool pool;
  std::vector<void*> frame;
  size_t slabsAfterFirst = 0;
  for (int round = 0; round < 50; round++) {
    for (size_t size = 1; size <= kLargestPooledBlock; size += 3) frame.push_back(pool.Allocate(size));
    for (void* block : frame) pool.Free(block);
    frame.clear();
    // Taken once everything is freed, so what is compared from round to round is the empty slabs
    // the pool kept.
    if (round == 0) slabsAfterFirst = pool.SlabCount();
    ASSERT_EQ(pool.SlabCount(), slabsAfterFirst) << "round " << round;
  }
}

}  // namespace
}  // namespace voxa
