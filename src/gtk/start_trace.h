// Marks of the shell's start-up on its error output, for the start-up
// benches: "TARNEL_TRACE <label> <ms>" with the time on the monotonic clock
// (the one the benches read), only when TARNEL_TRACE=1 is set.
#pragma once

#include <glib.h>

#include <cstdio>
#include <string_view>

namespace tarnel {

inline bool start_trace_enabled() {
  static const bool enabled = [] {
    const char* setting = g_getenv("TARNEL_TRACE");
    return setting != nullptr && std::string_view(setting) == "1";
  }();
  return enabled;
}

inline void start_trace(std::string_view label) {
  if (!start_trace_enabled()) return;
  (void)std::fprintf(stderr, "TARNEL_TRACE %.*s %.3f\n", static_cast<int>(label.size()), label.data(),
                     static_cast<double>(g_get_monotonic_time()) / 1000.0);
  (void)std::fflush(stderr);
}

}  // namespace tarnel
