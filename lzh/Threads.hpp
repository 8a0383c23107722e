#pragma once
// The few thread services that threaded packing needs: a lock, a condition to
// wait on, a thread to start and join, and the number of cores. On Windows
// they come straight from the system (the MinGW runtime that builds the
// Windows tools has no std::thread); elsewhere from the C++ library.
// Shared by the coder's threaded packing and sepack's entry packing.
#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace lzh::threads {

#if defined(_WIN32)

class Mutex {
public:
  Mutex() noexcept { InitializeSRWLock(&lock_); }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void Lock() noexcept { AcquireSRWLockExclusive(&lock_); }
  void Unlock() noexcept { ReleaseSRWLockExclusive(&lock_); }

private:
  friend class Condition;
  SRWLOCK lock_;
};

class Condition {
public:
  Condition() noexcept { InitializeConditionVariable(&cond_); }
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;
  // The mutex is held on the call and again on the return.
  void Wait(Mutex& m) noexcept { SleepConditionVariableSRW(&cond_, &m.lock_, INFINITE, 0); }
  void NotifyAll() noexcept { WakeAllConditionVariable(&cond_); }

private:
  CONDITION_VARIABLE cond_;
};

class Thread {
public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread() { Join(); }
  // Runs fn(arg) on a new thread; false when none could be started.
  bool Start(void (*fn)(void*), void* arg) noexcept {
    fn_ = fn;
    arg_ = arg;
    handle_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &Entry, this, 0, nullptr));
    return handle_ != nullptr;
  }
  void Join() noexcept {
    if (handle_ != nullptr) {
      WaitForSingleObject(handle_, INFINITE);
      CloseHandle(handle_);
      handle_ = nullptr;
    }
  }

private:
  static unsigned __stdcall Entry(void* self) {
    auto* t = static_cast<Thread*>(self);
    t->fn_(t->arg_);
    return 0;
  }
  void (*fn_)(void*) = nullptr;
  void* arg_ = nullptr;
  HANDLE handle_ = nullptr;
};

inline unsigned CoreCount() noexcept {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<unsigned>(info.dwNumberOfProcessors) : 1U;
}

#else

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

#endif

// Holds a mutex for the lifetime of the guard.
class Lock {
public:
  explicit Lock(Mutex& m) : m_(m) { m_.Lock(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  ~Lock() { m_.Unlock(); }

private:
  Mutex& m_;
};

} // namespace lzh::threads
