/*
 * Exercises the component core from the class table up to the managed heap: creation with
 * defaults, property access, owning lists, change flags, cloning, the running of commands and
 * producers, and garbage collection. Tests build a small tree, where the list given at creation
 * becomes the owner, do one thing to it and read back addresses, flags or counters. Test classes
 * take over a low class id through ScopedTestClass, declared before the components made from it so
 * that it outlives them. The managed heap belongs to the whole process, so tests that count its
 * blocks work with differences.
 */
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "app/application.h"
#include "core/behaviour.h"
#include "core/managed_heap.h"
#include "core/project_reader.h"
#include "tests/core/test_classes.h"
#include "tests/support/application.h"

namespace voxa {
namespace {

using testing::ScopedTestClass;
using testing::TTestCommand;
using testing::TTestContent;
using testing::TTestProducer;

using testing::NewApplication;

const TKProperty& Property(TKComponent& component, const char* name) {
  const TKProperty* property = component.Properties().GetByName(name);
  EXPECT_NE(property, nullptr) << name;
  return *property;
}

// Transient values a model draws when it is made: its creation number and its random value.
bool SetAtCreation(const TKComponentInfo& info, const TKProperty& property) {
  const std::string name = std::string(info.Name) + "." + property.Name;
  return property.Transient && (name == "TModel.ModelNumber" || name == "TModel.RandomValue");
}

TEST(Registry, EveryClassIdCreatesItsClassWithDefaults) {
  std::set<std::string> names;
  for (int id = 0; id < kClassCount; id++) {
    TKComponentInfo* info = GetInfoById(id);
    ASSERT_NE(info, nullptr) << "class id " << id << " is not registered";
    EXPECT_TRUE(names.insert(info->Name).second) << "duplicate class name " << info->Name;
    std::unique_ptr<TKComponent> component(CreateComponent(id, nullptr));
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(GetInfo(*component), info) << info->Name;
    EXPECT_EQ(int(component->GetClassId()), id);
    const TKPropertyList& properties = component->Properties();
    ASSERT_GE(properties.Count, 1);
    EXPECT_STREQ(properties.At(0)->Name, "ObjId");
    std::set<std::string> propertyNames;
    for (TKProperty* property : properties) {
      EXPECT_TRUE(propertyNames.insert(property->Name).second) << info->Name << "." << property->Name;
      // A property's id is its index in the list, inherited ones included.
      EXPECT_EQ(properties.At(property->PropId), property);
      PropertyValue value = GetProperty(*component, *property);
      if (property->Type == PropType::String) {
        // A string's declared default is null but a fresh field holds the empty string, so
        // IsDefaultValue would say no; the text is checked instead.
        EXPECT_STREQ(value.String, "") << info->Name << "." << property->Name;
      } else if (!property->ExternalAddress && !SetAtCreation(*info, *property)) {
        // A fresh component holds exactly its defaults.
        EXPECT_TRUE(IsDefaultValue(*property, value)) << info->Name << "." << property->Name;
      }
    }
  }
}

std::string UnqualifiedName(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle returns memory from malloc, hence std::free as the deleter, and null on
  // failure, in which case the raw name is used. Only the text after the last colon is kept, so
  // a::B yields B.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string text = status == 0 ? name.get() : type.name();
  return text.substr(text.rfind(':') == std::string::npos ? 0 : text.rfind(':') + 1);
}

// Each slot builds the C++ class named in the class table, so that an id can
// never load one class's data into another.
TEST(Registry, EveryClassIdBuildsTheClassOfItsName) {
  for (int id = 0; id < kClassCount; id++) {
    std::unique_ptr<TKComponent> component(CreateComponent(id, nullptr));
    ASSERT_NE(component, nullptr) << id;
    EXPECT_EQ(UnqualifiedName(typeid(*component)), GetInfoById(id)->Name) << "class id " << id;
  }
}

// Scripts and the reader write a property through its field's address: a
// property bound to the wrong member shows up as two properties sharing bytes or
// as a field outside its object. Properties on a shared record (the mixer's) lie
// outside the object but must not overlap either.
TEST(Registry, EveryPropertyOwnsDistinctBytes) {
  for (int id = 0; id < kClassCount; id++) {
    std::unique_ptr<TKComponent> component(CreateComponent(id, nullptr));
    TKComponentInfo* info = GetInfoById(id);
    SCOPED_TRACE(info->Name);
    const auto objectStart = reinterpret_cast<uintptr_t>(component.get());
    std::vector<std::pair<uintptr_t, const TKProperty*>> starts;
    for (TKProperty* property : component->Properties()) {
      const auto start = reinterpret_cast<uintptr_t>(FieldAddress(*component, *property));
      const uintptr_t end = start + uintptr_t(PropertyCopyWidth(property->Type));
      const bool inside = start >= objectStart && end <= objectStart + info->InstanceSize;
      // Both directions are checked: a field without an external address must lie inside, and one
      // with it must not.
      EXPECT_EQ(inside, property->ExternalAddress == nullptr) << property->Name;
      starts.push_back({start, property});
    }
    // Once sorted by address, comparing neighbours is enough, because if any two fields overlap
    // then some neighbouring pair does. An 8-byte field at 16 allows the next at 24; at 20, or at
    // 16 again, it fails.
    std::sort(starts.begin(), starts.end());
    for (size_t i = 1; i < starts.size(); i++) {
      const TKProperty& previous = *starts[i - 1].second;
      EXPECT_LE(starts[i - 1].first + uintptr_t(PropertyCopyWidth(previous.Type)), starts[i].first)
          << starts[i].second->Name << " overlaps " << previous.Name;
    }
  }
}

TEST(Registry, PropertyListsAreBuiltOncePerClass) {
  auto first = NewApplication();
  auto second = NewApplication();
  // Addresses are compared, not contents: both ways of asking, through two objects, must reach one
  // list.
  EXPECT_EQ(&first->Properties(), &second->Properties());
  EXPECT_EQ(&GetProperties(*second), &first->Properties());
}

TEST(Component, ObjIdIsPropertyZeroAndOwnPropertiesFollow) {
  std::unique_ptr<TKComponent> group(CreateComponent(ClassId::TLogicalGroup, nullptr));
  const TKPropertyList& properties = group->Properties();
  ASSERT_EQ(properties.Count, 2);
  EXPECT_STREQ(properties.At(0)->Name, "ObjId");
  EXPECT_TRUE(properties.At(0)->NoClone);
  EXPECT_EQ(properties.At(1)->PropId, 1);
  EXPECT_STREQ(properties.At(1)->Name, "Children");
}

TEST(Component, NonZeroDefaultsAreAppliedAndMarkAncestorsChanged) {
  auto app = NewApplication();
  EXPECT_EQ(app->AmbientLightColor.r, 0.4f);
  EXPECT_EQ(app->AmbientLightColor.a, 1.0f);
  EXPECT_EQ(app->EscapeToQuit, 255);
  EXPECT_TRUE(app->IsChanged);

  auto* group = Create<TLogicalGroup>(app->Content);
  app->IsChanged = false;
  app->Content->IsChanged = false;
  auto* quiet = CreateComponent(ClassId::TLogicalGroup, group->Children);
  EXPECT_FALSE(quiet->IsChanged) << "all-zero defaults mark nothing";
  EXPECT_FALSE(app->IsChanged);

  // An application has non-zero defaults, so applying them marks it, and the mark climbs through
  // list and owner in turn: Children, group, Content, app.
  TKComponent* nested = CreateComponent(ClassId::TKApplication, group->Children);
  EXPECT_TRUE(nested->IsChanged);
  EXPECT_TRUE(group->Children->IsChanged);
  EXPECT_TRUE(group->IsChanged);
  EXPECT_TRUE(app->Content->IsChanged);
  EXPECT_TRUE(app->IsChanged);
}

TEST(Component, StringFieldsStartEmptyNotNull) {
  auto app = NewApplication();
  const TKProperty& caption = Property(*app, "Caption");
  PropertyValue value = GetProperty(*app, caption);
  ASSERT_NE(value.String, nullptr);
  EXPECT_STREQ(value.String, "");
  EXPECT_FALSE(IsDefaultValue(caption, value));
  value.String = nullptr;
  EXPECT_TRUE(IsDefaultValue(caption, value));
}

TEST(Component, IsDefaultValueFollowsEachTypesComparison) {
  auto app = NewApplication();
  struct Case {
    const char* property;
    // Each case starts from the property's default and changes it in place, so an empty function
    // tests the default itself.
    void (*set)(PropertyValue&);
    bool isDefault;
  };
  // Colours are compared by their bits, so -0.0f differs from 0 by its sign bit. Floats and
  // vectors are compared as numbers, where the two are equal and NaN equals nothing. EscapeToQuit
  // compares as a truth value, so 1 matches 255.
  const Case cases[] = {
      {"EscapeToQuit", [](PropertyValue& v) { v.Byte = 1; }, true},  // 255 by default; any non-zero is true
      {"EscapeToQuit", [](PropertyValue& v) { v.Byte = 0; }, false},
      {"ClearColor", [](PropertyValue& v) { v.Floats[2] = -0.0f; }, false},  // bit for bit
      {"ClearColor", [](PropertyValue&) {}, true},
      {"CustomViewportRatio", [](PropertyValue& v) { v.Float = -0.0f; }, true},  // as floats
      {"CameraRotation", [](PropertyValue& v) { v.Vec3.y = -0.0f; }, true},
      {"CameraPosition",
       [](PropertyValue& v) {
         v.Vec3 = {0, 0, 10};
       },
       true},
      {"CameraPosition",
       [](PropertyValue& v) {
         v.Vec3 = {0, 0, 9};
       },
       false},
      {"RenderPasses", [](PropertyValue& v) { v.Integer = 1; }, true},
      {"ScreenMode", [](PropertyValue& v) { v.Byte = 3; }, false},
      {"FOV", [](PropertyValue& v) { v.Float = NAN; }, false},
      {"Camera", [](PropertyValue& v) { v.Component = nullptr; }, true},
  };
  for (const Case& c : cases) {
    const TKProperty& property = Property(*app, c.property);
    PropertyValue value = property.DefaultValue;
    c.set(value);
    EXPECT_EQ(IsDefaultValue(property, value), c.isDefault) << c.property;
  }
}

TEST(Component, SetPropertyLeavesListsAloneAndMarksChanged) {
  auto app = NewApplication();
  app->IsChanged = false;
  TKComponentList* content = app->Content;
  PropertyValue value;
  // A component owns the lists made with it, so writing a list property is ignored, and a null
  // here must not replace the pointer. The write still counts as a change.
  value.List = nullptr;
  SetProperty(*app, Property(*app, "Content"), value);
  EXPECT_EQ(app->Content, content);
  EXPECT_TRUE(app->IsChanged);
}

TEST(Component, DestroyingAComponentTakesItOutOfItsListAndDestroysItsLists) {
  ScopedTestClass<TTestContent> content(1);
  auto app = NewApplication();
  TTestContent* first = content.Create(app->Content);
  TTestContent* second = content.Create(app->Content);
  content.Create(first->Producers);
  // The destructor removes the component from its owner list, so the second moves down to index 0
  // and no dangling entry is left for the application to destroy again.
  delete first;
  ASSERT_EQ(app->Content->Count, 1);
  EXPECT_EQ(app->Content->At(0), second);
  EXPECT_EQ(second->OwnerList, app->Content);
}

TEST(Component, GetAppFindsTheApplicationThroughOwnerLists) {
  auto app = NewApplication();
  auto* group = Create<TLogicalGroup>(app->OnUpdate);
  // The search climbs from leaf through group->Children to group, then through OnUpdate to the
  // application. A component without an owner list ends the search with null.
  TKComponent* leaf = CreateComponent(ClassId::TLogicalGroup, group->Children);
  EXPECT_EQ(leaf->GetApp(), app.get());
  EXPECT_EQ(app->GetApp(), app.get());
  std::unique_ptr<TKComponent> loose(CreateComponent(ClassId::TLogicalGroup, nullptr));
  EXPECT_EQ(loose->GetApp(), nullptr);
}

TEST(ArrayList, SwapRemoveMovesTheLastItemIntoTheGap) {
  // The argument makes a list that does not own its items, which is required for addresses of
  // locals.
  TKArrayList list(true);
  int a, b, c;
  list.Add(&a);
  list.Add(&b);
  list.Add(&c);
  // From a, b, c this gives c, b: quicker than closing the gap, but the order changes. RemoveAt(0)
  // then leaves b.
  list.SwapRemove(0);
  ASSERT_EQ(list.Count, 2);
  EXPECT_EQ(list.Get(0), &c);
  EXPECT_EQ(list.Get(1), &b);
  list.RemoveAt(0);
  EXPECT_EQ(list.Get(0), &b);
  EXPECT_EQ(list.IndexOf(&a), -1);
}

TEST(ArrayList, GrowsByTheDocumentedSteps) {
  TKArrayList list(true);
  std::vector<int32_t> capacities;
  for (int i = 0; i < 200; i++) {
    list.Add(nullptr);
    if (capacities.empty() || capacities.back() != list.Capacity) capacities.push_back(list.Capacity);
  }
  // Capacity grows by 4 up to 12, by 16 up to 76, and after that by a quarter rounded down: 76 +
  // 19 = 95, 95 + 23 = 118. The last step, 228, has room for all 200 items.
  EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 95, 118, 147, 183, 228}));
}

