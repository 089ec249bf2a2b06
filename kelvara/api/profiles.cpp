#include "kelvara/api/profiles.hpp"

#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/config/profile.hpp"

namespace kelvara::api::profiles {

ProfileView load_profile(std::string_view name, const std::optional<std::filesystem::path>& root) {
    const core::config::ProfilePtr profile = core::config::load_profile(name, root);
    const core::config::ZhFeatures& zh = profile->typed_features().zh;
    return ProfileView{
        .name = profile->name,
        .language = profile->language,
        .language_subtag = profile->language_subtag(),
        .zh = {.tone = zh.tone,
               .tone_omit_neutral = zh.tone_omit_neutral,
               .tone_strategy = zh.tone_strategy,
               .tone_strategy_is_text = zh.tone_strategy_not_text.empty()},
    };
}

std::vector<std::string> list_profiles(const std::optional<std::filesystem::path>& root) {
    return core::config::iter_builtin_profiles(root);
}

}  // namespace kelvara::api::profiles
