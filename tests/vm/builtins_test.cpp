// The built-in functions, called directly on an environment: arguments pushed in
// reading order, the result (if any) checked on the stack. A sentinel cell below the
// arguments catches a function that pops too many or too few cells.
#include "vm/builtins.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/application_script_host.h"
#include "core/binary_blocks.h"
#include "core/managed_heap.h"
#include "core/project_reader.h"
#include "math/random_noise.h"
#include "math/vector_math.h"
#include "render/gl_drivers.h"
#include "render/null_driver.h"
#include "tests/class_table_checks.h"
#include "vm/expressions.h"
#include "vm/script_threads.h"
#include "vm/variables.h"

namespace voxa {
namespace {

using testing::MakeAs;

// Runs the built-in functions by number on an execution environment and checks the cells they
// leave. These class ids name the three call classes that divide the function ids; the fixture's
// Call asks which one owns an id and picks the matching entry point, while the table tests push
// their cells and pick it themselves. Result and ExpectNoResult then check the stack down to the
// sentinel. The running application, the random seed and the binary block count outlive a test, so
// the fixture restores or resets the first two, and block tests compare with a count taken at
// their start.
constexpr ClassId kFuncCall = ClassId::TExpFuncCall, kPointerFuncCall = ClassId::TExpPointerFuncCall,
                  kMat4FuncCall = ClassId::TExpMat4FuncCall;
constexpr int32_t kSentinel = 0x5E7F1E1D;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInfinity = std::numeric_limits<float>::infinity();

// These wrap a value as one stack cell, so that a single argument list can mix floats, integers
// and pointers.
StackCell F(float value) { return StackCell::FromFloat(value); }
StackCell I(int32_t value) { return StackCell::FromInt(value); }
StackCell P(const void* pointer) { return StackCell::FromPointer(pointer); }

// The tests use type 0 for floats, 1 for four-byte integers, 4 for bytes and 6 for pairs of
// floats. A size2 of 0 gives a one-dimensional array.
std::unique_ptr<TDefineArray> NewArray(uint8_t type, int32_t size1, int32_t size2 = 0) {
  auto array = MakeAs<TDefineArray>();
  array->VariableType = type;
  array->Size1 = size1;
  array->Size2 = size2;
  return array;
}

// Copies the elements out as one flat list, so a 4 x 4 array gives 16 values and later changes to
// the array do not reach the copy.
std::vector<float> Floats(TDefineArray& array) {
  std::vector<float> values(size_t(array.ByteSize()) / sizeof(float));
  std::memcpy(values.data(), array.GetData(), values.size() * sizeof(float));
  return values;
}

// The size must match exactly. A failed ASSERT returns from this helper only: the test goes on
// with the elements unset.
void SetFloats(TDefineArray& array, const std::vector<float>& values) {
  ASSERT_EQ(array.ByteSize(), int64_t(values.size() * sizeof(float)));
  std::memcpy(array.GetData(), values.data(), values.size() * sizeof(float));
}

// Holds one environment per test and starts without a running application, so functions meet the
// no-application case unless a test calls NewApplication.
class Builtins : public ::testing::Test {
 protected:
  void SetUp() override {
    previousApplication = RunningApplication();
    SetRunningApplication(nullptr);
    environment->Init();
    environment->PushInt(kSentinel);
  }
  // The test's own application is already destroyed here, as it was a local of the test body, so
  // the earlier pointer is put back. The generator is reset because seeds set by one test would
  // change the draws of the next.
  void TearDown() override {
    SetRunningApplication(previousApplication);
    ResetRandomGenerator();
  }

  // Pushes the arguments in reading order and calls through the class that owns the id.
  void Call(uint8_t id, std::initializer_list<StackCell> arguments) {
    // Starting afresh drops what an earlier call left, so a test may call many times and still
    // find one result above one sentinel.
    environment->Init();
    environment->PushInt(kSentinel);
    for (StackCell cell : arguments) environment->Push(cell);
    if (FunctionIdBelongsTo(kFuncCall, id)) {
      CallFunction(id, *environment);
    } else if (FunctionIdBelongsTo(kPointerFuncCall, id)) {
      CallPointerFunction(id, *environment);
    } else {
      ASSERT_TRUE(FunctionIdBelongsTo(kMat4FuncCall, id)) << int(id);
      CallMatrixFunction(id, *environment);
    }
  }
  // The one cell the call left above the sentinel.
  StackCell Result() {
    // StackPointer counts cells: the sentinel and one result make 2. A function that takes two
    // arguments but pops only one would leave 3. EXPECT is used because ASSERT cannot stand in a
    // function that returns a value.
    EXPECT_EQ(environment->StackPointer, 2) << "the call must pop its arguments and push one result";
    EXPECT_EQ(environment->Stack[0].AsInt(), kSentinel);
    return environment->Stack[1];
  }
  void ExpectNoResult() {
    EXPECT_EQ(environment->StackPointer, 1) << "the call must pop its arguments and push nothing";
    EXPECT_EQ(environment->Stack[0].AsInt(), kSentinel);
  }
  float CallFloat(uint8_t id, std::initializer_list<StackCell> arguments) {
    Call(id, arguments);
    return Result().AsFloat();
  }
  int32_t CallInt(uint8_t id, std::initializer_list<StackCell> arguments) {
    Call(id, arguments);
    return Result().AsInt();
  }
  // A null result is reported and turned into a visible text, because a std::string must not be
  // built from a null pointer.
  std::string CallString(uint8_t id, std::initializer_list<StackCell> arguments) {
    Call(id, arguments);
    const char* text = Result().As<const char>();
    EXPECT_NE(text, nullptr);
    return text ? text : "<null>";
  }
  TDefineArray* CallArray(uint8_t id, std::initializer_list<StackCell> arguments) {
    Call(id, arguments);
    return Result().As<TDefineArray>();
  }

