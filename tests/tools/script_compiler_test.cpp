/*
 * Compiles small script programs inside the test process and checks either what they do or which
 * errors they give. Helper functions wrap a snippet in a JSON project; the snippet then goes
 * through text, binary data and back before it runs, and the variables it leaves behind are
 * compared as text. Wrong snippets must throw, and their messages are compared with path, line and
 * column. Later tests call compiled code as an engine component would, with arguments placed on
 * the stack. The table of programs is used twice: for its results and for hashes of its binary
 * form.
 */
#include "tools/script_compiler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/application.h"
#include "audio/audio_components.h"
#include "scene/animators.h"
#include "scene/models.h"
#include "tools/text_format.h"
#include "vm/commands.h"
#include "vm/expressions.h"
#include "vm/variables.h"
#include "vm/vm.h"

namespace voxa {
namespace {

// Variables are given as "f:name i:name s:name b:name": a float, int, string or
// byte TDefineVariable labelled name.
std::string VariablesJson(const std::string& declarations) {
  // Words are split at white space, so "f:x i:a" gives two variables in that order. RunProgram
  // relies on this order when it puts names to the values.
  std::istringstream words(declarations);
  std::string word, json;
  while (words >> word) {
    const char kind = word[0];
    // Any letter other than f, i or s counts as a byte, so a mistyped kind is not reported here.
    const int type = kind == 'f' ? 0 : kind == 'i' ? 1 : kind == 's' ? 2 : 4;
    // Each entry starts with a comma because the list always follows the library in Content. The
    // name starts at the third character, after the kind and the colon.
    json += R"(, {"class": "TDefineVariable", "name": ")" + word.substr(2) + R"(", "VariableType": )" +
            std::to_string(type) + "}";
  }
  return json;
}

// Fixes the layout that the expected error paths depend on: the library is Content[0], the
// variables follow from Content[1], and extra comes after them. With two variables the first extra
// component is therefore Content[3]. The code is always OnUpdate[0].
std::string ProjectJson(const std::string& library, const std::string& code, const std::string& variables,
                        const std::string& extra = "") {
  std::string json = R"({"class": "TKApplication", "Content": [)";
  // Without library source an empty TKLibrary still takes the first place, so the indexes of
  // everything behind it do not move.
  json += library.empty()
              ? R"({"class": "TKLibrary"})"
              : R"({"class": "TKLibrary", "name": "lib", "Source": )" + nlohmann::json(library).dump() + "}";
  // extra is inserted as raw JSON and must be empty or begin with a comma, as the generated
  // variables do.
  json += VariablesJson(variables) + extra + "],";
  // dump() adds the quotes and escapes those inside the code as well as line breaks, so snippets
  // can be written as ordinary source.
  json += R"( "OnUpdate": [{"class": "TKExpression", "Expression": )" + nlohmann::json(code).dump() + "}]}";
  return json;
}

// Reads only the field that belongs to the variable's type and returns it as the text used in the
// expected results.
std::string ValueText(TDefineVariable& variable) {
  char text[64];
  switch (VariableType(variable.VariableType)) {
    case VariableType::Float:
      // %g keeps six significant digits, so 1 + sqrt(2) appears as 2.41421, and a whole number
      // such as 4 has no decimal point.
      std::snprintf(text, sizeof text, "%g", double(variable.FloatValue));
      return text;
    case VariableType::Integer:
      return std::to_string(variable.IntValue);
    case VariableType::String:
      // A string variable without text holds a null pointer, which must not be turned into a
      // std::string.
      return variable.StringValue ? variable.StringValue : "(null)";
    default:
      return std::to_string(variable.ByteValue);
  }
}

// Builds the project to binary data, reads it back as the runtime would, runs the
// libraries' initializers and the code once, and reports "name=value ...".
std::string RunProgram(const std::string& library, const std::string& code, const std::string& variables,
                       const std::string& extra = "") {
  // The detour through binary data is deliberate: a value that the compiler gets right but the
  // writer or reader loses would go unnoticed if the parsed document were run directly.
  ProjectDocument built = ParseTextProject(ProjectJson(library, code, variables, extra));
  std::vector<uint8_t> data = BuildBinaryProject(built);
  ProjectDocument document = ReadBinaryProject(data.data(), int64_t(data.size()));
  auto& app = static_cast<TKApplication&>(*document.root);
  // A fixed time gives programs that read App.Time a known value: App.Time * 2 is 5.
  app.Time = 2.5f;
  std::vector<TDefineVariable*> found;
  // One walk does two jobs: it updates each library, which runs its initializers, and collects the
  // variables in tree order. It has to finish before the code runs, since the code may use what
  // the initializers set.
  WalkTree(app, [&](TKComponent& component) {
    if (component.GetClassId() == ClassId::TKLibrary) component.Update();
    if (component.GetClassId() == ClassId::TDefineVariable) found.push_back(static_cast<TDefineVariable*>(&component));
  });
  // Runs the snippet once, so an update expression such as a += 1 counts a single time.
  static_cast<TKExpression*>(app.OnUpdate->At(0))->Execute();
  std::istringstream words(variables);
  std::string word, result;
  for (TDefineVariable* variable : found) {
    // Names and variables are paired by position, not looked up. The variables the test declared
    // come first in the tree, so the loop can stop when the names run out.
    if (!(words >> word)) break;  // the rest are libraries' own variables
    result += (result.empty() ? "" : " ") + word.substr(2) + "=" + ValueText(*variable);
  }
  return result;
}

// These are added to each program in the tables: LIMIT is the read-only int 3, and grid is a 3 by
// 3 int array, so its length is 9. Both are found by name, like a script's own variables.
const char kConstantAndArray[] =
    R"(, {"class": "TDefineConstant", "name": "LIMIT", "VariableType": 1, "IntValue": 3},
       {"class": "TDefineArray", "name": "grid", "VariableType": 1, "Dimensions": 1, "Size1": 3, "Size2": 3})";

// Turns the outcome of compiling into one string to compare: the messages joined by line breaks,
// or "no error". Nothing is run.
std::string CompileErrors(const std::string& library, const std::string& code, const std::string& variables,
                          const std::string& extra) {
  try {
    // The returned document is dropped, as only the exception matters here.
    ParseTextProject(ProjectJson(library, code, variables, extra));
  } catch (const ScriptCompileError& error) {
    std::string all;
    for (const std::string& line : error.errors) all += (all.empty() ? "" : "\n") + line;
    return all;
  } catch (const std::exception& error) {
    // The prefix keeps an unrelated failure, such as malformed JSON in a test case, from being
    // mistaken for a compile message.
    return std::string("other error: ") + error.what();
  }
  return "no error";
}

// One row of the table below. The rows also feed the golden hashes at the end of the file:
// changing a row's description, source or variables, or moving it, changes the lines compared
// there.
struct ProgramCase {
  const char* what;
  const char* library;
  const char* code;
  // These declarations also choose what is reported: expected must list the same names in the same
  // order.
  const char* variables;
  // Worked out by hand from the code. In the dense switch, i = 1 adds 1, i = 2 adds 10 and falls
  // through to add 100, i = 3 adds 100 and i = 5 adds 1000, so a = 1211, while 0, 4 and 6 reach
  // default and make b = 3. Shift counts wrap at 32, so 1 << 33 is 2.
  const char* expected;
};

// clang-format off
const ProgramCase kPrograms[] = {
  {"integer division and remainder truncate toward zero", "",
   "a = -7 / 2; b = -7 % 2; c = 7 % -2; d = 7 / 2;", "i:a i:b i:c i:d", "a=-3 b=-1 c=1 d=3"},
  {"precedence as in C", "",
   "a = 1 + 2 * 3 - 4 / 2; b = 1 << 2 + 1; c = 6 & 3 | 8 ^ 1; d = 2 + 3 < 4 == 0;", "i:a i:b i:c i:d",
   "a=5 b=8 c=11 d=1"},
  {"shifts: right shift keeps the sign", "",
   "a = -16 >> 2; b = 0x80000000 >> 31; c = 1 << 33; d = -1 >> 28;", "i:a i:b i:c i:d",
   "a=-4 b=-1 c=2 d=-1"},
  {"mixing int and float promotes; assigning to int truncates", "",
   "x = 7 / 2 + 0.5; a = 2.9; b = -2.9; y = 1 / 4;", "f:x i:a i:b f:y", "x=3.5 a=2 b=-2 y=0"},
  {"casts and unary operators", "",
   "a = (int)(2.75 * 2); x = (float)3 / 2; b = ~5; c = !0 + !7; d = -(3 - 5);", "i:a f:x i:b i:c i:d",
   "a=5 x=1.5 b=-6 c=1 d=2"},
  {"compound assignments and increments", "",
   "a = 10; a += 5; a -= 3; a *= 2; a /= 5; a %= 3; b = 6; b <<= 2; b >>= 1; b |= 1; b &= 13; b ^= 4;"
   "x = 1; x += 2; x *= 1.5; c = a++; d = ++a; a--; --a;", "i:a i:b f:x i:c i:d", "a=1 b=9 x=4.5 c=1 d=3"},
  {"assignment is an expression", "", "a = b = 4; c = (a += 2) * 10;", "i:a i:b i:c", "a=6 b=4 c=60"},
  {"short-circuit operators skip the right side", "",
   "a = 0; if (a != 0 && (b = 5) > 0) c = 1; if (a == 0 || (b = 6) > 0) d = 1; e = (a || 0) + (1 && 2);",
   "i:a i:b i:c i:d i:e", "a=0 b=0 c=0 d=1 e=1"},
  {"conditional operator promotes its choices", "", "x = 1 > 2 ? 1 : 2.5; y = 3 ? 4 : 5.0;", "f:x f:y",
   "x=2.5 y=4"},
  {"loops with break and continue", "",
   "for (int i = 0; i < 10; i++) { if (i == 7) break; if (i % 2) continue; a += i; }"
   "int k = 0; while (k < 5) k++; b = k; do { c++; } while (c < 3); do c++; while (0);", "i:a i:b i:c",
   "a=12 b=5 c=4"},
  {"nested loops and block scopes", "",
   "for (int i = 0; i < 4; i++) for (int j = 0; j < i; j++) a++; { int a2 = 5; b = a2; } { int a2 = 6; b += a2; }",
   "i:a i:b", "a=6 b=11"},
  {"recursion through a library function",
   "int fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }"
   "float twice(float v) { return v * 2; } void setA(int v) { a = v; }",
   "b = fib(15); x = twice(1.25); setA(9);", "i:a i:b f:x", "a=9 b=610 x=2.5"},
  {"a lone call of a void function needs no semicolon", "void setA() { a = 3; }", "setA()", "i:a", "a=3"},
  {"functions call forward and a library initializer runs once",
   "init { a = later(4); } int later(int v) { return v * v; }", "b = a + 1;", "i:a i:b", "a=16 b=17"},
  {"dense switch with a gap and default, and fall-through", "",
   "for (int i = 0; i < 7; i++) { switch (i) { case 1: a += 1; break; case 2: a += 10; case 3: a += 100; break;"
   " case 5: a += 1000; break; default: b++; } }", "i:a i:b", "a=1211 b=3"},
  {"sparse switch", "",
   "int v = 1000; switch (v) { case -5: a = 1; break; case 1000: a = 2; break; case 77777: a = 3; break; }"
   "switch (3) { case 1: b = 1; }", "i:a i:b", "a=2 b=0"},
  {"strings: literals, escapes, concatenation with ints, comparison, built-ins", "",
   "s = \"n=\" + 42 + \"\\x41\\\\\"; t = \"ab\"; if (t == \"a\" + \"b\") a = stringLength(s); "
   "u = substring(\"hello\", 1, 3) + charToString('!');", "s:s s:t s:u i:a", "s=n=42A\\ t=ab u=ell! a=6"},
  {"local arrays in one, two and three dimensions", "",
   "float g[4][4]; for (int i = 0; i < 4; i++) for (int j = 0; j < 4; j++) g[i][j] = i * 10 + j;"
   "x = g[2][3]; int c[2][3][4]; c[1][2][3] = 5; a = c[1][2][3] + c[0][0][0]; string n[2]; n[1] = \"z\"; s = n[1];",
   "f:x i:a s:s", "x=23 a=5 s=z"},
  {"properties of named components and of the application", "",
   "x = App.Time * 2; App.ClearColor.G = 0.5; App.ClearColor = vector4(0.25, App.ClearColor.G, 1, 1);"
   "y = App.ClearColor.R + App.ClearColor.G; App.CameraPosition.Y = 3; a = App.RenderPasses;",
   "f:x f:y i:a", "x=5 y=0.75 a=1"},
  {"vectors: parts, indexing, whole copies", "",
   "vec3 v = vector3(1, 2, 3); v.Y = 5; x = v.X + v[1] + v.Z; App.CameraPosition = v; vec3 w = App.CameraPosition;"
   "w.X = 100; y = App.CameraPosition.X;", "f:x f:y", "x=9 y=1"},
  {"component references compare with null", "",
   "model m = null; if (m == null) a = 1; m = CurrentModel; if (!m) b = 1; if (App != null && App.Camera == null) c = 1;",
   "i:a i:b i:c", "a=1 b=1 c=1"},
  {"vector arithmetic part by part", "",
   "App.CameraPosition = vector3(1, 2, 3); vec3 v = App.CameraPosition + vector3(1, 1, 1) * 2;"
   "App.CameraPosition = v - App.CameraPosition / 2; x = App.CameraPosition.X + App.CameraPosition.Z * 10;"
   "vec2 a = vector2(1, 2) * vector2(3, 4); y = 0.5 * a.Y; App.ClearColor = App.ClearColor * 0.5 + vector4(0, 0, 1, 1);"
   "z = App.ClearColor.B;", "f:x f:y f:z", "x=37.5 y=4 z=1"},
  {"compound assignment updates a vector's own floats", "",
   "vec3 v = vector3(1, 2, 3); vec3 alias = v; v += vector3(1, 1, 1); v *= 2; x = alias.Y;"
   "App.CameraPosition = vector3(1, 2, 3); App.CameraPosition -= vector3(1, 1, 1); App.CameraPosition /= 2;"
   "y = App.CameraPosition.Z; vec4 c = vector4(1, 1, 1, 1); z = (c *= 0.5).A + c.R;", "f:x f:y f:z",
   "x=6 y=1 z=1"},
  {"byte variables wrap", "", "c = 250; c += 10; a = c;", "b:c i:a", "c=4 a=4"},
  {"external functions are called with the declared types",
   "extern \"libm.so.6\" float cosf(float x); extern \"libm.so.6\" float powf(float, float);"
   "extern \"libm.so.6\" double pow(double, double); extern \"libm.so.6\" double ldexp(double, int);"
   "extern \"libc.so.6\" int strlen(string s); extern \"libc.so.6\" string strchr(string, int);",
   "int k = 3; x = cosf(0) + powf(2, 0.5); y = pow(k, 2) + ldexp(0.75, 4); a = strlen(\"hello\"); s = strchr(\"voxa\", 'x');",
   "f:x f:y i:a s:s", "x=2.41421 y=21 a=5 s=xa"},
  {"vectors reach external functions as the address of their floats",
   "extern \"libm.so.6\" float modff(float x, vec2 whole); extern \"libc.so.6\" int memcmp(vec4, vec4, int);",
   "vec2 v; x = modff(2.75, v); y = v.X; App.ClearColor = vector4(1, 2, 3, 4);"
   "a = memcmp(App.ClearColor, vector4(1, 2, 3, 4), 16) == 0 && memcmp(vector4(1, 2, 3, 5), App.ClearColor, 16) != 0;",
   "f:x f:y i:a", "x=0.75 y=2 a=1"},
  {"a float joins a string in its shortest decimal form", "",
   "x = 2.0; s = \"\" + 1.5 + \" \" + x + \" \" + (x / 3) + \" \" + -0.1 + \" \" + 1e20; t = floatToString(x * 0.25);"
   "u = 3.0 + \"s\";", "f:x s:s s:t s:u", "x=2 s=1.5 2 0.6666667 -0.1 1e+20 t=0.5 u=3s"},
  {"the length of an array is its element count", "",
   "int a[5]; float g[3][4]; string n[2][2][2]; x = length(a); y = g.length + length(n); z = grid.length;"
   "s = \"\" + a.length; int sum = 0; for (int i = 0; i < length(a); i++) sum += i; t = \"\" + sum;",
   "f:x f:y f:z s:s s:t", "x=5 y=20 z=9 s=5 t=10"},
  {"a library's top-level variables are project-wide state, initialised once",
   "int counter; float best = 2.5, worst; string name = \"p\" + 1; vec3 at = vector3(1, 2, 3); int hits[4];"
   "init { counter = 3; } void bump() { counter++; hits[1] += 2; at.Y += 1; }",
   "bump(); bump(); a = counter; x = best + worst; s = name; y = at.Y; b = hits[1] + length(hits);",
   "i:a f:x s:s f:y i:b", "a=5 x=2.5 s=p1 y=4 b=8"},
  {"named constants and arrays", "",
   "a = LIMIT * 2; grid[1][2] = 7; b = grid[1][2] + LIMIT;", "i:a i:b", "a=6 b=10"},
};
// clang-format on

TEST(ScriptCompiler, ProgramsLeaveTheValuesCDefines) {
  for (const ProgramCase& program : kPrograms) {
    // The description names the row in a failure message, since all rows share the one assertion
    // below.
    SCOPED_TRACE(program.what);
    try {
      EXPECT_EQ(RunProgram(program.library, program.code, program.variables, kConstantAndArray), program.expected);
    } catch (const ScriptCompileError& error) {
      // A row that does not compile is recorded as a failure and the loop goes on, so one broken
      // program does not hide the others. The first message is enough to find the cause.
      ADD_FAILURE() << "compile error: " << error.errors.front();
    } catch (const std::exception& error) {
      ADD_FAILURE() << "error: " << error.what();
    }
  }
}

// One wrong program and the full text of its errors. Lines and columns count from 1 within the
// snippet, not within the JSON: in the first row the second line is indented by two, which puts
// Tiem at column 11.
struct ErrorCase {
  const char* library;
  const char* code;
  // Several messages are separated by line breaks, in the order they are reported; "no error"
  // marks a snippet that must compile.
  const char* expected;
};

// clang-format off
const ErrorCase kErrors[] = {
  {"", "x = 1;\n  x = App.Tiem;", "$.OnUpdate[0].Expression:2:11: TKApplication has no property 'Tiem' (did you mean 'Time'?)"},
  {"", "int count = 0;\ncont = 2;", "$.OnUpdate[0].Expression:2:1: unknown name 'cont' (did you mean 'count'?)"},
  {"", "x = \"text\";", "$.OnUpdate[0].Expression:1:5: the value of 'x' must be float, not string"},
  {"int f(int a) { return a; }", "x = f(1, 2);", "$.OnUpdate[0].Expression:1:5: 'f' takes 1 argument, not 2"},
  {"", "x = sin();", "$.OnUpdate[0].Expression:1:5: 'sin' takes 1 argument, not 0"},
  {"", "LIMIT = 4;", "$.OnUpdate[0].Expression:1:7: cannot assign to 'LIMIT': it is read-only"},
  {"", "x = 1 +;", "$.OnUpdate[0].Expression:1:8: expected an expression, found ';'"},
  {"", "x = 1", "no error"},
  {"", "x = 1; y", "$.OnUpdate[0].Expression:1:9: expected ';', found the end of the source"},
  {"", "/* open", "$.OnUpdate[0].Expression:1:1: unterminated comment"},
  {"", "s = \"abc;", "$.OnUpdate[0].Expression:1:5: unterminated literal"},
  {"", "vec3 v = vector3(1, 2, 3) + vector2(1, 2);",
   "$.OnUpdate[0].Expression:1:27: '+' does not apply to vec3 and vec2"},
  {"", "vec3 v;\nv += 1;", "$.OnUpdate[0].Expression:2:3: '+' does not apply to vec3 and int"},
  {"", "s = \"at \" + App;",
   "$.OnUpdate[0].Expression:1:13: '+' joins a string with a string or a number, not component (TKApplication)"},
  {"", "double d = 1;", "$.OnUpdate[0].Expression:1:1: 'double' is only for extern declarations; scripts use float"},
  {"float f(double v) { return v; }", "", "$.Content[0].Source:1:9: 'double' is only for extern declarations; scripts use float"},
  {"extern \"libc.so.6\" vec3 malloc(int);", "",
   "$.Content[0].Source:1:20: an extern function cannot return a vector or a matrix: the memory it points at is not a script vector"},
  {"", "x = 1.5 % 2;", "$.OnUpdate[0].Expression:1:9: '%' needs int operands; cast the float with (int)"},
  {"", "break;", "$.OnUpdate[0].Expression:1:1: 'break' outside a loop or switch"},
  {"", "x = frobnicate(1);", "$.OnUpdate[0].Expression:1:5: unknown function 'frobnicate'"},
  {"int f() { return 1; }\nint f() { return 2; }", "", "$.Content[0].Source:2:1: function 'f' is already defined"},
  {"void g() { return 1; }", "", "$.Content[0].Source:1:19: this code returns no value"},
  {"", "switch (1) { case 1: case 1: break; }", "$.OnUpdate[0].Expression:1:22: case 1 appears twice"},
  {"", "x = 1; y = undefinedA; z = undefinedB;",
   "$.OnUpdate[0].Expression:1:12: unknown name 'undefinedA'\n$.OnUpdate[0].Expression:1:28: unknown name 'undefinedB'"},
  {"", "x += nope;", "$.OnUpdate[0].Expression:1:6: unknown name 'nope'"},
  {"", "if (nope > 1) x = 1;", "$.OnUpdate[0].Expression:1:5: unknown name 'nope'"},
  {"", "s = \"at \" + App.Tme;", "$.OnUpdate[0].Expression:1:17: TKApplication has no property 'Tme' (did you mean 'Time'?)"},
  {"", "x = 1 > 0 ? nope : 2;", "$.OnUpdate[0].Expression:1:13: unknown name 'nope'"},
  {"", "vec3 v; v += vecc(1);", "$.OnUpdate[0].Expression:1:14: unknown function 'vecc'"},
  {"", "x = length(1);", "$.OnUpdate[0].Expression:1:12: 'length' needs an array, not int"},
  {"", "print(\"x is \", grid);", "$.OnUpdate[0].Expression:1:16: argument 2 of 'print' must be a string or a number, not int[][]"},
  {"", "playSound(x, 60);", "$.OnUpdate[0].Expression:1:11: argument 1 of 'playSound' must be component (TSound), not float"},
  {"", "playSound(App, 60);",
   "$.OnUpdate[0].Expression:1:11: argument 1 of 'playSound' must be component (TSound), not component (TKApplication)"},
  {"", "playSound(1);", "$.OnUpdate[0].Expression:1:1: 'playSound' takes 2 arguments, not 1"},
  {"", "grid.length = 2;", "$.OnUpdate[0].Expression:1:6: an array has no member 'length' to assign: its length is read-only"},
  {"int x;", "", "$.Content[0].Source:1:5: 'x' is already the name of a component or a variable"},
  {"int n; float n = 1;", "", "$.Content[0].Source:1:14: 'n' is already the name of a component or a variable"},
  {"int hits[2] = 1;", "", "$.Content[0].Source:1:15: an array cannot have an initializer"},
  {"int n = nope;", "", "$.Content[0].Source:1:9: unknown name 'nope'"},
  {"", "s = 'ab';", "$.OnUpdate[0].Expression:1:5: a character literal holds exactly one character"},
  {"", "x = 1 \"a\x01" "b\";", "$.OnUpdate[0].Expression:1:7: expected ';', found '\"a\\x01b\"'"},
  {"", "x = 99999999999;", "$.OnUpdate[0].Expression:1:5: integer literal 99999999999 does not fit in 32 bits"},
};
// clang-format on

TEST(ScriptCompiler, WrongProgramsAreReportedWithPathLineAndColumn) {
  for (const ErrorCase& error : kErrors) {
    SCOPED_TRACE(error.code);
    // x, y and z are floats and s is a string in each row, so any other undeclared name is a real
    // error. As the whole text is compared, a second message caused by the first mistake also
    // fails the row.
    EXPECT_EQ(CompileErrors(error.library, error.code, "f:x f:y f:z s:s", kConstantAndArray), error.expected);
  }
}

TEST(ScriptCompiler, ErrorsStopAtTwenty) {
  std::string code;
  // Each line uses a different unknown name, so 30 separate errors are there to be found, and the
  // number in the name tells which one was reported last.
  for (int i = 0; i < 30; i++) code += "x = nothing" + std::to_string(i) + ";\n";
  try {
    ParseTextProject(ProjectJson("", code, "f:x"));
    // Getting here means that nothing was thrown, so the checks in the handler would have been
    // skipped without notice.
    FAIL() << "expected errors";
  } catch (const ScriptCompileError& error) {
    EXPECT_EQ(error.errors.size(), kMaxScriptErrors);
    EXPECT_EQ(error.errors.back(), "$.OnUpdate[0].Expression:20:5: unknown name 'nothing19'");
  }
}

// A fault is reported once: the parser goes on at the next statement or function,
// and a function whose body failed keeps its signature for its callers.
TEST(ScriptCompiler, OneMistakeGivesOneError) {
  // clang-format off
  const ErrorCase cases[] = {
    {"int score() { return 1 }\nvoid a() { x = score(); }\nvoid b() { x = score() * 2; }\nfloat c() { return score(); }",
     "x = score() + score();", "$.Content[0].Source:1:24: expected ';', found '}'"},
    {"", "x = 1 +;\ny = 2;\nz = (3;\nw = 4;",
     "$.OnUpdate[0].Expression:1:8: expected an expression, found ';'\n$.OnUpdate[0].Expression:3:7: expected ')', found ';'"},
    {"int f(int a { return a; }\nint g() { return 2; }", "x = g();", "$.Content[0].Source:1:13: expected ')', found '{'"},
    {"void f() { if (x > 1) { x = 2; }\nint g() { return 1; }", "x = g();",
     "$.Content[0].Source:2:1: expected '}', found 'int'"},
    {"void f() { while (x > 1 { x = 2; } x = nope; }", "", "$.Content[0].Source:1:25: expected ')', found '{'"},
    // Two mistakes: the broken function's callers are still checked against its signature.
    {"int score(int a) { return a }", "x = score(1, 2);",
     "$.Content[0].Source:1:29: expected ';', found '}'\n$.OnUpdate[0].Expression:1:5: 'score' takes 1 argument, not 2"},
  };
  // clang-format on
  for (const ErrorCase& c : cases)
    EXPECT_EQ(CompileErrors(c.library, c.code, "f:x f:y f:z f:w", ""), c.expected) << c.library << c.code;
}

// The error is placed at the closing brace that can be reached: column 37 in the first case. A
// loop whose condition is absent or constantly true has no end unless a break leaves that very
// loop, so a break in an inner loop does no harm. A switch whose default returns is complete even
// when a case falls into it.
TEST(ScriptCompiler, AFunctionThatCanEndWithoutItsValueIsAnError) {
  struct Case {
    // The whole program is in the library; the update code stays empty, so the messages come from
    // Content[0].
    const char* library;
    const char* expected;
  };
  // clang-format off
  const Case cases[] = {
    {"int g(int x) { if (x > 5) return 1; }", "$.Content[0].Source:1:37: 'g' can reach its end without returning a value"},
    {"float g(int x) {\n  while (x > 0) { if (x == 3) return 1; x--; }\n}",
     "$.Content[0].Source:3:1: 'g' can reach its end without returning a value"},
    {"int g(int x) { switch (x) { case 1: return 1; default: break; } }",
     "$.Content[0].Source:1:65: 'g' can reach its end without returning a value"},
    {"int g(int x) { for (;;) { if (x > 3) break; x++; } }",
     "$.Content[0].Source:1:52: 'g' can reach its end without returning a value"},
    {"int g(int x) { if (x > 5) return 1; else return 2; }", "no error"},
    {"int g(int x) { if (x > 5) { return 1; } return 0; }", "no error"},
    {"int g(int x) { while (1) { if (x > 3) return x; x++; } }", "no error"},
    {"int g(int x) { for (;;) { for (;;) break; return 1; } }", "no error"},
    {"int g(int x) { do { x++; } while (1); }", "no error"},
    {"int g(int x) { switch (x) { case 1: x++; default: return x; } }", "no error"},
    {"void g(int x) { if (x > 5) return; }", "no error"},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(CompileErrors(c.library, "", "", ""), c.expected) << c.library;
}

// A reference property accepts a value only if its declared class fits. TRemoveModel is refused
// where a TModel is needed despite its similar name, and null is always accepted. For a value read
// from a property, the position is that of the property's name: column 24 in the third case, after
// "seek.".
TEST(ScriptCompiler, AReferenceTakesOnlyComponentsItsClassCanBe) {
  // The text begins with a comma because it is inserted behind the library in Content. The names
  // are what the snippets below refer to.
  const char* components =
      R"(, {"class": "TSteeringBehaviour", "name": "seek"}, {"class": "TRemoveModel", "name": "remover"},
         {"class": "TModel", "name": "ship"}, {"class": "TKBitmap", "name": "picture"},
         {"class": "TMaterialTexture", "name": "texture"})";
  struct Case {
    const char* code;
    const char* expected;
  };
  // clang-format off
  const Case cases[] = {
    {"seek.TargetModel = remover;", "$.OnUpdate[0].Expression:1:20: the value of TSteeringBehaviour.TargetModel must be "
                                    "component (TModel), not component (TRemoveModel)"},
    {"texture.Texture = CurrentModel;", "$.OnUpdate[0].Expression:1:19: the value of TMaterialTexture.Texture must be "
                                        "component (TKBitmap), not component (TModel)"},
    {"texture.Texture = seek.TargetModel;", "$.OnUpdate[0].Expression:1:24: the value of TMaterialTexture.Texture "
                                            "must be component (TKBitmap), not component (TModel)"},
    {"seek.TargetModel = ship; seek.TargetModel = CurrentModel; seek.TargetModel = null;", "no error"},
    {"texture.Texture = picture;", "no error"},
    // A declared model may hold any component; the engine checks it when it follows it.
    {"model m = remover; seek.TargetModel = m;", "no error"},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(CompileErrors("", c.code, "", components), c.expected) << c.code;
}

// The type is checked at each return as well as for a bare expression, so a function-like snippet
// with one good and one bad return is still refused. An int or float is not converted to text by
// itself, while joining it to a string makes it one.
TEST(ScriptCompiler, ATextExpressionMustYieldAString) {
  struct Case {
    const char* code;
    const char* expected;
  };
  // The same advice ends each of these messages, so it is kept out of the table and added when
  // comparing.
  const std::string hint = " (a number goes in TextFloatExpression)";
  // clang-format off
  const Case cases[] = {
    {"score", "$.Content[3].TextExpression:1:1: TextExpression must yield a string, not int"},
    {"score * 0.5", "$.Content[3].TextExpression:1:7: TextExpression must yield a string, not float"},
    {"if (score > 0) return name; return score;",
     "$.Content[3].TextExpression:1:36: TextExpression must yield a string, not int"},
    {"score += 1;", "$.Content[3].TextExpression:1:1: TextExpression must yield a string, not nothing"},
    {"\"score \" + score", "no error"},
    {"if (score > 0) return name; return \"none\";", "no error"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Placed after the library and the two variables, the text component is Content[3], as the
    // expected paths say.
    const std::string text = R"(, {"class": "TRenderText", "TextExpression": )" + nlohmann::json(c.code).dump() + "}";
    // A case that compiles has no message to which the hint could be added.
    const std::string expected = std::string(c.expected) == "no error" ? c.expected : c.expected + hint;
    EXPECT_EQ(CompileErrors("", "", "i:score s:name", text), expected) << c.code;
  }
}

// Builds text to binary data and reads it back as the runtime does.
ProjectDocument Reload(const std::string& json) {
  ProjectDocument built = ParseTextProject(json);
  // The binary form is made from the compiled document, so what comes back holds compiled code.
  std::vector<uint8_t> data = BuildBinaryProject(built);
  return ReadBinaryProject(data.data(), int64_t(data.size()));
}

// The exact types must survive compilation, because double and float are passed differently even
// though scripts only know float. The project is compiled but never run, so puts prints nothing.
TEST(ScriptCompiler, ExternDeclarationsKeepTheirTypesInTheLibrary) {
  ProjectDocument document = ParseTextProject(
      ProjectJson("extern \"libm.so.6\" double pow(double, double);\nextern \"libm.so.6\" float cosf(float x);\n"
                  "extern \"libc.so.6\" int puts(string s);\nextern \"libc.so.6\" void srand(int);",
                  "x = pow(2, 10) + cosf(0); puts(\"hi\");", "f:x"));
  // Writing the compiled document back to text makes its fields searchable without going through
  // the component classes.
  const std::string text = WriteTextProject(document);
  // The stored declaration is reduced to types: the parameter names x and s are gone, and string
  // is written as pointer. The delimiter x is needed where the text contains a parenthesis
  // followed by a quote.
  for (const char* expected :
       {R"x("ModuleName": "libm.so.6")x", R"x("Value": "double pow(double, double)")x",
        R"x("Value": "float cosf(float)")x", R"x("ModuleName": "libc.so.6")x", R"x("Value": "int puts(pointer)")x",
        R"x("Value": "void srand(int)")x", R"("FunctionName": "pow")", R"("ArgumentCount": 2)"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
}

// The test plays the part of the component that owns the code: it places X, Y and Pixel on the
// stack and runs the code on them. The script sees them as named parameters and gives its result
// by writing through Pixel.
TEST(ScriptCompiler, PerElementCodeSeesTheHostsArgumentCellsAsParameters) {
  ProjectDocument document = Reload(R"({"class": "TKApplication", "Content": [{"class": "TBitmapExpression",
      "Expression": "Pixel.R = X; Pixel[1] = Y * 2; Pixel.B = 1 - Pixel.R; Pixel.A = -1;"}]})");
  TKComponent& host = *static_cast<TKApplication&>(*document.root).Content->At(0);
  // Once compiled, the Expression property holds a list of instructions rather than text, and that
  // list is what RunCode takes.
  TKComponentList* code = GetProperty(host, *host.Properties().GetByName("Expression")).List;
  float pixel[4] = {};
  // The array does not hold the floats itself: it is a view over the local pixel, so the script's
  // writes can be checked there afterwards.
  std::unique_ptr<TDefineArray> view(Create<TDefineArray>());
  view->Size1 = 4;
  view->SetExternalData(pixel);
  ExecutionEnvironment environment;
  environment.Init();
  // The order of the pushes decides which parameter gets which value: X first, then Y, then Pixel.
  // Swapping the first two would exchange the coordinates without any error.
  environment.PushFloat(0.25f);
  environment.PushFloat(0.125f);
  environment.PushPointer(view.get());
  // The second run gets no new arguments. It works only if the first left the three cells in
  // place, which spares a host from pushing them again for each element.
  for (int run = 0; run < 2; run++) RunCode(code, &environment);
  EXPECT_EQ(environment.StackPointer, 3) << "the argument cells stay for the next run";
  // X = 0.25 is copied, Y * 2 = 0.25 follows, and blue is 1 - 0.25 = 0.75, read back from what the
  // script had just written. The -1 shows that the code itself does not limit values to a range.
  EXPECT_EQ(pixel[0], 0.25f);
  EXPECT_EQ(pixel[1], 0.25f);
  EXPECT_EQ(pixel[2], 0.75f);
  EXPECT_EQ(pixel[3], -1.0f);
  // A bare comparison yields a value, which has nowhere to go in this kind of code. With no
  // variables declared the component is Content[1], and column 3 is the operator.
  EXPECT_EQ(CompileErrors("", "", "", R"(, {"class": "TBitmapExpression", "Expression": "X > 0.5"})"),
            "$.Content[1].Expression:1:3: per-element code hands its results back through its parameters and "
            "returns no value");
  // Numbers passed as arguments are only copies in stack cells, so assigning to them is refused
  // instead of being lost.
  EXPECT_EQ(CompileErrors("", "", "", R"(, {"class": "TBitmapExpression", "Expression": "X = 0.5;"})"),
            "$.Content[1].Expression:1:3: cannot assign to 'X': it is read-only");
}

// Assigning a whole vector could be done by replacing the reference in the argument cell, and the
// host would then never see the result. The test makes sure that the floats are copied into the
// host's arrays instead.
TEST(ScriptCompiler, AWholeVectorAssignedToAHostArgumentLandsInTheHostsMemory) {
  ProjectDocument document = Reload(R"({"class": "TKApplication", "Content": [{"class": "TMeshExpression",
      "Expression": "Position = Position + Normal * 2; Color = vector4(1, 0.5, 0.25, 1);"}]})");
  TKComponent& host = *static_cast<TKApplication&>(*document.root).Content->At(0);
  TKComponentList* code = GetProperty(host, *host.Properties().GetByName("Expression")).List;
  // Two vertices share one normal, so the same code can be run for each with different positions
  // and colours. The values differ per vertex, which would expose a write to the wrong one.
  float vertices[2][3] = {{1, 2, 3}, {4, 5, 6}}, normal[3] = {0, 0, 1}, colors[2][4] = {}, texCoord[2] = {};
  std::unique_ptr<TDefineArray> views[4];
  // The order is that of the code's parameters: position, normal, colour and texture coordinate.
  // It has to match the sizes below entry by entry.
  float* data[4] = {vertices[0], normal, colors[0], texCoord};
  const int32_t sizes[4] = {3, 3, 4, 2};
  ExecutionEnvironment environment;
  environment.Init();
  for (int i = 0; i < 4; i++) {
    views[i].reset(Create<TDefineArray>());
    views[i]->Size1 = sizes[i];
    views[i]->SetExternalData(data[i]);
    // The stack holds pointers to the views, so the views must stay alive and in place for as long
    // as the code is run.
    environment.PushPointer(views[i].get());
  }
  for (int vertex = 0; vertex < 2; vertex++) {
    // Only the memory behind the views changes between vertices; the stack still holds the same
    // pointers. This is how one set of arguments serves a whole mesh.
    views[0]->SetExternalData(vertices[vertex]);
    views[2]->SetExternalData(colors[vertex]);
    RunCode(code, &environment);
  }
  // Each vertex was written in place: the arguments still refer to the host's arrays.
  EXPECT_EQ(std::vector<float>(vertices[0], vertices[0] + 3), (std::vector<float>{1, 2, 5}));
  // The second vertex moves from z = 6 to 6 + 1 * 2 = 8, and x and y stay, since the normal points
  // along z.
  EXPECT_EQ(std::vector<float>(vertices[1], vertices[1] + 3), (std::vector<float>{4, 5, 8}));
  EXPECT_EQ(std::vector<float>(colors[1], colors[1] + 4), (std::vector<float>{1, 0.5f, 0.25f, 1}));
  // The first cell must still hold the view that was pushed. If the assignment had put the new
  // vector there, a later vertex would be read from the wrong place.
  EXPECT_EQ(environment.Stack[0].AsPointer(), views[0].get());
}

