// How fast the script machine runs three workloads, against the same workloads
// written in C++ and in Lua (Lua 5.4, LuaJIT with and without its compiler).
//
//   pixel    a per-pixel function over 512 x 512 pixels, through the host
//            protocol: one environment whose argument cells (x, y and an array
//            viewing the pixel) are rewritten before each run of the code list;
//   fib      recursive fib(25), a library function calling itself;
//   strings  1,000 concatenations onto a string variable, then a collection;
//   loop     a counted loop of 1,000,000 over locals with a built-in call (sqrt);
//   globals  global variables and a model's property read and written by address
//            (load component, property offset, add), 1,000,000 times;
//   models   Position += Velocity * dt over 1,000 models, 100 times.
//
// The VM side runs hand-assembled code lists through the real run loop. The Lua
// scripts (bench/lua) run as child processes and time themselves. Every time is
// the best of several runs. The same tool built with VOXA_UNCHECKED_STACK
// (voxa_vm_bench_unchecked) runs the VM side without the stack depth checks;
// when it sits next to this tool it runs each workload right after this one, and
// its times are shown as a column.
//
// Usage: voxa_vm_bench [--runs-scale N] [--no-lua] [--no-unchecked] [--vm-only] [--only WORKLOAD] [--runs N]
//   --runs-scale N  N times the usual number of runs per workload
//   --runs N        exactly N runs per workload, without the check against native
//                   code (for instruction counts: N = 2 minus N = 1 is one run)
//   --vm-only       only the VM times, as lines "workload seconds"
//   --only NAME     only the workload pixel, fib, strings, loop, globals or models
//                   (for profiling)
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/all_classes.h"
#include "bench/bench_support.h"
#include "core/component.h"
#include "core/managed_heap.h"
#include "math/vector_math.h"
#include "scene/models.h"
#include "tests/support/code_assembler.h"
#include "vm/expressions.h"
#include "vm/variables.h"
#include "vm/vm.h"

namespace {

using namespace voxa;
using namespace voxa::bench;

#ifdef VOXA_UNCHECKED_STACK
constexpr bool kChecked = false;
#else
constexpr bool kChecked = true;
#endif

constexpr int kWidth = PixelHost::kWidth, kHeight = PixelHost::kHeight;
constexpr int kFibArgument = 25;
constexpr int kConcatenations = 1000;
const char kPiece[] = "abc";

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "voxa_vm_bench: %s\n", message.c_str());
  std::exit(1);
}

template <class T>
std::unique_ptr<T> Make() {
  return std::unique_ptr<T>(Create<T>());
}

using testing::CodeAssembler;

// ---------------------------------------------------------------------------------------
// pixel: v = frac(sin(x * 0.01 + y * 0.02) * 43758.5453 + 0.5); the pixel is (v, v / 2, 1 - v, 1).

class PixelVm {
 public:
  PixelVm() { bench::AssemblePixelScript(script->Expression, 0.01f, 0.02f); }

  void Run() {
    const int32_t left = host.Run(script->Expression);
    if (left != 3) Die("the pixel code left " + std::to_string(left) + " cells");
  }
  const std::vector<float>& Pixels() const { return host.pixels; }

 private:
  PixelHost host;
  std::unique_ptr<TKExpression> script = Make<TKExpression>();
};

// The built-ins' semantics: sin in double rounded to float, frac as x - trunc(x).
__attribute__((noinline)) void ShadeNative(float x, float y, float* pixel) {
  const float v = Frac(float(std::sin(double(x * 0.01f + y * 0.02f))) * 43758.5453f + 0.5f);
  pixel[0] = v;
  pixel[1] = v * 0.5f;
  pixel[2] = 1 - v;
  pixel[3] = 1;
}

void PixelNative(std::vector<float>& pixels) {
  float* pixel = pixels.data();
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++, pixel += 4) ShadeNative(float(x), float(y), pixel);
}

// ---------------------------------------------------------------------------------------
// fib: fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2), the argument at -3.

