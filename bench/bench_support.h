// Clocks and workloads the benchmark tools share.
#pragma once

#include <errno.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "core/tasks.h"
#include "tests/support/code_assembler.h"
#include "tools/text_format.h"
#include "vm/variables.h"
#include "vm/vm.h"

// Set by the build to the interpreters it found; the names alone otherwise.
#ifndef VOXA_BENCH_LUA_DIR
#define VOXA_BENCH_LUA_DIR "bench/lua"
#endif
#ifndef VOXA_LUA54
#define VOXA_LUA54 "lua5.4"
#endif
#ifndef VOXA_LUAJIT
#define VOXA_LUAJIT "luajit"
#endif

namespace voxa::bench {

// Processor time of the process, as the Lua scripts' os.clock() measures: the
// machine may be busy with other work, which wall time would count.
inline double CpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// For work on several threads, where processor time adds the threads up.
inline double WallSeconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

using WallClock = std::chrono::steady_clock;

inline double MillisecondsSince(WallClock::time_point start) {
  return std::chrono::duration<double, std::milli>(WallClock::now() - start).count();
}

template <class F>
double BestSeconds(int runs, F&& workload, double (*clock)() = CpuSeconds) {
  double best = 1e30;
  for (int i = 0; i < runs; i++) {
    const double start = clock();
    workload();
    best = std::min(best, clock() - start);
  }
  return best;
}

// Work that a task pool shares out, timed on a pool of one processor and on one
// of two, interleaved so that a shared machine's load falls on both alike. The
// speed-up is given for the best times and as the median of the runs' own ratios:
// a split that only sometimes works shows in the median.
struct Scaling {
  double oneBest = 0, twoBest = 0;
  double speedUpOfBest = 0, medianSpeedUp = 0;
};

template <class Work>
Scaling MeasureScaling(int runs, Work&& work) {
  TTasks one(1), two(2);
  std::vector<double> ratios;
  Scaling result{1e30, 1e30, 0, 0};
  for (int run = 0; run < std::max(1, runs); run++) {
    double start = WallSeconds();
    work(one);
    const double onOne = WallSeconds() - start;
    start = WallSeconds();
    work(two);
    const double onTwo = WallSeconds() - start;
    result.oneBest = std::min(result.oneBest, onOne);
    result.twoBest = std::min(result.twoBest, onTwo);
    ratios.push_back(onOne / onTwo);
  }
  std::sort(ratios.begin(), ratios.end());
  result.speedUpOfBest = result.oneBest / result.twoBest;
  result.medianSpeedUp = ratios[ratios.size() / 2];
  return result;
}

// A per-element script as authors write it (loops, locals, built-in calls).
struct ScriptWorkload {
  const char* name;
  const char* code;
};

// A content component with one producer whose script is compiled as a text
// project compiles it: `ProducerOf<T>()` is that producer.
class CompiledProducer {
 public:
  CompiledProducer(const char* contentClass, const char* producerClass, const std::string& code)
      : document(ParseTextProject(std::string(R"({ "class": "TKApplication", "Content": [ { "class": ")") +
                                  contentClass + R"(", "Producers": [ { "class": ")" + producerClass +
                                  R"(", "Expression": ")" + code + "\" } ] } ] }")) {}
  template <class T>
  T& ProducerOf() {
    auto* content = static_cast<TContent*>(static_cast<TKApplication*>(document.root)->Content->At(0));
    return *static_cast<T*>(content->Producers->At(0));
  }

 private:
  ProjectDocument document;
};

// Runs a command and returns its first line of output.
inline std::string FirstLine(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "";
  char line[512] = {};
  if (!std::fgets(line, sizeof line, pipe)) line[0] = 0;
  pclose(pipe);
  return line;
}

// The best time in seconds that bench/lua/SCRIPT.lua reports over runs, or -1
// (said on stderr) when the interpreter gave none.
inline double LuaSeconds(const std::string& interpreter, const std::string& script, int runs) {
  const std::string line = FirstLine(interpreter + " " + VOXA_BENCH_LUA_DIR + "/" + script + ".lua " +
                                     std::to_string(runs) + " 2>/dev/null");
  char* end = nullptr;
  const double seconds = std::strtod(line.c_str(), &end);
  if (end == line.c_str()) {
    std::fprintf(stderr, "%s: %s %s.lua gave no time\n", program_invocation_short_name, interpreter.c_str(),
                 script.c_str());
    return -1;
  }
  return seconds;
}

// The per-pixel workload: v = frac(sin(x * xScale + y * yScale) * 43758.5453 + 0.5);
// the pixel is (v, v / 2, 1 - v, 1). Arguments: x at -5, y at -4, the pixel's
// array at -3; local 0 holds v.
inline void AssemblePixelScript(TKComponentList* list, float xScale, float yScale) {
  using testing::CodeAssembler;
  CodeAssembler code(list);
  code.Frame(1);
  code.Load(-5).Float(xScale).FloatOp(FloatOperation::Mul).Load(-4).Float(yScale).FloatOp(FloatOperation::Mul);
  code.FloatOp(FloatOperation::Add).Emit(Op::Sin).Float(43758.5453f).FloatOp(FloatOperation::Mul).Float(0.5f);
  code.FloatOp(FloatOperation::Add).Emit(Op::Frac).Store(0);
  code.Int(0).Load(-3).ArrayElement().Load(0).Assign4();
  code.Int(1).Load(-3).ArrayElement().Load(0).Float(0.5f).FloatOp(FloatOperation::Mul).Assign4();
  code.Int(2).Load(-3).ArrayElement().Float(1).Load(0).FloatOp(FloatOperation::Sub).Assign4();
  code.Int(3).Load(-3).ArrayElement().Float(1).Assign4();
  code.Return(true, false, 0);
}

// Runs a per-pixel script over a 512 × 512 image as a bitmap producer does: x and
// y in the first cells, the pixel's four floats viewed through an array.
struct PixelHost {
  static constexpr int kWidth = 512, kHeight = 512;
  std::vector<float> pixels = std::vector<float>(size_t(kWidth) * kHeight * 4);
  std::unique_ptr<TDefineArray> view{Create<TDefineArray>()};
  std::unique_ptr<ExecutionEnvironment> environment = std::make_unique<ExecutionEnvironment>();

  PixelHost() {
    view->VariableType = uint8_t(VariableType::Float);
    view->Size1 = 4;
  }

  // The cells the code left: 3 when it kept the stack as it found it.
  int32_t Run(TKComponentList* code) {
    ExecutionEnvironment& env = *environment;
    env.Init();
    env.PushFloat(0);
    env.PushFloat(0);
    env.PushPointer(view.get());
    float* pixel = pixels.data();
    for (int y = 0; y < kHeight; y++) {
      for (int x = 0; x < kWidth; x++) {
        env.Stack[0] = StackCell::FromFloat(float(x));
        env.Stack[1] = StackCell::FromFloat(float(y));
        view->SetExternalData(pixel);
        RunCode(code, &env);
        pixel += 4;
      }
    }
    return env.StackPointer;
  }
};

}  // namespace voxa::bench
