// Runtime binary blocks: counted by the Binary fields that hold them and freed by
// the last one; project memory is never touched. Byte and block figures are taken
// as differences, since other tests may leave blocks of their own behind.
#include "core/binary_blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/project_reader.h"
#include "tests/core/test_classes.h"

namespace voxa {
namespace {

using testing::ScopedTestClass;

struct TBinaryHolder : TKComponent {
  TBinary Bytes;
  // The base list comes first, which keeps ObjId as property 0 and puts Bytes after it.
  void DefineProperties(TKPropertyList& list) override {
    TKComponent::DefineProperties(list);
    list.AddBinary("Bytes", Bytes);
  }
};

class BinaryBlocks : public ::testing::Test {
 protected:
  std::unique_ptr<TBinaryHolder> NewHolder() { return std::unique_ptr<TBinaryHolder>(holderClass.Create()); }
  const TKProperty& BytesProperty(TBinaryHolder& holder) { return *holder.Properties().GetByName("Bytes"); }
  // Writes the field the way a property write does, through SetProperty, which adds a count of its
  // own for the new block. The caller's count stays with the caller and still has to be released.
  void Set(TBinaryHolder& holder, TBinary binary) {
    PropertyValue value;
    value.Binary = binary;
    SetProperty(holder, BytesProperty(holder), value);
  }
  // A registered block of the given text, held by nobody yet but the caller.
  static TBinary Block(const std::string& text) {
    // The new block starts with one count, which belongs to the caller. It ends either with
    // ReleaseBinaryBlock or by handing the block to HoldBinaryBlock, which takes that count over
    // for the field.
    uint8_t* block = NewBinaryBlock(text.size());
    std::memcpy(block, text.data(), text.size());
    return {int32_t(text.size()), block};
  }
  static std::string Text(const TBinary& binary) { return {reinterpret_cast<char*>(binary.Data), size_t(binary.Size)}; }
  size_t HeldBytes() const { return BinaryBlockBytes() - bytesBefore; }
  size_t HeldBlocks() const { return BinaryBlockCount() - blocksBefore; }

