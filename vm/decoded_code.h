// The decoded form of code lists, shared by the decoder, fusion and the run loop
// (private to vm/).
//
// Decoding copies every instruction's operands into a compact DecodedOp, turns
// Kind values into distinct operations (vm/instructions.h), and checks once what
// well-formed code guarantees (known kinds, jump targets inside the list, library
// entries, switch tables), so the loop itself only checks the stack depth.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/component.h"
#include "vm/expressions.h"
#include "vm/instructions.h"
#include "vm/vm.h"

namespace voxa {

struct DecodedOp {
  // The handler that runs from here: the operation (this instruction, or a fused
  // run starting here), with or without the depth check before it.
  uint16_t entry;
  Op single;      // this instruction alone
  uint8_t small;  // element type or return flags
  // The depth check of a checked entry, one compare: pops cells needed, slack =
  // the room for the depth above that (kStackCells - pops - growth). Full width,
  // so that the check reads both straight from memory.
  int32_t pops;
  union {
    int32_t pushes;  // while decoding: the cells this instruction alone pushes
    int32_t slack;
  };
  int32_t value;  // integer operand or a constant's bits, distance, local index, entry index
  union {
    void* pointer;
    const uint8_t* distances;  // packed int32, as unaligned as the project data holds them
  } extra;
  TExpBase* source;

  Op Operation() const { return Op(entry % kOperationCount); }
  void Set(Op op, bool checked = true) { entry = uint16_t(int(op) + (checked ? 0 : kOperationCount)); }
};
static_assert(sizeof(DecodedOp) <= 32);

constexpr uint8_t kReturnHasFrame = 1, kReturnsValue = 2;

struct DecodedCode final : TKComponentList::DerivedData {
  // The fast form, then the checked form, each ending in PastEnd (see PlanChecks).
  std::vector<DecodedOp> ops;
  int32_t count = 0;
  // Earlier decodings of a list that changed; a run may still be inside them.
  std::vector<DecodedCode*> retired;
  ~DecodedCode() override {
    for (DecodedCode* old : retired) delete old;
  }
};

// The decoded form of a list, made on first use and again after the list changed.
DecodedCode& Decode(TKComponentList& code);

inline DecodedCode& Decoded(TKComponentList& code) {
  auto* decoded = static_cast<DecodedCode*>(code.Derived.load(std::memory_order_acquire));
  if (__builtin_expect(decoded && decoded->count == code.Count && !code.DecodingStale.load(std::memory_order_acquire),
                       1))
    return *decoded;
  return Decode(code);
}

// The copy in the checked form of an operation of the fast form (a failed depth
// check goes on there); null for an operation of the checked form.
const DecodedOp* CheckedTwin(const DecodedOp* op);

// Fuses runs and plans the depth checks: the fast form followed by the checked
// form, ops[0, count) and ops[count + 1, 2 count + 1), each followed by a PastEnd.
std::vector<DecodedOp> PlanChecks(std::vector<DecodedOp> ops);

// The first execution's lookup of a property offset instruction, for component;
// false when its class has no such property.
bool ResolvePropertyOffset(TExpLoadPropOffset& instruction, TKComponent& component);

// "TExpJump at position 3"
std::string DescribeInstruction(const TExpBase* instruction);
// A script error's text with where it happened: the project's file, the code
// list's path and the source line and column or the instruction's position.
std::string LocatedMessage(const TExpBase* instruction, const std::string& what);
[[noreturn]] void Malformed(const TExpBase* instruction, const std::string& what);

template <class T>
T* As(TKComponent* component) {
  return static_cast<T*>(component);
}

}  // namespace voxa
