// Checks run over the tables that pin each registered class to its id, its
// property list and the bytes its properties write.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/component.h"

namespace voxa::testing {

struct ClassRow {
  int Id;
  const char* Name;
  const std::type_info& Type;
  size_t Size;
  int PropertyCount;
  std::set<std::string> TransientNames;
};

// Name, type and size all come from the class itself, so a row cannot pair an id
// with one class and measure another. The last argument is the set of transient
// property names, `{}` for none.
#define VOXA_CLASS_ROW(id, T, count, ...) \
  ::voxa::testing::ClassRow { id, #T, typeid(T), sizeof(T), count, __VA_ARGS__ }

inline std::unique_ptr<TKComponent> Make(int classId) {
  return std::unique_ptr<TKComponent>(CreateComponent(classId, nullptr));
}

// Null when the id builds something other than a T.
template <class T>
std::unique_ptr<T> MakeAs() {
  return std::unique_ptr<T>(Create<T>());
}

inline const TKProperty& Prop(TKComponent& component, const char* name) {
  const TKProperty* property = GetProperties(component).GetByName(name);
  if (!property) throw std::runtime_error(std::string("no property ") + name);
  return *property;
}

// The id resolves to the named class, builds an instance of exactly that type,
// and the instance lists the expected number of properties under distinct names
// with exactly the listed ones transient.
inline void ExpectClassRow(const ClassRow& row) {
  TKComponentInfo* info = GetInfoById(row.Id);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->Name, row.Name);
  ASSERT_NE(info->ClassType, nullptr);
  EXPECT_TRUE(*info->ClassType == row.Type);

  auto component = Make(row.Id);
  ASSERT_NE(component, nullptr);
  EXPECT_TRUE(typeid(*component) == row.Type);
  const TKPropertyList& props = GetProperties(*component);
  EXPECT_EQ(props.Count, row.PropertyCount);
  std::set<std::string> names;
  std::set<std::string> transients;
  for (TKProperty* prop : props) {
    names.insert(prop->Name);
    if (prop->Transient) transients.insert(prop->Name);
  }
  EXPECT_EQ(names.size(), size_t(props.Count)) << "property names repeat";
  EXPECT_EQ(transients, row.TransientNames);
}

inline void ExpectClassRows(std::span<const ClassRow> rows) {
  for (const ClassRow& row : rows) {
    SCOPED_TRACE(row.Name);
    ExpectClassRow(row);
  }
}

// Scripts and the file format address properties by position.
inline void ExpectPropIdsFollowDeclarationOrder(std::span<const ClassRow> rows) {
  for (const ClassRow& row : rows) {
    SCOPED_TRACE(row.Name);
    auto component = Make(row.Id);
    ASSERT_NE(component, nullptr);
    const TKPropertyList& props = GetProperties(*component);
    for (int32_t i = 0; i < props.Count; ++i) EXPECT_EQ(props.At(i)->PropId, i) << props.At(i)->Name;
  }
}

// A property bound to the wrong member (a copy-paste slip) shows up as two
// properties sharing bytes, or as a field outside the object. A property may live
// outside the object only inside the given record, for a class whose instances
// all share one global record; without a record no property may.
inline void ExpectPropertiesOwnDistinctBytes(std::span<const ClassRow> rows, const void* externalRecord = nullptr,
                                             size_t externalRecordSize = 0) {
  struct Span {
    uintptr_t Start;
    uintptr_t End;
    const char* Name;
  };
  const auto recordStart = reinterpret_cast<uintptr_t>(externalRecord);
  for (const ClassRow& row : rows) {
    SCOPED_TRACE(row.Name);
    auto component = Make(row.Id);
    ASSERT_NE(component, nullptr);
    const auto objectStart = reinterpret_cast<uintptr_t>(component.get());
    std::vector<Span> spans;
    for (TKProperty* prop : GetProperties(*component)) {
      const auto start = reinterpret_cast<uintptr_t>(FieldAddress(*component, *prop));
      const uintptr_t end = start + PropertyCopyWidth(prop->Type);
      if (prop->ExternalAddress) {
        if (!externalRecord) {
          ADD_FAILURE() << prop->Name << " lives outside its object";
        } else {
          EXPECT_GE(start, recordStart) << prop->Name;
          EXPECT_LE(end, recordStart + externalRecordSize) << prop->Name;
        }
      } else {
        EXPECT_GE(start, objectStart) << prop->Name;
        EXPECT_LE(end, objectStart + row.Size) << prop->Name;
      }
      spans.push_back({start, end, prop->Name});
    }
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.Start != b.Start ? a.Start < b.Start : a.End < b.End; });
    for (size_t i = 1; i < spans.size(); ++i)
      EXPECT_LE(spans[i - 1].End, spans[i].Start) << spans[i].Name << " overlaps " << spans[i - 1].Name;
  }
}

// Each row names a class id, a PropId and the Name and Type expected there;
// `extraChecks(row, property)` adds the flags a table cares about.
template <class Rows, class ExtraChecks>
void ExpectPropertiesAtStoredPositions(const Rows& rows, ExtraChecks extraChecks) {
  for (const auto& row : rows) {
    TKComponentInfo* info = GetInfoById(row.ClassId);
    SCOPED_TRACE(std::string(info ? info->Name : "?") + "." + row.Name);
    auto component = Make(row.ClassId);
    ASSERT_NE(component, nullptr);
    const TKProperty* prop = GetProperties(*component).GetById(row.PropId);
    ASSERT_NE(prop, nullptr);
    EXPECT_STREQ(prop->Name, row.Name);
    EXPECT_EQ(prop->Type, row.Type);
    extraChecks(row, *prop);
  }
}

}  // namespace voxa::testing