TEST(ArrayList, OwningListDestroysWhatItRemoves) {
  struct Tracked : TObject {
    int* destroyed;
    explicit Tracked(int* d) : destroyed(d) {}
    ~Tracked() override { ++*destroyed; }
  };
  int destroyed = 0;
  {
    // By default the list owns its items: SwapRemove destroys one at once, and leaving the block
    // destroys the other two.
    TKArrayList owning;
    owning.Add(new Tracked(&destroyed));
    owning.Add(new Tracked(&destroyed));
    owning.Add(new Tracked(&destroyed));
    owning.SwapRemove(0);
    EXPECT_EQ(destroyed, 1);
  }
  EXPECT_EQ(destroyed, 3);
}

// A caller's broken promise stops the program where it happened, naming the
// place, instead of reading outside the list.
TEST(ArrayListDeathTest, MisuseAbortsWithItsPlaceAndReason) {
  // This style starts the test program afresh for each death check, which does not depend on what
  // threads the parent has running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TKArrayList list(true);
  int a, b;
  list.Add(&a);
  EXPECT_DEATH(list.Remove(&b), "component\\.cpp:[0-9]+: assertion failed: removing an item that is not in the list");
  EXPECT_DEATH(list.SwapRemoveItem(&b), "not in the list");
  EXPECT_DEATH(list.Get(1), "list index out of range");
  EXPECT_DEATH(list.Set(-1, &b), "list index out of range");
  // The dying statements run in a child process, so the list here still holds its one item; this
  // Pop empties it for the check that follows.
  list.Pop();
  EXPECT_DEATH(list.Pop(), "Pop of an empty list");
}

