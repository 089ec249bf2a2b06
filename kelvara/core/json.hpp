#pragma once
// The engine's JSON value type. Key order is kept everywhere: several file
// formats fix it, and messages list keys in the order a file gave them.
#include <nlohmann/json.hpp>

namespace kelvara::core {

using Json = nlohmann::ordered_json;

}  // namespace kelvara::core
