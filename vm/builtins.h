// The built-in function library: ids 0 to 51, shared by three call instructions.
// Each function pops exactly its arguments (last argument first) and pushes its
// result, if it has one.
#pragma once

#include <cstdint>

#include "vm/vm.h"

namespace voxa {

// TExpFuncCall: ids 0-30 and 35-44; a float or integer result, or none.
void CallFunction(uint8_t functionId, ExecutionEnvironment& environment);
// TExpPointerFuncCall: ids 31-34; always one reference.
void CallPointerFunction(uint8_t functionId, ExecutionEnvironment& environment);
// TExpMat4FuncCall: ids 45-51; a new matrix or vector array, or none (47, 48).
void CallMatrixFunction(uint8_t functionId, ExecutionEnvironment& environment);

// Whether the call class with this id executes the function id (checked once,
// when a code list is decoded).
bool FunctionIdBelongsTo(int callClassId, uint8_t functionId);

// Window pixels to -1..1 viewport coordinates of the running application, as
// MousePosition is converted (used by the input-point functions). Without a
// script host the point is (0, 0).
void ConvertWindowPoint(int x, int y, float& outX, float& outY);

// Nearest integer, halves to even, formed as a 64-bit integer of which the low
// 32 bits are kept; NaN and values beyond the 64-bit range give 0.
int32_t RoundToInt32(float x);

}  // namespace voxa
