#include "core/shell/shell_state.h"

namespace tarnel {

Json MenuAction::to_json() const {
  return Json{{"action", action}, {"value", value ? Json(*value) : Json(nullptr)}};
}

std::string MenuAction::serialize() const {
  // Written by hand so the key order is fixed whatever the JSON library does.
  return "{\"action\":" + Json(action).dump(-1, ' ', false, Json::error_handler_t::replace) +
         ",\"value\":" + (value ? Json(*value).dump(-1, ' ', false, Json::error_handler_t::replace) : "null") + "}";
}

void fatal_poisoned_lock(std::string_view lock_text) {
  (void)std::fprintf(stderr, "%.*s: poisoned by an earlier failure\n", static_cast<int>(lock_text.size()),
               lock_text.data());
  std::abort();
}

}  // namespace tarnel
