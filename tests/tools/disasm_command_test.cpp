// voxa disasm and voxa dump --names, through the real executable.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/voxa_process.h"

namespace voxa {
namespace {

using testing::RunResult;

// Named for the command-line suites, which the sanitizer run treats alike.
class CommandLineDisasm : public testing::VoxaProcess {};

// The project mixes the spellings that the listing has to handle: codes given by name, a property
// named with and without its class, an index below zero and one code, Kind 12, that has no name.
// The library gives instructions and no source, so its function has no name to show.
const char kProject[] = R"({
  "class": "TKApplication",
  "name": "app",
  "OnLoaded": [
    { "class": "TDefineVariable", "name": "counter", "VariableType": "Integer" },
    { "class": "TKLibrary", "name": "lib", "Code": [
      { "class": "TExpStackFrame", "LocalCount": 1 },
      { "class": "TExpAccessLocal", "Access": "Load", "Index": -3 },
      { "class": "TExpPointerFuncCall", "FunctionId": "intToString" },
      { "class": "TExpAccessLocal", "Access": "Store", "Index": 0 },
      { "class": "TExpReturn", "HasFrame": true, "ReturnsValue": true, "ArgumentCount": 1, "Library": "lib" }
    ]}
  ],
  "OnUpdate": [
    { "class": "TKExpression", "Expression": [
      { "class": "TExpStackFrame", "LocalCount": 0 },
      { "class": "TExpLoadComponent", "Component": "counter" },
      { "class": "TExpLoadPropOffset", "PropId": "IntValue" },
      { "class": "TExpAddToPointer" },
      { "class": "TExpMisc", "Kind": "Load32" },
      { "class": "TExpConstantInt", "Constant": 3 },
      { "class": "TExpJump", "Kind": "GreaterEqual", "OperandType": "Int", "Distance": 2 },
      { "class": "TExpConstantFloat", "Constant": 0.25 },
      { "class": "TExpOpBinaryFloat", "Kind": "Mul" },
      { "class": "TExpMisc", "Kind": "PushModel" },
      { "class": "TExpLoadPropOffset", "PropId": "TModel.Position" },
      { "class": "TExpOpBinaryInt", "Kind": 12 },
      { "class": "TExpReturn", "HasFrame": true }
    ]}
  ]
})";

// Compared whole against the output, so column widths, blank lines and headings all count. Jumps
// print their target instead of the stored distance, counted from the following instruction: the
// jump at 6 with Distance 2 goes to 6 + 1 + 2 = 9. Components appear by path and class, not by
// label, and a code without a name keeps its number and is marked.
const char kListing[] = R"($.OnLoaded[1].Code
function #1:
   0  TExpStackFrame  LocalCount=1
   1  TExpAccessLocal  Access=Load Index=-3
   2  TExpPointerFuncCall  intToString
   3  TExpAccessLocal  Access=Store Index=0
   4  TExpReturn  HasFrame=true ReturnsValue=true ArgumentCount=1 Library=$.OnLoaded[1] (TKLibrary)

$.OnUpdate[0].Expression
   0  TExpStackFrame  LocalCount=0
   1  TExpLoadComponent  Component=$.OnLoaded[0] (TDefineVariable)
   2  TExpLoadPropOffset  PropId=3 (IntValue)
   3  TExpAddToPointer
   4  TExpMisc  Kind=Load32
   5  TExpConstantInt  Constant=3
   6  TExpJump  Kind=GreaterEqual OperandType=Int -> 9
   7  TExpConstantFloat  Constant=0.25
   8  TExpOpBinaryFloat  Kind=Mul
   9  TExpMisc  Kind=PushModel
  10  TExpLoadPropOffset  PropId=9 (Position)
  11  TExpOpBinaryInt  Kind=12 (unknown)  (not executable)
  12  TExpReturn  HasFrame=true ArgumentCount=0
)";

