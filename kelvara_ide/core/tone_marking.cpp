#include "kelvara_ide/core/tone_marking.hpp"

#include "kelvara/api/profiles.hpp"

namespace kelvara_ide::core {

namespace {
// The tone strategy under which the engine reads the zh.tone flag.
constexpr std::string_view FLAG_DRIVEN_TONE_STRATEGY = "basic";
}  // namespace

std::map<std::string, bool> features_for(std::string_view choice) {
    return {{"zh.tone", choice != "none"}};
}

bool applies_to(const std::string& profile_name,
                const std::optional<std::filesystem::path>& root) noexcept {
    try {
        const auto profile = kelvara::api::profiles::load_profile(profile_name, root);
        if (profile.language_subtag != "zh") {
            return false;
        }
        return profile.zh.tone_strategy_is_text &&
               profile.zh.tone_strategy == FLAG_DRIVEN_TONE_STRATEGY;
    } catch (...) {
        // Not offering the control is the safe answer when the profile
        // cannot be loaded for any reason.
        return false;
    }
}

}  // namespace kelvara_ide::core
