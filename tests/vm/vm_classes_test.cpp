#include <gtest/gtest.h>

#include "core/component.h"
#include "tests/class_table_checks.h"
#include "vm/commands.h"
#include "vm/expressions.h"
#include "vm/external_library.h"
#include "vm/script_threads.h"
#include "vm/variables.h"

namespace voxa {
namespace {

using testing::ClassRow;
using testing::Make;
using testing::MakeAs;
using testing::Prop;

const ClassRow kClasses[] = {
    VOXA_CLASS_ROW(57, TRepeat, 5, {"Iteration"}),
    VOXA_CLASS_ROW(58, TCondition, 4, {}),
    VOXA_CLASS_ROW(59, TKeyPress, 6, {"KeyIndex"}),
    VOXA_CLASS_ROW(60, TRefreshContent, 2, {}),
    VOXA_CLASS_ROW(61, TKTimer, 5, {"ElapsedTime"}),
    VOXA_CLASS_ROW(62, TWebOpen, 5, {"ResultString"}),
    VOXA_CLASS_ROW(66, TCallComponent, 2, {}),
    VOXA_CLASS_ROW(68, TKExpression, 2, {}),
    VOXA_CLASS_ROW(69, TExpConstantFloat, 2, {}),
    VOXA_CLASS_ROW(70, TExpConstantInt, 2, {}),
    VOXA_CLASS_ROW(71, TExpOpBinaryFloat, 2, {}),
    VOXA_CLASS_ROW(72, TExpOpBinaryInt, 2, {}),
    VOXA_CLASS_ROW(73, TExpJump, 4, {}),
    VOXA_CLASS_ROW(74, TDefineVariable, 8,
                   {"FloatValue", "IntValue", "StringValue", "ComponentValue", "ByteValue", "PointerValue"}),
    VOXA_CLASS_ROW(75, TExpFuncCall, 2, {}),
    VOXA_CLASS_ROW(76, TExpExternalFuncCall, 5, {}),
    VOXA_CLASS_ROW(77, TExpArrayGetElement, 1, {}),
    VOXA_CLASS_ROW(78, TExpStackFrame, 2, {}),
    VOXA_CLASS_ROW(79, TExpAccessLocal, 3, {}),
    VOXA_CLASS_ROW(80, TExpReturn, 5, {}),
    VOXA_CLASS_ROW(81, TExpMisc, 2, {}),
    VOXA_CLASS_ROW(82, TExpUserFuncCall, 3, {}),
    VOXA_CLASS_ROW(83, TExpConvert, 2, {}),
    VOXA_CLASS_ROW(84, TExpAssign4, 1, {}),
    VOXA_CLASS_ROW(85, TExpAssign1, 1, {}),
    VOXA_CLASS_ROW(86, TExpAssignPointer, 1, {}),
    VOXA_CLASS_ROW(87, TExpStringConstant, 2, {}),
    VOXA_CLASS_ROW(88, TExpStringConCat, 1, {}),
    VOXA_CLASS_ROW(89, TExpPointerFuncCall, 2, {}),
    VOXA_CLASS_ROW(90, TExpLoadComponent, 2, {}),
    VOXA_CLASS_ROW(91, TExpLoadPropOffset, 2, {}),
    VOXA_CLASS_ROW(92, TExpLoadModelDefined, 2, {}),
    VOXA_CLASS_ROW(93, TExpAddToPointer, 1, {}),
    VOXA_CLASS_ROW(94, TExpInvokeComponent, 5, {"Instances"}),
    VOXA_CLASS_ROW(95, TExpInitLocalArray, 7, {}),
    VOXA_CLASS_ROW(96, TExpMat4FuncCall, 2, {}),
    VOXA_CLASS_ROW(97, TExpGetRawMemElement, 2, {}),
    VOXA_CLASS_ROW(98, TExpArrayUtil, 3, {}),
    VOXA_CLASS_ROW(99, TExpSwitchTable, 5, {}),
    VOXA_CLASS_ROW(100, TDefineConstant, 6, {}),
    VOXA_CLASS_ROW(101, TDefineArray, 8, {}),
    VOXA_CLASS_ROW(102, TKLibrary, 4, {}),
    VOXA_CLASS_ROW(103, TKExternalLibrary, 5, {}),
    VOXA_CLASS_ROW(118, TKThreadComponent, 2, {}),
};

TEST(VmClassesTest, IdsMapToTheirClassesWithTheExpectedPropertyCountAndTransients) {
  testing::ExpectClassRows(kClasses);
}

// Compiled code writes operands and variables through PropId-resolved offsets;
// two properties sharing storage would corrupt each other silently.
TEST(VmClassesTest, PropIdsFollowDeclarationOrderAndFieldsDoNotOverlap) {
  testing::ExpectPropIdsFollowDeclarationOrder(kClasses);
  testing::ExpectPropertiesOwnDistinctBytes(kClasses);
}

TEST(VmClassesTest, OperandsDeclaredByIntermediateBasesComeRightAfterObjId) {
  struct Row {
    int Id;
    const char* Name;
    int PropId;
    PropType Type;
  };
  const Row rows[] = {
      {71, "Kind", 1, PropType::Byte},         {72, "Kind", 1, PropType::Byte},
      {75, "FunctionId", 1, PropType::Byte},   {89, "FunctionId", 1, PropType::Byte},
      {96, "FunctionId", 1, PropType::Byte},   {74, "VariableType", 1, PropType::Byte},
      {74, "FloatValue", 2, PropType::Float},  {100, "VariableType", 1, PropType::Byte},
      {100, "FloatValue", 2, PropType::Float}, {101, "VariableType", 1, PropType::Byte},
      {101, "Dimensions", 2, PropType::Byte},
  };
  for (const Row& row : rows) {
    auto component = Make(row.Id);
    ASSERT_NE(component, nullptr);
    const TKProperty& property = Prop(*component, row.Name);
    EXPECT_EQ(property.PropId, row.PropId) << row.Id << " " << row.Name;
    EXPECT_EQ(property.Type, row.Type) << row.Id << " " << row.Name;
  }
}

TEST(VmClassesTest, VariableValuesAreRuntimeOnlyAndStringsAndArraysAreRoots) {
  auto variable = MakeAs<TDefineVariable>();
  ASSERT_NE(variable, nullptr);
  const TKProperty& pointer = Prop(*variable, "PointerValue");
  EXPECT_EQ(pointer.PropId, 7);
  EXPECT_EQ(pointer.Type, PropType::Pointer);
  EXPECT_TRUE(pointer.ManagedRoot);
  EXPECT_TRUE(Prop(*variable, "StringValue").ManagedRoot);
  EXPECT_EQ(Prop(*variable, "ComponentValue").Type, PropType::ComponentRef);
  EXPECT_EQ(variable->StringValue, EmptyString);

  // Constants carry their values in the project and have no reference kinds.
  auto constant = MakeAs<TDefineConstant>();
  ASSERT_NE(constant, nullptr);
  EXPECT_EQ(Prop(*constant, "StringValue").PropId, 4);
  EXPECT_EQ(Prop(*constant, "ByteValue").PropId, 5);
  EXPECT_EQ(Prop(*constant, "ByteValue").Type, PropType::Byte);

  auto array = MakeAs<TDefineArray>();
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(Prop(*array, "Persistent").Type, PropType::Boolean);
  EXPECT_EQ(Prop(*array, "Values").PropId, 7);
  EXPECT_EQ(Prop(*array, "Values").Type, PropType::Binary);
}

TEST(VmClassesTest, InstructionOperandsWithReferencesListsAndBinaries) {
  auto ret = MakeAs<TExpReturn>();
  ASSERT_NE(ret, nullptr);
  EXPECT_EQ(Prop(*ret, "HasFrame").Type, PropType::Boolean);
  EXPECT_EQ(Prop(*ret, "ArgumentCount").PropId, 3);
  EXPECT_EQ(Prop(*ret, "Library").PropId, 4);
  EXPECT_EQ(Prop(*ret, "Library").Type, PropType::ComponentRef);

  auto invoke = MakeAs<TExpInvokeComponent>();
  ASSERT_NE(invoke, nullptr);
  EXPECT_EQ(Prop(*invoke, "Instances").PropId, 3);
  EXPECT_EQ(Prop(*invoke, "Instances").Type, PropType::ComponentList);
  EXPECT_EQ(Prop(*invoke, "ReturnsComponent").PropId, 4);
  ASSERT_NE(invoke->Instances, nullptr);
  EXPECT_EQ(invoke->Instances->Owner, invoke.get());
  EXPECT_EQ(invoke->Instance, nullptr);

  auto table = MakeAs<TExpSwitchTable>();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(Prop(*table, "Distances").PropId, 4);
  EXPECT_EQ(Prop(*table, "Distances").Type, PropType::Binary);

  auto external = MakeAs<TExpExternalFuncCall>();
  ASSERT_NE(external, nullptr);
  EXPECT_EQ(Prop(*external, "FunctionName").Type, PropType::String);
  EXPECT_EQ(Prop(*external, "ReturnType").PropId, 4);

  auto library = MakeAs<TKExternalLibrary>();
  ASSERT_NE(library, nullptr);
  EXPECT_TRUE(Prop(*library, "ModuleName").ManagedRoot);
  EXPECT_EQ(Prop(*library, "BeforeInitCode").Type, PropType::Expression);
  EXPECT_EQ(Prop(*library, "DeclarationCode").PropId, 4);

  auto shared = MakeAs<TKLibrary>();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(Prop(*shared, "Code").Type, PropType::Expression);
  EXPECT_EQ(Prop(*shared, "HasInitializer").PropId, 3);
  EXPECT_FALSE(shared->Initialized);

  auto thread = MakeAs<TKThreadComponent>();
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(Prop(*thread, "Expression").Type, PropType::Expression);
}

TEST(VmClassesTest, CommandDefaultsAndFlags) {
  auto timer = MakeAs<TKTimer>();
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(Prop(*timer, "RepeatCount").PropId, 3);
  EXPECT_EQ(Prop(*timer, "RepeatCount").DefaultValue.Integer, -1);
  EXPECT_EQ(timer->RepeatCount, -1);
  EXPECT_EQ(Prop(*timer, "ElapsedTime").PropId, 4);

  auto web = MakeAs<TWebOpen>();
  ASSERT_NE(web, nullptr);
  EXPECT_TRUE(Prop(*web, "Url").ManagedRoot);
  EXPECT_FALSE(Prop(*web, "Url").Transient);
  EXPECT_TRUE(Prop(*web, "ResultString").ManagedRoot);
  EXPECT_EQ(Prop(*web, "OnResult").PropId, 4);

  auto repeat = MakeAs<TRepeat>();
  ASSERT_NE(repeat, nullptr);
  EXPECT_EQ(Prop(*repeat, "WhileExpression").Type, PropType::Expression);
  EXPECT_EQ(Prop(*repeat, "Iteration").PropId, 4);

  auto condition = MakeAs<TCondition>();
  ASSERT_NE(condition, nullptr);
  EXPECT_EQ(Prop(*condition, "Expression").Type, PropType::Expression);
  EXPECT_EQ(Prop(*condition, "OnFalse").PropId, 3);

  auto call = MakeAs<TCallComponent>();
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(Prop(*call, "Component").Type, PropType::ComponentRef);
}

TEST(VmClassesTest, KeyPressCharCodeReadsAsAOneCharacterString) {
  auto key = MakeAs<TKeyPress>();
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