  ScopedTestClass<TBinaryHolder> holderClass{1, "TBinaryHolder"};
  // Members are initialised in this order when the fixture is built, before the test body runs, so
  // the differences cover only blocks the test makes.
  const size_t bytesBefore = BinaryBlockBytes();
  const size_t blocksBefore = BinaryBlockCount();
};

TEST_F(BinaryBlocks, ABlockIsFreedByItsLastHolder) {
  const TBinary block = Block("shared");
  // The count goes from 1 to 2 here, back to 1 at the first release, with the text still readable,
  // and to 0 at the second, which frees the six bytes.
  RetainBinaryBlock(block.Data);
  EXPECT_EQ(HeldBytes(), 6u);
  ReleaseBinaryBlock(block.Data);
  EXPECT_EQ(Text(block), "shared");
  ReleaseBinaryBlock(block.Data);
  EXPECT_EQ(HeldBytes(), 0u);
  EXPECT_EQ(HeldBlocks(), 0u);
}

TEST_F(BinaryBlocks, ProjectMemoryAndNullAreIgnored) {
  uint8_t* project = AllocateProjectMemory(4);
  std::memcpy(project, "data", 4);
  uint8_t stack[4] = {1, 2, 3, 4};
  const void* const addresses[] = {project, stack, nullptr};
  for (const void* address : addresses) {
    RetainBinaryBlock(address);
    // One retain against three releases: were these addresses counted, the count would run out and
    // the memory be freed.
    for (int i = 0; i < 3; i++) ReleaseBinaryBlock(address);
  }
  EXPECT_EQ(std::memcmp(project, "data", 4), 0);
  EXPECT_EQ(HeldBlocks(), 0u);

  auto holder = NewHolder();
  Set(*holder, {4, project});
  holder.reset();
  EXPECT_EQ(std::memcmp(project, "data", 4), 0) << "a component never frees project memory";
}

TEST_F(BinaryBlocks, SetPropertyLetsGoOfTheBlockItReplaces) {
  auto holder = NewHolder();
  const TBinary first = Block("first"), second = Block("second!");
  Set(*holder, first);
  ReleaseBinaryBlock(first.Data);  // the field is now its only holder
  Set(*holder, second);
  ReleaseBinaryBlock(second.Data);
  EXPECT_EQ(HeldBytes(), 7u) << "the first block is freed";

  // Old and new value are the same block with a single count. Releasing the old one before
  // retaining the new one would free it under the field.
  Set(*holder, holder->Bytes);
  EXPECT_EQ(Text(holder->Bytes), "second!") << "writing the value a field holds keeps the block";

  uint8_t* project = AllocateProjectMemory(1);
  Set(*holder, {1, project});
  EXPECT_EQ(HeldBlocks(), 0u);
  EXPECT_EQ(holder->Bytes.Data, project);
}

TEST_F(BinaryBlocks, DestroyingAComponentFreesItsBlock) {
  auto holder = NewHolder();
  // An empty field has no block to reuse, so WritableBinaryBlock makes one of 100 bytes, and the
  // field becomes its only holder.
  HoldBinaryBlock(holder->Bytes, WritableBinaryBlock(holder->Bytes, 100), 100);
  EXPECT_EQ(HeldBytes(), 100u);
  holder.reset();
  EXPECT_EQ(HeldBytes(), 0u);
}

TEST_F(BinaryBlocks, ACloneSharesTheBlockUntilBothLetGo) {
  auto source = NewHolder();
  const TBinary block = Block("values");
  HoldBinaryBlock(source->Bytes, block.Data, block.Size);
  std::unique_ptr<TBinaryHolder> clone(static_cast<TBinaryHolder*>(Clone(*source)));
  ASSERT_EQ(clone->Bytes.Data, source->Bytes.Data);

  // The source may not write into a block its clone reads.
  uint8_t* writable = WritableBinaryBlock(source->Bytes, 6);
  // Six bytes would fit the present block, but it has two holders, so a new one is handed out.
  EXPECT_NE(writable, block.Data);
  std::memcpy(writable, "grown!", 6);
  HoldBinaryBlock(source->Bytes, writable, 6);
  source.reset();
  EXPECT_EQ(Text(clone->Bytes), "values");
  // The new block went with the source; the clone's is the one left.
  EXPECT_EQ(HeldBlocks(), 1u);
  clone.reset();
  EXPECT_EQ(HeldBlocks(), 0u);
}

TEST_F(BinaryBlocks, ALayeredCloneReplacesTheDestinationsBlock) {
  auto source = NewHolder(), destination = NewHolder();
  const TBinary sourceBlock = Block("source"), destinationBlock = Block("destination");
  HoldBinaryBlock(source->Bytes, sourceBlock.Data, sourceBlock.Size);
  HoldBinaryBlock(destination->Bytes, destinationBlock.Data, destinationBlock.Size);
  Clone(*source, destination.get());
  // Before the clone the blocks held 6 + 11 = 17 bytes; afterwards both components share the six
  // of the source.
  EXPECT_EQ(HeldBytes(), 6u) << "the destination's own block is freed";
  source.reset();
  EXPECT_EQ(Text(destination->Bytes), "source");
  destination.reset();
  EXPECT_EQ(HeldBlocks(), 0u);
}

// A field alone with a block large enough rewrites it; otherwise it gets a new one.
TEST_F(BinaryBlocks, WritableBlockReusesOnlyAnUnsharedBlockWithRoom) {
  auto holder = NewHolder();
  const TBinary block = Block("12345678");
  HoldBinaryBlock(holder->Bytes, block.Data, block.Size);
  struct Case {
    size_t bytes;
    bool shared;
    bool reused;
  };
  // clang-format off
  const Case cases[] = {
      {8, false, true},
      {3, false, true},
      {9, false, false},
      {8, true,  false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + (c.shared ? " shared" : ""));
    if (c.shared) RetainBinaryBlock(block.Data);
    uint8_t* writable = WritableBinaryBlock(holder->Bytes, c.bytes);
    EXPECT_EQ(writable == block.Data, c.reused);
    // A new block is not yet in the field, so its one count is released here and the field keeps
    // the 8-byte block for the next case.
    if (writable != block.Data) ReleaseBinaryBlock(writable);
    if (c.shared) ReleaseBinaryBlock(block.Data);
  }
  EXPECT_EQ(HeldBytes(), 8u);
}

}  // namespace
}  // namespace voxa
