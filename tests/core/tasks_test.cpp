/*
 * Checks TTasks through its public calls: ranges of different shapes, pools of several sizes, jobs
 * started inside jobs, a stopped pool, and the shared pool from GetTasks. Callbacks may run on
 * several threads at once, so whatever they record sits behind a mutex or in atomics. The checks
 * read those records without locking, which is sound only because they run after Run has returned
 * and rely on it to wait for its callbacks.
 */
#include "core/tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace voxa {
namespace {

// Index -> how many times the callback saw it.
std::map<int32_t, int> RunAndCount(TTasks& tasks, int32_t start, int32_t count, int32_t step) {
  std::mutex mutex;
  std::map<int32_t, int> seen;
  tasks.Run(
      [&](int32_t index) {
        std::lock_guard guard(mutex);
        // A missing key starts at 0, so an index handed out twice shows up as 2 instead of being
        // hidden.
        seen[index]++;
      },
      start, count, step);
  return seen;
}

TEST(TasksTest, EachIndexOfTheRangeIsHandedOutExactlyOnce) {
  struct Case {
    int32_t start, count, step;
    std::map<int32_t, int> expected;
  };
  // The second number counts calls and is not an end index: start 10, count 3, step 5 gives 10,
  // 15, 20. Zero and negative counts call nothing, a negative step walks down, and step 0 hands
  // out index 2 three times.
  const Case cases[] = {
      {0, 0, 1, {}},
      {5, -3, 1, {}},
      {10, 3, 5, {{10, 1}, {15, 1}, {20, 1}}},
      {7, 4, -2, {{7, 1}, {5, 1}, {3, 1}, {1, 1}}},
      {4, 1, 9, {{4, 1}}},
      {2, 3, 0, {{2, 3}}},
  };
  TTasks pooled(4), single(1);
  for (TTasks* tasks : {&pooled, &single}) {
    for (const Case& c : cases) {
      EXPECT_EQ(RunAndCount(*tasks, c.start, c.count, c.step), c.expected)
          << "processors " << tasks->ProcessorCount() << ", start " << c.start << " count " << c.count << " step "
          << c.step;
    }
  }
  EXPECT_EQ(single.WorkerCount(), 0);
  EXPECT_EQ(single.StartedWorkerCount(), 0);
}

TEST(TasksTest, LargeJobCoversEveryIndexOnceWithCallbacksRunningConcurrently) {
  TTasks tasks(4);
  constexpr int32_t kCount = 20000;
  std::vector<std::atomic<int>> hits(kCount);
  std::atomic<int> inFlight{0}, maxInFlight{0};
  tasks.Run(
      [&](int32_t index) {
        const int now = inFlight.fetch_add(1) + 1;
        int seenMax = maxInFlight.load();
        // A failed exchange reloads seenMax, so the loop ends once this value is stored or another
        // thread has stored one at least as high.
        while (now > seenMax && !maxInFlight.compare_exchange_weak(seenMax, now)) {
        }
        // Whoever takes index 0 holds on until some other thread is inside a
        // callback too; a pool that never uses its workers gives up after the wait.
        if (index == 0) {
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (maxInFlight.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        }
        hits[size_t(index)].fetch_add(1);
        inFlight.fetch_sub(1);
      },
      0, kCount, 1);
  int wrong = 0;
  for (int32_t i = 0; i < kCount; i++) wrong += hits[size_t(i)].load() != 1;
  EXPECT_EQ(wrong, 0) << "indices not called exactly once";
  EXPECT_GE(maxInFlight.load(), 2);
}

TEST(TasksTest, TheFirstJobStartsProcessorsMinusOneWorkersAndLaterJobsReuseThem) {
  TTasks tasks(4);
  EXPECT_EQ(tasks.WorkerCount(), 3);
  EXPECT_EQ(tasks.StartedWorkerCount(), 0) << "workers are made on first use";
  std::mutex mutex;
  std::set<std::thread::id> threads;
  for (int job = 0; job < 20; job++) {
    tasks.Run(
        [&](int32_t) {
          // Sleeping before taking the lock lets the sleeps overlap and gives workers time to
          // claim indices; otherwise the caller might finish all 64 alone and the lower bound of 2
          // below would fail.
          std::this_thread::sleep_for(std::chrono::microseconds(50));
          std::lock_guard guard(mutex);
          threads.insert(std::this_thread::get_id());
        },
        0, 64, 1);
    EXPECT_EQ(tasks.StartedWorkerCount(), 3) << "after job " << job;
  }
  EXPECT_LE(threads.size(), 4u) << "three workers and the caller";
  EXPECT_GE(threads.size(), 2u);
}

// A callback that starts a job of its own must not wait for the pool it is
// running in; the inner job runs on that callback's thread.
TEST(TasksTest, AJobStartedFromInsideACallbackRunsToCompletion) {
  TTasks tasks(3);
  std::atomic<int> innerCalls{0};
  // Eight outer calls each start five inner ones, hence 40.
  tasks.Run([&](int32_t) { tasks.Run([&](int32_t) { innerCalls.fetch_add(1); }, 0, 5, 1); }, 0, 8, 1);
  EXPECT_EQ(innerCalls.load(), 40);
}

TEST(TasksTest, AStoppedPoolJoinsItsWorkersAndStillRunsJobsOnTheCaller) {
  TTasks tasks(3);
  // This job comes first so that Stop has started workers to deal with.
  EXPECT_EQ(RunAndCount(tasks, 0, 100, 1).size(), 100u);
  EXPECT_TRUE(tasks.Stop());
  const std::map<int32_t, int> expected = {{1, 1}, {2, 1}, {3, 1}};
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::map<int32_t, int> seen;
  tasks.Run(
      [&](int32_t index) {
        std::lock_guard guard(mutex);
        threads.insert(std::this_thread::get_id());
        seen[index]++;
      },
      1, 3, 1);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(TasksTest, TheProcessPoolHasOneWorkerPerProcessorButOne) {
  TTasks& tasks = GetTasks();
  EXPECT_EQ(&tasks, &GetTasks());
  EXPECT_EQ(tasks.WorkerCount(), tasks.ProcessorCount() - 1);
  // With step 2 the indices run from 0 to 598, which makes 300 distinct keys.
  EXPECT_EQ(RunAndCount(tasks, 0, 300, 2).size(), 300u);
}

}  // namespace
}  // namespace voxa