TEST(ScriptCompiler, SampleSourceReadsAndWritesItsHoldersProperties) {
  ProjectDocument document = ParseTextProject(R"({"class": "TSample", "Length": 0.5, "Producers": [
      {"class": "TSampleExpression", "Expression": "this.Sample = this.Time * 2 - 0.5;"}]})");
  // The root passes to the unique_ptr, and the document's pointer is cleared so that the sample
  // has a single owner.
  std::unique_ptr<TKComponent> root(document.root);
  document.root = nullptr;
  auto& sample = dynamic_cast<TSample&>(*root);
  // The sample data is requested before FrameCount is used below, and a null result ends the test
  // before any frame is read.
  const StereoFrame* frames = sample.GetData();
  ASSERT_NE(frames, nullptr);
  // The loop below reads frame 999, so there must be more than 1000 frames.
  ASSERT_GT(sample.FrameCount, 1000);
  const float step = sample.Length / float(sample.FrameCount);
  // The beginning, the middle and the last frame are compared with time * 2 - 0.5: the first is
  // -0.5, and near the end at 0.5 s the value approaches 0.5.
  for (int32_t i : {0, 1, 999, sample.FrameCount - 1}) {
    // Time grows by adding the step, so it drifts a little from i * step.
    EXPECT_NEAR(frames[i].Left, float(i) * step * 2 - 0.5f, 1e-3f) << i;
    // The script sets a single value, which must arrive unchanged in both channels.
    EXPECT_EQ(frames[i].Left, frames[i].Right) << i;
  }
}

