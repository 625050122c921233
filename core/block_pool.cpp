/*
 * Hands out fixed-size cells carved from aligned slabs, one cell size to a slab. Allocate rounds
 * the size up to a class and takes a cell from the last slab in that class's withRoom list,
 * getting a slab from NewSlab when the list is empty. Free finds the slab from the cell's address,
 * and a slab left with no live cells goes through SetAside to the spare list or back to the
 * system. A slab is in withRoom exactly while it has room, and its position field mirrors its
 * index there.
 */
#include "core/block_pool.h"

#include <cstdlib>
#include <new>

#include "core/assert.h"
#include "core/fatal_error.h"

namespace voxa {

namespace {

// Slabs are aligned to their size, so a cell finds its slab by masking.
constexpr size_t kHeaderBytes = 64;
// Cells of 16 .. 512 bytes in steps of 16, then up to the largest in steps of 128.
constexpr size_t kFineLimit = 512, kFineStep = 16, kCoarseStep = 128;
// 512 / 16 = 32 fine classes and (4096 - 512) / 128 = 28 coarse ones, 60 in all.
constexpr size_t kClassCount = kFineLimit / kFineStep + (kLargestPooledBlock - kFineLimit) / kCoarseStep;

// Rounds up to the smallest class that fits: 16 gives class 0, 17 gives 1, 512 gives 31, 513 gives
// 32 and 4096 gives 59. Size 0 would wrap around, which is why Allocate asserts at least 1.
size_t ClassOf(size_t size) {
  if (size <= kFineLimit) return (size + kFineStep - 1) / kFineStep - 1;
  return kFineLimit / kFineStep + (size - kFineLimit + kCoarseStep - 1) / kCoarseStep - 1;
}

// The inverse of ClassOf, giving a class's largest size: class 31 has cells of 512 bytes, class 32
// of 640 and class 59 of 4096.
size_t CellBytesOf(size_t index) {
  if (index < kFineLimit / kFineStep) return (index + 1) * kFineStep;
  return kFineLimit + (index + 1 - kFineLimit / kFineStep) * kCoarseStep;
}

}  // namespace

struct BlockPool::Slab {
  uint32_t classIndex;
  uint32_t cellBytes;
  uint32_t live = 0;                  // cells handed out
  uint32_t untouched = kHeaderBytes;  // offset of the first cell never handed out
  void* freeCells = nullptr;          // each free cell's first word links the next
  int32_t position = -1;              // in its class's withRoom, or -1
  size_t slot = 0;                    // in slabs

  // The second test asks whether one more whole cell fits. With 4096-byte cells the fifteenth ends
  // at 64 + 15 * 4096 = 61504, and a sixteenth would pass 65536.
  bool HasRoom() const { return freeCells || untouched + cellBytes <= kSlabBytes; }
  char* Base() { return reinterpret_cast<char*>(this); }
};
// Cells start at kHeaderBytes, so a larger Slab would be overwritten by its first cell. That
// offset and the cell sizes are multiples of 16, which gives blocks their alignment.
static_assert(sizeof(BlockPool::Slab) <= kHeaderBytes);

BlockPool::BlockPool() : classes(kClassCount) {
  for (size_t i = 0; i < kClassCount; i++) classes[i].cellBytes = uint32_t(CellBytesOf(i));
}

BlockPool::~BlockPool() {
  for (Slab* slab : slabs) {
    slab->~Slab();
    std::free(slab);
  }
}

void* BlockPool::Allocate(size_t size) {
  VOXA_ASSERT(size >= 1 && size <= kLargestPooledBlock, "a pooled block of an unpooled size");
  const size_t index = ClassOf(size);
  SizeClass& sizeClass = classes[index];
  Slab* slab = sizeClass.withRoom.empty() ? NewSlab(sizeClass) : sizeClass.withRoom.back();
  void* cell;
  if (slab->freeCells) {
    cell = slab->freeCells;
    slab->freeCells = *static_cast<void**>(cell);
  } else {
    cell = slab->Base() + slab->untouched;
    slab->untouched += slab->cellBytes;
  }
  slab->live++;
  if (!slab->HasRoom()) {
    // The slab in use is the last one, whether found there or just pushed by NewSlab, so pop_back
    // removes the right one.
    sizeClass.withRoom.pop_back();
    slab->position = -1;
  }
  return cell;
}

void BlockPool::Free(void* block) {
  auto* slab = reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(block) & ~uintptr_t(kSlabBytes - 1));
  VOXA_ASSERT(slab->live > 0, "a pooled block freed twice");
  SizeClass& sizeClass = classes[slab->classIndex];
  *static_cast<void**>(block) = slab->freeCells;
  slab->freeCells = block;
  slab->live--;
  if (slab->position < 0) {
    slab->position = int32_t(sizeClass.withRoom.size());
    sizeClass.withRoom.push_back(slab);
  }
  if (slab->live == 0) SetAside(slab);
}

void BlockPool::SetAside(Slab* slab) {
  std::vector<Slab*>& withRoom = classes[slab->classIndex].withRoom;
  Slab* last = withRoom.back();
  // The last slab fills the gap. When slab is itself the last, these writes change nothing, and
  // its position is reset only afterwards.
  withRoom[size_t(slab->position)] = last;
  last->position = slab->position;
  withRoom.pop_back();
  slab->position = -1;
  if (spare.size() >= kSpareSlabsKept) {
    ReleaseSlab(slab);
    return;
  }
  spare.push_back(slab);
}

// A spare slab when there is one, else one from the system.
BlockPool::Slab* BlockPool::NewSlab(SizeClass& sizeClass) {
  size_t slot = slabs.size();
  void* memory;
  if (!spare.empty()) {
    Slab* reused = spare.back();
    spare.pop_back();
    // A spare slab never left slabs, so it keeps its slot. The slot is read before the header is
    // destroyed and rebuilt, which also forgets the old free cells and lets the slab serve another
    // cell size.
    slot = reused->slot;
    reused->~Slab();
    memory = reused;
  } else {
    memory = std::aligned_alloc(kSlabBytes, kSlabBytes);
    if (!memory) FatalError("Out of memory");
    slabs.push_back(nullptr);
  }
  auto* slab = new (memory) Slab{};
  slab->classIndex = uint32_t(&sizeClass - classes.data());
  slab->cellBytes = sizeClass.cellBytes;
  slab->position = int32_t(sizeClass.withRoom.size());
  sizeClass.withRoom.push_back(slab);
  slab->slot = slot;
  slabs[slot] = slab;
  return slab;
}

// A slab in no list.
void BlockPool::ReleaseSlab(Slab* slab) {
  // Moves the last slab into the freed slot and tells it its new index, so removal needs no
  // search.
  slabs[slab->slot] = slabs.back();
  slabs[slab->slot]->slot = slab->slot;
  slabs.pop_back();
  slab->~Slab();
  std::free(slab);
}

}  // namespace voxa
