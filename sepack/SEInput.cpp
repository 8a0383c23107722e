/*
 * Gives one random-access read interface over either an open file or bytes in memory, and checks
 * that the content is a valid SE file. ReadAt may return short counts, while ReadExactly builds on
 * it and throws when bytes are missing. Small reads from a file go through a window kept between
 * calls, so reads change shared state even though they name their own position. Validate passes
 * the object itself to the checks, along with the record mark that Mark looks up once.
 */
#include "sepack/SEInput.hpp"

#include <cstring>

#include "sepack/FileIO.hpp"

namespace sepack {

SEInput::SEInput(std::string path) : path_(std::move(path)) {
  if (os::Kind(path_) == os::FileKind::Directory) {
    throw Failure(path_ + ": is a folder, not a file");
  }
  if (!file_.OpenRead(path_)) {
    throw Failure(path_ + ": " + file_.Error());
  }
  size_ = file_.Size();
  if (size_ < 0) {
    throw Failure(path_ + ": " + file_.Error());
  }
  if (size_ > se::kMaxSEFileSize) {
    throw Failure(NotValidMessage(path_, se::SEFault::None) + " (it is 2 GiB or larger)");
  }
}

SEInput::SEInput(std::string path, std::span<const std::uint8_t> bytes)
    : path_(std::move(path)), memory_(bytes), size_(static_cast<std::int64_t>(bytes.size())) {
  if (size_ > se::kMaxSEFileSize) {
    throw Failure(NotValidMessage(path_, se::SEFault::None) + " (it is 2 GiB or larger)");
  }
}

void SEInput::Close() noexcept {
  file_.Close();
  memory_ = {};
  // With the size at 0, later ReadAt calls return 0 bytes instead of falling through to the memory
  // branch.
  size_ = 0;
  window_.clear();
  windowPos_ = 0;
}

std::int32_t SEInput::ReadAt(std::int64_t pos, void* buffer, std::int32_t count) {
  if (pos < 0 || count <= 0 || pos >= size_) {
    return 0;
  }
  if (!file_.IsOpen()) {
    const std::int64_t n = count < size_ - pos ? count : size_ - pos;
    std::memcpy(buffer, memory_.data() + pos, static_cast<std::size_t>(n));
    return static_cast<std::int32_t>(n);
  }
  if (count <= kWindow) {
    const auto windowEnd = [this] { return windowPos_ + static_cast<std::int64_t>(window_.size()); };
    // A request that starts inside the window but runs past its end reloads the window from pos,
    // so a hit is served whole.
    if (pos < windowPos_ || pos + count > windowEnd()) {
      window_.resize(static_cast<std::size_t>(kWindow < size_ - pos ? kWindow : size_ - pos));
      windowPos_ = pos;
      // Shrinks the window to what was read, so it never claims bytes that did not arrive; a
      // failed read leaves it empty and the test below returns 0.
      window_.resize(static_cast<std::size_t>(ReadFile(pos, window_.data(), window_.size())));
    }
    if (pos >= windowEnd()) {
      return 0;
    }
    const std::int64_t n = count < windowEnd() - pos ? count : windowEnd() - pos;
    std::memcpy(buffer, window_.data() + (pos - windowPos_), static_cast<std::size_t>(n));
    return static_cast<std::int32_t>(n);
  }
  return static_cast<std::int32_t>(ReadFile(pos, buffer, static_cast<std::size_t>(count)));
}

std::int64_t SEInput::ReadFile(std::int64_t pos, void* buffer, std::size_t count) {
  if (!file_.Seek(pos)) {
    return 0;
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const std::int64_t n = file_.Read(out + done, count - done);
    if (n <= 0) {
      break; // the end, or a read error: the reader treats both as a short read
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

std::vector<std::uint8_t> SEInput::ReadExactly(std::int64_t pos, std::int64_t count) {
  // The last test subtracts instead of adding pos and count, which could overflow. A count of 0
  // passes even at the end and gives an empty vector.
  if (pos < 0 || count < 0 || pos > size_ || count > size_ - pos) {
    throw Failure(path_ + ": Stream read error (a field points outside the file)");
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
  std::int64_t done = 0;
  while (done < count) {
    // ReadAt takes a 32-bit count, so larger reads go in steps of 1 GiB.
    const std::int64_t chunk = count - done > 0x40000000 ? 0x40000000 : count - done;
    const std::int32_t n = ReadAt(pos + done, bytes.data() + done, static_cast<std::int32_t>(chunk));
    if (n <= 0) {
      throw Failure(path_ + ": Stream read error" + (file_.Error().empty() ? "" : " (" + file_.Error() + ")"));
    }
    done += n;
  }
  return bytes;
}

const se::RecordMark& SEInput::Mark() {
  if (!markSought_) {
    // Set before the search, so a search that finds nothing is not repeated.
    markSought_ = true;
    markAt_ = se::FindRecordMark(*this, size_, mark_);
  }
  return mark_;
}

se::SETrailer SEInput::Validate() {
  se::SETrailer trailer;
  const se::SEFault fault = se::ValidateSEFile(*this, trailer, Mark());
  if (fault != se::SEFault::None) {
    throw Failure(NotValidMessage(path_, fault));
  }
  return trailer;
}

std::string NotValidMessage(const std::string& path, se::SEFault fault) {
  std::string message = path + ": Not a valid SE file";
  if (fault != se::SEFault::None) {
    message += std::string(" (") + se::SEFaultText(fault) + ")";
  }
  return message;
}

} // namespace sepack
