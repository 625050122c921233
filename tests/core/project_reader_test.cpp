/*
 * Checks how the binary reader turns bytes into a component tree and what it reports when the
 * bytes are malformed. DataBuilder lays out small projects byte by byte, while WriteProject and
 * BuildBinaryProject make larger ones from live components or JSON text. Read runs the reader on
 * borrowed or owned memory, and ReadError turns a ProjectFormatError into text to search. In the
 * data, presence bits in the main stream say which properties are stored, and numbers, colors and
 * references then come from the stream of their type. Counters and static records outlive a test,
 * so tests take baselines or clear them first.
 */
#include "core/project_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/application.h"
#include "core/behaviour.h"
#include "core/binary_blocks.h"
#include "tests/core/test_classes.h"
#include "tools/project_writer.h"
#include "tools/text_format.h"

namespace voxa {
namespace {

constexpr uint8_t kApplicationId = uint8_t(ClassId::TKApplication);

using Bytes = std::vector<uint8_t>;

// Assembles project data by hand: main stream, type streams, size table.
struct DataBuilder {
  Bytes main;
  // One stream per property type, indexed by the numeric value of PropType. Build joins them in
  // that order, so the same number also finds the stream's slot in the size table.
  Bytes streams[kPropTypeCount];

  DataBuilder& Main(std::initializer_list<uint8_t> bytes) {
    main.insert(main.end(), bytes);
    return *this;
  }
  DataBuilder& Stream(PropType type, std::initializer_list<uint8_t> bytes) {
    auto& stream = streams[int(type)];
    stream.insert(stream.end(), bytes);
    return *this;
  }
  // Appends the value's four bytes in the machine's own order, as Build does for the sizes. Calls
  // for one type queue up in one stream, so they must follow the order in which the reader meets
  // the properties.
  DataBuilder& Int32(PropType type, int32_t value) {
    auto& stream = streams[int(type)];
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    stream.insert(stream.end(), bytes, bytes + 4);
    return *this;
  }
  // The last number is the length of all that precedes it. With two main bytes and no stream data,
  // the result is 2 bytes, 56 bytes of sizes and 4 bytes of length, 62 in all, and the last number
  // is 58. An empty stream adds no bytes but still has its zero in the table.
  Bytes Build() const {
    Bytes data = main;
    int32_t sizes[kPropTypeCount];
    for (int t = 0; t < kPropTypeCount; t++) {
      sizes[t] = int32_t(streams[t].size());
      data.insert(data.end(), streams[t].begin(), streams[t].end());
    }
    const auto* table = reinterpret_cast<const uint8_t*>(sizes);
    data.insert(data.end(), table, table + sizeof sizes);
    int32_t own = int32_t(data.size());
    data.insert(data.end(), reinterpret_cast<uint8_t*>(&own), reinterpret_cast<uint8_t*>(&own) + 4);
    return data;
  }
};

// Borrowed: memory the reader must leave as it is (strings and binaries copied
// out). Owned: a private copy read in place, as the runtime reads its project.
enum class Source { Borrowed, Owned };
constexpr Source kSources[] = {Source::Borrowed, Source::Owned};

// The stream is destroyed on return, so with owned data the tree itself has to keep the block
// alive. A ProjectFormatError passes through to the caller; on success the unique_ptr takes over
// the raw pointer that the reader returns.
std::unique_ptr<TKComponent> Read(const Bytes& data, Source source = Source::Borrowed) {
  auto stream = source == Source::Owned ? TKInputStream::CreateOwning(data)
                                        : TKInputStream::CreateFromMemory(data.data(), int64_t(data.size()));
  return std::unique_ptr<TKComponent>(TKBinaryReader(*stream).Read());
}

// Gives the text of the format error for borrowed data. A read that succeeds gives "no error",
// which then fails the caller's search and shows up in its failure message. Other exceptions are
// not caught and fail the test.
std::string ReadError(const Bytes& data) {
  try {
    Read(data);
  } catch (const ProjectFormatError& error) {
    return error.what();
  }
  return "no error";
}

// Counts the properties that take a presence bit, using a throwaway component that belongs to no
// list. Deriving the number keeps the tests right when a class gains or loses properties.
int NonTransientCount(int classId) {
  std::unique_ptr<TKComponent> probe(CreateComponent(classId, nullptr));
  int count = 0;
  for (TKProperty* property : probe->Properties()) count += property->Transient ? 0 : 1;
  return count;
}

TEST(ProjectReader, ComponentWithDefaultsTakesTwoMainStreamBytes) {
  // A logical group has two stored properties: one byte of clear presence bits.
  Bytes data = DataBuilder().Main({0, 0x00}).Build();
  EXPECT_EQ(data.size(), 2u + 60u);
  auto root = Read(data);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetClassId(), ClassId::TLogicalGroup);
  EXPECT_EQ(static_cast<TLogicalGroup*>(root.get())->Children->Count, 0);
}

// The filter stores ObjId alone, so the size is one class byte, the presence bytes, four bytes in
// the Integer stream and the 60-byte tail. The presence bytes round up: 9 stored properties need
// (9 + 7) / 8 = 2.
TEST(ProjectReader, PresenceBitsTakeOneByteForEachEightProperties) {
  std::unique_ptr<TKComponent> app(CreateComponent(kApplicationId, nullptr));
  const int stored = NonTransientCount(kApplicationId);
  // More than eight stored properties guarantee a second presence byte, which the check of
  // onlyId[2] relies on.
  ASSERT_GT(stored, 8);
  Bytes onlyId = WriteProject(*app, [](const TKComponent&, const TKProperty& p) { return p.PropId == 0; });
  EXPECT_EQ(onlyId.size(), size_t(1 + (stored + 7) / 8 + 4 + 60));
  EXPECT_EQ(onlyId[0], kApplicationId);
  EXPECT_EQ(onlyId[1], 0x01);
  EXPECT_EQ(onlyId[2], 0x00);
  EXPECT_NE(Read(onlyId), nullptr);
}

// A count up to 254 fits in one byte. From 255 on, that byte is the marker 255 and the count
// follows as two bytes, low byte first: 300 is written as 255, 44, 1, and 255 itself as 255, 255,
// 0.
TEST(ProjectReader, ListCountsUseAWideFormFrom255) {
  for (int children : {254, 255, 300}) {
    std::unique_ptr<TKComponent> root(CreateComponent(ClassId::TLogicalGroup, nullptr));
    auto* group = static_cast<TLogicalGroup*>(root.get());
    for (int i = 0; i < children; i++) CreateComponent(ClassId::TLogicalGroup, group->Children);
    Bytes data = WriteProject(*root, [](const TKComponent&, const TKProperty& p) { return p.PropId == 1; });
    // Class id, presence bits, then the count.
    if (children < 255) {
      EXPECT_EQ(data[2], children);
    } else {
      EXPECT_EQ(data[2], 255);
      EXPECT_EQ(data[3] | (data[4] << 8), children);
    }
    auto read = Read(data);
    EXPECT_EQ(static_cast<TLogicalGroup*>(read.get())->Children->Count, children);
  }
}

TEST(ProjectReader, ColorBytesAreScaledTo01) {
  std::unique_ptr<TKComponent> probe(CreateComponent(kApplicationId, nullptr));
  const TKProperty* clearColor = probe->Properties().GetByName("ClearColor");
  // Presence bits: ObjId clear, ..., ClearColor set; the bit's position counts
  // non-transient properties before it.
  int bit = 0;
  // Transient properties have no bit, so they must not advance the position. A property with nine
  // stored ones before it has bit 9, which is mask 0x02 in the second presence byte.
  for (TKProperty* property : probe->Properties()) {
    if (property == clearColor) break;
    bit += property->Transient ? 0 : 1;
  }
  DataBuilder builder;
  builder.Main({kApplicationId});
  Bytes bits(size_t((NonTransientCount(kApplicationId) + 7) / 8), 0);
  bits[size_t(bit / 8)] |= uint8_t(1 << (bit % 8));
  builder.main.insert(builder.main.end(), bits.begin(), bits.end());
  // Four bytes in the order r, g, b, a, each divided by 255, so 128 becomes about 0.50196.
  builder.Stream(PropType::Color, {255, 0, 128, 255});
  auto root = Read(builder.Build());
  auto* app = static_cast<TKApplication*>(root.get());
  EXPECT_FLOAT_EQ(app->ClearColor.r, 1.0f);
  EXPECT_FLOAT_EQ(app->ClearColor.g, 0.0f);
  EXPECT_NEAR(app->ClearColor.b, 0.50196, 1e-5);
  EXPECT_FLOAT_EQ(app->ClearColor.a, 1.0f);
}

// The state switch names a state that the text defines only further down. After reading, the
// reference is a real pointer, the ObjId that linked the two is back to 0, and each list is the
// owner of its elements.
TEST(ProjectReader, ForwardReferencesResolveAndIdsAreClearedAfterwards) {
  ProjectDocument document = ParseTextProject(R"({
    "class": "TKApplication",
    "OnUpdate": [ { "class": "TSetAppState", "State": "later" } ],
    "Content": [ { "class": "TAppState", "name": "later" } ]
  })");
  Bytes data = BuildBinaryProject(document);
  EXPECT_EQ(data[0], kApplicationId);
  auto root = Read(data);
  auto* app = static_cast<TKApplication*>(root.get());
  auto* setState = static_cast<TSetAppState*>(app->OnUpdate->At(0));
  EXPECT_EQ(setState->State, app->Content->At(0));
  EXPECT_EQ(app->Content->At(0)->ObjId, 0);
  EXPECT_EQ(app->OnUpdate->At(0)->OwnerList, app->OnUpdate);
}

