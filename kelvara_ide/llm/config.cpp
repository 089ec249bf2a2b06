#include "kelvara_ide/llm/config.hpp"

namespace kelvara_ide::llm {

RequestOptions request_options_from_preferences(const domain::Preferences& prefs) {
    return {.timeout_sec = static_cast<double>(prefs.llm_timeout_sec),
            .temperature = prefs.llm_temperature};
}

}  // namespace kelvara_ide::llm