TEST(RegistryDeathTest, SlotsOutsideTheClassTableAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(ExchangeClassInfo(kClassCount, nullptr), "class id out of range");
  EXPECT_DEATH(RegisterClass(uint8_t(kClassCount), "TBeyond", typeid(TKComponent), sizeof(TKComponent),
                             [] { return new TKComponent(); }),
               "class id out of range");
}

TEST(ManagedHeapDeathTest, RemovingARootNeverAddedAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static void* field = nullptr;
  EXPECT_DEATH(RemoveManagedRoot(&field), "removing a managed root that was never added");
}

// Cloning ---------------------------------------------------------------------

TEST(Clone, ReferencesInsideTheTreeFollowTheCopy) {
  auto app = NewApplication();
  auto* outside = Create<TAppState>(app->Content);
  auto* group = Create<TLogicalGroup>(app->Content);
  auto* sibling = Create<TAppState>(group->Children);
  auto* toSibling = Create<TSetAppState>(group->Children);
  auto* toOutside = Create<TSetAppState>(group->Children);
  // One reference points inside the tree being cloned and one outside it; the first must be
  // redirected to the copied sibling, the second kept as it is.
  toSibling->State = sibling;
  toOutside->State = outside;
  sibling->ModelUpdatesEnabled = 0;

  std::unique_ptr<TKComponent> copy(Clone(*group));
  auto* copiedGroup = static_cast<TLogicalGroup*>(copy.get());
  ASSERT_EQ(copiedGroup->Children->Count, 3);
  auto* copiedSibling = static_cast<TAppState*>(copiedGroup->Children->At(0));
  EXPECT_NE(copiedSibling, sibling);
  EXPECT_EQ(copiedSibling->ModelUpdatesEnabled, 0);
  EXPECT_EQ(static_cast<TSetAppState*>(copiedGroup->Children->At(1))->State, copiedSibling);
  EXPECT_EQ(static_cast<TSetAppState*>(copiedGroup->Children->At(2))->State, outside);
  // The copy has no owner list, so it belongs to the caller, yet it knows the application of its
  // source.
  EXPECT_EQ(copy->App, app.get());
  EXPECT_EQ(copy->OwnerList, nullptr);
  for (TKComponent* c : {static_cast<TKComponent*>(group), static_cast<TKComponent*>(sibling),
                         static_cast<TKComponent*>(toSibling), copy.get()})
    EXPECT_EQ(c->ObjId, 0);
}

