// The instruction set as one table: every operation the decoder produces, with
// the instruction class (and Kind or other sub-code) it comes from, its stack
// effect, how it continues, and what it does. The operation enum, the decoder's
// mapping, block analysis, fusion, the run loop's dispatch table, the trace, the
// disassembler and the test assembler all read it.
//
// Columns of OP: name, source classes, which code value selects it, cells popped,
// cells pushed (Varies: see VariableStackEffect), flow, meaning. The code is the
// class's Kind, Access, FunctionId or ElementType; for TExpJump it is Kind with
// OperandType. Stack notation "a b -> c": b is the top.
//
// PastEnd comes from no instruction: the decoder puts it after the last one.
// EndOfRun neither: a run starts with a return address that leads to it.
//
// FUSED rows are runs of common instructions that the run loop executes as one
// operation from the first instruction's entry; the column after the name lists
// the operations they replace, in order (the longest run that matches wins), and
// the stack effect is that of the whole run. The runs from a fixed component
// (LoadComponent first) fuse only where decoding can form the property's address
// (vm/fusion.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "core/class_ids.h"
#include "vm/codes.h"

namespace voxa {

// Holds the virtual machine's operations in two row lists and derives the Op numbering, the
// operation count and the row type from them, so a new operation starts as a new row. An
// instruction is looked up in two steps: InstructionKey reduces it to a code value, and RowFor
// pairs its class and that code with an unfused row. Fused rows are matched on the operations
// already found that way, so they depend on the unfused ones. Where a row's stack effect is marked
// Varies, VariableStackEffect works it out from the instruction. The order of the rows is shared
// by everything that expands them, because it fixes the numeric value of each Op.
class TExpBase;
// A forward declaration is enough because the list is passed by pointer here. Code that reads the
// table need not pull in the component classes; code that looks inside a list or an instruction
// needs the full definitions.
class TKComponentList;

// How execution goes on after an operation. Straight operations change the depth
// by exactly their effect and continue with the next instruction; every other
// flow ends a straight block (vm/fusion.cpp).
enum class Flow : uint8_t { Straight, Jump, Switch, Leaves };

// The code values of an instruction class that select a row.
struct KeyMatch {
  // Both bounds are inclusive. A row for a single code has low equal to high, and a row for
  // several neighbouring codes spans them. Negative values are set aside for the markers NoKey and
  // OtherKeys, so a real code has to be zero or more.
  int16_t low, high;
  // The argument is a plain int, so a packed jump code or the -1 of InstructionKey is compared
  // without being narrowed first. For a row built with Key(5), low and high are both 5: 5 matches,
  // while 4 and 6 do not. A range says nothing about the class, which has to be compared
  // separately.
  constexpr bool Contains(int key) const { return key >= low && key <= high; }
};

// Helpers the table is written with.
namespace instruction_table {

// InstructionKey returns no value at all for such a class, so the row is chosen by class alone and
// there is nothing to hand to Contains. Its -1 is also the number InstructionKey gives for an
// unknown code, and Contains(-1) is true here. That does not mix the two up as long as a class has
// either one NoKey row or rows with codes, never both, which is how the table is laid out.
constexpr KeyMatch NoKey{-1, -1};      // a class without a code
// Contains never accepts a real code here, because -2 is below all of them, so a lookup has to
// treat this row as the fallback of its class. The other rows must be tried first: CallFunction
// stands before Sin, Frac and Sqrt in the table, and a scan that took it at once would never reach
// those three. An unknown code, -1, must not fall back to it, since RowFor promises null for that
// case.
constexpr KeyMatch OtherKeys{-2, -2};  // a valid value no other row of the class takes
// Takes a scoped enum value as well as a plain number, so that Kind codes and built-in ids are
// written the same way in the table. Key(kFracFunctionId) becomes {5, 5}, which matches FunctionId
// 5 and nothing else.
template <class Code>
constexpr KeyMatch Key(Code code) {
  // The explicit conversion is needed twice over: a scoped enum does not turn into a number by
  // itself, and braces refuse a narrowing conversion. It also means that a code above 32767 would
  // not be reported here but would change its value, so codes must fit 16 signed bits.
  return {int16_t(code), int16_t(code)};
}
// Packs the two fields that select a jump into one number, with the kind in the low three bits. A
// kind numbered 6 with an operand type numbered 2 gives 2 * 8 + 6 = 22, and 22 / 8 and 22 % 8 give
// the two back. This stays unambiguous while kinds are below 8; a kind numbered 8 would give the
// same code as kind 0 of the next operand type. The table uses seven kinds.
constexpr int JumpCode(JumpKind kind, JumpOperand operand) { return int(operand) * 8 + int(kind); }
// The table does not list every pair of kind and operand. Always has a single row, under Float,
// and strings and references have rows for NotEqual and Equal alone. Since an Always jump may
// carry another operand type, and other kinds on strings and references count as Equal, the code
// value must be brought to one of the listed pairs before it is compared with these keys.
constexpr KeyMatch JumpKey(JumpKind kind, JumpOperand operand) {
  // Both bounds come from the same call, so the range holds exactly one pair. The casts are
  // required because JumpCode returns int and braces do not narrow silently. The 16 bits leave
  // ample room: operand number 4095 with kind 7 gives 4095 * 8 + 7 = 32767, the largest value that
  // fits.
  return {int16_t(JumpCode(kind, operand)), int16_t(JumpCode(kind, operand))};
}
// One row serves the vector types because they are addressed alike, by one index times four bytes:
// index 2 lies 8 bytes in, whatever the vector's length. This relies on the numbering of
// VariableType, as any type numbered between Vector2 and Vector4 is taken for a vector too. Matrix
// has its own row since it pops two indices: row 2, column 3 lies (2 * 4 + 3) * 4 = 44 bytes in.
constexpr KeyMatch kVectorTypes{int16_t(VariableType::Vector2), int16_t(VariableType::Vector4)};
// Built-ins the loop runs itself.
constexpr uint8_t kSinFunctionId = 0, kSqrtFunctionId = 1, kFracFunctionId = 5;
// A real cell count is never negative, so -1 cannot be mistaken for one. It must not enter depth
// arithmetic, though: with both columns at -1, pushes minus pops is 0, which looks like an
// operation that leaves the stack alone. A StackFrame with LocalCount 3 really raises the depth by
// 4, the saved FramePointer and three zero cells. Test HasVariableEffect before using the numbers.
constexpr int16_t Varies = -1;

}  // namespace instruction_table

// clang-format off
#define VOXA_OPERATIONS(OP) \
  OP(Constant,              (TExpConstantFloat, TExpConstantInt), NoKey,                                  0,      1, Straight, "push Constant (a float or an integer)")                            \
  OP(FloatAdd,              (TExpOpBinaryFloat),                  Key(FloatOperation::Add),               2,      1, Straight, "floats: a + b")                                                    \
  OP(FloatSub,              (TExpOpBinaryFloat),                  Key(FloatOperation::Sub),               2,      1, Straight, "floats: a - b")                                                    \
  OP(FloatMul,              (TExpOpBinaryFloat),                  Key(FloatOperation::Mul),               2,      1, Straight, "floats: a * b")                                                    \
  OP(FloatDiv,              (TExpOpBinaryFloat),                  Key(FloatOperation::Div),               2,      1, Straight, "floats: a / b")                                                    \
  OP(IntAdd,                (TExpOpBinaryInt),                    Key(IntOperation::Add),                 2,      1, Straight, "integers: a + b, wrapping")                                        \
  OP(IntSub,                (TExpOpBinaryInt),                    Key(IntOperation::Sub),                 2,      1, Straight, "integers: a - b, wrapping")                                        \
  OP(IntMul,                (TExpOpBinaryInt),                    Key(IntOperation::Mul),                 2,      1, Straight, "integers: a * b, low 32 bits")                                     \
  OP(IntDiv,                (TExpOpBinaryInt),                    Key(IntOperation::Div),                 2,      1, Straight, "integers: a / b truncated; 0 for b = 0")                           \
  OP(IntOr,                 (TExpOpBinaryInt),                    Key(IntOperation::Or),                  2,      1, Straight, "integers: a | b")                                                  \
  OP(IntAnd,                (TExpOpBinaryInt),                    Key(IntOperation::And),                 2,      1, Straight, "integers: a & b")                                                  \
  OP(IntShl,                (TExpOpBinaryInt),                    Key(IntOperation::Shl),                 2,      1, Straight, "integers: a << (b & 31)")                                          \
  OP(IntShr,                (TExpOpBinaryInt),                    Key(IntOperation::Shr),                 2,      1, Straight, "integers: a >> (b & 31), logical")                                 \
  OP(IntXor,                (TExpOpBinaryInt),                    Key(IntOperation::Xor),                 2,      1, Straight, "integers: a ^ b")                                                  \
  OP(IntMod,                (TExpOpBinaryInt),                    Key(IntOperation::Mod),                 2,      1, Straight, "integers: remainder of a / b; 0 for b = 0")                        \
  OP(Jump,                  (TExpJump),                           JumpKey(Always, Float),                 0,      0, Jump,     "continue at its index + Distance + 1")                             \
  OP(JumpFloatLess,         (TExpJump),                           JumpKey(Less, Float),                   2,      0, Jump,     "jump when a < b (floats; NaN: only != holds)")                     \
  OP(JumpFloatGreater,      (TExpJump),                           JumpKey(Greater, Float),                2,      0, Jump,     "jump when a > b (floats; NaN: only != holds)")                     \
  OP(JumpFloatLessEqual,    (TExpJump),                           JumpKey(LessEqual, Float),              2,      0, Jump,     "jump when a <= b (floats; NaN: only != holds)")                    \
  OP(JumpFloatGreaterEqual, (TExpJump),                           JumpKey(GreaterEqual, Float),           2,      0, Jump,     "jump when a >= b (floats; NaN: only != holds)")                    \
  OP(JumpFloatNotEqual,     (TExpJump),                           JumpKey(NotEqual, Float),               2,      0, Jump,     "jump when a != b (floats; NaN: only != holds)")                    \
  OP(JumpFloatEqual,        (TExpJump),                           JumpKey(Equal, Float),                  2,      0, Jump,     "jump when a == b (floats; NaN: only != holds)")                    \
  OP(JumpIntLess,           (TExpJump),                           JumpKey(Less, Int),                     2,      0, Jump,     "jump when a < b (signed integers)")                                \
  OP(JumpIntGreater,        (TExpJump),                           JumpKey(Greater, Int),                  2,      0, Jump,     "jump when a > b (signed integers)")                                \
  OP(JumpIntLessEqual,      (TExpJump),                           JumpKey(LessEqual, Int),                2,      0, Jump,     "jump when a <= b (signed integers)")                               \
  OP(JumpIntGreaterEqual,   (TExpJump),                           JumpKey(GreaterEqual, Int),             2,      0, Jump,     "jump when a >= b (signed integers)")                               \
  OP(JumpIntNotEqual,       (TExpJump),                           JumpKey(NotEqual, Int),                 2,      0, Jump,     "jump when a != b (signed integers)")                               \
  OP(JumpIntEqual,          (TExpJump),                           JumpKey(Equal, Int),                    2,      0, Jump,     "jump when a == b (signed integers)")                               \
  OP(JumpStringNotEqual,    (TExpJump),                           JumpKey(NotEqual, String),              2,      0, Jump,     "jump when the strings differ (null differs from "")")              \
  OP(JumpStringEqual,       (TExpJump),                           JumpKey(Equal, String),                 2,      0, Jump,     "jump when the strings are equal (any other Kind)")                 \
  OP(JumpReferenceNotEqual, (TExpJump),                           JumpKey(NotEqual, Reference),           2,      0, Jump,     "jump when the references differ")                                  \
  OP(JumpReferenceEqual,    (TExpJump),                           JumpKey(Equal, Reference),              2,      0, Jump,     "jump when the references are the same (any other Kind)")           \
  OP(SwitchTable,           (TExpSwitchTable),                    NoKey,                                  1,      0, Switch,   "v -> jump by Distances[v - LowValue] or DefaultDistance")          \
  OP(CallFunction,          (TExpFuncCall),                       OtherKeys,                         Varies, Varies, Leaves,   "built-in FunctionId: a float, an integer or nothing")              \
  OP(CallPointerFunction,   (TExpPointerFuncCall),                OtherKeys,                         Varies, Varies, Leaves,   "built-in FunctionId: a reference")                                 \
  OP(CallMatrixFunction,    (TExpMat4FuncCall),                   OtherKeys,                         Varies, Varies, Leaves,   "built-in FunctionId: a new matrix or vector, or nothing")          \
  OP(Sin,                   (TExpFuncCall),                       Key(kSinFunctionId),                    1,      1, Straight, "the built-in sin, run in the loop")                                \
  OP(Frac,                  (TExpFuncCall),                       Key(kFracFunctionId),                   1,      1, Straight, "the built-in frac, run in the loop")                               \
  OP(Sqrt,                  (TExpFuncCall),                       Key(kSqrtFunctionId),                   1,      1, Straight, "the built-in sqrt, run in the loop")                               \
  OP(ArrayGetElement,       (TExpArrayGetElement),                NoKey,                                  1,      0, Leaves,   "indices array -> element address (indices checked as popped)")     \
  OP(StackFrame,            (TExpStackFrame),                     NoKey,                             Varies, Varies, Straight, "push FramePointer; FramePointer = depth; LocalCount zero cells")   \
  OP(LoadLocal,             (TExpAccessLocal),                    Key(LocalAccess::Load),                 0,      1, Straight, "push the cell at FramePointer + Index")                            \
  OP(StoreLocal,            (TExpAccessLocal),                    Key(LocalAccess::Store),                1,      0, Straight, "pop into the cell at FramePointer + Index")                        \
  OP(LocalAddress,          (TExpAccessLocal),                    Key(LocalAccess::Address),              0,      1, Straight, "push the address of the cell at FramePointer + Index")             \
  OP(Return,                (TExpReturn),                         NoKey,                                  1,      0, Leaves,   "leave a function: frame, return address, arguments; push local 0") \
  OP(Drop,                  (TExpMisc),                           Key(MiscKind::Drop),                    1,      0, Straight, "discard the top cell")                                             \
  OP(Duplicate,             (TExpMisc),                           Key(MiscKind::Duplicate),               1,      2, Straight, "duplicate the top cell")                                           \
  OP(PushModel,             (TExpMisc),                           Key(MiscKind::PushModel),               0,      1, Straight, "push the current model")                                           \
  OP(Load32,                (TExpMisc),                           Key(MiscKind::Load32),                  1,      1, Straight, "address -> the 32 bits there")                                     \
  OP(Load8,                 (TExpMisc),                           Key(MiscKind::Load8),                   1,      1, Straight, "address -> the byte there, zero-extended")                         \
  OP(LoadPointer,           (TExpMisc),                           Key(MiscKind::LoadPointer),             1,      1, Straight, "address -> the reference there")                                   \
  OP(SetterCall,            (TExpMisc),                           Key(MiscKind::SetterCall),              3,      0, Straight, "value component id -> call the property's Setter")                 \
  OP(PushNull,              (TExpMisc),                           Key(MiscKind::PushNull),                0,      1, Straight, "push a null reference")                                            \
  OP(Nop,                   (TExpMisc),                           Key(MiscKind::Nop),                     0,      0, Straight, "nothing; where returns meet")                                      \
  OP(NotInt,                (TExpMisc),                           Key(MiscKind::NotInt),                  1,      1, Straight, "bitwise not")                                                      \
  OP(LogicalNot,            (TExpMisc),                           Key(MiscKind::LogicalNot),              1,      1, Straight, "1 for 0, else 0")                                                  \
  OP(UserFunctionCall,      (TExpUserFuncCall),                   NoKey,                                  0,      1, Leaves,   "push the return address; go to Library.Code[EntryIndex]")          \
  OP(FloatToInt,            (TExpConvert),                        Key(ConvertKind::FloatToInt),           1,      1, Straight, "float -> integer, truncated through 64 bits")                      \
  OP(IntToFloat,            (TExpConvert),                        Key(ConvertKind::IntToFloat),           1,      1, Straight, "integer -> nearest float")                                         \
  OP(ArrayData,             (TExpConvert),                        Key(ConvertKind::ArrayData),            1,      1, Straight, "array -> address of element 0")                                    \
  OP(BinaryData,            (TExpConvert),                        Key(ConvertKind::BinaryData),           1,      1, Straight, "address of a Binary -> its Data")                                  \
  OP(Vector3View,           (TExpConvert),                        Key(ConvertKind::Vector3View),          1,      1, Straight, "address -> a three-vector array over that memory")                 \
  OP(Vector4View,           (TExpConvert),                        Key(ConvertKind::Vector4View),          1,      1, Straight, "address -> a four-vector array over that memory")                  \
  OP(Assign4,               (TExpAssign4),                        NoKey,                                  2,      0, Straight, "address value -> store 32 bits")                                   \
  OP(Assign1,               (TExpAssign1),                        NoKey,                                  2,      0, Straight, "address value -> store the low byte")                              \
  OP(AssignPointer,         (TExpAssignPointer),                  NoKey,                                  2,      0, Straight, "address reference -> store the reference")                         \
  OP(StringConcat,          (TExpStringConCat),                   NoKey,                                  2,      1, Straight, "a b -> a new managed string a + b")                                \
  OP(LoadComponent,         (TExpLoadComponent),                  NoKey,                                  0,      1, Straight, "push Component")                                                   \
  OP(LoadPropOffset,        (TExpLoadPropOffset),                 NoKey,                                  1,      2, Straight, "component -> component, byte offset of property PropId")           \
  OP(LoadModelDefined,      (TExpLoadModelDefined),               NoKey,                                  1,      1, Straight, "model -> its Definitions[DefinitionIndex]")                        \
  OP(AddToPointer,          (TExpAddToPointer),                   NoKey,                                  2,      1, Straight, "address offset -> address + offset")                               \
  OP(InvokeComponent,       (TExpInvokeComponent),                NoKey,                             Varies, Varies, Leaves,   "set (value, id) pairs on the instance; execute or push it")        \
  OP(InitLocalArray,        (TExpInitLocalArray),                 NoKey,                                  0,      0, Straight, "a new managed array into local LocalIndex")                        \
  OP(RawMemMatrix,          (TExpGetRawMemElement),               Key(VariableType::Matrix),              3,      1, Straight, "r c address -> address + (r * 4 + c) * 4")                         \
  OP(RawMemVector,          (TExpGetRawMemElement),               kVectorTypes,                           2,      1, Straight, "k address -> address + k * 4")                                     \
  OP(RawMemNone,            (TExpGetRawMemElement),               OtherKeys,                              1,      1, Straight, "address -> address")                                               \
  OP(ArrayToMemory,         (TExpArrayUtil),                      Key(ArrayUtilKind::ArrayToMemory),      2,      0, Straight, "address array -> copy the elements to the address")                \
  OP(MemoryToArray,         (TExpArrayUtil),                      Key(ArrayUtilKind::MemoryToArray),      1,      1, Straight, "address -> a new ElementType array filled from there")             \
  OP(ArrayToArray,          (TExpArrayUtil),                      Key(ArrayUtilKind::ArrayToArray),       2,      0, Straight, "source destination -> copy the destination's size")                \
  OP(ExternalCall,          (TExpExternalFuncCall),               NoKey,                             Varies, Varies, Leaves,   "arguments -> a function of a dynamic library's result (or nothing)") \
  OP(PastEnd,               (),                                   NoKey,                                  0,      0, Leaves,   "after the last instruction: the list ends without a return") \
  OP(EndOfRun,              (),                                   NoKey,                                  0,      0, Leaves,   "where the outermost return goes: the run is over")

// The effect is the net one, seen from below the run. For LocalFloatAddConstant the load and the
// constant push two cells and the addition turns them into one, so it is 0, 1.
// LocalJumpIntLessConstant is 0, 0 although its separate instructions briefly raise the depth by
// two. The flow is that of the last operation, and those before it must be Straight, since other
// flows end a block. ReturnValueFromFrame and CallWithinList replace one operation each: their
// lists match every Return and every UserFunctionCall, so the condition in their meaning has to be
// checked as well.
#define VOXA_FUSED_OPERATIONS(FUSED) \
  FUSED(FloatAddConstant,                   (Constant, FloatAdd),                                       1, 1, Straight, "a -> a + constant")                                \
  FUSED(FloatSubConstant,                   (Constant, FloatSub),                                       1, 1, Straight, "a -> a - constant")                                \
  FUSED(FloatMulConstant,                   (Constant, FloatMul),                                       1, 1, Straight, "a -> a * constant")                                \
  FUSED(FloatDivConstant,                   (Constant, FloatDiv),                                       1, 1, Straight, "a -> a / constant")                                \
  FUSED(FloatAddLocal,                      (LoadLocal, FloatAdd),                                      1, 1, Straight, "a -> a + local")                                   \
  FUSED(FloatSubLocal,                      (LoadLocal, FloatSub),                                      1, 1, Straight, "a -> a - local")                                   \
  FUSED(FloatMulLocal,                      (LoadLocal, FloatMul),                                      1, 1, Straight, "a -> a * local")                                   \
  FUSED(FloatDivLocal,                      (LoadLocal, FloatDiv),                                      1, 1, Straight, "a -> a / local")                                   \
  FUSED(LocalFloatAddConstant,              (LoadLocal, Constant, FloatAdd),                            0, 1, Straight, "push local + constant")                            \
  FUSED(LocalFloatSubConstant,              (LoadLocal, Constant, FloatSub),                            0, 1, Straight, "push local - constant")                            \
  FUSED(LocalFloatMulConstant,              (LoadLocal, Constant, FloatMul),                            0, 1, Straight, "push local * constant")                            \
  FUSED(LocalFloatDivConstant,              (LoadLocal, Constant, FloatDiv),                            0, 1, Straight, "push local / constant")                            \
  FUSED(IntAddConstant,                     (Constant, IntAdd),                                         1, 1, Straight, "integers: a Add constant")                         \
  FUSED(IntSubConstant,                     (Constant, IntSub),                                         1, 1, Straight, "integers: a Sub constant")                         \
  FUSED(IntMulConstant,                     (Constant, IntMul),                                         1, 1, Straight, "integers: a Mul constant")                         \
  FUSED(IntDivConstant,                     (Constant, IntDiv),                                         1, 1, Straight, "integers: a Div constant")                         \
  FUSED(IntOrConstant,                      (Constant, IntOr),                                          1, 1, Straight, "integers: a Or constant")                          \
  FUSED(IntAndConstant,                     (Constant, IntAnd),                                         1, 1, Straight, "integers: a And constant")                         \
  FUSED(IntShlConstant,                     (Constant, IntShl),                                         1, 1, Straight, "integers: a Shl constant")                         \
  FUSED(IntShrConstant,                     (Constant, IntShr),                                         1, 1, Straight, "integers: a Shr constant")                         \
  FUSED(IntXorConstant,                     (Constant, IntXor),                                         1, 1, Straight, "integers: a Xor constant")                         \
  FUSED(IntModConstant,                     (Constant, IntMod),                                         1, 1, Straight, "integers: a Mod constant")                         \
  FUSED(IntAddLocal,                        (LoadLocal, IntAdd),                                        1, 1, Straight, "integers: a Add local")                            \
  FUSED(IntSubLocal,                        (LoadLocal, IntSub),                                        1, 1, Straight, "integers: a Sub local")                            \
  FUSED(IntMulLocal,                        (LoadLocal, IntMul),                                        1, 1, Straight, "integers: a Mul local")                            \
  FUSED(IntDivLocal,                        (LoadLocal, IntDiv),                                        1, 1, Straight, "integers: a Div local")                            \
  FUSED(IntOrLocal,                         (LoadLocal, IntOr),                                         1, 1, Straight, "integers: a Or local")                             \
  FUSED(IntAndLocal,                        (LoadLocal, IntAnd),                                        1, 1, Straight, "integers: a And local")                            \
  FUSED(IntShlLocal,                        (LoadLocal, IntShl),                                        1, 1, Straight, "integers: a Shl local")                            \
  FUSED(IntShrLocal,                        (LoadLocal, IntShr),                                        1, 1, Straight, "integers: a Shr local")                            \
  FUSED(IntXorLocal,                        (LoadLocal, IntXor),                                        1, 1, Straight, "integers: a Xor local")                            \
  FUSED(IntModLocal,                        (LoadLocal, IntMod),                                        1, 1, Straight, "integers: a Mod local")                            \
  FUSED(LocalIntAddConstant,                (LoadLocal, Constant, IntAdd),                              0, 1, Straight, "integers: push local Add constant")                \
  FUSED(LocalIntSubConstant,                (LoadLocal, Constant, IntSub),                              0, 1, Straight, "integers: push local Sub constant")                \
  FUSED(LocalIntMulConstant,                (LoadLocal, Constant, IntMul),                              0, 1, Straight, "integers: push local Mul constant")                \
  FUSED(LocalIntDivConstant,                (LoadLocal, Constant, IntDiv),                              0, 1, Straight, "integers: push local Div constant")                \
  FUSED(LocalIntOrConstant,                 (LoadLocal, Constant, IntOr),                               0, 1, Straight, "integers: push local Or constant")                 \
  FUSED(LocalIntAndConstant,                (LoadLocal, Constant, IntAnd),                              0, 1, Straight, "integers: push local And constant")                \
  FUSED(LocalIntShlConstant,                (LoadLocal, Constant, IntShl),                              0, 1, Straight, "integers: push local Shl constant")                \
  FUSED(LocalIntShrConstant,                (LoadLocal, Constant, IntShr),                              0, 1, Straight, "integers: push local Shr constant")                \
  FUSED(LocalIntXorConstant,                (LoadLocal, Constant, IntXor),                              0, 1, Straight, "integers: push local Xor constant")                \
  FUSED(LocalIntModConstant,                (LoadLocal, Constant, IntMod),                              0, 1, Straight, "integers: push local Mod constant")                \
  FUSED(FloatAddToLocal,                    (FloatAdd, StoreLocal),                                     2, 0, Straight, "floats: pop b, a; local = a + b")                  \
  FUSED(FloatSubToLocal,                    (FloatSub, StoreLocal),                                     2, 0, Straight, "floats: pop b, a; local = a - b")                  \
  FUSED(FloatMulToLocal,                    (FloatMul, StoreLocal),                                     2, 0, Straight, "floats: pop b, a; local = a * b")                  \
  FUSED(FloatDivToLocal,                    (FloatDiv, StoreLocal),                                     2, 0, Straight, "floats: pop b, a; local = a / b")                  \
  FUSED(IntAddToLocal,                      (IntAdd, StoreLocal),                                       2, 0, Straight, "integers: pop b, a; local = a Add b")              \
  FUSED(IntSubToLocal,                      (IntSub, StoreLocal),                                       2, 0, Straight, "integers: pop b, a; local = a Sub b")              \
  FUSED(IntMulToLocal,                      (IntMul, StoreLocal),                                       2, 0, Straight, "integers: pop b, a; local = a Mul b")              \
  FUSED(IntDivToLocal,                      (IntDiv, StoreLocal),                                       2, 0, Straight, "integers: pop b, a; local = a Div b")              \
  FUSED(IntOrToLocal,                       (IntOr, StoreLocal),                                        2, 0, Straight, "integers: pop b, a; local = a Or b")               \
  FUSED(IntAndToLocal,                      (IntAnd, StoreLocal),                                       2, 0, Straight, "integers: pop b, a; local = a And b")              \
  FUSED(IntShlToLocal,                      (IntShl, StoreLocal),                                       2, 0, Straight, "integers: pop b, a; local = a Shl b")              \
  FUSED(IntShrToLocal,                      (IntShr, StoreLocal),                                       2, 0, Straight, "integers: pop b, a; local = a Shr b")              \
  FUSED(IntXorToLocal,                      (IntXor, StoreLocal),                                       2, 0, Straight, "integers: pop b, a; local = a Xor b")              \
  FUSED(IntModToLocal,                      (IntMod, StoreLocal),                                       2, 0, Straight, "integers: pop b, a; local = a Mod b")              \
  FUSED(LocalFloatAddConstantToLocal,       (LoadLocal, Constant, FloatAdd, StoreLocal),                0, 0, Straight, "local = local + constant")                         \
  FUSED(LocalFloatSubConstantToLocal,       (LoadLocal, Constant, FloatSub, StoreLocal),                0, 0, Straight, "local = local - constant")                         \
  FUSED(LocalIntAddConstantToLocal,         (LoadLocal, Constant, IntAdd, StoreLocal),                  0, 0, Straight, "local = local Add constant")                       \
  FUSED(LocalIntSubConstantToLocal,         (LoadLocal, Constant, IntSub, StoreLocal),                  0, 0, Straight, "local = local Sub constant")                       \
  FUSED(JumpFloatLessConstant,              (Constant, JumpFloatLess),                                  1, 0, Jump,     "pop a; jump when a < constant")                    \
  FUSED(JumpFloatGreaterConstant,           (Constant, JumpFloatGreater),                               1, 0, Jump,     "pop a; jump when a > constant")                    \
  FUSED(JumpFloatLessEqualConstant,         (Constant, JumpFloatLessEqual),                             1, 0, Jump,     "pop a; jump when a <= constant")                   \
  FUSED(JumpFloatGreaterEqualConstant,      (Constant, JumpFloatGreaterEqual),                          1, 0, Jump,     "pop a; jump when a >= constant")                   \
  FUSED(JumpFloatNotEqualConstant,          (Constant, JumpFloatNotEqual),                              1, 0, Jump,     "pop a; jump when a != constant")                   \
  FUSED(JumpFloatEqualConstant,             (Constant, JumpFloatEqual),                                 1, 0, Jump,     "pop a; jump when a == constant")                   \
  FUSED(JumpIntLessConstant,                (Constant, JumpIntLess),                                    1, 0, Jump,     "pop a; jump when a < constant")                    \
  FUSED(JumpIntGreaterConstant,             (Constant, JumpIntGreater),                                 1, 0, Jump,     "pop a; jump when a > constant")                    \
  FUSED(JumpIntLessEqualConstant,           (Constant, JumpIntLessEqual),                               1, 0, Jump,     "pop a; jump when a <= constant")                   \
  FUSED(JumpIntGreaterEqualConstant,        (Constant, JumpIntGreaterEqual),                            1, 0, Jump,     "pop a; jump when a >= constant")                   \
  FUSED(JumpIntNotEqualConstant,            (Constant, JumpIntNotEqual),                                1, 0, Jump,     "pop a; jump when a != constant")                   \
  FUSED(JumpIntEqualConstant,               (Constant, JumpIntEqual),                                   1, 0, Jump,     "pop a; jump when a == constant")                   \
  FUSED(LocalJumpFloatLessConstant,         (LoadLocal, Constant, JumpFloatLess),                       0, 0, Jump,     "jump when local < constant")                       \
  FUSED(LocalJumpFloatGreaterConstant,      (LoadLocal, Constant, JumpFloatGreater),                    0, 0, Jump,     "jump when local > constant")                       \
  FUSED(LocalJumpFloatLessEqualConstant,    (LoadLocal, Constant, JumpFloatLessEqual),                  0, 0, Jump,     "jump when local <= constant")                      \
  FUSED(LocalJumpFloatGreaterEqualConstant, (LoadLocal, Constant, JumpFloatGreaterEqual),               0, 0, Jump,     "jump when local >= constant")                      \
  FUSED(LocalJumpFloatNotEqualConstant,     (LoadLocal, Constant, JumpFloatNotEqual),                   0, 0, Jump,     "jump when local != constant")                      \
  FUSED(LocalJumpFloatEqualConstant,        (LoadLocal, Constant, JumpFloatEqual),                      0, 0, Jump,     "jump when local == constant")                      \
  FUSED(LocalJumpIntLessConstant,           (LoadLocal, Constant, JumpIntLess),                         0, 0, Jump,     "jump when local < constant")                       \
  FUSED(LocalJumpIntGreaterConstant,        (LoadLocal, Constant, JumpIntGreater),                      0, 0, Jump,     "jump when local > constant")                       \
  FUSED(LocalJumpIntLessEqualConstant,      (LoadLocal, Constant, JumpIntLessEqual),                    0, 0, Jump,     "jump when local <= constant")                      \
  FUSED(LocalJumpIntGreaterEqualConstant,   (LoadLocal, Constant, JumpIntGreaterEqual),                 0, 0, Jump,     "jump when local >= constant")                      \
  FUSED(LocalJumpIntNotEqualConstant,       (LoadLocal, Constant, JumpIntNotEqual),                     0, 0, Jump,     "jump when local != constant")                      \
  FUSED(LocalJumpIntEqualConstant,          (LoadLocal, Constant, JumpIntEqual),                        0, 0, Jump,     "jump when local == constant")                      \
  FUSED(ReturnValueFromFrame,               (Return),                                                   1, 0, Leaves,   "Return of local 0 from a frame")                   \
  FUSED(CallWithinList,                     (UserFunctionCall),                                         0, 1, Leaves,   "a call into the list it stands in")               \
  FUSED(LocalToFloat,                       (LoadLocal, IntToFloat),                                    0, 1, Straight, "push an integer local as a float")                 \
  FUSED(CopyLocal,                          (LoadLocal, StoreLocal),                                    0, 0, Straight, "local to local")                                   \
  FUSED(ConstantToLocal,                    (Constant, StoreLocal),                                     0, 0, Straight, "constant to local")                                \
  FUSED(Assign4Local,                       (LoadLocal, Assign4),                                       1, 0, Straight, "address -> store a local there")                   \
  FUSED(Assign4Constant,                    (Constant, Assign4),                                        1, 0, Straight, "address -> store a constant there")                \
  FUSED(ConstantLocalElement,               (Constant, LoadLocal, ArrayGetElement),                     0, 1, Leaves,   "the address of a constant index of a local array") \
  FUSED(PropertyAddress,                    (LoadComponent, LoadPropOffset, AddToPointer),              0, 1, Straight, "push the address of a property of Component")      \
  FUSED(PropertyLoad32,                     (LoadComponent, LoadPropOffset, AddToPointer, Load32),      0, 1, Straight, "push the 32 bits of a property of Component")      \
  FUSED(PropertyLoadPointer,                (LoadComponent, LoadPropOffset, AddToPointer, LoadPointer), 0, 1, Straight, "push the reference in a property of Component")    \
  FUSED(PropertyPartAddress,                (LoadComponent, LoadPropOffset, AddToPointer, Constant, AddToPointer),         0, 1, Straight, "push the address of a part of a property of Component") \
  FUSED(PropertyPartLoad32,                 (LoadComponent, LoadPropOffset, AddToPointer, Constant, AddToPointer, Load32), 0, 1, Straight, "push the 32 bits of a part of a property of Component") \
  FUSED(LocalPropertyAddress,               (LoadLocal, LoadPropOffset, AddToPointer),                  0, 1, Straight, "push the address of a property of the local's component") \
  FUSED(LocalPropertyLoad32,                (LoadLocal, LoadPropOffset, AddToPointer, Load32),          0, 1, Straight, "push the 32 bits of a property of the local's component") \
  FUSED(LocalPropertyPartAddress,           (LoadLocal, LoadPropOffset, AddToPointer, Constant, AddToPointer),         0, 1, Straight, "push the address of a part of a property of the local's component") \
  FUSED(LocalPropertyPartLoad32,            (LoadLocal, LoadPropOffset, AddToPointer, Constant, AddToPointer, Load32), 0, 1, Straight, "push the 32 bits of a part of a property of the local's component")
// clang-format on

#define VOXA_OPERATION_ENTRY(name, ...) name,
// Each row contributes its first column and the macro drops the rest, so the codes named in the
// key column need not be visible for the enum itself. The lists of classes and operations are in
// parentheses so that their commas do not split a column. Unfused operations are numbered first, 0
// to 81, and fused ones follow, 82 to 182. An array filled by expanding both lists in this same
// order can be indexed by the Op value. Inserting a row renumbers all rows after it, so the
// numbers should not be kept outside the program.
enum class Op : uint8_t { VOXA_OPERATIONS(VOXA_OPERATION_ENTRY) VOXA_FUSED_OPERATIONS(VOXA_OPERATION_ENTRY) };
#undef VOXA_OPERATION_ENTRY
// Turns a row into one more term of a sum, whatever its columns are; taking variable arguments
// lets it serve OP and FUSED rows alike, although these have different numbers of columns.
#define VOXA_COUNT_ENTRY(...) +1
// Expands to 0 +1 +1 and so on, one term per row: 82 unfused and 101 fused rows make 183. The
// leading 0 keeps the expression valid even for empty lists. Valid Op values run from 0 to
// kOperationCount - 1, which makes this the size for a table indexed by Op.
constexpr int kOperationCount = 0 VOXA_OPERATIONS(VOXA_COUNT_ENTRY) VOXA_FUSED_OPERATIONS(VOXA_COUNT_ENTRY);
#undef VOXA_COUNT_ENTRY
// Op is stored in one byte, which can number 256 operations, 0 to 255. With 183 in use there is
// room for 73 more rows, and every new fused combination uses up one of them. Going past that
// means widening the enum's underlying type and everything that stores an operation as a byte.
static_assert(kOperationCount <= 256);

// One type describes rows of both lists, so part of it has no meaning for a given row. An unfused
// row has sources and a key but replaces nothing; a fused row has no source or key column and is
// identified by the operations it replaces. Check IsFused before relying on either group.
struct InstructionRow {
  // Lets code that holds a row, for instance one returned by RowFor, get back to the enum value
  // without working it out from the row's position.
  Op op;
  const char* name;
  // Two slots are enough because the longest list in the table, that of Constant, names two
  // classes. Float and integer constants share that operation, so the Op alone does not tell which
  // of the two was pushed; code that has to know must look at the instruction. A third class for
  // one row would need a larger array here.
  ClassId sources[2];
  // Says how many entries of sources count. It is 0 for PastEnd and EndOfRun, which no instruction
  // class produces, so a lookup by class can never arrive at them.
  uint8_t sourceCount;
  // Has a meaning only together with sources, since classes number their codes independently. Code
  // 0 selects Sin for a TExpFuncCall, but in another class 0 stands for something else. Compare
  // the class first, then the key.
  KeyMatch key;
  // The depth changes by pushes minus pops: FloatAdd with 2, 1 lowers it by one, Duplicate with 1,
  // 2 raises it by one. For a Straight row, pops is also the number of cells that must be there
  // beforehand, so Duplicate needs one cell although it removes none in the end. Do not carry the
  // sum across a Return: it is listed as 1, 0, but it also takes away the frame, the return
  // address and the arguments.
  int16_t pops, pushes;  // Varies: VariableStackEffect
  // Belongs to the operation and not to the instruction class. CallFunction is Leaves, while Sin,
  // Frac and Sqrt, which come from the same class, are Straight because the loop runs them itself.
  // Block analysis therefore has to find the row by class and key before it can tell whether a
  // block goes on.
  Flow flow;
  const char* meaning;
  // In execution order, so replaces[0] is the operation at whose entry the fused one starts. The
  // operands still belong to separate instructions: LocalJumpIntLessConstant takes the local's
  // index from the first, the constant from the second and the distance from the third. A jump
  // counts from its own index, not from the start of the run: with the run at 10, the jump at 12
  // and Distance 5, it goes to 12 + 5 + 1 = 18. Six entries fit the longest runs, such as
  // PropertyPartLoad32.
  Op replaces[6];  // a fused row: the operations it stands for
  // Bounds the reading of replaces. An entry left at zero beyond it would look like a genuine
  // operation, because Constant has the value 0. The count is also the length of the run in
  // instructions: after a Straight run of four that starts at 10, execution goes on at 14.
  uint8_t replacedCount;

