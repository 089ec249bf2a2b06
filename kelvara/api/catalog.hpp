#pragma once
// What a program built on the engine may choose from, by name: profiles,
// languages and their engines, input formats and braille renderers, and the
// defaults the pipeline takes. Only names and plain values cross here; the
// registries behind them stay inside the engine.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/api/export.hpp"

namespace kelvara::api::catalog {

// The largest line width or page height the layout can build.
inline constexpr std::int64_t MAX_LAYOUT_CELLS = 1'000'000;

// The pipeline's defaults for an unnamed analyzer, resolver and renderer.
KELVARA_API const std::string& default_analyzer();
KELVARA_API const std::string& default_resolver();
KELVARA_API const std::string& default_renderer();

// The text formats a text (not a file) may be parsed as, sorted.
KELVARA_API std::vector<std::string> text_formats();
// The renderers whose output is braille, sorted.
KELVARA_API std::vector<std::string> braille_renderer_names();

// The shipped profiles' names, sorted by code point.
KELVARA_API std::vector<std::string> profile_names();
// The language tag of profile `name` ("zh-CN"); throws what loading the
// profile throws (a configuration, file-not-found or value error).
KELVARA_API std::string profile_language(std::string_view name);

// The language subtags with a registered frontend, in registry order.
KELVARA_API std::vector<std::string> language_subtags();
// The English name of a language subtag ("Chinese").
KELVARA_API std::string language_display_name(const std::string& subtag);
// The engines of one family ("analyzer", "resolver") of a language; an
// engine error when the language's frontend cannot be loaded.
KELVARA_API std::vector<std::string> language_adapters(const std::string& subtag,
                                                       const std::string& family);

}  // namespace kelvara::api::catalog
