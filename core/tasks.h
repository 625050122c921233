// The worker pool that producers use to run a code list over many elements (rows of
// pixels, vertices) on every processor. One job at a time: Run hands out the indices,
// works on them itself alongside the workers, and returns when all are done.
//
// Workers are made on the first job that has work for them (processors - 1) and
// sleep between jobs. A Run that finds the pool busy (a callback starting a job of
// its own, a second thread) or stopped does the whole job itself, one index after
// another.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace voxa {

// Jobs whose elements run on workers right now, in any pool: a collection from a
// thread of such a job cannot see the values only the others' stacks hold.
int32_t ParallelJobsRunning();

// The processors this process may run on (its affinity), not all the machine has:
// a game started under `taskset` gets a pool of that size.
int32_t UsableProcessorCount();

// Work of `total` elements cut into chunks for a pool of `processors`: several
// chunks a processor, so that a worker that wakes late or is slowed takes fewer
// of them instead of holding back the whole job, but never chunks smaller than
// `smallest` elements.
struct ChunkSplit {
  int32_t chunks;
  int32_t chunkSize;
};
ChunkSplit SplitIntoChunks(int32_t total, int32_t processors, int32_t smallest);

// Indices 0 .. count-1 of per-thread state (an environment with its argument
// arrays), each handed to one running chunk at a time.
class StateSlots {
 public:
  explicit StateSlots(int32_t count);
  int32_t Take();
  void Give(int32_t slot);

 private:
  std::mutex lock;
  std::vector<int32_t> free;
};

// Called for one index; runs concurrently with other indices of the same job.
using TaskCallback = void (*)(void* context, int32_t index);

class TTasks {
 public:
  // One processor means no workers: every job runs on the caller.
  explicit TTasks(int32_t processorCount);
  ~TTasks();
  TTasks(const TTasks&) = delete;
  TTasks& operator=(const TTasks&) = delete;

  // Calls callback(context, index) for the count indices start, start + step, ...
  // each exactly once, in no defined order; returns when every call has returned.
  void Run(TaskCallback callback, void* context, int32_t start, int32_t count, int32_t step);

  // The same for any callable taking the index; it is used only during the call.
  template <class Function>
  requires std::is_invocable_v<Function&, int32_t>
  void Run(Function&& function, int32_t start, int32_t count, int32_t step) {
    using Callable = std::remove_reference_t<Function>;
    Run([](void* context, int32_t index) { (*static_cast<Callable*>(context))(index); },
        const_cast<void*>(static_cast<const void*>(&function)), start, count, step);
  }

  // Wakes the workers, waits for each to end and releases them; later jobs run on
  // the caller alone. False, and nothing done, while a job is in progress (a call
  // from a callback or from another thread during a job).
  bool Stop();

  int32_t ProcessorCount() const { return processorCount; }
  int32_t WorkerCount() const { return workerCount; }
  // Worker threads made so far; they are made once and reused.
  int32_t StartedWorkerCount();

 private:
  void RunInline(TaskCallback callback, void* context, int32_t start, int32_t count, int32_t step);
  void StartWorkers();
  void WorkerLoop(uint64_t lastJobSeen);
  bool TakeOne();

  const int32_t processorCount;
  const int32_t workerCount;

  // Guards every field below. Callbacks run outside it.
  std::mutex lock;
  std::condition_variable workSignal;
  std::condition_variable doneSignal;
  // Bumped for every job, so a sleeping worker knows there is something new.
  uint64_t jobNumber = 0;
  bool stopping = false;
  TaskCallback callback = nullptr;
  void* context = nullptr;
  int32_t nextIndex = 0;
  int32_t step = 0;
  int32_t remaining = 0;
  int32_t totalCount = 0;
  int32_t doneCount = 0;
  bool workersStarted = false;
  int32_t startedWorkerCount = 0;
  std::vector<std::thread> workers;

  // Set by the one job in progress (a flag, not a mutex: a callback on the calling
  // thread may ask for it again).
  std::atomic<bool> busy{false};
};

// The process-wide pool, made on first request with one worker per processor but one.
TTasks& GetTasks();
// Stops the process-wide pool if it exists; also registered to run at process exit.
void StopTasks();

}  // namespace voxa
