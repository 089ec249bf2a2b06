#include "kelvara/core/config/loader/punct.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>

namespace kelvara::core::config::loader {

namespace {
// More blank cells than this after one mark is no spacing rule but a typo.
constexpr std::int64_t MAX_SPACE_AFTER_CELLS = 8;

// The grouped form keeps its entries under "punctuation"; otherwise the whole
// file is the table.
const Json& punctuation_entries(const Json& payload) {
    const auto grouped = payload.find("punctuation");
    return grouped != payload.end() && grouped->is_object() ? *grouped : payload;
}
}  // namespace

CellTable load_punct_table(const std::filesystem::path& base, const TableRef& relative,
                           const CellPool& cells_pool) {
    if (!relative || relative->empty()) return {};
    const auto payload_held = read_json_shared(table_path(base, *relative));
    const Json& payload = *payload_held;
    return resolve_table(punctuation_entries(payload), cells_pool);
}

OrderedMap<SpacePair> load_punct_spacing(const std::filesystem::path& base,
                                         const TableRef& relative) {
    if (!relative || relative->empty()) return {};
    const auto payload_held = read_json_shared(table_path(base, *relative));
    const Json& payload = *payload_held;
    return symbol_spacing_dict(punctuation_entries(payload));
}

OrderedMap<int> load_punct_space_after_cells(const std::filesystem::path& base,
                                             const TableRef& relative) {
    OrderedMap<int> out;
    if (!relative || relative->empty()) return out;
    const auto payload_held = read_json_shared(table_path(base, *relative));
    const Json& payload = *payload_held;
    const Json& entries = punctuation_entries(payload);
    if (!entries.is_object()) return out;
    for (const auto& [key, value] : entries.items()) {
        if (is_metadata_key(key) || !value.is_object()) continue;
        const auto count = value.find("space_after_cells");
        if (count == value.end() || !count->is_number_integer()) continue;
        const auto n = count->get<std::int64_t>();
        if (n >= 2 && n <= MAX_SPACE_AFTER_CELLS) out.insert_or_assign(key, static_cast<int>(n));
    }
    return out;
}

}  // namespace kelvara::core::config::loader
