/*
 * Runs queued work on a fixed set of threads and posts the replies onward. run and loop share
 * tasks_ and stopping_ under mutex_. The work itself runs outside the lock, so a slow task does
 * not block queueing.
 */
#include "core/facilities/task_runner.h"

#include <exception>

#include "core/bridge/prepared_reply.h"

namespace tarnel {

Result<Json> run_guarded(const Work& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return Error{e.what()};
  } catch (...) {
    return Error{"facility command failed"};
  }
}

ThreadPoolRunner::ThreadPoolRunner(unsigned threads, Post post, bool serialize_results)
    : post_(std::move(post)), serialize_results_(serialize_results) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

ThreadPoolRunner::~ThreadPoolRunner() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void ThreadPoolRunner::run(Work work, Reply reply) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(Task{std::move(work), std::move(reply)});
  }
  ready_.notify_one();
}

void ThreadPoolRunner::loop() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // Stopping wins over waiting tasks: those not yet taken get no reply, while a running one
      // finishes before the destructor's join returns.
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    auto result = std::make_shared<Result<Json>>(run_guarded(task.work));
    // Lets go of what the work captured on this thread, before the reply is posted.
    task.work = nullptr;
    if (serialize_results_ && result->ok()) *result = prepared_reply(**result);
    // std::function needs a copyable callable, so the result is shared by pointer and moved out
    // when the reply runs.
    post_([reply = std::move(task.reply), result]() { reply(std::move(*result)); });
  }
}

void InlineRunner::run(Work work, Reply reply) { reply(run_guarded(work)); }

}  // namespace tarnel
