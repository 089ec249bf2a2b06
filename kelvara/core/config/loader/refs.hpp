#pragma once
// Cell descriptions, the cell pool, table references and whole-table
// resolution, shared by every table loader. Everything here runs while a
// profile loads; translation only reads the finished cells.
//
// "Absent" JSON values are passed as null (the files cannot tell a missing
// member from null in any place these functions read). `file`, when not
// empty, is the table file as the caller wants it shown; messages then start
// with it and ": ".
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kelvara/core/config/helpers.hpp"
#include "kelvara/core/json.hpp"

namespace kelvara::core::config::loader {

// A table reference from a profile's `tables` block: a path relative to the
// base folder, written with "/". Absent or empty means "no table".
using TableRef = std::optional<std::string>;

// Maps a reference to its cells, or nullopt when it knows no such name.
using CellResolver = std::function<std::optional<Cells>(const std::string&)>;

// ---- caps on expansion ----------------------------------------------------

// Entries may name pool cells and other entries; a table whose entries name
// each other repeatedly would grow exponentially. An entry resolving to more
// cells than this, or a table to more in total, is refused with a
// ConfigurationError naming the entry.
inline constexpr std::size_t MAX_CELLS_PER_ENTRY = 4096;
inline constexpr std::size_t MAX_CELLS_PER_TABLE = 1'000'000;

// ---- where a reference points ---------------------------------------------

// base / relative, refusing a reference that would leave the base folder (an
// absolute path, a drive or share, a ".." component): ConfigurationError
// "table reference '<relative>' leaves the base folder <base>; table
// references are relative paths inside it"; the same for a reference whose
// real location (links resolved) lies outside the base folder. Every table
// read goes through it.
std::filesystem::path table_path(const std::filesystem::path& base, std::string_view relative);

// True when `relative` stays inside the folder it is joined to.
bool is_contained_reference(std::string_view relative);

// ---- the cell pool and cell descriptions ---------------------------------

// The pool file under base (empty pool for an absent or empty reference).
CellPool load_cells_pool(const std::filesystem::path& base, const TableRef& relative);

// One cell description -> cells; nullopt when `desc` has no cell shape.
std::optional<Cells> desc_to_cells(const Json& desc, const CellResolver& resolve,
                                   std::string_view name, std::string_view file = {});

struct CellRefsOptions {
    std::string_view file{};                 // location prefix
    bool required = false;                   // null refs raise "<err_ctx> required"
    std::optional<std::string> blank_ref{};  // sentinel for the blank cell ("c_blank")
};

// A flat list of pool names -> cells; nullopt for null refs when not required.
std::optional<Cells> resolve_cell_refs(const Json& refs, const CellPool& pool,
                                       std::string_view err_ctx,
                                       const CellRefsOptions& options = {});

// The value of a "dots" member -> cells; nullopt when it is no literal-dots form.
std::optional<Cells> coerce_dots_field(const Json& dots);
// A math-table value ({"dots": ...} or a bare dots array) -> cells, else nullopt.
std::optional<Cells> extract_cells(const Json& value);
// True when the object has a member "cells", "dots" or "parts".
bool is_cell_object(const Json& node);

// ---- table references and sections ------------------------------------------

// tables[key] when it is an object, else an empty object.
Json section(const Json& tables, std::string_view key);
// tables[section][key] when tables[section] is an object holding key (even
// null), else tables[key], else nullopt.
std::optional<Json> table_ref(const Json& tables, std::string_view section, std::string_view key);
// The reference at table_ref(...) as a TableRef: nullopt unless it is a text.
TableRef table_ref_text(const Json& tables, std::string_view section, std::string_view key);
// The `section` member of the file at base/relative when it is an object,
// else an empty object; an empty object without reading for an absent ref.
Json read_section(const std::filesystem::path& base, const TableRef& relative,
                  std::string_view section);
// A single-cell table file, entries flat or under `group`.
DotsTable load_table(const std::filesystem::path& base, const TableRef& relative,
                     const CellPool& pool, const std::optional<std::string>& group = std::nullopt);

// ---- whole-table resolution -------------------------------------------------

// Every non-metadata entry -> cells, with references to pool cells and to
// sibling entries, and cycle detection.
CellTable resolve_table(const Json& payload, const CellPool& pool, std::string_view file = {});
// As resolve_table, every entry one cell or blank (multi-cell entries raise).
DotsTable resolve_dots_table(const Json& payload, const CellPool& pool);
// One top-level value (number sign, connector) -> one cell; null -> blank.
CellMask resolve_single(const Json& desc, const CellPool& pool);
// Lowered digits: one cell each; empty entries left out.
DotsTable resolve_digits(const Json& payload, const CellPool& pool, std::string_view file = {});

// ---- symbols, structures, spacing and flags ----------------------------------

// Entity-name keys and sibling references -> characters. Input unchanged.
Json normalise_symbols_payload(const Json& payload, const CellPool& pool,
                               std::string_view file = {});
Json normalise_symbols_value(const Json& desc, const CellPool& pool, std::string_view file = {});
Json normalise_one_ref(const Json& ref, const CellPool& pool, std::string_view file = {});
// Nested groups flattened to dotted names ("fraction.bar"), then resolved.
CellTable resolve_nested_structures(const Json& payload, const CellPool& pool,
                                    std::string_view file = {});
// Entries that state space_before or space_after -> (before, after) by truth.
OrderedMap<SpacePair> symbol_spacing_dict(const Json& payload);
// Entries whose `flag` is exactly true -> true.
OrderedMap<bool> flag_dict_bool(const Json& payload, std::string_view flag);
// Entries whose `flag` is a text -> that text.
OrderedMap<std::string> flag_dict_str(const Json& payload, std::string_view flag);

// The truth of a JSON value as the tables read flags: null, false, 0, 0.0,
// "", [] and {} are false.
bool json_truth(const Json& value);

}  // namespace kelvara::core::config::loader
