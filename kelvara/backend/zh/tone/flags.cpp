#include "kelvara/backend/zh/tone/flags.hpp"

#include <nlohmann/json.hpp>

#include "kelvara/core/config/profile.hpp"

namespace kelvara::backend::zh {

bool feature_flag(const core::config::BrailleProfile& profile, std::string_view key,
                  bool fallback) {
    const core::Json* value = profile.feature(key);
    if (value == nullptr) return fallback;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_null()) return false;
    if (value->is_number_integer()) return value->get<std::int64_t>() != 0;
    if (value->is_number()) return value->get<double>() != 0.0;
    if (value->is_string()) return !value->get_ref<const std::string&>().empty();
    return !value->empty();
}

}  // namespace kelvara::backend::zh
