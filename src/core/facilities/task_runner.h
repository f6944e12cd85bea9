// Where the facilities' blocking work runs. Handlers read their arguments on
// the main thread, hand the work to a runner and answer with its result on
// the main thread again, so calls from the page overlap instead of queueing
// behind each other's disk access.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/bridge/registry.h"

namespace tarnel {

using Work = std::function<Result<Json>()>;

class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  /// Runs `work`, then `reply` with its result on the main thread. A thrown
  /// exception becomes the error text.
  virtual void run(Work work, Reply reply) = 0;
};

/// Runs work on a fixed set of threads; `post` carries the reply to the main
/// thread (the reply, with everything it holds, is released there).
class ThreadPoolRunner final : public TaskRunner {
 public:
  using Post = std::function<void(std::function<void()>)>;

  /// With `serialize_results`, a successful result reaches its reply as the
  /// finished reply text (see `prepared_reply`), so the main thread passes
  /// it on without serialising or copying it.
  ThreadPoolRunner(unsigned threads, Post post, bool serialize_results = false);
  ~ThreadPoolRunner() override;
  ThreadPoolRunner(const ThreadPoolRunner&) = delete;
  ThreadPoolRunner& operator=(const ThreadPoolRunner&) = delete;

  void run(Work work, Reply reply) override;

 private:
  struct Task {
    Work work;
    Reply reply;
  };
  void loop();

  Post post_;
  bool serialize_results_ = false;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

/// Runs the work at once on the calling thread (tests, trivial commands).
class InlineRunner final : public TaskRunner {
 public:
  void run(Work work, Reply reply) override;
};

/// Runs `work`, turning an exception into an error.
Result<Json> run_guarded(const Work& work);

}  // namespace tarnel
