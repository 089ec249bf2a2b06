#pragma once
#include "kelvara/core/json.hpp"
namespace kelvara::core {
void read_loose(const nlohmann::ordered_json& value);
}  // namespace kelvara::core
