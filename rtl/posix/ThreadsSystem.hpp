#pragma once
// Threads from the C++ library, started through POSIX threads (which it
// builds on) so that a new thread can be placed.
#include <pthread.h>
#include <sched.h>

#include <condition_variable>
#include <mutex>
#include <thread>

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
    if (started_) {
      return false;
    }
    fn_ = fn;
    arg_ = arg;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
      return false;
    }
#if defined(__linux__)
    // Linux tends to start a new thread on its starter's core, where it
    // waits for its first turn until the scheduler spreads the two: 1.7 to
    // 3.3 ms here while the starter keeps busy, against 0.03 to 0.15 ms when
    // it is started on another core. So it starts on any core but this one,
    // and then takes back the starter's affinity.
    restore_ = false;
    if (sched_getaffinity(0, sizeof affinity_, &affinity_) == 0) {
      cpu_set_t away = affinity_;
      const int here = sched_getcpu();
      if (here >= 0 && here < CPU_SETSIZE) {
        CPU_CLR(here, &away);
      }
      restore_ = CPU_COUNT(&away) > 0 && pthread_attr_setaffinity_np(&attr, sizeof away, &away) == 0;
    }
#endif
    started_ = pthread_create(&thread_, &attr, &Entry, this) == 0;
    (void)pthread_attr_destroy(&attr);
#if defined(__linux__)
    if (!started_ && restore_) {
      // The placement was refused: start it wherever the system likes.
      restore_ = false;
      started_ = pthread_create(&thread_, nullptr, &Entry, this) == 0;
    }
#endif
    return started_;
  }
  void Join() noexcept {
    if (started_) {
      (void)pthread_join(thread_, nullptr);
      started_ = false;
    }
  }

private:
  static void* Entry(void* self) {
    const auto* t = static_cast<const Thread*>(self);
#if defined(__linux__)
    if (t->restore_) {
      (void)sched_setaffinity(0, sizeof t->affinity_, &t->affinity_);
    }
#endif
    t->fn_(t->arg_);
    return nullptr;
  }

  void (*fn_)(void*) = nullptr;
  void* arg_ = nullptr;
  pthread_t thread_{};
  bool started_ = false;
#if defined(__linux__)
  cpu_set_t affinity_{};
  bool restore_ = false;
#endif
};

inline unsigned CoreCount() noexcept {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1U;
}

} // namespace se::threads