// One expected text serves both forms, so nothing in the listing may depend on what only the text
// project holds, such as the label "counter".
TEST_F(CommandLineDisasm, ListsEveryCodeListOfTextAndBinaryProjects) {
  BuildProject("game", kProject);
  for (const char* project : {"game.json", "game.dat"}) {
    RunResult result = Voxa(std::string("disasm ") + project);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kListing) << project;
  }
}

// Here the functions have names from their source, so the headings read "function twice:" and not
// "function #1:". Only the start of each function is checked, which leaves the compiled
// instructions free to change.
TEST_F(CommandLineDisasm, NamesTheFunctionsOfALibraryWrittenAsSource) {
  WriteFile("game.json", R"({"class": "TKApplication", "Content": [{"class": "TKLibrary", "Source": [
      "float twice(float x) { return x * 2.0; }\n", "extern \"libm.so.6\" float cosf(float x);\n",
      "int one() { return 1; }\n"]}],
    "OnUpdate": [{"class": "TKExpression", "Expression": "App.ClearColor.R = twice(0.25) + one();"}]})");
  RunResult result = Voxa("disasm game.json $.Content[0].Code");
  ASSERT_EQ(result.status, 0) << result.err;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. It
  // also shows that no path heading comes first when a single list is asked for.
  EXPECT_EQ(result.out.rfind("function twice:\n   0  TExpStackFrame", 0), 0u) << result.out;
  const size_t one = result.out.find("function one:\n");
  ASSERT_NE(one, std::string::npos) << result.out;
  EXPECT_NE(result.out.substr(one).find("TExpStackFrame"), std::string::npos) << result.out;
}

// With a path the output is that list alone, without the path heading of the full listing.
TEST_F(CommandLineDisasm, APathPicksOneList) {
  BuildProject("game", kProject);
  RunResult one = Voxa("disasm game.dat '$.OnLoaded[1].Code'");
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out.rfind("function #1:\n   0  TExpStackFrame  LocalCount=1\n", 0), 0u) << one.out;
  EXPECT_EQ(one.out.find("OnUpdate"), std::string::npos) << one.out;
  RunResult missing = Voxa("disasm game.dat '$.OnUpdate[1].Expression'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no code list at $.OnUpdate[1].Expression"), std::string::npos) << missing.err;
  // Status 2 marks a wrong number of arguments; a well-formed command whose path finds nothing
  // ends with 1, as above.
  EXPECT_EQ(Voxa("disasm").status, 2);
  EXPECT_EQ(Voxa("disasm game.dat a b").status, 2);
}

// Names are only another spelling of the stored numbers, so the dump with names must build back to
// identical bytes.
TEST_F(CommandLineDisasm, DumpWithNamesBuildsTheSameBinary) {
  BuildProject("game", kProject);
  RunResult named = Voxa("dump game.dat --names -o named.json");
  ASSERT_EQ(named.status, 0) << named.err;
  const std::string text = ReadFile(Path("named.json"));
  // Kind 12 has no name and must stay a number, or the rebuild below could not restore it.
  for (const char* written : {R"("Kind": "GreaterEqual")", R"("OperandType": "Int")", R"("PropId": "IntValue")",
                              R"("FunctionId": "intToString")", R"("Access": "Store")", R"("Kind": 12)"})
    EXPECT_NE(text.find(written), std::string::npos) << written;
  ASSERT_EQ(Voxa("build named.json -o again.dat").status, 0);
  EXPECT_EQ(ReadFile(Path("again.dat")), ReadFile(Path("game.dat")));

  RunResult plain = Voxa("dump game.dat");
  EXPECT_NE(plain.out.find(R"("Kind": 4)"), std::string::npos) << "numbers unless asked for names";
  EXPECT_EQ(plain.out.find(R"("Kind": "GreaterEqual")"), std::string::npos);
  EXPECT_NE(Voxa("build --names game.json -o x.dat").status, 0) << "only dump takes --names";
}

}  // namespace
}  // namespace voxa
