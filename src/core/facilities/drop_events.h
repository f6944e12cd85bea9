// Files dragged onto the window from another application, as the page sees
// them: the event "tarnel://drag-drop" with
//   {type: "enter", paths, position}  once, when the drag arrives with files,
//   {type: "over", position}          at every move,
//   {type: "drop", paths, position}   when the files are dropped, or
//   {type: "leave"}                   when the drag goes away;
// paths absolute, position {x, y} in physical pixels of the web view.
//
// The toolkit reports a drag as moves, a leave (also just before a drop),
// a drop and the arrival of the dragged data; DropTracker turns that into
// the events above. Drags that carry no files report nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"

namespace tarnel {

/// The local paths of a text/uri-list (RFC 2483): "file:" URIs with no host
/// or "localhost", percent-decoded; comments and other URIs are skipped.
std::vector<std::string> paths_from_uri_list(std::string_view text);

class DropTracker {
 public:
  /// A move at (x, y); true when the dragged data must be requested (the
  /// first move of a drag). Events to emit are appended to `out`.
  bool motion(double x, double y, std::vector<Json>& out);
  /// The dragged data arrived (after a request from `motion` or `drop`).
  void data(std::vector<std::string> paths, std::vector<Json>& out);
  /// The pointer left, or is about to drop: decided by `settle`.
  void leave();
  /// Called once the toolkit has had the chance to report a drop after a
  /// leave: a leave that was not followed by a drop is reported now.
  void settle(std::vector<Json>& out);
  /// A drop at (x, y); true when the data must be requested, false when the
  /// drag carried no files (the drop is then refused).
  bool drop(double x, double y);
  /// No drag is going on.
  [[nodiscard]] bool idle() const { return state_ == State::kIdle; }

 private:
  enum class State { kIdle, kAwaitingEnter, kInside, kIgnored, kLeaving, kDropping };
  [[nodiscard]] Json position() const;

  State state_ = State::kIdle;
  State before_leave_ = State::kIdle;
  double x_ = 0;
  double y_ = 0;
};

}  // namespace tarnel
