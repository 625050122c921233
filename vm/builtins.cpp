/*
 * Implements the functions that scripts can call and the table that numbers them. CallBuiltin
 * looks up an id, checks that the calling instruction has the class the table names, and runs the
 * handler, which pops its arguments from the execution stack and pushes a result if it has one. A
 * handler's pops and pushes must agree with the arity and result in its table row, or the values
 * of the surrounding expression are disturbed. The host and the model hooks may be unset;
 * functions that need them then do nothing or yield zero or null.
 */
#include "vm/builtins.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "core/binary_blocks.h"
#include "core/float_text.h"
#include "math/random_noise.h"
#include "math/vector_math.h"
#include "platform/platform.h"
#include "vm/instructions.h"
#include "vm/model_access.h"
#include "vm/script_host.h"
#include "vm/script_threads.h"
#include "vm/strings.h"
#include "vm/variables.h"

namespace voxa {

namespace {

// Held but not owned. It is atomic because script threads may read it while another thread sets
// it.
std::atomic<ScriptHost*> scriptHost{nullptr};

// A null string reference (a fresh string array element) reads as empty.
const char* StringArgument(ExecutionEnvironment& environment) {
  const char* text = environment.PopAs<const char>();
  return text ? text : EmptyString;
}

float AbsoluteValue(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, 4);
  // Clearing the sign bit turns -0 into 0 as well and leaves a NaN a NaN.
  bits &= 0x7FFFFFFFu;
  std::memcpy(&x, &bits, 4);
  return x;
}

float SetRandomSeed(float seed) {
  // A float holds 24 significant bits, so a large seed may come back rounded: 16777217 is returned
  // as 16777216, and setting that again does not restore the old sequence.
  const float previous = float(RandomSeed);
  RandomSeed = uint32_t(RoundToInt32(seed));
  return previous;
}

// Returns a byte offset, or -1 when nothing matches or the needle is empty. "lo" in "hello" from 0
// gives 3.
int32_t StringFind(const char* needle, const char* haystack, int32_t start) {
  const size_t needleLength = SafeLength(needle);
  const size_t haystackLength = SafeLength(haystack);
  if (needleLength == 0) return -1;
  // A negative start searches from the beginning rather than before the text.
  size_t position = start < 0 ? 0 : size_t(start);
  // The lengths are added rather than subtracted, because haystackLength - needleLength would wrap
  // around for a needle longer than the text. A start past the end skips the loop.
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
  // Unsigned arithmetic lets long numbers wrap instead of overflowing with undefined behaviour.
  // "12" goes 1, 12; "1.5" goes 1, then 10 + 46 - 48 = 8, then 85.
  for (; *text; text++) value = value * 10 + uint32_t(uint8_t(*text)) - 48;
  // Negating as unsigned also handles "-2147483648", whose positive value does not fit in int32_t.
  return int32_t(negative ? 0u - value : value);
}

const char* IntToString(int32_t value) {
  // The longest value, -2147483648, takes 11 characters and a terminator.
  char digits[16];
  const int length = std::snprintf(digits, sizeof digits, "%d", value);
  return ManagedString(digits, size_t(length));
}

// The shortest decimal text that reads back as the same float: 1.5 is "1.5", 2 is "2".
const char* FloatToString(float value) {
  char digits[32];
  const auto result = FloatToChars(digits, digits + sizeof digits, value);
  return ManagedString(digits, size_t(result.ptr - digits));
}

// Only bytes that exist are taken; a negative start counts from the beginning.
const char* Substring(const char* text, int32_t start, int32_t count) {
  const size_t length = SafeLength(text);
  // A negative start does not shorten the count: start -2 with count 3 takes the first 3 bytes.
  const size_t from = start < 0 ? 0 : size_t(start);
  if (from >= length || count <= 0) return ManagedString(EmptyString, 0);
  // For "hello" with start 3 and count 10, two bytes remain, so the result is "lo". The test above
  // ensures that this subtraction cannot wrap.
  const size_t taken = std::min(size_t(count), length - from);
  return ManagedString(text + from, taken);
}

const char* CharToString(int32_t code) {
  // Only the low 8 bits count, so 321 gives the same "A" as 65. Code 0 gives an empty string,
  // since a zero byte ends a string.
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
  const int32_t elementSize = ElementSize(VariableType(array->VariableType));
  // Resizes the first dimension when the byte sizes differ. Bytes that do not fill an element are
  // dropped: 10 bytes into a one-dimensional array of 4-byte elements give Size1 = 2, and 8 bytes
  // are copied.
  if (array->ByteSize() != binary->Size) array->Size1 = binary->Size / elementSize;
  // Fetched after Size1 is set, so that the pointer belongs to the array at its new size.
  uint8_t* elements = array->GetData();
  const int64_t available = binary->Data && binary->Size > 0 ? binary->Size : 0;
  const int64_t copied = std::min(available, array->ByteSize());
  // The array may use the binary's own block as its storage, so source and target can overlap;
  // memcpy would not allow that.
  if (elements && copied > 0) std::memmove(elements, binary->Data, size_t(copied));
}

void ArrayToBinary(TBinary* binary, TDefineArray* array) {
  if (!binary || !array) return;
  const int64_t size = array->ByteSize();
  // A binary's size is an int32_t; a larger array leaves the binary unchanged.
  if (size > std::numeric_limits<int32_t>::max()) return;
  uint8_t* elements = array->GetData();
  if (size == 0) {
    HoldBinaryBlock(*binary, nullptr, 0);
    return;
  }
  uint8_t* block = WritableBinaryBlock(*binary, size_t(size));
  // Without a new block the binary keeps its old contents.
  if (!block) return;
  // The elements may be the binary's old block (a persistent array's own
  // Values): copied before that block is let go.
  if (elements) {
    std::memmove(block, elements, size_t(size));
  } else {
    // An array that has a size but no storage is saved as zeros, so that the block holds no
    // uninitialized bytes.
    std::memset(block, 0, size_t(size));
  }
  HoldBinaryBlock(*binary, block, int32_t(size));
}

// Copies up to count floats out of an array's elements; missing ones (a null or
// smaller array) read as 0.
void ReadFloats(TDefineArray* array, float* out, int count) {
  // Zeroing first is what makes the missing elements read as 0, since the copy below covers just
  // the bytes that exist. The element type is not checked: the bytes are taken as floats.
  std::memset(out, 0, sizeof(float) * size_t(count));
  if (!array) return;
  const int64_t bytes = std::min(array->ByteSize(), int64_t(count) * int64_t(sizeof(float)));
  uint8_t* elements = array->GetData();
  if (elements && bytes > 0) std::memcpy(out, elements, size_t(bytes));
}

// Values that do not fit in the array are dropped, and elements beyond count keep their contents.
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

// If CreateTempArray gives null, WriteFloats skips it and the null is passed on to the caller.
TDefineArray* NewVector(VariableType type, const float* values, int count) {
  TDefineArray* array = CreateTempArray(type);
  WriteFloats(array, values, count);
  return array;
}

}  // namespace