  // The caller owns the application, while the running one is only a plain pointer to it, so the
  // returned pointer must be kept for as long as functions are called.
  std::unique_ptr<TKApplication> NewApplication() {
    auto application = MakeAs<TKApplication>();
    SetRunningApplication(application.get());
    return application;
  }

  std::unique_ptr<ExecutionEnvironment> environment = std::make_unique<ExecutionEnvironment>();
  TKApplication* previousApplication = nullptr;
};

TEST(BuiltinIds, EveryIdBelongsToExactlyOneCallClass) {
  for (int id = 0; id < 256; id++) {
    // Adding the three answers counts the owners, so an id claimed by two classes gives 2 and
    // fails just as an unowned one does.
    const int owners = FunctionIdBelongsTo(kFuncCall, uint8_t(id)) +
                       FunctionIdBelongsTo(kPointerFuncCall, uint8_t(id)) +
                       FunctionIdBelongsTo(kMat4FuncCall, uint8_t(id));
    // Extension ids are expected to have an owner only where a builtin is registered, so the gaps
    // among them must belong to no class.
    const bool extension = id >= kFirstExtensionFunctionId && FindBuiltin(uint8_t(id));
    // The condition groups as (id <= 51 || extension) ? 1 : 0, because the conditional operator
    // binds more loosely than the or.
    EXPECT_EQ(owners, id <= 51 || extension ? 1 : 0) << id;
  }
  struct Case {
    ClassId callClass;
    int first, last;
  };
  // The classes do not own unbroken ranges: kFuncCall has 0 to 30 and again 35 to 44, with the
  // string and model functions 31 to 34 between them.
  const Case ranges[] = {{kFuncCall, 0, 30},
                         {kPointerFuncCall, 31, 34},
                         {kFuncCall, 35, 44},
                         {kMat4FuncCall, 45, 51},
                         {kPointerFuncCall, 128, 128}};
  for (const Case& range : ranges)
    for (int id = range.first; id <= range.last; id++)
      EXPECT_TRUE(FunctionIdBelongsTo(range.callClass, uint8_t(id))) << int(range.callClass) << " " << id;
  // Id 0 does have an owner, so this shows that a class which is no function call is refused even
  // for a valid id.
  EXPECT_FALSE(FunctionIdBelongsTo(ClassId::TLogicalGroup, 0));
}

TEST_F(Builtins, FloatFunctions) {
  struct Case {
    uint8_t id;
    std::vector<float> arguments;
    float expected;
    // The default of 0 asks for an exact result; rows that go through inexact arithmetic give
    // their own tolerance.
    float tolerance = 0;
  };
  const float pi = std::numbers::pi_v<float>;
  // The rows pin down rounding and argument order. Function 5 cuts toward zero, so -1.25 gives
  // -0.25 and not 0.75; function 8 rounds up and 9 down; 18 takes the value, then the lower and
  // upper limit. Arguments outside a function's domain give NaN, such as 2 for function 10. The
  // loop uses CallFunction alone, so only ids of kFuncCall may be added.
  const Case cases[] = {
      {0, {pi / 2}, 1, 1e-6f},
      {0, {0}, 0},
      {1, {6.25f}, 2.5f},
      {1, {-1}, kNaN},
      {2, {pi}, -1, 1e-6f},
      {3, {-3.5f}, 3.5f},
      {3, {kNaN}, kNaN},
      {5, {-1.25f}, -0.25f},
      {5, {2.75f}, 0.75f},
      {6, {1}, std::numbers::e_v<float>, 1e-6f},
      {7, {pi / 4}, 1, 1e-6f},
      {8, {-0.5f}, 0},
      {8, {-1.5f}, -1},
      {8, {2.0f}, 2},
      {8, {2.25f}, 3},
      {9, {-0.5f}, -1},
      {9, {2.75f}, 2},
      {9, {-3.0f}, -3},
      {10, {1}, 0},
      {10, {2}, kNaN},
      {11, {1}, pi / 2, 1e-6f},
      {12, {8}, 3, 1e-6f},
      {14, {5, 0}, 5},
      {15, {1, 0}, pi / 2, 1e-6f},  // y first: atan2(1, 0), not atan2(0, 1)
      {15, {0, -1}, pi, 1e-6f},
      {16, {0.1f, 0.2f}, 0.2203f, 1e-4f},
      {17, {0.5f, 0.25f, 0.75f}, -0.1001f, 1e-4f},
      {17, {1, 2, 3}, 0},
      {18, {5, 0, 1}, 1},
      {18, {-1, 0, 1}, 0},
      {18, {0.25f, 0, 1}, 0.25f},
      {19, {2, 10}, 1024},  // base first
      {19, {2, -2}, 0.25f},
      {19, {-8, 1.0f / 3}, kNaN},
  };
  for (const Case& c : cases) {
    environment->Init();
    environment->PushInt(kSentinel);
    for (float argument : c.arguments) environment->PushFloat(argument);
    CallFunction(c.id, *environment);
    const float result = Result().AsFloat();
    // NaN differs from everything, itself included, so it needs a check of its own: EXPECT_NEAR
    // would fail even for the right result.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(result)) << "function " << int(c.id) << " gave " << result;
    } else {
      // The message reads the first argument, so a row needs at least one; functions without
      // arguments are tested elsewhere.
      EXPECT_NEAR(result, c.expected, c.tolerance) << "function " << int(c.id) << " of " << c.arguments[0];
    }
  }
}

// Negative zero compares equal to zero, so the table above could not notice a sign that was kept;
// only the sign bit shows it.
TEST_F(Builtins, AbsClearsTheSignOfNegativeZero) { EXPECT_FALSE(std::signbit(CallFloat(3, {F(-0.0f)}))); }

TEST_F(Builtins, RoundHalvesToEvenAndKeepsTheLowBitsOfA64BitInteger) {
  struct Case {
    float x;
    int32_t expected;
  };
  // Ties go to the even neighbour: 2.5 gives 2 but 3.5 gives 4. Values beyond 32 bits keep their
  // low half, so 3e9 becomes 3000000000 - 4294967296 = -1294967296 and 6e9 becomes 1705032704.
  // NaN, the infinities and 1e30, which do not fit even 64 bits, give 0.
  const Case cases[] = {
      {2.5f, 2},   {-2.5f, -2},     {3.5f, 4},           {0.5f, 0},          {1.5f, 2},
      {-0.6f, -1}, {2.4999998f, 2}, {3e9f, -1294967296}, {6e9f, 1705032704}, {-3e9f, 1294967296},
      {kNaN, 0},   {kInfinity, 0},  {-kInfinity, 0},     {1e30f, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CallInt(13, {F(c.x)}), c.expected) << c.x;
}

TEST_F(Builtins, RndDrawsFromTheSharedGenerator) {
  // The expected number holds only for the first draw after a reset, so the state left by earlier
  // calls has to go first.
  ResetRandomGenerator();
  const float first = CallFloat(4, {});
  EXPECT_NEAR(first, 0.5488135f, 1e-7f);
  // Drawing changes the seed variable as well: it now holds 4294967295, the 32-bit complement of
  // 0.
  EXPECT_EQ(RandomSeed, 4294967295u);
}

TEST_F(Builtins, SetRandomSeedReturnsTheOldSeedAsAFloat) {
  ResetRandomGenerator();
  CallFloat(21, {F(7)});
  // No number was drawn in between, so the seed comes back as it was stored.
  EXPECT_EQ(CallFloat(21, {F(9)}), 7.0f);

  CallFloat(21, {F(7)});
  // After this draw the seed is too long for a float: just below 2 to the power 32 floats lie 256
  // apart, so 4294967288 is returned as 4294967296.
  CallFloat(4, {});
  // The draw initialised the generator from 7 and left its complement, 4294967288.
  EXPECT_EQ(CallFloat(21, {F(9)}), 4294967296.0f);
}

TEST_F(Builtins, SetRandomSeedStoresTheRoundedArgument) {
  struct Case {
    float seed;
    uint32_t stored;
  };
  // The seed follows the rounding of function 13 and is then read as unsigned: 2.5 stores 2, -1
  // stores 4294967295, and 6e9 keeps its low 32 bits, 1705032704.
  const Case cases[] = {{2.5f, 2}, {3.5f, 4}, {-1, 4294967295u}, {6e9f, 1705032704u}, {kNaN, 0}, {1234.4f, 1234}};
  for (const Case& c : cases) {
    // A known seed, small enough to be exact as a float, lets the returned old value be checked
    // apart from the stored new one.
    RandomSeed = 99;
    EXPECT_EQ(CallFloat(21, {F(c.seed)}), 99.0f);
    EXPECT_EQ(RandomSeed, c.stored) << c.seed;
  }
}

TEST_F(Builtins, ASeedWrittenBackRepeatsTheSequence) {
  CallFloat(21, {F(1234)});
  const float a = CallFloat(4, {});
  const float b = CallFloat(4, {});
  // The two draws have changed the seed, so the same number must be written again to restart the
  // sequence, which then has to match bit for bit.
  CallFloat(21, {F(1234)});
  EXPECT_EQ(CallFloat(4, {}), a);
  EXPECT_EQ(CallFloat(4, {}), b);
}

TEST_F(Builtins, MissingJoysticksReadAsRest) {
  // Negative numbers and INT_MIN stand beside ordinary ones, so an index must be checked at both
  // ends before it is used. Rest is 0 for functions 23 and 24 but -1 for 25.
  for (int joystick : {0, 3, 15, 16, -1, INT_MIN}) {
    EXPECT_EQ(CallFloat(23, {I(joystick), I(0)}), 0.0f) << joystick;
    EXPECT_EQ(CallInt(24, {I(joystick), I(2)}), 0) << joystick;
    EXPECT_EQ(CallFloat(25, {I(joystick)}), -1.0f) << joystick;
  }
}

TEST_F(Builtins, SecondsOfDayIsATimeOfDay) {
  const int32_t seconds = CallInt(26, {});
  EXPECT_GE(seconds, 0);
  // A day has 24 * 60 * 60 = 86400 seconds, so the last valid value is 86399. The clock decides
  // the rest, which is why only the range is tested.
  EXPECT_LT(seconds, 86400);
}

TEST_F(Builtins, StringQueries) {
  struct Case {
    uint8_t id;
    std::vector<const char*> strings;
    int32_t start;  // stringFind only
    int32_t expected;
  };
  // Function 28 takes the text to look for first. Finding "aab" in "aaab" gives 1, so a failed
  // partial match at 0 must not swallow the real one. An empty search text is not found, unlike
  // with std::string, and a negative start counts as 0. Function 29 does not check its digits:
  // "1a" gives 1 * 10 + (97 - 48) = 59. Function 30 reads an unsigned byte, so E9 gives 233, not a
  // negative number.
  const Case cases[] = {
      {27, {"hello"}, 0, 5},
      {27, {""}, 0, 0},
      {27, {nullptr}, 0, 0},
      {28, {"aab", "aaab"}, 0, 1},
      {28, {"b", "abc"}, 2, -1},
      {28, {"b", "abcb"}, 2, 3},
      {28, {"c", "abc"}, 2, 2},
      {28, {"", "abc"}, 0, -1},
      {28, {"a", "abc"}, 10, -1},
      {28, {"abcd", "abc"}, 0, -1},
      {28, {"a", nullptr}, 0, -1},
      {28, {nullptr, "abc"}, 0, -1},
      {28, {"a", "abc"}, -5, 0},
      {29, {"123"}, 0, 123},
      {29, {"-45"}, 0, -45},
      {29, {""}, 0, 0},
      {29, {"-"}, 0, 0},
      {29, {"1a"}, 0, 59},
      {29, {"2147483648"}, 0, INT_MIN},  // wraps
      {29, {"-2147483648"}, 0, INT_MIN},
      {29, {nullptr}, 0, 0},
      {30, {"A"}, 0, 65},
      {30, {"\xE9x"}, 0, 233},
      {30, {""}, 0, 0},
      {30, {nullptr}, 0, 0},
  };
  for (const Case& c : cases) {
    environment->Init();
    environment->PushInt(kSentinel);
    for (const char* text : c.strings) environment->PushPointer(text);
    // Only function 28 pops a start position; pushed for the others, it would stay on the stack
    // and fail the check in Result.
    if (c.id == 28) environment->PushInt(c.start);
    CallFunction(c.id, *environment);
    EXPECT_EQ(Result().AsInt(), c.expected)
        << "function " << int(c.id) << " of \"" << (c.strings[0] ? c.strings[0] : "<null>") << "\"";
  }
}

TEST_F(Builtins, IntToString) {
  struct Case {
    int32_t value;
    const char* expected;
  };
  // INT_MIN has no positive counterpart in 32 bits, so a conversion that simply negates the value
  // first would overflow on it.
  const Case cases[] = {{0, "0"}, {42, "42"}, {-7, "-7"}, {INT_MIN, "-2147483648"}, {INT_MAX, "2147483647"}};
  for (const Case& c : cases) EXPECT_EQ(CallString(31, {I(c.value)}), c.expected);
}

TEST_F(Builtins, Substring) {
  struct Case {
    const char* text;
    int32_t start, count;
    const char* expected;
  };
  // A negative start moves to 0 without shortening the count, so -2 and 2 give "he". A start at or
  // past the end, a count of 0 or less, and a null text all give an empty string. The count of
  // INT_MAX from position 4 makes start + count overflow, so the count has to be limited by what
  // is left of the text.
  const Case cases[] = {
      {"hello", 1, 3, "ell"}, {"hello", 3, 10, "lo"},     {"hello", 0, 5, "hello"}, {"hello", 5, 1, ""},
      {"hello", 9, 2, ""},    {"hello", 2, 0, ""},        {"hello", 1, -4, ""},     {nullptr, 0, 3, ""},
      {"hello", -2, 2, "he"}, {"hello", 4, INT_MAX, "o"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CallString(32, {P(c.text), I(c.start), I(c.count)}), c.expected)
        << (c.text ? c.text : "<null>") << " " << c.start << " " << c.count;
}

TEST_F(Builtins, NewStringsAreFreshCopies) {
  char text[] = "hello";
  Call(32, {P(text), I(0), I(5)});
  const char* copy = Result().As<const char>();
  EXPECT_NE(copy, text);
  // Changing the source after the call tells a real copy from a pointer into the old text.
  text[0] = 'j';
  EXPECT_STREQ(copy, "hello");
}

TEST_F(Builtins, CharToStringKeepsTheLowByte) {
  struct Case {
    int32_t code;
    const char* expected;
  };
  // Only the low byte counts: 321 is 256 + 65 and -191 is -256 + 65, so both give "A". A low byte
  // of 0 ends the string at once, which makes 0 and 256 empty.
  const Case cases[] = {{65, "A"}, {321, "A"}, {0, ""}, {256, ""}, {233, "\xE9"}, {-191, "A"}};
  for (const Case& c : cases) EXPECT_EQ(CallString(33, {I(c.code)}), c.expected) << c.code;
}

TEST_F(Builtins, FunctionsWithoutResultPopTheirArguments) {
  struct Case {
    uint8_t id;
    std::vector<StackCell> arguments;
  };
  // Most rows give the function nothing to work on. It must still pop its arguments on that early
  // way out, or the script's stack would be off by those cells from then on.
  const Case cases[] = {
      {20, {}},                        // centerMouse without an application
      {22, {}},                        // quit without an application
      {35, {P("ignored")}},            // ignoreString
      {40, {P(nullptr), P(nullptr)}},  // binaryToArray with nothing to copy
      {41, {P(nullptr), P(nullptr)}},  // arrayToBinary likewise
      {42, {P(nullptr), I(3)}},        // collectModels
      {43, {I(0)}},                    // sleep
      {43, {I(-5)}},
      {44, {P(nullptr), I(5)}},  // startThread without a thread component
      {47, {I(0), P(nullptr)}},  // getMatrix without a driver
      {48, {I(1), P(nullptr)}},  // setMatrix likewise
  };
  for (const Case& c : cases) {
    environment->Init();
    environment->PushInt(kSentinel);
    for (StackCell cell : c.arguments) environment->Push(cell);
    // Two entry points are enough because no row uses an id of kPointerFuncCall; a row with 31 to
    // 34 would be sent to the wrong one.
    if (c.id >= 45) {
      CallMatrixFunction(c.id, *environment);
    } else {
      CallFunction(c.id, *environment);
    }
    SCOPED_TRACE(int(c.id));
    ExpectNoResult();
  }
}

TEST_F(Builtins, SpawnModelCopyPushesOneReference) {
  Call(34, {P(nullptr)});
  // Even without a model the function pushes a cell, a null pointer, because the calling script
  // expects one result whatever happens.
  EXPECT_EQ(Result().AsPointer(), nullptr) << "no model, no copy";
}

TEST_F(Builtins, QuitAndCenterMouseActOnTheRunningApplication) {
  auto application = NewApplication();
  application->ScreenWidth = 640;
  application->ScreenHeight = 480;
  application->MousePosition = {0.5f, -0.25f, 7};
  Call(20, {});
  ExpectNoResult();
  EXPECT_EQ(application->MousePosition.x, 0);
  EXPECT_EQ(application->MousePosition.y, 0);
  // Only x and y are centred; z keeps the 7 it was given above.
  EXPECT_EQ(application->MousePosition.z, 7);

  EXPECT_FALSE(application->Terminating);
  Call(22, {});
  ExpectNoResult();
  EXPECT_TRUE(application->Terminating);
}

TEST_F(Builtins, InputPointsReportNoContactAtTheTopLeftOfTheViewport) {
  auto application = NewApplication();
  application->ViewportX = 0;
  application->ViewportY = 75;
  application->ViewportWidth = 800;
  application->ViewportHeight = 450;
  // With no contact the count is 0, yet a position can still be asked for: it reads as x = -1 and
  // y = 1, the top left corner, as y points up.
  EXPECT_EQ(CallInt(36, {}), 0);
  EXPECT_EQ(CallFloat(37, {I(0)}), -1.0f);
  EXPECT_EQ(CallFloat(38, {I(0)}), 1.0f);
  EXPECT_EQ(CallFloat(37, {I(5)}), -1.0f);
  EXPECT_EQ(CallInt(39, {I(0)}), 0);

  float x, y;
  // The point is the middle of the viewport, 0 + 800 / 2 = 400 and 75 + 450 / 2 = 300, so it must
  // map to the origin. Leaving out the offset of 75 would shift y.
  ConvertWindowPoint(400, 300, x, y);
  EXPECT_NEAR(x, 0, 1e-6f);
  EXPECT_NEAR(y, 0, 1e-6f);
}

TEST_F(Builtins, InputPointsWithoutAnApplicationAreTheOrigin) {
  // Without an application there is no viewport to convert through, so the position is 0, 0 and
  // not the corner of the test above.
  EXPECT_EQ(CallFloat(37, {I(0)}), 0.0f);
  EXPECT_EQ(CallFloat(38, {I(0)}), 0.0f);
}

TEST_F(Builtins, BinaryToArrayResizesToTheBinary) {
  struct Case {
    uint8_t type;
    int32_t size1;
    std::vector<uint8_t> bytes;
    int32_t expectedSize1;
    int64_t expectedCopied;
  };
  std::vector<uint8_t> twelve(12);
  for (int i = 0; i < 12; i++) twelve[size_t(i)] = uint8_t(i + 1);
  // The new Size1 is the byte count divided by the element size, rounded down: 12 / 4 = 3 floats,
  // 16 / 8 = 2 pairs, and 6 / 4 = 1 integer with the last two bytes left out.
  const Case cases[] = {
      {0, 2, twelve, 3, 12},                          // float array of 2 grows to 3
      {0, 8, twelve, 3, 12},                          // and shrinks likewise
      {1, 3, twelve, 3, 12},                          // same size: unchanged
      {1, 1, {1, 2, 3, 4, 5, 6}, 1, 4},               // 6 bytes into 4-byte elements: one element
      {4, 0, {9, 8, 7, 6, 5}, 5, 5},                  // bytes
      {6, 4, std::vector<uint8_t>(16, 0xAB), 2, 16},  // two-vectors
      {0, 2, {}, 0, 0},
  };
  for (const Case& c : cases) {
    auto array = NewArray(c.type, c.size1);
    std::vector<uint8_t> bytes = c.bytes;
    // The binary only points at the local vector, which must therefore outlive the call. An empty
    // one gets a null pointer explicitly.
    TBinary binary{int32_t(bytes.size()), bytes.empty() ? nullptr : bytes.data()};
    Call(40, {P(&binary), P(array.get())});
    ExpectNoResult();
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.size1));
    EXPECT_EQ(array->Size1, c.expectedSize1);
    if (c.expectedCopied > 0) {
      EXPECT_EQ(std::memcmp(array->GetData(), bytes.data(), size_t(c.expectedCopied)), 0);
    }
    EXPECT_EQ(binary.Size, int32_t(bytes.size())) << "the binary is not touched";
  }
}

TEST_F(Builtins, ArrayToBinaryCopiesIntoANewBlockWhenTheSizeChanges) {
  auto array = NewArray(0, 3);
  SetFloats(*array, {1, 2, 3});
  std::vector<uint8_t> old(4, 0xCD);
  // This block belongs to the vector, as project data belongs to the project, so the function may
  // neither write to it nor free it. Its 4 bytes cannot hold three floats, which forces a new
  // block of 12.
  TBinary binary{4, old.data()};
  Call(41, {P(&binary), P(array.get())});
  ExpectNoResult();
  ASSERT_EQ(binary.Size, 12);
  ASSERT_NE(binary.Data, old.data());
  float values[3];
  std::memcpy(values, binary.Data, 12);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[2], 3);
  EXPECT_EQ(old, std::vector<uint8_t>(4, 0xCD)) << "the old block stays as it was";