  // The test is for more than zero and not for more than one, because ReturnValueFromFrame and
  // CallWithinList are fused rows that stand for a single operation.
  bool IsFused() const { return replacedCount > 0; }
  // Looking at pops alone is enough because the rows that use Varies have it in both columns, and
  // no fused row uses it. A new row that marked just its pushes as Varies would be taken for one
  // with a fixed effect, so keep the two columns marked together.
  bool HasVariableEffect() const { return pops == instruction_table::Varies; }
  // Compares the exact class id, so a class derived from a listed one does not match unless it is
  // listed itself. A true result is not yet the answer to which row applies, as many rows share a
  // class: the jumps all come from TExpJump and differ by key.
  bool ComesFrom(ClassId classId) const {
    // Stops at sourceCount and not at the size of the array, since an unfilled slot still holds
    // some ClassId value that could equal a real class.
    for (int i = 0; i < sourceCount; i++)
      if (sources[i] == classId) return true;
    // Reached at once for a row without sources, so PastEnd and EndOfRun answer false for every
    // class.
    return false;
  }
};

// The span is a read-only view and does not own the rows, so callers neither free nor change them.
// Code that walks the rows to find one for an instruction has to respect the rule for OtherKeys
// and cannot simply take the first row of the class.
std::span<const InstructionRow> InstructionRows();
// Returns a reference, so there is no way to report that a row was not found: op has to be one of
// the enumerators. A byte cast to Op must be below kOperationCount first; 183 and above name no
// operation. RowFor is the lookup for input that may be unknown, and it returns null in that case.
const InstructionRow& RowOf(Op op);
// Goes through RowOf and so has the same precondition on op. For a fused operation it gives the
// name of the fused row, such as LocalToFloat, and not the names of the operations it replaces;
// those are found through the row's replaces entries. The text belongs to the row and must not be
// freed by the caller.
inline const char* OperationName(Op op) { return RowOf(op).name; }

// The stack effect of an operation marked Varies, from its instruction's operands:
// frames push their locals, invocations pop their pairs, built-in calls pop their
// arguments and push their result.
std::pair<int, int> VariableStackEffect(Op op, const TExpBase& instruction);

// The code value that selects an instruction's row (Kind, with OperandType for a
// jump, FunctionId ...), or none for a class without one; -1 for a value the
// class does not know. An Always jump takes any OperandType; jumps on strings and
// references test only equality.
std::optional<int> InstructionKey(const TExpBase& instruction);
// The unfused operation an instruction decodes to; null for an unknown code.
const InstructionRow* RowFor(const TExpBase& instruction);

// A new instruction that decodes to the (unfused) operation, at the end of list.
TExpBase* CreateInstruction(Op op, TKComponentList* list);

}  // namespace voxa
