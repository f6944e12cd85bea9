// A file-system scope for tests: folders admitted with everything below
// them, compared lexically, as the shell's scope does for paths that do not
// involve links.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/scope/fs_scope.h"
#include "core/scope/path_grants.h"

namespace tarnel::testing {

class FolderScope : public FsScope {
 public:
  explicit FolderScope(std::vector<std::string> folders) : folders_(std::move(folders)) {}

  [[nodiscard]] Status check(std::string_view path) const override {
    auto normal = normalize_absolute_path(path);
    if (normal && admits(*normal)) return ok_status();
    return Error{"forbidden path: " + std::string(path)};
  }

  [[nodiscard]] bool admits(std::string_view path) const override {
    std::lock_guard lock(mutex_);
    for (const auto& f : folders_) {
      if (path_is_within(path, f)) return true;
    }
    return false;
  }

  void allow_picked(std::string_view path, bool /*recursive*/) override {
    std::lock_guard lock(mutex_);
    folders_.emplace_back(path);
    chosen_.emplace_back(path);
  }

  void note_dropped(std::string_view path) override {
    std::lock_guard lock(mutex_);
    chosen_.emplace_back(path);
  }

  [[nodiscard]] bool chosen(std::string_view path) const override {
    std::lock_guard lock(mutex_);
    return std::find(chosen_.begin(), chosen_.end(), path) != chosen_.end();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> folders_;
  std::vector<std::string> chosen_;
};

}  // namespace tarnel::testing