  // Same size again: the block is reused rather than leaked.
  uint8_t* block = binary.Data;
  SetFloats(*array, {4, 5, 6});
  Call(41, {P(&binary), P(array.get())});
  EXPECT_EQ(binary.Data, block);
  std::memcpy(values, binary.Data, 12);
  EXPECT_EQ(values[1], 5);
}

// Copies the floats out of the block, so the values can be compared without holding on to its
// address.
std::vector<float> BinaryFloats(const TBinary& binary) {
  std::vector<float> values(size_t(binary.Size) / sizeof(float));
  std::memcpy(values.data(), binary.Data, values.size() * sizeof(float));
  return values;
}

TEST_F(Builtins, ArrayToBinaryGrowingEveryFrameFreesTheOldBlocks) {
  std::vector<uint8_t> project(4, 0xCD);
  TBinary binary{4, project.data()};
  // Blocks from elsewhere may be alive already, so the test compares differences and not totals.
  const size_t bytesBefore = BinaryBlockBytes(), blocksBefore = BinaryBlockCount();
  constexpr int32_t kLargest = 3000;
  auto array = NewArray(4, 0);
  for (int32_t size = 1; size <= kLargest; size++) {
    array->Size1 = size;
    // GetData is called after Size1 changes, so the array has grown before its last byte is
    // written. The value wraps at 256: size 300 stores 44.
    array->GetData()[size - 1] = uint8_t(size);
    Call(41, {P(&binary), P(array.get())});
  }
  ASSERT_EQ(binary.Size, kLargest);
  EXPECT_EQ(std::memcmp(binary.Data, array->GetData(), size_t(kLargest)), 0);
  // If the replaced blocks were kept, the total would be 1 + 2 + ... + 3000 = 4501500 bytes
  // instead of 3000.
  EXPECT_EQ(BinaryBlockBytes() - bytesBefore, size_t(kLargest)) << "only the current block is held";
  EXPECT_EQ(BinaryBlockCount() - blocksBefore, 1u);
  EXPECT_EQ(project, std::vector<uint8_t>(4, 0xCD)) << "project memory is neither written nor freed";

  // Shrinking writes into the block it has.
  uint8_t* block = binary.Data;
  array->Size1 = 10;
  Call(41, {P(&binary), P(array.get())});
  EXPECT_EQ(binary.Data, block);
  EXPECT_EQ(binary.Size, 10);

  // An empty array leaves no data behind.
  array->Size1 = 0;
  Call(41, {P(&binary), P(array.get())});
  EXPECT_EQ(binary.Data, nullptr);
  EXPECT_EQ(BinaryBlockCount(), blocksBefore);
}

