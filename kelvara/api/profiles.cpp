#include "kelvara/api/profiles.hpp"

#include "kelvara/core/config/loader.hpp"

namespace kelvara::api::profiles {

core::config::ProfilePtr load_profile(std::string_view name,
                                      const std::optional<std::filesystem::path>& root) {
    return core::config::load_profile(name, root);
}

std::vector<std::string> list_profiles(const std::optional<std::filesystem::path>& root) {
    return core::config::iter_builtin_profiles(root);
}

}  // namespace kelvara::api::profiles
