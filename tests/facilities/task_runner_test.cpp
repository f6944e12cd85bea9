/*
 * Runs work on a ThreadPoolRunner and checks the replies that come back through MainLoop, whose
 * queue the test thread drains in run_until. Work returns a Result or throws on a pool thread, and
 * its reply runs on the test thread, so the vectors that the replies fill need no lock. Tasks and
 * replies refer to locals of the test, so each test waits for its replies before it reads them.
 */
#include "core/facilities/task_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "main_loop.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;

TEST(ThreadPoolRunner, OverlapsWorkAndRepliesOnTheMainThread) {
  MainLoop loop;
  ThreadPoolRunner runner(4, loop.post());
  // Each task waits until all four run at once: serialised work would stall.
  std::atomic<int> running{0};
  std::vector<std::string> answers;
  std::vector<bool> on_main;
  for (int i = 0; i < 4; ++i) {
    runner.run(
        [&running, i]() -> Result<Json> {
          ++running;
          auto end = std::chrono::steady_clock::now() + 2s;
          while (running < 4 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
          // Reached with fewer than four only when the two seconds ran out, so missing overlap
          // gives a wrong answer and not a hang.
          if (running < 4) return Error{"ran alone"};
          // The exception must arrive as an error reply with its what() text; without a reply the
          // count would never reach four.
          if (i == 3) throw std::runtime_error("disk on fire");
          return Json(i);
        },
        [&](Result<Json> r) {
          on_main.push_back(std::this_thread::get_id() == loop.thread);
          answers.push_back(r ? r->dump() : r.error());
        });
  }
  loop.run_until([&] { return answers.size() == 4; });
  // Tasks may finish in any order. Digits sort before letters, which puts the error text last.
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{"0", "1", "2", "disk on fire"}));
  EXPECT_EQ(on_main, std::vector<bool>(4, true));
}

TEST(ThreadPoolRunner, SerialisedResultsGiveTheSameRepliesAsPlainOnes) {
  MainLoop loop;
  ThreadPoolRunner runner(2, loop.post(), /*serialize_results=*/true);
  const Json note = {{"path", "/n/é.md"}, {"text", "# Plan 📘\n\"quoted\"\n"}};
  std::vector<std::string> replies;
  runner.run([&note]() -> Result<Json> { return note; },
             [&](Result<Json> r) { replies.push_back(reply_text(std::move(r))); });
  // The first reply is awaited before the second task starts, since two pool threads could
  // otherwise swap replies[0] and replies[1].
  loop.run_until([&] { return replies.size() == 1; });
  runner.run([]() -> Result<Json> { return Error{"failed to read /n/é.md"}; },
             [&](Result<Json> r) { replies.push_back(reply_text(std::move(r))); });
  loop.run_until([&] { return replies.size() == 2; });
  ASSERT_EQ(replies.size(), 2U);
  EXPECT_EQ(replies[0], reply_text(Result<Json>(note)));
  EXPECT_EQ(Json::parse(replies[0])["result"], note);
  EXPECT_EQ(Json::parse(replies[1]), (Json{{"ok", false}, {"error", "failed to read /n/é.md"}}));
}

}  // namespace
}  // namespace tarnel
