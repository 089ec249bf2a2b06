#pragma once
// What the assistant takes from the settings on every request it builds.
// Choosing the provider from the settings and the stored key is not part of
// this build: the assist runner offers a provider that a plug-in registered,
// or none (kelvara_ide/ui/features/llm_assist.hpp).
#include "kelvara_ide/domain/preferences.hpp"

namespace kelvara_ide::llm {

// The per-request options the settings give; they travel on each request,
// never inside a provider.
struct RequestOptions {
    double timeout_sec = 30.0;
    double temperature = 0.2;

    friend bool operator==(const RequestOptions&, const RequestOptions&) = default;
};

// llm_timeout_sec and llm_temperature as request options.
RequestOptions request_options_from_preferences(const domain::Preferences& prefs);

}  // namespace kelvara_ide::llm