TEST(ScriptCompiler, ConditionsYieldValuesAndThisIsTheHolder) {
  // The commands build on each other. The loop leaves runs at 4, so k is 8 and the second
  // condition returns App.Time, which counts as true. The third finds 4 instead of 5 and is
  // skipped. The last one has only a comment as its source and still runs its branch, adding 10.
  ProjectDocument document = Reload(R"({"class": "TKApplication", "Content": [
      {"class": "TDefineVariable", "name": "runs", "VariableType": 1},
      {"class": "TDefineVariable", "name": "taken", "VariableType": 1}],
    "OnUpdate": [
      {"class": "TRepeat", "WhileExpression": "this.Iteration < 4",
       "OnIteration": [{"class": "TKExpression", "Expression": "runs++;"}]},
      {"class": "TCondition", "Expression": "int k = runs * 2; if (k > 7) return App.Time; return 0;",
       "OnTrue": [{"class": "TKExpression", "Expression": "taken = 1;"}]},
      {"class": "TCondition", "Expression": "runs == 5", "OnTrue": [{"class": "TKExpression", "Expression": "taken = 7;"}]},
      {"class": "TCondition", "Expression": " // nothing\n", "OnTrue": [{"class": "TKExpression", "Expression": "runs += 10;"}]}
    ]})");
  auto& app = static_cast<TKApplication&>(*document.root);
  // The value 0.5 is chosen between 0 and 1: a condition that cut its result to an int would see 0
  // and leave taken unset.
  app.Time = 0.5f;
  // The order matters, since the later conditions read the count that the loop leaves behind.
  for (TKComponent* command : *app.OnUpdate) static_cast<TCommand*>(command)->Execute();
  auto* content = app.Content;
  // 4 from the loop and 10 from the last condition.
  EXPECT_EQ(static_cast<TDefineVariable*>(content->At(0))->IntValue, 14) << "an empty condition holds";
  // A 7 here would mean that the comparison with 5 had passed, and a 0 that the fraction had not
  // counted as true.
  EXPECT_EQ(static_cast<TDefineVariable*>(content->At(1))->IntValue, 1);
}