// Records, at the moment AfterLoad runs, which component was loaded and the bits its reference
// held. The order in DefineProperties fixes the presence bits used below: ObjId is 0x01, Children
// 0x02 and Ref 0x04.
struct TLoadOrderProbe : TKComponent {
  TKComponentList* Children = nullptr;
  TKComponent* Ref = nullptr;
  // Shared by every instance and kept between tests, so clear it before a read. The pointers are
  // only good while the tree that was read is alive.
  static inline std::vector<std::pair<TLoadOrderProbe*, intptr_t>> loads;
  void DefineProperties(TKPropertyList& list) override {
    TKComponent::DefineProperties(list);
    list.AddComponentList("Children", Children);
    list.AddComponentRef("Ref", Ref);
  }
  void AfterLoad() override { loads.push_back({this, reinterpret_cast<intptr_t>(Ref)}); }
};

TEST(ProjectReader, ChildrenLoadBeforeParentsAndReferencesResolveLast) {
  // Class id 1 stands for the probe while this object lives. It is declared before the tree, so
  // the tree is destroyed first.
  testing::ScopedTestClass<TLoadOrderProbe> probe(1);
  TLoadOrderProbe::loads.clear();
  // Root: ObjId 1 and one child; the child refers to the root.
  Bytes data =
      DataBuilder().Main({1, 0x03, 1, 1, 0x04}).Int32(PropType::Integer, 1).Int32(PropType::ComponentRef, 1).Build();
  auto root = Read(data);
  // In the data, 0x03 gives the root its ObjId and Children, and 0x04 gives the child its Ref. The
  // Integer stream holds the root's id 1 and the ComponentRef stream holds the child's reference
  // to that id.
  auto* parent = static_cast<TLoadOrderProbe*>(root.get());
  auto* child = static_cast<TLoadOrderProbe*>(parent->Children->At(0));
  ASSERT_EQ(TLoadOrderProbe::loads.size(), 2u);
  EXPECT_EQ(TLoadOrderProbe::loads[0].first, child);
  EXPECT_EQ(TLoadOrderProbe::loads[0].second, 1) << "the raw id, not yet a pointer";
  EXPECT_EQ(TLoadOrderProbe::loads[1].first, parent);
  EXPECT_EQ(child->Ref, parent);
  EXPECT_EQ(parent->ObjId, 0);
  EXPECT_TRUE(parent->IsChanged) << "loading marks the tree changed so content refreshes";
}

