#pragma once
/* A core::Json in a block comment, */
// a nlohmann::ordered_json in a line comment,
namespace kelvara::core {
inline const char* label() { return "Json and nlohmann::json in a string"; }
struct JsonValueLike {};
}  // namespace kelvara::core