class FibVm {
 public:
  FibVm() {
    TKLibrary* self = library.get();
    CodeAssembler fib(self->Code);
    fib.Frame(1).Load(-3).Int(2).Jump(JumpKind::GreaterEqual, 3, JumpOperand::Int);  // 0..3: if n >= 2 skip to 7
    fib.Load(-3).Store(0).Jump(JumpKind::Always, 10);                                // 4..6: result = n, go to 17
    fib.Load(-3).Int(1).IntOp(IntOperation::Sub).UserCall(self, 0);                  // 7..10: fib(n - 1)
    fib.Load(-3).Int(2).IntOp(IntOperation::Sub).UserCall(self, 0);                  // 11..14: fib(n - 2)
    fib.IntOp(IntOperation::Add).Store(0);                                           // 15..16: result = sum
    fib.Misc(MiscKind::Nop).Return(true, true, 1, self);                             // 17..18
    CodeAssembler caller(script->Expression);
    caller.Frame(1).Int(kFibArgument).UserCall(self, 0).Store(0).Return(true, true);
  }

  int32_t Run() { return RunCode(script->Expression).AsInt(); }

 private:
  std::unique_ptr<TKLibrary> library = Make<TKLibrary>();
  std::unique_ptr<TKExpression> script = Make<TKExpression>();
};

__attribute__((noinline)) int32_t FibNative(int32_t n) { return n < 2 ? n : FibNative(n - 1) + FibNative(n - 2); }

// ---------------------------------------------------------------------------------------
// strings: the accumulator is a variable's StringValue, a managed root.

class StringsVm {
 public:
  StringsVm() {
    variable = variableOwner.get();
    variable->VariableType = uint8_t(VariableType::String);
    TExpStringConstant* constant = pieceOwner.get();
    constant->Value = kPiece;
    CodeAssembler code(script->Expression);
    code.Frame(1);  // local 0 counts
    const int32_t loop = code.Here();
    code.PropertyAddress(variable, "StringValue");
    code.PropertyAddress(variable, "StringValue").Misc(MiscKind::LoadPointer);
    code.PropertyAddress(constant, "Value").Misc(MiscKind::LoadPointer);
    code.Concat().AssignPointer();
    code.Load(0).Int(1).IntOp(IntOperation::Add).Store(0);
    code.Load(0).Int(kConcatenations).JumpTo(loop, JumpKind::Less, JumpOperand::Int);
    code.Return(true, false);
  }

  size_t Run() {
    variable->StringValue = nullptr;
    RunCode(script->Expression);
    CollectGarbage();
    return std::strlen(variable->StringValue);
  }

 private:
  std::unique_ptr<TDefineVariable> variableOwner = Make<TDefineVariable>();
  std::unique_ptr<TExpStringConstant> pieceOwner = Make<TExpStringConstant>();
  std::unique_ptr<TKExpression> script = Make<TKExpression>();
  TDefineVariable* variable;
};

__attribute__((noinline)) size_t StringsNative() {
  std::string accumulator;
  for (int i = 0; i < kConcatenations; i++) accumulator = accumulator + kPiece;
  return accumulator.size();
}

// ---------------------------------------------------------------------------------------
// loop: s = s + sqrt(float(i)) * 0.5 for i from 0 to kLoopCount - 1, over locals, with
// a built-in call the loop does not run itself.

constexpr int kLoopCount = 1000000;

class LoopVm {
 public:
  LoopVm() {
    // Local 0: the result, 1: i (integer), 2: s (float).
    CodeAssembler code(script->Expression);
    code.Frame(3);
    const int32_t loop = code.Here();
    code.Load(2).Load(1).Convert(ConvertKind::IntToFloat).Call(kSqrtFunctionId).Float(0.5f);
    code.FloatOp(FloatOperation::Mul).FloatOp(FloatOperation::Add).Store(2);
    code.Load(1).Int(1).IntOp(IntOperation::Add).Store(1);
    code.Load(1).Int(kLoopCount).JumpTo(loop, JumpKind::Less, JumpOperand::Int);
    code.Load(2).Store(0).Return(true, true);
  }

  float Run() { return RunCode(script->Expression).AsFloat(); }

 private:
  static constexpr uint8_t kSqrtFunctionId = 1;
  std::unique_ptr<TKExpression> script = Make<TKExpression>();
};

__attribute__((noinline)) float LoopNative() {
  float s = 0;
  for (int i = 0; i < kLoopCount; i++) s = s + std::sqrt(float(i)) * 0.5f;
  return s;
}

// ---------------------------------------------------------------------------------------
// globals: global variables and a model's property read and written by address, as
// compiled scripts reach every named variable and property:
//   do { total += step; target.Position.y += total * 0.001; counter += 1 } while (counter < kLoopCount)

struct GlobalsState {
  float total = 0, step = 0, y = 0;
  int32_t counter = 0;
  bool operator==(const GlobalsState&) const = default;
};

