// Inputs that once hurt the reader, each kept as the smallest bytes that show it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/project_reader.h"
#include "tests/core/test_classes.h"

namespace voxa {
namespace {

using Bytes = std::vector<uint8_t>;

// Main stream bytes, then the type streams given, then the size table.
Bytes Project(const Bytes& main, PropType streamType = PropType::Float, const Bytes& stream = {}) {
  Bytes data = main;
  data.insert(data.end(), stream.begin(), stream.end());
  int32_t sizes[kPropTypeCount] = {};
  sizes[int(streamType)] = int32_t(stream.size());
  const auto* table = reinterpret_cast<const uint8_t*>(sizes);
  data.insert(data.end(), table, table + sizeof sizes);
  int32_t own = int32_t(data.size());
  const auto* ownBytes = reinterpret_cast<const uint8_t*>(&own);
  data.insert(data.end(), ownBytes, ownBytes + 4);
  return data;
}

// Records what its reference holds when it is destroyed, as a destructor that
// releases what it refers to would see it.
struct TReferenceHolder : TKComponent {
  TKComponent* Target = nullptr;
  static inline std::vector<uintptr_t> seenAtDestruction;

  void DefineProperties(TKPropertyList& list) override {
    TKComponent::DefineProperties(list);
    list.AddComponentRef("Target", Target);
  }
  ~TReferenceHolder() override { seenAtDestruction.push_back(reinterpret_cast<uintptr_t>(Target)); }
};

// A tree destroyed because the data is malformed still held raw object ids in
// its references; any destructor that followed one jumped to address 7.
TEST(ReaderRegression, FailedReadDestroysTreeWithNullNotRawIds) {
  constexpr uint8_t kHolderId = 1;
  // Group (class 0): bits ObjId clear, Children set; then its count and children.
  // Holder: bits ObjId clear, Target set; its id 7 comes from the reference stream.
  const Bytes reference7 = {7, 0, 0, 0};
  struct Case {
    const char* what;
    Bytes data;
    const char* error;
  } cases[] = {
      {"reference to an id nobody has", Project({0, 0x02, 1, kHolderId, 0x02}, PropType::ComponentRef, reference7),
       "object id 7"},
      {"data ends after the reference was read",
       Project({0, 0x02, 2, kHolderId, 0x02}, PropType::ComponentRef, reference7), "main stream ends"},
  };
  testing::ScopedTestClass<TReferenceHolder> holder(kHolderId, "TReferenceHolder");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TReferenceHolder::seenAtDestruction.clear();
    auto stream = TKInputStream::CreateFromMemory(c.data.data(), int64_t(c.data.size()));
    try {
      delete TKBinaryReader(*stream).Read();
      ADD_FAILURE() << "read malformed data without an error";
    } catch (const ProjectFormatError& error) {
      EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
    }
    EXPECT_EQ(TReferenceHolder::seenAtDestruction, std::vector<uintptr_t>{0});
  }
}

}  // namespace
}  // namespace voxa
