#pragma once
// Threads on Windows, straight from the system: the MinGW runtime that builds
// the 32-bit Windows tools has no std::thread.
#include <process.h>
#include <windows.h>

namespace se::threads {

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

} // namespace se::threads
