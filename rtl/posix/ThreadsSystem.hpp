#pragma once
// Threads from the C++ library.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#if defined(__linux__)
#include <sched.h>
#endif

namespace se::threads {

class Mutex {
public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void Lock() { m_.lock(); }
  void Unlock() { m_.unlock(); }

private:
  friend class Condition;
  std::mutex m_;
};

class Condition {
public:
  Condition() = default;
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;
  // The mutex is held on the call and again on the return.
  void Wait(Mutex& m) {
    std::unique_lock<std::mutex> lock(m.m_, std::adopt_lock);
    c_.wait(lock);
    lock.release();
  }
  void NotifyAll() noexcept { c_.notify_all(); }

private:
  std::condition_variable c_;
};

class Thread {
public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread() { Join(); }
  // Runs fn(arg) on a new thread; false when none could be started.
  bool Start(void (*fn)(void*), void* arg) noexcept {
    try {
      t_ = std::thread(fn, arg);
      return true;
    } catch (...) {
      return false;
    }
  }
  void Join() noexcept {
    if (t_.joinable()) {
      t_.join();
    }
  }

private:
  std::thread t_;
};

inline unsigned CoreCount() noexcept {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1U;
}

// The core that the calling thread runs on now; -1 when not known.
inline int CurrentCore() noexcept {
#if defined(__linux__)
  return sched_getcpu();
#else
  return -1;
#endif
}

// Moves the calling thread off cores[0..count) when it runs on one of them,
// and leaves its affinity as it was: the scheduler keeps it where it went.
// Linux tends to start a new thread on its starter's core and to spread
// the two only some milliseconds later; until then they share the core.
inline void LeaveCores(const int* cores, std::size_t count) noexcept {
#if defined(__linux__)
  const int here = sched_getcpu();
  bool on = false;
  for (std::size_t k = 0; k < count; ++k) {
    on = on || cores[k] == here;
  }
  cpu_set_t mask;
  if (!on || sched_getaffinity(0, sizeof mask, &mask) != 0) {
    return;
  }
  cpu_set_t away = mask;
  for (std::size_t k = 0; k < count; ++k) {
    if (cores[k] >= 0 && cores[k] < CPU_SETSIZE) {
      CPU_CLR(cores[k], &away);
    }
  }
  if (CPU_COUNT(&away) > 0 && sched_setaffinity(0, sizeof away, &away) == 0) {
    (void)sched_setaffinity(0, sizeof mask, &mask);
  }
#else
  (void)cores;
  (void)count;
#endif
}

} // namespace se::threads
