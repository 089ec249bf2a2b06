#include "kelvara_ide/core/profiles.hpp"

#include <algorithm>

#include "kelvara/api/profiles.hpp"

namespace kelvara_ide::core {

const std::map<std::string, std::string, std::less<>> LEGACY_PROFILE_IDS = {
    {"cn_default", "cn_current"},
    {"cn_tongyong", "cn_ncb"},
};

std::string migrate_profile_id(const std::string& id) {
    const auto it = LEGACY_PROFILE_IDS.find(id);
    return it == LEGACY_PROFILE_IDS.end() ? id : it->second;
}

std::vector<std::string> list_builtin_profiles(const std::optional<std::filesystem::path>& root) {
    std::vector<std::string> names = kelvara::api::profiles::list_profiles(root);
    std::erase_if(names, [](const std::string& name) { return LEGACY_PROFILE_IDS.contains(name); });
    return names;
}

std::vector<std::string> list_profiles(const std::optional<std::filesystem::path>& root) {
    return list_builtin_profiles(root);
}

}  // namespace kelvara_ide::core
