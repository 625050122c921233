// The byte codes that instruction operands and variables carry, as enums with
// the names the text form and the disassembler use. Components keep the stored
// fields as plain bytes (the project format fixes their type); code converts them
// where it reads them.
#pragma once

#include <cstdint>

#include "core/code_lists.h"

namespace voxa {

// clang-format off
// Element and variable types; 9 is any other 4-byte value, 10 only a result type.
#define VOXA_VARIABLE_TYPES(X) \
  X(Float) X(Integer) X(String) X(Component) X(Byte) X(Matrix) X(Vector2) X(Vector3) X(Vector4) X(Other) X(None)
// TExpOpBinaryFloat.Kind
#define VOXA_FLOAT_OPERATIONS(X) X(Add) X(Sub) X(Mul) X(Div)
// TExpOpBinaryInt.Kind: Shr is logical, Mod has the sign of the dividend (0 for a zero divisor).
#define VOXA_INT_OPERATIONS(X) X(Add) X(Sub) X(Mul) X(Div) X(Or) X(And) X(Shl) X(Shr) X(Xor) X(Mod)
// TExpJump.Kind: the jump is taken when a Kind b holds; Always pops nothing.
#define VOXA_JUMP_KINDS(X) X(Always) X(Less) X(Greater) X(LessEqual) X(GreaterEqual) X(NotEqual) X(Equal)
// TExpJump.OperandType. Strings and references only test (in)equality: every
// Kind but NotEqual tests equality.
#define VOXA_JUMP_OPERANDS(X) X(Float) X(Int) X(String) X(Reference)
// TExpAccessLocal.Access
#define VOXA_LOCAL_ACCESSES(X) X(Load) X(Store) X(Address)
// TExpMisc.Kind
#define VOXA_MISC_KINDS(X) \
  X(Drop) X(Duplicate) X(PushModel) X(Load32) X(Load8) X(LoadPointer) X(SetterCall) X(PushNull) X(Nop) X(NotInt) \
  X(LogicalNot)
// TExpConvert.Kind
#define VOXA_CONVERT_KINDS(X) X(FloatToInt) X(IntToFloat) X(ArrayData) X(BinaryData) X(Vector3View) X(Vector4View)
// TExpArrayUtil.Kind
#define VOXA_ARRAY_UTIL_KINDS(X) X(ArrayToMemory) X(MemoryToArray) X(ArrayToArray)
// clang-format on

VOXA_DEFINE_CODES(VariableType, VOXA_VARIABLE_TYPES)
VOXA_DEFINE_CODES(FloatOperation, VOXA_FLOAT_OPERATIONS)
VOXA_DEFINE_CODES(IntOperation, VOXA_INT_OPERATIONS)
VOXA_DEFINE_CODES(JumpKind, VOXA_JUMP_KINDS)
VOXA_DEFINE_CODES(JumpOperand, VOXA_JUMP_OPERANDS)
VOXA_DEFINE_CODES(LocalAccess, VOXA_LOCAL_ACCESSES)
VOXA_DEFINE_CODES(MiscKind, VOXA_MISC_KINDS)
VOXA_DEFINE_CODES(ConvertKind, VOXA_CONVERT_KINDS)
VOXA_DEFINE_CODES(ArrayUtilKind, VOXA_ARRAY_UTIL_KINDS)

inline constexpr bool IsVectorType(VariableType type) {
  return type == VariableType::Vector2 || type == VariableType::Vector3 || type == VariableType::Vector4;
}

}  // namespace voxa
