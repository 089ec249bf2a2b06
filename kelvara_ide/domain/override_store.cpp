#include "kelvara_ide/domain/override_store.hpp"

#include <algorithm>
#include <utility>

namespace kelvara_ide::domain {

OverrideStore::OverrideStore(ApplyOverrides apply_overrides) : apply_(std::move(apply_overrides)) {}

void OverrideStore::add(Override override_record) {
    auto next = overrides_;
    next.push_back(std::move(override_record));
    apply_(std::move(next));
}

void OverrideStore::update(const Override& override_record) {
    auto next = overrides_;
    bool found = false;
    for (auto& item : next) {
        if (item.override_id == override_record.override_id) {
            item = override_record;
            found = true;
        }
    }
    if (found) apply_(std::move(next));
}

void OverrideStore::remove(std::string_view override_id) {
    auto next = overrides_;
    const auto dropped =
        std::erase_if(next, [&](const Override& item) { return item.override_id == override_id; });
    if (dropped > 0) apply_(std::move(next));
}

}  // namespace kelvara_ide::domain
