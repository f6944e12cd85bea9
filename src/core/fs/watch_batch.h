// The debouncing of one file-system watch: changed paths are collected and
// handed on together once the watched tree has been quiet for the delay.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnel::fs {

class WatchBatch {
 public:
  using Clock = std::chrono::steady_clock;

  /// A tree that never falls quiet is still reported, at the latest
  /// `max_wait` after its first change (four delays, at least a second).
  explicit WatchBatch(std::chrono::milliseconds delay);

  void add(std::string path, Clock::time_point now);

  /// When the collected paths are due; nothing while there are none.
  [[nodiscard]] std::optional<Clock::time_point> deadline() const;

  /// The collected paths, sorted and each once, when they are due at `now`;
  /// otherwise nothing (and they stay collected).
  std::vector<std::string> take_if_due(Clock::time_point now);

 private:
  std::chrono::milliseconds delay_;
  std::chrono::milliseconds max_wait_;
  std::set<std::string> paths_;
  Clock::time_point first_{};
  Clock::time_point last_{};
};

}  // namespace tarnel::fs