TEST(ProjectReader, StringsAreUnmaskedAndCopiedOut) {
  std::unique_ptr<TKComponent> app(CreateComponent(kApplicationId, nullptr));
  static_cast<TKApplication*>(app.get())->Caption = "Hi\xff";
  Bytes data =
      WriteProject(*app, [](const TKComponent&, const TKProperty& p) { return std::strcmp(p.Name, "Caption") == 0; });
  // The masked text does not show in the data.
  EXPECT_EQ(std::search(data.begin(), data.end(), std::begin("Hi"), std::begin("Hi") + 2), data.end());
  // A separate copy to compare with, because a reader that unmasked text in place would change
  // data itself.
  const Bytes written = data;
  auto read = Read(data);
  EXPECT_EQ(data, written) << "borrowed memory is left as it was";
  data.assign(data.size(), 0);  // the tree keeps no pointer into the block
  EXPECT_STREQ(static_cast<TKApplication*>(read.get())->Caption, "Hi\xff");
}

// A project with strings, binaries of odd sizes (so that later ones lie at odd
// addresses) and a forward reference, read both ways.
Bytes ProjectWithStringsAndBinaries() {
  // The two files decode to the bytes 0 to 3 and 5 to 7. The bitmap named late is referred to from
  // inside its own Producers list, so the reference is met before that bitmap is complete.
  ProjectDocument document = ParseTextProject(R"({
    "class": "TKApplication", "Caption": "in place",
    "Content": [ { "class": "TBitmapFromFile", "BitmapFile": "AAECAw==" },
                 { "class": "TBitmapFromFile", "BitmapFile": "BQYH" },
                 { "class": "TKBitmap", "name": "late", "Producers": [ { "class": "TBitmapLoad", "Bitmap": "late" } ] } ],
    "OnLoaded": [ { "class": "TKExpression", "Expression": [ { "class": "TExpStringConstant", "Value": "text" } ] } ]
  })");
  return BuildBinaryProject(document);
}

