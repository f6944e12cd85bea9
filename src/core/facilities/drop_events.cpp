/*
 * Extracts file paths from dropped URI lists and follows a drag through a small state machine. The
 * first move asks for the data, and the data decides whether the drag is shown to the page or
 * ignored. A leave is held back until settle(), because a drop or another move may still follow
 * and cancel it.
 */
#include "core/facilities/drop_events.h"

#include <cctype>

#include "core/base/uri.h"

namespace tarnel {

// Lines may end in LF or CRLF, and the last one needs no line end. A line that gives no path is
// skipped without failing the rest.
std::vector<std::string> paths_from_uri_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(i, end - i);
    i = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    auto path = file_url_to_path(line);
    if (!path) continue;
    out.push_back(std::move(*path));
  }
  return out;
}

Json DropTracker::position() const { return Json{{"x", x_}, {"y", y_}}; }

bool DropTracker::motion(double x, double y, std::vector<Json>& out) {
  x_ = x;
  y_ = y;
  // A move after a leave means the drag is still here: the earlier state returns, so the page gets
  // "over" and no second "enter".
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
  // A second leave must not overwrite `before_leave_` with kLeaving, and a leave during a drop
  // must not discard the state that waits for its data.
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
  // The leave reported just before a drop hides the real state, so the remembered one decides.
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