TEST(Clone, IntoADestinationKeepsItsValuesWhereTheSourceHasDefaults) {
  auto source = NewApplication();
  auto destination = NewApplication();
  source->FOV = 60;
  source->ClipFar = 100;  // the default: the destination keeps its own
  destination->ClipFar = 500;
  destination->FOV = 30;
  CreateComponent(ClassId::TLogicalGroup, destination->Content);
  auto* sourceChild = CreateComponent(ClassId::TAppState, source->Content);

  // FOV is 60 in the source, not its default, so it replaces 30; ClipFar is the default 100 there,
  // so 500 stays. Lists are added to rather than replaced: the copied TAppState comes after the
  // group already present.
  TKComponent* result = Clone(*source, destination.get());
  EXPECT_EQ(result, destination.get());
  EXPECT_EQ(destination->FOV, 60);
  EXPECT_EQ(destination->ClipFar, 500);
  ASSERT_EQ(destination->Content->Count, 2);
  EXPECT_EQ(destination->Content->At(0)->GetClassId(), ClassId::TLogicalGroup);
  EXPECT_EQ(destination->Content->At(1)->GetClassId(), ClassId::TAppState);
  EXPECT_NE(destination->Content->At(1), sourceChild);
}

struct TCountingLoad : TKComponent {
  static inline int loads = 0;
  void AfterLoad() override { loads++; }
};