// Strings and binaries are copies that outlive the tree. The addresses point at the tree's own
// values and tell where each one was kept.
struct ReadValues {
  std::vector<std::string> strings;
  std::vector<Bytes> binaries;
  std::vector<const void*> addresses;
};

// Null and empty strings and binaries of size zero are left out, so each recorded address has at
// least one byte of content behind it.
ReadValues ValuesOf(TKComponent& root) {
  ReadValues values;
  WalkTree(root, [&](TKComponent& component) {
    for (TKProperty* property : component.Properties()) {
      const PropertyValue value = GetProperty(component, *property);
      if (property->Type == PropType::String && value.String && *value.String) {
        values.strings.emplace_back(value.String);
        values.addresses.push_back(value.String);
      } else if (property->Type == PropType::Binary && value.Binary.Size > 0) {
        values.binaries.emplace_back(value.Binary.Data, value.Binary.Data + value.Binary.Size);
        values.addresses.push_back(value.Binary.Data);
      }
    }
  });
  return values;
}

// The copied tree supplies the expected values, then the same bytes are read in place and must
// give equal values at addresses inside the block.
TEST(ProjectReader, OwnedDataIsReadInPlaceAndKeptUntilTheTreeGoes) {
  const Bytes data = ProjectWithStringsAndBinaries();
  auto copied = Read(data, Source::Borrowed);
  const ReadValues expected = ValuesOf(*copied);
  ASSERT_EQ(expected.strings, (std::vector<std::string>{"in place", "text"}));
  ASSERT_EQ(expected.binaries, (std::vector<Bytes>{{0, 1, 2, 3}, {5, 6, 7}}));

  // Both counters cover more than this test's tree, so the checks compare against what they held
  // before.
  const size_t keptBefore = KeptProjectMemoryBytes(), blocksBefore = BinaryBlockCount();
  auto stream = TKInputStream::CreateOwning(data);
  // Taken now because the stream is gone when the addresses are compared.
  const uint8_t* start = stream->Memory;
  std::unique_ptr<TKComponent> inPlace(TKBinaryReader(*stream).Read());
  stream.reset();  // the tree, not the stream, keeps the memory
  const ReadValues read = ValuesOf(*inPlace);
  EXPECT_EQ(read.strings, expected.strings);
  EXPECT_EQ(read.binaries, expected.binaries);
  EXPECT_EQ(KeptProjectMemoryBytes(), keptBefore + data.size());
  for (const void* address : read.addresses) {
    const auto* at = static_cast<const uint8_t*>(address);
    ASSERT_TRUE(at >= start && at < start + data.size()) << "a value was copied out instead of kept in place";
    // The extent runs from the address to the end of the whole block, size table included. An
    // address 10 bytes into a block of 100 has an extent of 90.
    EXPECT_EQ(ProjectMemoryExtent(address), size_t(start + data.size() - at)) << "text drawing measures strings so";
  }
  EXPECT_EQ(BinaryBlockCount(), blocksBefore) << "project binaries are not counted blocks";
  // Destroying the tree releases the block: the kept total falls back to its baseline, and the old
  // start no longer belongs to any project memory.
  inPlace.reset();
  EXPECT_EQ(KeptProjectMemoryBytes(), keptBefore);
  EXPECT_EQ(ProjectMemoryExtent(start), 0u);
}

