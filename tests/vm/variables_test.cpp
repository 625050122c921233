/*
 * Checks how script arrays, variables and strings size, fill and release their memory, much of it
 * by counting managed blocks. An array's type and sizes are plain fields: setting one changes
 * nothing until GetData runs, which allocates or resizes the block and returns its address, so the
 * tests fetch the pointer again after a size change. Lifetime tests take a baseline from Collect,
 * create something, then compare later counts with that baseline. Blocks come from three sources
 * with different owners: the array itself, project memory behind Values, and external memory lent
 * by the caller.
 */
#include "vm/variables.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/component.h"
#include "core/managed_heap.h"
#include "core/project_reader.h"
#include "tests/class_table_checks.h"
#include "vm/strings.h"

namespace voxa {
namespace {

using testing::MakeAs;

constexpr int kVariableId = 74;
constexpr int kArrayId = 101;

// Sizes left at 0 count as one inner element, so NewArray(0, 3) is a plain row of three. No
// element memory is requested here; that waits for the first GetData, which lets a test set
// Persistent and Values beforehand.
std::unique_ptr<TDefineArray> NewArray(uint8_t type, int32_t size1, int32_t size2 = 0, int32_t size3 = 0) {
  auto array = MakeAs<TDefineArray>();
  array->VariableType = type;
  array->Size1 = size1;
  array->Size2 = size2;
  array->Size3 = size3;
  return array;
}

// The collector skips a run when the block count equals the one its previous run
// started with, so throwaway blocks are added until a run happens (it frees them).
// Returns the blocks left.
int Collect() {
  // With 7 blocks, the throwaway makes 8. A skipped run leaves 8, which is above 7, so the loop
  // goes round with a different count; a real run frees the throwaway and gives 7 or fewer.
  for (;;) {
    const int before = ManagedCount();
    ManagedAlloc(1);
    CollectGarbage();
    if (ManagedCount() <= before) return ManagedCount();
  }
}

// Goes through GetData, so a pending size change is applied before the copy. Only meaningful for
// element types of exactly one float, because ElementCount is used as the number of floats.
std::vector<float> Floats(TDefineArray& array) {
  const float* data = reinterpret_cast<const float*>(array.GetData());
  return std::vector<float>(data, data + array.ElementCount());
}

// A Values block as the project reader leaves it.
TBinary ProjectBytes(std::initializer_list<uint8_t> bytes) {
  // The bytes are copied because the initializer list dies with the call. The block belongs to
  // project memory, so neither the returned TBinary nor an array it is assigned to may free it.
  TBinary binary;
  binary.Size = int32_t(bytes.size());
  binary.Data = AllocateProjectMemory(bytes.size());
  std::memcpy(binary.Data, std::data(bytes), bytes.size());
  return binary;
}

// Types 5 to 8 are 16, 2, 3 and 4 floats of four bytes each, matching the shapes the temp arrays
// get further down. Type 2 holds a pointer, hence 8.
TEST(VariablesTest, ElementSizePerType) {
  const struct {
    uint8_t type;
    int32_t size;
  } cases[] = {{0, 4}, {1, 4}, {2, 8}, {3, 8}, {4, 1}, {5, 64}, {6, 8}, {7, 12}, {8, 16}, {9, 4}};
  for (const auto& c : cases) EXPECT_EQ(ElementSize(VariableType(c.type)), c.size) << "type " << int(c.type);
}

// The count is the product of the three sizes, with an inner size of 0 or less read as 1: 4, -2, 3
// gives 4 * 1 * 3 = 12. A first size of 0 or less makes the whole array empty instead. Dimensions
// takes no part, as the first two rows show.
TEST(VariablesTest, ElementCountIgnoresDimensionsAndNonPositiveInnerSizes) {
  const struct {
    uint8_t dimensions;
    int32_t size1, size2, size3, count;
  } cases[] = {
      {0, 4, 0, 3, 12},
      {2, 4, 0, 3, 12},
      {1, 4, -2, 3, 12},
      {0, 5, 0, 0, 5},
      {2, 2, 3, 4, 24},
      {0, 0, 5, 5, 0},
      {2, -1, 5, 5, 0},
      // A product beyond 32 bits must not wrap into a small count.
      {2, 65536, 65536, 1, INT32_MAX},
      {2, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
  };
  // 65536 * 65536 is 2^32, which is 0 in 32 bits; the expected result is capped at INT32_MAX.
  for (const auto& c : cases) {
    auto array = NewArray(0, c.size1, c.size2, c.size3);
    array->Dimensions = c.dimensions;
    EXPECT_EQ(array->ElementCount(), c.count) << c.size1 << " x " << c.size2 << " x " << c.size3;
  }
  // 4 * 1 * 3 elements of 12 bytes each, so ByteSize is 144.
  auto vectors = NewArray(7, 4, 0, 3);
  EXPECT_EQ(vectors->ByteSize(), 12 * 12);
}

TEST(VariablesTest, ResizingKeepsLeadingValuesAndZeroFillsNewOnes) {
  auto array = NewArray(0, 3);
  EXPECT_EQ(Floats(*array), (std::vector<float>{0, 0, 0}));
  float* data = reinterpret_cast<float*>(array->GetData());
  data[0] = 1;
  data[1] = 2;
  data[2] = 3;
  EXPECT_EQ(array->GetData(), reinterpret_cast<uint8_t*>(data)) << "same sizes must not reallocate";

  // Only records the new size; the GetData call inside Floats does the move, so the old data
  // pointer must not be used after it.
  array->Size1 = 5;
  EXPECT_EQ(Floats(*array), (std::vector<float>{1, 2, 3, 0, 0}));
  array->Size1 = 2;
  EXPECT_EQ(Floats(*array), (std::vector<float>{1, 2}));
  // The values cut off by the shrink must not come back.
  array->Size1 = 4;
  EXPECT_EQ(Floats(*array), (std::vector<float>{1, 2, 0, 0}));
}

TEST(VariablesTest, EmptyArrayStillHasAnAddress) {
  auto array = NewArray(1, 0);
  EXPECT_NE(array->GetData(), nullptr);
  auto persistent = NewArray(4, 0);
  persistent->Persistent = 1;
  EXPECT_NE(persistent->GetData(), nullptr);
  EXPECT_EQ(persistent->Values.Size, 0);
}

TEST(VariablesTest, StringElementsKeepTheirStringsAliveUntilResizedAwayOrDestroyed) {
  auto array = NewArray(2, 2);
  auto** elements = reinterpret_cast<const char**>(array->GetData());
  EXPECT_EQ(elements[0], nullptr);
  EXPECT_EQ(elements[1], nullptr);

  // Taken after the first GetData, so the array's own storage cannot disturb the differences
  // below.
  const int base = Collect();
  elements[0] = ManagedString("kept", 4);
  elements[1] = ManagedString("dropped", 7);
  EXPECT_EQ(Collect(), base + 2);

  // The second string stays rooted until GetData applies the smaller size, so that call has to
  // come before the collection.
  array->Size1 = 1;
  elements = reinterpret_cast<const char**>(array->GetData());
  EXPECT_EQ(Collect(), base + 1);
  EXPECT_STREQ(elements[0], "kept");

  // Growing moves the block: the roots must follow the elements.
  array->Size1 = 5000;
  elements = reinterpret_cast<const char**>(array->GetData());
  EXPECT_EQ(Collect(), base + 1);
  EXPECT_STREQ(elements[0], "kept");
  EXPECT_EQ(elements[4999], nullptr);

  array.reset();
  EXPECT_EQ(Collect(), base);
}

TEST(VariablesTest, PersistentArrayStartsFromItsProjectBytesAndGrowsValues) {
  auto array = NewArray(4, 5);
  array->Persistent = 1;
  array->Values = ProjectBytes({1, 2, 3, 4, 5});
  // Remembered separately because GetData points Values.Data at the array's current block.
  const uint8_t* projectBlock = array->Values.Data;

  uint8_t* data = array->GetData();
  EXPECT_EQ(std::vector<uint8_t>(data, data + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(array->Values.Data, data);
  EXPECT_EQ(array->Values.Size, 5);

  // Written through the current block, so the 9 in front after growing proves that the live values
  // are carried over, not the original project bytes.
  data[0] = 9;
  array->Size1 = 8;
  data = array->GetData();
  EXPECT_EQ(std::vector<uint8_t>(data, data + 8), (std::vector<uint8_t>{9, 2, 3, 4, 5, 0, 0, 0}));
  EXPECT_EQ(array->Values.Data, data);
  EXPECT_EQ(array->Values.Size, 8);
  // Project memory is neither freed nor resized (the sanitizer build checks the
  // freeing); its bytes stay readable.
  EXPECT_EQ(projectBlock[4], 5);
}

TEST(VariablesTest, PersistentArrayNeverFreesProjectValues) {
  // Destroyed before any use, and after Values was swapped for another project block.
  auto untouched = NewArray(1, 2);
  untouched->Persistent = 1;
  untouched->Values = ProjectBytes({1, 0, 0, 0, 2, 0, 0, 0});
  untouched.reset();

  auto array = NewArray(4, 3);
  array->Persistent = 1;
  array->Values = ProjectBytes({1, 2, 3});
  array->GetData();
  // This copy keeps the project address after the array redirects its own Values. The new block
  // holds four bytes although the array had three, and growing to 6 takes all four and zeroes the
  // last two.
  TBinary replacement = ProjectBytes({7, 8, 9, 10});
  array->Values = replacement;
  array->Size1 = 6;
  uint8_t* data = array->GetData();
  EXPECT_EQ(std::vector<uint8_t>(data, data + 6), (std::vector<uint8_t>{7, 8, 9, 10, 0, 0}));
  EXPECT_NE(array->Values.Data, replacement.Data);
  array.reset();
  EXPECT_EQ(replacement.Data[3], 10);
}

TEST(VariablesTest, PersistentStringArrayDoesNotTrustStoredAddresses) {
  auto array = NewArray(2, 1);
  array->Persistent = 1;
  // Eight bytes fill exactly one string element. An address saved in a project means nothing in
  // this process, and as a root it would lead the collector to arbitrary memory, so the element
  // must read as null.
  array->Values = ProjectBytes({0xEF, 0xBE, 0xAD, 0xDE, 0xEF, 0xBE, 0xAD, 0xDE});
  EXPECT_EQ(reinterpret_cast<const char**>(array->GetData())[0], nullptr);
}

TEST(VariablesTest, CloneOfResizedPersistentArrayOutlivesItsSource) {
  auto source = NewArray(4, 3);
  source->Persistent = 1;
  source->Values = ProjectBytes({1, 2, 3});
  // Growing first moves Values out of project memory into a block the source owns. A clone that
  // merely shared that pointer would read freed memory once the source is reset.
  source->Size1 = 4;
  source->GetData()[3] = 4;

  std::unique_ptr<TDefineArray> copy(static_cast<TDefineArray*>(Clone(*source)));
  source.reset();
  uint8_t* data = copy->GetData();
  EXPECT_EQ(std::vector<uint8_t>(data, data + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  copy->Size1 = 6;
  data = copy->GetData();
  EXPECT_EQ(std::vector<uint8_t>(data, data + 6), (std::vector<uint8_t>{1, 2, 3, 4, 0, 0}));
}

TEST(VariablesTest, ExternalDataIsUsedAsIsAndNeverFreedOrResized) {
  std::vector<float> pixel = {0.25f, 0.5f, 0.75f, 1.0f};
  std::vector<float> next = {1, 2, 3, 4};
  auto array = NewArray(0, 4);
  array->GetData()[0] = 1;  // an owned block first, released when the external one takes over

  array->SetExternalData(pixel.data());
  EXPECT_EQ(array->GetData(), reinterpret_cast<uint8_t*>(pixel.data()));
  array->SetExternalData(next.data());
  EXPECT_EQ(array->GetData(), reinterpret_cast<uint8_t*>(next.data()));

  // 64 floats would need 256 bytes while the lent vector has 16, so any attempt to fill or move
  // the block to the new size would overrun it.
  array->Size1 = 64;
  EXPECT_EQ(array->GetData(), reinterpret_cast<uint8_t*>(next.data()));
  array.reset();
  EXPECT_EQ(next, (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(pixel, (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
}

TEST(VariablesTest, ExternalStringArrayRegistersNoRoots) {
  const char* external[2] = {nullptr, nullptr};
  auto array = NewArray(2, 2);
  // Builds an owned block of string elements first, so the switch to external memory also has to
  // drop the roots registered for it.
  array->GetData();
  array->SetExternalData(external);
  array->Size1 = 1;
  EXPECT_EQ(array->GetData(), reinterpret_cast<uint8_t*>(external));
  const int base = Collect();
  external[0] = ManagedString("loose", 5);
  // The string is gone although external[0] still points at it, so that pointer must not be read
  // from here on.
  EXPECT_EQ(Collect(), base);
}

TEST(VariablesTest, TempArraysHaveTheShapeOfTheirValue) {
  const struct {
    uint8_t type;
    uint8_t dimensions;
    int32_t size1, size2, count;
  } shaped[] = {{5, 1, 4, 4, 16}, {6, 0, 2, 0, 2}, {7, 0, 3, 0, 3}, {8, 0, 4, 0, 4}};
  for (const auto& c : shaped) {
    TDefineArray* array = CreateTempArray(VariableType(c.type));
    ASSERT_NE(array, nullptr) << int(c.type);
    EXPECT_EQ(array->VariableType, 0);
    EXPECT_EQ(array->Dimensions, c.dimensions);
    EXPECT_EQ(array->Size1, c.size1);
    EXPECT_EQ(array->Size2, c.size2);
    EXPECT_EQ(array->ElementCount(), c.count);
    EXPECT_EQ(Floats(*array), std::vector<float>(size_t(c.count), 0.0f));
  }
  // Types without a float-vector shape get no array, and callers have to expect null for them.
  for (uint8_t type : {0, 1, 2, 3, 4, 9, 10}) EXPECT_EQ(CreateTempArray(VariableType(type)), nullptr) << int(type);
  Collect();
}

TEST(VariablesTest, ManagedArrayLivesOnlyWhileARootHoldsIt) {
  const int base = Collect();
  TDefineArray* array = CreateManagedArray(2, 1, 2, 3, 4);
  EXPECT_EQ(array->Dimensions, 2);
  EXPECT_EQ(array->VariableType, 1);
  EXPECT_EQ(array->ElementCount(), 24);
  // Makes the array allocate its elements, so the collection has to dispose of an array in use.
  // The pointer dangles after it.
  array->GetData();
  EXPECT_EQ(array->OwnerList, nullptr);
  EXPECT_EQ(Collect(), base);
}

TEST(VariablesTest, VectorVariableGetsItsArrayWhenLoaded) {
  const int base = Collect();
  auto variable = MakeAs<TDefineVariable>();
  variable->VariableType = 7;
  variable->AfterLoad();
  auto* array = static_cast<TDefineArray*>(variable->PointerValue);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->VariableType, 0);
  EXPECT_EQ(array->Dimensions, 0);
  EXPECT_EQ(array->ElementCount(), 3);
  EXPECT_EQ(Floats(*array), (std::vector<float>{0, 0, 0}));

  // The elements already exist because Floats fetched them, yet the count rises by one: the array
  // object is managed, its element block is not counted.
  EXPECT_EQ(Collect(), base + 1) << "the array stays while the variable holds it";
  reinterpret_cast<float*>(array->GetData())[1] = 5;

  // A clone's AfterLoad keeps the reference it was given.
  std::unique_ptr<TDefineVariable> copy(static_cast<TDefineVariable*>(Clone(*variable)));
  EXPECT_EQ(copy->PointerValue, variable->PointerValue);
  // The clone shares the array rather than copying it, so its own reference alone must now keep
  // the array alive.
  variable.reset();
  EXPECT_EQ(Collect(), base + 1);
  copy.reset();
  EXPECT_EQ(Collect(), base);

  auto scalar = MakeAs<TDefineVariable>();
  scalar->VariableType = 1;
  scalar->AfterLoad();
  EXPECT_EQ(scalar->PointerValue, nullptr);
}

TEST(VariablesTest, StringInVariableSurvivesCollectionStringOnlyOnStackDoesNot) {
  auto variable = MakeAs<TDefineVariable>();
  variable->VariableType = 2;
  const int base = Collect();
  variable->StringValue = ConcatStrings("ab", "cd");
  // A C++ local is no root for the collector, so this string has to be checked before the next
  // Collect frees it.
  const char* loose = ConcatStrings(variable->StringValue, "!");
  EXPECT_STREQ(loose, "abcd!");
  EXPECT_EQ(Collect(), base + 1);
  EXPECT_STREQ(variable->StringValue, "abcd");
  variable->StringValue = EmptyString;
  EXPECT_EQ(Collect(), base);
}

TEST(StringsTest, ManagedStringCopiesAndTerminates) {
  const char source[] = {'a', 'b', 'c', 'd'};
  // The source has no terminator and the length stops before 'd', so the result shows that exactly
  // three characters are copied and a terminator is added.
  const char* text = ManagedString(source, 3);
  EXPECT_STREQ(text, "abc");
  EXPECT_NE(text, source);
  EXPECT_STREQ(ManagedString(nullptr, 0), "");
  Collect();
}

// Joining remembers the length of what it made last; a collection can free that
// string and hand its address to a new one of another length.
TEST(StringsTest, AJoinAfterACollectionMeasuresAStringAtAReusedAddress) {
  // A size no other block of the suite has, so that the allocator hands the
  // freed block out again.
  const std::string left(150, 'a'), right(50, 'b');
  // 150 + 50 gives a remembered length of 200, and the block below is requested with the same 200
  // bytes.
  const char* joined = ConcatStrings(left.c_str(), right.c_str());  // held by nothing
  Collect();
  char shorter[200] = {'h', 'i'};  // on the stack: no allocation between the free and the next block
  const char* reused = ManagedString(shorter, sizeof shorter);  // as many bytes, length 2
  if (reused != joined) GTEST_LOG_(INFO) << "the allocator did not reuse the address; the case is not shown";
  // With the stale length 200 the "!" would land behind the zeros that follow "hi", and the result
  // would read as "hi". Measuring again gives 2 and "hi!".
  EXPECT_STREQ(ConcatStrings(reused, "!"), "hi!");
  Collect();
}

TEST(StringsTest, NullReadsAsEmptyExceptInEquality) {
  EXPECT_EQ(SafeLength(nullptr), 0u);
  EXPECT_EQ(SafeLength("abc"), 3u);
  EXPECT_STREQ(ConcatStrings(nullptr, "x"), "x");
  EXPECT_STREQ(ConcatStrings("x", nullptr), "x");
  EXPECT_STREQ(ConcatStrings(nullptr, nullptr), "");
  EXPECT_STREQ(ConcatStrings("foo", "bar"), "foobar");

  // Null equals only null, so null and "" differ here even though joining and SafeLength treat
  // them alike. The "ab" and "abc" rows, in both orders, catch a comparison that stops at the
  // shorter string.
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {{nullptr, nullptr, true}, {nullptr, "", false}, {"", nullptr, false}, {"", "", true},
               {"ab", "ab", true},       {"ab", "abc", false}, {"abc", "ab", false}, {"a", "b", false}};
  for (const auto& c : cases)
    EXPECT_EQ(StringsEqual(c.a, c.b), c.equal) << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
  Collect();
}

}  // namespace
}  // namespace voxa
