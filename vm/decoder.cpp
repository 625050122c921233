// Decoding: one DecodedOp per instruction, its operation taken from the
// instruction table, its operands copied out and checked.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "vm/builtins.h"
#include "vm/decoded_code.h"
#include "vm/external_library.h"

namespace voxa {

namespace {

// pushes shares its storage with slack, so the count stored here is gone once the slack is
// written; anything that needs an instruction's own pushes must read it before then.
void SetStackEffect(DecodedOp& op, int pops, int pushes) {
  op.pops = pops;
  op.pushes = pushes;
}

// Distances count from the instruction after the jump: at index 3, a distance of -4 lands on 0 and
// -1 lands on the jump itself. The sum is formed in 64 bits so that an extreme distance cannot
// wrap back into range. A target equal to count, just past the last instruction, is refused too.
void CheckTarget(const TExpBase* instruction, int32_t index, int32_t distance, int32_t count) {
  const int64_t target = int64_t(index) + distance + 1;
  if (target < 0 || target >= count)
    Malformed(instruction, "jump by " + std::to_string(distance) + " leaves its code list of " + std::to_string(count));
}

// Copies the bit pattern rather than converting the number, so that a float constant fits the
// integer operand field: 1.0f becomes 0x3F800000, not 1.
int32_t FloatBits(float value) {
  int32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

void CheckJump(const TExpJump& jump, int32_t index, int32_t count) {
  CheckTarget(&jump, index, jump.Distance, count);
  if (!IsKnownCode<JumpKind>(jump.Kind)) Malformed(&jump, "unknown jump kind " + std::to_string(jump.Kind));
  // An Always jump pops nothing to compare, so its operand type is ignored and may hold any byte.
  // Its distance has been checked all the same.
  if (JumpKind(jump.Kind) != JumpKind::Always && !IsKnownCode<JumpOperand>(jump.OperandType))
    Malformed(&jump, "unknown jump operand type " + std::to_string(jump.OperandType));
}

void CheckSwitch(const TExpSwitchTable& table, int32_t index, int32_t count) {
  // Both bounds are inclusive: LowValue 3 and HighValue 5 make 3 entries, which need 12 bytes of
  // distances. HighValue one below LowValue is a valid empty table and may have no data; any lower
  // value gives a negative count and is refused. The 64-bit arithmetic keeps extreme bounds from
  // overflowing.
  const int64_t entries = int64_t(table.HighValue) - table.LowValue + 1;
  if (entries < 0 || entries * 4 > table.Distances.Size || (entries > 0 && !table.Distances.Data))
    Malformed(&table, "switch table holds fewer distances than its value range");
  CheckTarget(&table, index, table.DefaultDistance, count);
  for (int64_t i = 0; i < entries; i++) {
    int32_t distance;
    std::memcpy(&distance, table.Distances.Data + i * 4, 4);
    CheckTarget(&table, index, distance, count);
  }
}

// The entry index counts instructions in the library's own code list, not in the list that holds
// the call.
void CheckUserCall(const TExpUserFuncCall& call) {
  if (!call.Library) Malformed(&call, "call without a library");
  if (call.EntryIndex < 0 || call.EntryIndex >= call.Library->Code->Count)
    Malformed(&call, "entry " + std::to_string(call.EntryIndex) + " outside its library's code");
}

// What well-formed code guarantees beyond a known code: targets, counts, libraries.
void CheckOperands(TExpBase& instruction, int32_t index, int32_t count) {
  // Runs before the instruction table is consulted, so a bad jump kind is reported from here; that
  // is why UnknownCode has no case for jumps.
  switch (instruction.GetClassId()) {
    case ClassId::TExpJump:
      CheckJump(*As<TExpJump>(&instruction), index, count);
      return;
    case ClassId::TExpSwitchTable:
      CheckSwitch(*As<TExpSwitchTable>(&instruction), index, count);
      return;
    case ClassId::TExpStackFrame: {
      const int32_t locals = As<TExpStackFrame>(&instruction)->LocalCount;
      if (locals < 0 || locals >= kStackCells)
        Malformed(&instruction, "frame of " + std::to_string(locals) + " locals");
      return;
    }
    case ClassId::TExpReturn:
      if (As<TExpReturn>(&instruction)->ArgumentCount < 0) Malformed(&instruction, "negative argument count");
      return;
    case ClassId::TExpUserFuncCall:
      CheckUserCall(*As<TExpUserFuncCall>(&instruction));
      return;
    case ClassId::TExpInvokeComponent: {
      const int32_t arguments = As<TExpInvokeComponent>(&instruction)->ArgumentCount;
      if (arguments < 0 || arguments > kStackCells / 2)
        Malformed(&instruction, "argument count " + std::to_string(arguments));
      return;
    }
    default:
      return;
  }
}

// Reached when the instruction table has no row for the instruction. Each case ends in Malformed,
// which does not return, so the cases need no break.
[[noreturn]] void UnknownCode(TExpBase& instruction) {
  const ClassId classId = instruction.GetClassId();
  const auto kind = [&](uint8_t code) { return std::to_string(code); };
  switch (classId) {
    case ClassId::TExpOpBinaryFloat:
      Malformed(&instruction, "unknown float operation " + kind(As<TExpOpBinaryBase>(&instruction)->Kind));
    case ClassId::TExpOpBinaryInt:
      Malformed(&instruction, "unknown integer operation " + kind(As<TExpOpBinaryBase>(&instruction)->Kind));
    case ClassId::TExpFuncCall:
    case ClassId::TExpPointerFuncCall:
    case ClassId::TExpMat4FuncCall:
      Malformed(&instruction, "function id " + kind(As<TExpFuncCallBase>(&instruction)->FunctionId) +
                                  " does not belong to this call");
    case ClassId::TExpAccessLocal:
      Malformed(&instruction, "unknown local access " + kind(As<TExpAccessLocal>(&instruction)->Access));
    case ClassId::TExpMisc:
      Malformed(&instruction, "unknown operation " + kind(As<TExpMisc>(&instruction)->Kind));
    case ClassId::TExpConvert:
      Malformed(&instruction, "unknown conversion " + kind(As<TExpConvert>(&instruction)->Kind));
    case ClassId::TExpArrayUtil:
      Malformed(&instruction, "unknown array operation " + kind(As<TExpArrayUtil>(&instruction)->Kind));
    default:
      Malformed(&instruction, "not an executable instruction");
  }
}

// The operands the run loop reads from the decoded form.
void CopyOperands(DecodedOp& op, TExpBase& instruction) {
  // Kind values are not copied, since the operation already expresses them. Classes that fall to
  // the default keep the zeroed operands DecodeInstruction starts with. The members of extra share
  // storage, so a class can use just one of them.
  switch (instruction.GetClassId()) {
    case ClassId::TExpConstantFloat:
      op.value = FloatBits(As<TExpConstantFloat>(&instruction)->Constant);
      return;
    case ClassId::TExpConstantInt:
      op.value = As<TExpConstantInt>(&instruction)->Constant;
      return;
    case ClassId::TExpJump:
      op.value = As<TExpJump>(&instruction)->Distance;
      return;
    case ClassId::TExpSwitchTable:
      // Only the pointer is copied, so the instruction's distance data must stay in place as long
      // as this decoded form is in use. The value range and the default distance remain in the
      // instruction, reachable through source.
      op.extra.distances = As<TExpSwitchTable>(&instruction)->Distances.Data;
      return;
    case ClassId::TExpFuncCall:
    case ClassId::TExpPointerFuncCall:
    case ClassId::TExpMat4FuncCall:
      op.value = As<TExpFuncCallBase>(&instruction)->FunctionId;
      return;
    case ClassId::TExpStackFrame:
      op.value = As<TExpStackFrame>(&instruction)->LocalCount;
      return;
    case ClassId::TExpAccessLocal:
      op.value = As<TExpAccessLocal>(&instruction)->Index;
      return;
    case ClassId::TExpReturn: {
      auto* ret = As<TExpReturn>(&instruction);
      op.small = uint8_t((ret->HasFrame ? kReturnHasFrame : 0) | (ret->ReturnsValue ? kReturnsValue : 0));
      op.value = ret->ArgumentCount;
      op.extra.pointer = ret->Library;
      return;
    }
    case ClassId::TExpUserFuncCall:
      op.value = As<TExpUserFuncCall>(&instruction)->EntryIndex;
      op.extra.pointer = As<TExpUserFuncCall>(&instruction)->Library;
      return;
    case ClassId::TExpLoadComponent:
      op.extra.pointer = As<TExpLoadComponent>(&instruction)->Component;
      return;
    case ClassId::TExpLoadModelDefined:
      op.value = As<TExpLoadModelDefined>(&instruction)->DefinitionIndex;
      return;
    case ClassId::TExpArrayUtil:
      op.small = As<TExpArrayUtil>(&instruction)->ElementType;
      return;
    default:
      return;
  }
}

DecodedOp DecodeInstruction(TKComponent* component, int32_t index, int32_t count) {
  auto* instruction = dynamic_cast<TExpBase*>(component);
  if (!instruction)
    ScriptError("a " + std::string(GetInfo(*component)->Name) + " stands in a code list at position " +
                std::to_string(index) + " where an instruction belongs");
  CheckOperands(*instruction, index, count);
  const InstructionRow* row = RowFor(*instruction);
  if (!row) UnknownCode(*instruction);
  DecodedOp op{};
  op.source = instruction;
  op.Set(row->op);
  // entry may later stand for a fused run or an unchecked handler; single keeps the operation of
  // this instruction alone.
  op.single = row->op;
  // Most rows state fixed counts; where the effect depends on the operands, it is computed from
  // the instruction, whose operands have been checked by now.
  const auto [pops, pushes] = row->HasVariableEffect() ? VariableStackEffect(row->op, *instruction)
                                                       : std::pair<int, int>{row->pops, row->pushes};
  SetStackEffect(op, pops, pushes);
  CopyOperands(op, *instruction);
  return op;
}

// One lock for the decoding of all lists and for CheckedTwin. It is not recursive, so nothing that
// runs while it is held may call Decode or CheckedTwin on the same thread.
std::mutex decodeLock;

}  // namespace

std::string DescribeInstruction(const TExpBase* instruction) {
  if (!instruction) return "code";
  const TKComponentInfo* info = GetInfo(*instruction);
  std::string text = info ? info->Name : "instruction";
  if (instruction->OwnerList) text += " at position " + std::to_string(instruction->OwnerList->IndexOf(instruction));
  return text;
}

// On failure nothing is written, so the instruction stays unresolved.
bool ResolvePropertyOffset(TExpLoadPropOffset& instruction, TKComponent& component) {
  const TKProperty* property = GetProperties(component).GetById(instruction.PropId);
  if (!property) return false;
  instruction.ResolvedExternal = property->ExternalAddress;
  // A property with an external address is reached through that address alone, so its offset is
  // stored as 0.
  instruction.ResolvedOffset = int32_t(property->ExternalAddress ? 0 : property->Offset);
  // Stored last, with release order, so a thread that sees the flag through an acquire load also
  // sees the address and offset.
  instruction.Resolved.store(true, std::memory_order_release);
  return true;
}

void Malformed(const TExpBase* instruction, const std::string& what) { ScriptError(LocatedMessage(instruction, what)); }

// A list that changed since its last decoding is decoded again; the old form
// stays alive with the list, since a run may still be inside it.
[[gnu::noinline]] DecodedCode& Decode(TKComponentList& code) {
  std::lock_guard guard(decodeLock);
  DecodedCode* decoded = static_cast<DecodedCode*>(code.Derived.load(std::memory_order_acquire));
  // Tested again under the lock: another thread may have decoded the list while this one waited.
  if (decoded && decoded->count == code.Count && !code.DecodingStale.load(std::memory_order_acquire)) return *decoded;
  // Cleared before the instructions are read. A change flagged during decoding then sets it again
  // and causes another decoding; clearing it afterwards would lose that change.
  code.DecodingStale.store(false, std::memory_order_release);
  std::vector<DecodedOp> ops;
  ops.reserve(size_t(code.Count));
  for (int32_t i = 0; i < code.Count; i++) ops.push_back(DecodeInstruction(code.At(i), i, code.Count));
  // In order: a call's argument may be the result of an earlier call.
  for (int32_t i = 0; i < code.Count; i++)
    if (ops[size_t(i)].single == Op::ExternalCall) PrepareExternalCall(ops.data(), code.Count, i);
  auto* fresh = new DecodedCode();
  fresh->ops = PlanChecks(std::move(ops));
  // Counts instructions, not entries of ops: a list of 3 has 8 entries, two forms of 3 plus a
  // PastEnd each.
  fresh->count = code.Count;
  if (decoded) {
    // The newest form takes over all earlier ones, so after a third decoding it holds the first
    // and second. The old form's vector must end up empty, or its destructor would delete the same
    // forms a second time.
    fresh->retired = std::move(decoded->retired);
    decoded->retired.clear();
    fresh->retired.push_back(decoded);
  }
  // Published only when complete, because Decoded reads this pointer without taking the lock.
  code.Derived.store(fresh, std::memory_order_release);
  return *fresh;
}

namespace {

// Null when op lies in neither form of decoded.
const DecodedOp* TwinIn(const DecodedCode& decoded, const DecodedOp* op) {
  const DecodedOp* fast = decoded.ops.data();
  const DecodedOp* checked = fast + decoded.count + 1;
  // With a count of 3 the fast form is entries 0 to 3 and the checked form 4 to 7, so entry 1 maps
  // to 5 and the PastEnd at 3 to 7.
  if (op >= fast && op < checked) return op + decoded.count + 1;
  return nullptr;
}

}  // namespace

const DecodedOp* CheckedTwin(const DecodedOp* op) {
  TKComponentList* list = op->source ? op->source->OwnerList : nullptr;
  if (!list) return nullptr;
  // Keeps a concurrent Decode from moving the retired vector while it is searched.
  std::lock_guard guard(decodeLock);
  const auto* decoded = static_cast<const DecodedCode*>(list->Derived.load(std::memory_order_acquire));
  if (!decoded) return nullptr;
  // The current form is tried first, then the retired ones, since a run that began before the list
  // changed still points into an older form.
  if (const DecodedOp* twin = TwinIn(*decoded, op)) return twin;
  for (const DecodedCode* old : decoded->retired)
    if (const DecodedOp* twin = TwinIn(*old, op)) return twin;
  return nullptr;
}

}  // namespace voxa
