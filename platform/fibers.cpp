// The fiber scheduler of the single-threaded browser build (platform/fibers.h).
// Only the main fiber switches: it swaps into a due fiber, which swaps back when
// it sleeps or ends, so fibers never meet each other. The collector's current
// script thread goes with each swap; a fiber swapped out is always parked (asleep
// in sleep, or not yet attached), so a collection on the main fiber never waits.
#include "platform/fibers.h"

#if defined(__EMSCRIPTEN__) && !VOXA_THREADS
#include <emscripten.h>
#include <emscripten/fiber.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "core/managed_heap.h"

namespace voxa {

namespace {

// The script engine keeps its environments on the heap; what a fiber's stacks
// hold are the calls of code lists into each other and the native helpers below
// them. A megabyte each, as the link gives the main fiber's asyncify stack.
constexpr size_t kFiberCStackBytes = 1 << 20;
constexpr size_t kFiberAsyncifyStackBytes = 1 << 20;
// The main fiber is unwound from the message loop only, a few frames deep.
constexpr size_t kMainAsyncifyStackBytes = 256 << 10;

struct FreeStack {
  void operator()(void* stack) const { std::free(stack); }
};
using Stack = std::unique_ptr<void, FreeStack>;

Stack AllocateStack(size_t bytes) { return Stack(std::aligned_alloc(16, bytes)); }

struct Fiber {
  emscripten_fiber_t context{};
  std::function<void()> body;
  Stack cStack, asyncifyStack;
  double wakeTime = 0;
  bool ended = false;
  // What the collector takes for the current script thread while this fiber runs.
  ScriptThread* scriptThread = nullptr;
};

struct Scheduler {
  emscripten_fiber_t mainContext{};
  Stack mainAsyncifyStack;
  // In the order they were started, which is the order of their turns.
  std::vector<std::unique_ptr<Fiber>> fibers;
  Fiber* running = nullptr;
};

Scheduler& Fibers() {
  static auto* scheduler = new Scheduler();  // a fiber asleep at exit is never ended
  return *scheduler;
}

// Runs on the fiber's own stacks. It never returns: the main fiber frees the
// stacks it would return on.
void RunFiber(void* data) {
  auto* fiber = static_cast<Fiber*>(data);
  fiber->body();
  fiber->body = nullptr;
  fiber->ended = true;
  emscripten_fiber_swap(&fiber->context, &Fibers().mainContext);
}

// Main fiber.
void SwitchTo(Scheduler& scheduler, Fiber& fiber) {
  if (!scheduler.mainAsyncifyStack) {
    scheduler.mainAsyncifyStack = AllocateStack(kMainAsyncifyStackBytes);
    if (!scheduler.mainAsyncifyStack) return;
    emscripten_fiber_init_from_current_context(&scheduler.mainContext, scheduler.mainAsyncifyStack.get(),
                                               kMainAsyncifyStackBytes);
  }
  scheduler.running = &fiber;
  ScriptThread* mainThread = ExchangeCurrentScriptThread(fiber.scriptThread);
  emscripten_fiber_swap(&scheduler.mainContext, &fiber.context);
  fiber.scriptThread = ExchangeCurrentScriptThread(mainThread);
  scheduler.running = nullptr;
}

}  // namespace

bool StartFiber(std::function<void()> body) {
  auto fiber = std::make_unique<Fiber>();
  fiber->cStack = AllocateStack(kFiberCStackBytes);
  fiber->asyncifyStack = AllocateStack(kFiberAsyncifyStackBytes);
  if (!fiber->cStack || !fiber->asyncifyStack) return false;
  fiber->body = std::move(body);
  fiber->wakeTime = emscripten_get_now();
  emscripten_fiber_init(&fiber->context, RunFiber, fiber.get(), fiber->cStack.get(), kFiberCStackBytes,
                        fiber->asyncifyStack.get(), kFiberAsyncifyStackBytes);
  Fibers().fibers.push_back(std::move(fiber));
  return true;
}

bool SleepOnFiber(int milliseconds) {
  Scheduler& scheduler = Fibers();
  Fiber* fiber = scheduler.running;
  if (!fiber) return false;
  fiber->wakeTime = emscripten_get_now() + (milliseconds > 0 ? milliseconds : 0);
  emscripten_fiber_swap(&fiber->context, &scheduler.mainContext);
  return true;
}

void RunDueFibers() {
  Scheduler& scheduler = Fibers();
  if (scheduler.running || scheduler.fibers.empty()) return;
  const double now = emscripten_get_now();
  // Fibers started during this pass are left for the next turn.
  const size_t due = scheduler.fibers.size();
  for (size_t i = 0; i < due; i++) {
    Fiber& fiber = *scheduler.fibers[i];
    if (fiber.wakeTime <= now) SwitchTo(scheduler, fiber);
  }
  std::erase_if(scheduler.fibers, [](const std::unique_ptr<Fiber>& fiber) { return fiber->ended; });
}

int FiberCount() { return int(Fibers().fibers.size()); }

}  // namespace voxa

#else

namespace voxa {

bool StartFiber(std::function<void()>) { return false; }
bool SleepOnFiber(int) { return false; }
void RunDueFibers() {}
int FiberCount() { return 0; }

}  // namespace voxa

#endif
