/*
 * Builds the instruction table at compile time and answers questions about it in both directions.
 * A decoded instruction object is turned into a key by InstructionKey, and RowFor searches the
 * table for the row with its class and key. CreateInstruction goes the other way, writing a key
 * into a new object with StoreKey. InstructionKey and StoreKey must therefore agree on which field
 * holds the key of each class. Once an operation is known, RowOf reaches its row by index, which
 * works only while the rows stand in enum order.
 */
#include "vm/instructions.h"

#include <algorithm>
#include <initializer_list>

#include "core/fatal_error.h"
#include "vm/builtins.h"
#include "vm/expressions.h"
#include "vm/external_library.h"

namespace voxa {

namespace {

// Holds at most two classes. A third would write past the array, which stops compilation because
// the table is a constant expression.
struct ClassList {
  ClassId ids[2]{};
  uint8_t count = 0;
  constexpr ClassList(std::initializer_list<ClassId> classes) {
    for (ClassId id : classes) ids[count++] = id;
  }
};

// Slots beyond count keep the zero Op, which is a value like the others, so readers must stop at
// count.
struct Pattern {
  Op ops[6]{};
  uint8_t count = 0;
  constexpr Pattern(std::initializer_list<Op> run) {
    for (Op op : run) ops[count++] = op;
  }
};

constexpr InstructionRow Row(Op op, const char* name, ClassList sources, KeyMatch key, int16_t pops, int16_t pushes,
                             Flow flow, const char* meaning) {
  return {op, name, {sources.ids[0], sources.ids[1]}, sources.count, key, pops, pushes, flow, meaning, {}, 0};
}

// A fused row gets no source class and no key, since it is found by the operations it replaces and
// not by an instruction object.
constexpr InstructionRow FusedRow(Op op, const char* name, Pattern pattern, int16_t pops, int16_t pushes, Flow flow,
                                  const char* meaning) {
  return {op,
          name,
          {},
          0,
          instruction_table::NoKey,
          pops,
          pushes,
          flow,
          meaning,
          {pattern.ops[0], pattern.ops[1], pattern.ops[2], pattern.ops[3], pattern.ops[4], pattern.ops[5]},
          pattern.count};
}

namespace rows {

using namespace instruction_table;
using enum ClassId;
using enum Op;
using enum JumpKind;
using enum JumpOperand;

// The sources come in parentheses so that their commas do not split the macro argument;
// VOXA_UNPAREN takes the parentheses off inside the braces.
#define VOXA_ROW(name, sources, key, pops, pushes, flow, meaning) \
  Row(Op::name, #name, ClassList{VOXA_UNPAREN sources}, key, pops, pushes, Flow::flow, meaning),
#define VOXA_FUSED_ROW(name, pattern, pops, pushes, flow, meaning) \
  FusedRow(Op::name, #name, Pattern{VOXA_UNPAREN pattern}, pops, pushes, Flow::flow, meaning),
#define VOXA_UNPAREN(...) __VA_ARGS__
// Single operations come first and fused ones after them, and the Op enum has to list them in the
// same order.
constexpr InstructionRow kRows[] = {VOXA_OPERATIONS(VOXA_ROW) VOXA_FUSED_OPERATIONS(VOXA_FUSED_ROW)};
#undef VOXA_ROW
#undef VOXA_FUSED_ROW
#undef VOXA_UNPAREN

}  // namespace rows

constexpr bool RowsFollowTheEnum() {
  for (int i = 0; i < kOperationCount; i++)
    if (int(rows::kRows[i].op) != i) return false;
  return true;
}
// The size is compared first, so a table that is too short fails here before the loop could read
// beyond its end.
static_assert(std::size(rows::kRows) == size_t(kOperationCount) && RowsFollowTheEnum());

// The cast is unchecked: callers must already know the class, from GetClassId or from the
// operation the instruction decoded to.
template <class T>
const T& InstructionAs(const TExpBase& instruction) {
  return static_cast<const T&>(instruction);
}

}  // namespace

std::span<const InstructionRow> InstructionRows() { return rows::kRows; }

const InstructionRow& RowOf(Op op) { return rows::kRows[size_t(op)]; }

// Returns pops, then pushes. Operations whose effect depends on the instruction's own fields are
// worked out here; the others take the fixed numbers of their row.
std::pair<int, int> VariableStackEffect(Op op, const TExpBase& instruction) {
  switch (op) {
    case Op::StackFrame:
      return {0, 1 + InstructionAs<TExpStackFrame>(instruction).LocalCount};
    // Three arguments give 6 pops and 7 pushes, so the net effect is one more cell, whatever the
    // argument count.
    case Op::InvokeComponent: {
      const int32_t arguments = InstructionAs<TExpInvokeComponent>(instruction).ArgumentCount;
      return {2 * arguments, 2 * arguments + 1};
    }
    case Op::CallFunction:
    case Op::CallPointerFunction:
    case Op::CallMatrixFunction: {
      const Builtin* builtin = FindBuiltin(InstructionAs<TExpFuncCallBase>(instruction).FunctionId);
      if (!builtin) return {0, 0};
      return {builtin->arity, builtin->result == BuiltinResult::None ? 0 : 1};
    }
    case Op::ExternalCall: {
      const auto& call = InstructionAs<TExpExternalFuncCall>(instruction);
      return {std::max(0, call.ArgumentCount), call.ReturnType == uint8_t(VariableType::None) ? 0 : 1};
    }
    default:
      return {RowOf(op).pops, RowOf(op).pushes};
  }
}

// Nothing means the class has no key and its row follows from the class alone; -1 means the fields
// hold no valid key, and RowFor then finds no row.
std::optional<int> InstructionKey(const TExpBase& instruction) {
  switch (instruction.GetClassId()) {
    case ClassId::TExpOpBinaryFloat:
    case ClassId::TExpOpBinaryInt:
      return InstructionAs<TExpOpBinaryBase>(instruction).Kind;
    case ClassId::TExpJump: {
      const auto& jump = InstructionAs<TExpJump>(instruction);
      const std::optional<JumpKind> kind = CodeOf<JumpKind>(jump.Kind);
      const std::optional<JumpOperand> operand = CodeOf<JumpOperand>(jump.OperandType);
      if (!kind) return -1;
      // Tested before the operand, so an unconditional jump is accepted with any operand type and
      // has a single key.
      if (kind == JumpKind::Always) return instruction_table::JumpCode(JumpKind::Always, JumpOperand::Float);
      if (!operand) return -1;
      // Strings and references only tell equal from different.
      const bool equality = *operand == JumpOperand::String || *operand == JumpOperand::Reference;
      // Every conditional kind except NotEqual shares the Equal key here, so a Less on strings
      // decodes as Equal.
      if (equality && kind != JumpKind::NotEqual) return instruction_table::JumpCode(JumpKind::Equal, *operand);
      return instruction_table::JumpCode(*kind, *operand);
    }
    case ClassId::TExpFuncCall:
    case ClassId::TExpPointerFuncCall:
    case ClassId::TExpMat4FuncCall: {
      const uint8_t functionId = InstructionAs<TExpFuncCallBase>(instruction).FunctionId;
      return FunctionIdBelongsTo(instruction.GetClassId(), functionId) ? functionId : -1;
    }
    case ClassId::TExpAccessLocal:
      return InstructionAs<TExpAccessLocal>(instruction).Access;
    case ClassId::TExpMisc:
      return InstructionAs<TExpMisc>(instruction).Kind;
    case ClassId::TExpConvert:
      return InstructionAs<TExpConvert>(instruction).Kind;
    case ClassId::TExpArrayUtil:
      return InstructionAs<TExpArrayUtil>(instruction).Kind;
    case ClassId::TExpGetRawMemElement:
      return InstructionAs<TExpGetRawMemElement>(instruction).ElementType;
    default:
      return std::nullopt;
  }
}

// Returns null when no row fits, which callers must expect.
const InstructionRow* RowFor(const TExpBase& instruction) {
  const ClassId classId = instruction.GetClassId();
  const std::optional<int> key = InstructionKey(instruction);
  if (key && *key < 0) return nullptr;
  const InstructionRow* other = nullptr;
  for (const InstructionRow& row : rows::kRows) {
    if (row.IsFused() || !row.ComesFrom(classId)) continue;
    if (!key || row.key.Contains(*key)) return &row;
    // Kept only as a fallback while the search goes on, so a row naming the key wins even if it
    // stands later in the table.
    if (row.key.low == instruction_table::OtherKeys.low) other = &row;
  }
  return other;
}

namespace {

void StoreKey(TExpBase& instruction, int key) {
  switch (instruction.GetClassId()) {
    case ClassId::TExpOpBinaryFloat:
    case ClassId::TExpOpBinaryInt:
      static_cast<TExpOpBinaryBase&>(instruction).Kind = uint8_t(key);
      return;
    case ClassId::TExpJump:
      // Undoes the packing of a jump key, kind plus 8 times operand: key 19 gives kind 3 and
      // operand type 2.
      static_cast<TExpJump&>(instruction).Kind = uint8_t(key % 8);
      static_cast<TExpJump&>(instruction).OperandType = uint8_t(key / 8);
      return;
    case ClassId::TExpFuncCall:
    case ClassId::TExpPointerFuncCall:
    case ClassId::TExpMat4FuncCall:
      static_cast<TExpFuncCallBase&>(instruction).FunctionId = uint8_t(key);
      return;
    case ClassId::TExpAccessLocal:
      static_cast<TExpAccessLocal&>(instruction).Access = uint8_t(key);
      return;
    case ClassId::TExpMisc:
      static_cast<TExpMisc&>(instruction).Kind = uint8_t(key);
      return;
    case ClassId::TExpConvert:
      static_cast<TExpConvert&>(instruction).Kind = uint8_t(key);
      return;
    case ClassId::TExpArrayUtil:
      static_cast<TExpArrayUtil&>(instruction).Kind = uint8_t(key);
      return;
    case ClassId::TExpGetRawMemElement:
      static_cast<TExpGetRawMemElement&>(instruction).ElementType = uint8_t(key);
      return;
    default:
      return;
  }
}

}  // namespace

TExpBase* CreateInstruction(Op op, TKComponentList* list) {
  const InstructionRow& row = RowOf(op);
  // A fused row lists no source class, so there would be nothing meaningful to create below.
  if (row.IsFused()) FatalError(std::string("no single instruction decodes to the fused ") + row.name);
  // Where two classes decode to the same operation, the first one listed is created.
  auto* instruction = static_cast<TExpBase*>(CreateComponent(row.sources[0], list));
  if (row.key.low >= 0) {
    StoreKey(*instruction, row.key.low);
  } else if (row.key.low == instruction_table::OtherKeys.low) {
    // A row for the remaining keys names none itself, so each byte value is stored in turn until
    // RowFor leads back to this very row.
    for (int key = 0; key < 256; key++) {
      StoreKey(*instruction, key);
      if (RowFor(*instruction) == &row) break;
    }
  }
  return instruction;
}

}  // namespace voxa
