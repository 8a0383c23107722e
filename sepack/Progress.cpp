/*
 * Turns the codec's reports of remaining bytes into a bar over the whole command. BeginPart must
 * come before each codec run, since it sets the base and size from which OnCodec works out the
 * total done; Finish blanks the line, and the destructor calls it too.
 */
#include "sepack/Progress.hpp"

#include <cstdio>

namespace sepack {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
constexpr int kBarWidth = 30;
constexpr int kLineWidth = 79; // what Finish blanks out

} // namespace

ProgressBar::ProgressBar(std::int64_t total, bool enabled) : active_(enabled && total >= kMinWork), total_(total) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::BeginPart(std::string label, std::int64_t size) {
  // The previous part counts as complete: after parts of 10 and 5 bytes, a third starts at 15.
  partBase_ += partSize_;
  partSize_ = size;
  label_ = std::move(label);
  // 25 characters and three dots fill the 28 columns Draw gives the label.
  if (label_.size() > 28) {
    label_ = label_.substr(0, 25) + "...";
  }
  if (active_) {
    Draw(partBase_);
  }
}

void ProgressBar::OnCodec(std::int32_t remaining, std::uintptr_t data) {
  // Called once per chunk of input or output, not per byte.
  auto* self = reinterpret_cast<ProgressBar*>(data);
  const auto now = std::chrono::steady_clock::now();
  if (now - self->lastDraw_ < kRedrawInterval) {
    return;
  }
  self->Draw(self->partBase_ + self->partSize_ - remaining);
}

void ProgressBar::Draw(std::int64_t done) {
  lastDraw_ = std::chrono::steady_clock::now();
  // Keeps the divisions below off a zero total.
  const std::int64_t total = total_ > 0 ? total_ : 1;
  const int percent = static_cast<int>(done * 100 / total);
  const int filled = static_cast<int>(done * kBarWidth / total);
  char bar[kBarWidth + 1];
  for (int i = 0; i < kBarWidth; ++i) {
    bar[i] = i < filled ? '#' : '.';
  }
  bar[kBarWidth] = '\0';
  std::fprintf(stderr, "\r%-28s [%s] %3d%% %7.1f MiB", label_.c_str(), bar, percent,
               static_cast<double>(done) / (1024.0 * 1024.0));
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::Finish() {
  if (drawn_) {
    std::fprintf(stderr, "\r%*s\r", kLineWidth, "");
    std::fflush(stderr);
    drawn_ = false;
  }
}

} // namespace sepack