// A target is an expression that must name a place to write to, not a value. Both a part of a
// vector property and a plain float variable are accepted.
TEST(ScriptCompiler, AnAnimatorsTargetNamesTheFloatItAnimates) {
  ProjectDocument document = Reload(R"({"class": "TKApplication", "Content": [
      {"class": "TDefineVariable", "name": "fade"},
      {"class": "TAnimatorSimple", "Target": "App.ClearColor.G", "FromValue": 0.75},
      {"class": "TAnimatorSimple", "Target": "fade", "FromValue": 0.5}]})");
  auto& app = static_cast<TKApplication&>(*document.root);
  // Start already writes FromValue to the target, so the result can be read without letting any
  // time pass.
  for (int i : {1, 2}) static_cast<TAnimatorSimple*>(app.Content->At(i))->Start();
  EXPECT_EQ(app.ClearColor.g, 0.75f);
  EXPECT_EQ(static_cast<TDefineVariable*>(app.Content->At(0))->FloatValue, 0.5f);
  const std::string wanted = "Target names the float to change, such as Ship.Position.X";
  struct Case {
    const char* target;
    std::string expected;
  };
  // The animator is Content[2], behind the library and the variable x. A calculation, an int
  // property and a statement are refused with the same advice, while a misspelt property gets the
  // usual message for an unknown name.
  const Case cases[] = {
      {"App.Time * 2", "$.Content[2].Target:1:10: " + wanted},
      {"App.RenderPasses", "$.Content[2].Target:1:5: " + wanted + ", not int"},
      {"App.Tme", "$.Content[2].Target:1:5: TKApplication has no property 'Tme' (did you mean 'Time'?)"},
      {"x = 1;", "$.Content[2].Target:1:1: " + wanted},
  };
  for (const Case& c : cases) {
    const std::string animator = R"(, {"class": "TAnimatorSimple", "Target": )" + nlohmann::json(c.target).dump() + "}";
    EXPECT_EQ(CompileErrors("", "", "f:x", animator), c.expected) << c.target;
  }
}

