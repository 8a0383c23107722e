/*
 * Write and SetSize obtain room through Reserve, which calls Grow, the one place that allocates. A
 * failure raises before any field changes, so contents, size and position survive it.
 */
#include "rtl/MemoryStream.hpp"

#include <cstdlib>
#include <cstring>

#include "rtl/Errors.hpp"

namespace se {

namespace {
constexpr std::size_t kMinCapacity = 256;
} // namespace

TMemoryStream::~TMemoryStream() { std::free(data_); }

void TMemoryStream::Clear() noexcept {
  std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = position_ = 0;
}

void TMemoryStream::Grow(std::size_t needed) {
  if (needed > kMaxStreamSize) {
    Raise(ErrorKind::StreamError, kMsgStreamGrow);
  }
  std::size_t capacity = capacity_ < kMinCapacity ? kMinCapacity : capacity_;
  // Ends because needed is within the limit, where doubling stops; from empty, 600 bytes give 256,
  // 512, then 1024.
  while (capacity < needed) {
    capacity = capacity > kMaxStreamSize / 2 ? kMaxStreamSize : capacity * 2;
  }
  // A failed realloc leaves the old block allocated, so data_ must keep it until success.
  void* grown = std::realloc(data_, capacity);
  if (grown == nullptr) {
    Raise(ErrorKind::StreamError, kMsgStreamGrow);
  }
  data_ = static_cast<std::uint8_t*>(grown);
  capacity_ = capacity;
}

void TMemoryStream::Reserve(std::size_t capacity) {
  if (capacity > capacity_) {
    Grow(capacity);
  }
}

void TMemoryStream::SetSize(std::size_t size) {
  Reserve(size);
  size_ = size;
  if (position_ > size_) {
    position_ = size_;
  }
}

std::size_t TMemoryStream::Write(const void* data, std::size_t count) {
  if (count == 0) {
    return 0;
  }
  // Testing count first keeps the subtraction from wrapping.
  if (count > kMaxStreamSize || position_ > kMaxStreamSize - count) {
    Raise(ErrorKind::StreamError, kMsgStreamGrow);
  }
  const std::size_t end = position_ + count;
  Reserve(end);
  // SetPosition may pass the end: with size 10 and position 14, bytes 10 to 13 become zero.
  if (position_ > size_) {
    std::memset(data_ + size_, 0, position_ - size_);
  }
  std::memcpy(data_ + position_, data, count);
  position_ = end;
  if (end > size_) {
    size_ = end;
  }
  return count;
}

std::size_t TMemoryStream::Read(void* data, std::size_t count) noexcept {
  // A position past the end would make the subtraction below wrap.
  if (position_ >= size_) {
    return 0;
  }
  const std::size_t n = count < size_ - position_ ? count : size_ - position_;
  std::memcpy(data, data_ + position_, n);
  position_ += n;
  return n;
}

} // namespace se
