#include "vm/builtins.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "platform/platform.h"
#include "math/random_noise.h"
#include "math/vector_math.h"
#include "vm/script_host.h"
#include "vm/script_threads.h"
#include "vm/strings.h"
#include "vm/variables.h"

namespace voxa {

namespace {

constexpr ClassId kFuncCallClassId = ClassId::TExpFuncCall;
constexpr ClassId kPointerFuncCallClassId = ClassId::TExpPointerFuncCall;
constexpr ClassId kMat4FuncCallClassId = ClassId::TExpMat4FuncCall;

struct BuiltinInfo {
  const char* name;
  ClassId callClassId;
};

// The one numbering of the built-ins; the id is the index. Keep in step with the
// switches below.
constexpr BuiltinInfo kBuiltins[] = {
    {"sin", kFuncCallClassId},
    {"sqrt", kFuncCallClassId},
    {"cos", kFuncCallClassId},
    {"abs", kFuncCallClassId},
    {"rnd", kFuncCallClassId},
    {"frac", kFuncCallClassId},
    {"exp", kFuncCallClassId},
    {"tan", kFuncCallClassId},
    {"ceil", kFuncCallClassId},
    {"floor", kFuncCallClassId},
    {"acos", kFuncCallClassId},
    {"asin", kFuncCallClassId},
    {"log2", kFuncCallClassId},
    {"round", kFuncCallClassId},
    {"randomRange", kFuncCallClassId},
    {"atan2", kFuncCallClassId},
    {"noise2", kFuncCallClassId},
    {"noise3", kFuncCallClassId},
    {"clamp", kFuncCallClassId},
    {"pow", kFuncCallClassId},
    {"centerMouse", kFuncCallClassId},
    {"setRandomSeed", kFuncCallClassId},
    {"quit", kFuncCallClassId},
    {"joystickAxis", kFuncCallClassId},
    {"joystickButton", kFuncCallClassId},
    {"joystickPov", kFuncCallClassId},
    {"secondsOfDay", kFuncCallClassId},
    {"stringLength", kFuncCallClassId},
    {"stringFind", kFuncCallClassId},
    {"stringToInt", kFuncCallClassId},
    {"firstCharCode", kFuncCallClassId},
    {"intToString", kPointerFuncCallClassId},
    {"substring", kPointerFuncCallClassId},
    {"charToString", kPointerFuncCallClassId},
    {"spawnModelCopy", kPointerFuncCallClassId},
    {"ignoreString", kFuncCallClassId},
    {"inputPointCount", kFuncCallClassId},
    {"inputPointX", kFuncCallClassId},
    {"inputPointY", kFuncCallClassId},
    {"inputPointId", kFuncCallClassId},
    {"binaryToArray", kFuncCallClassId},
    {"arrayToBinary", kFuncCallClassId},
    {"collectModels", kFuncCallClassId},
    {"sleep", kFuncCallClassId},
    {"startThread", kFuncCallClassId},
    {"matrixMultiply", kMat4FuncCallClassId},
    {"transformPoint", kMat4FuncCallClassId},
    {"getMatrix", kMat4FuncCallClassId},
    {"setMatrix", kMat4FuncCallClassId},
    {"vector2", kMat4FuncCallClassId},
    {"vector3", kMat4FuncCallClassId},
    {"vector4", kMat4FuncCallClassId},
};
constexpr int kBuiltinCount = int(sizeof(kBuiltins) / sizeof(kBuiltins[0]));
static_assert(kBuiltinCount == 52);

std::atomic<ScriptHost*> scriptHost{nullptr};

[[noreturn]] void WrongClass(uint8_t functionId, const char* callClass) {
  std::string name = functionId < kBuiltinCount ? kBuiltins[functionId].name : "unknown";
  ScriptError("built-in function " + std::to_string(functionId) + " (" + name + ") is not executed by " + callClass);
}

// A null string reference (a fresh string array element) reads as empty.
const char* StringArgument(ExecutionEnvironment& environment) {
  const char* text = environment.PopAs<const char>();
  return text ? text : EmptyString;
}

float AbsoluteValue(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, 4);
  bits &= 0x7FFFFFFFu;
  std::memcpy(&x, &bits, 4);
  return x;
}

float SetRandomSeed(float seed) {
  const float previous = float(RandomSeed);
  RandomSeed = uint32_t(RoundToInt32(seed));
  return previous;
}

int32_t StringFind(const char* needle, const char* haystack, int32_t start) {
  const size_t needleLength = SafeLength(needle);
  const size_t haystackLength = SafeLength(haystack);
  if (needleLength == 0) return -1;
  // A negative start searches from the beginning rather than before the text.
  size_t position = start < 0 ? 0 : size_t(start);
  for (; position + needleLength <= haystackLength; position++) {
    if (std::memcmp(haystack + position, needle, needleLength) == 0) return int32_t(position);
  }
  return -1;
}

// No digit check: every byte after an optional "-" contributes (byte - 48).
int32_t StringToInt(const char* text) {
  bool negative = false;
  if (*text == '-') {
    negative = true;
    text++;
  }
  uint32_t value = 0;
  for (; *text; text++) value = value * 10 + uint32_t(uint8_t(*text)) - 48;
  return int32_t(negative ? 0u - value : value);
}

const char* IntToString(int32_t value) {
  char digits[16];
  const int length = std::snprintf(digits, sizeof digits, "%d", value);
  return ManagedString(digits, size_t(length));
}

// Only bytes that exist are taken; a negative start counts from the beginning.
const char* Substring(const char* text, int32_t start, int32_t count) {
  const size_t length = SafeLength(text);
  const size_t from = start < 0 ? 0 : size_t(start);
  if (from >= length || count <= 0) return ManagedString(EmptyString, 0);
  const size_t taken = std::min(size_t(count), length - from);
  return ManagedString(text + from, taken);
}

const char* CharToString(int32_t code) {
  const char byte = char(uint8_t(code));
  return ManagedString(&byte, byte == 0 ? 0 : 1);
}

void ConvertInputPoint(int32_t index, float& x, float& y) {
  int pixelX = 0, pixelY = 0;
  GetTouchPos(index, pixelX, pixelY);
  ConvertWindowPoint(pixelX, pixelY, x, y);
}

void BinaryToArray(TBinary* binary, TDefineArray* array) {
  if (!binary || !array) return;
  const int32_t elementSize = ElementSize(array->VariableType);
  if (array->ByteSize() != binary->Size) array->Size1 = binary->Size / elementSize;
  uint8_t* elements = array->GetData();
  const int64_t available = binary->Data && binary->Size > 0 ? binary->Size : 0;
  const int64_t copied = std::min(available, array->ByteSize());
  if (elements && copied > 0) std::memmove(elements, binary->Data, size_t(copied));
}

// The old block may be project memory or shared with a clone of the owner, so it
// is never freed or resized: a change of size takes a new block and the old one
// stays where it is. A block of the right size is overwritten in place, so that
// saving the same array every frame does not leak.
void ArrayToBinary(TBinary* binary, TDefineArray* array) {
  if (!binary || !array) return;
  const int64_t size = array->ByteSize();
  if (size > std::numeric_limits<int32_t>::max()) return;
  uint8_t* elements = array->GetData();
  if (size == 0) {
    binary->Size = 0;
    return;
  }
  uint8_t* block = binary->Data;
  if (!block || binary->Size != size) {
    block = static_cast<uint8_t*>(std::malloc(size_t(size)));
    if (!block) return;
  }
  if (elements) {
    std::memmove(block, elements, size_t(size));
  } else {
    std::memset(block, 0, size_t(size));
  }
  binary->Data = block;
  binary->Size = int32_t(size);
}

// Copies up to count floats out of an array's elements; missing ones (a null or
// smaller array) read as 0.
void ReadFloats(TDefineArray* array, float* out, int count) {
  std::memset(out, 0, sizeof(float) * size_t(count));
  if (!array) return;
  const int64_t bytes = std::min(array->ByteSize(), int64_t(count) * int64_t(sizeof(float)));
  uint8_t* elements = array->GetData();
  if (elements && bytes > 0) std::memcpy(out, elements, size_t(bytes));
}

void WriteFloats(TDefineArray* array, const float* values, int count) {
  if (!array) return;
  const int64_t bytes = std::min(array->ByteSize(), int64_t(count) * int64_t(sizeof(float)));
  uint8_t* elements = array->GetData();
  if (elements && bytes > 0) std::memcpy(elements, values, size_t(bytes));
}

Matrix4 ReadMatrix(TDefineArray* array) {
  Matrix4 matrix;
  ReadFloats(array, matrix.m, 16);
  return matrix;
}

Vector3 ReadVector3(TDefineArray* array) {
  float values[3];
  ReadFloats(array, values, 3);
  return {values[0], values[1], values[2]};
}

TDefineArray* NewVector(uint8_t variableType, const float* values, int count) {
  TDefineArray* array = CreateTempArray(variableType);
  WriteFloats(array, values, count);
  return array;
}

}  // namespace

