// Calls into dynamic libraries: argument types derived from the pushing code or
// taken from declarations, results of every kind, loading and lookup failures.
#include "vm/external_library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tests/support/code_assembler.h"
#include "vm/variables.h"

namespace voxa {
namespace {

using testing::CodeAssembler;
using testing::Script;

// Assembles small scripts that push arguments, call a function in a real shared library and return
// the top cell, which the test compares with a known value. Without a Declare, argument types must
// follow from the code that pushes them; with one, the declared signature decides both arguments
// and result. Fatal errors end the process, so those cases run in child processes matched by exit
// code and message. The constants here are ReturnType codes for call sites; the table of failing
// calls writes them as plain 0 and 10.
constexpr uint8_t kFloatResult = 0, kIntResult = 1, kNoResult = 10;

// Owns the library component, while call sites get just its raw pointer through AddCall, so a
// Library has to stay alive while the script runs.
struct Library {
  std::unique_ptr<TKExternalLibrary> library{Create<TKExternalLibrary>()};
  explicit Library(const char* name) { library->ModuleName = name; }
  // Adds one signature as a string constant in DeclarationCode. Repeated calls add up, and the
  // tests make them before the script runs.
  void Declare(const char* text) {
    auto* declaration = Create<TExpStringConstant>(library->DeclarationCode);
    declaration->Value = text;
  }
};

// The count is stored unchecked, so a test can pass a wrong one on purpose. The returned call lets
// a test read ProcAddress after the run.
TExpExternalFuncCall* AddCall(CodeAssembler& code, Library& library, const char* name, int32_t arguments,
                              uint8_t returnType) {
  auto* call = code.Add<TExpExternalFuncCall>();
  call->Library = library.library.get();
  call->FunctionName = name;
  call->ArgumentCount = arguments;
  call->ReturnType = returnType;
  return call;
}

// Pushes the address of the characters as if it were a component. The cast drops const, so such a
// string may be handed to a library function as a source but not as a buffer to write.
CodeAssembler& Text(CodeAssembler& code, const char* text) {
  return code.Component(reinterpret_cast<TKComponent*>(const_cast<char*>(text)));
}

float AsFloat(StackCell cell) { return cell.AsFloat(); }

// Nothing is declared here, so the last operation behind each argument gives its type. The integer
// sum 1 + 2 is the exponent of ldexpf: 1.5 * 2^3 = 12. The float sum 1 + 2 goes into hypotf(3, 4)
// = 5.
TEST(ExternalLibrary, FloatFunctionsOfLibmGetFloatArgumentsFromTheCode) {
  Library libm("libm.so.6");
  struct Case {
    const char* name;
    void (*push)(CodeAssembler&);
    // Counts the cells left on the stack, not the constants pushed: the hypotf row pushes three
    // constants but leaves two arguments.
    int32_t arguments;
    float expected;
  };
  // clang-format off
  const Case cases[] = {
      {"cosf",   [](CodeAssembler& c) { c.Float(0.5f); },                                1, std::cos(0.5f)},
      {"powf",   [](CodeAssembler& c) { c.Float(2).Float(10); },                         2, 1024.0f},
      {"hypotf", [](CodeAssembler& c) { c.Float(1).Float(2).FloatOp(FloatOperation::Add).Float(4); }, 2, 5.0f},
      // A float and an integer: they travel in different registers.
      {"ldexpf", [](CodeAssembler& c) { c.Float(1.5f).Int(1).Int(2).IntOp(IntOperation::Add); }, 2, 12.0f},
      {"sqrtf",  [](CodeAssembler& c) { c.Int(16).Convert(ConvertKind::IntToFloat); },    1, 4.0f},
  };
  // clang-format on
  for (const Case& test : cases) {
    Script script;
    script.code.Frame(1);
    test.push(script.code);
    AddCall(script.code, libm, test.name, test.arguments, kFloatResult);
    script.code.ReturnTop();
    EXPECT_FLOAT_EQ(AsFloat(script.Run()), test.expected) << test.name;
  }
}

// A project read in place leaves a switch table wherever its stream put it, so
// the walk that finds where jumps land reads the table at any address.
TEST(ExternalLibrary, ACallAfterASwitchTableAtAnOddAddressFindsItsArgument) {
  Library libm("libm.so.6");
  // The value 7 lies outside the table's range 2 to 4 and takes the default: 10 * 4 = 40.
  for (auto [value, expected] : {std::pair{2, 4.0f}, {3, 8.0f}, {4, 12.0f}, {7, 40.0f}}) {
    Script script;
    // switch: default -> 10; 2 -> 1; 3 -> 2; 4 -> 3; then times sqrtf(16).
    script.code.Frame(1).Int(value).Switch(2, 4, 6, {0, 2, 4});
    // Distances count from the instruction after the switch or jump. Distances 0, 2 and 4 reach
    // Float(1), Float(2) and Float(3), and the default 6 reaches Float(10). The three jumps all
    // land on Float(16), so the paths meet before the call with their factor below the argument.
    script.code.Float(1).Jump(0, 6).Float(2).Jump(0, 4).Float(3).Jump(0, 2).Float(10).Misc(8).Float(16);
    AddCall(script.code, libm, "sqrtf", 1, kFloatResult);
    script.code.FloatOp(FloatOperation::Mul).ReturnTop();
    // Position 2 is the switch, after the frame and the integer.
    auto* table = static_cast<TExpSwitchTable*>(static_cast<TKComponent*>(script.code.list->Get(2)));
    // The buffer has one byte to spare, so the copy can start at offset 1, an odd address. It has
    // to outlive the run because the table now points into it.
    std::vector<uint8_t> odd(size_t(table->Distances.Size) + 1);
    std::memcpy(odd.data() + 1, table->Distances.Data, size_t(table->Distances.Size));
    table->Distances.Data = odd.data() + 1;
    EXPECT_FLOAT_EQ(AsFloat(script.Run()), expected) << value;
  }
}

TEST(ExternalLibrary, IntegerAndStringFunctionsOfLibc) {
  Library libc("libc.so.6");
  // Static, because the lambdas below capture nothing and must convert to plain function pointers.
  static const char digits[] = "-1234", word[] = "seven c";
  struct Case {
    const char* name;
    void (*push)(CodeAssembler&);
    int32_t arguments;
    int32_t expected;
  };
  // clang-format off
  const Case cases[] = {
      {"strlen", [](CodeAssembler& c) { Text(c, word); },                         1, 7},
      {"atoi",   [](CodeAssembler& c) { Text(c, digits); },                       1, -1234},
      {"abs",    [](CodeAssembler& c) { c.Int(-40).Int(2).IntOp(IntOperation::Sub); }, 1, 42},
      {"abs",    [](CodeAssembler& c) { c.Float(-9.7f).Convert(ConvertKind::FloatToInt); }, 1, 9},
  };
  // clang-format on
  for (const Case& test : cases) {
    // The abs rows give |-40 - 2| = 42 and |-9| = 9: the conversion cuts -9.7 towards zero, where
    // rounding would give 10.
    Script script;
    script.code.Frame(1);
    test.push(script.code);
    AddCall(script.code, libc, test.name, test.arguments, kIntResult);
    script.code.ReturnTop();
    EXPECT_EQ(script.Run().AsInt(), test.expected) << test.name;
  }
}

// A string passed to a library function as a buffer may come back with other
// bytes; joining it afterwards measures it again.
TEST(ExternalLibrary, AStringWrittenByALibraryFunctionIsMeasuredAgain) {
  Library libc("libc.so.6");
  // The destination is loaded from a local, which carries no type, so the call needs this
  // declaration.
  libc.Declare("pointer strcpy(pointer, pointer)");
  Script script;
  script.code.Frame(1);
  // The joined string has room for 8 characters, enough for strcpy to write "x" and its
  // terminator. Had the old length 8 been kept, the "!" would land behind that terminator and the
  // result would read as "x".
  Text(script.code, "abcd").Emit(Op::Duplicate).Concat().Store(0);  // "abcdabcd", joined last
  script.code.Load(0);
  Text(script.code, "x");
  // The declared pointer result wins over kNoResult, so a cell stays below the next ones.
  // ReturnTop takes the joined string above it.
  AddCall(script.code, libc, "strcpy", 2, kNoResult);
  script.code.Load(0);
  Text(script.code, "!").Concat().ReturnTop();
  EXPECT_STREQ(script.Run().As<const char>(), "x!");
}

TEST(ExternalLibrary, NestedCallsAndPropertiesGiveTheirTypes) {
  Library libm("libm.so.6");
  std::unique_ptr<TDefineVariable> variable(Create<TDefineVariable>());
  variable->FloatValue = 3;
  Script script;
  // fmaxf(cosf(0), the variable's float value)
  script.code.Frame(1).Float(0);
  AddCall(script.code, libm, "cosf", 1, kFloatResult);
  // Load32 tells a width but not a type, so the float has to come from the property. The result is
  // fmaxf(1, 3) = 3.
  script.code.PropertyAddress(variable.get(), "FloatValue").Misc(MiscKind::Load32);
  AddCall(script.code, libm, "fmaxf", 2, kFloatResult);
  script.code.ReturnTop();
  EXPECT_EQ(AsFloat(script.Run()), 3.0f);
}

TEST(ExternalLibrary, ACallWithoutResultLeavesTheStackItsArgumentsLower) {
  Library libc("libc.so.6");
  Script script;
  // free does nothing with a null pointer, so the stack is the one thing that changes. A leftover
  // cell would be returned in place of 6.5.
  script.code.Frame(1).Float(6.5f).Emit(Op::PushNull);
  AddCall(script.code, libc, "free", 1, kNoResult);
  script.code.ReturnTop();
  EXPECT_EQ(AsFloat(script.Run()), 6.5f);
}

TEST(ExternalLibrary, TwoCallSitesOfOneFunctionEachResolveIt) {
  Library libm("libm.so.6");
  Script script;
  script.code.Frame(1).Float(0);
  TExpExternalFuncCall* first = AddCall(script.code, libm, "cosf", 1, kFloatResult);
  // Takes the first call's result as its argument: cosf(cosf(0)) = cosf(1).
  TExpExternalFuncCall* second = AddCall(script.code, libm, "cosf", 1, kFloatResult);
  script.code.ReturnTop();
  EXPECT_FLOAT_EQ(AsFloat(script.Run()), std::cos(1.0f));
  EXPECT_NE(first->ProcAddress.load(), nullptr);
  EXPECT_EQ(first->ProcAddress.load(), second->ProcAddress.load());
  EXPECT_FLOAT_EQ(AsFloat(script.Run()), std::cos(1.0f)) << "a second run calls the resolved functions";
}

TEST(ExternalLibrary, BeforeInitCodeNamesTheLibraryToLoad) {
  Library libm("no-such-library.so");
  static const char name[] = "libm.so.6";
  // Assembles straight into the library's own code list. That code must run before the library is
  // opened, since the name set at first cannot be loaded.
  CodeAssembler init(libm.library->BeforeInitCode);
  init.Frame(0).PropertyAddress(libm.library.get(), "ModuleName");
  Text(init, name).AssignPointer().Return(true, false);
  Script script;
  script.code.Frame(1).Float(8);
  AddCall(script.code, libm, "cbrtf", 1, kFloatResult);
  script.code.ReturnTop();
  EXPECT_EQ(AsFloat(script.Run()), 2.0f);
  EXPECT_STREQ(libm.library->ModuleName, name);
  EXPECT_NE(libm.library->ModuleHandle.load(), nullptr);
}

TEST(ExternalLibrary, DeclarationsGiveDoublesLongsAndTypesTheCodeCannotTell) {
  Library libm("libm.so.6");
  libm.Declare("double pow(double, double)");
  libm.Declare("  long  labs ( long )");
  libm.Declare("float hypotf(float,float)");
  {
    Script script;
    // The cells hold floats but pow takes doubles, so both arguments are widened and the double
    // result is narrowed back to a float cell.
    script.code.Frame(1).Float(2).Float(0.5f);
    AddCall(script.code, libm, "pow", 2, kFloatResult);
    script.code.ReturnTop();
    EXPECT_FLOAT_EQ(AsFloat(script.Run()), std::sqrt(2.0f));
  }
  {
    Script script;
    // The 32-bit cell must be sign-extended to a long. Filled with zeros it would be 4294967219,
    // and the low half of the result would read as -77 again.
    script.code.Frame(1).Int(-77);
    AddCall(script.code, libm, "labs", 1, kIntResult);
    script.code.ReturnTop();
    EXPECT_EQ(script.Run().AsInt(), 77);
  }
  {
    // Locals carry no type: only the declaration makes this call possible.
    Script script;
    script.code.Frame(3).Float(3).Store(1).Float(4).Store(2).Load(1).Load(2);
    AddCall(script.code, libm, "hypotf", 2, kFloatResult);
    script.code.ReturnTop();
    EXPECT_EQ(AsFloat(script.Run()), 5.0f);
  }
}

// The declaration decides the result; a later call site finds the cell the call really leaves.
TEST(ExternalLibrary, ADeclaredResultWinsOverTheCallsReturnType) {
  Library libm("libm.so.6");
  // free belongs to libc, which libm itself depends on, so a lookup through the handle of libm
  // reaches it too.
  libm.Declare("void free(pointer)");
  libm.Declare("float scalbnf(float, int)");
  struct Case {
    const char* what;
    void (*push)(Script&, Library&);
    float expected;
  };
  // clang-format off
  const Case cases[] = {
      {"declared float, ReturnType none", [](Script& s, Library& l) {
         // scalbnf(1.5, 1) leaves 3, and ldexpf(3, 2) = 12. ldexpf is undeclared, so its first
         // argument gets its type from the declared result of scalbnf, not from kNoResult.
         s.code.Float(1.5f).Int(1); AddCall(s.code, l, "scalbnf", 2, kNoResult);
         s.code.Int(2); AddCall(s.code, l, "ldexpf", 2, kFloatResult); }, 12.0f},
      {"declared void, ReturnType float", [](Script& s, Library& l) {
         // The void call must leave no cell, so that fabsf finds -6.5 as its argument.
         s.code.Float(-6.5f).Emit(Op::PushNull); AddCall(s.code, l, "free", 1, kFloatResult);
         AddCall(s.code, l, "fabsf", 1, kFloatResult); }, 6.5f},
  };
  // clang-format on
  for (const Case& test : cases) {
    Script script;
    script.code.Frame(1);
    test.push(script, libm);
    script.code.ReturnTop();
    EXPECT_EQ(AsFloat(script.Run()), test.expected) << test.what;
  }
}

TEST(ExternalLibrary, DeclarationsParse) {
  struct Case {
    const char* text;
    bool valid;
    // The result and the parameter count matter for valid rows alone; rejected rows leave them at
    // zero.
    ExternalType result;
    size_t parameters;
  };
  // clang-format off
  const Case cases[] = {
      {"float cosf(float)",              true,  ExternalType::Float,   1},
      {"void glClear(int)",              true,  ExternalType::Void,    1},
      {"int rand()",                     true,  ExternalType::Int,     0},
      {"pointer getenv( pointer )",      true,  ExternalType::Pointer, 1},
      {"double f(double,long,int)",      true,  ExternalType::Double,  3},
      {"float cosf(float",               false, {}, 0},
      {"float cosf(float,)",             false, {}, 0},
      {"float cosf(void)",               false, {}, 0},
      {"char* strdup(pointer)",          false, {}, 0},
      {"short f(int)",                   false, {}, 0},
      {"float (float)",                  false, {}, 0},
      {"",                               false, {}, 0},
  };
  // clang-format on
  for (const Case& test : cases) {
    const std::optional<ExternalDeclaration> declaration = ParseExternalDeclaration(test.text);
    // An assertion, because going on after a mismatch could read a declaration that is not there.
    ASSERT_EQ(declaration.has_value(), test.valid) << test.text;
    if (!declaration) continue;
    EXPECT_EQ(declaration->signature.result, test.result) << test.text;
    EXPECT_EQ(declaration->signature.parameters.size(), test.parameters) << test.text;
  }
}

// The library is given by name because the object is built inside the child process. The message
// is a regular expression, hence the escaped parentheses.
struct FailingCase {
  const char* what;
  void (*build)(Script&, Library&);
  const char* library;
  const char* message;
};

TEST(ExternalLibraryDeathTest, BadCallSitesAndFailedLoadsAreFatalAndNamed) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // clang-format off
  const FailingCase cases[] = {
      {"no library", [](Script& s, Library& l) { s.code.Frame(0).Float(1); AddCall(s.code, l, "cosf", 1, 0); },
       "no-such-library.so", "no-such-library.so\" cannot be loaded: .*no-such-library.so"},
      {"no function", [](Script& s, Library& l) { s.code.Frame(0).Float(1); AddCall(s.code, l, "no_such_function", 1, 0); },
       "libm.so.6", "no_such_function\" is neither in the library \"libm.so.6\".*undefined symbol"},
      {"empty name", [](Script& s, Library& l) { s.code.Frame(0); AddCall(s.code, l, "", 0, 10); },
       "libm.so.6", "external call without a function name \\(TExpExternalFuncCall at position 1\\)"},
      {"local argument", [](Script& s, Library& l) { s.code.Frame(1).Load(0); AddCall(s.code, l, "cosf", 1, 0); },
       "libm.so.6", "argument 1 of external function \"cosf\" cannot be told.*position 2"},
      {"argument after a label", [](Script& s, Library& l) {
         // The jump skips Float(3) and lands on Float(4). Walking back from the call, Float(4)
         // gives argument 2, but argument 1 lies beyond a point that two paths reach, so its type
         // is refused.
         s.code.Frame(0).Float(1).Float(2).Jump(JumpKind::Always, 1).Float(3).Float(4); AddCall(s.code, l, "powf", 2, 0); },
       "libm.so.6", "argument 1 of external function \"powf\" cannot be told"},
      {"declared count", [](Script& s, Library& l) {
         l.Declare("float powf(float, float)"); s.code.Frame(0).Float(1); AddCall(s.code, l, "powf", 1, 0); },
       "libm.so.6", "\"powf\" is declared with 2 parameters but called with 1"},
      {"too many", [](Script& s, Library& l) { s.code.Frame(0); AddCall(s.code, l, "cosf", 33, 0); },
       "libm.so.6", "with 33 arguments"},
  };
  // clang-format on
  for (const FailingCase& test : cases) {
    // The scripts have no return, since the run must end at the call. If Run came back, the
    // statement would finish without exiting and the case would fail.
    EXPECT_EXIT(
        {
          Library library(test.library);
          Script script;
          test.build(script, library);
          script.Run();
        },
        ::testing::ExitedWithCode(1), test.message)
        << test.what;
  }
}

// A name the library does not export but the graphics context provides.
TEST(ExternalLibraryGL, EntryPointsComeThroughTheExtensionLookup) {
  // The window comes before the script because the lookup needs a graphics context.
  InitPlatform({.headless = true});
  int width = 32, height = 32;
  CreateGLWindow(width, height, false, false, "test");
  {
    Library libc("libc.so.6");
    libc.Declare("int glGetError()");
    Script script;
    script.code.Frame(1);
    TExpExternalFuncCall* call = AddCall(script.code, libc, "glGetError", 0, kIntResult);
    script.code.ReturnTop();
    EXPECT_EQ(script.Run().AsInt(), 0);
    // Equal addresses show that the call site was resolved by the graphics lookup and not by libc.
    EXPECT_EQ(call->ProcAddress.load(), GetGLProcAddress("glGetError"));
  }
  // The script and the library are already gone with the inner scope when the window closes.
  CloseGLWindow();
  ShutdownPlatform();
}

// The GL loader answers any gl... name with a stub that does nothing.
TEST(ExternalLibraryGLDeathTest, ANameNeitherTheLibraryNorGLHasIsFatal) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // A stub address is not null, so a null check on the lookup could not find the unknown name. If
  // the call went through after all, exit code 0 would make the mismatch plain.
  EXPECT_EXIT(
      {
        InitPlatform({.headless = true});
        int width = 32;
        int height = 32;
        CreateGLWindow(width, height, false, false, "test");
        Library libc("libc.so.6");
        libc.Declare("void glNoSuchFunction()");
        Script script;
        script.code.Frame(1);
        AddCall(script.code, libc, "glNoSuchFunction", 0, kNoResult);
        script.code.Float(1).ReturnTop();
        script.Run();
        std::exit(0);
      },
      ::testing::ExitedWithCode(1),
      "glNoSuchFunction\" is neither in the library \"libc.so.6\" nor a graphics extension");
}

}  // namespace
}  // namespace voxa
