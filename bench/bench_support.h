// Clocks and workloads the benchmark tools share.
#pragma once

#include <time.h>

#include <algorithm>

#include "tests/support/code_assembler.h"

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

}  // namespace voxa::bench
