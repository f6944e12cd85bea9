// Paths handed over from outside the page: the command line, a second
// launch and the system's open-documents event.
#include <cctype>
#include <cstdio>
#include <utility>

#include "core/shell_core.h"

namespace tarnel {

Status grant_scope(PathGrants& grants, const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    if (auto status = grants.grant(path); !status) return status;
  }
  return ok_status();
}

bool is_markdown_arg(std::string_view arg) {
  // Of all characters whose lower case is an ASCII letter, only A-Z and the
  // Kelvin sign (U+212A, lower case "k") are not ASCII letters already.
  std::string lower;
  lower.reserve(arg.size());
  for (std::size_t i = 0; i < arg.size(); ++i) {
    if (arg.substr(i, 3) == "\xE2\x84\xAA") {
      lower += 'k';
      i += 2;
      continue;
    }
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(arg[i])));
  }
  auto ends_with = [&](std::string_view suffix) {
    return lower.size() >= suffix.size() && std::string_view(lower).substr(lower.size() - suffix.size()) == suffix;
  };
  return ends_with(".md") || ends_with(".markdown");
}

std::vector<std::string> markdown_paths_from_args(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (is_markdown_arg(args[i])) out.push_back(args[i]);
  }
  return out;
}

void ShellCore::deliver_open_files(std::vector<std::string> paths) {
  if (paths.empty()) return;
  if (grants_ != nullptr) {
    if (auto status = grant_scope(*grants_, paths); !status) {
      platform_.write_error_line("failed to extend fs scope for opened files: " + status.error());
    }
  }
  state_.pending_open_files.with([&paths](std::vector<std::string>& pending) {
    pending.insert(pending.end(), paths.begin(), paths.end());
  });
  Json payload = Json::array();
  for (auto& path : paths) payload.push_back(std::move(path));
  platform_.emit(kOpenFilesEvent, payload);
}

std::vector<std::string> ShellCore::take_pending_open_files() {
  return state_.pending_open_files.with([](std::vector<std::string>& pending) { return std::exchange(pending, {}); });
}

}  // namespace tarnel