ScriptHost* GetScriptHost() { return scriptHost.load(std::memory_order_acquire); }

void SetScriptHost(ScriptHost* host) { scriptHost.store(host, std::memory_order_release); }

int32_t RoundToInt32(float x) {
  // Also false for NaN. 2^63 itself is out of range.
  if (!(std::fabs(x) < 9223372036854775808.0f)) return 0;
  // The default rounding mode rounds halves to even.
  const int64_t rounded = int64_t(std::nearbyint(double(x)));
  return int32_t(uint32_t(uint64_t(rounded)));
}

bool FunctionIdBelongsTo(int callClassId, uint8_t functionId) {
  return functionId < kBuiltinCount && int(kBuiltins[functionId].callClassId) == callClassId;
}

void ConvertWindowPoint(int x, int y, float& outX, float& outY) {
  outX = outY = 0;
  if (ScriptHost* host = GetScriptHost()) host->WindowToViewport(x, y, outX, outY);
}

void CallFunction(uint8_t functionId, ExecutionEnvironment& environment) {
  ExecutionEnvironment& e = environment;
  switch (functionId) {
    case 0:
      e.PushFloat(float(std::sin(double(e.PopFloat()))));
      return;
    case 1:
      e.PushFloat(std::sqrt(e.PopFloat()));
      return;
    case 2:
      e.PushFloat(float(std::cos(double(e.PopFloat()))));
      return;
    case 3:
      e.PushFloat(AbsoluteValue(e.PopFloat()));
      return;
    case 4:
      e.PushFloat(RandomFloat());
      return;
    case 5:
      e.PushFloat(Frac(e.PopFloat()));
      return;
    case 6:
      e.PushFloat(float(std::exp(double(e.PopFloat()))));
      return;
    case 7:
      e.PushFloat(Tan(e.PopFloat()));
      return;
    case 8:
      e.PushFloat(Ceil(e.PopFloat()));
      return;
    case 9:
      e.PushFloat(float(Floor(e.PopFloat())));
      return;
    case 10:
      e.PushFloat(ArcCos(e.PopFloat()));
      return;
    case 11:
      e.PushFloat(ArcSin(e.PopFloat()));
      return;
    case 12:
      e.PushFloat(Log2(e.PopFloat()));
      return;
    case 13:
      e.PushInt(RoundToInt32(e.PopFloat()));
      return;
    case 14: {
      const float variance = e.PopFloat();
      const float base = e.PopFloat();
      e.PushFloat(RandomRange(base, variance));
      return;
    }
    case 15: {
      const float x = e.PopFloat();
      const float y = e.PopFloat();
      e.PushFloat(ArcTan2(y, x));
      return;
    }
    case 16: {
      const float y = e.PopFloat();
      const float x = e.PopFloat();
      e.PushFloat(Noise2(x, y));
      return;
    }
    case 17: {
      const float z = e.PopFloat();
      const float y = e.PopFloat();
      const float x = e.PopFloat();
      e.PushFloat(Noise3(x, y, z));
      return;
    }
    case 18: {
      const float hi = e.PopFloat();
      const float lo = e.PopFloat();
      const float x = e.PopFloat();
      e.PushFloat(Clamp(x, lo, hi));
      return;
    }
    case 19: {
      const float exponent = e.PopFloat();
      const float base = e.PopFloat();
      e.PushFloat(Power(base, exponent));
      return;
    }
    case 20:
      if (ScriptHost* host = GetScriptHost()) host->CenterMouse();
      return;
    case 21:
      e.PushFloat(SetRandomSeed(e.PopFloat()));
      return;
    case 22:
      if (ScriptHost* host = GetScriptHost()) host->Quit();
      return;
    case 23: {
      const int32_t axis = e.PopInt();
      const int32_t joystick = e.PopInt();
      e.PushFloat(GetJoystickAxis(joystick, axis));
      return;
    }
    case 24: {
      const int32_t button = e.PopInt();
      const int32_t joystick = e.PopInt();
      e.PushInt(GetJoystickButton(joystick, button) ? 1 : 0);
      return;
    }
    case 25:
      e.PushFloat(GetJoystickPOV(e.PopInt()));
      return;
    case 26:
      e.PushInt(GetSecondsOfDay());
      return;
    case 27:
      e.PushInt(int32_t(SafeLength(StringArgument(e))));
      return;
    case 28: {
      const int32_t start = e.PopInt();
      const char* haystack = StringArgument(e);
      const char* needle = StringArgument(e);
      e.PushInt(StringFind(needle, haystack, start));
      return;
    }
    case 29:
      e.PushInt(StringToInt(StringArgument(e)));
      return;
    case 30:
      e.PushInt(uint8_t(*StringArgument(e)));
      return;
    case 35:
      e.Pop();
      return;
    case 36:
      e.PushInt(GetTouchCount());
      return;
    case 37:
    case 38: {
      float x, y;
      ConvertInputPoint(e.PopInt(), x, y);
      e.PushFloat(functionId == 37 ? x : y);
      return;
    }
    case 39:
      e.PushInt(GetTouchId(e.PopInt()));
      return;
    case 40: {
      auto* array = e.PopAs<TDefineArray>();
      auto* binary = e.PopAs<TBinary>();
      BinaryToArray(binary, array);
      return;
    }
    case 41: {
      auto* array = e.PopAs<TDefineArray>();
      auto* binary = e.PopAs<TBinary>();
      ArrayToBinary(binary, array);
      return;
    }
    case 42:
      // The model set arrives with the scene work; until then nothing is collected.
      e.Pop();
      e.Pop();
      return;
    case 43:
      SleepMs(e.PopInt());
      return;
    case 44: {
      const int32_t argument = e.PopInt();
      StartUserThread(e.PopAs<TKComponent>(), argument);
      return;
    }
    default:
      WrongClass(functionId, "TExpFuncCall");
  }
}