// Names from a model's Definitions must lead to the copy that is running. If they were bound to
// the definition the compiler saw, all copies of a model would share one counter.
TEST(ScriptCompiler, ModelDefinitionsResolveToTheRunningModelsCopies) {
  ProjectDocument document = Reload(R"({"class": "TKApplication", "Content": [
      {"class": "TModel", "name": "Ship",
       "Definitions": [{"class": "TDefineVariable", "name": "hits", "VariableType": 1}],
       "OnUpdate": [{"class": "TKExpression",
                     "Expression": "hits += 2; CurrentModel.Position.X = hits; CurrentModel.Scale = vector3(hits, 1, 1);"}]}
    ]})");
  auto& app = static_cast<TKApplication&>(*document.root);
  auto& prototype = static_cast<TModel&>(*app.Content->At(0));
  // The clone is not added to the application's tree, so the test owns it and has to free it.
  std::unique_ptr<TModel> copy(static_cast<TModel*>(Clone(prototype)));
  // CurrentModel is global. It is put back after the run, since it would otherwise point at the
  // copy after that has been freed and disturb later tests.
  TKComponent* saved = CurrentModel;
  // Set before the code runs: both the script's CurrentModel and its hits depend on which model is
  // current.
  CurrentModel = copy.get();
  static_cast<TCommand*>(copy->OnUpdate->At(0))->Execute();
  static_cast<TCommand*>(copy->OnUpdate->At(0))->Execute();
  CurrentModel = saved;
  // Two runs add 2 each in the copy, while the prototype's counter stays at 0. Position.X and
  // Scale.X take the same 4.
  EXPECT_EQ(static_cast<TDefineVariable*>(copy->Definitions->At(0))->IntValue, 4);
  EXPECT_EQ(static_cast<TDefineVariable*>(prototype.Definitions->At(0))->IntValue, 0);
  EXPECT_EQ(copy->Position.x, 4);
  EXPECT_EQ(copy->Scale.x, 4);
  EXPECT_EQ(prototype.Position.x, 0);
}

