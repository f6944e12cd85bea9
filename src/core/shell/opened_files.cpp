// Paths handed over from outside the page: the command line, a second
// launch and the system's open-documents event.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include "core/shell/shell_core.h"
#include "core/base/uri.h"

namespace tarnel {

Status grant_scope(PathGrants& grants, const std::vector<std::string>& paths,
                   const std::function<bool(const std::string&)>& chosen) {
  for (const auto& path : paths) {
    Regrant regrant = chosen && chosen(path) ? Regrant::kTakeCurrent : Regrant::kKeepIdentity;
    if (auto status = grants.grant(path, regrant); !status) return status;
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

std::vector<std::string> resolve_against(std::vector<std::string> paths, const std::string& working_directory) {
  std::vector<std::string> out;
  for (auto& path : paths) {
    std::string scheme = path.substr(0, 5);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "file:") {
      for (auto& local : opened_file_paths({path})) out.push_back(std::move(local));
    } else if (!path.empty() && path.front() != '/' && !working_directory.empty()) {
      // "./a.md" and "../n/a.md" from /n name the note /n/a.md and nothing
      // else: joined as text they would enter the library a second time.
      std::string joined = working_directory + "/" + path;
      out.push_back(normalize_absolute_path(joined).value_or(joined));
    } else {
      out.push_back(std::move(path));
    }
  }
  return out;
}

std::vector<std::string> opened_file_paths(const std::vector<std::string>& urls) {
  std::vector<std::string> out;
  for (const auto& url : urls) {
    // These paths travel to the page as JSON text, so they are made valid UTF-8.
    if (auto path = file_url_to_path(url)) out.push_back(sanitize_utf8(*path));
  }
  return out;
}

void ShellCore::deliver_open_files(std::vector<std::string> paths) {
  if (paths.empty()) return;
  if (grants_ != nullptr) {
    // Paths the page could not open anyway are not handed over. The person
    // opened each of them just now: a grant stands for what is there now.
    if (auto status = grant_scope(*grants_, paths, [](const std::string&) { return true; }); !status) {
      platform_.write_error_line("failed to extend fs scope for opened files: " + status.error());
      return;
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
