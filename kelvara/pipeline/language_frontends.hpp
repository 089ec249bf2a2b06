#pragma once
// The language frontends keyed by primary language subtag ("zh", "ja"), and
// the listings through which callers that name no language learn what a
// language offers (its adapter families, its English label).
#include <functional>
#include <string>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/core/registry.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::pipeline {

// The process-wide registry (subsystem "language_frontend", protocol
// LanguageFrontend), filled on first use with "zh" then "ja".
KELVARA_API core::Registry<core::LanguageFrontend>& language_frontend_registry();

// The adapter names `language` offers in `family` ("analyzer", "resolver"),
// in the lister's order, as a new list. Empty for an unregistered language
// or a family the language does not offer; a failure to resolve a registered
// frontend (MissingExtraError among others) propagates.
KELVARA_API std::vector<std::string> list_language_adapters(const std::string& language,
                                                            const std::string& family = "analyzer");

// The English label of a language, or the subtag itself when the language is
// unregistered, ships behind a missing optional component, or declares none.
KELVARA_API std::string language_display_name(const std::string& language);

// For a process that keeps the compiled blocks of long documents (the
// studio): the Chinese frontend then gives a short common word at a given
// place in its paragraph one immutable node shared by every block, from a
// bounded pool that lives for the process, and words of one reading share
// its text, and a filled block holds all its words in one array rather than
// one per run of its text. Off by default, since a run that drops each block
// once written gains nothing from it.
KELVARA_API void share_common_word_nodes(bool enabled);

// What the first run of text in `language` (a profile's tag, "zh-CN")
// would load before it can be read, as tasks that may run side by side on
// a pool's workers ahead of the first blocks: the Chinese word joining
// rules, word list and pinyin dictionary load at once instead of one after
// another on the first worker while the others wait. Each load is the one
// the text makes; a failed one is made again, and raised, where the text
// needs it. Empty for a language that loads nothing ahead.
std::vector<std::function<void()>> language_warm_ups(const std::string& language);

}  // namespace kelvara::pipeline