// Mixes the bytes one after another, so their order counts as well as their values. The unsigned
// product wraps at 64 bits, which is intended. The golden file stores the results, so changing
// either constant would change each of its lines.
uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t hash = 1469598103934665603ull;
  for (uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
  return hash;
}

std::string CompiledHash(const std::string& json) {
  ProjectDocument document = ParseTextProject(json);
  char text[32];
  // Padded with zeros to 16 hexadecimal digits, so the lines of the golden file have hashes of one
  // width. The cast makes the type fit the format on platforms where uint64_t is a different type.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(Fnv1a(BuildBinaryProject(document))));
  return text;
}

std::string ReadText(const std::string& path) {
  // Binary mode keeps line ends as they are in the file. A file that cannot be opened reads as an
  // empty string, which the caller sees as a golden file without lines.
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Projects that use no new language feature keep compiling to the very same bytes:
// the examples and the programs above, each as a hash of its binary form.
TEST(ScriptCompiler, ProjectsCompileToTheSameBytesAsBefore) {
  std::string actual;
  std::vector<std::filesystem::path> examples;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(VOXA_SOURCE_DIR) + "/examples"))
    if (entry.path().extension() == ".json") examples.push_back(entry.path());
  // A directory is listed in no fixed order, so the names are sorted to give the same lines on
  // each machine.
  std::sort(examples.begin(), examples.end());
  // Only the file name goes into the line, so the result does not depend on where the source tree
  // lies.
  for (const auto& example : examples)
    actual += example.filename().string() + " " + CompiledHash(ReadText(example.string())) + "\n";
  for (const ProgramCase& program : kPrograms)
    actual += std::string(program.what) + ": " +
              CompiledHash(ProjectJson(program.library, program.code, program.variables, kConstantAndArray)) + "\n";
  const std::string golden = std::string(VOXA_SOURCE_DIR) + "/tests/golden/compiled_code.txt";
  // With this variable set the test writes the present hashes as the new golden file and ends
  // without comparing. It is meant for deliberate changes of the compiled form, as it accepts
  // whatever the compiler gives.
  if (std::getenv("VOXA_UPDATE_GOLDEN")) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the test returns.
    std::ofstream(golden, std::ios::binary) << actual;
    return;
  }
  std::istringstream expected(ReadText(golden)), found(actual);
  std::string expectedLine, foundLine;
  // Lines are compared by position. A program or example added in the middle shifts the ones after
  // it, so they differ until the golden file is written again.
  while (std::getline(found, foundLine)) {
    // Running out of golden lines stops the test, since there is nothing left to compare with; the
    // message names the first extra line.
    ASSERT_TRUE(std::getline(expected, expectedLine)) << foundLine << " is new; run with VOXA_UPDATE_GOLDEN=1";
    // A changed hash does not end the loop, so one run lists each project whose binary form has
    // changed.
    EXPECT_EQ(foundLine, expectedLine);
  }
}

}  // namespace
}  // namespace voxa
