#include "kelvara_ide/core/block_cache.hpp"

#include "kelvara/core/builtin_errors.hpp"

namespace kelvara_ide::core {

void check_max_entries(std::int64_t max_entries) {
    if (max_entries < 1) {
        throw kelvara::core::ValueError("max_entries must be >= 1, got " +
                                        std::to_string(max_entries));
    }
}

std::string block_cache_key(std::string_view block_hash,
                            const std::vector<std::string>& override_ids) {
    std::string key(block_hash);
    for (const auto& id : override_ids) {
        key += '|';
        key += id;
    }
    return key;
}

}  // namespace kelvara_ide::core