TEST(Clone, CallsAfterLoadOnEveryCopy) {
  ScopedTestClass<TCountingLoad> counting(2);
  std::unique_ptr<TKComponent> group(CreateComponent(ClassId::TLogicalGroup, nullptr));
  counting.Create(static_cast<TLogicalGroup*>(group.get())->Children);
  counting.Create(static_cast<TLogicalGroup*>(group.get())->Children);
  // Reset after the originals are made, so only the clone's calls count: one for each of the two
  // copied children.
  TCountingLoad::loads = 0;
  std::unique_ptr<TKComponent> copy(Clone(*group));
  EXPECT_EQ(TCountingLoad::loads, 2);
}

// Core behaviour --------------------------------------------------------------

TEST(Behaviour, LogicalGroupExecutesCommandsAndUpdatesTheRest) {
  ScopedTestClass<TTestCommand> command(1);
  ScopedTestClass<TTestContent> content(2);
  std::unique_ptr<TKComponent> owner(CreateComponent(ClassId::TLogicalGroup, nullptr));
  auto* group = static_cast<TLogicalGroup*>(owner.get());
  TTestCommand* c = command.Create(group->Children);
  TTestContent* d = content.Create(group->Children);
  // Execute runs a command and updates anything else; Update passes over commands, so the command
  // stays at 1 while the content reaches 2.
  group->Execute();
  EXPECT_EQ(c->Executed, 1);
  EXPECT_EQ(d->Updated, 1);
  group->Update();
  EXPECT_EQ(c->Executed, 1);
  EXPECT_EQ(d->Updated, 2);
}

