#pragma once
// A one-line progress bar on standard error, driven by the progress
// procedure of the coder's block operations, which report once per chunk.
// It shows only when standard error is a terminal and the work is large
// enough to be worth watching, and redraws a few times a second at most.
#include <chrono>
#include <cstdint>
#include <string>

#include "lzh/codec/lzh_U1.hpp"

namespace sepack {

class ProgressBar {
public:
  // Work below this many bytes finishes too quickly to need a bar.
  static constexpr std::int64_t kMinWork = 8 << 20;

  // total: the bytes the whole command will feed to the codec. The bar shows
  // when enabled is true (standard error is a terminal) and total is at
  // least kMinWork.
  ProgressBar(std::int64_t total, bool enabled);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Starts the next codec run over size input bytes; label names it
  // ("compressing setup.exe").
  void BeginPart(std::string label, std::int64_t size);

  // The procedure and data to put into the codec object's FOnProgress and
  // FProgressData; null while the bar is off, so the codec skips the call.
  [[nodiscard]] lzh::TLZHProgress Procedure() const noexcept { return active_ ? &OnCodec : nullptr; }
  [[nodiscard]] std::uintptr_t Data() noexcept { return reinterpret_cast<std::uintptr_t>(this); }

  // Erases the bar, leaving the terminal line clean for what follows.
  void Finish();

private:
  static void OnCodec(std::int32_t remaining, std::uintptr_t data);
  void Draw(std::int64_t done);

  bool active_;
  std::int64_t total_;
  std::int64_t partBase_ = 0; // work done before the current part
  std::int64_t partSize_ = 0;
  std::string label_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point lastDraw_{};
};

} // namespace sepack
