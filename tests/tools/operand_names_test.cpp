// Codes written by name in the text form: what they resolve to, and the errors
// that name the JSON path and the name when they do not resolve.
#include <gtest/gtest.h>

#include <string>

#include "app/application.h"
#include "tools/text_format.h"
#include "vm/expressions.h"

namespace voxa {
namespace {

// An application whose OnUpdate holds one script with these instructions.
std::string Project(const std::string& instructions) {
  // The instructions are pasted in unchanged and must be JSON objects separated by commas. Number
  // i of them is then found at $.OnUpdate[0].Expression[i], the path that the expected errors use.
  return R"({"class": "TKApplication", "name": "app", "OnUpdate": [{"class": "TKExpression", "Expression": [)" +
         instructions + "]}]}";
}

// The parsed document is dropped; only the message matters. If parsing succeeds, the text "no
// error" makes the failed comparison readable.
std::string ParseError(const std::string& text) {
  try {
    ParseTextProject(text);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

// The casts are unchecked and rely on the shape that Project builds: a TKApplication whose first
// OnUpdate entry is a TKExpression. The list belongs to the document, which must outlive the
// reference.
TKComponentList& Code(ProjectDocument& document) {
  auto& application = static_cast<TKApplication&>(*document.root);
  return *static_cast<TKExpression*>(application.OnUpdate->At(0))->Expression;
}

TEST(OperandNames, NamesResolveToTheirCodes) {
  ProjectDocument document = ParseTextProject(Project(R"(
      {"class": "TExpOpBinaryInt", "Kind": "Shr"},
      {"class": "TExpJump", "Kind": "NotEqual", "OperandType": "Reference"},
      {"class": "TExpFuncCall", "FunctionId": "noise3"},
      {"class": "TExpLoadComponent", "Component": "app"},
      {"class": "TExpLoadPropOffset", "PropId": "ClearColor"},
      {"class": "TExpLoadPropOffset", "PropId": "TKApplication.Time"},
      {"class": "TExpArrayUtil", "Kind": "MemoryToArray", "ElementType": "Vector3"},
      {"class": "TExpInvokeComponent", "ClassId": "TCamera"})"));
  // Indexes follow the order above. Instruction 3 is not checked itself: it loads app, which tells
  // the parser the class for the bare name ClearColor in instruction 4. Instruction 5 follows
  // another property offset, so it names its class.
  TKComponentList& code = Code(document);
  TKComponent& application = *document.root;
  EXPECT_EQ(static_cast<TExpOpBinaryInt*>(code.At(0))->Kind, 7);
  EXPECT_EQ(static_cast<TExpJump*>(code.At(1))->Kind, 5);
  EXPECT_EQ(static_cast<TExpJump*>(code.At(1))->OperandType, 3);
  EXPECT_EQ(static_cast<TExpFuncCall*>(code.At(2))->FunctionId, 17);
  // Property ids are looked up in the application's own table instead of being fixed here, so the
  // test holds if the numbering changes.
  EXPECT_EQ(static_cast<TExpLoadPropOffset*>(code.At(4))->PropId,
            application.Properties().GetByName("ClearColor")->PropId);
  EXPECT_EQ(static_cast<TExpLoadPropOffset*>(code.At(5))->PropId, application.Properties().GetByName("Time")->PropId);
  EXPECT_EQ(static_cast<TExpArrayUtil*>(code.At(6))->Kind, 1);
  EXPECT_EQ(static_cast<TExpArrayUtil*>(code.At(6))->ElementType, 7);
  EXPECT_EQ(static_cast<TExpInvokeComponent*>(code.At(7))->ClassId, int32_t(ClassId::TCamera));
}

TEST(OperandNames, UnknownNamesAreErrorsWithPathAndName) {
  const struct {
    // The instructions go through Project; the error is a part of the message that must occur,
    // beginning with the JSON path of the faulty operand. Cases with two instructions expect
    // Expression[1], which shows that the path follows the instruction's position.
    const char* instructions;
    const char* error;
  } cases[] = {
      {R"({"class": "TExpOpBinaryFloat", "Kind": "Mull"})",
       R"($.OnUpdate[0].Expression[0].Kind: unknown Kind "Mull" (one of Add, Sub, Mul, Div))"},
      {R"({"class": "TExpFuncCall", "FunctionId": "fraction"})",
       R"($.OnUpdate[0].Expression[0].FunctionId: no built-in function "fraction")"},
      {R"({"class": "TExpFuncCall", "FunctionId": "intToString"})",
       "$.OnUpdate[0].Expression[0].FunctionId: intToString is called by TExpPointerFuncCall, not by TExpFuncCall"},
      {R"({"class": "TExpConstantInt", "Constant": 1}, {"class": "TExpLoadPropOffset", "PropId": "ClearColor"})",
       R"($.OnUpdate[0].Expression[1].PropId: the class of the component is not known here; write "Class.ClearColor")"},
      {R"({"class": "TExpLoadComponent", "Component": "app"}, {"class": "TExpLoadPropOffset", "PropId": "Colour"})",
       R"($.OnUpdate[0].Expression[1].PropId: TKApplication has no property "Colour")"},
      {R"({"class": "TExpLoadPropOffset", "PropId": "TKNothing.Time"})",
       R"($.OnUpdate[0].Expression[0].PropId: no class named "TKNothing")"},
      {R"({"class": "TExpInvokeComponent", "ClassId": "TNothing"})",
       R"($.OnUpdate[0].Expression[0].ClassId: no class named "TNothing")"},
      {R"({"class": "TExpJump", "Distance": "far"})", "$.OnUpdate[0].Expression[0].Distance: expected a whole number"},
  };
  for (const auto& c : cases) {
    const std::string error = ParseError(Project(c.instructions));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// Written with names, read back: the same codes, so the same binary.
TEST(OperandNames, WritingNamesKeepsTheBinary) {
  // Codes given as numbers, some with a name and some without. Kind 2 is PushModel, so the first
  // PropId 9 belongs to a known class and can be written as Position. The second comes straight
  // after a property offset, where the class is unknown, so it must stay 9.
  ProjectDocument document = ParseTextProject(Project(R"(
      {"class": "TExpMisc", "Kind": 2}, {"class": "TExpLoadPropOffset", "PropId": 9},
      {"class": "TExpLoadPropOffset", "PropId": 9},
      {"class": "TExpFuncCall", "FunctionId": 31}, {"class": "TExpConvert", "Kind": 200})"));
  const std::vector<uint8_t> binary = BuildBinaryProject(document);
  // The second argument asks for names; the binary was built before this, from the numbers alone.
  const std::string named = WriteTextProject(document, true);
  EXPECT_NE(named.find(R"("Kind": "PushModel")"), std::string::npos) << named;
  EXPECT_NE(named.find(R"("PropId": "Position")"), std::string::npos) << "the current model's class is known";
  EXPECT_NE(named.find(R"("PropId": 9)"), std::string::npos) << "after another property offset it is not";
  EXPECT_NE(named.find(R"("FunctionId": 31)"), std::string::npos) << "not a TExpFuncCall function";
  EXPECT_NE(named.find(R"("Kind": 200)"), std::string::npos) << "an unknown code stays a number";
  ProjectDocument again = ParseTextProject(named);
  // The named text mixes names and bare numbers, and both kinds must read back to the codes they
  // came from.
  EXPECT_EQ(BuildBinaryProject(again), binary);
}

}  // namespace
}  // namespace voxa
