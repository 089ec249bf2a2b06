#include "kelvara/core/config/loader/numbers.hpp"

#include <nlohmann/json.hpp>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"

namespace kelvara::core::config::loader {

namespace {
// A separator is read from the "punctuation" group when the group has the
// member at all (null included), else from the top level.
const Json& separator_value(const Json& payload, const Json& group, const char* key) {
    static const Json null_value;
    const auto inner = group.find(key);
    if (inner != group.end()) return *inner;
    const auto outer = payload.find(key);
    return outer != payload.end() ? *outer : null_value;
}
}  // namespace

NumbersTable load_numbers_table(const std::filesystem::path& base, const TableRef& relative,
                                const CellPool& cells_pool) {
    if (!relative || relative->empty()) return {};
    const auto payload_held = read_json_shared(table_path(base, *relative));
    const Json& payload = *payload_held;

    Json digits = Json::object();
    if (const auto found = payload.find("digits"); found != payload.end()) digits = *found;
    if (!digits.is_object()) {
        throw ConfigurationError("'digits' must be an object mapping each digit to a cell, got " +
                                 kind_name(digits) + " (in " + *relative + ")");
    }
    NumbersTable result;
    result.digits = resolve_dots_table(digits, cells_pool);

    static const Json empty_group = Json::object();
    const auto group_it = payload.find("punctuation");
    const Json& group =
        group_it != payload.end() && group_it->is_object() ? *group_it : empty_group;
    result.decimal_point =
        resolve_single(separator_value(payload, group, "decimal_point"), cells_pool);
    result.thousands_sep =
        resolve_single(separator_value(payload, group, "thousands_sep"), cells_pool);

    const auto sign = payload.find("number_sign");
    result.number_sign = resolve_single(sign != payload.end() ? *sign : Json(), cells_pool);
    return result;
}

}  // namespace kelvara::core::config::loader