class GlobalsVm {
 public:
  GlobalsVm() {
    counter->VariableType = uint8_t(VariableType::Integer);
    total->VariableType = step->VariableType = uint8_t(VariableType::Float);
    CodeAssembler code(script->Expression);
    code.Frame(0);
    const int32_t loop = code.Here();
    code.PropertyAddress(total.get(), "FloatValue");
    code.PropertyAddress(total.get(), "FloatValue").Misc(MiscKind::Load32);
    code.PropertyAddress(step.get(), "FloatValue").Misc(MiscKind::Load32);
    code.FloatOp(FloatOperation::Add).Assign4();
    code.PropertyAddress(target.get(), "Position").Int(4).AddToPointer();
    code.PropertyAddress(target.get(), "Position").Int(4).AddToPointer().Misc(MiscKind::Load32);
    code.PropertyAddress(total.get(), "FloatValue").Misc(MiscKind::Load32).Float(0.001f);
    code.FloatOp(FloatOperation::Mul).FloatOp(FloatOperation::Add).Assign4();
    code.PropertyAddress(counter.get(), "IntValue");
    code.PropertyAddress(counter.get(), "IntValue").Misc(MiscKind::Load32).Int(1).IntOp(IntOperation::Add).Assign4();
    code.PropertyAddress(counter.get(), "IntValue").Misc(MiscKind::Load32).Int(kLoopCount);
    code.JumpTo(loop, JumpKind::Less, JumpOperand::Int);
    code.Return(true, false);
  }

  GlobalsState Run() {
    total->FloatValue = 0;
    step->FloatValue = 0.25f;
    counter->IntValue = 0;
    target->Position = {};
    RunCode(script->Expression);
    return {total->FloatValue, step->FloatValue, target->Position.y, counter->IntValue};
  }

 private:
  std::unique_ptr<TDefineVariable> counter = Make<TDefineVariable>();
  std::unique_ptr<TDefineVariable> total = Make<TDefineVariable>();
  std::unique_ptr<TDefineVariable> step = Make<TDefineVariable>();
  std::unique_ptr<TModel> target = Make<TModel>();
  std::unique_ptr<TKExpression> script = Make<TKExpression>();
};

__attribute__((noinline)) GlobalsState GlobalsNative() {
  GlobalsState state;
  state.step = 0.25f;
  volatile float* y = &state.y;
  do {
    state.total += state.step;
    *y = *y + state.total * 0.001f;
    state.counter++;
  } while (state.counter < kLoopCount);
  return state;
}

// ---------------------------------------------------------------------------------------
// models: Position += Velocity * dt for every model of an array of kModelCount models,
// dt a global variable, the model in a local.

constexpr int kModelCount = 1000, kModelFrames = 100;

class ModelsVm {
 public:
  ModelsVm() {
    for (int i = 0; i < kModelCount; i++) {
      owners.push_back(Make<TModel>());
      models.push_back(owners.back().get());
    }
    array->VariableType = uint8_t(VariableType::Component);
    array->Size1 = kModelCount;
    array->SetExternalData(models.data());
    dt->VariableType = uint8_t(VariableType::Float);
    // Local 0: i, 1: the model.
    CodeAssembler code(script->Expression);
    code.Frame(2);
    const int32_t loop = code.Here();
    code.Load(0).Component(array.get()).ArrayElement().Misc(MiscKind::LoadPointer).Store(1);
    for (int32_t axis = 0; axis < 12; axis += 4) {
      ModelField(code, "Position", axis);
      ModelField(code, "Position", axis).Misc(MiscKind::Load32);
      ModelField(code, "Velocity", axis).Misc(MiscKind::Load32);
      code.PropertyAddress(dt.get(), "FloatValue").Misc(MiscKind::Load32).FloatOp(FloatOperation::Mul);
      code.FloatOp(FloatOperation::Add).Assign4();
    }
    code.Load(0).Int(1).IntOp(IntOperation::Add).Store(0);
    code.Load(0).Int(kModelCount).JumpTo(loop, JumpKind::Less, JumpOperand::Int);
    code.Return(true, false);
  }

  void Reset() {
    for (int i = 0; i < kModelCount; i++) {
      models[size_t(i)]->Position = {};
      models[size_t(i)]->Velocity = {float(i), 1, -float(i) * 0.5f};
    }
  }