void CallPointerFunction(uint8_t functionId, ExecutionEnvironment& environment) {
  ExecutionEnvironment& e = environment;
  switch (functionId) {
    case 31:
      e.PushPointer(IntToString(e.PopInt()));
      return;
    case 32: {
      const int32_t count = e.PopInt();
      const int32_t start = e.PopInt();
      const char* text = StringArgument(e);
      e.PushPointer(Substring(text, start, count));
      return;
    }
    case 33:
      e.PushPointer(CharToString(e.PopInt()));
      return;
    case 34:
      // The model set arrives with the scene work; until then no copy is spawned.
      e.Pop();
      e.PushPointer(nullptr);
      return;
    default:
      WrongClass(functionId, "TExpPointerFuncCall");
  }
}

void CallMatrixFunction(uint8_t functionId, ExecutionEnvironment& environment) {
  ExecutionEnvironment& e = environment;
  switch (functionId) {
    case 45: {
      const Matrix4 b = ReadMatrix(e.PopAs<TDefineArray>());
      const Matrix4 a = ReadMatrix(e.PopAs<TDefineArray>());
      const Matrix4 product = MatrixMultiply(a, b);
      e.PushPointer(NewVector(5, product.m, 16));
      return;
    }
    case 46: {
      const Vector3 point = ReadVector3(e.PopAs<TDefineArray>());
      const Matrix4 matrix = ReadMatrix(e.PopAs<TDefineArray>());
      const Vector3 result = TransformPoint(matrix, point);
      const float values[3] = {result.x, result.y, result.z};
      e.PushPointer(NewVector(7, values, 3));
      return;
    }
    case 47: {
      auto* array = e.PopAs<TDefineArray>();
      const int32_t mode = e.PopInt();
      ScriptHost* host = GetScriptHost();
      if (!host || !array) return;
      // A mode the driver does not know leaves the elements as they are.
      Matrix4 matrix = ReadMatrix(array);
      if (host->GetDriverMatrix(mode, matrix)) WriteFloats(array, matrix.m, 16);
      return;
    }
    case 48: {
      auto* array = e.PopAs<TDefineArray>();
      const int32_t mode = e.PopInt();
      ScriptHost* host = GetScriptHost();
      if (!host || !array) return;
      host->SetDriverMatrix(mode, ReadMatrix(array));
      return;
    }
    case 49:
    case 50:
    case 51: {
      const int count = functionId - 47;  // 2, 3 or 4 components
      float values[4];
      for (int i = count - 1; i >= 0; i--) values[i] = e.PopFloat();
      e.PushPointer(NewVector(uint8_t(functionId - 43), values, count));
      return;
    }
    default:
      WrongClass(functionId, "TExpMat4FuncCall");
  }
}

}  // namespace voxa
