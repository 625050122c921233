#include "core/tasks.h"

#if VOXA_THREADS
#include <pthread.h>
#include <sched.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace voxa {

namespace {

// Index arithmetic wraps at 32 bits instead of overflowing.
int32_t Advance(int32_t index, int32_t step) { return int32_t(uint32_t(index) + uint32_t(step)); }

}  // namespace

namespace {

std::vector<int> AllowedProcessors() {
  std::vector<int> processors;
#if VOXA_THREADS
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return processors;
  for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
    if (CPU_ISSET(cpu, &allowed)) processors.push_back(cpu);
#endif
  return processors;
}

// The processors the workers may take: all the process may use but the caller's.
std::vector<int> ProcessorsForWorkers() {
  std::vector<int> processors = AllowedProcessors();
#if VOXA_THREADS
  std::erase(processors, sched_getcpu());
#endif
  return processors;
}

void KeepToProcessor(std::thread& thread, int processor) {
#if VOXA_THREADS
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(processor, &one);
  pthread_setaffinity_np(thread.native_handle(), sizeof one, &one);
#else
  (void)thread;
  (void)processor;
#endif
}

}  // namespace

namespace {
std::atomic<int32_t> parallelJobs{0};
}  // namespace

int32_t ParallelJobsRunning() { return parallelJobs.load(std::memory_order_acquire); }

int32_t UsableProcessorCount() {
#if !VOXA_THREADS
  // Without threads every job runs on the caller, one index after another.
  return 1;
#else
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return std::max(1, CPU_COUNT(&allowed));
  return int32_t(std::max(1u, std::thread::hardware_concurrency()));
#endif
}

ChunkSplit SplitIntoChunks(int32_t total, int32_t processors, int32_t smallest) {
  constexpr int32_t kChunksPerProcessor = 8;
  if (total <= 0) return {1, 0};
  const int64_t wanted = int64_t(std::max(1, processors)) * kChunksPerProcessor;
  const int64_t size = std::max<int64_t>({1, smallest, (int64_t(total) + wanted - 1) / wanted});
  return {int32_t((total + size - 1) / size), int32_t(size)};
}

StateSlots::StateSlots(int32_t count) {
  for (int32_t slot = count - 1; slot >= 0; slot--) free.push_back(slot);
}

int32_t StateSlots::Take() {
  std::lock_guard guard(lock);
  const int32_t slot = free.back();
  free.pop_back();
  return slot;
}

void StateSlots::Give(int32_t slot) {
  std::lock_guard guard(lock);
  free.push_back(slot);
}

TTasks::TTasks(int32_t processors) : processorCount(std::max(1, processors)), workerCount(processorCount - 1) {}

TTasks::~TTasks() { Stop(); }

void TTasks::RunInline(TaskCallback function, void* data, int32_t start, int32_t count, int32_t stepSize) {
  int32_t index = start;
  for (int32_t i = 0; i < count; i++) {
    function(data, index);
    index = Advance(index, stepSize);
  }
}

void TTasks::Run(TaskCallback function, void* data, int32_t start, int32_t count, int32_t stepSize) {
  if (count <= 0) return;
  bool idle = false;
  if (count == 1 || workerCount == 0 || !busy.compare_exchange_strong(idle, true, std::memory_order_acquire)) {
    RunInline(function, data, start, count, stepSize);
    return;
  }
  int32_t helpers = 0;
  {
    std::lock_guard guard(lock);
    if (!stopping) {
      if (!workersStarted) StartWorkers();
      callback = function;
      context = data;
      nextIndex = start;
      step = stepSize;
      remaining = count;
      totalCount = count;
      doneCount = 0;
      jobNumber++;
      helpers = std::min<int32_t>(count - 1, int32_t(workers.size()));
    }
  }
  if (helpers == 0) {
    busy.store(false, std::memory_order_release);
    RunInline(function, data, start, count, stepSize);
    return;
  }
  parallelJobs.fetch_add(1, std::memory_order_acq_rel);
  if (helpers == int32_t(workers.size())) {
    workSignal.notify_all();
  } else {
    for (int32_t i = 0; i < helpers; i++) workSignal.notify_one();
  }
  // Workers that miss a wake-up still see the new job number before they sleep
  // again, and the caller takes whatever nobody else does.
  while (TakeOne()) {
  }
  {
    std::unique_lock guard(lock);
    doneSignal.wait(guard, [this] { return doneCount == totalCount; });
  }
  parallelJobs.fetch_sub(1, std::memory_order_acq_rel);
  busy.store(false, std::memory_order_release);
}

bool TTasks::TakeOne() {
  TaskCallback function;
  void* data;
  int32_t index;
  {
    std::lock_guard guard(lock);
    if (remaining <= 0) return false;
    remaining--;
    function = callback;
    data = context;
    index = nextIndex;
    nextIndex = Advance(nextIndex, step);
  }
  function(data, index);
  std::lock_guard guard(lock);
  if (++doneCount == totalCount) doneSignal.notify_one();
  return true;
}

// Called under the lock during the first job; the new workers wait for it to be
// released and then see that job as new.
void TTasks::StartWorkers() {
  workersStarted = true;
  workers.reserve(size_t(workerCount));
  const std::vector<int> processors = ProcessorsForWorkers();
  for (int32_t i = 0; i < workerCount; i++) {
    try {
      workers.emplace_back(&TTasks::WorkerLoop, this, jobNumber);
      startedWorkerCount++;
    } catch (const std::system_error&) {
      break;  // fewer workers; the caller still finishes every job
    }
    // A woken worker is often placed beside the thread that woke it, and a short
    // job is over before the system moves it: each worker keeps to a processor of
    // its own, apart from the one the caller runs on.
    if (processors.size() >= size_t(workerCount)) KeepToProcessor(workers.back(), processors[size_t(i)]);
  }
}

void TTasks::WorkerLoop(uint64_t lastJobSeen) {
  for (;;) {
    {
      std::unique_lock guard(lock);
      workSignal.wait(guard, [&] { return stopping || jobNumber != lastJobSeen; });
      if (stopping) return;
      lastJobSeen = jobNumber;
    }
    while (TakeOne()) {
    }
  }
}

bool TTasks::Stop() {
  bool idle = false;
  if (!busy.compare_exchange_strong(idle, true, std::memory_order_acquire)) return false;
  std::vector<std::thread> ending;
  {
    std::lock_guard guard(lock);
    stopping = true;
    ending.swap(workers);
  }
  workSignal.notify_all();
  for (std::thread& worker : ending) worker.join();
  busy.store(false, std::memory_order_release);
  return true;
}

int32_t TTasks::StartedWorkerCount() {
  std::lock_guard guard(lock);
  return startedWorkerCount;
}

namespace {

std::atomic<TTasks*> processTasks{nullptr};

}  // namespace

TTasks& GetTasks() {
  static TTasks* const tasks = [] {
    auto* created = new TTasks(UsableProcessorCount());
    processTasks.store(created, std::memory_order_release);
    // Workers sleeping in a pool at exit are joined, not cut off mid-wait.
    std::atexit(StopTasks);
    return created;
  }();
  return *tasks;
}

void StopTasks() {
  if (TTasks* tasks = processTasks.load(std::memory_order_acquire)) tasks->Stop();
}

}  // namespace voxa
