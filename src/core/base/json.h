// The JSON type the shell exchanges with the page.
#pragma once

#include <nlohmann/json.hpp>

namespace tarnel {

using Json = nlohmann::json;

}  // namespace tarnel