TEST(ProjectReader, FailedReadInPlaceKeepsNothing) {
  Bytes cut = ProjectWithStringsAndBinaries();
  // Dropping one byte near the front shifts everything behind it, and the length at the end now
  // claims one byte more than precedes it.
  cut.erase(cut.begin() + 3);
  const size_t keptBefore = KeptProjectMemoryBytes();
  EXPECT_THROW(Read(cut, Source::Owned), ProjectFormatError);
  EXPECT_EQ(KeptProjectMemoryBytes(), keptBefore);
}

// The message is a fragment that the error text must contain, not the whole text.
struct MalformedCase {
  const char* name;
  Bytes data;
  const char* message;
};

TEST(ProjectReader, MalformedDataIsReportedWithWhatAndWhere) {
  Bytes valid = DataBuilder().Main({0, 0x02, 1, 0, 0x00}).Build();
  // Shows that the handmade layout is accepted when intact: a group with one child that stores
  // nothing.
  ASSERT_NE(Read(valid), nullptr);
  // Each entry damages one thing. In "count past the end" the wide count is 65535 but only one
  // child, the bytes 0 and 0, follows, so the read stops at the second child's class id.
  const MalformedCase cases[] = {
      {"empty", {}, "too short"},
      {"table only", Bytes(60, 0), "too short"},
      {"unknown class", DataBuilder().Main({200, 0}).Build(), "unknown class id 200"},
      {"truncated bits", DataBuilder().Main({kApplicationId, 0}).Build(), "presence bits"},
      {"missing list count", DataBuilder().Main({0, 0x02}).Build(), "list count"},
      {"count past the end", DataBuilder().Main({0, 0x02, 255, 0xFF, 0xFF, 0, 0}).Build(), "class id"},
      {"missing stream", DataBuilder().Main({0, 0x01}).Build(), "no Integer stream"},
      {"short stream", DataBuilder().Main({0, 0x01}).Stream(PropType::Integer, {1, 0}).Build(), "Integer stream ends"},
      {"id out of range", DataBuilder().Main({0, 0x01}).Int32(PropType::Integer, 1 << 30).Build(), "out of range"},
      {"dangling reference", DataBuilder().Main({65, 0x02}).Int32(PropType::ComponentRef, 7).Build(), "object id 7"},
      {"unterminated string",
       [] {
         std::unique_ptr<TKComponent> app(CreateComponent(kApplicationId, nullptr));
         static_cast<TKApplication*>(app.get())->Caption = "abc";
         Bytes data = WriteProject(
             *app, [](const TKComponent&, const TKProperty& p) { return std::strcmp(p.Name, "Caption") == 0; });
         // Overwrite the string's terminator (the last byte before the size table).
         data[data.size() - 61] = 1;
         return data;
       }(),
       "no terminator"},
      {"stream sizes past the start",
       [] {
         Bytes data = DataBuilder().Main({0, 0}).Build();
         int32_t huge = 1000;
         // The table starts 60 bytes before the end with four bytes per type. The data is only 62
         // bytes long, so a stream of 1000 bytes would have to begin before it.
         std::memcpy(&data[data.size() - 60 + 4 * int(PropType::Float)], &huge, 4);
         return data;
       }(),
       "runs past the start"},
  };
  for (const MalformedCase& c : cases) {
    std::string message = ReadError(c.data);
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
  }
  EXPECT_NE(ReadError(DataBuilder().Main({200, 0}).Build()).find("offset 0"), std::string::npos);
}

