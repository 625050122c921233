// Small blocks for the managed heap. Scripts make and drop many short strings
// and arrays every frame, and the collection frees them all at once; a general
// allocator then spends more on sorting out its free space than on the copying
// itself. Here every block size up to kLargestPooledBlock has cells of one
// size carved from slabs of their own: taking and giving back a cell is a push
// or a pop. A slab whose cells are all free is kept for any size that needs one
// next (the next frame's blocks would only ask for it again), up to
// kSpareSlabsKept of them; past that it goes back to the system.
// Not thread-safe: the managed heap calls it under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace voxa {

constexpr size_t kLargestPooledBlock = 4096;
constexpr size_t kSlabBytes = 64 * 1024;
constexpr size_t kSpareSlabsKept = 128;

class BlockPool {
 public:
  BlockPool();
  ~BlockPool();
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // A block of at least size bytes (1 .. kLargestPooledBlock), 16-byte aligned.
  void* Allocate(size_t size);
  // A block Allocate returned, not freed since.
  void Free(void* block);
  // Slabs held from the system now.
  size_t SlabCount() const { return slabs.size(); }

  struct Slab;

 private:
  struct SizeClass {
    uint32_t cellBytes = 0;
    // Slabs of this class with a free cell; the last is used first.
    std::vector<Slab*> withRoom;
  };

  Slab* NewSlab(SizeClass& sizeClass);
  void SetAside(Slab* slab);
  void ReleaseSlab(Slab* slab);

  std::vector<SizeClass> classes;
  std::vector<Slab*> spare;  // empty, of no class
  std::vector<Slab*> slabs;  // every slab, for the destructor
};

}  // namespace voxa