// CollectModels tests categoryList but calls isActive without a test, so the two must be set
// together.
ModelAccess ModelHooks;

ScriptHost* GetScriptHost() { return scriptHost.load(std::memory_order_acquire); }

// Release here pairs with acquire in GetScriptHost: a thread that sees the new pointer also sees
// everything written to the host before this call.
void SetScriptHost(ScriptHost* host) { scriptHost.store(host, std::memory_order_release); }

int32_t RoundToInt32(float x) {
  // Also false for NaN. 2^63 itself is out of range.
  if (!(std::fabs(x) < 9223372036854775808.0f)) return 0;
  // The default rounding mode rounds halves to even.
  const int64_t rounded = int64_t(std::nearbyint(double(x)));
  // Keeps the low 32 bits, so values beyond int32_t wrap rather than saturate: 3000000000 becomes
  // -1294967296. Ties go to the even number: 2.5 gives 2 and 3.5 gives 4.
  return int32_t(uint32_t(uint64_t(rounded)));
}

void ConvertWindowPoint(int x, int y, float& outX, float& outY) {
  // Set first so that the caller gets (0, 0) when there is no host.
  outX = outY = 0;
  if (ScriptHost* host = GetScriptHost()) host->WindowToViewport(x, y, outX, outY);
}

namespace {

// One handler per built-in: pops its arguments (last first), pushes its result.
namespace call {

using Env = ExecutionEnvironment;

void Sin(Env& e) { e.PushFloat(float(std::sin(double(e.PopFloat())))); }
void Sqrt(Env& e) { e.PushFloat(std::sqrt(e.PopFloat())); }
void Cos(Env& e) { e.PushFloat(float(std::cos(double(e.PopFloat())))); }
void Abs(Env& e) { e.PushFloat(AbsoluteValue(e.PopFloat())); }
void Rnd(Env& e) { e.PushFloat(RandomFloat()); }
// The voxa:: prefix is needed here and below: plain Frac would find this handler instead of the
// math function.
void Frac(Env& e) { e.PushFloat(voxa::Frac(e.PopFloat())); }
void Exp(Env& e) { e.PushFloat(float(std::exp(double(e.PopFloat())))); }
void Tan(Env& e) { e.PushFloat(voxa::Tan(e.PopFloat())); }
void Ceil(Env& e) { e.PushFloat(voxa::Ceil(e.PopFloat())); }
void Floor(Env& e) { e.PushFloat(float(voxa::Floor(e.PopFloat()))); }
void Acos(Env& e) { e.PushFloat(ArcCos(e.PopFloat())); }
void Asin(Env& e) { e.PushFloat(ArcSin(e.PopFloat())); }
void Log2(Env& e) { e.PushFloat(voxa::Log2(e.PopFloat())); }
void Round(Env& e) { e.PushInt(RoundToInt32(e.PopFloat())); }

void RandomRange(Env& e) {
  const float variance = e.PopFloat();
  const float base = e.PopFloat();
  e.PushFloat(voxa::RandomRange(base, variance));
}

// Scripts pass y before x, as in the C function, so x comes off the stack first.
void Atan2(Env& e) {
  const float x = e.PopFloat();
  const float y = e.PopFloat();
  e.PushFloat(ArcTan2(y, x));
}

void Noise2(Env& e) {
  const float y = e.PopFloat();
  const float x = e.PopFloat();
  e.PushFloat(voxa::Noise2(x, y));
}

void Noise3(Env& e) {
  const float z = e.PopFloat();
  const float y = e.PopFloat();
  const float x = e.PopFloat();
  e.PushFloat(voxa::Noise3(x, y, z));
}

void Clamp(Env& e) {
  const float hi = e.PopFloat();
  const float lo = e.PopFloat();
  const float x = e.PopFloat();
  e.PushFloat(voxa::Clamp(x, lo, hi));
}

void Pow(Env& e) {
  const float exponent = e.PopFloat();
  const float base = e.PopFloat();
  e.PushFloat(Power(base, exponent));
}

void CenterMouse(Env&) {
  if (ScriptHost* host = GetScriptHost()) host->CenterMouse();
}

void SetRandomSeed(Env& e) { e.PushFloat(voxa::SetRandomSeed(e.PopFloat())); }

void Quit(Env&) {
  if (ScriptHost* host = GetScriptHost()) host->Quit();
}

void JoystickAxis(Env& e) {
  const int32_t axis = e.PopInt();
  const int32_t joystick = e.PopInt();
  e.PushFloat(GetJoystickAxis(joystick, axis));
}

void JoystickButton(Env& e) {
  const int32_t button = e.PopInt();
  const int32_t joystick = e.PopInt();
  e.PushInt(GetJoystickButton(joystick, button) ? 1 : 0);
}

void JoystickPov(Env& e) { e.PushFloat(GetJoystickPOV(e.PopInt())); }
void SecondsOfDay(Env& e) { e.PushInt(GetSecondsOfDay()); }
void StringLength(Env& e) { e.PushInt(int32_t(SafeLength(StringArgument(e)))); }

// The script's order is needle, haystack, start.
void StringFind(Env& e) {
  const int32_t start = e.PopInt();
  const char* haystack = StringArgument(e);
  const char* needle = StringArgument(e);
  e.PushInt(voxa::StringFind(needle, haystack, start));
}

void StringToInt(Env& e) { e.PushInt(voxa::StringToInt(StringArgument(e))); }
// An empty string gives 0, its terminator. The cast keeps bytes above 127 positive.
void FirstCharCode(Env& e) { e.PushInt(uint8_t(*StringArgument(e))); }
void IntToString(Env& e) { e.PushPointer(voxa::IntToString(e.PopInt())); }

void FloatToString(Env& e) { e.PushPointer(voxa::FloatToString(e.PopFloat())); }

void Substring(Env& e) {
  const int32_t count = e.PopInt();
  const int32_t start = e.PopInt();
  const char* text = StringArgument(e);
  e.PushPointer(voxa::Substring(text, start, count));
}

void CharToString(Env& e) { e.PushPointer(voxa::CharToString(e.PopInt())); }

void SpawnModelCopy(Env& e) {
  auto* model = e.PopAs<TKComponent>();
  TKComponent* copy = model && ModelHooks.spawnCopy ? ModelHooks.spawnCopy(*model) : nullptr;
  // Null is pushed too when there is no model or hook, because the caller expects one result on
  // the stack.
  e.PushPointer(copy);
}

// Drops its argument unread, which keeps the stack balanced when a string is not wanted.
void IgnoreString(Env& e) { e.Pop(); }

// The key code is cut to 8 bits, so 321 asks about key 65.
void KeyDown(Env& e) { e.PushInt(IsKeyDown(uint8_t(e.PopInt())) ? 1 : 0); }

// One line a call, whole: script threads may print at the same time.
void Print(Env& e) {
  const char* text = StringArgument(e);
  std::string line = text ? text : "";
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}
void InputPointCount(Env& e) { e.PushInt(GetTouchCount()); }

void InputPointX(Env& e) {
  float x, y;
  ConvertInputPoint(e.PopInt(), x, y);
  e.PushFloat(x);
}

void InputPointY(Env& e) {
  float x, y;
  ConvertInputPoint(e.PopInt(), x, y);
  e.PushFloat(y);
}

void InputPointId(Env& e) { e.PushInt(GetTouchId(e.PopInt())); }

void BinaryToArray(Env& e) {
  auto* array = e.PopAs<TDefineArray>();
  auto* binary = e.PopAs<TBinary>();
  voxa::BinaryToArray(binary, array);
}

void ArrayToBinary(Env& e) {
  auto* array = e.PopAs<TDefineArray>();
  auto* binary = e.PopAs<TBinary>();
  voxa::ArrayToBinary(binary, array);
}

void CollectModels(Env& e) {
  const int32_t category = e.PopInt();
  auto* array = e.PopAs<TDefineArray>();
  // Both arguments are already popped, so each early return leaves the stack balanced and the
  // array untouched.
  if (!array || !ModelHooks.categoryList || category < 0 || category > 255) return;
  // Raw component pointers are stored below; in an array of another element type they would be
  // taken for numbers or strings.
  if (VariableType(array->VariableType) != VariableType::Component) return;
  // Outside a running model the array itself stands in as the component that the hook receives.
  TKArrayList* models = ModelHooks.categoryList(CurrentModel ? CurrentModel : array, category);
  if (!models) return;
  // First sized for every model in the category, then cut to the number written: with 5 models of
  // which 3 are active, Size1 goes from 5 to 3. If there is no storage, it ends at 0.
  array->Size1 = models->Count;
  auto* elements = reinterpret_cast<TKComponent**>(array->GetData());
  int32_t written = 0;
  for (int32_t i = 0; i < models->Count && elements; i++) {
    auto* model = static_cast<TKComponent*>(models->Get(i));
    if (ModelHooks.isActive(*model)) elements[written++] = model;
  }
  array->Size1 = written;
}

void Sleep(Env& e) { SleepParked(e.PopInt()); }

void StartThread(Env& e) {
  const int32_t argument = e.PopInt();
  StartUserThread(e.PopAs<TKComponent>(), argument);
}

// The right-hand matrix was pushed last and comes off first; swapping these two lines would change
// the product, as matrix multiplication is not commutative. A null argument reads as an all-zero
// matrix.
void MatrixMultiply(Env& e) {
  const Matrix4 b = ReadMatrix(e.PopAs<TDefineArray>());
  const Matrix4 a = ReadMatrix(e.PopAs<TDefineArray>());
  const Matrix4 product = voxa::MatrixMultiply(a, b);
  e.PushPointer(NewVector(VariableType::Matrix, product.m, 16));
}

void TransformPoint(Env& e) {
  const Vector3 point = ReadVector3(e.PopAs<TDefineArray>());
  const Matrix4 matrix = ReadMatrix(e.PopAs<TDefineArray>());
  const Vector3 result = voxa::TransformPoint(matrix, point);
  const float values[3] = {result.x, result.y, result.z};
  e.PushPointer(NewVector(VariableType::Vector3, values, 3));
}

void GetMatrix(Env& e) {
  auto* array = e.PopAs<TDefineArray>();
  const int32_t mode = e.PopInt();
  ScriptHost* host = GetScriptHost();
  if (!host || !array) return;
  // A mode the driver does not know leaves the elements as they are.
  Matrix4 matrix = ReadMatrix(array);
  if (host->GetDriverMatrix(mode, matrix)) WriteFloats(array, matrix.m, 16);
}

void SetMatrix(Env& e) {
  auto* array = e.PopAs<TDefineArray>();
  const int32_t mode = e.PopInt();
  ScriptHost* host = GetScriptHost();
  // The null test matters: ReadMatrix turns a null array into zeros, and those would then be sent
  // to the host.
  if (!host || !array) return;
  host->SetDriverMatrix(mode, ReadMatrix(array));
}

// The count must equal the arity in the table row that uses this handler.
template <VariableType type, int count>
void NewVectorOf(Env& e) {
  float values[count];
  // Filled from the end because the last argument is on top: vector3(1, 2, 3) pops 3 into
  // values[2] first.
  for (int i = count - 1; i >= 0; i--) values[i] = e.PopFloat();
  e.PushPointer(NewVector(type, values, count));
}

}  // namespace call

using enum BuiltinResult;
// The call class goes with the kind of result: numbers or nothing for kFunction, a string or model
// pointer for kPointer, an array or nothing for kMatrix. CallBuiltin enforces the class, so a new
// row must name the instruction that expects its result.
constexpr ClassId kFunction = ClassId::TExpFuncCall;
constexpr ClassId kPointer = ClassId::TExpPointerFuncCall;
constexpr ClassId kMatrix = ClassId::TExpMat4FuncCall;

// The one numbering of the built-ins, shared by the three call classes.
// clang-format off
constexpr Builtin kBuiltins[] = {
    // id  name               call class  arity  result   handler
    { 0, "sin",             kFunction, 1, Float,   call::Sin},
    { 1, "sqrt",            kFunction, 1, Float,   call::Sqrt},
    { 2, "cos",             kFunction, 1, Float,   call::Cos},
    { 3, "abs",             kFunction, 1, Float,   call::Abs},
    { 4, "rnd",             kFunction, 0, Float,   call::Rnd},
    { 5, "frac",            kFunction, 1, Float,   call::Frac},
    { 6, "exp",             kFunction, 1, Float,   call::Exp},
    { 7, "tan",             kFunction, 1, Float,   call::Tan},
    { 8, "ceil",            kFunction, 1, Float,   call::Ceil},
    { 9, "floor",           kFunction, 1, Float,   call::Floor},
    {10, "acos",            kFunction, 1, Float,   call::Acos},
    {11, "asin",            kFunction, 1, Float,   call::Asin},
    {12, "log2",            kFunction, 1, Float,   call::Log2},
    {13, "round",           kFunction, 1, Int,     call::Round},
    {14, "randomRange",     kFunction, 2, Float,   call::RandomRange},
    {15, "atan2",           kFunction, 2, Float,   call::Atan2},
    {16, "noise2",          kFunction, 2, Float,   call::Noise2},
    {17, "noise3",          kFunction, 3, Float,   call::Noise3},
    {18, "clamp",           kFunction, 3, Float,   call::Clamp},
    {19, "pow",             kFunction, 2, Float,   call::Pow},
    {20, "centerMouse",     kFunction, 0, None,    call::CenterMouse},
    {21, "setRandomSeed",   kFunction, 1, Float,   call::SetRandomSeed},
    {22, "quit",            kFunction, 0, None,    call::Quit},
    {23, "joystickAxis",    kFunction, 2, Float,   call::JoystickAxis},
    {24, "joystickButton",  kFunction, 2, Int,     call::JoystickButton},
    {25, "joystickPov",     kFunction, 1, Float,   call::JoystickPov},
    {26, "secondsOfDay",    kFunction, 0, Int,     call::SecondsOfDay},
    {27, "stringLength",    kFunction, 1, Int,     call::StringLength},
    {28, "stringFind",      kFunction, 3, Int,     call::StringFind},
    {29, "stringToInt",     kFunction, 1, Int,     call::StringToInt},
    {30, "firstCharCode",   kFunction, 1, Int,     call::FirstCharCode},
    {31, "intToString",     kPointer,  1, String,  call::IntToString},
    {32, "substring",       kPointer,  3, String,  call::Substring},
    {33, "charToString",    kPointer,  1, String,  call::CharToString},
    {34, "spawnModelCopy",  kPointer,  1, Model,   call::SpawnModelCopy},
    {35, "ignoreString",    kFunction, 1, None,    call::IgnoreString},
    {36, "inputPointCount", kFunction, 0, Int,     call::InputPointCount},
    {37, "inputPointX",     kFunction, 1, Float,   call::InputPointX},
    {38, "inputPointY",     kFunction, 1, Float,   call::InputPointY},
    {39, "inputPointId",    kFunction, 1, Int,     call::InputPointId},
    {40, "binaryToArray",   kFunction, 2, None,    call::BinaryToArray},
    {41, "arrayToBinary",   kFunction, 2, None,    call::ArrayToBinary},
    {42, "collectModels",   kFunction, 2, None,    call::CollectModels},
    {43, "sleep",           kFunction, 1, None,    call::Sleep},
    {44, "startThread",     kFunction, 2, None,    call::StartThread},
    {45, "matrixMultiply",  kMatrix,   2, Matrix,  call::MatrixMultiply},
    {46, "transformPoint",  kMatrix,   2, Vector3, call::TransformPoint},
    {47, "getMatrix",       kMatrix,   2, None,    call::GetMatrix},
    {48, "setMatrix",       kMatrix,   2, None,    call::SetMatrix},
    {49, "vector2",         kMatrix,   2, Vector2, call::NewVectorOf<VariableType::Vector2, 2>},
    {50, "vector3",         kMatrix,   3, Vector3, call::NewVectorOf<VariableType::Vector3, 3>},
    {51, "vector4",         kMatrix,   4, Vector4, call::NewVectorOf<VariableType::Vector4, 4>},
    // Voxa extensions, from id 128 (docs/script-language.md)
    {128, "floatToString",  kPointer,  1, String,  call::FloatToString},
    {129, "keyDown",        kFunction, 1, Int,     call::KeyDown},
    {130, "print",          kFunction, 1, None,    call::Print},
};
// clang-format on

constexpr bool IdsAscend() {
  // Strictly ascending also rules out duplicate ids, which would otherwise overwrite each other in
  // kIndexOfId.
  for (size_t i = 1; i < std::size(kBuiltins); i++)
    if (kBuiltins[i].id <= kBuiltins[i - 1].id) return false;
  return true;
}
static_assert(IdsAscend());
// As ids strictly ascend, id 51 at index 51 means that entries 0 to 51 have no gaps. That is why
// the asserts on sin, frac and sqrt may index the table by id. The extensions must start right
// after.
static_assert(kBuiltins[51].id == 51 && kBuiltins[52].id == kFirstExtensionFunctionId);

// Index in kBuiltins by id; -1 for an id without a function.
constexpr std::array<int16_t, 256> kIndexOfId = [] {
  // With 256 entries, any uint8_t id is a valid index and FindBuiltin needs no range check.
  std::array<int16_t, 256> index{};
  index.fill(-1);
  for (size_t i = 0; i < std::size(kBuiltins); i++) index[kBuiltins[i].id] = int16_t(i);
  return index;
}();
// The instruction table refers to these three functions by fixed ids; renumbering them on one side
// alone stops the build here.
static_assert(std::string_view(kBuiltins[instruction_table::kSinFunctionId].name) == "sin");
static_assert(std::string_view(kBuiltins[instruction_table::kFracFunctionId].name) == "frac");
static_assert(std::string_view(kBuiltins[instruction_table::kSqrtFunctionId].name) == "sqrt");

const char* CallClassName(ClassId callClass) { return ClassNameOf(int(callClass)); }

}  // namespace

