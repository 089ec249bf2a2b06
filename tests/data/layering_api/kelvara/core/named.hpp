#pragma once
// Names the JSON library's namespace and the type's name without including
// the JSON type's header.
namespace nlohmann {
class fixture_value;
}
namespace kelvara::core {
using Json = nlohmann::fixture_value;
}  // namespace kelvara::core
