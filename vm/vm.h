// The stack machine that runs compiled code lists.
//
// A code list is an Expression property: instruction components in execution
// order. The components are the source of truth; on first use a list is decoded
// into a compact array of operations (operands copied out, jump targets and
// library entries checked once), and the run loop works on that array.
//
// Cells are pointer-wide. Floats and integers keep their 32-bit meaning in the
// low half (the upper half zero), so an integer read as a float is the float with
// those bits, and references use the whole cell.
//
// Malformed code (stack overflow or underflow, jumps or calls outside their list,
// unknown Kind values, a missing library, a list that ends without a return)
// stops the program with a fatal error that names the instruction and its
// position; well-formed code pays one compare per straight run of instructions
// for this. The instruction set is the table in vm/instructions.h.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "core/component.h"

namespace voxa {

// Left uninitialised by default: an environment's 4,097 cells are not cleared.
struct StackCell {
  uintptr_t bits;

  static StackCell FromFloat(float value) {
    uint32_t raw;
    std::memcpy(&raw, &value, 4);
    return {raw};
  }
  static StackCell FromInt(int32_t value) { return {uint32_t(value)}; }
  static StackCell FromPointer(const void* pointer) { return {reinterpret_cast<uintptr_t>(pointer)}; }

  float AsFloat() const {
    uint32_t raw = uint32_t(bits);
    float value;
    std::memcpy(&value, &raw, 4);
    return value;
  }
  int32_t AsInt() const { return int32_t(uint32_t(bits)); }
  void* AsPointer() const { return reinterpret_cast<void*>(uintptr_t(bits)); }
  template <class T>
  T* As() const {
    return static_cast<T*>(AsPointer());
  }
  // An address code computed for native code to follow: null when it lies in the
  // null page, where a null reference plus a property's offset lands.
  template <class T>
  T* AsAddress() const {
    return bits < kNullPageEnd ? nullptr : As<T>();
  }

  // Nothing is ever mapped this low.
  static constexpr uint64_t kNullPageEnd = 65536;
};
static_assert(sizeof(StackCell) == sizeof(void*));

constexpr int32_t kStackCells = 4097;
// Each call takes at least two cells, so this many calls never fit anyway.
constexpr int32_t kMaxCallDepth = kStackCells / 2 + 1;

// A new frame clears this many cells at once when it has no more locals.
constexpr int kZeroedWithoutCall = 4;

struct DecodedOp;
using CodePosition = const DecodedOp*;
// Operations lie at even addresses, so the lowest bit of a call record is free.
constexpr uintptr_t kCallTookLock = 1;

struct ExecutionEnvironment {
  CodePosition ProgramCounter = nullptr;
  int32_t FramePointer = 0;
  int32_t StackPointer = 0;
  // kStackCells usable; the rest is room for a small frame cleared in one go.
  StackCell Stack[kStackCells + kZeroedWithoutCall];
  // The calls in progress, each the address of its call operation (its return
  // address), checked against the cells a return pops so that damaged code cannot
  // jump anywhere; kCallTookLock is added when the call took its library's lock.
  int32_t CallDepth = 0;
  uintptr_t CallStack[kMaxCallDepth];

  void Init() {
    ProgramCounter = nullptr;
    FramePointer = 0;
    StackPointer = 0;
    CallDepth = 0;
  }

  // Checked: malformed code ends in a fatal error, never outside the stack.
  void Push(StackCell cell) {
    if (StackPointer >= kStackCells) StackOverflow();
    Stack[StackPointer++] = cell;
  }
  void PushFloat(float value) { Push(StackCell::FromFloat(value)); }
  void PushInt(int32_t value) { Push(StackCell::FromInt(value)); }
  void PushPointer(const void* pointer) { Push(StackCell::FromPointer(pointer)); }
  StackCell Pop() {
    if (StackPointer <= 0) StackUnderflow();
    return Stack[--StackPointer];
  }
  float PopFloat() { return Pop().AsFloat(); }
  int32_t PopInt() { return Pop().AsInt(); }
  void* PopPointer() { return Pop().AsPointer(); }
  template <class T>
  T* PopAs() {
    return Pop().As<T>();
  }

  [[noreturn]] void StackOverflow() const;
  [[noreturn]] void StackUnderflow() const;
};

// Runs a code list. Without an environment the run has a fresh one of its own.
// Returns the single cell left on the stack, or a zero cell when the run ends
// with another depth (the stack is then left as it is).
StackCell RunCode(TKComponentList* code, ExecutionEnvironment* environment = nullptr);
float RunCodeFloat(TKComponentList* code);
StackCell RunCodeValue(TKComponentList* code);
// The condition rule: true unless the value read as a float equals 0 (NaN is true).
inline bool IsTrue(float value) { return !(value == 0); }

// Ends the program: malformed code, with the instruction's class and position.
[[noreturn]] void ScriptError(const std::string& message);
// Called with the message before the program ends; a fuzzer's handler throws to
// go on with its next input. A handler that returns ends the program after all.
using ScriptErrorHandler = void (*)(const std::string& message);
void SetScriptErrorHandler(ScriptErrorHandler handler);
// Where script errors say they happened: the project's file as the player named
// it ("game.json"), and for code built from source text where an instruction's
// source is ("$.OnUpdate[0].Expression:3:9", empty when unknown).
void SetScriptSourceName(const std::string& name);
using ScriptSourceLocator = std::string (*)(const TKComponentList& code, int32_t index);
void SetScriptSourceLocator(ScriptSourceLocator locator);

#ifdef VOXA_STEP_LIMIT
// Debug aid (CMake option VOXA_STEP_LIMIT): runs on this thread may execute this
// many more operations in all, then stop with a script error; negative: no limit.
void SetStepLimit(int64_t operations);
#endif

// The model whose lists are running (saved and restored around nested runs);
// null when there is none. Process-wide like the rest of the run state.
extern TKComponent* CurrentModel;

}  // namespace voxa
