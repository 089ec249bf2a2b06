#pragma once
// The math tables named by `tables.math`: symbols (keyed by character),
// functions, dotted structures and lower digits, with their flags.
#include <filesystem>

#include "kelvara/core/config/loader/refs.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/json.hpp"

namespace kelvara::core::config::loader {

// The eleven members, in the order the profile's math fields take them.
struct MathTables {
    CellTable symbols;
    CellTable functions;
    CellTable structures;
    DotsTable digits_lower;
    OrderedMap<SpacePair> symbol_spacing;
    OrderedMap<std::string> symbol_roles;
    OrderedMap<std::string> symbol_accent_mark;
    OrderedMap<bool> symbol_script_prefix;
    OrderedMap<std::string> symbol_indicator;
    OrderedMap<bool> function_big_op;
    OrderedMap<bool> function_script_prefix;

    friend bool operator==(const MathTables&, const MathTables&) = default;
};

// `entry` is the `tables.math` object; anything else (or an empty object)
// gives eleven empty members. All four section files are read before any
// entry is resolved. Resolver messages begin with the section's reference.
MathTables load_math_table(const std::filesystem::path& base, const Json& entry,
                           const CellPool& cells_pool);

// The structures member alone (the letter prefixes live there), read from
// its one file.
CellTable load_math_structures(const std::filesystem::path& base, const Json& entry,
                               const CellPool& cells_pool);

}  // namespace kelvara::core::config::loader
