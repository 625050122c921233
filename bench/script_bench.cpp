// The script compiler: how fast it builds a large library, and whether the code
// it makes for the VM benchmark's workloads runs as fast as the hand-assembled
// code of bench/vm_bench.cpp (the same instruction sequences are built here by
// hand, so that both run through the same loop in the same process).
//
//   compile  the text project around a generated 5,000-line library, parsed and
//            compiled (ParseTextProject), best of several runs;
//   pixel    v = frac(sin(x * 0.01 + y * 0.02) * 43758.5453 + 0.5) over 512 x 512
//            pixels through the host protocol, compiled and by hand;
//   fib      recursive fib(25), compiled and by hand.
//
// Usage: voxa_script_bench [--runs-scale N]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/all_classes.h"
#include "app/application.h"
#include "bench/bench_support.h"
#include "tests/support/code_assembler.h"
#include "tools/text_format.h"
#include "vm/expressions.h"
#include "vm/variables.h"
#include "vm/vm.h"

namespace {

using namespace voxa;
using namespace voxa::bench;
using testing::CodeAssembler;

constexpr int kFibArgument = 25;
constexpr int kLibraryLines = 5000;

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "voxa_script_bench: %s\n", message.c_str());
  std::exit(1);
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// Ten-line functions, each calling the one before, until the library has the lines.
std::string GeneratedLibrary(int lines) {
  std::string source = "float f0(float a, int b) { return a; }\n";
  for (int i = 1; source.size() < size_t(lines) * 40 && i * 10 < lines; i++) {
    const std::string n = std::to_string(i), previous = std::to_string(i - 1);
    source += "float f" + n + "(float a, int b) {\n";
    source += "  float s = a * 2 + b;\n";
    source += "  int i = 0;\n";
    source += "  while (i < b) {\n";
    source += "    s = s + sin(a * i) * 0.5 - (i % 3 == 0 ? 1 : 0.25);\n";
    source += "    i++;\n";
    source += "  }\n";
    source += "  if (s > 10 && b != 3) s -= 10; else s += 1;\n";
    source += "  return s + f" + previous + "(a, b - 1);\n";
    source += "}\n";
  }
  return source;
}

double CompileSeconds(int runs, int& lines) {
  const std::string library = GeneratedLibrary(kLibraryLines);
  lines = int(std::count(library.begin(), library.end(), '\n'));
  const std::string project =
      R"({"class": "TKApplication", "Content": [{"class": "TKLibrary", "Source": )" + Quoted(library) + "}]}";
  return BestSeconds(runs, [&] { ParseTextProject(project); });
}

// Runs the pixel code; dies when it did not keep the stack as it found it.
void RunPixels(PixelHost& host, TKComponentList* code) {
  const int32_t left = host.Run(code);
  if (left != 3) Die("the pixel code left " + std::to_string(left) + " cells");
}

// As bench/vm_bench.cpp assembles it.
void AssemblePixel(TKComponentList* list) { bench::AssemblePixelScript(list, 0.01f, 0.02f); }

void AssembleFib(TKLibrary* self, TKComponentList* caller) {
  CodeAssembler fib(self->Code);
  fib.Frame(1).Load(-3).Int(2).Jump(JumpKind::GreaterEqual, 3, JumpOperand::Int);
  fib.Load(-3).Store(0).Jump(JumpKind::Always, 10);
  fib.Load(-3).Int(1).IntOp(IntOperation::Sub).UserCall(self, 0);
  fib.Load(-3).Int(2).IntOp(IntOperation::Sub).UserCall(self, 0);
  fib.IntOp(IntOperation::Add).Store(0);
  fib.Misc(MiscKind::Nop).Return(true, true, 1, self);
  CodeAssembler(caller).Frame(1).Int(kFibArgument).UserCall(self, 0).Store(0).Return(true, true);
}

const char kCompiledProject[] = R"({"class": "TKApplication", "Content": [
  {"class": "TBitmapExpression", "Expression": [
    "float v = frac(sin(X * 0.01 + Y * 0.02) * 43758.5453 + 0.5);\n",
    "Pixel.R = v; Pixel.G = v * 0.5; Pixel.B = 1 - v; Pixel.A = 1;"]},
  {"class": "TKLibrary", "Source": "int fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }"},
  {"class": "TKExpression", "Expression": "return fib(25);"}]})";

TKComponentList* CodeOf(TKComponent& component) {
  return GetProperty(component, *component.Properties().GetByName("Expression")).List;
}

void Report(const char* name, double compiled, double hand) {
  std::printf("%-8s %12.2f %12.2f %9.2f\n", name, compiled * 1000, hand * 1000, compiled / hand);
}

}  // namespace

int main(int argc, char** argv) {
  int scale = 1;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--runs-scale") == 0 && i + 1 < argc)
      scale = std::max(1, std::atoi(argv[++i]));
    else
      Die("usage: voxa_script_bench [--runs-scale N]");
  }
  RegisterAllClasses();

  int lines = 0;
  const double compile = CompileSeconds(5 * scale, lines);
  std::printf("compile: %d lines of library source in %.2f ms (best of %d)\n", lines, compile * 1000, 5 * scale);

  ProjectDocument compiled = ParseTextProject(kCompiledProject);
  TKComponentList& content = *static_cast<TKApplication&>(*compiled.root).Content;
  TKComponentList* compiledPixel = CodeOf(*content.At(0));
  TKComponentList* compiledCaller = CodeOf(*content.At(2));

  std::unique_ptr<TKExpression> handPixelOwner(Create<TKExpression>());
  AssemblePixel(handPixelOwner->Expression);
  std::unique_ptr<TKLibrary> handLibrary(Create<TKLibrary>());
  std::unique_ptr<TKExpression> handCaller(Create<TKExpression>());
  AssembleFib(handLibrary.get(), handCaller->Expression);

  PixelHost compiledHost, handHost;
  RunPixels(compiledHost, compiledPixel);
  RunPixels(handHost, handPixelOwner->Expression);
  if (compiledHost.pixels != handHost.pixels) Die("the compiled and the hand-assembled pixels differ");
  if (RunCode(compiledCaller).AsFloat() != 75025.0f || RunCode(handCaller->Expression).AsInt() != 75025)
    Die("fib went wrong");

  std::printf("%-8s %12s %12s %9s\n", "workload", "compiled ms", "by hand ms", "ratio");
  Report("pixel", BestSeconds(10 * scale, [&] { RunPixels(compiledHost, compiledPixel); }),
         BestSeconds(10 * scale, [&] { RunPixels(handHost, handPixelOwner->Expression); }));
  Report("fib", BestSeconds(20 * scale, [&] { RunCode(compiledCaller); }),
         BestSeconds(20 * scale, [&] { RunCode(handCaller->Expression); }));
  std::printf("ratio: compiled over hand-assembled time; 1.00 or below means no slower.\n");
  return 0;
}
