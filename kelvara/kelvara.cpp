#include "kelvara/kelvara.hpp"

#include <algorithm>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr.hpp"

namespace kelvara {

std::string_view module_of(std::string_view name) {
    for (const auto& entry : EXPORTS) {
        if (entry.name == name) return entry.module;
    }
    throw core::AttributeError("module 'kelvara' has no attribute " + core::repr(name));
}

std::vector<std::string> list_members() {
    std::vector<std::string> members{"EXPORTS", "VERSION"};
    for (const auto& entry : EXPORTS) members.emplace_back(entry.name);
    std::sort(members.begin(), members.end());
    return members;
}

}  // namespace kelvara
