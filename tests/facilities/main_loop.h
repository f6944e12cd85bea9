// Stands in for the main loop in tests of work that answers on the main
// thread: replies are queued and run by the test thread.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/facilities/task_runner.h"

namespace tarnel {

struct MainLoop {
  std::mutex mutex;
  std::vector<std::function<void()>> queue;
  std::thread::id thread = std::this_thread::get_id();

  ThreadPoolRunner::Post post() {
    return [this](std::function<void()> fn) {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(fn));
    };
  }
  void run_until(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < end) {
      std::vector<std::function<void()>> batch;
      {
        std::lock_guard lock(mutex);
        batch.swap(queue);
      }
      for (auto& fn : batch) fn();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

}  // namespace tarnel