// A clone shares its source's block: neither side's later writes may touch or
// free what the other still reads, and the block goes with the last of them.
TEST_F(Builtins, ArrayToBinaryOnAClonedHolder) {
  const size_t blocksBefore = BinaryBlockCount();
  auto holder = NewArray(0, 0);
  auto values = NewArray(0, 3);
  SetFloats(*values, {1, 2, 3});
  Call(41, {P(&holder->Values), P(values.get())});
  std::unique_ptr<TDefineArray> reader(static_cast<TDefineArray*>(Clone(*holder)));
  std::unique_ptr<TDefineArray> writer(static_cast<TDefineArray*>(Clone(*holder)));
  ASSERT_EQ(reader->Values.Data, holder->Values.Data) << "the case this test is about: a shared block";

  SetFloats(*values, {7, 8, 9});
  // The size is the same as before, which would normally reuse the block, but here it is shared:
  // writing in place would change holder and reader too.
  Call(41, {P(&writer->Values), P(values.get())});
  EXPECT_NE(writer->Values.Data, holder->Values.Data);
  EXPECT_EQ(BinaryFloats(holder->Values), (std::vector<float>{1, 2, 3}));

  auto larger = NewArray(0, 5);
  SetFloats(*larger, {4, 5, 6, 7, 8});
  // The first write gives holder a block of its own for five floats. The next one, with three, can
  // shrink inside it, since no clone was made in between.
  Call(41, {P(&holder->Values), P(larger.get())});
  SetFloats(*values, {0, 0, 0});
  Call(41, {P(&holder->Values), P(values.get())});
  EXPECT_EQ(BinaryFloats(holder->Values), (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(BinaryFloats(reader->Values), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(BinaryFloats(writer->Values), (std::vector<float>{7, 8, 9}));
  // The three are the block reader still uses, the one writer made and the one holder made.
  EXPECT_EQ(BinaryBlockCount() - blocksBefore, 3u);

  holder.reset();
  writer.reset();
  // Letting go of the other two must not free the first block, as reader is its last user; only
  // the reset that follows brings the count back.
  EXPECT_EQ(BinaryFloats(reader->Values), (std::vector<float>{1, 2, 3}));
  reader.reset();
  EXPECT_EQ(BinaryBlockCount(), blocksBefore);
}

// A persistent array whose Values a script filled takes a copy of its own when it
// resizes, and lets go of the script's block; writing an array into its own Values
// reads the elements before their block is let go.
TEST_F(Builtins, ArrayToBinaryIntoAPersistentArraysValues) {
  const size_t blocksBefore = BinaryBlockCount();
  auto persistent = NewArray(0, 2);
  persistent->Persistent = 1;
  SetFloats(*persistent, {1, 2});
  auto values = NewArray(0, 3);
  SetFloats(*values, {4, 5, 6});
  Call(41, {P(&persistent->Values), P(values.get())});
  EXPECT_EQ(BinaryBlockCount() - blocksBefore, 1u);
  persistent->Size1 = 4;
  // Reading the elements makes the array take up its new size. The old content comes from Values,
  // so 4, 5, 6 replace the 1, 2 set at first, and the added fourth element is zero.
  EXPECT_EQ(Floats(*persistent), (std::vector<float>{4, 5, 6, 0}));
  EXPECT_EQ(BinaryBlockCount(), blocksBefore);

  // The second round starts from Values that the first one filled, so both a new and an already
  // written destination are covered.
  for (int round = 0; round < 2; round++) {
    Call(41, {P(&persistent->Values), P(persistent.get())});
    EXPECT_EQ(BinaryFloats(persistent->Values), (std::vector<float>{4, 5, 6, 0}));
  }
  std::unique_ptr<TDefineArray> clone(static_cast<TDefineArray*>(Clone(*persistent)));
  // The clone shares the block at this point, so the write must go elsewhere, and destroying the
  // original must leave the clone's data readable.
  Call(41, {P(&persistent->Values), P(persistent.get())});
  persistent.reset();
  EXPECT_EQ(BinaryFloats(clone->Values), (std::vector<float>{4, 5, 6, 0}));
  clone.reset();
  EXPECT_EQ(BinaryBlockCount(), blocksBefore);
}

TEST_F(Builtins, ArrayToBinaryOfAnEmptyArray) {
  auto array = NewArray(0, 0);
  TBinary binary;
  Call(41, {P(&binary), P(array.get())});
  EXPECT_EQ(binary.Size, 0);
  // Zero bytes need no block, so the pointer stays null and there is nothing to free later.
  EXPECT_EQ(binary.Data, nullptr);
}

TEST_F(Builtins, ArrayAndBinaryRoundTrip) {
  auto source = NewArray(1, 4);
  const int32_t values[4] = {-1, 0, 7, INT_MAX};
  std::memcpy(source->GetData(), values, sizeof values);
  TBinary binary;
  Call(41, {P(&binary), P(source.get())});
  // The target starts with one element, so the trip back has to enlarge it to 16 / 4 = 4 before
  // copying.
  auto target = NewArray(1, 1);
  Call(40, {P(&binary), P(target.get())});
  ASSERT_EQ(target->Size1, 4);
  EXPECT_EQ(std::memcmp(target->GetData(), values, sizeof values), 0);
}

TEST_F(Builtins, StartThreadRunsTheComponentWithTheArgument) {
  // The thread's code: cells[0] := its one argument cell.
  auto cells = NewArray(1, 1);
  int32_t* cell = reinterpret_cast<int32_t*>(cells->GetData());
  auto thread = MakeAs<TKThreadComponent>();
  TKComponentList* code = thread->Expression;
  Create<TExpStackFrame>(code)->LocalCount = 0;
  // The parts work on a stack, so their order matters: index 0 and the array give the element to
  // write, then comes the value, and the assignment uses both.
  Create<TExpConstantInt>(code)->Constant = 0;
  Create<TExpLoadComponent>(code)->Component = cells.get();
  CreateComponent(ClassId::TExpArrayGetElement, code);
  auto& argument = *Create<TExpAccessLocal>(code);
  // A negative index reaches below the frame, where the caller's argument lies.
  argument.Index = -3;
  CreateComponent(ClassId::TExpAssign4, code);
  // The flag matches the stack frame opened as the first part.
  Create<TExpReturn>(code)->HasFrame = 1;

  Call(44, {P(thread.get()), I(42)});
  ExpectNoResult();
  // The limit turns a thread that never ends into a failed test instead of a hanging one. The loop
  // relies on the thread being counted by the time the call returns.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (RunningScriptThreadCount() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (RunningScriptThreadCount() > 0) {
    // Still running: leave it what it uses.
    thread.release();
    cells.release();
    FAIL() << "the script thread did not end";
  }
  // Another thread wrote this cell, so it is read as an atomic.
  EXPECT_EQ(std::atomic_ref<int32_t>(*cell).load(), 42);
}

// Scale 1 on all axes leaves only the shift, which ends up in elements 12 to 14.
Matrix4 Translation(float x, float y, float z) { return ScaleTranslation({1, 1, 1}, {x, y, z}); }

// Shaped as matrix and vector values are: float arrays of 4 x 4, or of 2, 3 or 4.
std::unique_ptr<TDefineArray> MatrixArray(const Matrix4& matrix) {
  auto array = NewArray(0, 4, 4);
  SetFloats(*array, std::vector<float>(matrix.m, matrix.m + 16));
  return array;
}

TEST_F(Builtins, MatrixMultiplyAppliesTheSecondMatrixFirst) {
  auto a = MatrixArray(Translation(1, 2, 3));
  auto b = MatrixArray(ScaleTranslation({2, 2, 2}, {0, 0, 0}));
  TDefineArray* product = CallArray(45, {P(a.get()), P(b.get())});
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(product->VariableType, 0);
  EXPECT_EQ(product->Size1, 4);
  EXPECT_EQ(product->Size2, 4);
  const std::vector<float> m = Floats(*product);
  EXPECT_EQ(m[0], 2);
  // With b first, the point is doubled and then moved by 1, 2, 3. In the other order the shift
  // would be doubled too, and element 12 would be 2.
  EXPECT_EQ(m[12], 1) << "a * b: the translation is not scaled";
  EXPECT_EQ(m[13], 2);
  EXPECT_EQ(m[14], 3);
  EXPECT_EQ(m[15], 1);
  EXPECT_NE(product, a.get());
}

TEST_F(Builtins, TransformPointMakesANewThreeVector) {
  // The rotation is applied first: the point 1, 0, 5 turns by a quarter to 0, 1, 5, and the shift
  // by 1, 2, 3 then gives 1, 3, 8. The tolerance below allows for the inexact sine and cosine.
  auto m = MatrixArray(MatrixMultiply(Translation(1, 2, 3), RotationZ(std::numbers::pi_v<float> / 2)));
  auto p = NewArray(0, 3);
  SetFloats(*p, {1, 0, 5});
  TDefineArray* result = CallArray(46, {P(m.get()), P(p.get())});
  ASSERT_NE(result, nullptr);
  const std::vector<float> v = Floats(*result);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_NEAR(v[0], 1, 1e-6f);
  EXPECT_NEAR(v[1], 3, 1e-6f);
  EXPECT_NEAR(v[2], 8, 1e-6f);
  EXPECT_EQ(Floats(*p), (std::vector<float>{1, 0, 5})) << "the argument is not changed";
}

TEST_F(Builtins, MatrixArgumentsThatAreNullReadAsZero) {
  TDefineArray* product = CallArray(45, {P(nullptr), P(nullptr)});
  ASSERT_NE(product, nullptr);
  // A missing matrix counts as all zeros, not as the identity, and the result is still a new array
  // of 16 elements.
  EXPECT_EQ(Floats(*product), std::vector<float>(16, 0.0f));
}

TEST_F(Builtins, VectorConstructors) {
  struct Case {
    uint8_t id;
    std::vector<float> components;
  };
  const Case cases[] = {{49, {1, 2}}, {50, {1, 2, 3}}, {51, {1, 2, 3, 4}}, {50, {-0.5f, kInfinity, 0}}};
  for (const Case& c : cases) {
    environment->Init();
    environment->PushInt(kSentinel);
    for (float component : c.components) environment->PushFloat(component);
    CallMatrixFunction(c.id, *environment);
    auto* vector = Result().As<TDefineArray>();
    ASSERT_NE(vector, nullptr);
    EXPECT_EQ(vector->VariableType, 0);
    // The comparison is exact and works for infinity, but a NaN component could not be tested this
    // way, as it never equals itself.
    EXPECT_EQ(Floats(*vector), c.components) << int(c.id);
  }
}

TEST_F(Builtins, DriverMatricesGoThroughTheRunningApplication) {
  auto application = NewApplication();
  TNullDriver driver;
  // The application only borrows the driver, which stays owned by this test.
  application->Driver = &driver;

  auto source = MatrixArray(Translation(4, 5, 6));
  Call(48, {I(1), P(source.get())});
  ExpectNoResult();
  ASSERT_EQ(driver.CallsNamed("SetMatrix").size(), 1u);
  EXPECT_EQ(driver.CallsNamed("SetMatrix")[0].arguments[0], 1);
  EXPECT_EQ(driver.Matrices[1].m[12], 4);
  EXPECT_EQ(driver.Matrices[1].m[14], 6);

  auto target = MatrixArray(Matrix4{});
  Call(47, {I(1), P(target.get())});
  ExpectNoResult();
  ASSERT_EQ(driver.CallsNamed("GetMatrix").size(), 1u);
  // The target started with other elements, so equality shows that the matrix set through function
  // 48 was read back from the driver.
  EXPECT_EQ(Floats(*target), Floats(*source));

  // A mode the driver does not know leaves the elements as they are.
  auto untouched = MatrixArray(Translation(7, 8, 9));
  Call(47, {I(5), P(untouched.get())});
  EXPECT_EQ(Floats(*untouched)[12], 7);
  // Locals are destroyed in reverse order, the driver before the application, so the pointer is
  // cleared while the driver still exists.
  application->Driver = nullptr;
}

}  // namespace
}  // namespace voxa