  // kModelFrames updates of every model.
  void Run() {
    Reset();
    dt->FloatValue = 1.0f / 60;
    for (int frame = 0; frame < kModelFrames; frame++) RunCode(script->Expression);
  }

  std::vector<TModel*> models;

 private:
  CodeAssembler& ModelField(CodeAssembler& code, const char* property, int32_t offset) {
    code.Load(1).PropOffset(testing::PropIdOf(*models[0], property)).AddToPointer();
    if (offset) code.Int(offset).AddToPointer();
    return code;
  }

  std::vector<std::unique_ptr<TModel>> owners;
  std::unique_ptr<TDefineArray> array = Make<TDefineArray>();
  std::unique_ptr<TDefineVariable> dt = Make<TDefineVariable>();
  std::unique_ptr<TKExpression> script = Make<TKExpression>();
};

struct NativeModel {
  Vector3 position, velocity;
};

__attribute__((noinline)) void ModelsNative(std::vector<NativeModel>& models) {
  for (int i = 0; i < kModelCount; i++) models[size_t(i)] = {{}, {float(i), 1, -float(i) * 0.5f}};
  volatile float dt = 1.0f / 60;
  for (int frame = 0; frame < kModelFrames; frame++) {
    for (NativeModel& model : models) {
      model.position.x = model.position.x + model.velocity.x * dt;
      model.position.y = model.position.y + model.velocity.y * dt;
      model.position.z = model.position.z + model.velocity.z * dt;
    }
  }
}

