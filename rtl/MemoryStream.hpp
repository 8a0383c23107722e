#pragma once
// TMemoryStream: a growable byte buffer with a position, the stand-in for
// the runtime memory stream that the codec object writes into and the
// launcher keeps its blocks in. It uses malloc/realloc only (no standard
// containers), so the launcher can use it without pulling in libstdc++.
//
// Growth is geometric. When memory cannot be obtained, the stream raises
// ErrorKind::StreamError "Out of memory while expanding memory stream" and
// keeps its previous contents.
#include <cstddef>
#include <cstdint>

namespace se {

// Streams stay below 2 GiB: every size in the SE format is a 32-bit signed value.
inline constexpr std::size_t kMaxStreamSize = 0x7FFFFFFF;

class TMemoryStream {
public:
  TMemoryStream() = default;
  ~TMemoryStream();
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;

  // Releases the memory; size and position become 0.
  void Clear() noexcept;

  // Writes count bytes at the position, growing the stream as needed, and
  // moves the position past them. Returns count.
  std::size_t Write(const void* data, std::size_t count);

  // Copies up to count bytes from the position; returns the number copied.
  std::size_t Read(void* data, std::size_t count) noexcept;

  // Sets the size; new bytes are uninitialised. The position is clamped to
  // the new size.
  void SetSize(std::size_t size);

  // Makes room for at least capacity bytes without changing the size.
  void Reserve(std::size_t capacity);

  [[nodiscard]] std::size_t Size() const noexcept { return size_; }
  [[nodiscard]] std::size_t Capacity() const noexcept { return capacity_; }
  [[nodiscard]] std::size_t Position() const noexcept { return position_; }
  void SetPosition(std::size_t position) noexcept { position_ = position; }

  // Address of the stream's memory; null while the stream holds nothing.
  [[nodiscard]] std::uint8_t* Memory() noexcept { return data_; }
  [[nodiscard]] const std::uint8_t* Memory() const noexcept { return data_; }

private:
  void Grow(std::size_t needed);

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t position_ = 0;
};

} // namespace se
