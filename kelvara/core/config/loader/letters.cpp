#include "kelvara/core/config/loader/letters.hpp"

#include <nlohmann/json.hpp>

namespace kelvara::core::config::loader {

LetterTable load_letters_table(const std::filesystem::path& base, const TableRef& relative,
                               const CellPool& cells_pool) {
    LetterTable result;
    result.insert_or_assign("lower", DotsTable{});
    result.insert_or_assign("upper", DotsTable{});
    if (!relative || relative->empty()) return result;
    const auto payload_held = read_json_shared(table_path(base, *relative));
    const Json& payload = *payload_held;
    const auto letters = payload.find("letters");
    if (letters == payload.end() || !letters->is_object()) return result;
    for (const char* group : {"lower", "upper"}) {
        const auto members = letters->find(group);
        if (members != letters->end() && members->is_object()) {
            result.insert_or_assign(group, resolve_dots_table(*members, cells_pool));
        }
    }
    return result;
}

}  // namespace kelvara::core::config::loader
