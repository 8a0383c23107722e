#pragma once
// Threads from the C++ library.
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

} // namespace se::threads