struct RefreshFixture : ::testing::Test {
  ScopedTestClass<TTestContent> content{1};
  ScopedTestClass<TTestProducer> producer{2};
  RefreshFixture() { TTestProducer::ContentClassId = 1; }
};

TEST_F(RefreshFixture, ContentTakesOverTheTopmostResult) {
  std::unique_ptr<TTestContent> target(content.Create());
  // Producers run in list order and push their results, so the last one's, 3, is on top.
  for (int value : {1, 2, 3}) producer.Create(target->Producers)->Value = value;
  target->RefreshFromProducers();
  EXPECT_EQ(target->Value, 3);
  // A finished refresh leaves the content and its producer list unmarked, and the two globals back
  // at null.
  EXPECT_FALSE(target->IsChanged);
  EXPECT_FALSE(target->Producers->IsChanged);
  EXPECT_EQ(CurrentContent, nullptr);
  EXPECT_EQ(ProducerStack, nullptr);
}

TEST_F(RefreshFixture, EmptyProducerListKeepsTheData) {
  std::unique_ptr<TTestContent> target(content.Create());
  target->Value = 7;
  // Marked by hand to show that the refresh clears the flag even with nothing to produce, without
  // touching the value.
  target->Change();
  target->RefreshFromProducers();
  EXPECT_EQ(target->Value, 7);
  EXPECT_FALSE(target->IsChanged);
}

TEST_F(RefreshFixture, NestedRefreshRestoresTheOuterContext) {
  std::unique_ptr<TTestContent> outer(content.Create());
  std::unique_ptr<TTestContent> inner(content.Create());
  producer.Create(inner->Producers)->Value = 5;
  producer.Create(outer->Producers)->Value = 1;
  TTestProducer* second = producer.Create(outer->Producers);
  second->Value = 2;
  // While the second producer runs it refreshes inner, with the outer result 1 already on the
  // stack. The inner refresh needs its own content and stack and must put the outer ones back, or
  // outer would end with the wrong data.
  second->Nested = inner.get();
  outer->RefreshFromProducers();
  EXPECT_EQ(inner->Value, 5);
  EXPECT_EQ(second->SeenContent, outer.get());
  EXPECT_EQ(second->SeenStackCount, 1) << "the outer stack keeps the first producer's result";
  EXPECT_EQ(outer->Value, 2);
}

TEST(Behaviour, StateUpdateRunsOnUpdateThenOnRenderOnly) {
  ScopedTestClass<TTestCommand> command(1);
  std::unique_ptr<TKComponent> owner(CreateComponent(ClassId::TAppState, nullptr));
  auto* state = static_cast<TStateBase*>(owner.get());
  TTestCommand* onUpdate = command.Create(state->OnUpdate);
  TTestCommand* onRender = command.Create(state->OnRender);
  TTestCommand* onStart = command.Create(state->OnStart);
  TTestCommand* onLeave = command.Create(state->OnLeave);
  state->Update();
  EXPECT_EQ(onUpdate->Executed, 1);
  EXPECT_EQ(onRender->Executed, 0) << "OnRender is updated, not executed";
  EXPECT_EQ(onStart->Executed, 0);
  EXPECT_EQ(onLeave->Executed, 0);
}

// Managed heap ----------------------------------------------------------------

