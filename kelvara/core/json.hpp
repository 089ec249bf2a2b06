#pragma once
// The engine's JSON value type, declared only: headers that pass Json by
// reference stay light, and code that builds or reads values includes
// <nlohmann/json.hpp> itself. Key order is kept everywhere: several file
// formats fix it, and messages list keys in the order a file gave them.
#include <nlohmann/json_fwd.hpp>

namespace kelvara::core {

using Json = nlohmann::ordered_json;

}  // namespace kelvara::core
