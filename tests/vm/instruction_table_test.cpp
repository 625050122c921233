// The instruction table against what the decoder and the run loop do with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/support/code_assembler.h"
#include "vm/instructions.h"

namespace voxa {
namespace {

using testing::Script;

TEST(InstructionTable, EveryOperationHasAnInstructionThatDecodesToIt) {
  Script script;
  for (const InstructionRow& row : InstructionRows()) {
    if (row.IsFused() || row.sourceCount == 0) continue;
    TExpBase* instruction = CreateInstruction(row.op, script.code.list);
    const InstructionRow* decoded = RowFor(*instruction);
    ASSERT_NE(decoded, nullptr) << row.name;
    EXPECT_EQ(decoded->op, row.op) << row.name;
  }
}

// A fused run needs and leaves the cells its instructions would one after the other.
TEST(InstructionTable, FusedRowsHaveTheEffectOfWhatTheyReplace) {
  for (const InstructionRow& row : InstructionRows()) {
    if (!row.IsFused()) continue;
    int needed = 0, shift = 0;
    for (int i = 0; i < row.replacedCount; i++) {
      const InstructionRow& single = RowOf(row.replaces[i]);
      ASSERT_FALSE(single.IsFused() || single.HasVariableEffect()) << row.name;
      needed = std::max(needed, single.pops - shift);
      shift += single.pushes - single.pops;
    }
    EXPECT_EQ(row.pops, needed) << row.name;
    EXPECT_EQ(row.pushes - row.pops, shift) << row.name;
    EXPECT_EQ(row.flow, RowOf(row.replaces[row.replacedCount - 1]).flow) << row.name;
  }
}

[[noreturn]] void Throw(const std::string& message) { throw std::runtime_error(message); }

// What the code fuzzer relies on: a handler sees malformed code instead of the
// program ending, and the engine is usable afterwards.
TEST(InstructionTable, AScriptErrorHandlerReceivesTheMessage) {
  SetScriptErrorHandler(Throw);
  std::string message;
  for (int attempt = 0; attempt < 2; attempt++) {
    Script bad;
    bad.code.Misc(MiscKind::Drop).Return(false, false);
    try {
      bad.Run();
    } catch (const std::runtime_error& error) {
      message = error.what();
    }
    EXPECT_NE(message.find("stack underflow"), std::string::npos) << message;
    Script unknown;
    unknown.code.Int(1).Int(2).IntOp(uint8_t(40)).Return(false, false);
    try {
      unknown.Run();
    } catch (const std::runtime_error& error) {
      message = error.what();
    }
    EXPECT_NE(message.find("unknown integer operation 40 (TExpOpBinaryInt at position 2)"), std::string::npos)
        << message;
  }
  SetScriptErrorHandler(nullptr);
  Script good;
  good.code.Frame(1).Int(6).Int(7).Emit(Op::IntMul).ReturnTop();
  EXPECT_EQ(good.Run().AsInt(), 42);
}

}  // namespace
}  // namespace voxa