std::span<const Builtin> Builtins() { return kBuiltins; }

// Null for ids in the gap from 52 to 127 and above 130. The pointer refers to the static table and
// stays valid.
const Builtin* FindBuiltin(uint8_t functionId) {
  const int16_t index = kIndexOfId[functionId];
  return index < 0 ? nullptr : &kBuiltins[index];
}

// A linear search for an exact, case-sensitive match.
const Builtin* FindBuiltin(std::string_view name) {
  for (const Builtin& builtin : kBuiltins)
    if (name == builtin.name) return &builtin;
  return nullptr;
}

// False for an unknown id as well as for a function of another call class.
bool FunctionIdBelongsTo(ClassId callClass, uint8_t functionId) {
  const Builtin* builtin = FindBuiltin(functionId);
  return builtin && builtin->callClass == callClass;
}

void CallBuiltin(ClassId callClass, uint8_t functionId, ExecutionEnvironment& environment) {
  const Builtin* builtin = FindBuiltin(functionId);
  // ScriptError has to leave this function, since builtin may be null at the handler call below.
  // Calling id 31 through TExpFuncCall, for example, is reported with the name intToString,
  // because that row belongs to TExpPointerFuncCall.
  if (!builtin || builtin->callClass != callClass)
    ScriptError("built-in function " + std::to_string(functionId) + " (" + (builtin ? builtin->name : "unknown") +
                ") is not executed by " + CallClassName(callClass));
  builtin->handler(environment);
}

}  // namespace voxa