// SetProperty puts the application into a field meant for a state, which a typed assignment would
// not allow. The reader has to compare the class of the target with that of the field when it
// resolves the id.
TEST(ProjectReader, ReferenceToTheWrongClassIsRefused) {
  std::unique_ptr<TKComponent> root(CreateComponent(kApplicationId, nullptr));
  auto* app = static_cast<TKApplication*>(root.get());
  auto* setState = Create<TSetAppState>(app->OnUpdate);
  // Only malformed data can do this: a state switch aimed at the application.
  PropertyValue wrongTarget;
  wrongTarget.Component = app;
  SetProperty(*setState, *setState->Properties().GetByName("State"), wrongTarget);
  // The filter writes ObjId only where it is nonzero, so the application gets an id for the
  // reference to name, and loses it again after writing.
  app->ObjId = 1;
  Bytes data =
      WriteProject(*app, [](const TKComponent& c, const TKProperty& p) { return p.PropId != 0 || c.ObjId != 0; });
  app->ObjId = 0;
  EXPECT_NE(ReadError(data).find("State cannot refer to a TKApplication"), std::string::npos) << ReadError(data);
}

// Passing means that nothing but a ProjectFormatError comes out. A damaged project may also read
// without error, for example when only a caption letter changed, and its tree is then destroyed at
// once.
TEST(ProjectReader, EveryTruncationAndCorruptionFailsCleanly) {
  ProjectDocument document = ParseTextProject(R"({
    "class": "TKApplication", "Caption": "truncate me", "ClearColor": [1, 0.5, 0, 1], "Camera": "cam",
    "Content": [ { "class": "TCamera", "name": "cam", "Position": [1, 2, 3] },
                 { "class": "TBitmapFromFile", "BitmapFile": "AAECAwQFBgcICQ==" } ]
  })");
  Bytes valid = BuildBinaryProject(document);
  for (Source source : kSources) {
    for (size_t length = 0; length < valid.size(); length++) {
      Bytes cut(valid.begin(), valid.begin() + long(length));
      try {
        Read(cut, source);
      } catch (const ProjectFormatError&) {
      }
    }
    // The fixed seed gives the same damage on each run and for both sources, so a failure can be
    // repeated.
    std::mt19937 random(1234);
    for (int round = 0; round < 2000; round++) {
      Bytes corrupt = valid;
      // The mask lies between 1 and 255 and is never 0, so each step changes the byte it hits.
      for (int flips = 0; flips < 3; flips++) corrupt[random() % corrupt.size()] ^= uint8_t(1 + random() % 255);
      try {
        Read(corrupt, source);
      } catch (const ProjectFormatError&) {
      }
    }
  }
}

// Each group holds exactly one child, ten levels beyond the limit. The innermost child is absent,
// so the depth has to be refused before the reader runs out of main stream bytes.
TEST(ProjectReader, DeepNestingIsRefusedNotOverflowed) {
  DataBuilder builder;
  for (int i = 0; i < kMaxNestingDepth + 10; i++) builder.Main({0, 0x02, 1});
  EXPECT_NE(ReadError(builder.Build()).find("nested deeper"), std::string::npos);
}

TEST(ProjectReader, UnreadableFileIsAnError) {
  EXPECT_THROW(TKInputStream::CreateFromFile("/nonexistent/voxa.dat"), ProjectFormatError);
  // A folder exists and on Linux can even be opened for reading; it is reading from it that fails.
  EXPECT_THROW(TKInputStream::CreateFromFile("/tmp"), ProjectFormatError);
}

}  // namespace
}  // namespace voxa
