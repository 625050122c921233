// Binary blocks the runtime makes while it runs (a script's arrayToBinary), as
// opposed to project memory, which lives for the whole process. A block made here
// counts the Binary fields that hold it and is freed when the last one lets go:
// SetProperty, cloning and a component's destruction keep the count. Any other
// address (project memory, null, a block some component manages itself) is not
// registered, and retaining or releasing it does nothing.
//
// Threading: any thread; one lock, taken only where a Binary value changes hands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/property_types.h"

namespace voxa {

// A new registered block held once, by the field it is made for. Null when out of memory.
uint8_t* NewBinaryBlock(size_t bytes);
void RetainBinaryBlock(const void* data);
void ReleaseBinaryBlock(const void* data);

// A block of at least bytes that binary may fill: its own when binary alone holds
// it and it is large enough, otherwise a new one (binary is not changed yet).
// Null when out of memory.
uint8_t* WritableBinaryBlock(const TBinary& binary, size_t bytes);
// Points binary at block (as WritableBinaryBlock gave it, or null for no data)
// and lets go of the block binary held before.
void HoldBinaryBlock(TBinary& binary, uint8_t* block, int32_t size);

// What the registered blocks hold: bytes and blocks.
size_t BinaryBlockBytes();
size_t BinaryBlockCount();

}  // namespace voxa
