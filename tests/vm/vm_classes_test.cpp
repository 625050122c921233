// Construction of the script engine's classes. Their property lists are kept in
// tests/golden/classes.txt.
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

using testing::MakeAs;
using testing::Prop;

// The ASSERT checks end the test before a null pointer would be dereferenced, while a failing
// EXPECT still lets the remaining components be checked.
TEST(VmClassesTest, NewComponentsHoldTheirRunTimeStartValues) {
  auto variable = MakeAs<TDefineVariable>();
  ASSERT_NE(variable, nullptr);
  EXPECT_EQ(variable->StringValue, EmptyString);

  auto invoke = MakeAs<TExpInvokeComponent>();
  ASSERT_NE(invoke, nullptr);
  ASSERT_NE(invoke->Instances, nullptr);
  // The list has to name this very object as its owner, compared by address.
  EXPECT_EQ(invoke->Instances->Owner, invoke.get());
  EXPECT_EQ(invoke->Instance, nullptr);

  auto library = MakeAs<TKLibrary>();
  ASSERT_NE(library, nullptr);
  EXPECT_FALSE(library->Initialized);

  auto timer = MakeAs<TKTimer>();
  ASSERT_NE(timer, nullptr);
  // The expected count is nonzero, so zero-filled memory alone would not pass.
  EXPECT_EQ(timer->RepeatCount, -1);
}

TEST(VmClassesTest, KeyPressCharCodeReadsAsAOneCharacterString) {
  auto key = MakeAs<TKeyPress>();
  ASSERT_NE(key, nullptr);
  // Written through the property, as the reader does.
  PropertyValue value;
  value.Byte = 'Q';
  SetProperty(*key, Prop(*key, "CharCode"), value);
  // The string is read from the address of CharCode itself, so the byte after 'Q' must be zero for
  // the comparison to stop there.
  EXPECT_STREQ(reinterpret_cast<const char*>(&key->CharCode), "Q");
}

}  // namespace
}  // namespace voxa
