// The built-in function library: ids 0 to 51, shared by three call instructions.
// Each function pops exactly its arguments (last argument first) and pushes its
// result, if it has one.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "vm/vm.h"

namespace voxa {

// The built-in function library: one table of ids 0 to 51, each with its name,
// the call class that executes it, the cells it pops and what it pushes. Ids from
// kFirstExtensionFunctionId are Voxa's own functions, which the id ranges of the
// call classes leave free.
enum class BuiltinResult : uint8_t { None, Float, Int, String, Model, Matrix, Vector2, Vector3, Vector4 };
using BuiltinHandler = void (*)(ExecutionEnvironment& environment);
constexpr uint8_t kFirstExtensionFunctionId = 128;
constexpr uint8_t kFloatToStringFunctionId = 128;
constexpr uint8_t kKeyDownFunctionId = 129;
constexpr uint8_t kPrintFunctionId = 130;

struct Builtin {
  uint8_t id;
  const char* name;
  ClassId callClass;
  uint8_t arity;
  BuiltinResult result;
  BuiltinHandler handler;
};

std::span<const Builtin> Builtins();
// Null for an id or a name outside the table.
const Builtin* FindBuiltin(uint8_t functionId);
const Builtin* FindBuiltin(std::string_view name);

// Whether the call class executes the function id (checked once, when a code list
// is decoded).
bool FunctionIdBelongsTo(ClassId callClass, uint8_t functionId);

// What the three call instructions do: run the function, which must belong to
// the calling class.
void CallBuiltin(ClassId callClass, uint8_t functionId, ExecutionEnvironment& environment);
inline void CallFunction(uint8_t functionId, ExecutionEnvironment& environment) {
  CallBuiltin(ClassId::TExpFuncCall, functionId, environment);
}
inline void CallPointerFunction(uint8_t functionId, ExecutionEnvironment& environment) {
  CallBuiltin(ClassId::TExpPointerFuncCall, functionId, environment);
}
inline void CallMatrixFunction(uint8_t functionId, ExecutionEnvironment& environment) {
  CallBuiltin(ClassId::TExpMat4FuncCall, functionId, environment);
}

// Window pixels to -1..1 viewport coordinates of the running application, as
// MousePosition is converted (used by the input-point functions). Without a
// script host the point is (0, 0).
void ConvertWindowPoint(int x, int y, float& outX, float& outY);

// Nearest integer, halves to even, formed as a 64-bit integer of which the low
// 32 bits are kept; NaN and values beyond the 64-bit range give 0.
int32_t RoundToInt32(float x);

}  // namespace voxa
