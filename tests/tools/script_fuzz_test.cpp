// Random and mutated source through the compiler: it must give code or well-formed
// error messages, never crash or hang. The libFuzzer target (tests/fuzz) explores
// further; this fixed-seed run keeps the property in every test pass.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/fuzz/script_fuzz_input.h"

namespace voxa {
namespace {

// The first seed is library text with functions and an init block, the second is plain statements.
// Either may be used for either role, so statements also arrive as a library and functions as
// code.
const char* const kSeeds[] = {
    "int fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }\n"
    "init { x = fib(5); s = \"a\" + 1; }\n"
    "float mix(float a, float b, float t) { return a + (b - a) * t; }\n"
    "void loops() { for (int i = 0; i < 4; i++) { switch (i) { case 0: x++; break; case 2: x += 2; default: "
    "continue; } } do { x--; } while (x > 0 && !(x == 3 || x < -1)); }\n"
    "vec3 v() { vec3 p = vector3(1, 2, 3); p.Y = p[0] * 2; grid[1][2] = (int)p.Z; return p; }\n",
    "x = App.Time > 5 ? sin(App.Time) : -1.5e-3; App.ClearColor.R = frac(x); s = substring(s, 1, 2) + 'A';\n"
    "int a[3][2]; a[2][1] = LIMIT << 2 >> 1 ^ 0x2A % 7; string t = s == \"x\" ? \"y\" : s; /* c */ // d\n",
};

const char* const kTokens[] = {"{",      "}",       "(",      ")",     ";",    "if", "else", "while",
                               "switch", "case 1:", "return", "++",    "=",    "+=", "\"",   "/*",
                               "'",      "0x",      "1e",     ".",     "[",    "]",  "vec3", "int",
                               "float",  "App.",    "this.",  "?",     ":",    "&&", ",",    "break;",
                               "x",      "s",       "grid",   "LIMIT", "fib(", "\\", "\n",   "init"};

// If the file cannot be opened the result is an empty string, which Mutate accepts.
std::string ReadExampleLibrary() {
  std::ifstream file(std::string(VOXA_SOURCE_DIR) + "/examples/reflex.json");
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Applies one to four edits, each to the result of the previous one. The generator is passed by
// reference so that its sequence advances from call to call.
std::string Mutate(std::string text, std::mt19937& random) {
  const int edits = 1 + int(random() % 4);
  for (int e = 0; e < edits; e++) {
    // The position may equal the length, which is valid for insertion at the end; the erasing and
    // overwriting cases below have to guard against it.
    const size_t at = text.empty() ? 0 : random() % (text.size() + 1);
    switch (random() % 5) {
      case 0:
        text.insert(at, kTokens[random() % std::size(kTokens)]);
        break;
      case 1:
        // Clamping makes position 3 in "abc" delete the "c" instead of nothing. erase itself
        // limits the count to what is left.
        if (!text.empty()) text.erase(std::min(at, text.size() - 1), 1 + random() % 8);
        break;
      case 2:
        if (at < text.size()) text[at] = char(random() % 256);
        break;
      case 3: {
        // Staying below the length keeps substr from throwing. The copied piece has up to 39
        // characters.
        const size_t from = text.empty() ? 0 : random() % text.size();
        text.insert(at, text.substr(from, random() % 40));
        break;
      }
      default:
        text.insert(at, 1, char(random() % 128));
        break;
    }
  }
  return text;
}

TEST(ScriptFuzz, MutatedAndRandomSourceGivesCodeOrErrorMessages) {
  // mt19937 gives the same sequence for the same seed everywhere, so a failing round can be
  // reproduced.
  std::mt19937 random(1234);
  std::vector<std::string> seeds(std::begin(kSeeds), std::end(kSeeds));
  seeds.push_back(ReadExampleLibrary());  // JSON around the source: mostly errors
  for (int round = 0; round < 3000; round++) {
    const std::string library = Mutate(seeds[random() % seeds.size()], random);
    const std::string code = Mutate(seeds[random() % seeds.size()], random);
    ASSERT_TRUE(fuzz::CompileAnySource(library, code)) << "library:\n" << library << "\ncode:\n" << code;
  }
  for (int round = 0; round < 500; round++) {
    std::string bytes(random() % 200, '\0');
    for (char& byte : bytes) byte = char(random() % 256);
    ASSERT_TRUE(fuzz::CompileAnySource(bytes, bytes)) << bytes;
  }
}

// Each opener is repeated 100000 times and never closed, so nesting depth is tested separately for
// parentheses, blocks, prefix operators, statements and conditional expressions.
TEST(ScriptFuzz, DeepNestingIsAnErrorNotAStackOverflow) {
  for (const char* open : {"(", "{", "-", "if (1) ", "x = x ? "}) {
    std::string deep;
    for (int i = 0; i < 100000; i++) deep += open;
    EXPECT_TRUE(fuzz::CompileAnySource("", deep)) << open;
  }
}

}  // namespace
}  // namespace voxa
