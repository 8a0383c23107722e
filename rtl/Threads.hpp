#pragma once
// The few thread services that threaded packing needs: a lock, a condition to
// wait on, a thread to start and join, and the number of cores. Shared by the
// coder's threaded packing and sepack's entry packing. The system's part
// comes from ThreadsSystem.hpp, which the build takes from rtl/posix/ or
// rtl/win32/ (target se_threads).
#include "ThreadsSystem.hpp"

namespace se::threads {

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

} // namespace se::threads
