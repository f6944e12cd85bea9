// A reply finished off the main thread: the whole reply text of a result,
// carried through the registry as a marked value so the main thread hands it
// to the page without serialising it again.
#pragma once

#include <optional>
#include <string>

#include "core/base/json.h"

namespace tarnel {

/// The whole reply text of a successful `value`, carried as a marked value:
/// large results are serialised on the worker that made them, and the main
/// thread hands the finished text to the page without touching it again.
Json prepared_reply(const Json& value);

/// The finished text, moved out of `value`, when `value` was made by
/// `prepared_reply`; nothing otherwise.
std::optional<std::string> take_prepared_reply(Json& value);

}  // namespace tarnel