bool SamePositions(const ModelsVm& vm, const std::vector<NativeModel>& native) {
  for (size_t i = 0; i < native.size(); i++) {
    const Vector3 a = vm.models[i]->Position, b = native[i].position;
    if (a.x != b.x || a.y != b.y || a.z != b.z) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------

struct Workload {
  const char* name;
  const char* title;
  int runs;
  // Checked once before timing: a fast wrong answer is no result.
  std::function<bool()> same;
  std::function<double(int)> vm;      // best seconds
  std::function<double(int)> native;  // best seconds
};

struct LuaTimes {
  double lua = -1, luajitOff = -1, luajit = -1;
};

std::string SelfDirectory() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  path[length] = 0;
  std::string text(path);
  const size_t slash = text.rfind('/');
  return slash == std::string::npos ? "." : text.substr(0, slash);
}

// The unchecked build's VM time for one workload; -1 without that build.
double UncheckedSeconds(const std::string& workload, int scale) {
  const std::string tool = SelfDirectory() + "/voxa_vm_bench_unchecked";
  if (access(tool.c_str(), X_OK) != 0) return -1;
  const std::string line =
      FirstLine(tool + " --vm-only --only " + workload + " --runs-scale " + std::to_string(scale) + " 2>/dev/null");
  char name[64];
  double seconds;
  if (std::sscanf(line.c_str(), "%63s %lf", name, &seconds) != 2 || workload != name) return -1;
  return seconds;
}

std::string Milliseconds(double seconds) {
  if (seconds < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds * 1000);
  return text;
}

std::string Ratio(double a, double b) {
  if (a < 0 || b <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", a / b);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  bool lua = true, unchecked = kChecked, vmOnly = false;
  int scale = 1, exactRuns = 0;
  std::string only;
  for (int i = 1; i < argc; i++) {
    const std::string argument = argv[i];
    if (argument == "--no-lua") {
      lua = false;
    } else if (argument == "--no-unchecked") {
      unchecked = false;
    } else if (argument == "--vm-only") {
      vmOnly = true;
    } else if (argument == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (argument == "--runs" && i + 1 < argc) {
      exactRuns = std::max(1, std::atoi(argv[++i]));
    } else if (argument == "--runs-scale" && i + 1 < argc) {
      scale = std::max(1, std::atoi(argv[++i]));
    } else {
      Die("usage: voxa_vm_bench [--runs-scale N] [--no-lua] [--no-unchecked] [--vm-only] [--only WORKLOAD] [--runs N]");
    }
  }
  RegisterAllClasses();

  PixelVm pixelVm;
  std::vector<float> nativePixels(size_t(kWidth) * kHeight * 4);
  FibVm fibVm;
  StringsVm stringsVm;
  LoopVm loopVm;
  GlobalsVm globalsVm;
  ModelsVm modelsVm;
  std::vector<NativeModel> nativeModels(kModelCount);

  std::vector<Workload> workloads = {
      {"pixel", "pixel 512x512", 15,
       [&] {
         pixelVm.Run();
         PixelNative(nativePixels);
         return std::memcmp(pixelVm.Pixels().data(), nativePixels.data(), nativePixels.size() * sizeof(float)) == 0;
       },
       [&](int runs) { return BestSeconds(runs, [&] { pixelVm.Run(); }); },
       [&](int runs) { return BestSeconds(runs, [&] { PixelNative(nativePixels); }); }},
      {"fib", "fib 25", 40, [&] { return fibVm.Run() == FibNative(kFibArgument); },
       [&](int runs) {
         return BestSeconds(runs, [&] {
           if (fibVm.Run() != 75025) Die("fib went wrong");
         });
       },
       [&](int runs) {
         volatile int32_t argument = kFibArgument;
         return BestSeconds(runs, [&] {
           if (FibNative(argument) != 75025) Die("fib went wrong");
         });
       }},
      {"strings", "strings 1000", 400, [&] { return stringsVm.Run() == StringsNative(); },
       [&](int runs) { return BestSeconds(runs, [&] { stringsVm.Run(); }); },
       [&](int runs) { return BestSeconds(runs, [&] { StringsNative(); }); }},
      {"loop", "loop 1M", 10, [&] { return loopVm.Run() == LoopNative(); },
       [&](int runs) { return BestSeconds(runs, [&] { loopVm.Run(); }); },
       [&](int runs) { return BestSeconds(runs, [&] { LoopNative(); }); }},
      {"globals", "globals 1M", 10, [&] { return globalsVm.Run() == GlobalsNative(); },
       [&](int runs) { return BestSeconds(runs, [&] { globalsVm.Run(); }); },
       [&](int runs) { return BestSeconds(runs, [&] { GlobalsNative(); }); }},
      {"models", "models 1000x100", 10,
       [&] {
         modelsVm.Run();
         ModelsNative(nativeModels);
         return SamePositions(modelsVm, nativeModels);
       },
       [&](int runs) { return BestSeconds(runs, [&] { modelsVm.Run(); }); },
       [&](int runs) { return BestSeconds(runs, [&] { ModelsNative(nativeModels); }); }},
  };

  if (!only.empty()) {
    std::erase_if(workloads, [&](const Workload& workload) { return only != workload.name; });
    if (workloads.empty()) Die("no workload " + only);
  }

  for (const Workload& workload : workloads)
    if (!exactRuns && !workload.same()) Die(std::string("the VM and the native code disagree on ") + workload.name);

  if (vmOnly) {
    for (const Workload& workload : workloads)
      std::printf("%s %.9f\n", workload.name, workload.vm(exactRuns ? exactRuns : workload.runs * scale));
    return 0;
  }

  std::printf("voxa_vm_bench: best of several runs, milliseconds of processor time; VM built %s depth checks\n",
              kChecked ? "with" : "without");
  std::printf("%-14s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "workload", "VM", "VM-nochk", "native", "Lua5.4",
              "LJ-joff", "LuaJIT", "VM/Lua", "VM/LJoff", "chk-cost");
  for (const Workload& workload : workloads) {
    const int runs = exactRuns ? exactRuns : workload.runs * scale;
    const double vm = workload.vm(runs);
    const double vmUnchecked = unchecked ? UncheckedSeconds(workload.name, scale) : -1;
    const double native = workload.native(runs);
    LuaTimes times;
    if (lua) {
      times.lua = LuaSeconds(VOXA_LUA54, workload.name, runs);
      times.luajitOff = LuaSeconds(std::string(VOXA_LUAJIT) + " -joff", workload.name, runs);
      times.luajit = LuaSeconds(VOXA_LUAJIT, workload.name, runs);
    }
    std::string cost = "-";
    if (vmUnchecked > 0) {
      char text[32];
      std::snprintf(text, sizeof text, "%+.1f%%", (vm / vmUnchecked - 1) * 100);
      cost = text;
    }
    std::printf("%-14s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", workload.title, Milliseconds(vm).c_str(),
                Milliseconds(vmUnchecked).c_str(), Milliseconds(native).c_str(), Milliseconds(times.lua).c_str(),
                Milliseconds(times.luajitOff).c_str(), Milliseconds(times.luajit).c_str(), Ratio(vm, times.lua).c_str(),
                Ratio(vm, times.luajitOff).c_str(), cost.c_str());
  }
  std::printf("VM/Lua and VM/LJoff below 1 mean the VM is faster; chk-cost is VM over VM-nochk.\n");
  return 0;
}
