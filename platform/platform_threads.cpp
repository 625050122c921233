// The clock, threads, signals and locks.
#include <SDL.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "core/tasks.h"
#include "platform/platform.h"

namespace voxa {

// Time -------------------------------------------------------------------------------

namespace {

uint64_t clockStart = 0;
// 0 until the clock has been started, which GetClock uses as its test.
uint64_t clockFrequency = 0;
bool clockVirtual = false;
double virtualStep = 0;
int64_t virtualFrame = 0;

}  // namespace

void StartClock() {
  clockFrequency = SDL_GetPerformanceFrequency();
  clockStart = SDL_GetPerformanceCounter();
  virtualFrame = 0;
}

float GetClock() {
  // Multiplying avoids the rounding error that adding steps would pile up: frame 90 at a step of
  // 1/60 gives 1.5.
  if (clockVirtual) return float(double(virtualFrame) * virtualStep);
  // Without a StartClock before it, the first call starts the clock and reads about 0.
  if (clockFrequency == 0) StartClock();
  return float(double(SDL_GetPerformanceCounter() - clockStart) / double(clockFrequency));
}

int GetSecondsOfDay() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local)) return 0;
  // Local time: 13:30:05 gives 48605.
  return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

void SleepMs(int milliseconds) {
  // A negative value would turn into a very long unsigned delay.
  if (milliseconds > 0) SDL_Delay(Uint32(milliseconds));
}

void UseVirtualClock(double step) {
  clockVirtual = step > 0;  // NaN included: back to real time
  virtualStep = clockVirtual ? step : 0;
  // Virtual time begins at 0 with each call; the real clock's start is left alone.
  virtualFrame = 0;
}

bool IsClockVirtual() { return clockVirtual; }

void AdvanceVirtualClock() { virtualFrame++; }

// Threads, signals and locks ---------------------------------------------------------

ThreadHandle StartThread(const std::function<void()>& body) { return new std::thread(body); }

void JoinThread(ThreadHandle thread) {
  auto* handle = static_cast<std::thread*>(thread);
  if (!handle) return;
  // Destroying a std::thread that is still joinable ends the program, so the join must come before
  // the delete.
  if (handle->joinable()) handle->join();
  delete handle;
}

namespace {

struct AutoResetSignal {
  std::mutex mutex;
  std::condition_variable condition;
  bool signalled = false;
};

}  // namespace

Signal CreateSignal() { return new AutoResetSignal(); }

void SetSignal(Signal signal) {
  auto* event = static_cast<AutoResetSignal*>(signal);
  if (!event) return;
  {
    // Set under the mutex so that a waiter cannot miss it between testing the flag and going to
    // sleep. Setting it twice before a wait still releases only one wait.
    std::lock_guard<std::mutex> guard(event->mutex);
    event->signalled = true;
  }
  event->condition.notify_one();
}

void WaitSignal(Signal signal) {
  auto* event = static_cast<AutoResetSignal*>(signal);
  if (!event) return;
  std::unique_lock<std::mutex> guard(event->mutex);
  // The flag is tested first, so an earlier SetSignal returns at once and a spurious wake-up goes
  // back to waiting.
  event->condition.wait(guard, [event] { return event->signalled; });
  // Releasing one waiter consumes the signal.
  event->signalled = false;
}

// No thread may still be waiting on the signal.
void CloseSignal(Signal signal) { delete static_cast<AutoResetSignal*>(signal); }

int GetProcessorCount() { return UsableProcessorCount(); }

// Each EnterLock needs its own LeaveLock from the same thread before others can enter.
Lock CreateLock() { return new std::recursive_mutex(); }

void DestroyLock(Lock lock) { delete static_cast<std::recursive_mutex*>(lock); }

void EnterLock(Lock lock) {
  // A null lock is skipped and excludes nobody.
  if (lock) static_cast<std::recursive_mutex*>(lock)->lock();
}

void LeaveLock(Lock lock) {
  if (lock) static_cast<std::recursive_mutex*>(lock)->unlock();
}

}  // namespace voxa
