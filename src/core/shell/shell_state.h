// The shell's three records of mutable state and the menu action it hands to
// the page. Each record is one lock around one value, held only for a short
// read or update: never two at a time, never across an emitted event, a
// menu rebuild, a window operation or the exit.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/shell/tray_payload.h"

namespace tarnel {

/// A menu action for the page: "tarnel://<action>" with `value` as payload.
struct MenuAction {
  std::string action;
  std::optional<std::string> value;

  /// `{"action":"…","value":…}`, compact, `value` null when absent.
  [[nodiscard]] Json to_json() const;
  [[nodiscard]] std::string serialize() const;
  bool operator==(const MenuAction&) const = default;
};

struct FrontendLifecycle {
  std::vector<MenuAction> pending_actions;  ///< oldest first
  bool ready = false;                       ///< reported ready, and its window still exists
  bool quit_confirmed = false;              ///< the next exit request passes without asking
  /// Why the page's process last ended, until the reloaded page is ready.
  std::optional<std::string> restart_reason;
};

/// Ends the process after a lock's earlier holder failed inside it: the
/// record may be half-updated, so nothing may go on with it.
[[noreturn]] void fatal_poisoned_lock(std::string_view lock_text);

/// One mutable record behind one lock. A callback that throws poisons the
/// record, and every later access is fatal with the record's lock text.
template <typename T>
class LockedRecord {
 public:
  LockedRecord(std::string_view lock_text, T initial) : lock_text_(lock_text), value_(std::move(initial)) {}
  LockedRecord(const LockedRecord&) = delete;
  LockedRecord& operator=(const LockedRecord&) = delete;
  ~LockedRecord() = default;

  template <typename F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mutex_);
    if (poisoned_) fatal_poisoned_lock(lock_text_);
    try {
      return std::forward<F>(fn)(value_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  [[nodiscard]] std::string_view lock_text() const { return lock_text_; }

 private:
  std::string_view lock_text_;
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

/// The three records, created in this order with their initial values.
struct ShellState {
  LockedRecord<std::vector<std::string>> pending_open_files{"pending open files lock", {}};
  LockedRecord<FrontendLifecycle> lifecycle{"native lifecycle lock", {}};
  LockedRecord<TrayStatePayload> tray{"tray state lock", TrayStatePayload::initial()};
};

}  // namespace tarnel
