#include "core/facilities/drop_events.h"

#include <cctype>

namespace tarnel {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(i, end - i);
    i = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#' || !starts_with_ci(line, "file:")) continue;
    std::string_view rest = line.substr(5);
    if (rest.substr(0, 2) == "//") {
      rest.remove_prefix(2);
      auto slash = rest.find('/');
      if (slash == std::string_view::npos) continue;
      std::string_view host = rest.substr(0, slash);
      if (!host.empty() && !(host.size() == 9 && starts_with_ci(host, "localhost"))) continue;
      rest.remove_prefix(slash);
    }
    if (rest.empty() || rest.front() != '/') continue;
    std::string path = percent_decode(rest);
    // A NUL cannot be part of a path.
    if (path.find('\0') != std::string::npos) continue;
    out.push_back(std::move(path));
  }
  return out;
}

Json DropTracker::position() const { return Json{{"x", x_}, {"y", y_}}; }

bool DropTracker::motion(double x, double y, std::vector<Json>& out) {
  x_ = x;
  y_ = y;
  if (state_ == State::kLeaving) state_ = before_leave_;
  switch (state_) {
    case State::kIdle:
      state_ = State::kAwaitingEnter;
      return true;
    case State::kInside:
      out.push_back(Json{{"type", "over"}, {"position", position()}});
      return false;
    default:
      return false;
  }
}

void DropTracker::data(std::vector<std::string> paths, std::vector<Json>& out) {
  if (state_ == State::kAwaitingEnter) {
    if (paths.empty()) {
      state_ = State::kIgnored;
      return;
    }
    state_ = State::kInside;
    out.push_back(Json{{"type", "enter"}, {"paths", std::move(paths)}, {"position", position()}});
  } else if (state_ == State::kDropping) {
    state_ = State::kIdle;
    if (!paths.empty()) out.push_back(Json{{"type", "drop"}, {"paths", std::move(paths)}, {"position", position()}});
  }
}

void DropTracker::leave() {
  if (state_ == State::kIdle || state_ == State::kLeaving || state_ == State::kDropping) return;
  before_leave_ = state_;
  state_ = State::kLeaving;
}

void DropTracker::settle(std::vector<Json>& out) {
  if (state_ != State::kLeaving) return;
  state_ = State::kIdle;
  // The page saw an enter only when the drag carried files.
  if (before_leave_ == State::kInside) out.push_back(Json{{"type", "leave"}});
}

bool DropTracker::drop(double x, double y) {
  State was = state_ == State::kLeaving ? before_leave_ : state_;
  x_ = x;
  y_ = y;
  if (was == State::kIgnored) {
    state_ = State::kIdle;
    return false;
  }
  state_ = State::kDropping;
  return true;
}

}  // namespace tarnel
