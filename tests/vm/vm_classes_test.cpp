#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "core/component.h"
#include "core/threads.h"
#include "vm/commands.h"
#include "vm/expressions.h"
#include "vm/external_library.h"
#include "vm/variables.h"

namespace voxa {
namespace {

template <class T>
std::unique_ptr<T> MakeAs(int classId) {
  TKComponent* component = CreateComponent(classId, nullptr);
  T* typed = dynamic_cast<T*>(component);
  if (!typed) delete component;
  return std::unique_ptr<T>(typed);
}

const TKProperty& Prop(TKComponent& component, const char* name) {
  const TKProperty* property = GetProperties(component).GetByName(name);
  if (!property) throw std::runtime_error(std::string("no property ") + name);
  return *property;
}

struct ClassRow {
  int Id;
  const char* Name;
  const std::type_info& Type;
  int PropertyCount;
  std::set<std::string> TransientNames;
};

const ClassRow kClasses[] = {
    {57, "TRepeat", typeid(TRepeat), 5, {"Iteration"}},
    {58, "TCondition", typeid(TCondition), 4, {}},
    {59, "TKeyPress", typeid(TKeyPress), 6, {"KeyIndex"}},
    {60, "TRefreshContent", typeid(TRefreshContent), 2, {}},
    {61, "TKTimer", typeid(TKTimer), 5, {"ElapsedTime"}},
    {62, "TWebOpen", typeid(TWebOpen), 5, {"ResultString"}},
    {66, "TCallComponent", typeid(TCallComponent), 2, {}},
    {68, "TKExpression", typeid(TKExpression), 2, {}},
    {69, "TExpConstantFloat", typeid(TExpConstantFloat), 2, {}},
    {70, "TExpConstantInt", typeid(TExpConstantInt), 2, {}},
    {71, "TExpOpBinaryFloat", typeid(TExpOpBinaryFloat), 2, {}},
    {72, "TExpOpBinaryInt", typeid(TExpOpBinaryInt), 2, {}},
    {73, "TExpJump", typeid(TExpJump), 4, {}},
    {74, "TDefineVariable", typeid(TDefineVariable), 8,
     {"FloatValue", "IntValue", "StringValue", "ComponentValue", "ByteValue", "PointerValue"}},
    {75, "TExpFuncCall", typeid(TExpFuncCall), 2, {}},
    {76, "TExpExternalFuncCall", typeid(TExpExternalFuncCall), 5, {}},
    {77, "TExpArrayGetElement", typeid(TExpArrayGetElement), 1, {}},
    {78, "TExpStackFrame", typeid(TExpStackFrame), 2, {}},
    {79, "TExpAccessLocal", typeid(TExpAccessLocal), 3, {}},
    {80, "TExpReturn", typeid(TExpReturn), 5, {}},
    {81, "TExpMisc", typeid(TExpMisc), 2, {}},
    {82, "TExpUserFuncCall", typeid(TExpUserFuncCall), 3, {}},
    {83, "TExpConvert", typeid(TExpConvert), 2, {}},
    {84, "TExpAssign4", typeid(TExpAssign4), 1, {}},
    {85, "TExpAssign1", typeid(TExpAssign1), 1, {}},
    {86, "TExpAssignPointer", typeid(TExpAssignPointer), 1, {}},
    {87, "TExpStringConstant", typeid(TExpStringConstant), 2, {}},
    {88, "TExpStringConCat", typeid(TExpStringConCat), 1, {}},
    {89, "TExpPointerFuncCall", typeid(TExpPointerFuncCall), 2, {}},
    {90, "TExpLoadComponent", typeid(TExpLoadComponent), 2, {}},
    {91, "TExpLoadPropOffset", typeid(TExpLoadPropOffset), 2, {}},
    {92, "TExpLoadModelDefined", typeid(TExpLoadModelDefined), 2, {}},
    {93, "TExpAddToPointer", typeid(TExpAddToPointer), 1, {}},
    {94, "TExpInvokeComponent", typeid(TExpInvokeComponent), 5, {"Instances"}},
    {95, "TExpInitLocalArray", typeid(TExpInitLocalArray), 7, {}},
    {96, "TExpMat4FuncCall", typeid(TExpMat4FuncCall), 2, {}},
    {97, "TExpGetRawMemElement", typeid(TExpGetRawMemElement), 2, {}},
    {98, "TExpArrayUtil", typeid(TExpArrayUtil), 3, {}},
    {99, "TExpSwitchTable", typeid(TExpSwitchTable), 5, {}},
    {100, "TDefineConstant", typeid(TDefineConstant), 6, {}},
    {101, "TDefineArray", typeid(TDefineArray), 8, {}},
    {102, "TKLibrary", typeid(TKLibrary), 4, {}},
    {103, "TKExternalLibrary", typeid(TKExternalLibrary), 5, {}},
    {118, "TKThreadComponent", typeid(TKThreadComponent), 2, {}},
};

TEST(VmClassesTest, IdsMapToTheirClassesWithTheExpectedPropertyCountAndTransients) {
  for (const ClassRow& row : kClasses) {
    SCOPED_TRACE(row.Name);
    TKComponentInfo* info = GetInfoById(row.Id);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->Name, row.Name);
    ASSERT_TRUE(*info->ClassType == row.Type);

    std::unique_ptr<TKComponent> component(CreateComponent(row.Id, nullptr));
    const TKPropertyList& properties = GetProperties(*component);
    EXPECT_EQ(properties.Count, row.PropertyCount);
    std::set<std::string> transients;
    for (TKProperty* property : properties)
      if (property->Transient) transients.insert(property->Name);
    EXPECT_EQ(transients, row.TransientNames);
  }
}

// Compiled code writes operands and variables through PropId-resolved offsets;
// two properties sharing storage would corrupt each other silently.
TEST(VmClassesTest, PropIdsFollowDeclarationOrderAndFieldsDoNotOverlap) {
  for (const ClassRow& row : kClasses) {
    SCOPED_TRACE(row.Name);
    std::unique_ptr<TKComponent> component(CreateComponent(row.Id, nullptr));
    const TKPropertyList& properties = GetProperties(*component);
    for (int32_t i = 0; i < properties.Count; ++i) {
      const TKProperty& a = *properties.At(i);
      EXPECT_EQ(a.PropId, i) << a.Name;
      for (int32_t j = 0; j < i; ++j) {
        const TKProperty& b = *properties.At(j);
        bool disjoint = a.Offset + PropertyCopyWidth(a.Type) <= b.Offset ||
                        b.Offset + PropertyCopyWidth(b.Type) <= a.Offset;
        EXPECT_TRUE(disjoint) << a.Name << " overlaps " << b.Name;
      }
    }
  }
}

TEST(VmClassesTest, OperandsDeclaredByIntermediateBasesComeRightAfterObjId) {
  struct Row {
    int Id;
    const char* Name;
    int PropId;
    PropType Type;
  };
  const Row rows[] = {
      {71, "Kind", 1, PropType::Byte},          {72, "Kind", 1, PropType::Byte},
      {75, "FunctionId", 1, PropType::Byte},    {89, "FunctionId", 1, PropType::Byte},
      {96, "FunctionId", 1, PropType::Byte},    {74, "VariableType", 1, PropType::Byte},
      {74, "FloatValue", 2, PropType::Float},   {100, "VariableType", 1, PropType::Byte},
      {100, "FloatValue", 2, PropType::Float},  {101, "VariableType", 1, PropType::Byte},
      {101, "Dimensions", 2, PropType::Byte},
  };
  for (const Row& row : rows) {
    std::unique_ptr<TKComponent> component(CreateComponent(row.Id, nullptr));
    ASSERT_NE(component, nullptr);
    const TKProperty& property = Prop(*component, row.Name);
    EXPECT_EQ(property.PropId, row.PropId) << row.Id << " " << row.Name;
    EXPECT_EQ(property.Type, row.Type) << row.Id << " " << row.Name;
  }
}

TEST(VmClassesTest, VariableValuesAreRuntimeOnlyAndStringsAndArraysAreRoots) {
  auto variable = MakeAs<TDefineVariable>(74);
  ASSERT_NE(variable, nullptr);
  const TKProperty& pointer = Prop(*variable, "PointerValue");
  EXPECT_EQ(pointer.PropId, 7);
  EXPECT_EQ(pointer.Type, PropType::Pointer);
  EXPECT_TRUE(pointer.ManagedRoot);
  EXPECT_TRUE(Prop(*variable, "StringValue").ManagedRoot);
  EXPECT_EQ(Prop(*variable, "ComponentValue").Type, PropType::ComponentRef);
  EXPECT_EQ(variable->StringValue, EmptyString);

  // Constants carry their values in the project and have no reference kinds.
  auto constant = MakeAs<TDefineConstant>(100);
  ASSERT_NE(constant, nullptr);
  EXPECT_EQ(Prop(*constant, "StringValue").PropId, 4);
  EXPECT_EQ(Prop(*constant, "ByteValue").PropId, 5);
  EXPECT_EQ(Prop(*constant, "ByteValue").Type, PropType::Byte);

  auto array = MakeAs<TDefineArray>(101);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(Prop(*array, "Persistent").Type, PropType::Boolean);
  EXPECT_EQ(Prop(*array, "Values").PropId, 7);
  EXPECT_EQ(Prop(*array, "Values").Type, PropType::Binary);
}

TEST(VmClassesTest, InstructionOperandsWithReferencesListsAndBinaries) {
  auto ret = MakeAs<TExpReturn>(80);
  ASSERT_NE(ret, nullptr);
  EXPECT_EQ(Prop(*ret, "HasFrame").Type, PropType::Boolean);
  EXPECT_EQ(Prop(*ret, "ArgumentCount").PropId, 3);
  EXPECT_EQ(Prop(*ret, "Library").PropId, 4);
  EXPECT_EQ(Prop(*ret, "Library").Type, PropType::ComponentRef);

  auto invoke = MakeAs<TExpInvokeComponent>(94);
  ASSERT_NE(invoke, nullptr);
  EXPECT_EQ(Prop(*invoke, "Instances").PropId, 3);
  EXPECT_EQ(Prop(*invoke, "Instances").Type, PropType::ComponentList);
  EXPECT_EQ(Prop(*invoke, "ReturnsComponent").PropId, 4);
  ASSERT_NE(invoke->Instances, nullptr);
  EXPECT_EQ(invoke->Instances->Owner, invoke.get());
  EXPECT_EQ(invoke->Instance, nullptr);

  auto table = MakeAs<TExpSwitchTable>(99);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(Prop(*table, "Distances").PropId, 4);
  EXPECT_EQ(Prop(*table, "Distances").Type, PropType::Binary);

  auto external = MakeAs<TExpExternalFuncCall>(76);
  ASSERT_NE(external, nullptr);
  EXPECT_EQ(Prop(*external, "FunctionName").Type, PropType::String);
  EXPECT_EQ(Prop(*external, "ReturnType").PropId, 4);

  auto library = MakeAs<TKExternalLibrary>(103);
  ASSERT_NE(library, nullptr);
  EXPECT_TRUE(Prop(*library, "ModuleName").ManagedRoot);
  EXPECT_EQ(Prop(*library, "BeforeInitCode").Type, PropType::Expression);
  EXPECT_EQ(Prop(*library, "DeclarationCode").PropId, 4);

  auto shared = MakeAs<TKLibrary>(102);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(Prop(*shared, "Code").Type, PropType::Expression);
  EXPECT_EQ(Prop(*shared, "HasInitializer").PropId, 3);
  EXPECT_FALSE(shared->Initialized);

  auto thread = MakeAs<TKThreadComponent>(118);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(Prop(*thread, "Expression").Type, PropType::Expression);
}

TEST(VmClassesTest, CommandDefaultsAndFlags) {
  auto timer = MakeAs<TKTimer>(61);
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(Prop(*timer, "RepeatCount").PropId, 3);
  EXPECT_EQ(Prop(*timer, "RepeatCount").DefaultValue.Integer, -1);
  EXPECT_EQ(timer->RepeatCount, -1);
  EXPECT_EQ(Prop(*timer, "ElapsedTime").PropId, 4);

  auto web = MakeAs<TWebOpen>(62);
  ASSERT_NE(web, nullptr);
  EXPECT_TRUE(Prop(*web, "Url").ManagedRoot);
  EXPECT_FALSE(Prop(*web, "Url").Transient);
  EXPECT_TRUE(Prop(*web, "ResultString").ManagedRoot);
  EXPECT_EQ(Prop(*web, "OnResult").PropId, 4);

  auto repeat = MakeAs<TRepeat>(57);
  ASSERT_NE(repeat, nullptr);
  EXPECT_EQ(Prop(*repeat, "WhileExpression").Type, PropType::Expression);
  EXPECT_EQ(Prop(*repeat, "Iteration").PropId, 4);

  auto condition = MakeAs<TCondition>(58);
  ASSERT_NE(condition, nullptr);
  EXPECT_EQ(Prop(*condition, "Expression").Type, PropType::Expression);
  EXPECT_EQ(Prop(*condition, "OnFalse").PropId, 3);

  auto call = MakeAs<TCallComponent>(66);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(Prop(*call, "Component").Type, PropType::ComponentRef);
}

TEST(VmClassesTest, KeyPressCharCodeReadsAsAOneCharacterString) {
  auto key = MakeAs<TKeyPress>(59);
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(Prop(*key, "Keys").ManagedRoot);
  EXPECT_EQ(Prop(*key, "KeyIndex").PropId, 5);
  // Written through the property, as the reader does.
  PropertyValue value;
  value.Byte = 'Q';
  SetProperty(*key, Prop(*key, "CharCode"), value);
  EXPECT_STREQ(reinterpret_cast<const char*>(&key->CharCode), "Q");
}

}  // namespace
}  // namespace voxa
