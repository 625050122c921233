// Binary blocks the script engine allocates (arrayToBinary). Cloning copies a Binary
// by reference without telling anyone, so a block may be shared by clones of the
// component that holds it, and project memory is never ours at all: no block is
// ever freed. Instead each block belongs to the one field it was made for, which
// rewrites it in place while it is large enough and grows it geometrically when it
// is not, so a binary that keeps growing holds less than four times its largest
// size in all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/property_types.h"

namespace voxa {

// A block of at least bytes that binary may fill and point to: its own block when
// that is large enough, otherwise a new one (binary is not changed). Null when
// out of memory.
uint8_t* WritableBinaryBlock(const TBinary& binary, size_t bytes);
// Bytes held by every block made so far.
size_t RuntimeBinaryBytes();

}  // namespace voxa
