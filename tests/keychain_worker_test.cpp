// The keychain's commands with a keychain that stalls, as the system's
// secret service does while it starts or waits for the person to unlock it:
// the calls answer on the main thread once the keychain has, the main thread
// meanwhile stays free, and each call sees the ones before it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/facilities/task_runner.h"
#include "core/shell/dispatcher.h"
#include "facilities/main_loop.h"
#include "fake_platform.h"

namespace tarnel {
namespace {

using namespace std::chrono_literals;

/// Holds every call until `open()`, or gives up after a few seconds so a
/// keychain called on the main thread fails the test rather than hanging it.
class StalledKeychain final : public SecretStore {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  std::set<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

  Status set(const std::string& s, const std::string& a, const std::string& secret) override {
    if (auto dismissed = wait()) return *dismissed;
    std::lock_guard lock(mutex_);
    secrets_[{s, a}] = secret;
    return ok_status();
  }
  Result<std::optional<std::string>> get(const std::string& s, const std::string& a) override {
    if (auto dismissed = wait()) return *dismissed;
    std::lock_guard lock(mutex_);
    auto it = secrets_.find({s, a});
    if (it == secrets_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Status remove(const std::string& s, const std::string& a) override {
    if (auto dismissed = wait()) return *dismissed;
    std::lock_guard lock(mutex_);
    secrets_.erase({s, a});
    return ok_status();
  }

  /// The next call fails as a dismissed unlock prompt does.
  void dismiss_next() {
    std::lock_guard lock(mutex_);
    dismiss_next_ = true;
  }

 private:
  std::optional<Error> wait() {
    std::unique_lock lock(mutex_);
    threads_.insert(std::this_thread::get_id());
    opened_.wait_for(lock, 3s, [this] { return open_; });
    if (!dismiss_next_) return std::nullopt;
    dismiss_next_ = false;
    return Error{"Platform secure storage failure: the prompt was dismissed"};
  }

  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  bool dismiss_next_ = false;
  std::map<std::pair<std::string, std::string>, std::string> secrets_;
  std::set<std::thread::id> threads_;
};

struct KeychainWorkerFixture : ::testing::Test {
  KeychainWorkerFixture() {
    ShellServices services;
    services.keychain = &keychain;
    services.keychain_worker = [this](std::function<Result<Json>()> work, Reply reply) {
      worker.run(std::move(work), std::move(reply));
    };
    register_shell_commands(registry, core, services);
  }

  /// Calls `cmd` as the bridge does; the answer lands in `answers` in the
  /// order the main loop receives it.
  void call(const std::string& cmd, const Json& args) {
    registry.call(cmd, args, [this, cmd](Result<Json> result) {
      answers.push_back(cmd + " " + (result ? result->dump() : "error: " + result.error()));
      answered_on_main = answered_on_main && std::this_thread::get_id() == loop.thread;
    });
  }

  MainLoop loop;
  ShellState state;
  testing::FakePlatform platform;
  ShellCore core{state, platform};
  StalledKeychain keychain;
  ThreadPoolRunner worker{1, loop.post()};
  CommandRegistry registry;
  std::vector<std::string> answers;
  bool answered_on_main = true;
};

TEST_F(KeychainWorkerFixture, AnswersOnTheMainThreadOnceTheKeychainHasInTheOrderCalled) {
  const Json key = {{"service", "app.tarnel"}, {"account", "device.id"}};
  Json set_args = key;
  set_args["secret"] = "s3 ü";
  call("keychain_set", set_args);
  call("keychain_get", key);
  call("keychain_delete", key);
  call("keychain_get", key);
  EXPECT_TRUE(answers.empty()) << "the main thread went on while the keychain was stalled";

  keychain.open();
  loop.run_until([this] { return answers.size() == 4; });
  EXPECT_EQ(answers, (std::vector<std::string>{"keychain_set null", "keychain_get \"s3 ü\"", "keychain_delete null",
                                               "keychain_get null"}));
  EXPECT_TRUE(answered_on_main);
  auto threads = keychain.threads();
  EXPECT_EQ(threads.size(), 1U) << "one worker: a read never overtakes the write before it";
  EXPECT_EQ(threads.count(loop.thread), 0U);
}

TEST_F(KeychainWorkerFixture, AnswersTheKeychainsAndTheArgumentsErrorsInTheirOwnWords) {
  keychain.dismiss_next();
  call("keychain_set", {{"service", "app.tarnel"}, {"account", "a"}, {"secret", "x"}});
  call("keychain_set", {{"service", "app.tarnel"}, {"account", "a"}});
  call("keychain_get", {{"service", "app.tarnel"}, {"account", "a"}});
  keychain.open();
  loop.run_until([this] { return answers.size() == 3; });
  EXPECT_EQ(answers, (std::vector<std::string>{
                         "keychain_set error: Platform secure storage failure: the prompt was dismissed",
                         "keychain_set error: invalid args `secret` for command `keychain_set`: command keychain_set "
                         "missing required key secret",
                         "keychain_get null"}));
}

}  // namespace
}  // namespace tarnel
