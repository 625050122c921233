// Fusion and depth checks.
//
// Short runs of common instructions (the FUSED rows of vm/instructions.h) are
// fused: the first instruction's entry runs the whole run, while every other entry
// keeps its own instruction, so a jump into the middle of a run lands on code that
// does exactly that instruction.
//
// A block is a straight run of the fast form from an entry point (the start, a
// jump target, the instruction after a jump, a call or any operation that is not
// Straight) to the next entry point or the first such operation. One check at the
// block's start, for the depths at which every instruction in it would pass its
// own check one after the other, stands for all of them; the rest of the block
// runs unchecked. When a block's check fails the run moves to the checked form,
// where every instruction checks itself, so malformed code stops exactly where and
// how it would with a check per instruction (and, its depth being wrong, it does
// stop within the block). A call may enter a library's list anywhere: one that
// lands where no block starts goes on in the checked form.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "vm/decoded_code.h"

namespace voxa {

namespace {

bool IsStraight(Op op) { return RowOf(op).flow == Flow::Straight; }

// The fused rows by their first operation, longest first, otherwise in table order.
const std::array<std::vector<const InstructionRow*>, kOperationCount>& FusionsByFirst() {
  static const auto byFirst = [] {
    std::array<std::vector<const InstructionRow*>, kOperationCount> table;
    for (const InstructionRow& row : InstructionRows())
      if (row.IsFused()) table[size_t(row.replaces[0])].push_back(&row);
    for (auto& rows : table)
      std::stable_sort(rows.begin(), rows.end(), [](const InstructionRow* a, const InstructionRow* b) {
        return a->replacedCount > b->replacedCount;
      });
    return table;
  }();
  return byFirst;
}

bool RunMatches(const InstructionRow& fused, const DecodedOp* run, size_t left) {
  if (fused.replacedCount > left) return false;
  for (size_t i = 0; i < fused.replacedCount; i++)
    if (run[i].single != fused.replaces[i]) return false;
  return true;
}

// A run from a fixed component gets its property's address now, once: the offset
// instruction serves that component alone. Without one (a null component, a class
// without the property) the run is left to its instructions, which report it.
bool FormAddress(const InstructionRow& fused, DecodedOp* run) {
  if (fused.replaces[0] != Op::LoadComponent) return true;
  auto* component = static_cast<TKComponent*>(run[0].extra.pointer);
  auto* offset = As<TExpLoadPropOffset>(run[1].source);
  if (!component) return false;
  if (!offset->Resolved.load(std::memory_order_acquire) && !ResolvePropertyOffset(*offset, *component)) return false;
  uintptr_t address = offset->ResolvedExternal ? uintptr_t(offset->ResolvedExternal)
                                               : uintptr_t(component) + uintptr_t(intptr_t(offset->ResolvedOffset));
  if (fused.replacedCount >= 5) address += uintptr_t(intptr_t(run[3].value));  // a part: + constant
  run[0].extra.pointer = reinterpret_cast<void*>(address);
  return true;
}

bool FusionApplies(const InstructionRow& fused, DecodedOp* run) {
  if (fused.op == Op::ReturnValueFromFrame) return run[0].small == (kReturnsValue | kReturnHasFrame);
  if (fused.op == Op::CallWithinList) {
    TExpBase* call = run[0].source;
    return As<TExpUserFuncCall>(call)->Library->Code == call->OwnerList;
  }
  return FormAddress(fused, run);
}

// The first instruction's entry runs the whole run. Returns each entry's length.
std::vector<uint8_t> FuseRuns(std::vector<DecodedOp>& ops) {
  const size_t count = ops.size();
  std::vector<uint8_t> lengths(count, 1);
  const auto& byFirst = FusionsByFirst();
  for (size_t i = 0; i < count; i++) {
    for (const InstructionRow* fused : byFirst[size_t(ops[i].single)]) {
      if (!RunMatches(*fused, &ops[i], count - i) || !FusionApplies(*fused, &ops[i])) continue;
      ops[i].Set(fused->op);
      lengths[i] = fused->replacedCount;
      break;
    }
  }
  return lengths;
}

// Entry points of blocks: where runs start, jumps land, calls return, and what
// follows an operation that ends a block.
std::vector<bool> BlockStarts(const std::vector<DecodedOp>& ops) {
  const size_t count = ops.size();
  std::vector<bool> starts(count + 1, false);
  starts[0] = true;
  // Decoding checked every target against the list.
  auto target = [&](size_t from, int32_t distance) { starts[size_t(int64_t(from) + 1 + distance)] = true; };
  for (size_t i = 0; i < count; i++) {
    const DecodedOp& op = ops[i];
    const Flow flow = RowOf(op.single).flow;
    if (flow == Flow::Switch) {
      auto* table = As<TExpSwitchTable>(op.source);
      target(i, table->DefaultDistance);
      for (int64_t v = 0; v <= int64_t(table->HighValue) - table->LowValue; v++) {
        int32_t distance;
        std::memcpy(&distance, op.extra.distances + 4 * v, 4);
        target(i, distance);
      }
    } else if (flow == Flow::Jump) {
      target(i, op.value);
    }
    if (flow != Flow::Straight) starts[i + 1] = true;
  }
  return starts;
}

// A jump to a no-operation (where returns meet) goes on past it: the no-operation
// does nothing and its depth check cannot fail. The checked form keeps the jumps.
void JumpPastNops(std::vector<DecodedOp>& ops) {
  const int64_t count = int64_t(ops.size());
  for (int64_t i = 0; i < count; i++) {
    DecodedOp& op = ops[size_t(i)];
    if (RowOf(op.single).flow != Flow::Jump) continue;
    int64_t target = i + 1 + op.value;  // decoding checked it against the list
    while (target + 1 < count && ops[size_t(target)].single == Op::Nop) target++;
    op.value = int32_t(target - i - 1);
  }
}

// A call into its own list goes to an operation of the same decoding: its value
// becomes the distance there, and a target that is no block start is entered in
// the checked form, as a call from elsewhere would be. A run inside a decoding
// keeps to it; a changed list takes effect at the next call from outside.
void ResolveCallsWithinList(std::vector<DecodedOp>& ops, size_t count) {
  for (size_t i = 0; i < count; i++) {
    DecodedOp& op = ops[i];
    if (op.Operation() != Op::CallWithinList) continue;
    size_t target = size_t(op.value);  // decoding checked it against the list
    if (ops[target].entry >= kOperationCount) target += count + 1;
    op.value = int32_t(int64_t(target) - int64_t(i));
  }
}

// A return alone in its block: its own checks (frame, value, pops) cover what
// the block's depth check would.
bool ChecksItsOwnDepth(Op operation) { return operation == Op::Return || operation == Op::ReturnValueFromFrame; }

}  // namespace

std::vector<DecodedOp> PlanChecks(std::vector<DecodedOp> ops) {
  const size_t count = ops.size();
  if (count == 0) return ops;
  std::vector<int> pushes(count);
  for (size_t i = 0; i < count; i++) pushes[i] = ops[i].pushes;
  std::vector<DecodedOp> checked = ops;
  for (DecodedOp& op : checked) {
    op.Set(op.single);
    op.slack = kStackCells - op.pops - std::max(0, op.pushes - op.pops);
  }
  JumpPastNops(ops);
  const std::vector<uint8_t> lengths = FuseRuns(ops);
  const std::vector<bool> starts = BlockStarts(ops);
  std::vector<bool> covered(count, false);
  for (size_t start = 0; start < count; start++) {
    if (!starts[start]) continue;
    int64_t low = 0, high = kStackCells, shift = 0;
    size_t at = start;
    for (;;) {
      bool ends = false;
      for (size_t i = at; i < at + lengths[at]; i++) {
        const DecodedOp& single = checked[i];
        low = std::max<int64_t>(low, single.pops - shift);
        high = std::min<int64_t>(high, kStackCells - std::max(0, pushes[i] - single.pops) - shift);
        shift += pushes[i] - single.pops;
        ends = ends || !IsStraight(single.single);
      }
      at += lengths[at];
      if (ends || at >= count || starts[at]) break;
      covered[at] = true;
    }
    DecodedOp& op = ops[start];
    if (high < low) {
      op.pops = std::numeric_limits<int32_t>::max();  // none does: always the checked form
      op.slack = 0;
    } else {
      op.pops = int32_t(low);
      op.slack = int32_t(high - low);
    }
  }
  for (size_t i = 0; i < count; i++) {
    const Op operation = ops[i].Operation();
    if (starts[i]) {
      ops[i].Set(operation, !ChecksItsOwnDepth(operation));
    } else if (covered[i]) {
      ops[i].Set(operation, false);
    } else {
      // Inside a fused run and not a block start: only a call into the middle of
      // a block lands here, and it goes on in the checked form.
      ops[i] = checked[i];
      ops[i].pops = std::numeric_limits<int32_t>::max();
      ops[i].slack = 0;
    }
  }
  // Each form ends in an operation that stops code without a final return.
  DecodedOp end{};
  end.Set(Op::PastEnd);
  end.single = Op::PastEnd;
  end.slack = kStackCells;
  end.source = ops.back().source;
  ops.push_back(end);
  ops.insert(ops.end(), checked.begin(), checked.end());
  ops.push_back(end);
  ResolveCallsWithinList(ops, count);
  return ops;
}

}  // namespace voxa
