/*
 * Collects changed paths and releases them together, after a quiet delay or at a fixed limit from
 * the first change.
 */
#include "core/fs/watch_batch.h"

#include <algorithm>

namespace tarnel::fs {

WatchBatch::WatchBatch(std::chrono::milliseconds delay)
    : delay_(delay), max_wait_(std::max(delay * 4, std::chrono::milliseconds(1000))) {}

void WatchBatch::add(std::string path, Clock::time_point now) {
  if (paths_.empty()) first_ = now;
  last_ = now;
  paths_.insert(std::move(path));
}

std::optional<WatchBatch::Clock::time_point> WatchBatch::deadline() const {
  if (paths_.empty()) return std::nullopt;
  // With a 100 ms delay, changes every 50 ms keep moving the first term, so the second releases
  // them after 1000 ms.
  return std::min(last_ + delay_, first_ + max_wait_);
}

std::vector<std::string> WatchBatch::take_if_due(Clock::time_point now) {
  auto due = deadline();
  if (!due || now < *due) return {};
  std::vector<std::string> out(paths_.begin(), paths_.end());
  paths_.clear();
  return out;
}

}  // namespace tarnel::fs