TEST(ManagedHeap, UnreachableBlocksAreFreedAndRootsKeepTheirs) {
  // Clears garbage from earlier tests, which would otherwise be freed midway and spoil the counts.
  CollectGarbage();
  const int before = ManagedCount();
  static void* root = nullptr;
  AddManagedRoot(&root);
  void* kept = ManagedAlloc(16);
  void* dropped = ManagedAlloc(16);
  root = kept;
  (void)dropped;
  EXPECT_EQ(ManagedCount(), before + 2);
  // The local pointer dropped does not save its block; this collection goes by registered roots,
  // not by the stack.
  CollectGarbage();
  EXPECT_EQ(ManagedCount(), before + 1);

  root = static_cast<char*>(kept) + 1;  // a pointer into the middle keeps nothing
  CollectGarbage();
  EXPECT_EQ(ManagedCount(), before);
  RemoveManagedRoot(&root);
}

struct TrackedObject : TObject {
  static inline int destroyed = 0;
  ~TrackedObject() override { destroyed++; }
};

TEST(ManagedHeap, OverwrittenRootFreesTheOldStringAndObjectsAreDestroyed) {
  auto app = NewApplication();
  auto* first = static_cast<char*>(ManagedAlloc(8));
  std::strcpy(first, "first");
  // The application's string field acts as a root: the string survives the collection, while the
  // object, held by nothing, is destroyed.
  app->Caption = first;
  ManagedAddObject(new TrackedObject());
  CollectGarbage();
  EXPECT_EQ(TrackedObject::destroyed, 1);
  const int withCaption = ManagedCount();

  // EmptyString is not a managed block, so the only change in the count is the old caption.
  app->Caption = EmptyString;
  CollectGarbage();
  EXPECT_EQ(ManagedCount(), withCaption - 1);
}

struct FlaggedObject : TObject {
  bool* destroyed;
  explicit FlaggedObject(bool* flag) : destroyed(flag) {}
  ~FlaggedObject() override { *destroyed = true; }
};

TEST(ManagedHeap, UnderGcStressObjectsNoRootHoldsAreFreedAtTheNextAllocation) {
  if (!kGcStress) GTEST_SKIP() << "built without VOXA_GC_STRESS";
  static void* root = nullptr;
  // Static because the rooted object outlives this test: once its root is removed a later
  // collection destroys it and writes through the pointer to this flag.
  static bool rootedDestroyed = false;
  constexpr int kUnrooted = 64;
  AddManagedRoot(&root);
  // Made on another thread, so that this thread's stack, which the stress
  // collection scans conservatively, holds no copies of the pointers.
  std::thread([] {
    auto* rooted = new FlaggedObject(&rootedDestroyed);
    root = rooted;
    ManagedAddObject(rooted);
    for (int i = 0; i < kUnrooted; i++) ManagedAddObject(new TrackedObject());
  }).join();
  // Taken after the join, when the 64 objects must still be alive; had adding them freed any
  // number already, the difference below would fall short of 60.
  const int destroyed = TrackedObject::destroyed;
  ManagedAlloc(4);
  // A stale word on the stack may still keep one or two alive.
  EXPECT_GE(TrackedObject::destroyed - destroyed, kUnrooted - 4);
  EXPECT_FALSE(rootedDestroyed);
  RemoveManagedRoot(&root);
}

TEST(ManagedHeap, SecondCollectionWithoutAllocationsIsANoOp) {
  static void* root = nullptr;
  AddManagedRoot(&root);
  CollectGarbage();
  CollectGarbage();
  root = ManagedAlloc(4);
  CollectGarbage();
  const int count = ManagedCount();
  root = nullptr;  // unreachable now, but nothing was allocated since the last run
  CollectGarbage();
  EXPECT_EQ(ManagedCount(), count);
  // The new block is not rooted either, so the next collection frees it along with the old one:
  // count + 1 - 2 = count - 1.
  ManagedAlloc(4);
  CollectGarbage();
  EXPECT_EQ(ManagedCount(), count - 1);
  RemoveManagedRoot(&root);
}

}  // namespace
}  // namespace voxa
