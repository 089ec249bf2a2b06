#include "kelvara/core/config/loader/math.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace kelvara::core::config::loader {

namespace {
TableRef member_ref(const Json& entry, const char* key) {
    const auto found = entry.find(key);
    if (found == entry.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}
}  // namespace

MathTables load_math_table(const std::filesystem::path& base, const Json& entry,
                           const CellPool& cells_pool) {
    if (!entry.is_object() || entry.empty()) return {};

    const TableRef symbols_ref = member_ref(entry, "symbols");
    const TableRef functions_ref = member_ref(entry, "functions");
    const TableRef structures_ref = member_ref(entry, "structures");
    const TableRef digits_ref = member_ref(entry, "digits_lower");

    // Every file is read before any entry resolves, so a missing file is
    // reported ahead of an entry error in another file.
    const Json symbols_raw = read_section(base, symbols_ref, "symbols");
    const Json functions = read_section(base, functions_ref, "functions");
    const Json structures = read_section(base, structures_ref, "structures");
    const Json digits = read_section(base, digits_ref, "digits_lower");

    const std::string symbols_file = symbols_ref.value_or("");
    const Json symbols = normalise_symbols_payload(symbols_raw, cells_pool, symbols_file);

    MathTables result;
    result.symbols = resolve_table(symbols, cells_pool, symbols_file);
    result.symbol_spacing = symbol_spacing_dict(symbols);
    result.symbol_roles = flag_dict_str(symbols, "role");
    result.symbol_accent_mark = flag_dict_str(symbols, "accent_mark");
    result.symbol_script_prefix = flag_dict_bool(symbols, "script_prefix");
    result.symbol_indicator = flag_dict_str(symbols, "indicator");
    result.functions = resolve_table(functions, cells_pool, functions_ref.value_or(""));
    result.function_big_op = flag_dict_bool(functions, "big_op");
    result.function_script_prefix = flag_dict_bool(functions, "script_prefix");
    result.structures =
        resolve_nested_structures(structures, cells_pool, structures_ref.value_or(""));
    result.digits_lower = resolve_digits(digits, cells_pool, digits_ref.value_or(""));
    return result;
}

CellTable load_math_structures(const std::filesystem::path& base, const Json& entry,
                               const CellPool& cells_pool) {
    if (!entry.is_object() || entry.empty()) return {};
    const TableRef structures_ref = member_ref(entry, "structures");
    const Json structures = read_section(base, structures_ref, "structures");
    return resolve_nested_structures(structures, cells_pool, structures_ref.value_or(""));
}

}  // namespace kelvara::core::config::loader
