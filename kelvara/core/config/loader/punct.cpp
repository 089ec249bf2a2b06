#include "kelvara/core/config/loader/punct.hpp"

#include <nlohmann/json.hpp>

namespace kelvara::core::config::loader {

namespace {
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
    const Json payload = read_json(table_path(base, *relative));
    return resolve_table(punctuation_entries(payload), cells_pool);
}

OrderedMap<SpacePair> load_punct_spacing(const std::filesystem::path& base,
                                         const TableRef& relative) {
    if (!relative || relative->empty()) return {};
    const Json payload = read_json(table_path(base, *relative));
    return symbol_spacing_dict(punctuation_entries(payload));
}

}  // namespace kelvara::core::config::loader
